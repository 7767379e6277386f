/*
 * Turns a percentage into a bar redrawn in place or into plain lines, each object keeping the last
 * percent shown so that a repeated value writes nothing.
 */
#include "progress.h"

#include <cstdio>
#include <iostream>
#include <string>
#include <unistd.h>

namespace cli {

ProgressBar::ProgressBar(std::ostream& err, const char* label, bool wanted)
    : err_(err)
    , label_(label)
    , on_(wanted && &err == &std::cerr && ::isatty(STDERR_FILENO) == 1)
{
}

void ProgressBar::Show(int percent)
{
    if (!on_ || percent == shown_)
        return;
    constexpr int kWidth = 40;
    char label[16];
    std::snprintf(label, sizeof label, "%-9s", label_);
    // The carriage return draws over the old bar; 33 percent gives 33 * 40 / 100 = 13 marks and 27
    // spaces.
    err_ << '\r' << label << " [" << std::string(static_cast<std::size_t>(percent * kWidth / 100), '#')
         << std::string(static_cast<std::size_t>(kWidth - percent * kWidth / 100), ' ') << "] " << percent << '%';
    open_ = percent < 100;
    if (!open_)
        err_ << '\n';
    err_ << std::flush;
    shown_ = percent;
}

void ProgressBar::Break()
{
    if (open_)
        err_ << '\n' << std::flush;
    open_ = false;
}

void ProgressLines::Show(int percent)
{
    if (!out_ || percent <= shown_)
        return;
    // A jump from 3 to 6 still writes 4, 5 and 6.
    while (shown_ < percent)
        *out_ << "progress " << ++shown_ << '\n';
    *out_ << std::flush;
}

}  // namespace cli
