#pragma once
// The scan of a recording: every slot's picture decoded at an eighth of its
// size, luma only, on all cores, and fed in slot order into the motion model,
// giving one record per slot. Cancellable between frames; a scan stopped half
// way goes on from where it stopped.

#include "core/files.h"
#include "core/format.h"
#include "core/motion.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace core {

// Seconds since 2000-01-01 of a header's recorded time, or nothing for a
// date or time that does not exist.
std::optional<std::int64_t> HeaderSeconds(const FrameHeader& header);

// One slot's header (kFrameHeaderSize bytes) as a number: two recordings
// whose headers all match hold the same pictures, short of a forgery.
std::uint32_t HeaderHash(const std::uint8_t* header);

// A slot whose bytes could not be read, and the system's reason (errno).
struct UnreadableSlot {
    std::uint32_t slot = 0;
    int error = 0;
    friend bool operator==(const UnreadableSlot&, const UnreadableSlot&) = default;
};

// What a scan has found so far; a cache keeps it between runs.
struct ScanState {
    double spacing = 0;  // the recording's usual time between frames; 0 before the scan starts
    std::vector<FrameRecord> records;  // slots 0 to records.size() - 1
    std::vector<std::uint8_t> model;  // the model after the last of them (MotionModel::Save)
    // Each slot's HeaderHash as the scan read it, for slots 0 to
    // records.size() - 1 at least: what tells this recording from another of
    // the same size and time.
    std::vector<std::uint32_t> headers;
    // The slots this process scanned and could not read, in slot order, and
    // the model just before the first of them. Every record from there on rests on
    // a read that may work next time: a cache keeps none of them.
    std::vector<UnreadableSlot> unreadable;
    std::vector<std::uint8_t> modelBeforeUnreadable;
};

// Called in the caller's thread between frames, with the state whole.
using ScanProgress = std::function<void(std::uint32_t done, std::uint32_t total, const ScanState& state)>;

enum class ScanEnd {
    Done,  // every slot has its record
    Cancelled,  // `cancel` was set: the state holds the slots done, ready to go on
    Mismatch,  // the state was made with other parameters, or of other headers: start afresh
};

struct ScanOptions {
    MotionParams params;
    std::vector<PixelRect> exclude;
    int threads = 0;  // decoding threads; 0 for one per core, at most 4
    std::uint32_t progressEvery = 256;  // frames between calls of `progress`
};

// Scans slots state.records.size() to total - 1 of the recording open as
// `handle` (whole slots, as the player counts them). Reads each slot's header
// and picture only. A slot that is no frame, holds no picture or can't be
// read is a pause for the model; the scan goes on, and those that can't be
// read are listed in state.unreadable. Going on from a state needs its
// headers to match those read now.
ScanEnd ScanRecording(FileHandle handle, std::uint32_t total, const ScanOptions& options, ScanState& state,
    const std::atomic<bool>* cancel = nullptr, const ScanProgress& progress = {});

// One slot's picture onto the model's grid, as the scan decodes it: false
// for a picture that does not decode. `buffer` is scratch kept across calls.
bool DecodeToGrid(const std::uint8_t* picture, std::size_t length, std::vector<std::uint8_t>& buffer, LumaGrid& grid);

// Slot `slot`'s picture bytes from the recording open as `handle`
// (positioned reads), its header read and checked first: how many were
// read into `picture`, or 0 for a slot that is no frame or can't be read.
std::size_t ReadSlotPicture(FileHandle handle, std::uint32_t slot, std::vector<std::uint8_t>& picture);
// That picture decoded onto the grid as the scan decodes it; false for a
// slot that is no frame, can't be read or does not decode. `picture` and
// `buffer` are scratch.
bool ReadSlotGrid(FileHandle handle, std::uint32_t slot, std::vector<std::uint8_t>& picture,
    std::vector<std::uint8_t>& buffer, LumaGrid& grid);

}  // namespace core
