#pragma once
// JPEG decoding: libjpeg's decompressor, hardened for what a damaged or
// hostile card can hold.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace core {

// Pictures beyond these bounds are refused right after the header, before any
// memory is committed: a 64 KiB slot can claim 65500 x 65500 pixels.
inline constexpr int kMaxJpegSide = 8192;
inline constexpr std::int64_t kMaxJpegPixels = 4096LL * 4096;
// A progressive stream may not spend more scans than this.
inline constexpr int kMaxJpegScans = 100;
// Each scan walks every block again, 10 to 20 ms at 4096 x 4096, where 90
// tiny scans cost 2 s. So a big picture gets fewer scans: 10 at full size
// (libjpeg's own progression for colour), keeping any stream well under 0.3 s.
inline constexpr std::int64_t kMaxJpegScanPixels = 10 * kMaxJpegPixels;
// libjpeg's own working memory; beyond it decoding fails instead of swapping.
inline constexpr long kMaxJpegMemory = 256L * 1024 * 1024;

// Where a picture is decoded to: called once its size is known, it returns
// the first of `height` rows of `width` 4-byte pixels (blue, green, red,
// 255), `*stride` bytes apart, or nullptr to give up.
using PrepareTarget = std::uint8_t* (*)(void* context, int width, int height, std::size_t* stride);

// Decodes `size` bytes at the picture's full size into the caller's rows.
// Fatal errors give false (the rows are then unspecified); warnings are
// ignored, so a damaged or short stream is decoded as far as it goes. CMYK
// and YCCK pictures come out converted to those pixels too.
bool DecodeJpegInto(const std::uint8_t* data, std::size_t size, PrepareTarget prepare, void* context);

// Decodes as DecodeJpegInto does, at the smallest of libjpeg's DCT scales
// (1/8, 1/4, 1/2, whole) that is still at least `minWidth` pixels wide: a
// 640 x 480 picture at 160 comes out 160 x 120, for a quarter of the work.
bool DecodeJpegReducedInto(
    const std::uint8_t* data, std::size_t size, int minWidth, PrepareTarget prepare, void* context);

// How far CheckPicture goes.
enum class PictureCheck {
    // libjpeg's start of a decode: the markers and headers up to the first
    // scan, the size caps and the decoding's set-up, where fatal errors arise
    // in practice. Microseconds.
    Headers,
    // The whole picture decoded as DecodeJpegInto decodes it.
    Whole,
};
// Whether a picture decodes; `width` and `height` get its size as its header gives it.
bool CheckPicture(
    const std::uint8_t* data, std::size_t size, PictureCheck how, int* width = nullptr, int* height = nullptr);

// Decodes `size` bytes at an eighth of the picture's size, luma only, into
// the caller's rows of one byte a pixel: each is the mean of one 8 x 8 block,
// so only the entropy decoding is paid for, not the inverse transform or the
// colour conversion. `prepare` gets the eighth-scale size and gives rows of
// `width` bytes, `*stride` apart; `pictureWidth` and `pictureHeight` get the
// full size before it is called. The same caps and error policy as
// DecodeJpegInto; CMYK and YCCK pictures, which have no luma, give false.
enum class EighthPath {
    // A walk of its own through a plain single-scan picture's data, which
    // reads each block's DC coefficient and steps over the others (a sixth
    // less time than libjpeg's on the recorder's pictures); libjpeg for any
    // other picture, and for one the walk finds damaged. The rows are
    // libjpeg's, byte for byte.
    Fast,
    Walk,  // the walk alone: false for a picture it leaves to libjpeg (for tests and fuzzing)
    Library,  // libjpeg's scaled decode alone
};
bool DecodeJpegLumaEighth(const std::uint8_t* data, std::size_t size, PrepareTarget prepare, void* context,
    int* pictureWidth, int* pictureHeight, EighthPath path = EighthPath::Fast);

// Decodes as DecodeJpegInto does, byte for byte, in less time: on a machine
// with a second core, a helper thread of its own decodes the bottom band of a
// single-scan picture while the caller decodes the top. The helper reaches its
// band by entropy-decoding the rows above without drawing them, so the pair
// spends more processor time than one thread. One caller at a time.
class JpegDecoder {
public:
    // `share`: the caller's band of the first picture, in 64ths of its rows.
    explicit JpegDecoder(int share = kDefaultShare);
    ~JpegDecoder();
    JpegDecoder(const JpegDecoder&) = delete;
    JpegDecoder& operator=(const JpegDecoder&) = delete;

    bool DecodeInto(const std::uint8_t* data, std::size_t size, PrepareTarget prepare, void* context);
    bool Splits() const { return helper_ != nullptr; }

    struct Helper;  // the thread and its one job, defined with the decoding

    // Where both finish together when entropy decoding is half the work.
    static constexpr int kDefaultShare = 43;
    static constexpr int kMinShare = 32, kMaxShare = 56;

private:
    std::unique_ptr<Helper> helper_;
    // The caller's band, in 64ths: nudged after each picture towards both
    // threads finishing together.
    int share_;
};

}  // namespace core
