#pragma once
// The working paths, fixed once at start-up from the current directory and
// joined by plain concatenation (a root cwd gives "//tmp.jpg", used as is).

#include <string>

namespace core {

struct WorkPaths {
    std::string WorkDir;
    std::string TempJpegPath;  // the scratch picture of the shown frame
    std::string CaptureDir;  // ends in a separator
    std::string ClipPath;
};

// Sets every path from `workDir`; the main routine passes the cwd.
void InitWorkPaths(const std::string& workDir);
const WorkPaths& Paths();

}  // namespace core
