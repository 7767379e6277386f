/*
 * Hands a known working folder to the core, or shows an error box and leaves the paths alone when
 * the folder is empty.
 */
#include "app/startup.h"

#include "core/work_paths.h"
#include "platform/dialogs.h"
#include "platform/texts.h"

using namespace core;
using namespace platform;

namespace app {

bool StartWorkPaths(const std::string& workDir)
{
    if (workDir.empty()) {
        platform::ShowMessageBox(
            nullptr, Tr(Text::WorkingFolderNotFound), Tr(Text::TavroPlayer), platform::BoxIcon::Error);
        return false;
    }
    InitWorkPaths(workDir);
    return true;
}

}  // namespace app
