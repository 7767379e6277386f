/*
 * Treats a recording as a row of fixed-size slots, slot i starting at byte i * kSlotSize, and
 * judges what each one holds. Open must succeed first, since it sets the size and slot count that
 * the passes over the file rely on. ReadHeaders looks at the headers alone, FindFirstFrame stops
 * at the first slot whose picture passes a check of its own headers, and CheckSlots checks whole
 * pictures on two threads. These passes poll StopRequested at each slot, so an interrupt ends them
 * early.
 */
#include "recording.h"

#include "core/jpeg.h"
#include "core/scan.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <sys/stat.h>
#include <thread>

using namespace core;

namespace cli {

std::string OpenFailure(const std::string& path)
{
    // Call this right after the failed open: its errno is kept here because stat may overwrite it.
    const int saved = errno;
    struct stat st { };
    if (::stat(path.c_str(), &st) != 0)
        return std::strerror(errno);
    if (S_ISDIR(st.st_mode))
        return "is a folder";
    if (!S_ISREG(st.st_mode))
        return "is not a regular file";
    return std::strerror(saved);
}

Recording::~Recording()
{
    FileClose(handle_);
}

bool Recording::Open(const std::string& path, std::string& error)
{
    handle_ = FileOpenReadUnlocked(path);
    if (handle_ == kNoFile) {
        error = "cannot read " + path + ": " + OpenFailure(path);
        return false;
    }
    const std::int64_t size = FileSize(handle_);
    // On this failure the handle stays open until the destructor closes it.
    if (size < 0) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    size_ = static_cast<std::uint64_t>(size);
    total_ = TotalFromSize(size_);
    // The player stops at 65535 slots on a file of 4 GiB or more: what lies
    // beyond is no piece of a slot.
    pieceBytes_ = size_ >= (std::uint64_t {1} << 32) ? 0 : size_ % kSlotSize;
    return true;
}

std::optional<std::int32_t> IndexLastFrame(const std::string& recording)
{
    const std::size_t slash = recording.rfind('/');
    // The slash stays, so that a name can be appended: "a/b/rec" gives "a/b/", and a bare name
    // gives no folder part.
    const std::string folder = slash == std::string::npos ? std::string() : recording.substr(0, slash + 1);
    const FileHandle h = FileOpenReadUnlocked(folder + NameInFolder(folder, "INDEX.CFG"));
    if (h == kNoFile)
        return std::nullopt;
    // Bytes a short file lacks stay zero, as in a player that opened nothing before.
    IndexRecord index;
    const std::int64_t n = FileReadAll(h, index.bytes.data(), index.bytes.size());
    FileClose(h);
    // Only a failed read gives no answer; a short one goes on with the bytes it got.
    if (n < 0)
        return std::nullopt;
    return index.LastFrame();
}

bool ReadHeaders(const Recording& rec, std::vector<SlotHeader>& headers, std::string& error)
{
    headers.assign(rec.total(), {});
    std::uint8_t bytes[kFrameHeaderSize];
    for (std::uint32_t i = 0; i < rec.total(); ++i) {
        const std::int64_t offset = static_cast<std::int64_t>(i) * kSlotSize;
        const std::int64_t n = FileReadAt(rec.handle(), bytes, sizeof bytes, offset);
        // Looked at before the read's result, so that a stop ends the pass instead of marking this
        // slot as unreadable.
        if (StopRequested()) {
            error = "interrupted";
            return false;
        }
        if (n != static_cast<std::int64_t>(sizeof bytes)) {
            // A whole slot's header lies inside the file: short means the file shrank under us.
            headers[i].readError = n < 0 && errno ? errno : EIO;
            // One bad slot does not end the pass: its entry keeps the error and the next slot is
            // tried.
            continue;
        }
        headers[i].header = ParseFrameHeader(bytes);
        headers[i].frame = IsFrame(headers[i].header);
    }
    return true;
}

std::optional<std::int64_t> RecordedSeconds(const FrameHeader& h)
{
    return HeaderSeconds(h);
}

std::string RecordedText(const FrameHeader& h)
{
    char text[32];
    // The fields are printed as they stand, with no check that the date exists: year 24 gives
    // 2024, and month 13 would still print as 13.
    std::snprintf(
        text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", 2000 + h.Year, h.Month, h.Day, h.Hour, h.Minute, h.Second);
    return text;
}

const char* KindName(SlotKind kind)
{
    switch (kind) {
    case SlotKind::Frame:
        return "frame";
    case SlotKind::BadMagic:
        return "bad-magic";
    case SlotKind::BadLength:
        return "bad-length";
    case SlotKind::NoPictureStart:
        return "no-picture-start";
    case SlotKind::Undecodable:
        return "undecodable";
    case SlotKind::CutShort:
        return "cut-short";
    case SlotKind::Empty:
        return "empty";
    case SlotKind::Unreadable:
        return "unreadable";
    }
    return "?";
}

namespace {

// What one thread needs to check slots: the bytes a load reads (a picture
// may run into the next slot, as the player reads it).
struct Checker {
    explicit Checker(const Recording& recording)
        : rec(recording)
        , bytes(kHeaderAreaSize + 65535)
    {
    }

    const Recording& rec;
    std::vector<std::uint8_t> bytes;

    SlotCheck Check(std::uint32_t index)
    {
        const std::int64_t offset = static_cast<std::int64_t>(index) * kSlotSize;
        // The slot first, so a bad sector in the next one spoils only a picture that runs into it.
        std::int64_t n = FileReadAt(rec.handle(), bytes.data(), kSlotSize, offset);
        // The next slot is read only if this one came whole and its header claims a picture longer
        // than the data area. A failure there makes the whole result a failure, while a short read
        // just adds what it got.
        if (n == kSlotSize && ParseFrameHeader(bytes.data()).PictureLength > kDataAreaSize) {
            const std::int64_t more =
                FileReadAt(rec.handle(), bytes.data() + kSlotSize, bytes.size() - kSlotSize, offset + kSlotSize);
            n = more < 0 ? more : n + more;
        }
        if (n < 0)
            return {SlotKind::Unreadable, errno ? errno : EIO};
        const auto got = static_cast<std::size_t>(n);
        // The buffer serves one slot after another, so the rest is cleared to keep an earlier
        // slot's bytes from being taken for this one's.
        std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(got), bytes.end(), std::uint8_t {0});
        const FrameHeader header = ParseFrameHeader(bytes.data());
        if (header.Magic != FrameMagic) {
            // Only the slot's own bytes count for Empty, even if the read went on into the next
            // slot.
            const auto end = bytes.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(got, kSlotSize));
            const bool zero = std::all_of(bytes.begin(), end, [](std::uint8_t b) { return b == 0; });
            return {zero ? SlotKind::Empty : SlotKind::BadMagic};
        }
        if (!IsFrame(header))
            return {SlotKind::BadLength};
        const std::uint64_t pictureEnd = static_cast<std::uint64_t>(offset) + kHeaderAreaSize + header.PictureLength;
        // Only the piece after the last whole slot can be cut short; a whole slot goes on with its
        // length limited below.
        if (index >= rec.total() && pictureEnd > rec.size())
            return {SlotKind::CutShort};
        // A whole last slot whose picture runs past the end gives what the file holds, as a load does.
        const std::size_t length =
            std::min<std::size_t>(header.PictureLength, got > kHeaderAreaSize ? got - kHeaderAreaSize : 0);
        return {PictureKind(bytes.data() + kHeaderAreaSize, length, PictureCheck::Whole)};
    }
};

}  // namespace

SlotKind PictureKind(const std::uint8_t* picture, std::size_t length, PictureCheck how, int* width, int* height)
{
    // The start is tested first, which tells a slot with no picture from one whose picture fails
    // the check.
    if (!StartsWithPictureStart(picture, length))
        return SlotKind::NoPictureStart;
    return CheckPicture(picture, length, how, width, height) ? SlotKind::Frame : SlotKind::Undecodable;
}

SlotKind DecodePicture(const std::uint8_t* picture, std::size_t length, PrepareTarget prepare, void* context)
{
    // The same order as in PictureKind, so prepare is not called for bytes that do not start a
    // picture.
    if (!StartsWithPictureStart(picture, length))
        return SlotKind::NoPictureStart;
    return DecodeJpegInto(picture, length, prepare, context) ? SlotKind::Frame : SlotKind::Undecodable;
}

std::optional<FirstFrame> FindFirstFrame(const Recording& rec)
{
    std::vector<std::uint8_t> picture(kSlotSize);
    // A stop also ends in nullopt, so a caller that must tell it from "no frame found" has to ask
    // StopRequested itself.
    for (std::uint32_t i = 0; i < rec.total() && !StopRequested(); ++i) {
        std::uint8_t bytes[kFrameHeaderSize];
        const std::int64_t offset = std::int64_t {i} * kSlotSize;
        if (FileReadAt(rec.handle(), bytes, sizeof bytes, offset) != std::int64_t {sizeof bytes})
            continue;
        const FrameHeader header = ParseFrameHeader(bytes);
        if (!IsFrame(header))
            continue;
        const std::int64_t n = FileReadAt(rec.handle(), picture.data(), header.PictureLength, offset + kHeaderAreaSize);
        // Made anew for each slot, so a size filled in for a rejected picture does not reach the
        // result.
        FirstFrame first {i};
        if (n > 0 &&
            PictureKind(picture.data(), static_cast<std::size_t>(n), PictureCheck::Headers, &first.width,
                &first.height) == SlotKind::Frame)
            return first;
    }
    return std::nullopt;
}

bool CheckSlots(const Recording& rec, std::vector<SlotCheck>& checks, std::string& error,
    const std::function<void(std::uint32_t done, std::uint32_t all)>& progress)
{
    const std::uint32_t count = rec.total();
    checks.assign(count, {});
    // Both threads count here. Relaxed order is enough because the number only feeds the progress;
    // the checks themselves are handed over by the join.
    std::atomic<std::uint32_t> done {0};
    // Only the calling thread reports, so the progress callback never runs on two threads at once.
    // Each run has its own Checker because the buffer cannot be shared.
    const auto run = [&](std::uint32_t from, std::uint32_t to, bool report) {
        Checker checker(rec);
        for (std::uint32_t i = from; i < to && !StopRequested(); ++i) {
            checks[i] = checker.Check(i);
            const std::uint32_t now = done.fetch_add(1, std::memory_order_relaxed) + 1;
            if (report && progress)
                progress(now, count);
        }
    };
    // The slots split in halves, one per core; each thread writes only its own entries.
    const std::uint32_t half = count / 2;
    std::promise<void> secondDone;
    std::future<void> secondEnded = secondDone.get_future();
    std::thread second([&] {
        run(half, count, false);
        secondDone.set_value();
    });
    run(0, half, true);
    // The other half's progress, while it still runs.
    while (secondEnded.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
        if (progress)
            progress(done.load(std::memory_order_relaxed), count);
    }
    second.join();
    // Asked only after the join, when nothing writes to checks any more. After a stop, entries not
    // reached keep their default values, so false means the list is not to be relied on.
    if (StopRequested()) {
        error = "interrupted";
        return false;
    }
    // The second half may end between two reports, so the full count is given here; an empty
    // recording reports nothing.
    if (progress && count > 0)
        progress(count, count);
    return true;
}

SlotCheck CheckTrailingPiece(const Recording& rec)
{
    Checker checker(rec);
    // The index one past the last whole slot, where Check may read fewer bytes than a slot holds.
    return checker.Check(rec.total());
}

}  // namespace cli
