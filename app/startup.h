#pragma once
// The first step of start-up that can fail.

#include <string>

namespace app {

// Sets the working paths from `workDir`, the folder the program was started
// in. When that can't be known (it was removed since, so `workDir` is empty)
// it shows the error box instead and returns false: every path would then
// lead to the root.
bool StartWorkPaths(const std::string& workDir);

}  // namespace app
