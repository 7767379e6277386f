#pragma once
// Reading a recording for the command-line tool: no locks, whole slots as
// the player counts them, and the kinds a slot can be found in.

#include "core/files.h"
#include "core/format.h"
#include "core/jpeg.h"
#include "core/recorded_time.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace cli {

// Why opening `path` failed, as one short phrase; call right after the failure.
std::string OpenFailure(const std::string& path);

class Recording {
public:
    Recording() = default;
    ~Recording();
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;

    // False with `error` set when the file can't be opened or measured.
    bool Open(const std::string& path, std::string& error);

    core::FileHandle handle() const { return handle_; }
    std::uint64_t size() const { return size_; }
    // Whole slots, as the player counts them.
    std::uint32_t total() const { return total_; }
    // The bytes after the last whole slot (none for a file of 4 GiB or more).
    std::uint64_t pieceBytes() const { return pieceBytes_; }

private:
    core::FileHandle handle_ = core::kNoFile;
    std::uint64_t size_ = 0;
    std::uint32_t total_ = 0;
    std::uint64_t pieceBytes_ = 0;
};

// Word 8 of the INDEX.CFG beside `recording` (found as the player finds it),
// or nothing when there is none to read.
std::optional<std::int32_t> IndexLastFrame(const std::string& recording);

// The header of every whole slot, with whether it passes the checks.
struct SlotHeader {
    core::FrameHeader header;
    bool frame = false;
    int readError = 0;  // errno of a header that could not be read; the slot is then no frame
};
// A slot whose header can't be read is marked so and the reading goes on.
// False with `error` set only when the tool was told to stop.
bool ReadHeaders(const Recording& rec, std::vector<SlotHeader>& headers, std::string& error);

// Seconds since 2000-01-01 of a header's recorded time, or nothing for a
// date or time that does not exist.
std::optional<std::int64_t> RecordedSeconds(const core::FrameHeader& header);
// "YYYY-MM-DD HH:MM:SS" from the fields as they are.
std::string RecordedText(const core::FrameHeader& header);
using core::DateTimeSeconds;
using core::SecondsText;

enum class SlotKind { Frame, BadMagic, BadLength, NoPictureStart, Undecodable, CutShort, Empty, Unreadable };
inline constexpr SlotKind kAllKinds[] = {SlotKind::Frame, SlotKind::BadMagic, SlotKind::BadLength,
    SlotKind::NoPictureStart, SlotKind::Undecodable, SlotKind::CutShort, SlotKind::Empty, SlotKind::Unreadable};
const char* KindName(SlotKind kind);

// Whether a slot's picture is one: its start-of-image marker, then the
// decode `how` far. The one check of verify, export and salvage.
SlotKind PictureKind(const std::uint8_t* picture, std::size_t length, core::PictureCheck how, int* width = nullptr,
    int* height = nullptr);
// The same check at PictureCheck::Whole, the picture decoded into the caller's rows.
SlotKind DecodePicture(const std::uint8_t* picture, std::size_t length, core::PrepareTarget prepare, void* context);

// The first frame whose picture's headers decode (as PictureKind checks
// them): its slot and the picture's size. Nothing when no frame's does, or
// when told to stop.
struct FirstFrame {
    std::uint32_t slot = 0;
    int width = 0, height = 0;
};
std::optional<FirstFrame> FindFirstFrame(const Recording& rec);

// What checking a slot found; `readError` is the errno of an unreadable one.
struct SlotCheck {
    SlotKind kind = SlotKind::Frame;
    int readError = 0;
};
// Checks every whole slot as the player loads it, on two threads; a slot
// that can't be read is `Unreadable` and the check goes on. `progress`, if
// any, hears on the calling thread how many are done. False with `error` set
// only when told to stop.
bool CheckSlots(const Recording& rec, std::vector<SlotCheck>& checks, std::string& error,
    const std::function<void(std::uint32_t done, std::uint32_t all)>& progress = {});
// The same check of the piece after the last whole slot, which the player
// never loads: `CutShort` when it starts a frame whose picture the file ends in.
SlotCheck CheckTrailingPiece(const Recording& rec);

}  // namespace cli
