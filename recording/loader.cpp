#include "recording/loader.h"

#include "core/work_paths.h"
#include "platform/colors.h"
#include "platform/jpeg.h"
#include "platform/texts.h"
#include "recording/boxes.h"
#include "recording/player_state.h"
#include "recording/timed_io.h"

#include <QColor>
#include <algorithm>
#include <array>
#include <cstring>

using namespace core;
using namespace platform;

namespace recording {

namespace {

// Slot headers and pictures are read into this one buffer; a short read
// leaves its earlier bytes beyond what it read.
std::array<std::uint8_t, kSlotSize> FrameBuffer {};

// What tmp.jpg was last given; the next header read overwrites FrameBuffer.
std::array<std::uint8_t, kSlotSize> ShownPictureBytes {};
std::uint32_t ShownPictureLength = 0;

// Image2 holds the shown picture; the next one is decoded beside it.
platform::PictureSwap pictures;

// One whole slot: the header area as read, then the data area from the
// buffer. A failed or torn append is cut back so the clip stays whole slots.
bool AppendClipSlot(const std::uint8_t* headerArea)
{
    const FileHandle h = State.ClipHandle;
    if (h == kNoFile)
        return true;  // creating it failed; already reported
    const std::int64_t start = FileSeek(h, 0, SeekFrom::End);
    if (start >= 0 && FileWriteAll(h, headerArea, kHeaderAreaSize) &&
        FileWriteAll(h, FrameBuffer.data(), kDataAreaSize))
        return true;
    if (start >= 0)
        FileTruncate(h, start);
    return false;
}

// tmp.jpg is written over in place and then cut: opening it with truncation
// would cost a real disk write per frame. Nothing reads it back: a failure
// here costs the user nothing.
void WriteScratch(std::uint32_t length)
{
    const std::string& path = Paths().TempJpegPath;
    // An existing file is opened shared; only a missing one is created.
    FileHandle h = FileOpenReadWrite(path, Share::ReadWrite);
    if (h == kNoFile && !FileExists(path))
        h = FileCreate(path);
    if (h == kNoFile)
        return;
    if (FileWriteAll(h, FrameBuffer.data(), length))
        FileTruncate(h, length);
    FileClose(h);
}

LoadFrameResult FailFrame(const FrameView& view, LoadFrameResult result)
{
    if (result == LoadFrameResult::Unreadable && ReopenRecording(view) == kNoFile)
        State.LoadState = LoadStateValue::FileError;
    view.Label2->SetCaption(QString::fromLatin1(kNoDate));
    view.Label3->SetCaption(QString::fromLatin1(kNoTime));
    return result;
}

}  // namespace

LoadFrameResult LoadFrame(const FrameView& view, std::uint32_t n)
{
    if (State.LoadState != LoadStateValue::Loaded)
        return LoadFrameResult::Unreadable;
    if (State.CaptureBusy)
        return LoadFrameResult::Shown;
    if (n > Total())
        return LoadFrameResult::BeyondEnd;

    // May run the seek handler nested, which loads frame 2 * (n / 2) first.
    view.TrackBar1->SetPosition(static_cast<int>(n >> 1));

    const std::uint32_t offset = n * kSlotSize;  // fits: n <= 65535
    // A short read is accepted; the buffer keeps its earlier bytes beyond it.
    // A read the medium does not answer in time fails like any other.
    if (ReadWithinLimit(State.RecordingHandle, FrameBuffer.data(), kHeaderAreaSize, offset) < 0)
        return FailFrame(view, LoadFrameResult::Unreadable);

    std::uint8_t headerArea[kHeaderAreaSize];
    std::memcpy(headerArea, FrameBuffer.data(), kHeaderAreaSize);
    const FrameHeader header = ParseFrameHeader(headerArea);
    if (!IsFrame(header))
        return FailFrame(view, LoadFrameResult::NotAFrame);

    view.Label1->SetCaption(QString::fromStdString(FrameNumberText(header)));
    view.Label2->SetCaption(QString::fromStdString(DateText(header)));
    view.Label3->SetCaption(QString::fromStdString(TimeText(header)));
    State.CaptureBaseName = CaptureStem(header);
    // Until this frame's picture is on screen, a capture under its name would
    // save another frame's picture.
    State.ShownPictureKept = false;

    // A slot cut short at the end of the file gives fewer bytes than its
    // header declares: only those are this frame's.
    const std::int64_t read = ReadWithinLimit(
        State.RecordingHandle, FrameBuffer.data(), header.PictureLength, std::int64_t {offset} + kHeaderAreaSize);
    if (read < 0)
        return FailFrame(view, LoadFrameResult::Unreadable);
    const auto length = static_cast<std::uint32_t>(read);

    if (State.ClipRecording && length < kDataAreaSize) {
        // The clip's data area holds this picture and zeros, never an older frame's bytes.
        std::fill(FrameBuffer.begin() + length, FrameBuffer.begin() + kDataAreaSize, std::uint8_t {0});
    }
    if (State.ClipRecording && !AppendClipSlot(headerArea)) {
        StopClipRecording(view);
        ShowErrorBox(view, Text::ClipWriteFailed);
    }

    WriteScratch(length);
    std::memcpy(ShownPictureBytes.data(), FrameBuffer.data(), length);
    ShownPictureLength = length;

    // The bytes just read are decoded, never the scratch file, so the picture
    // drawn is always this frame's. A failed decode keeps the old picture.
    LoadFrameResult result = LoadFrameResult::Shown;
    if (pictures.Decode(FrameBuffer.data(), length, view.Image2->Picture())) {
        view.Image1->DrawStretched(view.Image2->Picture());
    } else {
        result = LoadFrameResult::NotAFrame;
    }
    State.ShownPictureKept = result == LoadFrameResult::Shown;

    State.ShownFrame = n;
    view.TrackBar1->SetSelEnd(static_cast<int>(n >> 1));
    if (view.FrameShown)
        view.FrameShown();
    return result;
}

FileHandle ReopenRecording(const FrameView& view)
{
    // A handle a stuck read kept is kNoFile here: it is not ours to close.
    if (State.LoadState != LoadStateValue::NotLoaded && State.RecordingHandle != kNoFile)
        CloseWithinLimit(State.RecordingHandle);
    State.RecordingHandle = OpenWithinLimit(State.RecordingPath);
    if (State.RecordingHandle == kNoFile) {
        ShowErrorBox(view, Text::FileError);
        return kNoFile;
    }
    return State.RecordingHandle;
}

void ShowClipRecordingLook(const FrameView& view, bool recording)
{
    view.BitBtn7->SetFontColor(recording ? clRed : clPurple);
    view.BitBtn7->SetCaption(Tr(recording ? Text::Stop : Text::Record));
}

std::span<const std::uint8_t> ShownPicture()
{
    return {ShownPictureBytes.data(), ShownPictureLength};
}

void ClearFrameBuffer()
{
    FrameBuffer.fill(0);
    ShownPictureLength = 0;
}

void StopClipRecording(const FrameView& view)
{
    ShowClipRecordingLook(view, false);
    FileClose(State.ClipHandle);
    State.ClipHandle = kNoFile;
    State.ClipRecording = 0;
}

}  // namespace recording
