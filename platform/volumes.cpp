#include "platform/volumes.h"

#include "platform/seam.h"

#include <QFileInfo>
#include <QStorageInfo>
#include <set>
#include <string_view>
#include <utility>

namespace platform {
namespace {

Seam<std::vector<Volume>()> volumeSeam;

// True when `path` is `folder` or lies below it.
bool IsUnder(std::string_view path, std::string_view folder)
{
    return path.starts_with(folder) && (path.size() == folder.size() || path[folder.size()] == '/');
}

// Below the folders where desktops mount cards and sticks (the folders
// themselves are no mounts of a card).
bool IsRemovableMountPoint(std::string_view root)
{
    for (std::string_view base : {"/media", "/run/media", "/mnt"})
        if (IsUnder(root, base) && root.size() > base.size() + 1)
            return true;
    return false;
}

std::vector<Volume> RealVolumes()
{
    std::vector<Volume> volumes;
    std::set<std::string> seen;
    for (const QStorageInfo& info : QStorageInfo::mountedVolumes()) {
        if (!info.isValid() || !info.isReady())
            continue;
        const std::string root = info.rootPath().toStdString();
        const std::string type = info.fileSystemType().toStdString();
        // A file bound over another (a container's /etc/hosts) is no volume.
        if (IsSystemMount(root, type) || !QFileInfo(info.rootPath()).isDir() || !seen.insert(root).second)
            continue;
        volumes.push_back({root, info.name(), IsRemovableVolume(root, type)});
    }
    return volumes;
}

}  // namespace

std::vector<Volume> MountedVolumes()
{
    return volumeSeam ? volumeSeam() : RealVolumes();
}

VolumeSource SetVolumeSource(VolumeSource source)
{
    return volumeSeam.Replace(std::move(source));
}

bool IsRemovableVolume(const std::string& root, const std::string& fileSystemType)
{
    if (IsRemovableMountPoint(root))
        return true;
    return fileSystemType == "vfat" || fileSystemType == "exfat" || fileSystemType == "msdos";
}

bool IsSystemMount(const std::string& root, const std::string& fileSystemType)
{
    static const std::set<std::string, std::less<>> pseudo = {
        "autofs",
        "binfmt_misc",
        "bpf",
        "cgroup",
        "cgroup2",
        "configfs",
        "debugfs",
        "devpts",
        "devtmpfs",
        "efivarfs",
        "fusectl",
        "hugetlbfs",
        "mqueue",
        "nsfs",
        "proc",
        "pstore",
        "ramfs",
        "rpc_pipefs",
        "securityfs",
        "squashfs",
        "sysfs",
        "tmpfs",
        "tracefs",
    };
    if (pseudo.contains(fileSystemType))
        return true;
    if (IsRemovableMountPoint(root))
        return false;  // /run/media/... lies below /run
    for (std::string_view system : {"/proc", "/sys", "/dev", "/run", "/boot", "/snap", "/var/snap"})
        if (IsUnder(root, system))
            return true;
    return false;
}

}  // namespace platform
