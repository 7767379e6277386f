/*
 * Holds one process-wide set of paths, empty until InitWorkPaths fills it; Paths() returns a
 * reference to it.
 */
#include "core/work_paths.h"

namespace core {

namespace {
WorkPaths paths;
}

void InitWorkPaths(const std::string& workDir)
{
    paths.WorkDir = workDir;
    paths.TempJpegPath = workDir + "/tmp.jpg";
    paths.CaptureDir = workDir + "/capture/";
    paths.ClipPath = workDir + "/capture/record.tag";
}

const WorkPaths& Paths()
{
    return paths;
}

}  // namespace core
