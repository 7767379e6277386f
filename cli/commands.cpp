/*
 * Carries out the tool's commands: summing up a recording, checking its slots, copying its
 * pictures out, recovering slots from a card image, and writing or reading a clock file. Each
 * returns an exit code and reports a failure through Fail. Info and Extract work from a list of
 * slot headers read up front, Verify from a check of the slots, and Salvage from its own scan of
 * the image at 512-byte steps. New files are removed again when writing them fails halfway. Error
 * numbers travel in errno, so they are saved or turned into text before clean-up calls can change
 * them.
 */
#include "commands.h"

#include "cli.h"
#include "core/clock_record.h"
#include "core/files.h"
#include "core/format.h"
#include "core/recorded_time.h"
#include "progress.h"
#include "recording.h"
#include "stop.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <ostream>
#include <sstream>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

using namespace core;
using nlohmann::ordered_json;

namespace cli {

namespace {

// Returns the code it was given, so that a command can report and leave in one statement. Callers
// pass kDamageOrNothing when the input could be read but was damaged or held nothing to work on.
int Fail(std::ostream& err, const std::string& message, int code = kFailed)
{
    err << "tavro: " << message << '\n';
    return code;
}

// A failure that left errno at zero is told as an input/output error, since the text for zero
// would read like success. Call it before anything else that may set errno.
std::string ErrnoText()
{
    return std::strerror(errno ? errno : EIO);
}

// The sign is set apart first, because remainders of a negative number would each carry a minus.
// So -3725 becomes 3725, then 1 hour, 62 % 60 = 2 minutes and 5 seconds: "-1:02:05". Hours are not
// wrapped into days.
std::string DurationText(std::int64_t seconds)
{
    const std::int64_t magnitude = seconds < 0 ? -seconds : seconds;
    char text[64];
    std::snprintf(text, sizeof text, "%s%lld:%02lld:%02lld", seconds < 0 ? "-" : "",
        static_cast<long long>(magnitude / 3600), static_cast<long long>(magnitude / 60 % 60),
        static_cast<long long>(magnitude % 60));
    return text;
}

// What info and verify call the bytes after the last whole slot.
std::string TrailingPieceText(std::uint64_t bytes)
{
    return "a trailing piece of " + std::to_string(bytes) + " bytes (not a slot)";
}

// A break between two frames that follow each other once slots that are not frames are passed
// over.
struct Gap {
    std::uint32_t slot;  // of the frame after the gap
    std::int32_t previousFrame, frame;
    std::optional<std::int64_t> seconds;  // recorded time between the two, when both are known
};

// More than this between two frames' recorded times is a gap.
constexpr std::int64_t kMaxStepSeconds = 2;

// Compares each frame with the frame before it in file order. The pointer to the previous one
// leads into `headers`, which must not change during the loop.
std::vector<Gap> FindGaps(const std::vector<SlotHeader>& headers)
{
    std::vector<Gap> gaps;
    const SlotHeader* previous = nullptr;
    for (std::uint32_t i = 0; i < headers.size(); ++i) {
        // `previous` is kept here, so a damaged slot between frames 10 and 12 shows up as one jump
        // from 10 to 12.
        if (!headers[i].frame)
            continue;
        if (previous) {
            const auto t0 = RecordedSeconds(previous->header), t1 = RecordedSeconds(headers[i].header);
            std::optional<std::int64_t> step;
            if (t0 && t1)
                step = *t1 - *t0;
            // Added in 64 bits, because a frame number of 2147483647 plus one would overflow 32. A
            // repeated number counts as a jump too: after 7 only 8 is in order.
            const bool numberJump = static_cast<std::int64_t>(headers[i].header.FrameNumber) !=
                previous->header.FrameNumber + std::int64_t {1};
            // A step of 2 seconds passes and one of 3 is a gap, as is one of -3, where the clock
            // was set back. If either time is unknown the frame numbers alone decide.
            if (numberJump || (step && (*step > kMaxStepSeconds || *step < -kMaxStepSeconds)))
                gaps.push_back({i, previous->header.FrameNumber, headers[i].header.FrameNumber, step});
        }
        previous = &headers[i];
    }
    return gaps;
}

}  // namespace

// Adds a plain "s" for any count but one, zero included: "0 slots", "1 slot", "2 slots". The noun
// has to be one that forms its plural that way.
std::string Counted(std::size_t count, const std::string& noun)
{
    return std::to_string(count) + ' ' + noun + (count == 1 ? "" : "s");
}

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
    // First and last go by place in the file, not by time, so the duration is negative when the
    // clock was set back in between. It stays empty when either time is unknown.
    std::optional<std::int64_t> duration;
    if (frames > 0) {
        const auto t0 = RecordedSeconds(first->header), t1 = RecordedSeconds(last->header);
        if (t0 && t1)
            duration = *t1 - *t0;
    }
    // Reported as it stands; nothing here compares it with the last frame found in the headers.
    const std::optional<std::int32_t> indexLast = IndexLastFrame(rec);
    const std::vector<Gap> gaps = FindGaps(headers);

    if (asJson) {
        const auto frameJson = [&](const SlotHeader& s, std::size_t slot) {
            return ordered_json {
                {"slot", slot}, {"frame_number", s.header.FrameNumber}, {"time", RecordedText(s.header)}};
        };
        // What is unknown is written as null instead of being left out, so a reader finds the same
        // top-level keys for any recording.
        ordered_json j;
        j["recording"] = rec;
        j["slot_count"] = recording.total();
        j["trailing_bytes"] = recording.pieceBytes();
        j["frame_count"] = frames;
        j["not_frame_count"] = recording.total() - frames;
        // `first` and `last` may be dereferenced only when there is a frame; without one they are
        // end iterators.
        j["first_frame"] =
            frames ? frameJson(*first, static_cast<std::size_t>(first - headers.begin())) : ordered_json(nullptr);
        // `last` runs backwards, so its distance is turned into a slot number: with 10 headers and
        // the last frame 2 steps from the end, 10 - 1 - 2 = 7.
        j["last_frame"] = frames
            ? frameJson(*last, headers.size() - 1 - static_cast<std::size_t>(last - headers.rbegin()))
            : ordered_json(nullptr);
        j["duration_seconds"] = duration ? ordered_json(*duration) : ordered_json(nullptr);
        j["index_last_frame"] = indexLast ? ordered_json(*indexLast) : ordered_json(nullptr);
        j["gap_count"] = gaps.size();
        ordered_json list = ordered_json::array();
        for (const Gap& g : gaps) {
            list.push_back({{"slot", g.slot}, {"previous_frame_number", g.previousFrame}, {"frame_number", g.frame},
                {"seconds", g.seconds ? ordered_json(*g.seconds) : ordered_json(nullptr)}});
        }
        j["gaps"] = list;
        out << j.dump(2) << '\n';
        return kDone;
    }

    out << "recording:   " << rec << '\n';
    out << "slots:       " << recording.total();
    if (recording.pieceBytes() > 0)
        out << ", then " << TrailingPieceText(recording.pieceBytes());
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
    // Keeps the text short on a badly broken recording: of 25 gaps, 20 are printed and the closing
    // line says 5 more.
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

// Checks the slots first and prints afterwards, so a check that gives up prints no partial result.
// The exit code is the same for both output forms.
int Verify(const std::string& rec, bool asJson, std::ostream& out, std::ostream& err)
{
    Recording recording;
    std::string error;
    if (!recording.Open(rec, error))
        return Fail(err, error);
    std::vector<SlotCheck> checks;
    ProgressBar bar(err, "checking", true);
    const auto progress = [&](std::uint32_t done, std::uint32_t all) {
        // Multiplied in 64 bits: from 42949673 slots on, a hundred times the count no longer fits
        // in 32.
        bar.Show(static_cast<int>(std::uint64_t {done} * 100 / all));
    };
    if (!CheckSlots(recording, checks, error, progress)) {
        // The bar and the message share the error stream, so the bar is ended before the message
        // is written.
        bar.Break();
        return Fail(err, error + "; " + rec + " not checked");
    }
    // The piece a recording being written ends in is no slot: named, never damage.
    std::optional<SlotCheck> piece;
    if (recording.pieceBytes() > 0)
        piece = CheckTrailingPiece(recording);

    // Looking up a kind that never occurred adds it with a count of zero, which lets both outputs
    // below walk through kAllKinds without testing for presence.
    std::map<SlotKind, std::size_t> counts;
    for (const SlotCheck& check : checks)
        ++counts[check.kind];
    const std::size_t frames = counts[SlotKind::Frame];
    // An empty recording must not pass as whole, although all of its zero slots are frames. The
    // trailing piece plays no part in this.
    const bool whole = !checks.empty() && frames == checks.size();
    const auto reason = [](const SlotCheck& check) { return std::string(std::strerror(check.readError)); };

    if (asJson) {
        // Printed for every recording, an empty one too: a program reads the counts either way.
        ordered_json j;
        j["recording"] = rec;
        j["slot_count"] = checks.size();
        j["trailing_bytes"] = recording.pieceBytes();
        j["trailing_kind"] = piece ? ordered_json(KindName(piece->kind)) : ordered_json(nullptr);
        j["frame_count"] = frames;
        j["not_frame_count"] = checks.size() - frames;
        ordered_json kinds = ordered_json::array();
        for (const SlotKind kind : kAllKinds)
            kinds.push_back({{"kind", KindName(kind)}, {"slot_count", counts[kind]}});
        j["kinds"] = kinds;
        ordered_json bad = ordered_json::array();
        for (std::size_t i = 0; i < checks.size(); ++i) {
            if (checks[i].kind == SlotKind::Frame)
                continue;
            ordered_json entry = {{"slot", i}, {"kind", KindName(checks[i].kind)}};
            // The stored error number is turned into a reason only for slots that could not be
            // read; other kinds are explained by their name.
            if (checks[i].kind == SlotKind::Unreadable)
                entry["reason"] = reason(checks[i]);
            bad.push_back(entry);
        }
        j["not_frames"] = bad;
        j["ok"] = whole;
        out << j.dump(2) << '\n';
    } else {
        for (std::size_t i = 0; i < checks.size(); ++i) {
            if (checks[i].kind == SlotKind::Frame)
                continue;
            out << "slot " << i << ": " << KindName(checks[i].kind);
            if (checks[i].kind == SlotKind::Unreadable)
                out << " (" << reason(checks[i]) << ')';
            out << '\n';
        }
        out << Counted(checks.size(), "slot") << " checked";
        const char* separator = ": ";
        for (const SlotKind kind : kAllKinds) {
            if (counts[kind] > 0) {
                out << separator << KindName(kind) << ' ' << counts[kind];
                separator = ", ";
            }
        }
        out << '\n';
        if (piece) {
            out << "then " << TrailingPieceText(recording.pieceBytes()) << ": " << KindName(piece->kind);
            if (piece->kind == SlotKind::Unreadable)
                out << " (" << reason(*piece) << ')';
            out << '\n';
        }
        if (!checks.empty())
            out << (whole ? "ok: every slot is a frame" : "damaged: some slots are not frames") << '\n';
    }
    // Comes after the printing, so an empty recording still gives its complete JSON, with "ok"
    // false, besides the failure message and code.
    if (checks.empty())
        return Fail(err, rec + " holds no whole slot to check", kDamageOrNothing);
    return whole ? kDone : kDamageOrNothing;
}

namespace {

// The first frame's slot at or after a recorded time, or nothing.
std::optional<std::uint32_t> FirstFrameAtOrAfter(const std::vector<SlotHeader>& headers, std::int64_t seconds)
{
    // Goes by file order, not by time. With frames at 100, 50 and 120 seconds, a bound of 60 finds
    // the first and a bound of 110 the third. Frames whose time is unknown are passed over.
    for (std::uint32_t i = 0; i < headers.size(); ++i) {
        if (!headers[i].frame)
            continue;
        const auto t = RecordedSeconds(headers[i].header);
        if (t && *t >= seconds)
            return i;
    }
    return std::nullopt;
}

// The message at the end of WritePicture spells this limit out, so the two have to change
// together.
constexpr int kMaxPictureNumber = 999;

// Writes `bytes` to a new `DIR/<stem><k>.jpg` with the lowest free k, as the
// player's capture names it; `next` remembers where each stem's search goes on.
bool WritePicture(const std::string& dir, const std::string& stem, const std::vector<std::uint8_t>& bytes,
    std::map<std::string, int>& next, std::string& written, std::string& error)
{
    // A stem not seen before starts at 0 in the map, which max lifts to 1. If numbers 1 and 2 are
    // taken, the picture becomes 3 and the next search for this stem begins at 4.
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
        // Ours, made just now: a half picture is none, so a stop or failure deletes it.
        PartFile part;
        part.Set(path);
        const bool ok = FileWriteAll(h, bytes.data(), bytes.size());
        // Saved at once, because closing the file may set errno anew.
        const int writeErrno = errno;
        // Some file systems report a failed write only at close, so the picture counts as written
        // only when this succeeds too.
        const bool closed = ::close(h) == 0;
        if (!ok || !closed) {
            // The earlier failure is the one told: the saved number if the write failed, otherwise
            // the one close left. The message is built before the file is removed, as removing may
            // change errno again.
            errno = ok ? errno : writeErrno;
            error = "cannot write " + path + ": " + ErrnoText();
            part.Remove();
            return false;
        }
        part.Keep();
        next[stem] = k + 1;
        written = path;
        return true;
    }
    error = "no free name for " + dir + "/" + stem + "<1-999>.jpg";
    return false;
}

// The pictures a run of extract may have left in its folder, found by their
// names, so that running it again writes no second copy of any.
class PicturesThere {
public:
    // Lists the folder once and sorts the names by stem, without opening a picture. The bytes are
    // compared only when Claim asks for a stem.
    explicit PicturesThere(const std::string& dir)
        : dir_(dir)
    {
        DIR* d = ::opendir(dir.c_str());
        if (!d)
            return;  // then every picture is written, as into a new folder
        while (const dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            // The stem runs up to and including the last underscore: "091231_153005_2.jpg" is
            // filed under "091231_153005_". What follows is not tested for being a number, since
            // the bytes decide in the end.
            const std::size_t underscore = name.rfind('_');
            if (name.size() > 4 && name.ends_with(".jpg") && underscore != std::string::npos)
                names_[name.substr(0, underscore + 1)].push_back(name);
        }
        ::closedir(d);
    }

    // Whether a picture of `stem` holding exactly `bytes` is there, not yet
    // matched by another frame: two frames alike were written as two files.
    bool Claim(const std::string& stem, const std::vector<std::uint8_t>& bytes)
    {
        const auto found = names_.find(stem);
        if (found == names_.end())
            return false;
        std::vector<std::string>& names = found->second;
        for (auto name = names.begin(); name != names.end(); ++name) {
            if (Holds(dir_ + "/" + *name, bytes)) {
                // Each file answers for one frame only. If two frames are alike and one file is
                // there, the first frame claims it and the second is written. The erase
                // invalidates the iterator, so the loop must end here.
                names.erase(name);
                return true;
            }
        }
        return false;
    }

private:
    // A regular file, never a link's target, whose bytes are these.
    static bool Holds(const std::string& path, const std::vector<std::uint8_t>& bytes)
    {
        // O_NOFOLLOW makes the open fail on a link, and O_NONBLOCK keeps it from waiting on a
        // named pipe. The file type is then tested on the open descriptor, so it belongs to the
        // same file that is read.
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return false;
        struct stat st { };
        // Comparing sizes first spares reading files that can't match.
        bool same =
            ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) == bytes.size();
        if (same) {
            std::vector<std::uint8_t> there(bytes.size());
            // A read that fails or comes up short counts as different, so in doubt the picture is
            // written once more rather than left out.
            same = FileReadAt(fd, there.data(), there.size(), 0) == static_cast<std::int64_t>(there.size()) &&
                there == bytes;
        }
        ::close(fd);
        return same;
    }

    std::string dir_;
    std::map<std::string, std::vector<std::string>> names_;  // by stem, "091231_153005_"
};

}  // namespace

// Turns the two optional bounds into an inclusive slot range and keeps the frames in it, in
// ascending order. An empty choice is still a success; the caller decides what it means. False is
// returned only for a bound that can't be parsed or names a missing frame number.
bool ChooseFrames(const std::vector<SlotHeader>& headers, const std::optional<std::string>& fromText,
    const std::optional<std::string>& toText, std::vector<std::uint32_t>& chosen, std::string& error)
{
    // The first frame with a known time supplies the start handed to ParseTimeBound. It stays
    // empty when no frame has one.
    std::optional<std::int64_t> start;
    for (const SlotHeader& s : headers) {
        if (s.frame && (start = RecordedSeconds(s.header)))
            break;
    }
    // "#N": the first frame whose header holds that number.
    const auto numbered = [&](std::int32_t number) -> std::optional<std::uint32_t> {
        // When a number occurs twice the earlier slot wins, for --to as well as for --from. The
        // message lacks the option's name, which the callers put in front.
        for (std::size_t i = 0; i < headers.size(); ++i) {
            if (headers[i].frame && headers[i].header.FrameNumber == number)
                return static_cast<std::uint32_t>(i);
        }
        error = "no frame is numbered #" + std::to_string(number);
        return std::nullopt;
    };
    std::uint32_t from = 0;
    // Signed, so that a recording without slots gives -1 and the loop at the end doesn't run.
    std::int64_t to = static_cast<std::int64_t>(headers.size()) - 1;  // inclusive
    if (fromText) {
        const std::optional<TimeBound> bound = ParseTimeBound(*fromText, start, error);
        if (!bound) {
            error = "--from: " + error;
            return false;
        }
        if (bound->number) {
            const auto slot = numbered(*bound->number);
            if (!slot) {
                error = "--from: " + error;
                return false;
            }
            from = *slot;
        } else if (bound->slot) {
            // Needs no upper limit: a slot past the end makes `from` greater than `to`, and
            // nothing is chosen.
            from = *bound->slot;
        } else {
            const auto slot = FirstFrameAtOrAfter(headers, *bound->seconds);
            // With no frame that late, the range starts one past the last slot and so is empty.
            from = slot ? *slot : static_cast<std::uint32_t>(headers.size());
        }
    }
    // A time bound is inclusive. If slot 8 holds the first frame at or after it, `to` is 8 when
    // the times are equal and 7 when that frame is later. If no frame is that late, `to` stays at
    // the last slot.
    if (toText) {
        const std::optional<TimeBound> bound = ParseTimeBound(*toText, start, error);
        if (!bound) {
            error = "--to: " + error;
            return false;
        }
        if (bound->number) {
            const auto slot = numbered(*bound->number);
            if (!slot) {
                error = "--to: " + error;
                return false;
            }
            to = *slot;
        } else if (bound->slot) {
            // Held to the last slot, because the loop below uses each number up to `to` as an
            // index.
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

std::string RecordedSpanText(const std::vector<SlotHeader>& headers)
{
    const auto isFrame = [](const SlotHeader& s) { return s.frame; };
    const auto first = std::find_if(headers.begin(), headers.end(), isFrame);
    if (first == headers.end())
        return "it holds no frame";
    const auto last = std::find_if(headers.rbegin(), headers.rend(), isFrame);
    // One iterator runs forwards and the other backwards, so they are compared by the address of
    // the header they lead to.
    if (&*last == &*first)
        return "its one frame is at " + RecordedText(first->header);
    return "its frames run from " + RecordedText(first->header) + " to " + RecordedText(last->header);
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
    // With a bound given, the message adds the recorded span, which shows how far off the range
    // was.
    if (chosen.empty() && (fromText || toText))
        return Fail(err, "no frame of " + rec + " in that range; " + RecordedSpanText(headers), kDamageOrNothing);
    if (chosen.empty())
        return Fail(err, "no frame to extract from " + rec, kDamageOrNothing);

    // stat follows links, so a link to a folder will do. Only a missing name leads to creating
    // one; any other error is reported as it is.
    struct stat st { };
    if (::stat(dir.c_str(), &st) != 0) {
        if (errno != ENOENT || !CreateDirectory(dir))
            return Fail(err, "cannot create folder " + dir + ": " + ErrnoText());
    } else if (!S_ISDIR(st.st_mode)) {
        return Fail(err, dir + " is not a folder");
    }

    // Slots whose header could not be read lie among the chosen ones, not in the list.
    std::vector<std::pair<std::uint32_t, int>> unreadable;
    // `chosen` is ascending and not empty here, so front and back enclose the range. An unreadable
    // header before the first chosen frame or after the last is not mentioned.
    for (std::uint32_t i = chosen.front(); i <= chosen.back(); ++i) {
        if (headers[i].readError)
            unreadable.emplace_back(i, headers[i].readError);
    }
    std::map<std::string, int> next;
    // Listed before the first picture is written. Otherwise the second of two like frames could be
    // matched with the file this same run wrote for the first.
    PicturesThere there(dir);
    std::vector<std::uint8_t> picture;
    // The first path goes into firstName and each later one into lastName, so a run that writes
    // one picture prints no "last" line.
    std::string firstName, lastName;
    std::size_t written = 0, already = 0;
    for (const std::uint32_t slot : chosen) {
        if (StopRequested())
            return Fail(err, "interrupted after " + Counted(written, "picture"));
        const FrameHeader& header = headers[slot].header;
        picture.resize(header.PictureLength);
        // The picture's bytes as a load reads them: past the data area into the
        // next slot if it says so, and only what the file holds.
        const std::int64_t n = FileReadAt(recording.handle(), picture.data(), picture.size(),
            static_cast<std::int64_t>(slot) * kSlotSize + kHeaderAreaSize);
        if (n < 0) {
            // A read cut off by a stop says nothing about the slot, so it is not listed as
            // unreadable.
            if (StopRequested())
                continue;
            unreadable.emplace_back(slot, errno ? errno : EIO);
            continue;
        }
        // Shrinks to what was really read: a picture that the file ends inside is written as far
        // as it goes.
        picture.resize(static_cast<std::size_t>(n));
        const std::string stem = CaptureStem(header);
        if (there.Claim(stem, picture)) {
            ++already;
            continue;
        }
        std::string path;
        if (!WritePicture(dir, stem, picture, next, path, error)) {
            out << "wrote " << Counted(written, "picture") << " before the failure\n";
            return Fail(err, error);
        }
        ++written;
        (firstName.empty() ? firstName : lastName) = path;
    }
    if (!unreadable.empty()) {
        // Header errors were added first and picture errors after them, so the list is sorted to
        // make the slot named in the warning the lowest.
        std::sort(unreadable.begin(), unreadable.end());
        err << "tavro: warning: skipped " << Counted(unreadable.size(), "unreadable slot") << " (slot "
            << unreadable.front().first << ": " << std::strerror(unreadable.front().second) << ")\n";
    }
    // Pictures found in place count as success, so repeating a finished run ends well although it
    // writes nothing.
    if (written == 0 && already == 0)
        return Fail(err, "no picture of " + rec + " could be read", kFailed);
    out << "wrote " << Counted(written, "picture") << " to " << dir;
    if (already > 0)
        out << "; " << Counted(already, "picture") << " already there, not written again";
    out << '\n';
    if (!firstName.empty())
        out << "  first " << firstName << '\n';
    if (!lastName.empty())
        out << "  last  " << lastName << '\n';
    return kDone;
}

namespace {

// Reads a card image, going on past bytes it can't read: those are taken as
// zeros, at 512-byte granularity, and remembered.
class ImageReader {
public:
    // Keeps a reference only, so the recording must stay open for as long as the reader is used.
    explicit ImageReader(const Recording& image)
        : image_(image)
    {
    }

    // Reads `count` bytes at `offset`, or what the image holds of them, the
    // rest zero; false only when told to stop.
    bool Read(std::uint8_t* buffer, std::size_t count, std::uint64_t offset)
    {
        // Limits the count to what the image holds. With 1000 bytes, 512 asked for at 900 become
        // 100. An offset past the end is first pulled back to the size, so the unsigned
        // subtraction gives zero and can't wrap around.
        count =
            static_cast<std::size_t>(std::min<std::uint64_t>(count, image_.size() - std::min(offset, image_.size())));
        // Tries the whole stretch in one read; the slow way below is taken only when this one
        // fails or comes up short.
        const std::int64_t n = FileReadAt(image_.handle(), buffer, count, static_cast<std::int64_t>(offset));
        if (n == static_cast<std::int64_t>(count))
            return true;
        if (StopRequested())
            return false;
        // Block by block, to keep all that can be read.
        for (std::size_t at = 0; at < count; at += kHeaderAreaSize) {
            const std::size_t piece = std::min<std::size_t>(kHeaderAreaSize, count - at);
            const std::int64_t got =
                FileReadAt(image_.handle(), buffer + at, piece, static_cast<std::int64_t>(offset + at));
            // Asked before the result is judged, so that a read broken off by a stop is not
            // recorded as damage.
            if (StopRequested())
                return false;
            if (got == static_cast<std::int64_t>(piece))
                continue;
            std::fill_n(buffer + at, piece, std::uint8_t {0});
            // A block that came up short without an error is zeroed as well but not listed, having
            // no reason to report.
            if (got < 0)
                MarkUnreadable(offset + at, piece, errno ? errno : EIO);
        }
        return true;
    }

    // `end` is the first byte after the range, which is why the report in Salvage prints end - 1.
    struct Range {
        std::uint64_t begin, end;
        int error;
    };
    const std::vector<Range>& unreadable() const { return unreadable_; }
    // Unreadable bytes within [begin, end).
    std::uint64_t UnreadableIn(std::uint64_t begin, std::uint64_t end) const
    {
        std::uint64_t bytes = 0;
        for (const Range& r : unreadable_) {
            if (r.begin < end && begin < r.end)
                bytes += std::min(end, r.end) - std::max(begin, r.begin);
        }
        return bytes;
    }

private:
    void MarkUnreadable(std::uint64_t offset, std::size_t count, int error)
    {
        for (Range& r : unreadable_) {
            if (r.begin <= offset && offset + count <= r.end)
                return;  // read again for a second candidate
        }
        // Joins neighbours that failed for the same reason: blocks at 1024 and 1536 become one
        // range from 1024 to 2048. A different error starts a new range, so each keeps its own
        // reason.
        if (!unreadable_.empty() && unreadable_.back().end == offset && unreadable_.back().error == error)
            unreadable_.back().end += count;
        else
            unreadable_.push_back({offset, offset + count, error});
    }

    const Recording& image_;
    std::vector<Range> unreadable_;
};

// A slot found at a 512-byte boundary.
struct Candidate {
    std::uint64_t offset;
    FrameHeader header;
    bool conflicts = false;  // overlaps another candidate
    // Starts as true, so a slot that overlaps nothing gets the full weight without its picture
    // being decoded.
    bool decodes = true;  // checked only for those that conflict
    bool onSpacing = false;  // at the offset, modulo a slot, of most candidates
};

// The candidates to keep: as many as possible that don't overlap, first
// those whose picture decodes, then those on the spacing of their neighbours.
std::vector<std::size_t> ChooseCandidates(const std::vector<Candidate>& found)
{
    // Weights over a score: a choice with one more decoding picture beats any
    // number of the lesser merits (at most 2^16 slots fit in 4 GiB).
    constexpr std::int64_t kDecodes = std::int64_t {1} << 34, kOnSpacing = std::int64_t {1} << 17;
    // `found` must be in ascending order of offset. For each candidate the better of two choices
    // is kept: leave it out, or take it with the best choice among those ending before it. If B
    // overlaps both A and C and all weigh w, the best scores run 0, w, w, 2w, and the walk back
    // picks C and A.
    const std::size_t n = found.size();
    std::vector<std::int64_t> best(n + 1, 0);  // best[i]: of the first i candidates
    std::vector<std::size_t> previous(n);  // candidates before i that end before it starts
    // `p` only moves forward, since offsets ascend, so finding the overlaps takes a single pass
    // over the candidates.
    for (std::size_t i = 0, p = 0; i < n; ++i) {
        while (p < i && found[p].offset + kSlotSize <= found[i].offset)
            ++p;
        // Every candidate in [p, i) overlaps i; those before p do not.
        previous[i] = p;
        // At the 2^16 slots named above, all spacing merits add up to 2^33, still below one
        // decoding picture at 2^34. The plain count stays below one spacing merit in the same way,
        // and the whole sum fits easily in 64 bits.
        const std::int64_t weight = 1 + (found[i].decodes ? kDecodes : 0) + (found[i].onSpacing ? kOnSpacing : 0);
        best[i + 1] = std::max(best[i], weight + best[p]);
    }
    std::vector<std::size_t> chosen;
    for (std::size_t i = n; i > 0;) {
        const Candidate& c = found[i - 1];
        const std::int64_t weight = 1 + (c.decodes ? kDecodes : 0) + (c.onSpacing ? kOnSpacing : 0);
        // The second test leaves the later candidate out on a tie, so of two equal slots that
        // overlap each other the earlier one is kept.
        if (best[i] == weight + best[previous[i - 1]] && best[i] != best[i - 1]) {
            chosen.push_back(i - 1);
            i = previous[i - 1];
        } else {
            --i;
        }
    }
    // The walk went from back to front. Salvage needs ascending order, both for writing the slots
    // and for matching them with `found`.
    std::reverse(chosen.begin(), chosen.end());
    return chosen;
}

}  // namespace

int Salvage(const std::string& in, const std::string& outPath, std::ostream& out, std::ostream& err)
{
    struct stat st { };
    // lstat doesn't follow links, so even a link leading nowhere counts as an existing file.
    if (::lstat(outPath.c_str(), &st) == 0)
        return Fail(err, outPath + " already exists; salvage writes a new file only");
    Recording image;
    std::string error;
    if (!image.Open(in, error))
        return Fail(err, error);
    const std::uint64_t size = image.size();
    // What was found is told below the bar, once it is done or gives up.
    ProgressBar bar(err, "salvaging", true);
    std::ostringstream told;
    // The ways out from here on that go through this lambda end the bar first and print what was
    // found so far, so those findings are not lost with the failure.
    const auto fail = [&](const std::string& message, int code = kFailed) {
        bar.Break();
        out << told.str();
        return Fail(err, message, code);
    };
    ImageReader reader(image);

    // A window over the image, refilled so a whole slot at the scan position is in it.
    constexpr std::size_t kWindow = 64 * std::size_t {kSlotSize};
    std::vector<std::uint8_t> window(kWindow);
    std::uint64_t base = 0, filled = 0;
    const auto ensure = [&](std::uint64_t pos) {
        // The window will do when a whole slot from `pos` lies in it, or when it already reaches
        // the end of the image. Otherwise it is refilled starting at `pos` itself. At first
        // `filled` is zero, which forces the first read.
        if (pos >= base && (pos + kSlotSize <= base + filled || base + filled >= size))
            return true;
        filled = std::min<std::uint64_t>(kWindow, size - pos);
        base = pos;
        return reader.Read(window.data(), filled, pos);
    };

    // `skipped` takes slots whose picture would run past the end of the image. In one of 100000
    // bytes, a slot at 66048 declaring 40000 bytes would end at 66048 + 512 + 40000 = 106560, so
    // it is skipped.
    std::vector<Candidate> found, skipped;
    // Goes on while the header and two bytes of picture still fit. Trying each 512-byte boundary
    // finds slots that don't lie at a multiple of the slot size.
    for (std::uint64_t p = 0; p + kHeaderAreaSize + 2 <= size; p += kHeaderAreaSize) {
        if (!ensure(p))
            return fail("interrupted; " + outPath + " not written");
        // Finding the slots is half the work, writing them the other.
        if (p % (std::uint64_t {1} << 20) == 0)
            bar.Show(static_cast<int>(p * 50 / size));
        // Leads into the window, so it holds only until the next call of `ensure`.
        const std::uint8_t* at = window.data() + (p - base);
        const FrameHeader header = ParseFrameHeader(at);
        if (!IsFrame(header) || !StartsWithPictureStart(at + kHeaderAreaSize, kDataAreaSize))
            continue;
        (p + kHeaderAreaSize + header.PictureLength > size ? skipped : found).push_back({p, header});
    }

    // Where slots overlap, the pictures decide; most slots of an image lie at one offset modulo a slot.
    std::map<std::uint64_t, std::size_t> phases;
    // Looking at the direct neighbours is enough: offsets ascend, so if a slot overlaps any other
    // it also overlaps the nearest one on that side.
    for (std::size_t i = 0; i < found.size(); ++i) {
        const bool before = i > 0 && found[i - 1].offset + kSlotSize > found[i].offset;
        const bool after = i + 1 < found.size() && found[i].offset + kSlotSize > found[i + 1].offset;
        found[i].conflicts = before || after;
        // Only slots without a conflict have a say in the usual spacing, so doubtful ones can't
        // vote for themselves.
        if (!found[i].conflicts)
            ++phases[found[i].offset % kSlotSize];
    }
    // If every candidate conflicts the map is empty and this is the end iterator, which the loop
    // below tests before using it.
    const auto phase = std::max_element(
        phases.begin(), phases.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    // A picture may run on into the next slot, as the player reads it.
    std::vector<std::uint8_t> slot(kHeaderAreaSize + 65535);
    for (Candidate& c : found) {
        c.onSpacing = phase != phases.end() && c.offset % kSlotSize == phase->first;
        if (!c.conflicts)
            continue;
        // The check needs the whole picture, not just the part inside the slot, so header and
        // declared length are read again from the image.
        if (!reader.Read(slot.data(), kHeaderAreaSize + c.header.PictureLength, c.offset))
            return fail("interrupted; " + outPath + " not written");
        c.decodes =
            PictureKind(slot.data() + kHeaderAreaSize, c.header.PictureLength, PictureCheck::Whole) == SlotKind::Frame;
    }
    const std::vector<std::size_t> chosen = ChooseCandidates(found);

    for (const ImageReader::Range& r : reader.unreadable()) {
        told << "unreadable: bytes " << r.begin << " to " << r.end - 1 << " of " << in << " (" << std::strerror(r.error)
             << "), taken as zeros\n";
    }
    for (const Candidate& s : skipped) {
        told << "skipped: slot at byte " << s.offset << " (frame " << s.header.FrameNumber << ", "
             << RecordedText(s.header) << ") declares a " << s.header.PictureLength
             << "-byte picture running past the end of " << in << '\n';
    }
    std::size_t dropped = 0;
    // Walks `found` and `chosen` together, both ascending, so `k` is the number of kept slots
    // before candidate i.
    for (std::size_t i = 0, k = 0; i < found.size(); ++i) {
        if (k < chosen.size() && chosen[k] == i) {
            ++k;
            continue;
        }
        // A candidate left out overlaps a kept one, or keeping it would have been better.
        ++dropped;
        const Candidate& c = found[i];
        // Names the kept slot that is in the way. With candidates 0 and 2 kept, candidate 1 is
        // blamed on 2 if that one starts before 1 ends, and otherwise on 0.
        const bool nextOverlaps = k < chosen.size() && found[chosen[k]].offset < c.offset + kSlotSize;
        told << "dropped: slot at byte " << c.offset << " (frame " << c.header.FrameNumber << ", "
             << RecordedText(c.header) << ") overlaps the slot at byte "
             << found[chosen[nextOverlaps ? k : k - 1]].offset << (c.decodes ? "" : "; its picture does not decode")
             << '\n';
    }
    if (chosen.empty())
        return fail("no slot found in " + in, kDamageOrNothing);
    const Candidate& first = found[chosen.front()];
    const Candidate& last = found[chosen.back()];
    told << "found " << Counted(chosen.size(), "slot") << ", frames " << first.header.FrameNumber << " ("
         << RecordedText(first.header) << ") to " << last.header.FrameNumber << " (" << RecordedText(last.header)
         << ")\n";

    PartFile part;
    std::string partPath;
    const FileHandle h = FileCreatePart(outPath, partPath);
    if (h == kNoFile)
        return fail("cannot create a file beside " + outPath + ": " + ErrnoText());
    part.Set(partPath);
    // Takes the reason as finished text, because closing and removing the file may change errno.
    const auto failWrite = [&](const std::string& why) {
        FileClose(h);
        part.Remove();
        return fail("cannot write " + outPath + ": " + why);
    };
    for (std::size_t k = 0; k < chosen.size(); ++k) {
        const std::size_t i = chosen[k];
        // The scan used the first half of the bar, so writing runs from 50 up to at most 99; 100
        // is shown once the file has its name.
        bar.Show(50 + static_cast<int>(k * 50 / chosen.size()));
        // The slot whole; a last one the image ends inside is filled up with zeros.
        if (!reader.Read(slot.data(), kSlotSize, found[i].offset)) {
            FileClose(h);
            part.Remove();
            return fail("interrupted; " + outPath + " not written");
        }
        // The buffer is used again for each slot, and Read leaves the part past the image's end
        // untouched. Without this fill, the end of a cut-off last slot would hold bytes of an
        // earlier one.
        const std::uint64_t end = std::min<std::uint64_t>(found[i].offset + kSlotSize, size);
        std::fill(slot.begin() + static_cast<std::ptrdiff_t>(end - found[i].offset), slot.begin() + kSlotSize,
            std::uint8_t {0});
        if (!FileWriteAll(h, slot.data(), kSlotSize))
            return failWrite(ErrnoText());
    }
    // Synced before the rename, so that the final name doesn't come to stand for data still on its
    // way to disk.
    if (!FileSync(h))
        return failWrite(ErrnoText());
    // Does not go through failWrite, which would close the handle a second time.
    if (::close(h) != 0) {
        part.Remove();
        return fail("cannot write " + outPath + ": " + ErrnoText());
    }
    // The name was free when the command began, but the scan takes time, so the rename must not
    // replace a file that has turned up since.
    if (!part.Commit([&] { return FileRenameNoReplace(partPath, outPath); })) {
        if (StopRequested())
            return fail("interrupted; " + outPath + " not written");
        // The result is whole: never thrown away because its name could not be given.
        const std::string why = ErrnoText();
        part.Keep();
        return fail("cannot name the result " + outPath + ": " + why + "; it is whole in " + partPath);
    }
    // The new name is an entry in the folder, which syncing the file alone need not bring to disk.
    SyncFolderOf(outPath);
    bar.Show(100);
    out << told.str();
    out << "wrote " << outPath << ": " << Counted(chosen.size(), "slot") << ", " << skipped.size() << " skipped";
    if (dropped > 0)
        out << ", " << dropped << " dropped";
    if (!reader.unreadable().empty())
        out << ", unreadable bytes taken as zeros";
    out << '\n';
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
        // The length is tested first, so the fixed positions after it exist. The years are those
        // that fit in one byte counted from 2000, the way ClockRead reads them back: 2009 is 9 and
        // 2255 is 255.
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
        // tm counts years from 1900 and months from 0: 109 and 11 mean December 2009.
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
    // Remembers whether this call made the file, since only then may a failed write delete it; a
    // file that was there before is left in place.
    bool created = false;
    if (FileExists(path)) {
        file = FileOpenReadWrite(path, Share::ReadWrite);
    } else {
        file = FileCreate(path);
        created = file != kNoFile;
    }
    if (file == kNoFile) {
        // Saved before lstat and FileExists below, which may set errno themselves.
        const int saved = errno;
        struct stat link { };
        if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
            return Fail(err, "cannot write " + path + ": a link is there");
        // A file that could not be created has only the system's reason (a read-only card, say).
        return Fail(err,
            "cannot write " + path + ": " + (created || FileExists(path) ? OpenFailure(path) : std::strerror(saved)));
    }
    // Writes over the start of the file and leaves any bytes after the record alone. The first
    // step that fails ends the chain, so errno still belongs to it on the next line.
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
    // Zeroed beforehand, so a file that is too short leaves defined bytes for the tests below, and
    // its length then rejects it.
    ClockBytes bytes {};
    const std::int64_t n = FileReadAll(h, bytes.data(), bytes.size());
    const std::string why = ErrnoText();
    FileClose(h);
    if (n < 0)
        return Fail(err, "cannot read " + file + ": " + why);
    // The fixed bytes on both sides of the five date and time values must all match.
    const bool marks = bytes[0] == 0x54 && bytes[1] == 0x3A && bytes[7] == 0x3A && bytes[8] == 0x54 &&
        bytes[9] == 0x3B && bytes[10] == 0x00;
    const int year = 2000 + bytes[2], month = bytes[3], day = bytes[4], hour = bytes[5], minute = bytes[6];
    // A file longer than the record passes, since only its beginning is read; ClockWrite can leave
    // such a file behind. Values of 9, 12, 31, 15 and 30 print as "2009-12-31 15:30", while a date
    // or time that DateTimeSeconds turns down counts as no record.
    if (n != static_cast<std::int64_t>(bytes.size()) || !marks || !DateTimeSeconds(year, month, day, hour, minute, 0))
        return Fail(err, file + " holds no clock record");
    out << MinuteText(year, month, day, hour, minute) << '\n';
    return kDone;
}

}  // namespace cli
