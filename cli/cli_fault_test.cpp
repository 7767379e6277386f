// The tool under faults provoked for real: its own recording named as the
// output, false slot headers, unreadable sectors and stalled reads on a FUSE
// medium, a file system that refuses no-replace renames and hard links, stop
// signals (Ctrl-C during a scan among them), and the odd cases that lost
// counts or reasons.
#include "cli_test_support.h"
#include "core/files.h"
#include "core/scan_cache.h"
#include "fuse_fault.h"
#include "recmaker.h"
#include "scenes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace clitest;
using nlohmann::json;

namespace {

constexpr std::size_t kSlot = recmaker::kSlotSize;

// Frames 0 to count - 1, one second apart, 320 x 240 pictures.
Bytes Frames(int count)
{
    Bytes file;
    for (int i = 0; i < count; ++i)
        Append(file, Slot(i, static_cast<std::uint8_t>(i), Picture(static_cast<std::uint32_t>(i))));
    return file;
}

mode_t ModeOf(const std::string& path)
{
    struct stat st { };
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// --- Data loss and false success ---------------------------------------------

TEST(SameFile, ExportNeverReplacesTheRecordingItReads)
{
    TempDir dir;
    const std::string rec = dir / "trip.mp4";
    recmaker::WriteFile(rec, Frames(3));
    const Bytes before = ReadBytes(rec);
    ASSERT_EQ(::link(rec.c_str(), (dir / "hard.mkv").c_str()), 0);
    ASSERT_EQ(::symlink(rec.c_str(), (dir / "soft.avi").c_str()), 0);
    for (const char* out : {"trip.mp4", "hard.mkv", "soft.avi"}) {
        ExpectFailure(Tavro({"export", rec, dir / out, "--force"}), 2, "is the recording");
        const Result r = Tavro({"export", rec, dir / out, "--force", "--progress"});
        EXPECT_NE(r.out.find("error same-file " + dir / out), std::string::npos) << r.out;
    }
    EXPECT_EQ(ReadBytes(rec), before);
    EXPECT_EQ(FilesIn(dir.path()), 3u);
}

TEST(Salvage, AFalseHeaderNeverHidesARealSlot)
{
    TempDir dir;
    // A piece that looks like a slot (length 5000, a start of picture) but
    // holds no picture, overlapping the real frame 0 that follows it.
    Bytes image(4096, 0x5A);
    const Bytes fake = Slot(77, 0, [] {
        Bytes garbage = {0xFF, 0xD8};
        garbage.resize(5000, 0x11);
        return garbage;
    }());
    std::copy_n(fake.begin(), image.size(), image.begin());
    const Bytes frames = Frames(10);
    Append(image, frames);
    recmaker::WriteFile(dir / "card.img", image);

    const Result r = Tavro({"salvage", dir / "card.img", dir / "rescued.rec"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("dropped: slot at byte 0 (frame 77"), std::string::npos) << r.out;
    EXPECT_EQ(ReadBytes(dir / "rescued.rec"), frames);
}

TEST(PartFiles, AreVisibleAndFitANameLimitHoweverLongTheOutput)
{
    TempDir dir;
    const std::string rec = dir / "r.rec";
    recmaker::WriteFile(rec, Frames(2));
    const std::string name = std::string(246, 'v') + ".mkv";  // 250 bytes, a name's limit is 255
    const Result r = Tavro({"export", rec, dir / name, "--progress"});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::size_t at = r.out.find("temporary ");
    ASSERT_NE(at, std::string::npos) << r.out;
    const std::string part = r.out.substr(at + 10, r.out.find('\n', at) - at - 10);
    const std::string base = fs::path(part).filename().string();
    EXPECT_LE(base.size(), 255u);
    EXPECT_NE(base.find(".part-"), std::string::npos) << base;
    EXPECT_NE(base[0], '.');
    EXPECT_TRUE(fs::exists(dir / name));
    EXPECT_FALSE(fs::exists(part));
}

TEST(Modes, FilesMadeFollowTheUmaskAndAReplacedVideoKeepsItsMode)
{
    TempDir dir;
    const std::string rec = dir / "r.rec";
    recmaker::WriteFile(rec, Frames(2));
    const mode_t old = ::umask(0002);
    EXPECT_EQ(Tavro({"export", rec, dir / "v.mkv"}).code, 0);
    EXPECT_EQ(Tavro({"salvage", rec, dir / "s.rec"}).code, 0);
    EXPECT_EQ(Tavro({"extract", rec, dir / "pictures"}).code, 0);
    recmaker::WriteFile(dir / "kept.avi", Bytes(10, 1));
    ASSERT_EQ(::chmod((dir / "kept.avi").c_str(), 0600), 0);
    EXPECT_EQ(Tavro({"export", rec, dir / "kept.avi", "--force"}).code, 0);
    ::umask(old);
    EXPECT_EQ(ModeOf(dir / "v.mkv"), 0664u);
    EXPECT_EQ(ModeOf(dir / "s.rec"), 0664u);
    EXPECT_EQ(ModeOf(dir / "pictures/091231_153000_1.jpg"), 0664u);
    EXPECT_EQ(ModeOf(dir / "kept.avi"), 0600u);
}

// --force over a link replaces the link, never its target; the video then
// gets the umask's mode, not the link's own 0777.
TEST(Modes, AVideoWhereALinkWasGetsTheUmasksMode)
{
    TempDir dir;
    const std::string rec = dir / "r.rec";
    recmaker::WriteFile(rec, Frames(2));
    recmaker::WriteFile(dir / "target.mkv", Bytes(10, 1));
    ASSERT_EQ(::chmod((dir / "target.mkv").c_str(), 0600), 0);
    ASSERT_EQ(::symlink("target.mkv", (dir / "link.mkv").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere.mkv", (dir / "dangling.mkv").c_str()), 0);
    const mode_t old = ::umask(0022);
    for (const char* name : {"link.mkv", "dangling.mkv"}) {
        const Result r = Tavro({"export", rec, dir / name, "--force"});
        EXPECT_EQ(r.code, 0) << name << ": " << r.err;
        struct stat st { };
        EXPECT_EQ(::lstat((dir / name).c_str(), &st), 0) << name;
        EXPECT_TRUE(S_ISREG(st.st_mode)) << name << ": the link itself is replaced";
        EXPECT_EQ(st.st_mode & 07777, 0644u) << name;
    }
    ::umask(old);
    EXPECT_EQ(ReadBytes(dir / "target.mkv"), Bytes(10, 1));
    EXPECT_EQ(ModeOf(dir / "target.mkv"), 0600u);
    EXPECT_FALSE(fs::exists(dir / "nowhere.mkv"));
}

TEST(ExtractFailure, CountsThePicturesWrittenBefore)
{
    TempDir dir;
    const std::string rec = dir / "r.rec";
    recmaker::WriteFile(rec, Frames(5));
    // Every name frame 3 could take is taken.
    fs::create_directory(dir / "p");
    for (int k = 1; k <= 999; ++k)
        recmaker::WriteFile(dir / ("p/091231_153003_" + std::to_string(k) + ".jpg"), Bytes(1, 0));
    const Result r = Tavro({"extract", rec, dir / "p"});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "wrote 3 pictures before the failure\n");
    EXPECT_NE(r.err.find("no free name"), std::string::npos) << r.err;
}

TEST(Export, AnAviKeepsAnHourLongPauseAt25FramesASecond)
{
    TempDir dir;
    Bytes file;
    for (int i = 0; i < 50; ++i) {
        recmaker::SlotFields f;
        f.frameNumber = i;
        f.hour = i < 25 ? 15 : 16;
        f.minute = 30;
        f.second = 0;
        Append(file, recmaker::MakeSlot(f, Picture(static_cast<std::uint32_t>(i % 3))));
    }
    recmaker::WriteFile(dir / "r.rec", file);
    const Result r = Tavro({"export", dir / "r.rec", dir / "v.avi", "--keep-gaps"});
    ASSERT_EQ(r.code, 0) << r.err;
    const Video v = ReadVideo(dir / "v.avi");
    ASSERT_GE(v.ms.size(), 50u);
    // The first frame after the pause is shown an hour after the last one before it.
    EXPECT_NEAR(static_cast<double>(v.ms.back() - v.ms.front()), 3600000.0 + 960.0, 40.0);
}

// Every frame reported written is in the video, however the recorded clock moves.
TEST(Export, AClockMovingBackwardsLosesNoFrameOfAnMp4)
{
    TempDir dir;
    Bytes file;
    // Four frames a second; the clock is set back by six seconds after second 9.
    constexpr int kFrames = 60;
    for (int i = 0; i < kFrames; ++i) {
        const int second = i < 40 ? i / 4 : i / 4 - 6;
        Append(file, Slot(i, static_cast<std::uint8_t>(second), Picture(static_cast<std::uint32_t>(i % 4))));
    }
    recmaker::WriteFile(dir / "r.rec", file);
    for (const bool keepGaps : {false, true}) {
        std::vector<std::string> args = {"export", dir / "r.rec", dir / "v.mp4", "--force"};
        if (keepGaps)
            args.push_back("--keep-gaps");
        const Result r = Tavro(args);
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_NE(r.out.find(": 60 frames"), std::string::npos) << r.out;
        const Video v = ReadVideo(dir / "v.mp4");
        EXPECT_EQ(v.decoded, kFrames) << "keep gaps " << keepGaps;
        EXPECT_EQ(v.packets.size(), std::size_t {kFrames}) << "keep gaps " << keepGaps;
    }
}

TEST(Messages, NameNoRangeThatWasNotGiven)
{
    TempDir dir;
    recmaker::WriteFile(dir / "empty.rec", Bytes(kSlot, 0));
    const Result extract = Tavro({"extract", dir / "empty.rec", dir / "p"});
    const Result exporter = Tavro({"export", dir / "empty.rec", dir / "v.mkv"});
    for (const Result& r : {extract, exporter}) {
        ExpectFailure(r, 1, "no frame");
        EXPECT_EQ(r.err.find("range"), std::string::npos) << r.err;
    }
}

// --- A medium that fails, stalls or refuses ----------------------------------

class Medium : public ::testing::Test {
protected:
    ~Medium() override { medium.reset(); }

    // Serves `bytes` as mount/rec.bin, or an empty writable root.
    bool Mount(std::optional<Bytes> bytes, test::FaultyMedium::Access access = test::FaultyMedium::Access::ReadOnly)
    {
        fs::create_directory(dir / "mount");
        medium = std::make_unique<test::FaultyMedium>(dir / "mount", "rec.bin", std::move(bytes), access);
        return medium->Mounted();
    }

    TempDir dir;
    std::unique_ptr<test::FaultyMedium> medium;
};

// 1,000 unreadable bytes at the start of slot 5: its header and the start of its picture.
class UnreadableSector : public Medium {
protected:
    void SetUp() override
    {
        if (!Mount(Frames(12)))
            GTEST_SKIP() << "no FUSE here";
        medium->FailRange(5 * kSlot, 5 * kSlot + 1000);
        rec = medium->Path();
    }
    std::string rec;
};

TEST_F(UnreadableSector, VerifyNamesTheSlotAndItsReasonAndGoesOn)
{
    const Result r = Tavro({"verify", rec});
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.out.find("slot 5: unreadable (Input/output error)\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("12 slots checked: frame 11, unreadable 1\n"), std::string::npos) << r.out;
    const Result j = Tavro({"verify", rec, "--json"});
    EXPECT_EQ(j.Json()["not_frames"][0]["reason"], "Input/output error");
}

TEST_F(UnreadableSector, ExportAndExtractSkipTheSlotWithAWarning)
{
    const Result e = Tavro({"export", rec, dir / "v.mkv"});
    ASSERT_EQ(e.code, 0) << e.err;
    EXPECT_NE(e.err.find("unreadable 1"), std::string::npos) << e.err;
    EXPECT_EQ(ReadVideo(dir / "v.mkv").packets.size(), 11u);

    const Result x = Tavro({"extract", rec, dir / "p"});
    ASSERT_EQ(x.code, 0) << x.err;
    EXPECT_NE(x.err.find("skipped 1 unreadable"), std::string::npos) << x.err;
    EXPECT_EQ(FilesIn(dir / "p"), 11u);
}

TEST_F(UnreadableSector, SalvageKeepsEverythingAroundTheUnreadableBlocks)
{
    const Result r = Tavro({"salvage", rec, dir / "s.rec"});
    ASSERT_EQ(r.code, 0) << r.err;
    // 1,000 bytes at 512-byte granularity: two blocks.
    EXPECT_NE(r.out.find("unreadable: bytes 327680 to 328703"), std::string::npos) << r.out;
    const Bytes all = Frames(12);
    Bytes expected(all.begin(), all.begin() + 5 * kSlot);
    expected.insert(expected.end(), all.begin() + 6 * kSlot, all.end());
    EXPECT_EQ(ReadBytes(dir / "s.rec"), expected);
}

// 80 frames of 320 x 240 at one a second, someone crossing at frames 20 to 31.
Bytes Crossing()
{
    scenes::Scene s;
    s.width = 320;
    s.height = 240;
    s.frames = 80;
    s.movers.push_back(scenes::CrossingPerson(20, 12, 30, 30, 160));
    const scenes::View view = scenes::DrawnView(s.width, s.height, 3);
    Bytes file;
    for (int i = 0; i < s.frames; ++i)
        Append(file, scenes::SceneSlot(view, s, i));
    return file;
}

// The cache in a folder of the test's own while it lives.
class CacheHome {
public:
    CacheHome() { ::setenv("XDG_CACHE_HOME", dir_.path().c_str(), 1); }
    ~CacheHome() { ::unsetenv("XDG_CACHE_HOME"); }
    CacheHome(const CacheHome&) = delete;
    CacheHome& operator=(const CacheHome&) = delete;

private:
    TempDir dir_;
};

// An SD reader that fails a range with EIO once, in the middle of the
// crossing: the run that met it says so and keeps nothing from that slot on,
// so the next run, the medium recovered, reads it again and finds what the
// clean recording holds, not the reduced result.
TEST_F(Medium, AReadErrorThatPassesIsToldAndReadAgainNextTime)
{
    const Bytes yard = Crossing();
    recmaker::WriteFile(dir / "clean.rec", yard);
    json clean;
    {
        const CacheHome home;
        clean = Tavro({"events", dir / "clean.rec", "--json"}).Json();
    }
    ASSERT_FALSE(clean["events"].empty());
    ASSERT_EQ(clean["unreadable"], json::array());

    struct Case {
        const char* where;
        std::uint64_t begin, end;  // the bytes of slot 25 that fail once
    };
    const Case cases[] = {{"header", 25 * kSlot, 25 * kSlot + 24}, {"picture", 25 * kSlot + 2512, 25 * kSlot + 2528}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        medium.reset();
        if (!Mount(yard))
            GTEST_SKIP() << "no FUSE here";
        const CacheHome home;
        medium->FailRange(c.begin, c.end, 1);
        const Result failed = Tavro({"events", medium->Path(), "--json"});
        EXPECT_EQ(medium->FailedReads(), 1);
        ASSERT_EQ(failed.code, 0) << failed.err;
        EXPECT_EQ(failed.err,
            "tavro: warning: skipped 1 unreadable slot (slot 25: Input/output error); the next run scans again from "
            "slot 25\n");
        const json told = failed.Json();
        EXPECT_EQ(told["unreadable"], json::parse(R"([{"slot": 25, "reason": "Input/output error"}])"));
        EXPECT_NE(told["events"], clean["events"]) << "the slot it could not read cut the crossing";

        // Kept: the records before the slot only.
        const core::FileHandle h = core::FileOpenReadUnlocked(medium->Path());
        core::RecordingIdentity identity;
        ASSERT_TRUE(core::IdentifyRecording(h, 80, identity));
        core::FileClose(h);
        const std::string key = core::ScanKey({});
        core::ScanState kept;
        ASSERT_TRUE(core::LoadScanCache(
            core::ScanCacheFolder() + "/" + core::ScanCacheName(identity, key), identity, key, 80, kept));
        EXPECT_EQ(kept.records.size(), 25u);

        const Result again = Tavro({"events", medium->Path(), "--json"});
        EXPECT_EQ(again.code, 0);
        EXPECT_EQ(again.err, "");
        EXPECT_EQ(again.Json()["events"], clean["events"]);
        EXPECT_EQ(again.Json()["unreadable"], json::array());
    }
}

// exFAT and network drivers refuse RENAME_NOREPLACE and hard links: the result still gets its name.
TEST_F(Medium, ResultsGetTheirNameWhereNoReplaceRenamesAreRefused)
{
    if (!Mount(std::nullopt, test::FaultyMedium::Access::Writable))
        GTEST_SKIP() << "no FUSE here";
    recmaker::WriteFile(dir / "r.rec", Frames(3));
    const Result e = Tavro({"export", dir / "r.rec", dir / "mount/v.mkv"});
    EXPECT_EQ(e.code, 0) << e.err;
    const Result s = Tavro({"salvage", dir / "r.rec", dir / "mount/s.rec"});
    EXPECT_EQ(s.code, 0) << s.err;
    EXPECT_EQ(medium->Names(), (std::vector<std::string> {"s.rec", "v.mkv"}));
    EXPECT_EQ(ReadVideo(dir / "mount/v.mkv").packets.size(), 3u);
    EXPECT_EQ(ReadBytes(dir / "mount/s.rec"), ReadBytes(dir / "r.rec"));
    // And the name is still never taken from an existing file.
    ExpectFailure(Tavro({"export", dir / "r.rec", dir / "mount/v.mkv"}), 2, "already exists");
}

TEST_F(Medium, ClockSaysWhyAReadOnlyCardTakesNoClockFile)
{
    if (!Mount(std::nullopt, test::FaultyMedium::Access::ReadOnly))
        GTEST_SKIP() << "no FUSE here";
    ExpectFailure(Tavro({"clock", dir / "mount", "--at", "2024-05-06T07:08"}), 2, "Read-only file system");
}

// The real binary, its output read through pipes.
class Child {
public:
    explicit Child(const std::vector<std::string>& args)
    {
        int out[2], err[2];
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::dup2(err[1], STDERR_FILENO);
            std::vector<char*> argv;
            for (const std::string& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(TAVRO_CLI_BINARY, argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        ::close(err[1]);
        out_ = out[0];
        err_ = err[0];
    }
    ~Child()
    {
        if (pid_ > 0 && !waited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(out_);
        ::close(err_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    // Reads stdout or stderr until it holds `text`; what it read, or nothing when `ms` passed first.
    std::optional<std::string> ReadUntil(bool fromErr, const std::string& text, int ms)
    {
        std::string& seen = fromErr ? errText_ : outText_;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (seen.find(text) == std::string::npos) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            pollfd p {fromErr ? err_ : out_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                return std::nullopt;
            char buffer[4096];
            const ssize_t n = ::read(p.fd, buffer, sizeof buffer);
            if (n <= 0)
                return std::nullopt;
            seen.append(buffer, static_cast<std::size_t>(n));
        }
        return seen;
    }
    int Wait()
    {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        waited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1, err_ = -1;
    std::string outText_, errText_;
    bool waited_ = false;
};

struct StopCase {
    const char* name;
    std::vector<std::string> args;  // after the program's name; REC and OUT/ stand for the paths
    int signal;
};

void PrintTo(const StopCase& c, std::ostream* os)
{
    *os << c.name;
}

class StopSignal : public Medium, public ::testing::WithParamInterface<StopCase> { };

// A read that never returns can't be interrupted; the tool still ends and leaves nothing.
TEST_P(StopSignal, EndsAStalledCommandAndLeavesNoFile)
{
    if (!Mount(Frames(8)))
        GTEST_SKIP() << "no FUSE here";
    fs::create_directory(dir / "out");
    // Slot 3's picture, but not its header: the export has begun writing when the stall comes.
    medium->StallReads(3 * kSlot + 1024, 3 * kSlot + 2048);
    std::vector<std::string> args = {"tavro"};
    for (std::string a : GetParam().args)
        args.push_back(a == "REC" ? medium->Path() : a.starts_with("OUT/") ? dir / ("out/" + a.substr(4)) : a);
    Child child(args);
    ASSERT_GT(child.pid(), 0);
    ASSERT_TRUE(medium->WaitForStall()) << child.ReadUntil(true, "\n", 1000).value_or("");
    ::kill(child.pid(), GetParam().signal);
    const std::optional<std::string> err = child.ReadUntil(true, "stopped", 5000);
    ASSERT_TRUE(err) << "still running 5 s after the signal";
    EXPECT_EQ(FilesIn(dir / "out"), 0u) << *err;
    medium->Release();
    EXPECT_EQ(child.Wait(), 2);
}

INSTANTIATE_TEST_SUITE_P(Commands, StopSignal,
    ::testing::Values(StopCase {"ExportOnSigterm", {"export", "REC", "OUT/v.mkv", "--progress"}, SIGTERM},
        StopCase {"SalvageOnSigint", {"salvage", "REC", "OUT/s.rec"}, SIGINT}),
    [](const auto& info) { return std::string(info.param.name); });

// Whether the tool has taken `signal` and gone back to waiting for the next:
// its main thread, which takes stop signals, asks the work to stop in between.
// Bounded, as a hang is a failure too.
bool TookSignal(pid_t pid, int signal)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < end) {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        bool pending = true, waiting = false;
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("State:", 0) == 0)
                waiting = line.find("S (sleeping)") != std::string::npos;
            else if (line.rfind("ShdPnd:", 0) == 0)
                pending = ((std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1) != 0;
        }
        if (!pending && waiting)
            return true;
        // Nothing tells when a signal is taken: look again shortly.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Four times over, 80 frames of 320 x 240 at one a second in which a person
// crosses at 20 to 31: 320 slots, enough for a report of the scan's progress
// (one every 256 frames), and four events.
Bytes Yards()
{
    const Bytes yard = Crossing();
    Bytes bytes;
    for (int copy = 0; copy < 4; ++copy)
        Append(bytes, yard);
    return bytes;
}

// Ctrl-C while `tavro events` scans keeps what it found, and the next run
// goes on from there to the events of a scan never stopped. The signal comes
// once the scan has reported slot 256 and is held in a read of slot 265's
// picture, during the last crossing.
TEST_F(Medium, EventsStoppedByCtrlCGoOnFromThereNextTime)
{
    if (!Mount(Yards()))
        GTEST_SKIP() << "no FUSE here";
    ::setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
    struct Unset {
        ~Unset() { ::unsetenv("XDG_CACHE_HOME"); }
    } unset;
    medium->StallReads(265 * kSlot + 1024, 265 * kSlot + 2048);
    Child child({"tavro", "events", medium->Path(), "--progress"});
    ASSERT_GT(child.pid(), 0);
    ASSERT_TRUE(child.ReadUntil(false, "progress 80\n", 60000)) << "no report of slot 256";
    ASSERT_TRUE(medium->WaitForStall());
    ASSERT_EQ(::kill(child.pid(), SIGINT), 0);
    // Released only once the stop is asked for: the scan then ends at the slot it waits for.
    ASSERT_TRUE(TookSignal(child.pid(), SIGINT));
    medium->Release();
    const std::optional<std::string> err = child.ReadUntil(true, "\n", 60000);
    ASSERT_TRUE(err) << "no message";
    EXPECT_EQ(child.Wait(), 2);
    // The model may not have taken every slot decoded before the stall when the stop came.
    unsigned done = 0;
    ASSERT_EQ(std::sscanf(err->c_str(), "tavro: interrupted after %u of 320 slots;", &done), 1) << *err;
    EXPECT_GE(done, 256u);
    EXPECT_LE(done, 265u);
    EXPECT_NE(err->find("; the scan goes on from slot " + std::to_string(done) + " next time\n"), std::string::npos)
        << *err;

    // Counted in bytes: both runs read every header, and check them again.
    const std::uint64_t before = medium->BytesAsked();
    const Result resumed = Tavro({"events", medium->Path(), "--json"});
    const std::uint64_t resumedReads = medium->BytesAsked() - before;
    const Result fresh = Tavro({"events", medium->Path(), "--json", "--rescan"});
    const std::uint64_t freshReads = medium->BytesAsked() - before - resumedReads;
    ASSERT_EQ(resumed.code, 0) << resumed.err;
    ASSERT_EQ(fresh.code, 0) << fresh.err;
    EXPECT_EQ(resumed.Json()["events"].size(), 4u);
    EXPECT_EQ(resumed.Json()["events"], fresh.Json()["events"]);
    // The pictures already scanned, a kilobyte or more each, were not read again.
    EXPECT_GE(freshReads, resumedReads + std::uint64_t {done} * 1024)
        << resumedReads << " bytes read resumed, " << freshReads << " afresh; " << resumed.err;
}

}  // namespace
