#include "commands.h"

#include "cli.h"
#include "core/clock_record.h"
#include "core/files.h"
#include "core/format.h"
#include "recording.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <ostream>
#include <sys/stat.h>
#include <unistd.h>

using namespace core;
using nlohmann::json;

namespace cli {

namespace {

int Fail(std::ostream& err, const std::string& message, int code = kFailed)
{
    err << "tavro: " << message << '\n';
    return code;
}

std::string ErrnoText()
{
    return std::strerror(errno ? errno : EIO);
}

std::string DurationText(std::int64_t seconds)
{
    const std::int64_t magnitude = seconds < 0 ? -seconds : seconds;
    char text[64];
    std::snprintf(text, sizeof text, "%s%lld:%02lld:%02lld", seconds < 0 ? "-" : "",
        static_cast<long long>(magnitude / 3600), static_cast<long long>(magnitude / 60 % 60),
        static_cast<long long>(magnitude % 60));
    return text;
}

struct Gap {
    std::uint32_t slot;  // of the frame after the gap
    std::int32_t previousFrame, frame;
    std::optional<std::int64_t> seconds;  // recorded time between the two, when both are known
};

// More than this between two frames' recorded times is a gap.
constexpr std::int64_t kMaxStepSeconds = 2;

std::vector<Gap> FindGaps(const std::vector<SlotHeader>& headers)
{
    std::vector<Gap> gaps;
    const SlotHeader* previous = nullptr;
    for (std::uint32_t i = 0; i < headers.size(); ++i) {
        if (!headers[i].frame)
            continue;
        if (previous) {
            const auto t0 = RecordedSeconds(previous->header), t1 = RecordedSeconds(headers[i].header);
            std::optional<std::int64_t> step;
            if (t0 && t1)
                step = *t1 - *t0;
            const bool numberJump = static_cast<std::int64_t>(headers[i].header.FrameNumber) !=
                previous->header.FrameNumber + std::int64_t {1};
            if (numberJump || (step && (*step > kMaxStepSeconds || *step < -kMaxStepSeconds)))
                gaps.push_back({i, previous->header.FrameNumber, headers[i].header.FrameNumber, step});
        }
        previous = &headers[i];
    }
    return gaps;
}

}  // namespace

int Info(const std::string& rec, bool asJson, std::ostream& out, std::ostream& err)
{
    Recording recording;
    std::string error;
    std::vector<SlotHeader> headers;
    if (!recording.Open(rec, error) || !ReadHeaders(recording, headers, error))
        return Fail(err, error);

    const auto isFrame = [](const SlotHeader& s) { return s.frame; };
    const auto frames = static_cast<std::uint32_t>(std::count_if(headers.begin(), headers.end(), isFrame));
    const auto first = std::find_if(headers.begin(), headers.end(), isFrame);
    const auto last = std::find_if(headers.rbegin(), headers.rend(), isFrame);
    std::optional<std::int64_t> duration;
    if (frames > 0) {
        const auto t0 = RecordedSeconds(first->header), t1 = RecordedSeconds(last->header);
        if (t0 && t1)
            duration = *t1 - *t0;
    }
    const std::optional<std::int32_t> indexLast = IndexLastFrame(rec);
    const std::vector<Gap> gaps = FindGaps(headers);

    if (asJson) {
        const auto frameJson = [&](const SlotHeader& s, std::size_t slot) {
            return json {{"slot", slot}, {"number", s.header.FrameNumber}, {"time", RecordedText(s.header)}};
        };
        json j;
        j["recording"] = rec;
        j["slots"] = recording.total();
        j["trailing_bytes"] = recording.pieceBytes();
        j["frames"] = frames;
        j["not_frames"] = recording.total() - frames;
        j["first_frame"] =
            frames ? frameJson(*first, static_cast<std::size_t>(first - headers.begin())) : json(nullptr);
        j["last_frame"] = frames
            ? frameJson(*last, headers.size() - 1 - static_cast<std::size_t>(last - headers.rbegin()))
            : json(nullptr);
        j["duration_seconds"] = duration ? json(*duration) : json(nullptr);
        j["index_last_frame"] = indexLast ? json(*indexLast) : json(nullptr);
        j["gaps"] = gaps.size();
        json list = json::array();
        for (const Gap& g : gaps) {
            list.push_back({{"slot", g.slot}, {"previous_frame", g.previousFrame}, {"frame", g.frame},
                {"seconds", g.seconds ? json(*g.seconds) : json(nullptr)}});
        }
        j["gap_list"] = list;
        out << j.dump(2) << '\n';
        return kDone;
    }

    out << "recording:   " << rec << '\n';
    out << "slots:       " << recording.total();
    if (recording.pieceBytes() > 0)
        out << " (and " << recording.pieceBytes() << " bytes after the last whole slot)";
    out << '\n';
    out << "frames:      " << frames << '\n';
    out << "not frames:  " << recording.total() - frames << '\n';
    if (frames > 0) {
        out << "first frame: " << first->header.FrameNumber << " at " << RecordedText(first->header) << '\n';
        out << "last frame:  " << last->header.FrameNumber << " at " << RecordedText(last->header) << '\n';
        out << "duration:    " << (duration ? DurationText(*duration) : std::string("unknown")) << '\n';
    }
    out << "index:       "
        << (indexLast ? "last frame " + std::to_string(*indexLast) : std::string("none (no INDEX.CFG)")) << '\n';
    out << "gaps:        " << gaps.size() << '\n';
    constexpr std::size_t kGapsShown = 20;
    for (std::size_t i = 0; i < gaps.size() && i < kGapsShown; ++i) {
        const Gap& g = gaps[i];
        out << "  at slot " << g.slot << ": frame " << g.previousFrame << " to " << g.frame;
        if (g.seconds)
            out << ", " << *g.seconds << " s";
        out << '\n';
    }
    if (gaps.size() > kGapsShown)
        out << "  ... and " << gaps.size() - kGapsShown << " more (--json lists all)\n";
    return kDone;
}

int Verify(const std::string& rec, bool asJson, std::ostream& out, std::ostream& err)
{
    Recording recording;
    std::string error;
    if (!recording.Open(rec, error))
        return Fail(err, error);
    std::vector<SlotKind> kinds;
    if (!CheckSlots(recording, kinds, error))
        return Fail(err, error + " of " + rec);
    if (kinds.empty())
        return Fail(err, rec + " holds no slot to check", kDamageOrNothing);

    std::map<SlotKind, std::size_t> counts;
    for (const SlotKind kind : kinds)
        ++counts[kind];
    const bool whole = counts[SlotKind::Frame] == kinds.size();

    if (asJson) {
        json j;
        j["recording"] = rec;
        j["slots"] = kinds.size();
        json countJson = json::object();
        for (const SlotKind kind : kAllKinds)
            countJson[KindName(kind)] = counts[kind];
        j["counts"] = countJson;
        json bad = json::array();
        for (std::size_t i = 0; i < kinds.size(); ++i) {
            if (kinds[i] != SlotKind::Frame)
                bad.push_back({{"index", i}, {"kind", KindName(kinds[i])}});
        }
        j["not_frames"] = bad;
        j["ok"] = whole;
        out << j.dump(2) << '\n';
        return whole ? kDone : kDamageOrNothing;
    }

    for (std::size_t i = 0; i < kinds.size(); ++i) {
        if (kinds[i] != SlotKind::Frame)
            out << "slot " << i << ": " << KindName(kinds[i]) << '\n';
    }
    out << kinds.size() << " slots checked";
    const char* separator = ": ";
    for (const SlotKind kind : kAllKinds) {
        if (counts[kind] > 0) {
            out << separator << KindName(kind) << ' ' << counts[kind];
            separator = ", ";
        }
    }
    out << '\n' << (whole ? "ok: every slot is a frame" : "damaged: some slots are not frames") << '\n';
    return whole ? kDone : kDamageOrNothing;
}

namespace {

// Parses exactly `width` digits at `text[at]`.
bool Digits(const std::string& text, std::size_t at, std::size_t width, int& value)
{
    if (at + width > text.size())
        return false;
    for (std::size_t i = at; i < at + width; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
    }
    return std::from_chars(text.data() + at, text.data() + at + width, value).ec == std::errc();
}

bool Separators(const std::string& text, std::initializer_list<std::pair<std::size_t, char>> marks)
{
    return std::all_of(marks.begin(), marks.end(), [&](auto m) { return text[m.first] == m.second; });
}

// A --from or --to value: a slot index, or a recorded time in seconds since 2000.
struct Bound {
    std::optional<std::uint32_t> slot;
    std::optional<std::int64_t> seconds;
};

// Nothing with `error` set for a value that names no slot or time.
std::optional<Bound> ParseBound(const std::string& text, std::optional<std::int64_t> start, std::string& error)
{
    error = "bad time '" + text + "': give a slot number, HH:MM:SS or YYYY-MM-DDTHH:MM:SS";
    if (!text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        std::uint32_t slot = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), slot);
        if (ec != std::errc() || end != text.data() + text.size())
            return std::nullopt;
        return Bound {slot, std::nullopt};
    }
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    if (text.size() == 8 && Digits(text, 0, 2, h) && Digits(text, 3, 2, mi) && Digits(text, 6, 2, s) &&
        Separators(text, {{2, ':'}, {5, ':'}})) {
        if (h > 23 || mi > 59 || s > 59)
            return std::nullopt;
        if (!start) {
            error = "a time of day needs a recording with a recorded start time";
            return std::nullopt;
        }
        // Counted from the recording's start: a time of day before it is on the next day.
        const std::int64_t day = *start - *start % 86400;
        std::int64_t at = day + std::int64_t {h} * 3600 + std::int64_t {mi} * 60 + s;
        if (at < *start)
            at += 86400;
        return Bound {std::nullopt, at};
    }
    if (text.size() == 19 && Digits(text, 0, 4, y) && Digits(text, 5, 2, mo) && Digits(text, 8, 2, d) &&
        Digits(text, 11, 2, h) && Digits(text, 14, 2, mi) && Digits(text, 17, 2, s) &&
        Separators(text, {{4, '-'}, {7, '-'}, {10, 'T'}, {13, ':'}, {16, ':'}})) {
        const std::optional<std::int64_t> at = DateTimeSeconds(y, mo, d, h, mi, s);
        if (!at)
            return std::nullopt;
        return Bound {std::nullopt, at};
    }
    return std::nullopt;
}

// The first frame's slot at or after a recorded time, or nothing.
std::optional<std::uint32_t> FirstFrameAtOrAfter(const std::vector<SlotHeader>& headers, std::int64_t seconds)
{
    for (std::uint32_t i = 0; i < headers.size(); ++i) {
        if (!headers[i].frame)
            continue;
        const auto t = RecordedSeconds(headers[i].header);
        if (t && *t >= seconds)
            return i;
    }
    return std::nullopt;
}

constexpr int kMaxPictureNumber = 999;

// Writes `bytes` to a new `DIR/<stem><k>.jpg` with the lowest free k, as the
// player's capture names it; `next` remembers where each stem's search goes on.
bool WritePicture(const std::string& dir, const std::string& stem, const std::vector<std::uint8_t>& bytes,
    std::map<std::string, int>& next, std::string& written, std::string& error)
{
    for (int k = std::max(1, next[stem]); k <= kMaxPictureNumber; ++k) {
        std::string path = dir;
        path += '/';
        path += stem;
        path += std::to_string(k);
        path += ".jpg";
        const FileHandle h = FileCreateNew(path);
        if (h == kNoFile) {
            if (errno == EEXIST)
                continue;  // taken, by a picture or a link: never written over or through
            error = "cannot create " + path + ": " + ErrnoText();
            return false;
        }
        const bool ok = FileWriteAll(h, bytes.data(), bytes.size());
        const int writeErrno = errno;
        const bool closed = ::close(h) == 0;
        if (!ok || !closed) {
            ::unlink(path.c_str());  // ours, made just now: a half picture is none
            errno = ok ? errno : writeErrno;
            error = "cannot write " + path + ": " + ErrnoText();
            return false;
        }
        next[stem] = k + 1;
        written = path;
        return true;
    }
    error = "no free name for " + dir + "/" + stem + "<1-999>.jpg";
    return false;
}

}  // namespace

bool ChooseFrames(const std::vector<SlotHeader>& headers, const std::optional<std::string>& fromText,
    const std::optional<std::string>& toText, std::vector<std::uint32_t>& chosen, std::string& error)
{
    std::optional<std::int64_t> start;
    for (const SlotHeader& s : headers) {
        if (s.frame && (start = RecordedSeconds(s.header)))
            break;
    }
    std::uint32_t from = 0;
    std::int64_t to = static_cast<std::int64_t>(headers.size()) - 1;  // inclusive
    if (fromText) {
        const std::optional<Bound> bound = ParseBound(*fromText, start, error);
        if (!bound) {
            error = "--from: " + error;
            return false;
        }
        if (bound->slot) {
            from = *bound->slot;
        } else {
            const auto slot = FirstFrameAtOrAfter(headers, *bound->seconds);
            from = slot ? *slot : static_cast<std::uint32_t>(headers.size());
        }
    }
    if (toText) {
        const std::optional<Bound> bound = ParseBound(*toText, start, error);
        if (!bound) {
            error = "--to: " + error;
            return false;
        }
        if (bound->slot) {
            to = std::min<std::int64_t>(to, *bound->slot);
        } else if (const auto slot = FirstFrameAtOrAfter(headers, *bound->seconds)) {
            // That frame is in only when it was recorded at that very time.
            to = RecordedSeconds(headers[*slot].header) == bound->seconds ? *slot : std::int64_t {*slot} - 1;
        }
    }

    chosen.clear();
    for (std::int64_t i = from; i <= to; ++i) {
        if (headers[static_cast<std::size_t>(i)].frame)
            chosen.push_back(static_cast<std::uint32_t>(i));
    }
    return true;
}

int Extract(const std::string& rec, const std::string& dir, const std::optional<std::string>& fromText,
    const std::optional<std::string>& toText, std::ostream& out, std::ostream& err)
{
    Recording recording;
    std::string error;
    std::vector<SlotHeader> headers;
    if (!recording.Open(rec, error) || !ReadHeaders(recording, headers, error))
        return Fail(err, error);
    std::vector<std::uint32_t> chosen;
    if (!ChooseFrames(headers, fromText, toText, chosen, error))
        return Fail(err, error);
    if (chosen.empty())
        return Fail(err, "no frame to extract from " + rec + " in that range", kDamageOrNothing);

    struct stat st { };
    if (::stat(dir.c_str(), &st) != 0) {
        if (errno != ENOENT || !CreateDirectory(dir))
            return Fail(err, "cannot create folder " + dir + ": " + ErrnoText());
    } else if (!S_ISDIR(st.st_mode)) {
        return Fail(err, dir + " is not a folder");
    }

    std::map<std::string, int> next;
    std::vector<std::uint8_t> picture;
    std::string firstName, lastName;
    for (const std::uint32_t slot : chosen) {
        const FrameHeader& header = headers[slot].header;
        picture.resize(header.PictureLength);
        // The picture's bytes as a load reads them: past the data area into the
        // next slot if it says so, and only what the file holds.
        const std::int64_t n = FileReadAt(recording.handle(), picture.data(), picture.size(),
            static_cast<std::int64_t>(slot) * kSlotSize + kHeaderAreaSize);
        if (n < 0)
            return Fail(err, "cannot read slot " + std::to_string(slot) + " of " + rec + ": " + ErrnoText());
        picture.resize(static_cast<std::size_t>(n));
        std::string written;
        if (!WritePicture(dir, CaptureStem(header), picture, next, written, error)) {
            out << "wrote " << (&slot - chosen.data()) << " pictures before the failure\n";
            return Fail(err, error);
        }
        (firstName.empty() ? firstName : lastName) = written;
    }
    out << "wrote " << chosen.size() << " pictures to " << dir << '\n';
    out << "  first " << firstName << '\n';
    if (!lastName.empty())
        out << "  last  " << lastName << '\n';
    return kDone;
}

int Salvage(const std::string& in, const std::string& outPath, std::ostream& out, std::ostream& err)
{
    struct stat st { };
    if (::lstat(outPath.c_str(), &st) == 0)
        return Fail(err, outPath + " already exists; salvage writes a new file only");
    Recording image;
    std::string error;
    if (!image.Open(in, error))
        return Fail(err, error);
    const std::uint64_t size = image.size();

    // A window over the image, refilled so a whole slot at the scan position is in it.
    constexpr std::size_t kWindow = 64 * std::size_t {kSlotSize};
    std::vector<std::uint8_t> window(kWindow);
    std::uint64_t base = 0, filled = 0;
    const auto ensure = [&](std::uint64_t pos) {
        if (pos >= base && (pos + kSlotSize <= base + filled || base + filled >= size))
            return true;
        const std::int64_t n = FileReadAt(image.handle(), window.data(), std::min<std::uint64_t>(kWindow, size - pos),
            static_cast<std::int64_t>(pos));
        if (n < 0)
            return false;
        base = pos;
        filled = static_cast<std::uint64_t>(n);
        return true;
    };

    struct Found {
        std::uint64_t offset;
        FrameHeader header;
    };
    std::vector<Found> taken, skipped;
    std::string tempPath;
    FileHandle h = kNoFile;
    const auto abandon = [&](const std::string& message) {
        if (h != kNoFile) {
            FileClose(h);
            ::unlink(tempPath.c_str());
        }
        return Fail(err, message);
    };

    std::vector<std::uint8_t> slot(kSlotSize);
    for (std::uint64_t p = 0; p + kHeaderAreaSize + 2 <= size;) {
        if (!ensure(p))
            return abandon("cannot read " + in + " at byte " + std::to_string(p) + ": " + ErrnoText());
        const std::uint8_t* at = window.data() + (p - base);
        const FrameHeader header = ParseFrameHeader(at);
        if (!IsFrame(header) || !StartsWithPictureStart(at + kHeaderAreaSize, kDataAreaSize)) {
            p += kHeaderAreaSize;
            continue;
        }
        if (p + kHeaderAreaSize + header.PictureLength > size) {
            skipped.push_back({p, header});
            p += kHeaderAreaSize;
            continue;
        }
        if (h == kNoFile) {
            h = FileCreateTemporary(outPath + ".part-", tempPath);
            if (h == kNoFile)
                return Fail(err, "cannot create a file beside " + outPath + ": " + ErrnoText());
        }
        // The slot whole; a last one the image ends inside is filled up with zeros.
        const std::size_t have = static_cast<std::size_t>(std::min<std::uint64_t>(kSlotSize, base + filled - p));
        std::copy_n(at, have, slot.begin());
        std::fill(slot.begin() + static_cast<std::ptrdiff_t>(have), slot.end(), std::uint8_t {0});
        if (!FileWriteAll(h, slot.data(), slot.size()))
            return abandon("cannot write " + tempPath + ": " + ErrnoText());
        taken.push_back({p, header});
        p += kSlotSize;
    }

    for (const Found& s : skipped) {
        out << "skipped: slot at byte " << s.offset << " (frame " << s.header.FrameNumber << ", "
            << RecordedText(s.header) << ") declares a " << s.header.PictureLength
            << "-byte picture running past the end of " << in << '\n';
    }
    if (taken.empty())
        return Fail(err, "no slot found in " + in, kDamageOrNothing);
    out << "found " << taken.size() << " slots, frames " << taken.front().header.FrameNumber << " ("
        << RecordedText(taken.front().header) << ") to " << taken.back().header.FrameNumber << " ("
        << RecordedText(taken.back().header) << ")\n";
    if (!FileSync(h))
        return abandon("cannot write " + tempPath + ": " + ErrnoText());
    const int closed = ::close(h);
    h = kNoFile;
    if (closed != 0) {
        ::unlink(tempPath.c_str());
        return Fail(err, "cannot write " + tempPath + ": " + ErrnoText());
    }
    if (!FileRenameNoReplace(tempPath, outPath)) {
        const std::string why = ErrnoText();
        ::unlink(tempPath.c_str());
        return Fail(err, "cannot name the result " + outPath + ": " + why);
    }
    SyncFolderOf(outPath);
    out << "wrote " << outPath << ": " << taken.size() << " slots, " << skipped.size() << " skipped\n";
    return kDone;
}

namespace {

std::string MinuteText(int year, int month, int day, int hour, int minute)
{
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", year, month, day, hour, minute);
    return text;
}

}  // namespace

int ClockWrite(const std::string& dir, const std::optional<std::string>& at, std::ostream& out, std::ostream& err)
{
    LocalMinute local;
    if (at) {
        const std::string& t = *at;
        int second = 0;
        if (!(t.size() == 16 && Digits(t, 0, 4, local.year) && Digits(t, 5, 2, local.month) &&
                Digits(t, 8, 2, local.day) && Digits(t, 11, 2, local.hour) && Digits(t, 14, 2, local.minute) &&
                Separators(t, {{4, '-'}, {7, '-'}, {10, 'T'}, {13, ':'}})) ||
            !DateTimeSeconds(local.year, local.month, local.day, local.hour, local.minute, second) ||
            local.year < 2000 || local.year > 2255)
            return Fail(err, "--at: bad time '" + t + "': give YYYY-MM-DDTHH:MM, years 2000 to 2255");
    } else {
        const std::time_t now = std::time(nullptr);
        std::tm tm {};
        if (::localtime_r(&now, &tm) == nullptr)
            return Fail(err, "cannot read the computer's clock");
        local = {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min};
    }
    const ClockBytes record = ClockRecord(local);
    const std::string path = dir.ends_with('/') ? dir + kClockFileName : dir + "/" + kClockFileName;

    struct stat st { };
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return Fail(err, "cannot write " + path + ": " + dir + " is not a folder");
    // As the clock window does: an existing file keeps its length and may be
    // held by others; a link at the name is refused either way.
    FileHandle file = kNoFile;
    bool created = false;
    if (FileExists(path)) {
        file = FileOpenReadWrite(path, Share::ReadWrite);
    } else {
        file = FileCreate(path);
        created = file != kNoFile;
    }
    if (file == kNoFile) {
        struct stat link { };
        const bool isLink = ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
        return Fail(err, "cannot write " + path + ": " + (isLink ? std::string("a link is there") : OpenFailure(path)));
    }
    const bool written =
        FileSeek(file, 0, SeekFrom::Begin) == 0 && FileWriteAll(file, record.data(), record.size()) && FileSync(file);
    const std::string why = ErrnoText();
    FileClose(file);
    if (!written) {
        // A file of ours without a whole record would set a wrong clock.
        if (created)
            DeleteFile(path);
        return Fail(err, "cannot write " + path + ": " + why);
    }
    out << "wrote " << path << ": " << MinuteText(local.year, local.month, local.day, local.hour, local.minute) << '\n';
    return kDone;
}

int ClockRead(const std::string& file, std::ostream& out, std::ostream& err)
{
    const FileHandle h = FileOpenReadUnlocked(file);
    if (h == kNoFile)
        return Fail(err, "cannot read " + file + ": " + OpenFailure(file));
    ClockBytes bytes {};
    const std::int64_t n = FileReadAll(h, bytes.data(), bytes.size());
    const std::string why = ErrnoText();
    FileClose(h);
    if (n < 0)
        return Fail(err, "cannot read " + file + ": " + why);
    const bool marks = bytes[0] == 0x54 && bytes[1] == 0x3A && bytes[7] == 0x3A && bytes[8] == 0x54 &&
        bytes[9] == 0x3B && bytes[10] == 0x00;
    const int year = 2000 + bytes[2], month = bytes[3], day = bytes[4], hour = bytes[5], minute = bytes[6];
    if (n != static_cast<std::int64_t>(bytes.size()) || !marks || !DateTimeSeconds(year, month, day, hour, minute, 0))
        return Fail(err, file + " holds no clock record");
    out << MinuteText(year, month, day, hour, minute) << '\n';
    return kDone;
}

}  // namespace cli
