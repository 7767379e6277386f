/*
 * Finds the stretches of a recording in which something moved and reports them as text, JSON or
 * CSV, with an optional contact sheet and one exported file per event. `Events` checks its options
 * first, then gets one record per slot from the scan cache or by scanning, and decides the events
 * from those records. The events are then cut to the range asked for, labelled by the detector and
 * filtered by label, and every later stage reads that one list. The exclusion rectangles must be
 * final before the cache key is made, and the event list before the per-event `lasting` values are
 * worked out, since these are matched to events by index. Scan records and labels are kept between
 * runs, so an interrupted run can be taken up again.
 */
#include "events.h"

#include "cli.h"
#include "commands.h"
#include "core/area.h"
#include "core/files.h"
#include "core/format.h"
#include "core/label_cache.h"
#include "core/motion.h"
#include "core/regions.h"
#include "core/scan.h"
#include "core/scan_cache.h"
#include "export.h"
#include "label/detector.h"
#include "label/events.h"
#include "progress.h"
#include "recording.h"
#include "rectangle.h"
#include "sheet.h"
#include "stop.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <map>
#include <ostream>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

using namespace core;
// In the order written, as info and verify print theirs.
using json = nlohmann::ordered_json;

namespace cli {

namespace {

// Returns the code it is given, so that a caller can print its message and leave in one statement.
// Callers pass another code where the recording yields nothing, as for a range that holds no
// frame.
int Fail(std::ostream& err, const std::string& message, int code = kFailed)
{
    err << "tavro: " << message << '\n';
    return code;
}

// A negative time means that the slot has no recorded time. The placeholder has the layout of a
// date and time, ten characters, a space and eight more, because the text listing cuts the date
// off with `substr(11)`.
std::string TimeText(std::int64_t seconds)
{
    return seconds < 0 ? std::string("---------- --:--:--") : SecondsText(seconds);
}

// Hours are neither padded nor wrapped into days: 3725 seconds give 1:02:05, and 90000 give
// 25:00:00.
std::string LengthText(std::int64_t seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
        static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    return text;
}

// `lstat` does not follow links, so a symbolic link counts as there even when its target is gone.
// An `lstat` that fails for another reason counts as not there.
bool Exists(const std::string& path)
{
    struct stat st { };
    return ::lstat(path.c_str(), &st) == 0;
}

// The event's slots, byte for byte, into a new recording at `to`.
std::string CopySlots(const Recording& rec, std::uint32_t first, std::uint32_t last, const std::string& to)
{
    // The slots go into a part file beside `to`, which takes its final name only once it is
    // complete, so a failed or stopped copy never leaves a partial recording under that name. An
    // empty string returned means success, any other is the message to print.
    PartFile part;
    std::string partPath;
    const FileHandle h = FileCreatePart(to, partPath);
    if (h == kNoFile)
        return "cannot create a file beside " + to + ": " + std::strerror(errno);
    part.Set(partPath);
    std::vector<std::uint8_t> slot(kSlotSize);
    std::string why;
    for (std::uint32_t i = first; i <= last && why.empty(); ++i) {
        // `i` is widened before the multiplication, as a byte offset in a long recording can pass
        // what 32 bits hold. A stop request is looked at before the result of the read, so it is
        // told as an interruption and not as a read error. A short read sets no `errno`, hence EIO
        // for it.
        const std::int64_t n = FileReadAt(rec.handle(), slot.data(), slot.size(), std::int64_t {i} * kSlotSize);
        if (StopRequested())
            why = "interrupted; " + to + " not written";
        else if (n != std::int64_t {kSlotSize})
            why = "cannot read slot " + std::to_string(i) + ": " + std::strerror(n < 0 && errno ? errno : EIO);
        else if (!FileWriteAll(h, slot.data(), slot.size()))
            why = "cannot write " + to + ": " + std::strerror(errno);
    }
    // The data is synced before the rename, so the final name is not given to contents that may
    // still be waiting to reach the disk.
    if (why.empty() && !FileSync(h))
        why = "cannot write " + to + ": " + std::strerror(errno);
    FileClose(h);
    if (!why.empty())
        return why;
    // The rename refuses to replace, so a file that appeared at `to` since the caller looked for
    // one is kept and this copy fails instead.
    if (!part.Commit([&] { return FileRenameNoReplace(partPath, to); })) {
        if (StopRequested())
            return "interrupted; " + to + " not written";
        // Whole: kept where it is rather than thrown away.
        const std::string reason = std::strerror(errno);
        // `reason` was taken first, because this call may change `errno`.
        part.Keep();
        return "cannot name the recording " + to + ": " + reason + "; it is whole in " + partPath;
    }
    SyncFolderOf(to);
    return {};
}

// "person,vehicle" as kinds; false with `why` for a word that is none.
bool ParseOnly(const std::string& text, std::set<label::Kind>& kinds, std::string& why)
{
    // For "person,vehicle", 14 characters long, the first comma is at 6, so the word is "person"
    // and `from` becomes 7. No further comma is found, so the end, 14, stands in for it, the word
    // is "vehicle" and `from` becomes 15, which ends the loop. With `<=`, a trailing comma still
    // yields an empty word to be parsed rather than being passed over. A kind given twice is held
    // once.
    std::size_t from = 0;
    while (from <= text.size()) {
        const std::size_t comma = std::min(text.find(',', from), text.size());
        const std::string word = text.substr(from, comma - from);
        const std::optional<label::Kind> kind = label::ParseKind(word);
        if (!kind) {
            why = "--only: person, vehicle, animal or other, comma-separated, not '" + word + "'";
            return false;
        }
        kinds.insert(*kind);
        from = comma + 1;
    }
    return true;
}

// "yard-20240506-090326.mkv" with its label: "yard-20240506-090326-person.mkv".
std::string WithLabel(std::string name, const char* label)
{
    // Expects a bare file name: in a whole path, a dot in a folder's name could be taken for the
    // start of the extension. A name without a dot gets the label at its end.
    const std::size_t dot = name.rfind('.');
    return name.insert(dot == std::string::npos ? name.size() : dot, std::string("-") + label);
}

}  // namespace

// Returns kDone when at least one event is left after the range and `--only`, and kDamageOrNothing
// when none is, though the report has been written all the same. Failures return early through
// `Fail` or with the code of `Export`; an unreadable slot or a cache that can't be saved brings
// only a warning.
int Events(const EventsOptions& o, std::ostream& out, std::ostream& err)
{
    const std::string folder = ScanCacheFolder();
    // Clearing the cache is a whole command by itself when no recording is given. With one, the
    // run carries on and finds the cache just emptied. An empty `folder` is an error only here;
    // further down it just means that nothing is cached.
    if (o.clearCache) {
        if (folder.empty())
            return Fail(err, "no cache folder: neither XDG_CACHE_HOME nor HOME is set");
        std::string error;
        const int removed = ClearScanCache(folder, error);
        if (removed < 0)
            return Fail(err, error);
        if (!o.quiet)
            out << "removed " << Counted(static_cast<std::size_t>(removed), "cache file") << " from " << folder << '\n';
        if (o.rec.empty())
            return kDone;
    }
    if (o.rec.empty())
        return Fail(err, "events needs REC (see tavro events --help)");

    // Usage first, before any work.
    std::string error;
    // "normal" matches no assignment below and leaves the default sensitivity of the rules in
    // place.
    EventRules rules;
    if (o.sensitivity == "low")
        rules.sensitivity = Sensitivity::Low;
    else if (o.sensitivity == "high")
        rules.sensitivity = Sensitivity::High;
    else if (o.sensitivity != "normal")
        return Fail(err, "--sensitivity: low, normal or high, not " + o.sensitivity);
    if (o.minArea) {
        // The upper bound fits in 32 bits, so the cast that follows loses nothing.
        if (*o.minArea < 1 || *o.minArea > 100'000'000)
            return Fail(err, "--min-area: a number of pixels from 1");
        rules.minArea = static_cast<std::uint32_t>(*o.minArea);
    }
    // Each range is tested as a negated "within", so a value for which every comparison is false,
    // as for NaN, would be refused too.
    if (!(o.before >= 0 && o.before <= 3600) || !(o.after >= 0 && o.after <= 3600))
        return Fail(err, "--before and --after: seconds from 0 to 3600");
    rules.beforeSeconds = o.before;
    rules.afterSeconds = o.after;
    if (!(o.minSeconds >= 0 && o.minSeconds <= 3600))
        return Fail(err, "--min-seconds: seconds from 0 to 3600");
    rules.minSeconds = o.minSeconds;
    ScanOptions scan;
    for (const std::string& text : o.exclude) {
        std::string why;
        const std::optional<PixelRect> r = ParseRectangle(text, why);
        if (!r)
            return Fail(err, "--exclude: " + why);
        scan.exclude.push_back(*r);
    }
    // One rectangle, kept in a list to be fitted and warned about as --exclude's are.
    std::vector<PixelRect> within;
    if (o.within) {
        std::string why;
        const std::optional<PixelRect> r = ParseRectangle(*o.within, why);
        if (!r)
            return Fail(err, "--within: " + why);
        within.push_back(*r);
    }
    if (o.as != "mkv" && o.as != "mp4" && o.as != "rec")
        return Fail(err, "--as: mkv, mp4 or rec, not " + o.as);
    std::set<label::Kind> only;
    if (!o.only.empty() && !ParseOnly(o.only, only, error))
        return Fail(err, error);
    // Loaded now only when --only needs it; otherwise after the scan, for events.
    label::Detector detector(o.noLabels ? std::string() : label::FindModel());
    // An empty `only` means no filter, and the detector is then not asked whether it is ready.
    // With a filter, a missing detector is an error, since every event would be dropped; without
    // one it costs only the labels and a warning.
    if (!only.empty() && !detector.Ready())
        return Fail(err, "--only needs the detector, and " + detector.Error());
    if (!o.sheet.empty() && !SheetFormatKnown(o.sheet))
        return Fail(err, "--sheet: a name ending in .jpg, .jpeg or .png, not " + o.sheet);

    Recording rec;
    if (!rec.Open(o.rec, error))
        return Fail(err, error);
    const std::uint32_t total = rec.total();
    // Past this point `total` is at least 1, which `total - 1` and the division by `total` below
    // rely on: with 0 the first would wrap round to 4294967295.
    if (total == 0)
        return Fail(err, o.rec + " holds no whole slot", kDamageOrNothing);

    // The rectangles on the first frame's picture, before the cache is keyed by them.
    std::optional<FirstFrame> first;
    // The assignment stands last in the condition, so the first frame is looked for only when a
    // rectangle or a saved area may need it. Where no frame is found, `first` stays empty: the
    // rectangles are left as given, no saved areas are loaded and `cells` keeps its default.
    if ((!scan.exclude.empty() || !within.empty() || !o.noSavedRegions) && (first = FindFirstFrame(rec))) {
        std::vector<std::string> warnings;
        if (!FitToFirstFrame("--exclude", scan.exclude, first->width, first->height, first->slot, error, warnings) ||
            !FitToFirstFrame("--within", within, first->width, first->height, first->slot, error, warnings))
            return Fail(err, error);
        for (const std::string& w : warnings)
            err << "tavro: warning: " << w << '\n';
    }
    // The areas ignored in the player, after those given, as the player keys its scan.
    const std::string regionsFolder = RegionsFolder();
    const std::optional<std::string> regionsName = first && !o.noSavedRegions && !regionsFolder.empty()
        ? RegionsName(rec.handle(), first->width, first->height)
        : std::nullopt;
    if (regionsName) {
        std::vector<PixelRect> saved;
        // Saved areas are a convenience, so failing to load them warns and the run goes on, where
        // a bad `--exclude` ends it.
        if (!LoadRegions(regionsFolder, *regionsName, saved, error))
            err << "tavro: warning: " << error << "; no saved area ignored\n";
        std::string listed;
        // An area already excluded is not added again, so the list that makes the cache key holds
        // it once and the note names just the areas that were added here.
        for (const PixelRect& r : saved) {
            if (std::find(scan.exclude.begin(), scan.exclude.end(), r) != scan.exclude.end())
                continue;
            scan.exclude.push_back(r);
            listed += (listed.empty() ? "" : " ") + RectangleText(r);
        }
        if (!listed.empty() && !o.quiet)
            err << "tavro: note: ignoring the areas saved for this recording: " << listed
                << " (--no-saved-regions uses none)\n";
    }
    // The cells the area is searched by, on the first frame's picture.
    const AreaCells cells = within.empty() || !first ? AreaCells {} : CellsOf(within[0], first->width, first->height);
    if (cells.widened && !o.quiet) {
        err << "tavro: note: --within " << RectangleText(within[0])
            << " is smaller than a cell of the scan's grid; searched the cells it touches, "
            << RectangleText(cells.bounds) << '\n';
    }

    // Both ends are inclusive and span the whole recording by default. The range narrows what is
    // reported and exported, not what is scanned, so one cached scan serves any range.
    std::uint32_t rangeFrom = 0, rangeTo = total - 1;
    if (o.from || o.to) {
        std::vector<SlotHeader> headers;
        std::vector<std::uint32_t> chosen;
        if (!ReadHeaders(rec, headers, error))
            return Fail(err, error + " of " + o.rec);
        if (!ChooseFrames(headers, o.from, o.to, chosen, error))
            return Fail(err, error);
        if (chosen.empty())
            return Fail(err, "no frame of " + o.rec + " in that range; " + RecordedSpanText(headers), kDamageOrNothing);
        // Only the ends of `chosen` are used, so each slot between them belongs to the range,
        // whether or not it was itself chosen.
        rangeFrom = chosen.front();
        rangeTo = chosen.back();
    }

    // The records: from the cache, or scanned (on from where a stopped scan left off).
    const std::string key = ScanKey(scan);
    // Without an identity the run still works, but neither the scan nor the labels are read from
    // the cache or written to it.
    RecordingIdentity identity;
    const bool identified = IdentifyRecording(rec.handle(), total, identity);
    const std::string name = identified ? ScanCacheName(identity, key) : std::string();
    ScanState state;
    bool otherRecording = false;
    // `--rescan` skips the reading only: the new scan is still stored. A load that fails resets
    // `state`, so that nothing it may have filled in is taken for records.
    if (identified && !folder.empty() && !o.rescan && !LoadScanCache(folder + "/" + name, identity, key, total, state))
        state = {};
    // Size, time and sampled headers found the cache; every header must match
    // before its records are told as this recording's.
    if (!state.records.empty()) {
        // Runs for a partial scan as well as a complete one, as new records would otherwise be
        // added to those of another recording. Clearing `state` leads to a scan from the start
        // below.
        switch (CheckScanHeaders(rec.handle(), state)) {
        case HeadersCheck::Same:
            break;
        case HeadersCheck::Different:
            err << "tavro: warning: the cache was of another recording of the same size and time; scanning again\n";
            DropScanCache(folder, name);
            otherRecording = true;  // nor are the labels kept under its identity this recording's
            state = {};
            break;
        case HeadersCheck::Unreadable:
            state = {};  // the scan says which slots can't be read
            break;
        case HeadersCheck::Cancelled:
            return Fail(err, "interrupted");
        }
    }
    bool warned = false;
    // Called during the scan and again at its end. `warned` limits a failing save to one warning
    // and one attempt, and later also holds back the saving of labels. With no folder, the comma
    // expression sets the reason and yields false, so both failures share one path.
    const auto keep = [&](const ScanState& s) {
        // A scan stopped before its first record has nothing to keep.
        if (!identified || warned || s.records.empty())
            return;
        std::string why;
        const bool saved = folder.empty() ? (why = "neither XDG_CACHE_HOME nor HOME is set", false)
                                          : SaveScanCache(folder, name, identity, key, total, s, why);
        if (!saved) {
            err << "tavro: warning: the scan is not kept for next time: " << why << '\n';
            warned = true;
        }
    };

    // At most one of the two shows progress: the bar on `err`, or lines on `out` for `--progress`,
    // which also turns the bar off. `--quiet` silences the bar alone.
    ProgressBar bar(err, "scanning", !o.quiet && !o.progress);
    ProgressLines lines(o.progress ? &out : nullptr);
    const auto progress = [&](int percent) {
        bar.Show(percent);
        lines.Show(percent);
    };

    // Fewer records than slots means that there was no cache or that it holds a stopped scan. The
    // bar starts from what is already done: 250 records of 1000 slots show 25 at once.
    if (state.records.size() < total) {
        progress(static_cast<int>(state.records.size() * 100 / total));
        auto lastKept = std::chrono::steady_clock::now();
        const auto onProgress = [&](std::uint32_t done, std::uint32_t all, const ScanState& s) {
            // Widened because `done * 100` passes 32 bits from about 43 million slots on.
            progress(static_cast<int>(std::uint64_t {done} * 100 / all));
            // Now and then, so even a killed scan leaves most of its work.
            if (std::chrono::steady_clock::now() - lastKept > std::chrono::seconds(30)) {
                keep(s);
                lastKept = std::chrono::steady_clock::now();
            }
        };
        ScanEnd end = ScanRecording(rec.handle(), total, scan, state, nullptr, onProgress);
        // On a mismatch the records held are given up and the recording is scanned once more from
        // nothing. This is done a single time, not in a loop.
        if (end == ScanEnd::Mismatch) {
            state = {};
            end = ScanRecording(rec.handle(), total, scan, state, nullptr, onProgress);
        }
        // Saved before the way the scan ended is looked at, so the work of a cancelled scan is
        // kept too.
        keep(state);
        if (end == ScanEnd::Cancelled) {
            bar.Break();
            // It goes on from the first slot that could not be read, if any.
            const std::size_t from = state.unreadable.empty() ? state.records.size() : state.unreadable.front().slot;
            // The two numbers can differ: with 500 records made and slot 120 the first unreadable
            // one, the message says 500 slots were done and that the scan goes on from slot 120.
            return Fail(err,
                "interrupted after " + std::to_string(state.records.size()) + " of " + std::to_string(total) +
                    " slots; the scan goes on from slot " + std::to_string(from) + " next time");
        }
    } else {
        progress(100);
    }
    if (!state.unreadable.empty()) {
        const UnreadableSlot& first = state.unreadable.front();
        err << "tavro: warning: skipped " << Counted(state.unreadable.size(), "unreadable slot") << " (slot "
            << first.slot << ": " << std::strerror(first.error) << "); the next run scans again from slot "
            << first.slot << '\n';
    }

    // Pictures of another size take the rectangles in their own pixels: one warning a size.
    if (first) {
        // Starts with the first frame's size, for which the rectangles were already fitted, so
        // only sizes that differ from it are warned about. Records are indexed by slot number here
        // and below, which needs one record for each slot up to `rangeTo`.
        std::vector<std::pair<int, int>> sizes = {{first->width, first->height}};
        for (std::uint32_t i = rangeFrom; i <= rangeTo; ++i) {
            const FrameRecord& r = state.records[i];
            const std::pair<int, int> size {r.width, r.height};
            if (!r.Has(FrameRecord::kFrame) || std::find(sizes.begin(), sizes.end(), size) != sizes.end())
                continue;
            sizes.push_back(size);
            for (const auto& [option, rects] :
                {std::pair {"--exclude", &scan.exclude}, std::pair {"--within", &within}})
                if (const auto line = OtherSizeWarning(option, *rects, size.first, size.second, i))
                    err << "tavro: warning: " << *line << '\n';
        }
    }

    // The events, within the range asked for.
    std::vector<Event> events;
    // Events are decided on all records and only then cut to the range, so motion that began
    // before the range is judged with its whole course. For a range of 100 to 120, an event over
    // slots 90 to 140 becomes 100 to 120. Its peak slot, area and box are not worked out again, so
    // the peak may lie outside the reported slots.
    for (Event e : within.empty() ? DecideEvents(state.records, state.spacing, rules)
                                  : EventsWithin(state.records, state.spacing, rules, within[0])) {
        if (e.lastSlot < rangeFrom || e.firstSlot > rangeTo)
            continue;
        e.firstSlot = std::max(e.firstSlot, rangeFrom);
        e.lastSlot = std::min(e.lastSlot, rangeTo);
        events.push_back(e);
    }
    // What moved in each: from the labels cache, or the detector.
    std::map<core::LabelKey, label::EventLabel> labels;
    // The detector is first asked here when `--only` was not given. With `--no-labels` it isn't
    // asked at all, and no warning follows.
    const bool labelled = !o.noLabels && detector.Ready();
    if (!o.noLabels && !labelled)
        err << "tavro: warning: events are not labelled: " << detector.Error() << '\n';
    if (labelled && !events.empty()) {
        // The name and the load both take the model's checksum, so labels found by one model are
        // not reused for another.
        const std::string labelName = identified ? LabelCacheName(identity, detector.Checksum()) : std::string();
        StoredLabels stored;
        if (identified && !folder.empty() && !o.rescan && !otherRecording)
            stored = LoadLabelCache(folder + "/" + labelName, identity, detector.Checksum());
        // Compared with the size after labelling: the cache is written again only if labels were
        // added. That save comes before the check for an interruption, so labels found up to then
        // are stored as well.
        const std::size_t known = stored.size();
        ProgressBar labelBar(err, "labelling", !o.quiet && !o.progress);
        const bool whole = label::LabelEvents(rec.handle(), state.records, events, detector, stored, nullptr,
            [&](std::size_t done, std::size_t all) { labelBar.Show(static_cast<int>(done * 100 / all)); });
        // A folder that could not take the scan has had its warning.
        if (stored.size() != known && identified && !folder.empty() && !warned) {
            std::string why;
            if (!SaveLabelCache(folder, labelName, identity, detector.Checksum(), stored, why))
                err << "tavro: warning: the labels are not kept for next time: " << why << '\n';
        }
        if (!whole) {
            labelBar.Break();
            return Fail(err, "interrupted while labelling; the labels found are kept for next time");
        }
        // `stored` may also hold labels for events that this run does not report; they do no harm,
        // as `labels` is only ever searched by an event's key.
        for (const auto& [key, value] : stored)
            labels[key] = label::FromStored(value);
    }
    // Null means that the event has no label, which every caller must allow for. The pointer stays
    // valid because `labels` is not changed after this point.
    const auto labelOf = [&](const Event& e) -> const label::EventLabel* {
        const auto it = labels.find(label::KeyOf(e));
        return it == labels.end() ? nullptr : &it->second;
    };
    // An unlabelled event is dropped too, since it can't be shown to be of a wanted kind. This has
    // to come before `lasting` is computed: removing events later would shift them against its
    // entries.
    if (!only.empty()) {
        std::erase_if(events, [&](const Event& e) {
            const label::EventLabel* l = labelOf(e);
            return !l || !only.contains(l->label.kind);
        });
    }

    // Whether the area stayed changed: two decodes an event.
    const std::vector<std::optional<bool>> lasting = within.empty()
        ? std::vector<std::optional<bool>>()
        : LastingChanges(rec.handle(), state.records, events, state.spacing, within[0], rules);
    // `lasting` is empty without `--within`, so it may be indexed only when an area was given. An
    // entry without a value means that the answer is unknown, and becomes null in JSON.
    const auto lastingJson = [&](std::size_t k) { return lasting[k] ? json(*lasting[k]) : json(); };
    std::vector<std::uint32_t> lighting, pauses;
    std::size_t frames = 0;
    // These totals cover the chosen range only, and `frames` counts the slots that hold a frame,
    // so it can be less than the number of slots.
    for (std::uint32_t i = rangeFrom; i <= rangeTo; ++i) {
        const FrameRecord& r = state.records[i];
        frames += r.Has(FrameRecord::kFrame) ? 1 : 0;
        if (r.Has(FrameRecord::kLighting))
            lighting.push_back(i);
        if (r.Has(FrameRecord::kPause))
            pauses.push_back(i);
    }
    const auto start = [&](const Event& e) { return state.records[e.firstSlot].time; };
    const auto endTime = [&](const Event& e) { return state.records[e.lastSlot].time; };
    // The event's area as a percentage of the picture at its peak slot, whose size may differ from
    // the first frame's: 20736 px of 1920x1080 are 1.0. A record without a size gives 0 instead of
    // a division by zero.
    const auto share = [&](const Event& e) {
        const FrameRecord& r = state.records[e.peakSlot];
        return r.width && r.height ? 100.0 * e.area / (static_cast<double>(r.width) * r.height) : 0.0;
    };

    if (o.json) {
        // The settings are those in force, not just those typed: `exclude` includes the saved
        // areas that were added, and the slots are the resolved range. A value that is not set is
        // written as null, so its key is still present.
        json settings = {{"sensitivity", o.sensitivity}, {"min_area", rules.minArea ? json(*rules.minArea) : json()},
            {"exclude", json::array()}, {"before", rules.beforeSeconds}, {"after", rules.afterSeconds},
            {"min_seconds", rules.minSeconds}, {"quiet_seconds", rules.quietSeconds},
            {"merge_seconds", rules.mergeSeconds}, {"first_slot", rangeFrom}, {"last_slot", rangeTo},
            {"label_model", labelled ? json(detector.Checksum()) : json()}};
        for (const PixelRect& r : scan.exclude)
            settings["exclude"].push_back({r.x, r.y, r.width, r.height});
        if (!within.empty()) {
            const PixelRect& a = within[0];
            // With no cell worked out, as when no first frame was found, the rectangle as given
            // stands in for the searched area. The text summary and the sheet's title do the same.
            const PixelRect& c = cells.count > 0 ? cells.bounds : a;
            settings["within"] = {{"area", {a.x, a.y, a.width, a.height}}, {"cells", {c.x, c.y, c.width, c.height}},
                {"widened", cells.widened}};
        }
        json list = json::array();
        for (std::size_t k = 0; k < events.size(); ++k) {
            const Event& e = events[k];
            list.push_back({{"first_slot", e.firstSlot}, {"last_slot", e.lastSlot},
                {"start", start(e) < 0 ? json() : json(SecondsText(start(e)))},
                {"end", endTime(e) < 0 ? json() : json(SecondsText(endTime(e)))}, {"peak_slot", e.peakSlot},
                {"area_px", e.area}, {"box", {e.box.x, e.box.y, e.box.width, e.box.height}}});
            const label::EventLabel* l = labelOf(e);
            json& item = list.back();
            item["label"] = l ? json(label::KindName(l->label.kind)) : json();
            // Rounded to three decimals, so 0.87654 is written as 0.877.
            item["label_score"] = l ? json(std::round(static_cast<double>(l->label.score) * 1000) / 1000) : json();
            item["label_box"] = l && l->label.box
                ? json {l->label.box->x, l->label.box->y, l->label.box->width, l->label.box->height}
                : json();
            // The key is left out altogether without `--within`, whereas null under it means that
            // an area was given but the answer is unknown.
            if (!within.empty())
                list.back()["lasting"] = lastingJson(k);
        }
        json unreadable = json::array();
        for (const UnreadableSlot& u : state.unreadable)
            unreadable.push_back({{"slot", u.slot}, {"reason", std::strerror(u.error)}});
        const json doc = {{"recording", o.rec}, {"slot_count", total}, {"scanned_count", frames},
            {"settings", settings}, {"events", list}, {"lighting_changes", lighting}, {"pauses", pauses},
            {"unreadable", unreadable}};
        out << doc.dump(2) << '\n';
    } else if (o.csv) {
        // The `lasting` column is present only with `--within`, so the header and the rows below
        // must test the same condition. Unknown times, labels and lasting values are empty fields,
        // which keeps the number of columns constant.
        out << "number,first_slot,last_slot,start,end,peak_slot,area_px,area_percent,box_x,box_y,box_w,box_h,label"
            << (within.empty() ? "\n" : ",lasting\n");
        int number = 0;
        for (std::size_t k = 0; k < events.size(); ++k) {
            const Event& e = events[k];
            char pct[32];
            std::snprintf(pct, sizeof pct, "%.2f", share(e));
            out << ++number << ',' << e.firstSlot << ',' << e.lastSlot << ','
                << (start(e) < 0 ? "" : SecondsText(start(e))) << ',' << (endTime(e) < 0 ? "" : SecondsText(endTime(e)))
                << ',' << e.peakSlot << ',' << e.area << ',' << pct << ',' << e.box.x << ',' << e.box.y << ','
                << e.box.width << ',' << e.box.height << ','
                << (labelOf(e) ? label::KindName(labelOf(e)->label.kind) : "");
            if (!within.empty())
                out << ',' << (lasting[k] ? (*lasting[k] ? "true" : "false") : "");
            out << '\n';
        }
    } else {
        int number = 0;
        for (std::size_t k = 0; k < events.size(); ++k) {
            const Event& e = events[k];
            char line[256];
            // Both the first and the last second count, so an event from second 10 to second 14
            // lasts 5. The length is 0 when a time is missing or when the clock went back during
            // the event.
            const std::int64_t length = start(e) >= 0 && endTime(e) >= start(e) ? endTime(e) - start(e) + 1 : 0;
            // The end is shown without its date: `substr(11)` skips the ten characters of the date
            // and the space after it.
            std::snprintf(line, sizeof line,
                "event %d: slots %u-%u, %s to %s (%s), peak slot %u: %u px (%.1f %%), box %d,%d %dx%d", ++number,
                e.firstSlot, e.lastSlot, TimeText(start(e)).c_str(), TimeText(endTime(e)).substr(11).c_str(),
                LengthText(length).c_str(), e.peakSlot, e.area, share(e), e.box.x, e.box.y, e.box.width, e.box.height);
            out << line;
            // The score of "other" is that of a finding that did not count: not shown here.
            if (const label::EventLabel* l = labelOf(e)) {
                out << ", " << label::KindName(l->label.kind);
                if (l->label.kind != label::Kind::Other)
                    out << ' ' << std::lround(l->label.score * 100) << " %";
            }
            if (!within.empty())
                out << (lasting[k] ? (*lasting[k] ? ", stayed changed" : ", left as it was") : ", lasting unknown");
            out << '\n';
        }
        if (!o.quiet) {
            out << Counted(frames, "frame") << " scanned, " << Counted(events.size(), "event");
            if (!within.empty())
                out << " within " << RectangleText(cells.count > 0 ? cells.bounds : within[0]);
            out << ", " << Counted(lighting.size(), "lighting change") << ", " << Counted(pauses.size(), "pause")
                << '\n';
        }
    }

    if (!o.sheet.empty()) {
        // The recording's name, its first and last recorded times and the count.
        std::optional<std::int64_t> firstTime, lastTime;
        for (std::uint32_t i = rangeFrom; i <= rangeTo; ++i) {
            const std::int64_t t = state.records[i].time;
            if (t >= 0) {
                // `value_or` keeps the first time found while `lastTime` is replaced on each pass.
                // The two are first and last in slot order, not the smallest and largest, so a
                // clock set back shows up in the title.
                firstTime = firstTime.value_or(t);
                lastTime = t;
            }
        }
        const std::size_t slash = o.rec.find_last_of('/');
        std::string title = slash == std::string::npos ? o.rec : o.rec.substr(slash + 1);
        if (firstTime)
            title += "  " + SecondsText(*firstTime) + " \u2013 " + SecondsText(*lastTime);
        title += "  " + Counted(events.size(), "event");
        if (!within.empty())
            title += " within " + RectangleText(cells.count > 0 ? cells.bounds : within[0]);
        // One name per event in the same order, with an empty one for an event without a label,
        // because the tiles are built from lists that run side by side.
        std::vector<std::string> names;
        names.reserve(events.size());
        for (const Event& e : events)
            names.emplace_back(labelOf(e) ? label::KindName(labelOf(e)->label.kind) : "");
        const std::vector<SheetTile> tiles = EventTiles(state.records, events, lasting, names);
        if (const std::string why = WriteSheet(rec.handle(), o.sheet, title, tiles); !why.empty())
            return Fail(err, why);
        // Left out for JSON and CSV, where an extra line on `out` would spoil the document; the
        // line after the export is held back in the same way.
        if (!o.quiet && !o.json && !o.csv)
            out << "wrote " << o.sheet << '\n';
    }

    // With no events the folder is neither created nor checked.
    if (!o.exportDir.empty() && !events.empty()) {
        struct stat st { };
        // `stat` follows links, so a link to a folder is accepted. Only a path that does not exist
        // is created; any other error, such as a denied permission, is reported as it is.
        if (::stat(o.exportDir.c_str(), &st) != 0) {
            if (errno != ENOENT || !CreateDirectory(o.exportDir))
                return Fail(err, "cannot create folder " + o.exportDir + ": " + std::strerror(errno));
        } else if (!S_ISDIR(st.st_mode)) {
            return Fail(err, o.exportDir + " is not a folder");
        }
        const std::string folder = o.exportDir + (o.exportDir.back() == '/' ? "" : "/");
        std::vector<std::string> there, written;
        for (std::size_t k = 0; k < events.size(); ++k) {
            const Event& e = events[k];
            // The name is made without regard to what the folder holds, so a run repeated with the
            // same options arrives at the same names and finds its earlier files. The start of the
            // event before is passed along too, and nothing for the first event.
            std::string file = EventFileName(
                o.rec, start(e), e.firstSlot, k > 0 ? std::optional(start(events[k - 1])) : std::nullopt, o.as);
            if (const label::EventLabel* l = labelOf(e))
                file = WithLabel(file, label::KindName(l->label.kind));
            const std::string path = folder + file;
            // A file already there is kept and does not stop the run, so an export that broke off
            // can be completed by running it again. Only the name is checked, not the contents.
            if (Exists(path)) {
                there.push_back(path);
                continue;
            }
            if (o.as == "rec") {
                if (std::string why = CopySlots(rec, e.firstSlot, e.lastSlot, path); !why.empty())
                    return Fail(err, why);
            } else {
                // The slots are handed over as text because `Export` takes a range in the form of
                // the command's options, where a plain number is a slot. It is made quiet so that
                // `out` carries just this command's report.
                ExportOptions x;
                x.rec = o.rec;
                x.out = path;
                x.from = std::to_string(e.firstSlot);
                x.to = std::to_string(e.lastSlot);
                x.h264 = o.as == "mp4";
                x.quiet = true;
                // `Export` is given `err` for its messages, so its code is passed on without a
                // further line. Files written for earlier events stay in the folder.
                if (const int code = Export(x, out, err); code != kDone)
                    return code;
            }
            written.push_back(path);
        }
        if (!there.empty()) {
            err << "tavro: warning: " << there.size() << (there.size() == 1 ? " file was" : " files were")
                << " already there, kept and skipped:";
            for (const std::string& p : there)
                err << ' ' << p;
            err << '\n';
        }
        if (!o.quiet && !o.json && !o.csv)
            out << "wrote " << Counted(written.size(), "file") << " to " << o.exportDir << '\n';
    }
    // Judged by the events alone: files skipped because they were already there do not change the
    // exit code.
    return events.empty() ? kDamageOrNothing : kDone;
}

}  // namespace cli
