#pragma once
// The mounted volumes a user would write to, behind a seam so that tests hand
// in folders of their own as volumes.

#include <QString>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct Volume {
    std::string root;  // the mount point
    QString label;  // may be empty
    bool removable = false;
};

// The mounted volumes in the mount table's order; pseudo filesystems left
// out. Read from the mount table and udev's label links alone: a volume that
// does not answer (a dead network share) can't stall the list.
std::vector<Volume> MountedVolumes();
using VolumeSource = std::function<std::vector<Volume>()>;
VolumeSource SetVolumeSource(VolumeSource source);  // empty restores the real list

// True when `path` is `folder` or lies below it; "/" holds every absolute path.
bool PathIsUnder(std::string_view path, std::string_view folder);

// One line of /proc/self/mountinfo, its escapes undone.
struct MountEntry {
    std::string root;  // the mount point
    std::string type;  // the file system type
    std::string source;  // the device or what stands for it
};
std::optional<MountEntry> ParseMountInfoLine(std::string_view line);

// Mounted where desktops put cards and sticks, or in a card's filesystem.
bool IsRemovableVolume(const std::string& root, const std::string& fileSystemType);
// Kernel views, memory filesystems and system folders: no place for user files.
bool IsSystemMount(const std::string& root, const std::string& fileSystemType);

}  // namespace platform
