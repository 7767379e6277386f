#pragma once
// The timeline of the open recording: its recorded times, a preview, and the
// motion scan's records and events, worked out on threads of their own at a
// low processor and the idle disk priority. Results reach the window's thread
// through queued signals; nothing there ever waits for a worker, and a
// worker told to stop is left to end by itself, even one stuck in a read.

#include "core/label_cache.h"
#include "core/motion.h"
#include "core/timeline.h"
#include "label/events.h"
#include "platform/controls.h"
#include "recording/frame_view.h"

#include <QObject>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace player {

enum class ScanMode {
    On,  // times, preview and scan (or the scan's cache)
    Off,  // the recorded times only: no decoding, no cache
};

// What the timeline knows; it grows as the workers report.
struct TimelineData {
    std::uint32_t total = 0;
    bool timesKnown = false;
    std::vector<std::optional<std::int64_t>> times;  // each slot's recorded time; nothing for a slot without one
    std::vector<std::optional<std::int32_t>> numbers;  // each slot's header frame number; nothing for no frame
    core::Preview preview;
    std::vector<core::FrameRecord> records;  // slots 0 to records.size() - 1
    double spacing = 0;
    // On the records so far, at the default rules; with "People and vehicles
    // only", those labelled so alone.
    std::vector<core::Event> events;
    std::vector<std::uint32_t> landings;  // each event's landing slot (core::LandingSlots)
    std::vector<std::optional<label::EventLabel>> labels;  // each event's, once the detector has seen it
    bool scanned = false;  // records for every slot
    bool peopleAndVehiclesOnly = false;
    bool labelled = false;  // every event has been through the detector
    std::string labelsUnavailable;  // why events get no label (no model, a damaged one); empty while they can

    // While an area is searched (the picture's pixels), `events` and
    // `landings` are the area's, decided on `areaRecords`
    // (core::RecordsWithin); `lasting` says for each of them, once worked
    // out off this thread, whether the area stayed changed (nothing: can't
    // tell). Empty until then.
    std::optional<core::PixelRect> area;
    std::vector<core::FrameRecord> areaRecords;
    std::vector<std::optional<bool>> lasting;
    // The areas ignored in this recording, once the worker has read them, and
    // the name they are kept under (none: its first picture can't be read).
    std::vector<core::PixelRect> ignored;
    std::optional<std::string> regionsName;
    // The records the strip, the outline and the events list draw from.
    const std::vector<core::FrameRecord>& ShownRecords() const { return area ? areaRecords : records; }
};
// Whether an event labelled so passes "People and vehicles only".
bool IsPersonOrVehicle(const std::optional<label::EventLabel>& label);

class Timeline {
public:
    Timeline();
    ~Timeline();
    Timeline(const Timeline&) = delete;
    Timeline& operator=(const Timeline&) = delete;

    // Starts on the recording at `path` (read through a descriptor of its own,
    // without a lock), after stopping whatever ran before.
    // The worker reads the areas ignored in it first (core/regions.h) and
    // leaves them out of the scan, as `tavro events` does.
    void Start(const std::string& path, std::uint32_t total, ScanMode mode);
    // Keeps these as the recording's ignored areas and scans again without
    // them, both off this thread: what is shown stays until the new scan is
    // whole (from its cache, if it has one).
    void SetIgnored(std::vector<core::PixelRect> areas);
    // Tells the workers to stop and forgets them; returns at once.
    void Stop();
    const TimelineData& Data() const { return data_; }
    // "People and vehicles only": Data()'s events are then those labelled
    // person or vehicle, for N, P, the strip and the list alike.
    void SetPeopleAndVehiclesOnly(bool only);
    // Searches within `area` from now on (nothing: the whole view) from the
    // records alone, at once; what stayed changed follows from a worker.
    void SetArea(const std::optional<core::PixelRect>& area);
    // Runs on the window's thread whenever Data() has grown.
    std::function<void()> OnChanged;
    // Runs on the window's thread when the cache shown turned out to be
    // another recording's (one of the same size and time): it was dropped,
    // and the recording is scanned again.
    std::function<void()> OnCacheDropped;
    // Runs on the window's thread when the ignored areas could not be read
    // (`saving` false) or kept; the reason, in the system's words.
    std::function<void(const std::string& error, bool saving)> OnIgnoredError;

    // Workers still running, those told to stop included.
    static int RunningWorkers();
    // At exit, once every timeline is gone: waits up to `limit` for the
    // workers told to stop (each ends within a frame and keeps what its scan
    // found), not for one stuck in a read of a card that went away, then
    // delivers what they posted, their channels' deleteLater among it, while
    // the application is still there.
    static void LetWorkersEnd(std::chrono::milliseconds limit);
    // For tests: runs on the scan's worker between frames, before it looks
    // whether it was told to stop. Taken by each Start.
    static void SetScanHook(std::function<void()> hook);
    // For tests that wait for a scan to end: false runs the workers at the
    // normal priority, which a busy machine slows but never starves. Taken
    // by each Start.
    static void SetIdlePriority(bool idle);
    // For tests: runs on each worker as it starts, once it runs at its priority.
    static void SetStartHook(std::function<void()> hook);

    // The state a worker shares with the timeline, defined with the workers.
    struct Job;
    struct LastingJob;

private:
    void Launch(std::shared_ptr<Job> job);
    void Drain();
    // Data()'s events, landings and labels: the whole view's or the area's
    // events, filtered by the labels known.
    void Filter();
    // The area's events, decided again from the records; none without an area.
    void Decide();
    void StartLasting();

    std::shared_ptr<Job> job_;
    std::shared_ptr<LastingJob> lastingJob_;
    std::string path_;
    std::vector<core::Event> wholeEvents_;
    std::vector<std::uint32_t> wholeLandings_;
    TimelineData data_;
    std::vector<core::Event> areaEvents_;  // decided within data_.area
    std::vector<std::uint32_t> areaLandings_;
    std::map<core::LabelKey, label::EventLabel> labels_;
    bool peopleAndVehiclesOnly_ = false;
    QObject context_;  // the receiver of the workers' signals
};

// The first landing slot after `frame`, or the last one before it.
std::optional<std::uint32_t> NextLanding(const std::vector<std::uint32_t>& landings, std::uint64_t frame);
std::optional<std::uint32_t> PreviousLanding(const std::vector<std::uint32_t>& landings, std::uint64_t frame);

// N and P: to that event's landing slot through the go-to path, as Home and
// End go. False when a recording is open and there is no such event, for
// the window to say so.
bool GoToNextEvent(const recording::FrameView& view, const Timeline& timeline);
bool GoToPreviousEvent(const recording::FrameView& view, const Timeline& timeline);
// The event, if any, whose span holds a frame of `span`.
std::optional<std::size_t> EventIn(const TimelineData& data, core::FrameSpan span);

// The time box's answer, read as the tool reads --from, and where it leads.
enum class TimeAnswer {
    Slot,  // `slot` is where to go
    NotUnderstood,  // no slot number, frame number or time form
    Outside,  // a time or slot the recording does not hold
    NotKnown,  // the recorded times are not read yet
    NoSuchNumber,  // "#N" that no header holds
};
struct TimeGoal {
    TimeAnswer answer = TimeAnswer::NotUnderstood;
    std::uint32_t slot = 0;
    // A time that fell in a pause: the recorded times either side of it.
    std::optional<std::pair<std::int64_t, std::int64_t>> pause;
    std::optional<std::int64_t> asked;  // the time asked for
    std::int32_t number = 0;  // the "#N" asked for
};
// "#N" looks from `from` on, then from the start.
TimeGoal FindTime(const TimelineData& data, const QString& text, std::uint64_t from);
// Why the box can't take `text` (NotUnderstood, Outside), in the build's
// language; empty when it can.
QString TimeRefusal(const TimelineData& data, const QString& text, std::uint64_t from);
// What the window says in a note after going to `goal` (a pause, a missing
// number); empty for nothing.
QString TimeNote(const TimeGoal& goal);
// Goes to `goal` by the go-to path when it names a slot.
void GoToTime(const recording::FrameView& view, const TimeGoal& goal);

// What the strip's column of `span` shows, named for the popup's second
// line: an event, a pause, a change of light, frames not scanned yet; empty
// for a quiet column.
QString ColumnCaption(const TimelineData& data, core::FrameSpan span);
// Whether the area stayed changed after event `index`, as the strip and
// the events list name it; empty until it is worked out.
QString LastingText(const TimelineData& data, std::size_t index);
// The popup's first line over event `index`: "event 3 · 09:02:00–09:02:14",
// with " · person" once it is labelled.
QString EventCaption(const TimelineData& data, std::size_t index);
// A label in the build's language.
QString LabelText(label::Kind kind);

// The frames each column of a strip `width` pixels wide stands for: column x
// those of the positions of `bar` whose handle centre is at x.
std::vector<core::FrameSpan> ColumnSpans(const platform::TTrackBar& bar, int width, std::uint32_t total);

}  // namespace player
