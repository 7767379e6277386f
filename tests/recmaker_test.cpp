/*
 * Checks the maker of test recordings from its JPEG pictures up to whole files. Pictures go
 * through a full libjpeg decode in Decode(), and slots and files are read back as plain bytes,
 * with numbers picked out by Le32(), so what is expected does not come from the maker's own
 * reading of its output. A slot's picture starts at byte 512, after the header. Cases that write
 * files do so in a TempDir of their own, which is removed when they end.
 */
#include "recmaker.h"

#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include <jpeglib.h>

namespace {

using recmaker::Bytes;

// `ok` alone does not prove sound data: libjpeg counts damage it can get past as warnings and
// still finishes the decode.
struct Decoded {
    bool ok = false;
    std::string error;
    int width = 0, height = 0, components = 0;
    int h[3] = {}, v[3] = {};
    bool progressive = false, jfif = false;
    long warnings = 0;
};

// `pub` must stay the first member: libjpeg hands back a pointer to it, which the error handler
// casts to the whole struct.
struct DecodeErrors {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// libjpeg does not expect error_exit to return, so this jumps back to RunDecode. The text is
// formatted first, while the decoder object it describes still exists.
void OnDecodeError(j_common_ptr cinfo)
{
    auto* err = reinterpret_cast<DecodeErrors*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

// Kept outside the function that calls setjmp, because a local changed after setjmp has no
// reliable value after the jump; `row` must survive it to be freed.
struct DecodeJob {
    jpeg_decompress_struct cinfo;
    DecodeErrors err;
    JSAMPLE* row;
};

// Full decode of every scanline; header facts are taken before decoding.
bool RunDecode(DecodeJob& job, const Bytes& jpeg, Decoded& out)
{
    // The error manager must be in place before the decoder is created, as creating it can already
    // report an error.
    job.cinfo.err = jpeg_std_error(&job.err.pub);
    job.err.pub.error_exit = OnDecodeError;
    // setjmp gives 0 when called and 1 when OnDecodeError jumps back, so this branch runs for an
    // error in any libjpeg call below.
    if (setjmp(job.err.jump)) {
        // The job starts zeroed and libjpeg accepts an object without a memory manager here, so
        // even a failed creation can be cleaned up.
        jpeg_destroy_decompress(&job.cinfo);
        return false;
    }
    jpeg_create_decompress(&job.cinfo);
    jpeg_mem_src(&job.cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&job.cinfo, TRUE);
    out.width = static_cast<int>(job.cinfo.image_width);
    out.height = static_cast<int>(job.cinfo.image_height);
    out.components = job.cinfo.num_components;
    // The arrays hold three components; a picture with fewer leaves the rest at 0.
    for (int c = 0; c < 3 && c < job.cinfo.num_components; ++c) {
        out.h[c] = job.cinfo.comp_info[c].h_samp_factor;
        out.v[c] = job.cinfo.comp_info[c].v_samp_factor;
    }
    out.progressive = job.cinfo.progressive_mode != 0;
    out.jfif = job.cinfo.saw_JFIF_marker != 0;
    jpeg_start_decompress(&job.cinfo);
    // The output size is known only once decompression has started. One row is enough, since each
    // scanline overwrites the last and no pixel is looked at.
    job.row = static_cast<JSAMPLE*>(std::malloc(job.cinfo.output_width * job.cinfo.output_components));
    while (job.cinfo.output_scanline < job.cinfo.output_height) {
        JSAMPROW row = job.row;
        jpeg_read_scanlines(&job.cinfo, &row, 1);
    }
    jpeg_finish_decompress(&job.cinfo);
    out.warnings = job.err.pub.num_warnings;
    jpeg_destroy_decompress(&job.cinfo);
    return true;
}

Decoded Decode(const Bytes& jpeg)
{
    // Zeroing makes `row` null, so the free below also holds for a decode that failed before the
    // row was allocated.
    DecodeJob job {};
    Decoded out;
    out.ok = RunDecode(job, jpeg, out);
    // RunDecode leaves the row to its caller on success and on failure alike.
    std::free(job.row);
    if (!out.ok)
        out.error = job.err.message;
    return out;
}

// The top byte is cast before its shift because a promoted int of 0x80 or more would overflow when
// moved up by 24. Four bytes from `at` on must exist.
std::uint32_t Le32(const Bytes& b, std::size_t at)
{
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// A file that cannot be opened gives an empty vector, so callers check the size before they index.
Bytes ReadAll(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class TempDir {
public:
    TempDir()
    {
        // mkdtemp writes the chosen name over the X's, so it needs a string it may change.
        std::string pattern = (std::filesystem::temp_directory_path() / "recmaker_test.XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir()
    {
        // With an error code given, a failed removal is ignored instead of throwing out of the
        // destructor.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

TEST(EncodePicture, DecodesAsJfif420WithRequestedShape)
{
    struct Case {
        int width, height;
        std::uint32_t seed;
        int quality;
        bool progressive;
    } cases[] = {
        {640, 480, 7, 85, false},
        {640, 480, 4000000000U, 60, true},  // ten digits must still fit
        {33, 17, 0, 1, false},  // sizes not a multiple of the MCU
        {1, 1, 5, 100, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " q" + std::to_string(c.quality) +
            (c.progressive ? " progressive" : " baseline"));
        const Bytes jpeg = recmaker::EncodePicture(c.width, c.height, c.seed, c.quality, c.progressive);
        // Needed before the end marker is looked up: with fewer than two bytes, size() - 2 would
        // wrap.
        ASSERT_GE(jpeg.size(), 4U);
        EXPECT_EQ(jpeg[0], 0xFF);
        EXPECT_EQ(jpeg[1], 0xD8);
        EXPECT_EQ(jpeg[jpeg.size() - 2], 0xFF);
        EXPECT_EQ(jpeg[jpeg.size() - 1], 0xD9);
        const Decoded d = Decode(jpeg);
        ASSERT_TRUE(d.ok) << d.error;
        EXPECT_EQ(d.width, c.width);
        EXPECT_EQ(d.height, c.height);
        EXPECT_EQ(d.components, 3);
        // Brightness sampled 2 x 2 against 1 x 1 for both colour components is what 4:2:0 means.
        EXPECT_EQ(d.h[0], 2);
        EXPECT_EQ(d.v[0], 2);
        for (int k = 1; k < 3; ++k) {
            EXPECT_EQ(d.h[k], 1);
            EXPECT_EQ(d.v[k], 1);
        }
        EXPECT_EQ(d.progressive, c.progressive);
        EXPECT_TRUE(d.jfif);
        EXPECT_EQ(d.warnings, 0);
    }
}

TEST(EncodePicture, SameSeedRepeatsAndOtherSeedsDiffer)
{
    const Bytes a = recmaker::EncodePicture(160, 120, 41);
    EXPECT_EQ(a, recmaker::EncodePicture(160, 120, 41));
    EXPECT_NE(a, recmaker::EncodePicture(160, 120, 42));
    // A width of 0 is refused with an exception rather than answered with an empty picture.
    EXPECT_THROW(recmaker::EncodePicture(0, 10, 1), std::invalid_argument);
}

TEST(EncodePictureNear, LandsNearTargetAndNeverAboveDataArea)
{
    for (std::size_t target : {12000U, 30000U, 50000U, 64000U}) {
        SCOPED_TRACE(target);
        const Bytes jpeg = recmaker::EncodePictureNear(target, 3);
        EXPECT_GE(jpeg.size(), target * 85 / 100);
        // For 64000 this would allow 73600 bytes, more than a slot's data area, so there the next
        // check is the one that binds.
        EXPECT_LE(jpeg.size(), target * 115 / 100);
        EXPECT_LE(jpeg.size(), recmaker::kDataSize);
        const Decoded d = Decode(jpeg);
        ASSERT_TRUE(d.ok) << d.error;
        EXPECT_EQ(d.width, 640);
        EXPECT_EQ(d.height, 480);
    }
    // A target out of reach must still give a picture close to the limit, not just any small one
    // that fits.
    const Bytes capped = recmaker::EncodePictureNear(1000000, 3);
    EXPECT_LE(capped.size(), recmaker::kDataSize);
    EXPECT_GE(capped.size(), recmaker::kDataSize * 85 / 100);
}

TEST(MakeSlot, LaysOutHeaderPictureAndPadding)
{
    const Bytes picture = recmaker::EncodePicture(64, 48, 9);
    // The magic and the picture length are left unset here: the slot then begins with FF FB and
    // declares the picture's real size.
    recmaker::SlotFields f;
    f.frameNumber = -2;  // sign must survive as two's complement
    f.year = 23;
    f.month = 2;
    f.day = 28;
    f.hour = 23;
    f.minute = 59;
    f.second = 58;
    const Bytes slot = recmaker::MakeSlot(f, picture);
    ASSERT_EQ(slot.size(), recmaker::kSlotSize);
    EXPECT_EQ(slot[0], 0xFF);
    EXPECT_EQ(slot[1], 0xFB);
    EXPECT_EQ(Le32(slot, 4), 0xFFFFFFFEU);
    EXPECT_EQ(Le32(slot, 8), picture.size());
    // Date and time are three bytes each, at 13 and at 17; byte 16 between them is filler.
    const std::size_t dated[] = {13, 14, 15, 17, 18, 19};
    const std::uint8_t values[] = {23, 2, 28, 23, 59, 58};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(slot[dated[i]], values[i]) << "offset " << dated[i];
    // As the filler is not zero, a reader that takes a wrong offset gets a wrong number instead of
    // a harmless 0.
    for (std::size_t at : {2U, 3U, 12U, 16U, 20U, 23U, 24U, 511U}) {
        EXPECT_NE(slot[at], 0) << "filler at " << at;
    }
    EXPECT_TRUE(std::equal(picture.begin(), picture.end(), slot.begin() + 512));
    EXPECT_TRUE(std::all_of(slot.begin() + 512 + static_cast<std::ptrdiff_t>(picture.size()), slot.end(),
        [](std::uint8_t b) { return b == 0; }));

    // A declared length beyond the data area, with a picture that overflows it.
    f.magic = 0x1234;
    // A length that is set goes into the header unchanged, even where the slot cannot hold that
    // much.
    f.pictureLength = 70000;
    const Bytes big(70000, 0x5A);
    const Bytes overflowing = recmaker::MakeSlot(f, big);
    ASSERT_EQ(overflowing.size(), recmaker::kSlotSize);
    EXPECT_EQ(overflowing[0], 0x34);
    EXPECT_EQ(overflowing[1], 0x12);
    EXPECT_EQ(Le32(overflowing, 8), 70000U);
    // The picture is cut at the slot's end, so its bytes run up to the last one and no padding is
    // left.
    EXPECT_EQ(overflowing.back(), 0x5A);
}

TEST(Files, RecordingIndexAndErrors)
{
    TempDir dir;
    const auto rec = dir.path() / "r.rec";
    recmaker::SlotFields f;
    std::vector<Bytes> slots;
    for (int n = 0; n < 3; ++n) {
        f.frameNumber = n;
        slots.push_back(recmaker::MakeSlot(f, recmaker::EncodePicture(32, 32, n)));
    }
    recmaker::WriteRecording(rec.string(), slots, 1000);
    const Bytes file = ReadAll(rec);
    // The last argument adds 1000 bytes after the third slot, less than a slot, like a recording
    // that breaks off.
    ASSERT_EQ(file.size(), 3 * recmaker::kSlotSize + 1000);
    EXPECT_TRUE(std::equal(slots[1].begin(), slots[1].end(), file.begin() + recmaker::kSlotSize));
    EXPECT_NE(file.back(), 0);

    recmaker::WriteIndex(dir.path().string(), 2, 0xDEADBEEF);
    const Bytes index = ReadAll(dir.path() / "INDEX.CFG");
    ASSERT_EQ(index.size(), 64U);
    // Byte 32 is word 8, the last frame, and byte 40 is word 10, the third argument.
    EXPECT_EQ(Le32(index, 32), 2U);
    EXPECT_EQ(Le32(index, 40), 0xDEADBEEFU);

    const std::string missing = (dir.path() / "no-such-dir" / "x.rec").string();
    try {
        recmaker::WriteRecording(missing, slots);
        // Reached only if nothing was thrown; FAIL records the failure and leaves the test.
        FAIL() << "expected an error";
    } catch (const std::runtime_error& e) {
        // The message must name the path, so that a failed set-up elsewhere tells which file it
        // was.
        EXPECT_NE(std::string(e.what()).find(missing), std::string::npos) << e.what();
    }
}

TEST(WriteSampleRecording, WritesNumberedSecondsAndIndex)
{
    TempDir dir;
    const auto rec = dir.path() / "sample.rec";
    recmaker::WriteSampleRecording(rec.string(), 18, 20000);
    const Bytes file = ReadAll(rec);
    ASSERT_EQ(file.size(), 18 * recmaker::kSlotSize);
    // The first and last slots stand for the rest: the second equals the frame number, so they
    // carry 15:30:00 and 15:30:17.
    for (std::size_t n : {0U, 17U}) {
        SCOPED_TRACE(n);
        const Bytes slot(file.begin() + static_cast<std::ptrdiff_t>(n * recmaker::kSlotSize),
            file.begin() + static_cast<std::ptrdiff_t>((n + 1) * recmaker::kSlotSize));
        EXPECT_EQ(Le32(slot, 4), n);
        EXPECT_EQ(slot[13], 9);
        EXPECT_EQ(slot[17], 15);
        EXPECT_EQ(slot[18], 30);
        EXPECT_EQ(slot[19], n);
        const std::uint32_t length = Le32(slot, 8);
        // Checked before the picture is copied out, as a longer length would run past the slot's
        // end.
        ASSERT_LE(length, recmaker::kDataSize);
        const Decoded d = Decode(Bytes(slot.begin() + 512, slot.begin() + 512 + length));
        ASSERT_TRUE(d.ok) << d.error;
        EXPECT_EQ(d.width, 640);
    }
    // The index holds the last frame's number, not the count: 18 frames give 17.
    EXPECT_EQ(Le32(ReadAll(dir.path() / "INDEX.CFG"), 32), 17U);
}

}  // namespace
