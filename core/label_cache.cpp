/*
 * Turns a recording's labels into bytes and back. Head writes the prefix that ties a file to one
 * format version, recording and model; saving puts it before the entries, loading compares it byte
 * for byte, and the file's name is a hash of it. The entry layout is written field by field in
 * SaveLabelCache and read at fixed offsets in LoadLabelCache, so the two and kEntryBytes must
 * change together, with a new kLabelCacheVersion.
 */
#include "core/label_cache.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace core {

namespace {

constexpr char kMagic[8] = {'T', 'A', 'V', 'L', 'A', 'B', 'L', '\n'};
// A label's bytes: slot, box, kind, has box, box, score, from slot.
constexpr std::size_t kEntryBytes = 4 + 16 + 1 + 1 + 16 + 4 + 4;

// Low byte first whatever the machine's own order: 0x0102 in 4 bytes is 02 01 00 00. Higher bytes
// of `v` are dropped.
void Put(std::vector<std::uint8_t>& out, std::uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
std::uint64_t Get(const std::uint8_t* p, int bytes)
{
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v |= std::uint64_t {p[i]} << (8 * i);
    return v;
}
void PutRect(std::vector<std::uint8_t>& out, const PixelRect& r)
{
    for (int v : {r.x, r.y, r.width, r.height})
        Put(out, static_cast<std::uint32_t>(v), 4);
}
PixelRect GetRect(const std::uint8_t* p)
{
    const auto at = [&](int i) {
        // Through 32 signed bits, so a negative coordinate survives: -1 is stored as ff ff ff ff,
        // read as 4294967295 and turned back into -1.
        return static_cast<int>(static_cast<std::int32_t>(Get(p + std::ptrdiff_t {4} * i, 4)));
    };
    return {at(0), at(1), at(2), at(3)};
}
std::vector<std::uint8_t> Head(const RecordingIdentity& id, const std::string& model)
{
    std::vector<std::uint8_t> out(kMagic, kMagic + sizeof kMagic);
    Put(out, kLabelCacheVersion, 4);
    Put(out, id.size, 8);
    Put(out, static_cast<std::uint64_t>(id.modifiedNs), 8);
    Put(out, id.headerHash, 8);
    // The length goes before the text, so the entry count that follows can't be taken for part of
    // a longer model string.
    Put(out, model.size(), 4);
    out.insert(out.end(), model.begin(), model.end());
    return out;
}

}  // namespace

std::string LabelCacheName(const RecordingIdentity& id, const std::string& modelChecksum)
{
    // 64-bit FNV-1a. As the version is hashed too, a new one gives other names.
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (std::uint8_t b : Head(id, modelChecksum)) {
        h ^= b;
        h *= 0x100000001b3ULL;
    }
    char name[32];
    std::snprintf(name, sizeof name, "%016llx.labels", static_cast<unsigned long long>(h));
    return name;
}

StoredLabels LoadLabelCache(const std::string& path, const RecordingIdentity& identity, const std::string& model)
{
    std::vector<std::uint8_t> bytes;
    if (!LoadCacheFile(path, bytes))
        return {};
    const std::vector<std::uint8_t> head = Head(identity, model);
    if (bytes.size() < head.size() + 4 || !std::equal(head.begin(), head.end(), bytes.begin()))
        return {};
    const std::uint64_t count = Get(bytes.data() + head.size(), 4);
    const std::uint8_t* p = bytes.data() + head.size() + 4;
    // The size must match exactly, so a cut or overlong file is refused before any entry is read.
    // The product can't overflow: a 32-bit count times 46 fits in 64 bits.
    if (bytes.size() - head.size() - 4 != count * kEntryBytes)
        return {};
    StoredLabels labels;
    for (std::uint64_t i = 0; i < count; ++i, p += kEntryBytes) {
        LabelKey key {static_cast<std::uint32_t>(Get(p, 4)), GetRect(p + 4)};
        StoredLabel value;
        value.kind = p[20];
        value.hasBox = p[21] != 0;
        value.box = GetRect(p + 22);
        const auto bits = static_cast<std::uint32_t>(Get(p + 38, 4));
        std::memcpy(&value.score, &bits, sizeof bits);
        value.fromSlot = static_cast<std::uint32_t>(Get(p + 42, 4));
        labels[key] = value;
    }
    // Reached only once the file has proved to be this recording's and model's.
    TouchCacheFile(path);
    return labels;
}

bool SaveLabelCache(const std::string& folder, const std::string& name, const RecordingIdentity& identity,
    const std::string& model, const StoredLabels& labels, std::string& error)
{
    std::vector<std::uint8_t> out = Head(identity, model);
    Put(out, labels.size(), 4);
    // The map's order makes equal labels give equal bytes.
    for (const auto& [key, value] : labels) {
        Put(out, key.slot, 4);
        PutRect(out, key.box);
        out.push_back(value.kind);
        out.push_back(value.hasBox ? 1 : 0);
        PutRect(out, value.box);
        std::uint32_t bits = 0;
        // The score's bits are copied, not converted, so it reads back exactly.
        std::memcpy(&bits, &value.score, sizeof bits);
        Put(out, bits, 4);
        Put(out, value.fromSlot, 4);
    }
    return SaveCacheFile(folder, name, std::move(out), error);
}

}  // namespace core
