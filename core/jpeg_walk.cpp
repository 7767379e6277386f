// The eighth-scale luma decode's own entropy walk. At an eighth of the size a
// block is drawn from its DC coefficient alone, so the AC coefficients only
// need to be stepped over: one table look-up gives a code's length and the
// size of the bits after it, and nothing is stored. It takes only what it
// decodes exactly as libjpeg does (one baseline scan of all components, 8-bit,
// Huffman, the luma at full sampling, restart markers in order, the end of
// the picture right after the data, every table libjpeg's start of a decode
// asks for defined and sound); anything else, damaged data among it, gives
// false and libjpeg decodes the picture instead.
//
// The bit buffer's invariant, which keeps every read inside the data and its
// slack:
// - A refill leaves at least 56 bits in the buffer.
// - A step is one code and its value bits. A code is at most 16 bits and a
//   value at most 15 (libjpeg takes any size up to 15, DC and AC alike), so
//   a step takes at most 31 bits.
// - A step found in a look-up table (a code of at most kLookBits or
//   kPairBits) takes at most kPairBits + 15 = 26 bits; a pair of codes in one
//   look-up at most kPairBits.
// - A block's DC step comes right after a refill (56 >= 31). Its AC codes go
//   two steps a refill: the first has 56 bits, and a looked-up first step
//   leaves at least 30 for the second. Any step not found in a look-up, and
//   only such a step can take more than 26 bits, refills before and after
//   itself, so a looked-up step always has at least 30 bits and a long one
//   56.
// - The count thus never goes below zero, and a block reads at most
//   64 steps of 31 bits (248 bytes) past where it started; a block starts
//   only within the data, so every read stays within the slack behind it.

#include "core/jpeg_walk.h"

#include <cstring>
#include <vector>

namespace core {
namespace {

constexpr int kLookBits = 9, kPairBits = 11;

struct HuffTable {
    // DC: by the next kLookBits bits, 0 for a longer code (or none), else
    // the code's length in bits 0-4 and its symbol in bits 8-15.
    std::uint16_t fast[1 << kLookBits];
    // AC: by the next kPairBits bits, the first code and its value bits, and
    // where both fit, the next one's too (see kPastBlock); 0 for a code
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
// where the second fits too, else the first again. So the walk chooses a
// half by arithmetic, never by a branch it would mispredict.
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
            const auto first = static_cast<std::uint32_t>(bits1 | advance1 << 5);
            std::uint32_t both = first;
            if (advance1 != kPastBlock && bits1 < kPairBits &&
                PeekAc(h, w & (kMask >> bits1), kPairBits - bits1, bits2, advance2) && bits1 + bits2 <= kPairBits)
                both = static_cast<std::uint32_t>((bits1 + bits2) | (advance1 + advance2) << 5);
            h.pair[w] = first | both << 16;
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
    // Two steps a refill; a long one refills around itself (the invariant above).
    const auto step = [&](int& k) {
        std::uint32_t a = ac.pair[in.Peek(kPairBits)];
        if (a == 0) {
            in.Refill();
            const int symbol = SlowSymbol(in, ac, kPairBits + 1, length);
            if (symbol < 0)
                return false;
            const int run = symbol >> 4, bits = symbol & 15;
            in.Drop(length + bits);
            in.Refill();
            k += bits ? run + 1 : run == 15 ? 16 : kPastBlock;
            return true;
        }
        // Both codes unless the first ends the block: the high half when
        // k + the first's advance is below 64, by the sign of the difference.
        const auto within = static_cast<std::uint32_t>(k + static_cast<int>((a >> 5) & 127) - DCTSIZE2) >> 31;
        a >>= within << 4;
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

bool DecodeDcOnly(const jpeg_decompress_struct& cinfo, std::uint8_t* rows, std::size_t stride, DcOnlyTables& tables)
{
    if (cinfo.progressive_mode || cinfo.arith_code || cinfo.data_precision != 8 ||
        cinfo.comps_in_scan != cinfo.num_components ||
        (!(cinfo.num_components == 1 && cinfo.jpeg_color_space == JCS_GRAYSCALE) &&
            !(cinfo.num_components == 3 && cinfo.jpeg_color_space == JCS_YCbCr)))
        return false;
    const jpeg_component_info& luma = cinfo.comp_info[0];
    if (luma.h_samp_factor != cinfo.max_h_samp_factor || luma.v_samp_factor != cinfo.max_v_samp_factor)
        return false;
    // libjpeg latches every component's quantization table before the first
    // row, and refuses a picture that names one it never defined.
    for (int i = 0; i < cinfo.comps_in_scan; ++i) {
        const int q = cinfo.cur_comp_info[i]->quant_tbl_no;
        if (q < 0 || q >= NUM_QUANT_TBLS || !cinfo.quant_tbl_ptrs[q])
            return false;
    }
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

}  // namespace

bool WalkLumaEighth(const jpeg_decompress_struct& cinfo, std::uint8_t* rows, std::size_t stride)
{
    // Kept per thread, so a picture with the last one's tables builds none.
    thread_local DcOnlyTables tables;
    return DecodeDcOnly(cinfo, rows, stride, tables);
}

}  // namespace core
