/*
 * Works out on background threads what a recording holds (times, a preview, scanned records,
 * events, labels) and turns it into the lists, captions and jump targets of a timeline. Start
 * launches a detached worker that fills its Job's mailbox and signals; the queued signal runs
 * Drain on the window's thread, which moves the mail into `data_`. Decide then narrows the records
 * to the chosen area, Filter builds the visible events from that, and StartLasting hands those to
 * a second worker. Workers are not joined: a job is cancelled and disconnected, and its shared
 * pointer keeps it alive until the worker returns.
 */
#include "player/timeline.h"

#include "core/area.h"
#include "core/files.h"
#include "core/format.h"
#include "core/recorded_time.h"
#include "core/regions.h"
#include "core/scan.h"
#include "core/scan_cache.h"
#include "label/detector.h"
#include "platform/texts.h"
#include "player/channel.h"
#include "player/navigation.h"
#include "recording/boxes.h"
#include "recording/player_state.h"

#include <QCoreApplication>
#include <QEvent>
#include <QStyle>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <utility>

using namespace core;
using namespace recording;

namespace player {

namespace {

std::atomic<int> runningWorkers {0};
std::mutex hookMutex;
std::function<void()> scanHook, startHook;  // under hookMutex
std::atomic<bool> idlePriority {true};

using Clock = std::chrono::steady_clock;
// A worker reports at most this often, so the window redraws the strip a few times a second.
constexpr auto kReportEvery = std::chrono::milliseconds(200);
// A scan keeps what it has in the cache this often, so even a killed player loses little.
constexpr auto kKeepEvery = std::chrono::seconds(30);

// The scan must not cost the frames on screen: the lowest processor
// priority and the idle disk class, for this thread and those it starts.
// Beyond nice 19, the idle scheduling class: a waking frame decode takes the
// core from it at once instead of after its slice.
void LowerPriority()
{
    // Linux keeps nice value, policy and disk class per thread, so the kernel's thread id is
    // needed, not the process id. The results are not looked at: a refused call leaves that
    // setting as it was and the scan goes on.
    const auto tid = static_cast<pid_t>(::syscall(SYS_gettid));
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), 19);
    const sched_param idle {};
    ::sched_setscheduler(tid, SCHED_IDLE, &idle);
    // The class sits above the low 13 bits, so idle is 3 << 13 = 24576. glibc has no wrapper for
    // this call, hence the raw one.
    constexpr int kWhoProcess = 1, kClassIdle = 3, kClassShift = 13;
    ::syscall(SYS_ioprio_set, kWhoProcess, tid, kClassIdle << kClassShift);
}

int DecodingThreads()
{
    // hardware_concurrency may return 0 when it can't tell, which becomes 1 here; 16 cores give 4.
    return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1U, 4U));
}

}  // namespace

// One run over a recording, owned jointly by the Timeline and its worker. The constant fields, the
// hooks and `regionsName` are set before the thread starts; from then on `exclude` belongs to the
// worker alone, and the mailbox is touched only under `mutex`.
struct Timeline::Job {
    Job(std::string p, std::uint32_t t, ScanMode m, std::vector<PixelRect> x, bool r)
        : path(std::move(p))
        , total(t)
        , mode(m)
        , exclude(std::move(x))
        , replacing(r)
    {
    }
    ~Job() { channel->deleteLater(); }

    const std::string path;
    const std::uint32_t total;
    const ScanMode mode;
    // The ignored areas the scan leaves out: read by the worker on a fresh
    // start; on a rescan, given, and kept by the worker under `regionsName`.
    std::vector<PixelRect> exclude;
    std::optional<std::string> regionsName;
    // Reports nothing until the scan is whole, so what is shown stays till then.
    const bool replacing;
    bool idle = true;
    std::atomic<bool> cancel {false};
    std::function<void()> hook, startHook;
    Channel* channel = new Channel;  // lives on the window's thread

    // The mailbox, under `mutex`: what arrived since the window last looked.
    std::mutex mutex;
    bool signalled = false;
    std::optional<std::vector<std::optional<std::int64_t>>> times;
    std::optional<std::vector<std::optional<std::int32_t>>> numbers;
    std::optional<Preview> preview;
    // Example: the window holds slots 0 to 99 and this is 100 with 50 records waiting; Drain cuts
    // its list to 100 and appends them, giving 150.
    std::optional<std::uint32_t> recordsFrom;  // where `records` go; the window's records are cut there
    std::vector<FrameRecord> records;
    double spacing = 0;
    std::optional<std::vector<Event>> events;
    std::vector<std::uint32_t> landings;  // with `events`
    bool scanned = false;
    bool cacheDropped = false;
    bool labelled = false;
    std::map<core::LabelKey, label::EventLabel> labels;  // found since the window last looked
    std::string labelsUnavailable;
    struct Ignored {
        std::optional<std::string> name;
        std::vector<PixelRect> areas;
        std::string error;
        bool saving = false;
    };
    std::optional<Ignored> ignored;

    // Runs `fill` on the mailbox and signals once until the window empties it.
    template <typename F> void Post(F&& fill)
    {
        // `fill` runs with the mutex held, so it must not call Post itself. Emitting under the
        // lock can't deadlock: the queued connection only posts an event, and Drain takes the
        // mutex later on the window's thread.
        const std::lock_guard lock(mutex);
        fill();
        if (!signalled) {
            signalled = true;
            emit channel->Arrived();
        }
    }
    bool Cancelled() const { return cancel.load(std::memory_order_relaxed); }
};

// What stayed changed within the area, for events decided on `records`: two
// decodes an event, through a descriptor of its own.
struct Timeline::LastingJob {
    ~LastingJob() { channel->deleteLater(); }

    std::string path;
    std::vector<FrameRecord> records;
    std::vector<Event> events;
    double spacing = 0;
    PixelRect area;
    std::atomic<bool> cancel {false};
    bool idle = true;
    Channel* channel = new Channel;  // lives on the window's thread
    std::mutex mutex;
    std::vector<std::optional<bool>> lasting;  // under `mutex`, once done
};

namespace {

// Fills both lists to `total` entries, one per slot, so an index is a slot number; a slot that
// can't be read in full or holds no frame stays empty. After a cancel the rest is empty too, and
// Work then discards the lists.
void ReadTimes(Timeline::Job& job, FileHandle h, std::vector<std::optional<std::int64_t>>& times,
    std::vector<std::optional<std::int32_t>>& numbers)
{
    times.assign(job.total, std::nullopt);
    numbers.assign(job.total, std::nullopt);
    std::uint8_t bytes[kFrameHeaderSize];
    for (std::uint32_t i = 0; i < job.total && !job.Cancelled(); ++i) {
        if (FileReadAt(h, bytes, sizeof bytes, std::int64_t {i} * kSlotSize) != std::int64_t {sizeof bytes})
            continue;
        const FrameHeader header = ParseFrameHeader(bytes);
        if (IsFrame(header)) {
            times[i] = HeaderSeconds(header);
            numbers[i] = header.FrameNumber;
        }
    }
}

// What moved in each event, once the scan is whole: from the labels' cache,
// then the detector (loaded here, on this thread, only now), each label
// handed over as it comes.
// `fresh`: the labels kept under this identity are another recording's.
void Label(Timeline::Job& job, FileHandle h, const ScanState& state, const RecordingIdentity* identity,
    const std::string& folder, bool fresh)
{
    label::Detector detector(label::FindModel());
    // Without a usable model the reason is posted and no event gets a label; the scan's result is
    // already with the window.
    if (!detector.Ready()) {
        job.Post([&] { job.labelsUnavailable = detector.Error(); });
        return;
    }
    // Decided anew from the records with the same default rules as `report` in Scan uses, so the
    // keys match the events the window holds.
    const std::vector<Event> events = DecideEvents(state.records, state.spacing, EventRules {});
    const std::string name = identity ? LabelCacheName(*identity, detector.Checksum()) : std::string();
    StoredLabels stored;
    if (identity && !fresh)
        stored = LoadLabelCache(folder + "/" + name, *identity, detector.Checksum());
    // Compared after labelling: when nothing was added, the cache isn't written again.
    const std::size_t known = stored.size();
    job.Post([&] {
        for (const auto& [key, value] : stored)
            job.labels[key] = label::FromStored(value);
    });
    // What the window has already been sent. Comparing `stored` with it in the callback gives just
    // the new labels: with 10 shown and 12 stored, 2 are posted.
    StoredLabels shown = stored;
    auto lastKept = Clock::now();
    const bool whole =
        label::LabelEvents(h, state.records, events, detector, stored, &job.cancel, [&](std::size_t, std::size_t) {
            std::map<LabelKey, label::EventLabel> found;
            for (const auto& [key, value] : stored) {
                if (!shown.contains(key))
                    found[key] = label::FromStored(value);
            }
            if (found.empty())
                return;
            shown = stored;
            job.Post([&] { job.labels.insert(found.begin(), found.end()); });
            if (identity && Clock::now() - lastKept >= kKeepEvery) {
                std::string ignored;
                SaveLabelCache(folder, name, *identity, detector.Checksum(), stored, ignored);
                lastKept = Clock::now();
            }
        });
    if (identity && stored.size() != known) {
        std::string ignored;  // a cache that can't be written costs only the next start's time
        SaveLabelCache(folder, name, *identity, detector.Checksum(), stored, ignored);
    }
    if (whole)
        job.Post([&] { job.labelled = true; });
}

void Scan(Timeline::Job& job, FileHandle h)
{
    // The cache `tavro events` keeps too: the same folder, key and name.
    ScanOptions options;
    options.exclude = job.exclude;
    options.threads = DecodingThreads();
    options.progressEvery = 64;
    const std::string key = ScanKey(options);
    const std::string folder = ScanCacheFolder();
    RecordingIdentity identity;
    const bool identified = IdentifyRecording(h, job.total, identity);
    const std::string name = identified ? ScanCacheName(identity, key) : std::string();
    const bool cacheable = identified && !folder.empty();
    ScanState state;
    bool otherRecording = false;
    if (!cacheable || !LoadScanCache(folder + "/" + name, identity, key, job.total, state))
        state = {};
    const auto keep = [&] {
        std::string ignored;  // a cache that can't be written costs only the next start's time
        if (cacheable && !state.records.empty())
            SaveScanCache(folder, name, identity, key, job.total, state, ignored);
    };

    // How many records the window has been sent; each report passes on those from here up.
    std::uint32_t sent = 0;
    const auto report = [&](const ScanState& s, bool scanned) {
        if (job.replacing && !scanned)
            return;
        // `sent` can be past the end when the state has been emptied: 500 sent and no records
        // gives 0, and the report then clears the window's list.
        const auto from = std::min(sent, static_cast<std::uint32_t>(s.records.size()));
        std::vector<FrameRecord> fresh(s.records.begin() + from, s.records.end());
        std::vector<Event> events = DecideEvents(s.records, s.spacing, EventRules {});
        std::vector<std::uint32_t> landings = LandingSlots(events);
        job.Post([&] {
            // Records the window has not taken yet stay, unless these replace them.
            if (!job.recordsFrom || from < *job.recordsFrom) {
                job.recordsFrom = from;
                job.records.clear();
            }
            job.records.resize(from - *job.recordsFrom);
            job.records.insert(job.records.end(), fresh.begin(), fresh.end());
            job.spacing = s.spacing;
            job.events = std::move(events);
            job.landings = std::move(landings);
            job.scanned = scanned;
        });
        sent = static_cast<std::uint32_t>(s.records.size());
    };
    if (!state.records.empty()) {
        // Shown at once; then every header must match too, or the records
        // are another recording's of the same size, time and sampled headers.
        report(state, state.records.size() >= job.total);
        const HeadersCheck check = CheckScanHeaders(h, state, &job.cancel);
        if (check == HeadersCheck::Cancelled)
            return;
        if (check != HeadersCheck::Same) {
            // A header that can't be read is the scan's to report, not a change.
            if (check == HeadersCheck::Different)
                DropScanCache(folder, name);
            state = {};
            report(state, false);
            if (check == HeadersCheck::Different) {
                job.Post([&] { job.cacheDropped = true; });
                // Same identity but another recording: the labels stored under it must not be
                // loaded either.
                otherRecording = true;
            }
        }
    }
    const RecordingIdentity* cached = cacheable ? &identity : nullptr;
    if (state.records.size() >= job.total) {
        Label(job, h, state, cached, folder, otherRecording);
        return;
    }

    // A first look at the whole recording while the scan has not reached it.
    auto lastReport = Clock::now();
    Preview preview;
    PreviewRecording(h, job.total, DecodingThreads(), preview, &job.cancel, [&](const Preview& p) {
        if (job.replacing)
            return;
        // A preview with no -1 left passes whatever the time, so the last, complete one isn't lost
        // to the 200 ms limit.
        if (Clock::now() - lastReport < kReportEvery && std::count(p.change.begin(), p.change.end(), -1.0F) > 0)
            return;
        lastReport = Clock::now();
        job.Post([&] { job.preview = p; });
    });
    if (job.Cancelled())
        return;

    auto lastKept = Clock::now();
    lastReport = Clock::now();
    const auto progress = [&](std::uint32_t, std::uint32_t, const ScanState& s) {
        if (job.hook)
            job.hook();
        if (Clock::now() - lastReport >= kReportEvery) {
            report(s, false);
            lastReport = Clock::now();
        }
        if (Clock::now() - lastKept >= kKeepEvery) {
            std::string ignored;
            if (cacheable)
                SaveScanCache(folder, name, identity, key, job.total, s, ignored);
            lastKept = Clock::now();
        }
    };
    ScanEnd end = ScanRecording(h, job.total, options, state, &job.cancel, progress);
    // On a mismatch everything scanned is dropped and the scan starts over once from an empty
    // state; `sent` goes back to 0 so the next report replaces the window's records rather than
    // adding to them.
    if (end == ScanEnd::Mismatch) {
        state = {};
        sent = 0;
        end = ScanRecording(h, job.total, options, state, &job.cancel, progress);
    }
    // Reached after a cancelled scan too, so the part already done is kept for the next start.
    keep();
    if (end == ScanEnd::Done) {
        report(state, true);
        Label(job, h, state, cached, folder, otherRecording);
    }
}

// The recording's ignored areas, read before the scan needs them: named by the
// first picture's size and the first headers, as `tavro events` names them.
void ReadIgnored(Timeline::Job& job, FileHandle h)
{
    std::vector<std::uint8_t> picture, buffer;
    LumaGrid grid;
    Timeline::Job::Ignored read;
    // The picture's size is part of the name, so the first slot with a readable picture decides
    // it: with slots 0 and 1 unreadable and 2 good, slot 2 does.
    for (std::uint32_t slot = 0; slot < job.total && !job.Cancelled(); ++slot) {
        if (ReadSlotGrid(h, slot, picture, buffer, grid)) {
            read.name = RegionsName(h, grid.width, grid.height);
            break;
        }
    }
    const std::string folder = RegionsFolder();
    if (read.name && !folder.empty() && !LoadRegions(folder, *read.name, read.areas, read.error))
        read.areas.clear();
    job.exclude = read.areas;
    job.Post([&] { job.ignored = std::move(read); });
}

// A rescan's areas kept first, so a player killed while it scans loses none.
void KeepIgnored(Timeline::Job& job)
{
    // `saving` is true here, which tells Drain that only the error counts: the window already
    // holds the areas just given, and they must stay.
    Timeline::Job::Ignored kept {job.regionsName, job.exclude, {}, true};
    const std::string folder = RegionsFolder();
    if (folder.empty())
        kept.error = "neither XDG_STATE_HOME nor HOME is set";
    else if (!job.regionsName)
        kept.error = "the recording's first picture can't be read";
    else
        SaveRegions(folder, *job.regionsName, job.exclude, kept.error);
    if (!kept.error.empty())
        job.Post([&] { job.ignored = std::move(kept); });
}

// Worker of a LastingJob. When the file can't be opened the answer is still sent, with an empty
// entry for each event; a cancelled run sends nothing.
void WorkOutLasting(const std::shared_ptr<Timeline::LastingJob>& job)
{
    if (job->idle)
        LowerPriority();
    const FileHandle h = FileOpenReadUnlocked(job->path);
    std::vector<std::optional<bool>> lasting(job->events.size());
    if (h != kNoFile) {
        lasting = LastingChanges(h, job->records, job->events, job->spacing, job->area, EventRules {}, &job->cancel);
        FileClose(h);
    }
    if (!job->cancel) {
        const std::lock_guard lock(job->mutex);
        job->lasting = std::move(lasting);
        emit job->channel->Arrived();
    }
    runningWorkers.fetch_sub(1);
}

// Worker of a Job. The order matters: times first, from the headers alone, so jumps by time work
// early; then the ignored areas, which the scan needs; then the scan itself, if the mode asks for
// it. Nothing is posted when the file can't be opened.
void Work(const std::shared_ptr<Timeline::Job>& job)
{
    if (job->idle)
        LowerPriority();
    if (job->startHook)
        job->startHook();
    // Opened here, not on the window's thread: a stalled card may take long.
    const FileHandle h = FileOpenReadUnlocked(job->path);
    if (h != kNoFile) {
        std::vector<std::optional<std::int64_t>> times;
        std::vector<std::optional<std::int32_t>> numbers;
        ReadTimes(*job, h, times, numbers);
        if (!job->Cancelled()) {
            job->Post([&] {
                job->times = std::move(times);
                job->numbers = std::move(numbers);
            });
            if (job->replacing)
                KeepIgnored(*job);
            else
                ReadIgnored(*job, h);
            if (job->mode == ScanMode::On && !job->Cancelled())
                Scan(*job, h);
        }
        FileClose(h);
    }
    runningWorkers.fetch_sub(1);
}

}  // namespace

Timeline::Timeline() = default;

Timeline::~Timeline()
{
    Stop();
}

void Timeline::Start(const std::string& path, std::uint32_t total, ScanMode mode)
{
    Stop();
    path_ = path;
    data_.total = total;
    Launch(std::make_shared<Job>(path, total, mode, std::vector<PixelRect>(), false));
}

// Starts a rescan with new areas. Unlike Stop it leaves `data_` alone apart from the areas, so the
// old records and events stay on show until the replacing job reports a whole scan. Does nothing
// when no recording is open.
void Timeline::SetIgnored(std::vector<PixelRect> areas)
{
    if (!job_)
        return;
    data_.ignored = areas;
    // Held past the reset below, because its path, total and mode are copied into the new job.
    const std::shared_ptr<Job> old = job_;
    old->cancel = true;
    QObject::disconnect(old->channel, nullptr, &context_, nullptr);
    job_.reset();
    auto job = std::make_shared<Job>(old->path, old->total, old->mode, std::move(areas), true);
    job->regionsName = data_.regionsName;
    Launch(std::move(job));
    if (OnChanged)
        OnChanged();
}

void Timeline::Launch(std::shared_ptr<Job> job)
{
    {
        // Hooks and priority are copied into the job here, so a later change through the setters
        // reaches only jobs launched after it.
        const std::lock_guard lock(hookMutex);
        job->hook = scanHook;
        job->startHook = startHook;
    }
    job->idle = idlePriority;
    QObject::connect(
        job->channel, &Channel::Arrived, &context_, [this] { Drain(); }, Qt::QueuedConnection);
    job_ = job;
    runningWorkers.fetch_add(1);
    std::thread(Work, std::move(job)).detach();
}

// Lets both jobs go without waiting for them, so a worker stuck in a slow read can't hold up the
// window.
void Timeline::Stop()
{
    if (job_) {
        job_->cancel = true;
        // Whatever it still reports goes nowhere.
        QObject::disconnect(job_->channel, nullptr, &context_, nullptr);
        job_.reset();
    }
    if (lastingJob_) {
        lastingJob_->cancel = true;
        QObject::disconnect(lastingJob_->channel, nullptr, &context_, nullptr);
        lastingJob_.reset();
    }
    data_ = {};
    wholeEvents_.clear();
    wholeLandings_.clear();
    areaEvents_.clear();
    areaLandings_.clear();
    labels_.clear();
    // The filter choice outlives the recording, so it is put back after the wipe; the area is not.
    data_.peopleAndVehiclesOnly = peopleAndVehiclesOnly_;
}

// Decide refreshes the area's events, Filter builds the visible list from them, and StartLasting
// copies that list, so they run in this order. The old lasting answers are cleared first because
// they pair by index with the old events.
void Timeline::SetArea(const std::optional<PixelRect>& area)
{
    data_.area = area;
    data_.lasting.clear();
    Decide();
    Filter();
    StartLasting();
    if (OnChanged)
        OnChanged();
}

// Touches only the area's lists; the whole view's events stay, so clearing the area goes back to
// them at once without a rescan.
void Timeline::Decide()
{
    if (!data_.area) {
        data_.areaRecords.clear();
        areaEvents_.clear();
        areaLandings_.clear();
        return;
    }
    // From the records alone: a full card's take a few milliseconds.
    data_.areaRecords = RecordsWithin(data_.records, *data_.area, EventRules {});
    areaEvents_ = DecideWithin(data_.areaRecords, data_.spacing, EventRules {});
    areaLandings_ = LandingSlots(areaEvents_);
}

// Replaces a run under way. The new job gets copies, so `data_` can change on the window's thread
// while the worker computes; without an area or events there is nothing to ask.
void Timeline::StartLasting()
{
    if (lastingJob_) {
        lastingJob_->cancel = true;
        QObject::disconnect(lastingJob_->channel, nullptr, &context_, nullptr);
        lastingJob_.reset();
    }
    if (!data_.area || data_.events.empty() || path_.empty())
        return;
    auto job = std::make_shared<LastingJob>();
    job->path = path_;
    job->records = data_.records;
    job->events = data_.events;
    job->spacing = data_.spacing;
    job->area = *data_.area;
    job->idle = idlePriority;
    // The handler holds a bare pointer and uses it only once it proves to be the current job. A
    // shared pointer would sit in the channel's connection, and the job, which deletes that
    // channel, would keep itself alive.
    QObject::connect(
        job->channel, &Channel::Arrived, &context_,
        [this, raw = job.get()] {
            if (lastingJob_.get() != raw)
                return;
            {
                const std::lock_guard lock(raw->mutex);
                data_.lasting = std::move(raw->lasting);
            }
            // The lock has ended by now: this may destroy the job and its mutex with it.
            lastingJob_.reset();
            if (OnChanged)
                OnChanged();
        },
        Qt::QueuedConnection);
    lastingJob_ = job;
    runningWorkers.fetch_add(1);
    std::thread(WorkOutLasting, std::move(job)).detach();
}

// Empties the mailbox into `data_` under the lock, then decides, filters and calls back without
// it, so the worker is held up only while the mail is taken.
void Timeline::Drain()
{
    if (!job_)
        return;
    Job& job = *job_;
    bool dropped = false, decide = false;
    std::optional<Job::Ignored> ignored;
    const bool wasScanned = data_.scanned;
    {
        const std::lock_guard lock(job.mutex);
        // Cleared under the same lock that takes the mail, so anything posted later signals again
        // and is not left lying.
        job.signalled = false;
        if (job.times) {
            data_.times = std::move(*job.times);
            data_.numbers = std::move(*job.numbers);
            data_.timesKnown = true;
            job.times.reset();
            job.numbers.reset();
        }
        if (job.preview) {
            data_.preview = std::move(*job.preview);
            job.preview.reset();
        }
        if (job.recordsFrom) {
            data_.records.resize(std::min<std::size_t>(data_.records.size(), *job.recordsFrom));
            data_.records.insert(data_.records.end(), job.records.begin(), job.records.end());
            job.records.clear();
            job.recordsFrom.reset();
            data_.spacing = job.spacing;
            data_.scanned = job.scanned;
            decide = true;
        }
        if (job.events) {
            wholeEvents_ = std::move(*job.events);
            wholeLandings_ = std::move(job.landings);
            job.events.reset();
            decide = true;
        }
        // merge moves in only keys not held yet; a label already here stays.
        labels_.merge(job.labels);
        job.labels.clear();
        data_.labelled = job.labelled;
        data_.labelsUnavailable = job.labelsUnavailable;
        dropped = std::exchange(job.cacheDropped, false);
        if (job.ignored) {
            ignored = std::move(job.ignored);
            job.ignored.reset();
        }
    }
    if (ignored && !ignored->saving) {
        data_.regionsName = ignored->name;
        data_.ignored = ignored->areas;
    }
    // The visible list is compared, not the decided one: lasting answers pair with it by index,
    // and a new label can change it under the filter.
    const std::vector<Event> before = data_.events;
    if (decide)
        Decide();
    Filter();
    // Lasting needs the frame 10 s after each event: again once all are scanned.
    if (data_.area && (data_.events != before || (decide && data_.scanned && !wasScanned))) {
        data_.lasting.clear();
        StartLasting();
    }
    if (OnChanged)
        OnChanged();
    if (dropped && OnCacheDropped)
        OnCacheDropped();
    if (ignored && !ignored->error.empty() && OnIgnoredError)
        OnIgnoredError(ignored->error, ignored->saving);
}

void Timeline::SetPeopleAndVehiclesOnly(bool only)
{
    if (only == peopleAndVehiclesOnly_)
        return;
    peopleAndVehiclesOnly_ = only;
    Filter();
    if (data_.area) {
        data_.lasting.clear();
        StartLasting();
    }
    if (OnChanged)
        OnChanged();
}

// An event with no label yet counts as neither.
bool IsPersonOrVehicle(const std::optional<label::EventLabel>& l)
{
    return l && (l->label.kind == label::Kind::Person || l->label.kind == label::Kind::Vehicle);
}

// Rebuilds the visible events, landings and labels, which stay paired by index. With the people
// and vehicles filter on, an event not labelled yet is left out; it turns up when Drain brings a
// label of either kind and filters again.
void Timeline::Filter()
{
    data_.peopleAndVehiclesOnly = peopleAndVehiclesOnly_;
    data_.events.clear();
    data_.landings.clear();
    data_.labels.clear();
    // An event within an area takes the label of the whole view's event it peaks in.
    const auto labelOf = [&](const Event& e) -> std::optional<label::EventLabel> {
        auto it = labels_.find(label::KeyOf(e));
        // An area event peaking at slot 140 inside a whole event of slots 100 to 180 takes that
        // event's label. The search goes on past a whole event that has no label.
        for (std::size_t k = 0; it == labels_.end() && data_.area && k < wholeEvents_.size(); ++k) {
            if (wholeEvents_[k].firstSlot <= e.peakSlot && e.peakSlot <= wholeEvents_[k].lastSlot)
                it = labels_.find(label::KeyOf(wholeEvents_[k]));
        }
        return it == labels_.end() ? std::nullopt : std::optional<label::EventLabel>(it->second);
    };
    const std::vector<Event>& events = data_.area ? areaEvents_ : wholeEvents_;
    const std::vector<std::uint32_t>& landings = data_.area ? areaLandings_ : wholeLandings_;
    for (std::size_t i = 0; i < events.size() && i < landings.size(); ++i) {
        const std::optional<label::EventLabel> l = labelOf(events[i]);
        if (peopleAndVehiclesOnly_ && !IsPersonOrVehicle(l))
            continue;
        data_.events.push_back(events[i]);
        data_.landings.push_back(landings[i]);
        data_.labels.push_back(l);
    }
}

int Timeline::RunningWorkers()
{
    return runningWorkers.load();
}

void Timeline::LetWorkersEnd(std::chrono::milliseconds limit)
{
    constexpr auto kStep = std::chrono::milliseconds(10);
    for (auto waited = std::chrono::milliseconds(0); waited < limit && RunningWorkers() > 0; waited += kStep)
        std::this_thread::sleep_for(kStep);
    // Runs the Drain calls still queued. A plain call can leave deferred deletes waiting outside
    // an event loop, so the channels' deletions are asked for by type below.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void Timeline::SetScanHook(std::function<void()> hook)
{
    const std::lock_guard lock(hookMutex);
    scanHook = std::move(hook);
}

void Timeline::SetIdlePriority(bool idle)
{
    idlePriority = idle;
}

void Timeline::SetStartHook(std::function<void()> hook)
{
    const std::lock_guard lock(hookMutex);
    startHook = std::move(hook);
}

// Strictly after `frame`: landings 10 and 50 with frame 10 give 50, and frame 50 gives none. The
// list must be ascending for the binary search.
std::optional<std::uint32_t> NextLanding(const std::vector<std::uint32_t>& landings, std::uint64_t frame)
{
    const auto it = std::upper_bound(
        landings.begin(), landings.end(), frame, [](std::uint64_t f, std::uint32_t landing) { return f < landing; });
    return it == landings.end() ? std::nullopt : std::optional(*it);
}

// Strictly before `frame`: landings 10 and 50 with frame 50 give 10, and frame 10 gives none.
std::optional<std::uint32_t> PreviousLanding(const std::vector<std::uint32_t>& landings, std::uint64_t frame)
{
    const auto it = std::lower_bound(
        landings.begin(), landings.end(), frame, [](std::uint32_t landing, std::uint64_t f) { return landing < f; });
    return it == landings.begin() ? std::nullopt : std::optional(*std::prev(it));
}

namespace {

// False only when a recording is loaded and there is no landing that way; with no slot and nothing
// loaded it returns true without moving.
bool GoToLanding(const FrameView& view, std::optional<std::uint32_t> slot)
{
    if (slot) {
        GoToFrame(view, *slot);
        return true;
    }
    return State.LoadState != LoadStateValue::Loaded;
}

}  // namespace

bool GoToNextEvent(const FrameView& view, const Timeline& timeline)
{
    return GoToLanding(view, NextLanding(timeline.Data().landings, State.ShownFrame));
}

bool GoToPreviousEvent(const FrameView& view, const Timeline& timeline)
{
    return GoToLanding(view, PreviousLanding(timeline.Data().landings, State.ShownFrame));
}

// First event sharing at least one slot with the span, both ends included: span 20 to 25 meets
// event 24 to 60, since 24 <= 25 and 60 >= 20.
std::optional<std::size_t> EventIn(const TimelineData& data, FrameSpan span)
{
    if (span.Empty())
        return std::nullopt;
    for (std::size_t i = 0; i < data.events.size() && i < data.landings.size(); ++i) {
        if (data.events[i].firstSlot <= span.last && data.events[i].lastSlot >= span.first)
            return i;
    }
    return std::nullopt;
}

namespace {

TimeGoal Goal(TimeAnswer answer, std::uint32_t slot = 0)
{
    TimeGoal goal;
    goal.answer = answer;
    goal.slot = slot;
    return goal;
}

}  // namespace

// Tries the forms in turn: a slot, which needs no times; then a frame number; then a time. `from`
// matters only for numbers, which can occur more than once.
TimeGoal FindTime(const TimelineData& data, const QString& typed, std::uint64_t from)
{
    const std::string text = typed.trimmed().toStdString();
    // A time of day counts from the first frame's time; "outside" is before the earliest.
    std::optional<std::int64_t> first, earliest;
    for (const auto& t : data.times) {
        if (!t)
            continue;
        if (!first)
            first = t;
        // Kept apart from `first` because times need not rise from slot to slot: 500, 600, 100
        // give first 500 and earliest 100.
        earliest = std::min(earliest.value_or(*t), *t);
    }
    std::string error;
    // Before the times are read, any start tells a time form from nonsense.
    const std::optional<TimeBound> bound =
        ParseTimeBound(text, data.timesKnown ? first : std::optional<std::int64_t>(0), error);
    if (!bound)
        return Goal(TimeAnswer::NotUnderstood);
    if (bound->slot)
        return *bound->slot < data.total ? Goal(TimeAnswer::Slot, *bound->slot) : Goal(TimeAnswer::Outside);
    if (!data.timesKnown)
        return Goal(TimeAnswer::NotKnown);
    if (bound->number) {
        TimeGoal goal = Goal(TimeAnswer::NoSuchNumber);
        goal.number = *bound->number;
        const std::size_t n = data.numbers.size();
        for (std::size_t k = 0; k < n; ++k) {
            // The search starts at `from` and wraps, so the first match onward wins: with n = 5
            // and from = 3 the order is 3, 4, 0, 1, 2. A `from` past the end starts at 0; an empty
            // list skips the loop and its division.
            const std::size_t i = (std::min<std::uint64_t>(from, n) + k) % n;
            if (data.numbers[i] == bound->number) {
                goal.answer = TimeAnswer::Slot;
                goal.slot = static_cast<std::uint32_t>(i);
                break;
            }
        }
        return goal;
    }
    if (!earliest || *bound->seconds < *earliest)
        return Goal(TimeAnswer::Outside);
    const std::optional<std::uint32_t> slot = FirstSlotAtOrAfter(data.times, *bound->seconds);
    if (!slot)
        return Goal(TimeAnswer::Outside);
    TimeGoal goal = Goal(TimeAnswer::Slot, *slot);
    goal.asked = bound->seconds;
    // Landed later than asked: a pause when the frame before is far enough back.
    const std::int64_t landed = *data.times[*slot];
    if (landed > *bound->seconds) {
        // Only the nearest earlier slot with a time is looked at. With it at 100, asked 130 and
        // landed 160, the pause is (100, 160), provided IsPause accepts that gap for the frame
        // spacing.
        for (std::uint32_t i = *slot; i-- > 0;) {
            if (!data.times[i])
                continue;
            const double spacing = data.spacing > 0 ? data.spacing : FrameSpacing(data.times);
            if (*data.times[i] < *bound->seconds && IsPause(*data.times[i], landed, spacing))
                goal.pause = std::pair(*data.times[i], landed);
            break;
        }
    }
    return goal;
}

namespace {

QString Shown(const std::optional<std::int64_t>& t)
{
    return t ? QString::fromStdString(SecondsText(*t)) : QStringLiteral("----");
}

// "HH:MM:SS" of seconds since 2000-01-01.
QString TimeOfDay(std::int64_t seconds)
{
    return QString::fromStdString(SecondsText(seconds)).section(QLatin1Char(' '), 1);
}

}  // namespace

// Text for an answer that refuses the input. It is empty for the other answers, including a number
// not found, which TimeNote reports.
QString TimeRefusal(const TimelineData& data, const QString& text, std::uint64_t from)
{
    switch (FindTime(data, text, from).answer) {
    case TimeAnswer::NotUnderstood:
        return platform::Tr(Text::TimeNotUnderstood) + text.trimmed();
    case TimeAnswer::Outside: {
        std::optional<std::int64_t> first, last;
        for (const auto& t : data.times) {
            if (t) {
                first = first ? first : t;
                last = t;
            }
        }
        return platform::Tr(Text::TimeOutside).arg(Shown(first), Shown(last), text.trimmed());
    }
    case TimeAnswer::Slot:
    case TimeAnswer::NotKnown:
    case TimeAnswer::NoSuchNumber:
        break;
    }
    return {};
}

QString TimeNote(const TimeGoal& goal)
{
    if (goal.answer == TimeAnswer::NoSuchNumber)
        return platform::Tr(Text::NoSuchNumber).arg(goal.number);
    if (goal.answer == TimeAnswer::Slot && goal.pause && goal.asked)
        return platform::Tr(Text::TimeInPause)
            .arg(TimeOfDay(*goal.asked), TimeOfDay(goal.pause->first), TimeOfDay(goal.pause->second));
    return {};
}

namespace {

// 59 gives seconds, 90 gives lround(1.5) = 2 minutes, and 5400 gives 1 hour 30 minutes; from an
// hour up, leftover seconds are cut off instead of rounded.
QString Duration(std::int64_t seconds)
{
    if (seconds < 60)
        return platform::Tr(Text::Seconds).arg(seconds);
    if (seconds < 3600)
        return platform::Tr(Text::Minutes).arg(std::lround(static_cast<double>(seconds) / 60));
    return platform::Tr(Text::HoursMinutes).arg(seconds / 3600).arg(seconds % 3600 / 60);
}

QString TimeOf(const TimelineData& data, std::uint32_t slot)
{
    return slot < data.times.size() && data.times[slot] ? TimeOfDay(*data.times[slot]) : QStringLiteral("--:--:--");
}

}  // namespace

QString LabelText(label::Kind kind)
{
    switch (kind) {
    case label::Kind::Person:
        return platform::Tr(Text::LabelPerson);
    case label::Kind::Vehicle:
        return platform::Tr(Text::LabelVehicle);
    case label::Kind::Animal:
        return platform::Tr(Text::LabelAnimal);
    case label::Kind::Other:
        break;
    }
    return platform::Tr(Text::LabelOther);
}

namespace {

// `text` with event `index`'s label after it, once it has one.
QString Labelled(const TimelineData& data, std::size_t index, const QString& text)
{
    if (index >= data.labels.size() || !data.labels[index])
        return text;
    // The separator the popup's event caption already uses, in both languages.
    return text + QStringLiteral(" \u00B7 ") + LabelText(data.labels[index]->label.kind);
}

}  // namespace

QString LastingText(const TimelineData& data, std::size_t index)
{
    // The list is empty while the worker is busy or no area is set: no text then, as opposed to
    // the unknown text for an entry without an answer.
    if (index >= data.lasting.size())
        return {};
    const std::optional<bool>& lasting = data.lasting[index];
    return platform::Tr(!lasting ? Text::LastingUnknown : *lasting ? Text::StayedChanged : Text::LeftAsItWas);
}

QString EventCaption(const TimelineData& data, std::size_t index)
{
    // `at` throws when `index` is past the end, so callers need a real event; the caption counts
    // from 1.
    const Event& e = data.events.at(index);
    return Labelled(data, index,
        platform::Tr(Text::EventCaption).arg(index + 1).arg(TimeOf(data, e.firstSlot), TimeOf(data, e.lastSlot)));
}

// Picks one thing to say about the column, by rank: an event, then a pause, then a lighting
// change, then that part of it isn't scanned. An empty string means there is nothing to say.
QString ColumnCaption(const TimelineData& data, FrameSpan span)
{
    if (span.Empty())
        return {};
    if (const auto i = EventIn(data, span)) {
        const Event& e = data.events[*i];
        // The picture's size comes from the peak frame's record: an area of 12 in a 40 by 30
        // picture is 1.0 percent. Without a usable size the share is 0.
        const FrameRecord* peak = e.peakSlot < data.records.size() ? &data.records[e.peakSlot] : nullptr;
        const double share = peak != nullptr && peak->width > 0 && peak->height > 0
            ? 100.0 * e.area / (double(peak->width) * peak->height)
            : 0.0;
        const QString named = Labelled(data, *i,
            platform::Tr(Text::StripEvent)
                .arg(*i + 1)
                .arg(TimeOf(data, e.firstSlot), TimeOf(data, e.lastSlot), QString::number(share, 'f', 1)));
        const QString lasting = LastingText(data, *i);
        return lasting.isEmpty() ? named : named + QStringLiteral(", ") + lasting;
    }
    const std::uint32_t scanned = static_cast<std::uint32_t>(data.records.size());
    for (std::uint32_t f = span.first; f <= span.last && f < scanned; ++f) {
        const FrameRecord& r = data.records[f];
        if (!r.Has(FrameRecord::kPause) || f == 0 || !data.times[f].has_value())
            continue;
        // The frame before the pause: the last one with a time.
        for (std::uint32_t b = f; b-- > 0;) {
            if (data.times[b])
                return platform::Tr(Text::StripPause)
                    .arg(Duration(*data.times[f] - *data.times[b]), TimeOf(data, b), TimeOf(data, f));
        }
    }
    for (std::uint32_t f = span.first; f <= span.last && f < scanned; ++f) {
        if (data.records[f].Has(FrameRecord::kLighting))
            return platform::Tr(Text::StripLight).arg(TimeOf(data, f));
    }
    // Under --no-scan nothing is on its way: nothing to say.
    if (data.records.empty() && data.preview.change.empty())
        return {};
    // Slots beyond the scanned records count as unread, as does a scanned one marked unreadable.
    bool unread = span.last >= scanned;
    for (std::uint32_t f = span.first; f <= span.last && f < scanned && !unread; ++f)
        unread = data.records[f].Has(FrameRecord::kUnreadable);
    return unread ? platform::Tr(Text::StripNotScanned) : QString();
}

void GoToTime(const FrameView& view, const TimeGoal& goal)
{
    if (goal.answer == TimeAnswer::Slot)
        GoToFrame(view, goal.slot);
}

// One span per pixel column, with both ends included; a column no position falls on stays empty.
std::vector<FrameSpan> ColumnSpans(const platform::TTrackBar& bar, int width, std::uint32_t total)
{
    std::vector<FrameSpan> spans(static_cast<std::size_t>(std::max(0, width)));
    if (total == 0)
        return spans;
    // The styles place the handle by this rounding along the centre's travel.
    const int left = bar.HandleCentreX(0), right = bar.HandleCentreX(bar.Max());
    // Position p stands for frames 2p and 2p + 1.
    for (int p = 0; p <= bar.Max(); ++p) {
        const int x = left + QStyle::sliderPositionFromValue(0, bar.Max(), p, right - left);
        if (x < 0 || x >= width)
            continue;
        const auto first = static_cast<std::uint32_t>(2 * p);
        if (first >= total)
            continue;
        // With 5 frames, position 2 gives first 4 and last min(5, 4) = 4; position 3 would start
        // at 6 and is skipped above.
        const std::uint32_t last = std::min(first + 1, total - 1);
        FrameSpan& s = spans[static_cast<std::size_t>(x)];
        // A bar with more positions than pixels puts several on one column, so their spans are
        // joined: 4 to 5 and 6 to 7 become 4 to 7.
        s = s.Empty() ? FrameSpan {first, last} : FrameSpan {std::min(s.first, first), std::max(s.last, last)};
    }
    return spans;
}

}  // namespace player
