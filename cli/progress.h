#pragma once
// The bar a person at a terminal sees on stderr while a long command works;
// programs get `progress N` lines on stdout instead (export, events).

#include <iosfwd>

namespace cli {

class ProgressBar {
public:
    // Drawn only when `wanted` and `err` is the process's stderr on a terminal.
    ProgressBar(std::ostream& err, const char* label, bool wanted);
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    bool on() const { return on_; }
    // Redraws it at `percent` (0 to 100) when that changed; 100 ends its line.
    void Show(int percent);
    // Ends a line left unfinished, so that a message goes below the bar.
    void Break();

private:
    std::ostream& err_;
    const char* label_;
    bool on_;
    int shown_ = -1;
    bool open_ = false;  // a line drawn and not yet ended
};

// The `progress N` lines for programs: every percent from 0 on, once, in
// order, each flushed at once.
class ProgressLines {
public:
    // No lines at all when `out` is null.
    explicit ProgressLines(std::ostream* out)
        : out_(out)
    {
    }
    void Show(int percent);

private:
    std::ostream* out_;
    int shown_ = -1;
};

}  // namespace cli
