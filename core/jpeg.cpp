#include "core/jpeg.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <thread>
#include <utility>
#include <vector>

#include <jpeglib.h>

namespace core {
namespace {

using Clock = std::chrono::steady_clock;

struct ErrorManager {
    jpeg_error_mgr pub;  // first, so libjpeg's pointer casts to ours
    std::jmp_buf jump;
};

struct ProgressMonitor {
    jpeg_progress_mgr pub;
};

[[noreturn]] void OnFatalError(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}

// Warnings (corrupt data, premature end) are ignored: the picture is drawn as
// far as it decodes. Trace messages are ignored as well.
void OnMessage(j_common_ptr, int)
{
}
void OnOutputMessage(j_common_ptr)
{
}

void OnProgress(j_common_ptr cinfo)
{
    const auto* dinfo = reinterpret_cast<j_decompress_ptr>(cinfo);
    const std::int64_t pixels = static_cast<std::int64_t>(dinfo->image_width) * dinfo->image_height;
    if (dinfo->input_scan_number > kMaxJpegScans || dinfo->input_scan_number * pixels > kMaxJpegScanPixels)
        OnFatalError(cinfo);
}

// The error policy every decode here shares; set before its setjmp.
void SetErrorPolicy(jpeg_decompress_struct& cinfo, ErrorManager& errors)
{
    cinfo.err = jpeg_std_error(&errors.pub);
    errors.pub.error_exit = OnFatalError;
    errors.pub.emit_message = OnMessage;
    errors.pub.output_message = OnOutputMessage;
}

// Creates the decompressor within the memory cap and reads the headers up to
// the first scan; after the setjmp, since libjpeg's errors jump from here.
// `progress` (may be null) caps the scans.
void StartReading(jpeg_decompress_struct& cinfo, ProgressMonitor* progress, const std::uint8_t* data, std::size_t size)
{
    jpeg_create_decompress(&cinfo);
    cinfo.mem->max_memory_to_use = kMaxJpegMemory;
    if (progress) {
        progress->pub.progress_monitor = OnProgress;
        cinfo.progress = &progress->pub;
    }
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(&cinfo, TRUE);
}

bool WithinSizeCaps(const jpeg_decompress_struct& cinfo)
{
    return cinfo.image_width > 0 && cinfo.image_height > 0 && cinfo.image_width <= kMaxJpegSide &&
        cinfo.image_height <= kMaxJpegSide &&
        static_cast<std::int64_t>(cinfo.image_width) * cinfo.image_height <= kMaxJpegPixels;
}

// Ink to light: each channel is what its ink and the black leave of white.
void CmykToBgra(std::uint8_t* pixels, std::size_t count, bool inverted)
{
    for (std::size_t i = 0; i < count; ++i, pixels += 4) {
        unsigned c = pixels[0], m = pixels[1], y = pixels[2], k = pixels[3];
        if (!inverted) {
            c = 255 - c;
            m = 255 - m;
            y = 255 - y;
            k = 255 - k;
        }
        pixels[0] = static_cast<std::uint8_t>(y * k / 255);
        pixels[1] = static_cast<std::uint8_t>(m * k / 255);
        pixels[2] = static_cast<std::uint8_t>(c * k / 255);
        pixels[3] = 255;
    }
}

// Where a band decode hands over once the picture is started: gets the
// rows and returns the row to stop before.
using OnStarted = unsigned (*)(
    void* context, const jpeg_decompress_struct& cinfo, std::uint8_t* rows, std::size_t stride);

// Decodes rows [from, stop) of the picture, `stop` being the height unless
// `onStarted` says otherwise. The rows above `from` are skipped through the
// entropy-coded data, which gives the rows below exactly as a whole decode
// does. Only a decode that reaches the last row reads on to the end of the
// stream, as a whole one does.
//
// Only plain C data lives in this frame, so the longjmp out of libjpeg skips
// no destructor.
bool DecodeBand(const std::uint8_t* data, std::size_t size, PrepareTarget prepare, void* context, unsigned from,
    OnStarted onStarted, void* startedContext, int minWidth = 0)
{
    jpeg_decompress_struct cinfo;
    ErrorManager errors;
    ProgressMonitor progress;
    SetErrorPolicy(cinfo, errors);
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    StartReading(cinfo, &progress, data, size);
    if (!WithinSizeCaps(cinfo)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    // Decoding straight into the canvas's 32-bit layout saves a conversion.
    // libjpeg gives print colours only as CMYK, also four bytes a pixel,
    // which each row then turns into the same layout in place.
    const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    // Adobe's writers store CMYK inverted and mark it so.
    const bool inverted = cinfo.saw_Adobe_marker;
    cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRA;
    // The DCT's own scaling: the smallest of 1/8, 1/4 and 1/2 still `minWidth` wide.
    cinfo.scale_num = 1;
    cinfo.scale_denom = 1;
    for (unsigned denom = 8; minWidth > 0 && denom > 1; denom /= 2) {
        if ((cinfo.image_width + denom - 1) / denom >= static_cast<unsigned>(minWidth)) {
            cinfo.scale_denom = denom;
            break;
        }
    }
    jpeg_start_decompress(&cinfo);
    std::size_t stride = 0;
    std::uint8_t* rows =
        prepare(context, static_cast<int>(cinfo.output_width), static_cast<int>(cinfo.output_height), &stride);
    if (rows == nullptr || from >= cinfo.output_height) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    const unsigned stop = onStarted ? onStarted(startedContext, cinfo, rows, stride) : cinfo.output_height;
    if (from > 0)
        jpeg_skip_scanlines(&cinfo, from);
    while (cinfo.output_scanline < stop) {
        JSAMPROW row = rows + static_cast<std::size_t>(cinfo.output_scanline) * stride;
        jpeg_read_scanlines(&cinfo, &row, 1);
        if (cmyk)
            CmykToBgra(row, cinfo.output_width, inverted);
    }
    if (stop == cinfo.output_height)
        jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

// The eighth-scale luma decode's own entropy walk. At an eighth of the size a
// block is drawn from its DC coefficient alone, so the AC coefficients only
// need to be stepped over: one table look-up gives a code's length and the
// size of the bits after it, and nothing is stored. It takes only what it
// decodes exactly as libjpeg does (one baseline scan of all components, 8-bit,
// Huffman, the luma at full sampling, restart markers in order, the end of
// the picture right after the data); anything else, damaged data among it,
// gives false and libjpeg decodes the picture instead.

constexpr int kLookBits = 9, kPairBits = 11;

struct HuffTable {
    // DC: by the next kLookBits bits, 0 for a longer code (or none), else
    // the code's length in bits 0-4 and its symbol in bits 8-15.
    std::uint16_t fast[1 << kLookBits];
    // AC: by the next kPairBits bits, the first code and its value bits, and
    // where both fit, the next one's too (see the k* flags); 0 for a code
    // longer than kPairBits.
    std::uint32_t pair[1 << kPairBits];
    std::int32_t maxcode[18];  // libjpeg's canonical decoding of longer codes
    std::int32_t valoffset[17];
    std::uint8_t huffval[256];
    // The table these were built from, so a picture like the last one builds nothing.
    std::uint8_t bits[17];
    bool built = false, dc = false;
};

// An AC entry, in two halves of bits to drop (bits 0-4) and places to move
// on (bits 5-11; the end of the block moves past the last place): the low
// half for the first code with its value bits, the high one for both codes
// where the second fits too, which bit 31 then says.
constexpr std::uint32_t kBoth = 1u << 31;
constexpr int kPastBlock = DCTSIZE2;

// The AC code at the top of `window` (`n` bits), by the canonical codes: the
// bits it takes with its value bits, and the places it moves on
// (kPastBlock for the end of the block); false when no code fits in `n` bits.
bool PeekAc(const HuffTable& h, std::uint32_t window, int n, int& bits, int& advance)
{
    for (int l = 1; l <= n; ++l) {
        const auto code = static_cast<std::int32_t>(window >> (n - l));
        if (code <= h.maxcode[l]) {
            const std::uint8_t symbol = h.huffval[(code + h.valoffset[l]) & 0xFF];
            const int run = symbol >> 4, size = symbol & 15;
            bits = l + size;
            advance = size ? run + 1 : run == 15 ? 16 : kPastBlock;
            return true;
        }
    }
    return false;
}

// As libjpeg's jpeg_make_d_derived_tbl, with its checks: false where it fails.
bool BuildTable(const JHUFF_TBL* t, bool dc, HuffTable& h)
{
    if (t == nullptr)
        return false;
    if (h.built && h.dc == dc && std::memcmp(h.bits, t->bits, sizeof h.bits) == 0 &&
        std::memcmp(h.huffval, t->huffval, sizeof h.huffval) == 0)
        return true;
    h.built = false;
    std::uint8_t size[257];
    std::uint32_t codes[257];
    int p = 0;
    for (int l = 1; l <= 16; ++l) {
        if (p + t->bits[l] > 256)
            return false;
        for (int i = 0; i < t->bits[l]; ++i)
            size[p++] = static_cast<std::uint8_t>(l);
    }
    size[p] = 0;
    const int symbols = p;
    std::uint32_t code = 0;
    int si = size[0];
    p = 0;
    while (size[p]) {
        while (size[p] == si)
            codes[p++] = code++;
        if (code >= (1u << si))
            return false;
        code <<= 1;
        ++si;
    }
    p = 0;
    for (int l = 1; l <= 16; ++l) {
        if (t->bits[l]) {
            h.valoffset[l] = p - static_cast<std::int32_t>(codes[p]);
            p += t->bits[l];
            h.maxcode[l] = static_cast<std::int32_t>(codes[p - 1]);
        } else {
            h.maxcode[l] = -1;
        }
    }
    h.maxcode[17] = 0xFFFFF;
    std::memcpy(h.huffval, t->huffval, sizeof h.huffval);
    if (dc) {
        std::memset(h.fast, 0, sizeof h.fast);
        for (int i = 0; i < symbols; ++i) {
            const int l = size[i];
            if (t->huffval[i] > 15)
                return false;
            if (l > kLookBits)
                continue;
            const int shift = kLookBits - l;
            for (std::uint32_t k = codes[i] << shift; k < (codes[i] + 1) << shift; ++k)
                h.fast[k] = static_cast<std::uint16_t>(l | t->huffval[i] << 8);
        }
    } else {
        constexpr std::uint32_t kMask = (1u << kPairBits) - 1;
        for (std::uint32_t w = 0; w <= kMask; ++w) {
            int bits1 = 0, advance1 = 0, bits2 = 0, advance2 = 0;
            if (!PeekAc(h, w, kPairBits, bits1, advance1)) {
                h.pair[w] = 0;
                continue;
            }
            std::uint32_t e = static_cast<std::uint32_t>(bits1 | advance1 << 5);
            if (advance1 != kPastBlock && bits1 < kPairBits &&
                PeekAc(h, w & (kMask >> bits1), kPairBits - bits1, bits2, advance2) && bits1 + bits2 <= kPairBits)
                e |= kBoth | static_cast<std::uint32_t>((bits1 + bits2) | (advance1 + advance2) << 5) << 16;
            h.pair[w] = e;
        }
    }
    std::memcpy(h.bits, t->bits, sizeof h.bits);
    h.dc = dc;
    h.built = true;
    return true;
}

// The entropy-coded data with its stuffed zero bytes taken out, read most
// significant bit first, the bits taken refilled without a branch. Past the
// data it reads zero bits, as libjpeg does; a walk that uses any of them is
// one libjpeg warns about, and is left to libjpeg.
struct EntropyData {
    std::vector<std::uint8_t> bytes;  // then kSlack zero bytes
    std::vector<std::uint32_t> restarts;  // where each restart marker was, in `bytes`
    std::size_t size = 0;
    // Beyond any block's worth of bits, so no refill reads past the slack
    // before the next check.
    static constexpr std::size_t kSlack = 512;

    // Up to the first marker that is no restart: false unless that is the
    // end of the picture, or for a 0xFF that libjpeg would read as fill.
    bool Take(const std::uint8_t* p, const std::uint8_t* end)
    {
        bytes.resize(static_cast<std::size_t>(end - p) + kSlack);
        restarts.clear();
        std::uint8_t* out = bytes.data();
        for (;;) {
            const auto* ff = static_cast<const std::uint8_t*>(std::memchr(p, 0xFF, static_cast<std::size_t>(end - p)));
            const std::uint8_t* stop = ff ? ff : end;
            std::memcpy(out, p, static_cast<std::size_t>(stop - p));
            out += stop - p;
            if (!ff || end - ff < 2)
                return false;
            const std::uint8_t next = ff[1];
            p = ff + 2;
            if (next == 0) {
                *out++ = 0xFF;
            } else if (next >= JPEG_RST0 && next <= JPEG_RST0 + 7 &&
                (restarts.size() & 7) == static_cast<std::size_t>(next - JPEG_RST0)) {
                restarts.push_back(static_cast<std::uint32_t>(out - bytes.data()));
            } else {
                size = static_cast<std::size_t>(out - bytes.data());
                std::memset(out, 0, kSlack);
                return next == JPEG_EOI;
            }
        }
    }
};

struct BitReader {
    const std::uint8_t* base;
    const std::uint8_t* p;
    std::uint64_t acc = 0;  // the next bits, from the top
    int count = 0;  // bits in acc

    void Refill()
    {
        // The bits below `count` are the next bytes' own, so ORing them in again changes nothing.
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        acc |= __builtin_bswap64(w) >> count;
        p += (63 - count) >> 3;
        count |= 56;
    }
    std::uint32_t Peek(int n) const { return static_cast<std::uint32_t>(acc >> (64 - n)); }
    void Drop(int n)
    {
        acc <<= n;
        count -= n;
    }
    std::size_t Taken() const { return static_cast<std::size_t>(p - base) * 8 - static_cast<std::size_t>(count); }
    // On at the byte `at`.
    void Jump(std::size_t at)
    {
        p = base + at;
        acc = 0;
        count = 0;
        Refill();
    }
};

// A code longer than the look-up, as libjpeg's jpeg_huff_decode; -1 for none.
int SlowSymbol(BitReader& in, const HuffTable& h, int from, int& length)
{
    int l = from;
    std::int32_t code = static_cast<std::int32_t>(in.Peek(l));
    while (l <= 16 && code > h.maxcode[l]) {
        ++l;
        code = static_cast<std::int32_t>(in.Peek(l));
    }
    if (l > 16)
        return -1;
    length = l;
    return h.huffval[(code + h.valoffset[l]) & 0xFF];
}

// One block: its DC difference into `diff`, its AC codes stepped over two at
// a time where they fit. The reader's state is copied into locals, which
// stay in registers. False for a code no table holds.
bool WalkBlock(BitReader& reader, const HuffTable& dc, const HuffTable& ac, std::int32_t& diff)
{
    BitReader in = reader;
    in.Refill();
    const std::uint16_t e = dc.fast[in.Peek(kLookBits)];
    int length = e & 31, size = e >> 8;
    if (length == 0 && (size = SlowSymbol(in, dc, kLookBits + 1, length)) < 0)
        return false;
    in.Drop(length);
    // The value's bits, none for size 0.
    const auto r = static_cast<std::int32_t>((in.acc >> (63 - size)) >> 1);
    in.Drop(size);
    const std::int32_t half = (1 << size) >> 1;
    diff = r < half ? r - ((1 << size) - 1) : r;
    // A refill leaves at least 56 bits, enough for two steps of at most 26.
    const auto step = [&](int& k) {
        std::uint32_t a = ac.pair[in.Peek(kPairBits)];
        if (a == 0) {
            const int symbol = SlowSymbol(in, ac, kPairBits + 1, length);
            if (symbol < 0)
                return false;
            const int run = symbol >> 4, bits = symbol & 15;
            in.Drop(length + bits);
            k += bits ? run + 1 : run == 15 ? 16 : kPastBlock;
            return true;
        }
        // Both codes unless the first ends the block.
        const bool both = (a & kBoth) && k + static_cast<int>((a >> 5) & 127) < DCTSIZE2;
        a >>= both ? 16 : 0;
        in.Drop(static_cast<int>(a & 31));
        k += static_cast<int>((a >> 5) & 127);
        return true;
    };
    for (int k = 1; k < DCTSIZE2;) {
        in.Refill();
        if (!step(k))
            return false;
        if (k >= DCTSIZE2)
            break;
        if (!step(k))
            return false;
    }
    reader = in;
    return true;
}

struct DcOnlyTables {
    HuffTable dc[NUM_HUFF_TBLS], ac[NUM_HUFF_TBLS];
    EntropyData data;
};

// Fills `rows` (the eighth-scale size, `stride` apart) from the first scan
// of `cinfo`, its headers read by jpeg_read_header. False where it cannot
// give exactly what libjpeg gives.
bool DecodeDcOnly(const jpeg_decompress_struct& cinfo, std::uint8_t* rows, std::size_t stride, DcOnlyTables& tables)
{
    if (cinfo.progressive_mode || cinfo.arith_code || cinfo.data_precision != 8 ||
        cinfo.comps_in_scan != cinfo.num_components ||
        (!(cinfo.num_components == 1 && cinfo.jpeg_color_space == JCS_GRAYSCALE) &&
            !(cinfo.num_components == 3 && cinfo.jpeg_color_space == JCS_YCbCr)))
        return false;
    const jpeg_component_info& luma = cinfo.comp_info[0];
    if (luma.h_samp_factor != cinfo.max_h_samp_factor || luma.v_samp_factor != cinfo.max_v_samp_factor ||
        luma.quant_tbl_no < 0 || luma.quant_tbl_no >= NUM_QUANT_TBLS || !cinfo.quant_tbl_ptrs[luma.quant_tbl_no])
        return false;
    const int quant = cinfo.quant_tbl_ptrs[luma.quant_tbl_no]->quantval[0];
    if (quant > 255)
        return false;
    // Each component's blocks in a unit of the data, in the scan's order.
    struct Part {
        const HuffTable* dc;
        const HuffTable* ac;
        int h, v;
        bool luma;
        std::uint32_t last = 0;  // the DC coefficient so far, wrapping as libjpeg's int
    } parts[MAX_COMPS_IN_SCAN];
    int blocks = 0;
    for (int i = 0; i < cinfo.comps_in_scan; ++i) {
        const jpeg_component_info* c = cinfo.cur_comp_info[i];
        if (c->dc_tbl_no < 0 || c->dc_tbl_no >= NUM_HUFF_TBLS || c->ac_tbl_no < 0 || c->ac_tbl_no >= NUM_HUFF_TBLS ||
            !BuildTable(cinfo.dc_huff_tbl_ptrs[c->dc_tbl_no], true, tables.dc[c->dc_tbl_no]) ||
            !BuildTable(cinfo.ac_huff_tbl_ptrs[c->ac_tbl_no], false, tables.ac[c->ac_tbl_no]))
            return false;
        const bool one = cinfo.comps_in_scan == 1;
        parts[i] = {&tables.dc[c->dc_tbl_no], &tables.ac[c->ac_tbl_no], one ? 1 : c->h_samp_factor,
            one ? 1 : c->v_samp_factor, c->component_index == 0};
        blocks += parts[i].h * parts[i].v;
    }
    if (blocks > D_MAX_BLOCKS_IN_MCU)
        return false;
    const unsigned outWidth = (cinfo.image_width + 7) / 8, outHeight = (cinfo.image_height + 7) / 8;
    const unsigned unitW = cinfo.comps_in_scan == 1 ? 8 : 8 * cinfo.max_h_samp_factor;
    const unsigned unitH = cinfo.comps_in_scan == 1 ? 8 : 8 * cinfo.max_v_samp_factor;
    const unsigned across = (cinfo.image_width + unitW - 1) / unitW, down = (cinfo.image_height + unitH - 1) / unitH;
    // libjpeg's range limit after the inverse transform, for a DC value
    // already scaled: wrapped to 10 bits, then clamped.
    const auto limit10 = [](int v) -> std::uint8_t {
        v &= 1023;
        return static_cast<std::uint8_t>(v < 128 ? v + 128 : v < 512 ? 255 : v < 896 ? 0 : v - 896);
    };

    EntropyData& data = tables.data;
    if (!data.Take(cinfo.src->next_input_byte, cinfo.src->next_input_byte + cinfo.src->bytes_in_buffer))
        return false;
    const unsigned interval = cinfo.restart_interval;
    BitReader in {data.bytes.data(), data.bytes.data()};
    in.Refill();
    std::size_t restart = 0;
    // The walk may not read past the next restart marker, or the data's end.
    std::size_t limit = (interval && !data.restarts.empty() ? data.restarts[0] : data.size) * 8;
    unsigned toGo = interval;
    for (unsigned my = 0; my < down; ++my) {
        for (unsigned mx = 0; mx < across; ++mx) {
            if (interval) {
                if (toGo == 0) {
                    // Only padding bits before it, as an encoder writes.
                    if (restart >= data.restarts.size() || (in.Taken() + 7) / 8 != data.restarts[restart])
                        return false;
                    in.Jump(data.restarts[restart]);
                    ++restart;
                    limit = (restart < data.restarts.size() ? data.restarts[restart] : data.size) * 8;
                    for (Part& part : parts)
                        part.last = 0;
                    toGo = interval;
                }
                --toGo;
            }
            for (int i = 0; i < cinfo.comps_in_scan; ++i) {
                Part& part = parts[i];
                for (int by = 0; by < part.v; ++by) {
                    for (int bx = 0; bx < part.h; ++bx) {
                        std::int32_t diff = 0;
                        if (!WalkBlock(in, *part.dc, *part.ac, diff))
                            return false;
                        part.last += static_cast<std::uint32_t>(diff);
                        if (part.luma) {
                            const unsigned x = mx * static_cast<unsigned>(part.h) + static_cast<unsigned>(bx);
                            const unsigned y = my * static_cast<unsigned>(part.v) + static_cast<unsigned>(by);
                            if (x < outWidth && y < outHeight) {
                                const int value = static_cast<std::int16_t>(part.last) * quant;
                                rows[y * stride + x] = limit10((value + 4) >> 3);
                            }
                        }
                        if (in.Taken() > limit)
                            return false;
                    }
                }
            }
        }
    }
    // Every restart marker used, and the end of the picture right after the data.
    return restart == data.restarts.size() && (in.Taken() + 7) / 8 == data.size;
}

// The eighth-scale luma decode: the walk above where it can, else libjpeg's
// own scaled decode. As in DecodeBand, only plain C data lives
// in this frame.
bool DecodeLumaEighth(const std::uint8_t* data, std::size_t size, PrepareTarget prepare, void* context,
    int* pictureWidth, int* pictureHeight, EighthPath path)
{
    jpeg_decompress_struct cinfo;
    ErrorManager errors;
    ProgressMonitor progress;
    SetErrorPolicy(cinfo, errors);
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    StartReading(cinfo, &progress, data, size);
    if (!WithinSizeCaps(cinfo) || cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    cinfo.scale_num = 1;
    cinfo.scale_denom = 8;
    cinfo.out_color_space = JCS_GRAYSCALE;
    // Nothing to smooth or upsample at one value a block.
    cinfo.do_fancy_upsampling = FALSE;
    cinfo.do_block_smoothing = FALSE;
    cinfo.dct_method = JDCT_ISLOW;
    *pictureWidth = static_cast<int>(cinfo.image_width);
    *pictureHeight = static_cast<int>(cinfo.image_height);
    if (path != EighthPath::Library) {
        std::size_t stride = 0;
        std::uint8_t* rows = prepare(context, static_cast<int>((cinfo.image_width + 7) / 8),
            static_cast<int>((cinfo.image_height + 7) / 8), &stride);
        if (rows == nullptr) {
            jpeg_destroy_decompress(&cinfo);
            return false;
        }
        thread_local DcOnlyTables tables;
        const bool walked = DecodeDcOnly(cinfo, rows, stride, tables);
        if (walked || path == EighthPath::Walk) {
            jpeg_destroy_decompress(&cinfo);
            return walked;
        }
    }
    jpeg_start_decompress(&cinfo);
    std::size_t stride = 0;
    std::uint8_t* rows =
        prepare(context, static_cast<int>(cinfo.output_width), static_cast<int>(cinfo.output_height), &stride);
    if (rows == nullptr) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = rows + static_cast<std::size_t>(cinfo.output_scanline) * stride;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

}  // namespace

bool DecodeJpegLumaEighth(const std::uint8_t* data, std::size_t size, PrepareTarget prepare, void* context,
    int* pictureWidth, int* pictureHeight, EighthPath path)
{
    return DecodeLumaEighth(data, size, prepare, context, pictureWidth, pictureHeight, path);
}

bool DecodeJpegInto(const std::uint8_t* data, std::size_t size, PrepareTarget prepare, void* context)
{
    return DecodeBand(data, size, prepare, context, 0, nullptr, nullptr);
}

bool DecodeJpegReducedInto(
    const std::uint8_t* data, std::size_t size, int minWidth, PrepareTarget prepare, void* context)
{
    return DecodeBand(data, size, prepare, context, 0, nullptr, nullptr, minWidth);
}

namespace {

// libjpeg's start of a decode: markers and headers up to the first scan, the
// size caps, and for a single-scan picture the set-up of its decoding, where
// missing tables and impossible sampling fail. Nothing is decoded. Plain C
// data only in this frame, as in DecodeBand.
bool HeadersDecode(const std::uint8_t* data, std::size_t size, int* width, int* height)
{
    jpeg_decompress_struct cinfo;
    ErrorManager errors;
    SetErrorPolicy(cinfo, errors);
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    StartReading(cinfo, nullptr, data, size);
    const bool fits = WithinSizeCaps(cinfo);
    // A progressive start would decode every scan; its headers were read above.
    if (fits && !jpeg_has_multiple_scans(&cinfo)) {
        cinfo.out_color_space =
            cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK ? JCS_CMYK : JCS_EXT_BGRA;
        jpeg_start_decompress(&cinfo);
    }
    *width = static_cast<int>(cinfo.image_width);
    *height = static_cast<int>(cinfo.image_height);
    jpeg_destroy_decompress(&cinfo);
    return fits;
}

// A canvas reused by each thread's whole checks, and the size it was given.
struct Scratch {
    std::vector<std::uint8_t> pixels;
    int width = 0, height = 0;
};

std::uint8_t* PrepareScratch(void* context, int width, int height, std::size_t* stride)
{
    auto* scratch = static_cast<Scratch*>(context);
    scratch->width = width;
    scratch->height = height;
    *stride = static_cast<std::size_t>(width) * 4;
    scratch->pixels.resize(*stride * static_cast<std::size_t>(height));
    return scratch->pixels.data();
}

}  // namespace

bool CheckPicture(const std::uint8_t* data, std::size_t size, PictureCheck how, int* width, int* height)
{
    int w = 0, h = 0;
    bool ok = false;
    if (how == PictureCheck::Headers) {
        ok = HeadersDecode(data, size, &w, &h);
    } else {
        thread_local Scratch scratch;
        ok = DecodeJpegInto(data, size, PrepareScratch, &scratch);
        w = scratch.width;
        h = scratch.height;
    }
    if (width)
        *width = w;
    if (height)
        *height = h;
    return ok;
}

// The helper thread and the one job it may hold.
struct JpegDecoder::Helper {
    struct Job {
        const std::uint8_t* data = nullptr;
        std::size_t size = 0;
        std::uint8_t* rows = nullptr;
        std::size_t stride = 0;
        int width = 0, height = 0;
        unsigned from = 0;
    };

    explicit Helper(const cpu_set_t& cpus)
        : allowed(cpus)
        , thread([this] { Run(); })
    {
    }

    ~Helper()
    {
        {
            const std::lock_guard lock(mutex);
            quit = true;
        }
        wake.notify_one();
        thread.join();
    }

    void Post(const Job& next)
    {
        AvoidCallersCore();
        {
            const std::lock_guard lock(mutex);
            job = next;
            pending.store(true, std::memory_order_relaxed);
        }
        wake.notify_one();
    }

    // The helper's result, once it is done, and when it was done. The two
    // bands are balanced to end together, so the wait is short: spent
    // spinning, it costs no wake-up of a sleeping thread.
    std::pair<bool, Clock::time_point> Wait()
    {
        const Clock::time_point giveUp = Clock::now() + kSpinFor;
        while (pending.load(std::memory_order_acquire) && Clock::now() < giveUp) { }
        if (pending.load(std::memory_order_acquire)) {
            std::unique_lock lock(mutex);
            done.wait(lock, [this] { return !pending.load(std::memory_order_relaxed); });
        }
        return {result, finished};
    }

private:
    // After the caller has slept, the kernel tends to wake the helper on the
    // caller's own core, where the two then take turns. So the helper may run
    // anywhere but there; a caller that stays put costs no system call.
    void AvoidCallersCore()
    {
        const int cpu = sched_getcpu();
        if (cpu < 0 || cpu == avoided)
            return;
        cpu_set_t others = allowed;
        CPU_CLR(cpu, &others);
        if (CPU_COUNT(&others) > 0 && pthread_setaffinity_np(thread.native_handle(), sizeof others, &others) == 0)
            avoided = cpu;
    }

    // The helper's rows are the caller's, if the picture is the one it started.
    static std::uint8_t* SameRows(void* context, int width, int height, std::size_t* stride)
    {
        const auto& job = *static_cast<const Job*>(context);
        if (width != job.width || height != job.height)
            return nullptr;
        *stride = job.stride;
        return job.rows;
    }

    void Run()
    {
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [this] { return pending.load(std::memory_order_relaxed) || quit; });
            if (quit)
                return;
            Job mine = job;
            lock.unlock();
            const bool ok = DecodeBand(mine.data, mine.size, SameRows, &mine, mine.from, nullptr, nullptr);
            const Clock::time_point end = Clock::now();
            lock.lock();
            result = ok;
            finished = end;
            pending.store(false, std::memory_order_release);
            done.notify_one();
        }
    }

    std::mutex mutex;
    std::condition_variable wake, done;
    static constexpr auto kSpinFor = std::chrono::microseconds(200);
    Job job;
    // Set and cleared under the mutex, so a sleeper never misses the change;
    // read without it while spinning.
    std::atomic<bool> pending = false;
    bool quit = false, result = false;
    Clock::time_point finished;
    const cpu_set_t allowed;  // the cores this process may run on
    int avoided = -1;
    std::thread thread;  // last, so it starts once the rest is made
};

namespace {

// What the calling thread's band tells the decoder once the picture is started.
struct Split {
    JpegDecoder::Helper* helper;
    const std::uint8_t* data;
    std::size_t size;
    int share;  // in 64ths
    bool posted = false;
};

// Pictures too short to be worth a second thread.
constexpr unsigned kMinSplitRows = 64;
// Bands start on a multiple of the tallest row group libjpeg decodes, so the
// helper skips whole groups.
constexpr unsigned kBandAlign = 16;

unsigned StartHelper(void* context, const jpeg_decompress_struct& cinfo, std::uint8_t* rows, std::size_t stride)
{
    auto& split = *static_cast<Split*>(context);
    const unsigned height = cinfo.output_height;
    // A progressive picture is entropy-decoded whole before its first row,
    // so a second thread would only repeat that.
    if (height < kMinSplitRows || jpeg_has_multiple_scans(const_cast<j_decompress_ptr>(&cinfo)))
        return height;
    const unsigned from = height * static_cast<unsigned>(split.share) / 64 / kBandAlign * kBandAlign;
    if (from == 0 || from >= height)
        return height;
    split.helper->Post(
        {split.data, split.size, rows, stride, static_cast<int>(cinfo.output_width), static_cast<int>(height), from});
    split.posted = true;
    return from;
}

}  // namespace

JpegDecoder::JpegDecoder(int share)
    : share_(std::clamp(share, kMinShare, kMaxShare))
{
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    if (sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) >= 2)
        helper_ = std::make_unique<Helper>(cpus);
}

JpegDecoder::~JpegDecoder() = default;

bool JpegDecoder::DecodeInto(const std::uint8_t* data, std::size_t size, PrepareTarget prepare, void* context)
{
    if (!helper_)
        return DecodeJpegInto(data, size, prepare, context);
    Split split {helper_.get(), data, size, share_};
    const bool ok = DecodeBand(data, size, prepare, context, 0, StartHelper, &split);
    if (!split.posted)
        return ok;
    // The helper writes into the caller's rows: it must be done before they
    // are handed back, whatever this thread's band gave.
    const Clock::time_point mine = Clock::now();
    const auto [helperOk, helperDone] = helper_->Wait();
    // The thread that finished last takes fewer rows next time.
    if (helperDone > mine)
        share_ = std::min(share_ + 1, kMaxShare);
    else
        share_ = std::max(share_ - 1, kMinShare);
    return ok && helperOk;
}

}  // namespace core
