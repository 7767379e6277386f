// Faults provoked for real: a recording cut or removed while it plays, a
// medium whose reads fail (FUSE), hostile pictures in slots, and recordings of
// unusual sizes. Each must end in no crash, no hang, a message wherever the
// user must know, a clip of whole slots and nothing written that may not be.

#include "core/files.h"
#include "core/scan.h"
#include "core/scan_cache.h"
#include "core/timed_file.h"
#include "core/work_paths.h"
#include "fuse_fault.h"
#include "platform/busy_cursor.h"
#include "platform/clock.h"
#include "platform/jpeg.h"
#include "platform/texts.h"
#include "recording/loader.h"
#include "recording/player_state.h"
#include "support.h"
#include "timesync/form2.h"

#include <QCoreApplication>
#include <QFile>
#include <QTest>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using recmaker::Bytes;
using test::FrameSlot;

// Pictures from seed 30 on: frame n shows test::Picture(30 + n).
class Fault : public test::ScriptedWaits {
protected:
    static constexpr std::uint32_t kFirstSeed = 30;

    QImage Decoded(int frame) const
    {
        return PlainDecode(test::Picture(kFirstSeed + static_cast<std::uint32_t>(frame)));
    }
};

// --- The recording changes under the player -----------------------------------

TEST_F(Fault, ARecordingCutWhilePlayingEndsThePlayAtItsOldEnd)
{
    OpenFrames(7, kFirstSeed);
    Record();
    Bytes scratch;
    during[2] = [&] {
        // Frames 1 and 2 are read; the cut falls inside frame 4's picture.
        ASSERT_EQ(::truncate(path.c_str(), 4 * kSlotSize + kHeaderAreaSize + 9000), 0);
    };
    during[3] = [&] { scratch = test::ReadBytes(Paths().TempJpegPath); };
    Play();
    // Frame 3 is whole; frame 4's header is, and its picture decodes as far as
    // the buffer goes. Past the cut nothing is read: not frames, nothing written.
    EXPECT_EQ(BoxTexts(), std::vector<QString> {Tr(Text::PlayFinished)});
    EXPECT_EQ(State.LoadState, LoadStateValue::Loaded);
    EXPECT_EQ(ClipFrames(), (std::vector<int> {1, 2, 3, 4}));
    EXPECT_FALSE(Recording()) << "the end of play ends the clip";
    EXPECT_EQ(Labels(), "4 ----/--/-- --:--:--");
    EXPECT_EQ(State.ShownFrame, 4u);
    EXPECT_EQ(State.CurrentFrame, 8);
    const Bytes& cut = test::Picture(34);
    EXPECT_EQ(test::ReadBytes(Paths().TempJpegPath), Bytes(cut.begin(), cut.begin() + 9000))
        << "the bytes read, no more";
    EXPECT_EQ(scratch, test::Picture(33));

    // Frames before the cut still show; one past it is no frame.
    form->MaskEdit1->SetText("0000003");
    EXPECT_EQ(form->Image1->Canvas(), Decoded(3));
    EXPECT_EQ(Load(5), LoadFrameResult::NotAFrame);
    EXPECT_EQ(form->Image1->Canvas(), Decoded(3));
}

TEST_F(Fault, ARecordingRemovedWhilePlayingStillPlaysFromItsOpenHandle)
{
    OpenFrames(5, kFirstSeed);
    Record();
    during[2] = [&] { ASSERT_EQ(::unlink(path.c_str()), 0); };
    Play();
    // Linux keeps an unlinked file's data while a handle holds it.
    EXPECT_EQ(BoxTexts(), std::vector<QString> {Tr(Text::PlayFinished)});
    EXPECT_EQ(ClipFrames(), (std::vector<int> {1, 2, 3, 4}));
    EXPECT_EQ(Labels(), "4 ----/--/-- --:--:--");
    EXPECT_EQ(form->Image1->Canvas(), Decoded(4));
    EXPECT_EQ(Load(2), LoadFrameResult::Shown);
    EXPECT_EQ(form->Image1->Canvas(), Decoded(2));

    // Only opening it again finds it gone.
    Open(path);
    EXPECT_EQ(BoxTexts().back(), Tr(Text::FileError));
    EXPECT_EQ(State.LoadState, LoadStateValue::FileError);
}

// --- A medium whose reads fail ----------------------------------------------

class MediumFault : public Fault {
protected:
    ~MediumFault() override
    {
        // The medium can only unmount once no handle holds its file.
        form.reset();
        ResetPlayerState();
        medium.reset();
    }
    // Serves `count` frames from a FUSE mount and, unless told not to, opens them.
    bool MountFrames(int count, bool open = true)
    {
        Bytes bytes;
        for (const Bytes& slot : Frames(count, kFirstSeed))
            bytes.insert(bytes.end(), slot.begin(), slot.end());
        const std::string at = dir / "card";
        fs::create_directory(at);
        medium = std::make_unique<test::FaultyMedium>(at, "rec.bin", std::move(bytes));
        if (!medium->Mounted())
            return false;
        if (!open)
            return true;
        Open(medium->Path());
        EXPECT_EQ(State.LoadState, LoadStateValue::Loaded);
        EXPECT_EQ(Total(), static_cast<std::uint32_t>(count));
        return true;
    }

    std::unique_ptr<test::FaultyMedium> medium;
};

TEST_F(MediumFault, AReadErrorInOneSlotReopensTheRecordingAndLaterFramesLoad)
{
    if (!MountFrames(8))
        GTEST_SKIP() << "FUSE cannot mount here (needs /dev/fuse, root and libfuse3)";
    struct Case {
        const char* where;
        std::uint32_t frame;
        std::uint64_t offset;  // of the bad bytes in the slot
        QString label1;  // the frame number is shown once its header is read
        const char* capture;  // the name a capture would take
        bool saved;  // whether the shown picture may be saved under it
    };
    const Case cases[] = {{"picture", 2, kHeaderAreaSize + 3000, "2", "091231_153002_1.jpg", false},
        {"header", 5, 10, "4", "091231_153004_1.jpg", true}};
    Record();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        ASSERT_EQ(Load(c.frame - 1), LoadFrameResult::Shown);
        const Bytes scratch = test::ReadBytes(Paths().TempJpegPath);
        const int failed = medium->FailedReads();
        medium->FailRange(c.frame * kSlotSize + c.offset, c.frame * kSlotSize + c.offset + 16);

        EXPECT_EQ(Load(c.frame), LoadFrameResult::Unreadable);
        EXPECT_GT(medium->FailedReads(), failed) << "the read reached the bad bytes";
        EXPECT_EQ(State.LoadState, LoadStateValue::Loaded) << "the reopen worked";
        EXPECT_TRUE(seams.boxes.empty());
        EXPECT_EQ(Labels(), c.label1 + " ----/--/-- --:--:--");
        EXPECT_EQ(form->Image1->Canvas(), Decoded(static_cast<int>(c.frame) - 1));
        EXPECT_EQ(test::ReadBytes(Paths().TempJpegPath), scratch) << "nothing read, nothing written";
        EXPECT_EQ(State.ShownFrame, c.frame - 1);
        // Frame 1's picture under frame 2's name would be a picture of the wrong moment.
        Capture();
        EXPECT_EQ(BoxTexts(),
            std::vector<QString> {c.saved ? Tr(Text::PictureSaveTo) + QString::fromStdString(Paths().CaptureDir)
                                          : Tr(Text::PictureNotSaved)});
        if (c.saved)
            EXPECT_EQ(test::ReadBytes(Paths().CaptureDir + c.capture), test::Picture(30 + c.frame - 1));
        else
            EXPECT_FALSE(fs::exists(Paths().CaptureDir + c.capture));
        seams.boxes.clear();

        EXPECT_EQ(Load(c.frame + 1), LoadFrameResult::Shown);
        EXPECT_EQ(form->Image1->Canvas(), Decoded(static_cast<int>(c.frame) + 1));
    }
    EXPECT_EQ(ClipFrames(), (std::vector<int> {1, 3, 4, 6}));
}

TEST_F(MediumFault, AMediumFailingWhilePlayingAndRecordingSaysFileErrorOnce)
{
    if (!MountFrames(8))
        GTEST_SKIP() << "FUSE cannot mount here (needs /dev/fuse, root and libfuse3)";
    Record();
    during[2] = [&] { medium->FailEverything(); };  // after frames 1 and 2
    Play();
    // Frame 3's read fails and so does the reopen: the loop ends at its next pass.
    EXPECT_EQ(waits.size(), 4u);
    test::ExpectOneBox(seams, Tr(Text::FileError), Tr(Text::TavroPlayer), platform::BoxIcon::Error, form.get());
    EXPECT_EQ(State.LoadState, LoadStateValue::FileError);
    EXPECT_EQ(form->BitBtn2->Caption(), Tr(Text::Play));
    EXPECT_TRUE(form->BitBtn1->isEnabled());
    EXPECT_EQ(form->Image1->Canvas(), Decoded(2));
    EXPECT_EQ(test::ReadBytes(Paths().TempJpegPath), test::Picture(32));
    EXPECT_EQ(ClipFrames(), (std::vector<int> {1, 2}));
    EXPECT_TRUE(Recording()) << "the clip stays open until the user stops it";

    Record();
    EXPECT_FALSE(Recording());
    EXPECT_EQ(BoxTexts(), (std::vector<QString> {Tr(Text::FileError), Tr(Text::FileError)}));
    EXPECT_EQ(ClipFrames(), (std::vector<int> {1, 2}));
    EXPECT_EQ(State.ClipHandle, core::kNoFile);
}

// A card reader that fails frame 5's picture with EIO once, as the scan reads
// it: the strip shows that frame as not scanned and the cache keeps nothing
// from there on, so the next opening, the medium recovered, reads it again
// and ends as a scan of the clean recording does.
TEST_F(MediumFault, AScanThatCouldNotReadASlotReadsItAgainNextTime)
{
    if (!MountFrames(12, false))
        GTEST_SKIP() << "FUSE cannot mount here (needs /dev/fuse, root and libfuse3)";
    // Past the header area: the recorded times, the cache's identity and the
    // frame shown read none of it.
    medium->FailRange(5 * kSlotSize + kHeaderAreaSize + 1000, 5 * kSlotSize + kHeaderAreaSize + 1016, 1);
    form->SetScan(player::ScanMode::On);
    const player::TimelineData& data = form->Timeline().Data();
    const auto scanned = [&] { return QTest::qWaitFor([&] { return data.scanned; }, 60000); };
    Open(medium->Path());
    ASSERT_TRUE(scanned());
    EXPECT_EQ(medium->FailedReads(), 1);
    ASSERT_EQ(data.records.size(), 12u);
    EXPECT_TRUE(data.records[5].Has(core::FrameRecord::kUnreadable));
    const auto column = [&](int frame) {
        return form->ActivityStrip->Columns().at(static_cast<std::size_t>(form->TrackBar1->HandleCentreX(frame / 2)));
    };
    EXPECT_FALSE(column(5).scanned);
    EXPECT_TRUE(column(2).scanned);
    EXPECT_TRUE(column(8).scanned);

    const core::FileHandle h = core::FileOpenReadUnlocked(medium->Path());
    core::RecordingIdentity identity;
    ASSERT_TRUE(core::IdentifyRecording(h, 12, identity));
    core::FileClose(h);
    const std::string key = core::ScanKey({});
    const std::string cache = core::ScanCacheFolder() + "/" + core::ScanCacheName(identity, key);
    core::ScanState kept;
    ASSERT_TRUE(core::LoadScanCache(cache, identity, key, 12, kept));
    EXPECT_EQ(kept.records.size(), 5u) << "only the records before the slot it could not read";

    // The same bytes scanned where nothing fails.
    const std::string plain = WriteRecording("plain.rec", Frames(12, kFirstSeed));
    const core::FileHandle p = core::FileOpenReadUnlocked(plain);
    core::ScanState clean;
    ASSERT_EQ(core::ScanRecording(p, 12, {}, clean), core::ScanEnd::Done);
    core::FileClose(p);

    Open(medium->Path());
    ASSERT_TRUE(scanned());
    EXPECT_EQ(medium->FailedReads(), 1);
    EXPECT_EQ(data.records, clean.records);
    EXPECT_TRUE(column(5).scanned);
    ASSERT_TRUE(core::LoadScanCache(cache, identity, key, 12, kept));
    EXPECT_EQ(kept.records.size(), 12u);
}

// --- Hostile pictures in slots ----------------------------------------------

Bytes SlotFor(std::int32_t number, const Bytes& picture, std::optional<std::uint32_t> length = {})
{
    recmaker::SlotFields fields;
    fields.frameNumber = number;
    fields.pictureLength = length;
    fields.second = 9;
    return recmaker::MakeSlot(fields, picture);
}

void Put16(Bytes& b, std::size_t at, std::uint16_t v)
{
    b[at] = static_cast<std::uint8_t>(v >> 8);
    b[at + 1] = static_cast<std::uint8_t>(v);
}

// The frame size in the first SOF marker.
Bytes WithSize(Bytes jpeg, std::uint16_t width, std::uint16_t height)
{
    for (std::size_t i = 2; i + 9 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) {
            Put16(jpeg, i + 5, height);
            Put16(jpeg, i + 7, width);
            return jpeg;
        }
    ADD_FAILURE() << "no SOF marker";
    return jpeg;
}

// A real progressive picture's tables and frame header, then `scans` luma AC
// refinement scans, each one long end-of-band run: a few bytes that make
// libjpeg walk every block again. libjpeg only warns about the repeats. The
// real scans are left out: at a larger size their data would run out, and
// libjpeg skips the rest of a stream that ran out cheaply.
Bytes ProgressiveBomb(std::uint16_t width, std::uint16_t height, int scans)
{
    Bytes jpeg = WithSize(recmaker::EncodePicture(640, 480, 8, 20, true), width, height);
    std::size_t at = 2;
    while (at + 3 < jpeg.size() && jpeg[at + 1] != 0xDA)
        at += 2 + (jpeg[at + 2] << 8 | jpeg[at + 3]);
    jpeg.resize(at);
    // AC table 1: the one symbol "EOB run of 2^14 + 14 bits", coded as a single 0 bit.
    const Bytes table = {0xFF, 0xC4, 0x00, 0x14, 0x11, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xE0};
    jpeg.insert(jpeg.end(), table.begin(), table.end());
    Bytes scan = {0xFF, 0xDA, 0x00, 0x08, 1, 1, 0x01, 1, 63, 0x10};
    const std::size_t blocks = ((width + 7u) / 8) * ((height + 7u) / 8);
    std::vector<bool> bits;
    for (std::size_t left = 0; left < blocks; left += 32767) {
        bits.push_back(false);
        bits.insert(bits.end(), 14, true);  // a run of 32767 blocks
    }
    while (bits.size() % 8 != 0)
        bits.push_back(true);
    for (std::size_t i = 0; i < bits.size(); i += 8) {
        std::uint8_t byte = 0;
        for (std::size_t j = 0; j < 8; ++j)
            byte = static_cast<std::uint8_t>(byte << 1 | bits[i + j]);
        scan.push_back(byte);
        if (byte == 0xFF)
            scan.push_back(0);  // stuffed
    }
    for (int i = 0; i < scans; ++i)
        jpeg.insert(jpeg.end(), scan.begin(), scan.end());
    jpeg.push_back(0xFF);
    jpeg.push_back(0xD9);
    return jpeg;
}

long MaxRssMiB()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

struct HostileCase {
    const char* name;
    std::function<Bytes()> slot;
};

void PrintTo(const HostileCase& c, std::ostream* out)
{
    *out << c.name;
}

class HostilePicture : public Fault, public ::testing::WithParamInterface<HostileCase> { };

TEST_P(HostilePicture, IsNoFrameAndTheShownPictureStays)
{
    const Bytes slot = GetParam().slot();
    ASSERT_EQ(slot.size(), kSlotSize);
    Open(WriteRecording("rec.bin", {FrameSlot(0, 30), slot}));
    ASSERT_EQ(form->Image1->Canvas(), Decoded(0));
    const long rssBefore = MaxRssMiB();

    EXPECT_EQ(Load(1), LoadFrameResult::NotAFrame);
    EXPECT_EQ(form->Image1->Canvas(), Decoded(0));
    EXPECT_EQ(Labels(), "1 2009/12/31 15:30:09") << "the header was good";
    EXPECT_FALSE(State.ShownPictureKept) << "a capture must not save what is not shown";
    EXPECT_TRUE(seams.boxes.empty());
    // A loose guard only: the decoder's own caps keep it far below this.
    EXPECT_LT(MaxRssMiB() - rssBefore, 400);
}

INSTANTIATE_TEST_SUITE_P(Cases, HostilePicture,
    ::testing::Values(
        // 2,400 scans at the device's size, over the scan cap.
        HostileCase {"progressiveBomb", [] { return SlotFor(1, ProgressiveBomb(640, 480, 2400)); }},
        // Under the scan cap, but each scan over 16 Mpixel: over the scans-times-pixels
        // cap. Its 3 KB are padded, as a device length is over 4096.
        HostileCase {"progressiveBombAtTheSizeCap", [] { return SlotFor(1, ProgressiveBomb(4096, 4096, 90), 8000); }},
        HostileCase {"zeroHeight", [] { return SlotFor(1, WithSize(test::Picture(31), 640, 0)); }},
        HostileCase {"emptyPicture", [] { return SlotFor(1, Bytes(4097, 0), 4097); }},
        HostileCase {"garbage", [] { return SlotFor(1, Bytes(40000, 0xA5)); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HostilePictureShape, TheBombsAreWhatTheyClaim)
{
    // Guards the cases above: more scans than the cap, inside a slot.
    const Bytes bomb = ProgressiveBomb(640, 480, 2400);
    int scans = 0;
    for (std::size_t i = 0; i + 1 < bomb.size(); ++i)
        scans += bomb[i] == 0xFF && bomb[i + 1] == 0xDA;
    EXPECT_EQ(scans, 2400);
    EXPECT_LE(bomb.size(), kDataAreaSize);
    // Within the caps libjpeg takes them: the cases fail on the caps alone.
    for (const std::uint16_t side : {480, 4096}) {
        QImage image;
        const Bytes few = ProgressiveBomb(side, side, 5);
        EXPECT_TRUE(platform::DecodeJpeg(few.data(), few.size(), image)) << side;
        EXPECT_EQ(image.width(), side);
    }
}

// --- Recordings of unusual sizes --------------------------------------------

TEST_F(Fault, AZeroByteRecordingOpensEmptyAndPlaysToItsEndAtOnce)
{
    const std::string path = dir / "empty.bin";
    recmaker::WriteFile(path, {});
    const QImage startup = form->Image1->Canvas();
    Open(path);
    EXPECT_EQ(State.LoadState, LoadStateValue::Loaded);
    EXPECT_EQ(form->Label5->Caption(), "0");
    EXPECT_EQ(Labels(), "------- ----/--/-- --:--:--");
    EXPECT_EQ(form->Image1->Canvas(), startup);
    EXPECT_FALSE(fs::exists(Paths().TempJpegPath)) << "no frame, no scratch picture";

    Record();
    Play();
    EXPECT_EQ(BoxTexts(), std::vector<QString> {Tr(Text::PlayFinished)});
    EXPECT_EQ(ClipFrames(), std::vector<int> {});
    EXPECT_FALSE(Recording());
    EXPECT_FALSE(fs::exists(Paths().TempJpegPath));
}

TEST_F(Fault, ARecordingOver4GiBCountsAndReadsUpToItsLastSlot)
{
    // Sparse: slot 0, slot 65534 and, past 4 GiB, one more that must stay out of reach.
    const std::string path = dir / "big.bin";
    {
        const core::FileHandle h = core::FileCreate(path);
        ASSERT_NE(h, core::kNoFile);
        const auto put = [&](std::uint64_t slot, const Bytes& bytes) {
            ASSERT_EQ(::pwrite(h, bytes.data(), bytes.size(), static_cast<off_t>(slot * kSlotSize)),
                static_cast<ssize_t>(bytes.size()));
        };
        put(0, FrameSlot(0, 30));
        put(65534, FrameSlot(65534, 31));
        put(65536, FrameSlot(65536, 32));
        core::FileClose(h);
    }
    Open(path);
    ASSERT_EQ(Total(), 65535u);

    EXPECT_EQ(Load(65534), LoadFrameResult::Shown);
    EXPECT_EQ(form->Label1->Caption(), "65534");
    EXPECT_EQ(form->Image1->Canvas(), Decoded(1));
    EXPECT_EQ(Load(65535), LoadFrameResult::NotAFrame) << "Total itself is read: a hole of zeros";
    EXPECT_EQ(Load(65536), LoadFrameResult::BeyondEnd) << "65536 slots would wrap the 32-bit offset to slot 0";
    EXPECT_EQ(form->Image1->Canvas(), Decoded(1));
    EXPECT_EQ(form->Label1->Caption(), "65534");
}

// --- A volume that does not answer ----------------------------------------

using Request = test::FaultyMedium::Request;

// A card reader that hangs: a writable FUSE mount whose statfs, open and
// create wait until the test releases them. Listing it must ask it nothing,
// and writing the clock file to it must not hold the window past its limit.
class SilentVolume : public ::testing::Test {
protected:
    SilentVolume()
    {
        ResetPlayerState();
        InitWorkPaths(dir.path());
    }
    ~SilentVolume() override
    {
        medium.reset();
        ResetPlayerState();
    }
    // A fresh mount at `folder`, holding the clock file with `bytes` or none.
    bool Mount(const std::string& folder, std::optional<Bytes> bytes)
    {
        // The mount table names the mount point by its real path.
        root = (fs::canonical(dir.path()) / folder).string();
        fs::create_directory(root);
        medium.reset();
        medium = std::make_unique<test::FaultyMedium>(
            root, "timesync.bin", std::move(bytes), test::FaultyMedium::Access::Writable);
        return medium->Mounted();
    }

    test::TempDir dir;
    test::Seams seams;
    std::string root;
    std::unique_ptr<test::FaultyMedium> medium;
};

// Releases the medium after `after` or when destroyed, whichever is first, so
// a regression that waits on the medium fails an assertion instead of hanging.
class Watchdog {
public:
    Watchdog(test::FaultyMedium& medium, std::chrono::seconds after)
        : thread_([this, &medium, after] {
            std::unique_lock lock(mutex_);
            fired_ = !done_.wait_for(lock, after, [this] { return stop_; });
            medium.Release();
        })
    {
    }
    ~Watchdog()
    {
        {
            const std::lock_guard lock(mutex_);
            stop_ = true;
        }
        done_.notify_all();
        thread_.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;
    bool Fired() const { return fired_; }

private:
    std::atomic<bool> fired_ {false};
    std::mutex mutex_;
    std::condition_variable done_;
    bool stop_ = false;
    std::thread thread_;  // last: starts once the rest exists
};

// A scan stuck in a read on a card reader that hangs: closing the window
// goes on without waiting for it. (This medium serves one request at a time,
// so the test touches it no more until it is released.)
TEST_F(MediumFault, AScanStuckInAReadIsLeftToItself)
{
    Bytes bytes;
    for (const Bytes& slot : Frames(8, kFirstSeed))
        bytes.insert(bytes.end(), slot.begin(), slot.end());
    fs::create_directory(dir / "card");
    medium = std::make_unique<test::FaultyMedium>(dir / "card", "rec.bin", std::move(bytes));
    if (!medium->Mounted())
        GTEST_SKIP() << "FUSE cannot mount here (needs /dev/fuse, root and libfuse3)";
    // The last slot's header hangs: the scan's first pass reaches it, the frame shown does not.
    medium->StallReads(7 * 65536, 7 * 65536 + 512);
    form->SetScan(player::ScanMode::On);
    Open(medium->Path());
    ASSERT_EQ(State.LoadState, LoadStateValue::Loaded);
    const Watchdog watchdog(*medium, std::chrono::seconds(20));
    ASSERT_TRUE(medium->WaitForStall());

    form.reset();
    EXPECT_FALSE(watchdog.Fired()) << "closing waited for the hung read";
    EXPECT_EQ(player::Timeline::RunningWorkers(), 1) << "the scan is still in its read";

    medium->Release();
    EXPECT_TRUE(QTest::qWaitFor([] { return player::Timeline::RunningWorkers() == 0; }, 10000))
        << "once the read returns, the scan sees it was told to stop";
}

// A tick count that each wait moves straight to its deadline.
class FakeTicks {
public:
    explicit FakeTicks(std::uint32_t start)
        : now(start)
    {
        previousTicks_ = platform::SetTickSource([this] { return now; });
        previousWait_ = platform::SetWaitHook([this](std::uint32_t from, std::uint32_t deadline) {
            ++waits;
            longest = std::max(longest, deadline - from);
            now = deadline;
        });
    }
    ~FakeTicks()
    {
        platform::SetTickSource(previousTicks_);
        platform::SetWaitHook(previousWait_);
    }
    FakeTicks(const FakeTicks&) = delete;
    FakeTicks& operator=(const FakeTicks&) = delete;

    std::uint32_t now;
    int waits = 0;
    std::uint32_t longest = 0;  // the longest stretch without processing events

private:
    platform::TickSource previousTicks_;
    platform::WaitHook previousWait_;
};

TEST_F(SilentVolume, TheWindowsAndTheDriveListComeUpWithoutAskingIt)
{
    if (!Mount("card", std::nullopt))
        GTEST_SKIP() << "FUSE cannot mount here (needs /dev/fuse, root and libfuse3)";
    medium->Block();
    const int before = medium->Requests();
    Watchdog watchdog(*medium, std::chrono::seconds(10));
    {
        TForm1 form1;
        TForm2 form2;
        form1.SetClockWindow(&form2);
        form1.show();
        form1.N4->trigger();  // "Sync time"
        QCoreApplication::processEvents();
        ASSERT_TRUE(form2.isVisible());
        form2.DriverList->showPopup();
        QCoreApplication::processEvents();
        const int listed = form2.DriverList->IndexOfRoot(root);
        form2.DriverList->hidePopup();
        // Read while the medium is still held: a request that waited out the
        // watchdog shows here.
        EXPECT_EQ(medium->Requests(), before)
            << "statfs " << medium->Requests(Request::Statfs) << ", open " << medium->Requests(Request::Open)
            << ", create " << medium->Requests(Request::Create);
        EXPECT_GE(listed, 0) << root << " is not in the drive list";
        form1.SetClockWindow(nullptr);
    }
}

TEST_F(SilentVolume, TheClockFileFailsAtTheLimitAndTheLateOpenWritesNothing)
{
    struct Case {
        const char* name;
        std::optional<Bytes> file;  // timesync.bin before the click
        Request held;  // where the write waits
    };
    const Bytes old = {0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xCB, 0xCC, 0xCD};
    const Case cases[] = {{"absent", std::nullopt, Request::Create}, {"present", old, Request::Open}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!Mount(c.name, c.file))
            GTEST_SKIP() << "FUSE cannot mount here (needs /dev/fuse, root and libfuse3)";
        medium->Block();
        Watchdog watchdog(*medium, std::chrono::seconds(10));
        TForm2 form2;
        const int listed = form2.DriverList->IndexOfRoot(root);
        ASSERT_GE(listed, 0) << root << " is not in the drive list";
        form2.DriverList->setCurrentIndex(listed);
        seams.boxes.clear();
        {
            // The wait spans the tick count's wrap.
            const std::uint32_t start = 0xFFFFF000u;
            FakeTicks ticks(start);
            form2.Button1->click();
            EXPECT_EQ(ticks.now - start, 5000u) << "gives up at the limit, not before";
            EXPECT_GT(ticks.waits, 1);
            EXPECT_LE(ticks.longest, 10u) << "events run at least every 10 ticks meanwhile";
        }
        // Literal English: the clock window shows it in both builds.
        test::ExpectOneBox(
            seams, "Can't create the file, please check your disc!", "Tavro Player", platform::BoxIcon::Error, &form2);
        EXPECT_TRUE(medium->WaitFor(c.held)) << "the write never reached the medium";
        EXPECT_FALSE(watchdog.Fired()) << "the window waited for the medium";

        medium->Release();
        if (c.file) {
            EXPECT_TRUE(medium->WaitFor(Request::Close)) << "the late open's handle stays open";
            EXPECT_EQ(medium->Bytes(), *c.file);
        } else {
            EXPECT_TRUE(medium->WaitFor(Request::Unlink)) << "the late create's file stays";
            EXPECT_FALSE(medium->FileExists());
        }
        EXPECT_EQ(medium->Requests(Request::Write), 0) << "written after the user was told it failed";
    }
}

TEST_F(SilentVolume, AMountPointWhoseNameIsNotUtf8GetsTheClockFileAtItsRealPath)
{
    // Latin-1 "café", as the mount table gives it: the byte E9 alone is no UTF-8.
    if (!Mount("caf\xe9", std::nullopt))
        GTEST_SKIP() << "FUSE cannot mount here (needs /dev/fuse, root and libfuse3)";
    TForm2 form2;
    const int listed = form2.DriverList->IndexOfRoot(root);
    ASSERT_GE(listed, 0) << "the mount table's bytes are the root's";
    EXPECT_EQ(form2.DriverList->itemText(listed), QFile::decodeName(QByteArray::fromStdString(root)));
    form2.DriverList->setCurrentIndex(listed);
    form2.Button1->click();
    EXPECT_TRUE(medium->FileExists()) << "written elsewhere, or not at all";
    EXPECT_EQ(medium->Bytes().size(), 11u);
    ASSERT_EQ(seams.boxes.size(), 1u);
    EXPECT_EQ(seams.boxes.front().icon, platform::BoxIcon::None) << seams.boxes.front().text.toStdString();
}

// --- A recording whose medium stops answering ------------------------------

// The recording's open and its reads wait for a hung medium only up to the
// time limit (shortened here), and then fail as an unreadable file does. The
// handle a stuck call holds is left to it: closing it would wait too.
class StalledMedium : public MediumFault {
protected:
    static constexpr auto kLimit = std::chrono::milliseconds(300);

    StalledMedium()
        : previousLimits_(core::SetFileTimeLimits({kLimit, std::chrono::milliseconds(100)}))
        , previousCursor_(platform::SetBusyCursorHandler([this](bool busy) { busyCursor.push_back(busy); }))
    {
    }
    ~StalledMedium() override
    {
        core::SetFileTimeLimits(previousLimits_);
        platform::SetBusyCursorHandler(previousCursor_);
    }
    // Once the medium answers, until the calls given up on have returned.
    void WaitForStuckCalls() const
    {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (core::HeldByStuckCall(medium->Path()) && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::yield();
        EXPECT_FALSE(core::HeldByStuckCall(medium->Path()));
    }
    // Runs `action` on the blocked medium: how long it took.
    std::chrono::milliseconds Timed(const std::function<void()>& action)
    {
        const auto start = std::chrono::steady_clock::now();
        action();
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    }

    std::vector<bool> busyCursor;  // each change, in order

private:
    core::FileTimeLimits previousLimits_;
    platform::BusyCursorHandler previousCursor_;
};

TEST_F(StalledMedium, OpeningGivesUpAtTheLimitWithFileErrorAndWorksOnceTheMediumAnswers)
{
    if (!MountFrames(8, false))
        GTEST_SKIP() << "FUSE cannot mount here (needs /dev/fuse, root and libfuse3)";
    medium->Block();
    Watchdog watchdog(*medium, std::chrono::seconds(10));
    const auto waited = Timed([&] { Open(medium->Path()); });
    test::ExpectOneBox(seams, Tr(Text::FileError), Tr(Text::TavroPlayer), platform::BoxIcon::Error, form.get());
    EXPECT_EQ(State.LoadState, LoadStateValue::FileError);
    EXPECT_TRUE(medium->WaitFor(Request::Open)) << "the open reached the medium";
    EXPECT_GE(waited, kLimit) << "gave up before the limit";
    EXPECT_EQ(busyCursor, (std::vector<bool> {true, false}));

    // The window answers at once while the medium still hangs, and opening
    // the recording again fails at once: the stuck open holds it.
    Step();
    Open(medium->Path());
    EXPECT_EQ(BoxTexts(), (std::vector<QString> {Tr(Text::FileError), Tr(Text::FileError), Tr(Text::FileError)}));
    EXPECT_EQ(medium->Requests(Request::Open), 1) << "asked the hung medium again";
    EXPECT_EQ(busyCursor.size(), 2u);
    EXPECT_FALSE(watchdog.Fired()) << "the window waited for the medium";

    medium->Release();
    EXPECT_TRUE(medium->WaitFor(Request::Close)) << "the late open's handle is closed where it was opened";
    WaitForStuckCalls();
    seams.boxes.clear();
    Open(medium->Path());
    EXPECT_TRUE(seams.boxes.empty());
    EXPECT_EQ(State.LoadState, LoadStateValue::Loaded);
    EXPECT_EQ(form->Label5->Caption(), "8");
    EXPECT_EQ(form->Image1->Canvas(), Decoded(0));
}

TEST_F(StalledMedium, AStalledReadFailsAtTheLimitAndSoDoesItsReopenWhileTheReadHoldsTheFile)
{
    if (!MountFrames(8))
        GTEST_SKIP() << "FUSE cannot mount here (needs /dev/fuse, root and libfuse3)";
    ASSERT_TRUE(seams.boxes.empty());
    // The timeline's reader of the recorded times has its own handle: done with it first.
    ASSERT_TRUE(QTest::qWaitFor([] { return player::Timeline::RunningWorkers() == 0; }, 10000));
    const int closes = medium->Requests(Request::Close);
    const int reads = medium->Requests(Request::Read);
    const int opens = medium->Requests(Request::Open);
    medium->Block();
    Watchdog watchdog(*medium, std::chrono::seconds(10));

    const auto waited = Timed([&] { Step(); });
    // The read counts as failed, and so does the one reopen: the stuck read
    // holds the file, its lock included, as another program would.
    test::ExpectOneBox(seams, Tr(Text::FileError), Tr(Text::TavroPlayer), platform::BoxIcon::Error, form.get());
    EXPECT_EQ(State.LoadState, LoadStateValue::FileError);
    EXPECT_EQ(Labels(), "0 ----/--/-- --:--:--");
    EXPECT_EQ(form->Image1->Canvas(), Decoded(0));
    EXPECT_EQ(medium->Requests(Request::Read), reads + 1) << "the read reached the medium";
    EXPECT_GE(waited, kLimit) << "gave up before the limit";
    EXPECT_EQ(medium->Requests(Request::Open), opens) << "the reopen asked the hung medium";
    EXPECT_EQ(busyCursor, (std::vector<bool> {true, false}));
    EXPECT_EQ(medium->Requests(Request::Close), closes) << "a handle was closed under the stuck read";

    Step();
    EXPECT_EQ(BoxTexts(), (std::vector<QString> {Tr(Text::FileError), Tr(Text::FileError)}));
    EXPECT_FALSE(watchdog.Fired()) << "the window waited for the medium";

    // Once the medium answers, the stuck read's thread closes its handle.
    medium->Release();
    EXPECT_TRUE(medium->WaitFor(Request::Close, closes + 1));
    WaitForStuckCalls();
    seams.boxes.clear();
    Open(medium->Path());
    EXPECT_EQ(State.LoadState, LoadStateValue::Loaded);
    Step();
    EXPECT_TRUE(seams.boxes.empty());
    EXPECT_EQ(form->Image1->Canvas(), Decoded(1));
}

}  // namespace
