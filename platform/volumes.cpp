#include "platform/volumes.h"

#include "platform/seam.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <map>
#include <set>
#include <utility>

namespace platform {
namespace {

Seam<std::vector<Volume>()> volumeSeam;

// Below the folders where desktops mount cards and sticks (the folders
// themselves are no mounts of a card).
bool IsRemovableMountPoint(std::string_view root)
{
    for (std::string_view base : {"/media", "/run/media", "/mnt"})
        if (PathIsUnder(root, base) && root.size() > base.size() + 1)
            return true;
    return false;
}

// The kernel writes blanks, tabs, newlines and backslashes in mount table
// fields as \ooo (octal), and udev writes them in link names as \xHH.
std::string Unescape(std::string_view text, int base)
{
    const std::size_t skip = base == 16 ? 2 : 1;  // "\x" or "\"
    const std::size_t digits = base == 16 ? 2 : 3;
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + skip + digits <= text.size() && (base != 16 || text[i + 1] == 'x')) {
            int value = 0;
            std::size_t d = 0;
            for (; d < digits; ++d) {
                const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i + skip + d])));
                const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : base;
                if (digit >= base)
                    break;
                value = value * base + digit;
            }
            if (d == digits) {
                out += static_cast<char>(value);
                i += skip + digits - 1;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// The device each label names, from udev's links: reading links in /dev asks
// no mounted file system anything.
std::map<std::string, QString> LabelsByDevice()
{
    std::map<std::string, QString> labels;
    const std::string folder = "/dev/disk/by-label/";
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return labels;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        char device[PATH_MAX];
        if (::realpath((folder + entry->d_name).c_str(), device) != nullptr)
            labels[device] = QString::fromStdString(Unescape(entry->d_name, 16));
    }
    ::closedir(dir);
    return labels;
}

std::vector<Volume> RealVolumes()
{
    std::ifstream table("/proc/self/mountinfo");
    const std::map<std::string, QString> labels = LabelsByDevice();
    std::vector<Volume> volumes;
    std::string line;
    while (std::getline(table, line)) {
        const std::optional<MountEntry> mount = ParseMountInfoLine(line);
        if (!mount || IsSystemMount(mount->root, mount->type))
            continue;
        QString label;
        char device[PATH_MAX];
        if (mount->source.starts_with("/dev/") && ::realpath(mount->source.c_str(), device) != nullptr) {
            if (const auto it = labels.find(device); it != labels.end())
                label = it->second;
        }
        // A later mount at the same place hides the earlier one.
        std::erase_if(volumes, [&](const Volume& v) { return v.root == mount->root; });
        volumes.push_back({mount->root, label, IsRemovableVolume(mount->root, mount->type)});
    }
    return volumes;
}

}  // namespace

bool PathIsUnder(std::string_view path, std::string_view folder)
{
    if (folder.ends_with('/'))
        folder.remove_suffix(1);  // "/" holds every absolute path
    return path.starts_with(folder) && (path.size() == folder.size() || path[folder.size()] == '/');
}

std::optional<MountEntry> ParseMountInfoLine(std::string_view line)
{
    // id parent major:minor root mount-point options [optional fields] - type source super-options
    std::vector<std::string_view> fields;
    for (std::size_t at = 0; at < line.size();) {
        const std::size_t end = std::min(line.find(' ', at), line.size());
        if (end > at)
            fields.push_back(line.substr(at, end - at));
        at = end + 1;
    }
    const auto dash = std::find(fields.begin(), fields.end(), "-");
    if (fields.size() < 5 || dash == fields.end() || fields.end() - dash < 3 || dash - fields.begin() < 6)
        return std::nullopt;
    return MountEntry {Unescape(fields[4], 8), Unescape(dash[1], 8), Unescape(dash[2], 8)};
}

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
    // /etc holds the files a container binds in (hosts, resolv.conf).
    for (std::string_view system : {"/proc", "/sys", "/dev", "/run", "/boot", "/etc", "/snap", "/var/snap"})
        if (PathIsUnder(root, system))
            return true;
    return false;
}

}  // namespace platform
