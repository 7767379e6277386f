#pragma once
// The mounted volumes a user would write to, behind a seam so that tests hand
// in folders of their own as volumes.

#include <QString>
#include <functional>
#include <string>
#include <vector>

namespace platform {

struct Volume {
    std::string root;  // the mount point
    QString label;  // may be empty
    bool removable = false;
};

// The mounted volumes in the source's order; pseudo filesystems left out.
std::vector<Volume> MountedVolumes();
using VolumeSource = std::function<std::vector<Volume>()>;
VolumeSource SetVolumeSource(VolumeSource source);  // empty restores the real list

// Mounted where desktops put cards and sticks, or in a card's filesystem.
bool IsRemovableVolume(const std::string& root, const std::string& fileSystemType);
// Kernel views, memory filesystems and system folders: no place for user files.
bool IsSystemMount(const std::string& root, const std::string& fileSystemType);

}  // namespace platform
