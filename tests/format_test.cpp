/*
 * Checks the core's pure conversions against fixed values: raw header bytes to fields and texts,
 * file sizes to slot counts, index bytes to words, and text entries to their two languages. The
 * frame tests build 24 bytes by hand and pass them through ParseFrameHeader before looking at a
 * result. The work path test differs in that InitWorkPaths sets state which Paths then reads, so
 * it must be called first.
 */
#include "core/format.h"
#include "core/work_paths.h"
#include "platform/texts.h"

#include <algorithm>
#include <gtest/gtest.h>

using namespace core;
using namespace platform;

namespace {

std::array<std::uint8_t, 24> HeaderBytes(std::uint16_t magic, std::uint32_t length)
{
    std::array<std::uint8_t, 24> b {};
    b[0] = magic & 0xFF;
    b[1] = magic >> 8;
    // Low byte first: 4097, or 0x1001, becomes 01 10 00 00 in bytes 8 to 11.
    for (int i = 0; i < 4; ++i)
        b[8 + i] = static_cast<std::uint8_t>(length >> (8 * i));
    return b;
}

struct HeaderCase {
    const char* name;
    std::uint16_t magic;
    std::uint32_t length;
    bool accepted;
};

class HeaderCheck : public ::testing::TestWithParam<HeaderCase> { };

TEST_P(HeaderCheck, AcceptsOnlyTheMagicAndADeviceLength)
{
    const auto bytes = HeaderBytes(GetParam().magic, GetParam().length);
    EXPECT_EQ(IsFrame(ParseFrameHeader(bytes.data())), GetParam().accepted);
}

// Both ends of the accepted range, 4097 and 65535, stand beside their refused neighbours. The bad
// magics carry a length of 30000, well inside the range, so only the magic can cause the refusal.
// Names go into the test names and must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(Cases, HeaderCheck,
    ::testing::Values(HeaderCase {"length4096", 0xFBFF, 4096, false}, HeaderCase {"length4097", 0xFBFF, 4097, true},
        HeaderCase {"length65535", 0xFBFF, 65535, true}, HeaderCase {"length65536", 0xFBFF, 65536, false},
        HeaderCase {"swappedMagic", 0xFFFB, 30000, false}, HeaderCase {"zeroMagic", 0, 30000, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FrameTexts, FollowTheTwoDigitRule)
{
    std::array<std::uint8_t, 24> b {};
    // Bytes 4 to 7 form a signed number, low byte first: FE FF FF FF is 0xFFFFFFFE, which reads as
    // -2.
    b[4] = 0xFE;  // frame number -2
    b[5] = b[6] = b[7] = 0xFF;
    // The year is kept as an offset from 2000, so 9 gives 2009 in the date and 09 in the capture
    // stem.
    b[13] = 9;
    b[14] = 12;
    b[15] = 31;
    b[17] = 15;
    b[18] = 30;
    b[19] = 5;
    FrameHeader h = ParseFrameHeader(b.data());
    EXPECT_EQ(FrameNumberText(h), "-2");
    EXPECT_EQ(DateText(h), "2009/12/31");
    EXPECT_EQ(TimeText(h), "15:30:05");
    EXPECT_EQ(CaptureStem(h), "091231_153005_");
    // Two digits are a minimum, not a limit: 5 was padded to 05 above, while an impossible month
    // of 123 is printed whole.
    h.Month = 123;
    EXPECT_EQ(DateText(h), "2009/123/31");
}

TEST(FrameHeader, BytesTwoAndThreeAreNotPartOfTheMagic)
{
    auto b = HeaderBytes(0xFBFF, 5000);
    b[2] = 0x12;
    b[3] = 0x34;
    EXPECT_TRUE(IsFrame(ParseFrameHeader(b.data())));
}

TEST(Total, CountsWholeSlotsAndCapsAt4GiB)
{
    EXPECT_EQ(TotalFromSize(65535), 0u);
    EXPECT_EQ(TotalFromSize(65536), 1u);
    // The 600 bytes past the third slot of 65536 do not count.
    EXPECT_EQ(TotalFromSize(3 * 65536 + 600), 3u);
    EXPECT_EQ(TotalFromSize((1ULL << 32) - 1), 65535u);
    // Exactly 65536 slots would fit here, one more than the cap allows.
    EXPECT_EQ(TotalFromSize(1ULL << 32), 65535u);
    EXPECT_EQ(TotalFromSize(5ULL << 32), 65535u);
}

TEST(IndexRecordTest, AShortReadReplacesOnlyItsBytes)
{
    IndexRecord r;
    r.SetWord(8, 0xAABBCCDD);
    // Word 8 starts at byte 8 * 4 = 32 and is stored low byte first, so DD turns into 09 and the
    // other three bytes stay.
    r.bytes[32] = 0x09;  // a 33-byte index file changes the low byte only
    EXPECT_EQ(r.Word(8), 0xAABBCC09u);
    EXPECT_EQ(r.LastFrame(), static_cast<std::int32_t>(0xAABBCC09u));
}

TEST(TextTables, HoldBothMembersForTheBuildToPick)
{
    EXPECT_EQ(TrIn(Language::English, Text::Play), "Play");
    EXPECT_EQ(TrIn(Language::Chinese, Text::Play), QString::fromUtf8("播      放"));
    EXPECT_EQ(TrIn(Language::English, Text::PictureSaveTo), "Picture save to: ");
    EXPECT_EQ(TrIn(Language::Chinese, Text::FileError), QString::fromUtf8("录像文件打开错误！"));
    EXPECT_EQ(TrIn(Language::English, Text::Version), "Version:V2.8 (2010/04/02)");
    EXPECT_EQ(SyncTr(SyncText::CantCreateFile), "Can't create the file, please check your disc!");
    for (const TextPair& pair : TextTable) {
        EXPECT_NE(std::string(pair.english), "");
        EXPECT_NE(std::string(pair.chinese), "");
    }
}

// The entries of the events' menu, list, notes and strip: each Chinese member
// in Chinese, each English member without it, the places of %1... alike.
TEST(TextTables, TheEventsTextsAreTranslated)
{
    const auto cjk = [](const QString& text) {
        // The range leaves out full-width punctuation such as U+FF01, so an entry needs a real
        // character to pass as Chinese.
        return std::any_of(text.begin(), text.end(), [](QChar c) { return c >= u'\u2e80' && c <= u'\u9fff'; });
    };
    // Runs from Events to the end of the table, so an entry added after it is checked without a
    // change here.
    for (int i = static_cast<int>(Text::Events); i < kTextTableSize; ++i) {
        const auto entry = static_cast<Text>(i);
        const QString zh = TrIn(Language::Chinese, entry), en = TrIn(Language::English, entry);
        EXPECT_TRUE(cjk(zh)) << en.toStdString();
        EXPECT_FALSE(cjk(en)) << en.toStdString();
        // Compares presence, not order: a translation may move a place but not drop it, or its
        // argument would have nowhere to go.
        for (const char* place : {"%1", "%2", "%3", "%4"})
            EXPECT_EQ(zh.contains(QLatin1String(place)), en.contains(QLatin1String(place))) << en.toStdString();
    }
}

TEST(WorkPathsTest, AreJoinedByPlainConcatenation)
{
    InitWorkPaths("/");
    // The root already ends in a slash and another is added, so the double slash is expected and
    // not folded.
    EXPECT_EQ(Paths().TempJpegPath, "//tmp.jpg");
    InitWorkPaths("/home/u/rec dir");
    EXPECT_EQ(Paths().TempJpegPath, "/home/u/rec dir/tmp.jpg");
    EXPECT_EQ(Paths().CaptureDir, "/home/u/rec dir/capture/");
    EXPECT_EQ(Paths().ClipPath, "/home/u/rec dir/capture/record.tag");
}

}  // namespace
