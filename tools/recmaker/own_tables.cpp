// Baseline pictures written symbol by symbol with Huffman tables of their own.

#include "recmaker.h"

#include <random>
#include <stdexcept>

namespace recmaker {
namespace {

constexpr int kSizes = 16;  // value sizes 0-15, the most a Huffman symbol can name

// The symbols of one table by value size, and the code lengths the sizes get.
struct Table {
    std::uint8_t symbol[kSizes];
    int length[kSizes];
    std::uint32_t code[kSizes];
};

// Size s gets the code length (s + rotation) % 16 + 1: one code of each
// length 1-16, never the all-ones code libjpeg refuses. Canonically the code
// of length l is l - 1 ones and a zero.
Table MakeTable(bool dc, int rotation)
{
    Table t {};
    for (int s = 0; s < kSizes; ++s) {
        // AC symbols name a run of zeros too; size 0 is the end of the block,
        // or on odd rotations a run of sixteen zeros.
        const int run = dc ? 0 : s == 0 ? (rotation % 2 ? 15 : 0) : (s + rotation) % 5;
        t.symbol[s] = static_cast<std::uint8_t>(run << 4 | s);
        t.length[s] = (s + rotation) % kSizes + 1;
        t.code[s] = (1u << t.length[s]) - 2;
    }
    return t;
}

class BitWriter {
public:
    explicit BitWriter(Bytes& out)
        : out_(out)
    {
    }
    void Put(std::uint32_t bits, int n)
    {
        for (int i = n - 1; i >= 0; --i) {
            acc_ = acc_ << 1 | (bits >> i & 1);
            if (++count_ == 8)
                Emit();
        }
    }
    // To a byte boundary with one bits, as encoders pad.
    void Flush()
    {
        while (count_ != 0)
            Put(1, 1);
    }

private:
    void Emit()
    {
        out_.push_back(static_cast<std::uint8_t>(acc_));
        if (acc_ == 0xFF)
            out_.push_back(0);
        acc_ = 0;
        count_ = 0;
    }
    Bytes& out_;
    std::uint32_t acc_ = 0;
    int count_ = 0;
};

void Marker(Bytes& out, std::uint8_t marker, const Bytes& body)
{
    out.push_back(0xFF);
    out.push_back(marker);
    const std::size_t length = body.size() + 2;
    out.push_back(static_cast<std::uint8_t>(length >> 8));
    out.push_back(static_cast<std::uint8_t>(length));
    out.insert(out.end(), body.begin(), body.end());
}

void TableBody(Bytes& body, int classAndId, const Table& t)
{
    body.push_back(static_cast<std::uint8_t>(classAndId));
    for (int l = 1; l <= 16; ++l)
        body.push_back(1);
    for (int l = 1; l <= 16; ++l)
        for (int s = 0; s < kSizes; ++s)
            if (t.length[s] == l)
                body.push_back(t.symbol[s]);
}

// One block of random symbols and values. AC runs may run past the block's
// end, which decoders take as its end.
void WriteBlock(BitWriter& w, const Table& dc, const Table& ac, std::mt19937& random)
{
    const auto value = [&](int size) {
        if (size > 0)
            w.Put(random() & ((1u << size) - 1), size);
    };
    const int dcSize = static_cast<int>(random() % kSizes);
    w.Put(dc.code[dcSize], dc.length[dcSize]);
    value(dcSize);
    for (int k = 1; k < 64;) {
        const int size = random() % 6 == 0 ? 0 : 1 + static_cast<int>(random() % (kSizes - 1));
        w.Put(ac.code[size], ac.length[size]);
        value(size);
        const int run = ac.symbol[size] >> 4;
        if (size == 0 && run != 15)
            break;
        k += size == 0 ? 16 : run + 1;
    }
}

}  // namespace

Bytes EncodeWithOwnTables(const OwnTablesPicture& p)
{
    if (p.width <= 0 || p.height <= 0 || p.width > 65535 || p.height > 65535 ||
        (p.components != 1 && p.components != 3) || p.lumaH < 1 || p.lumaH > 4 || p.lumaV < 1 || p.lumaV > 4 ||
        (p.components == 1 && (p.lumaH != 1 || p.lumaV != 1)) || p.rotation < 0 || p.rotation >= kSizes ||
        p.restartInterval < 0 || p.restartInterval > 65535)
        throw std::invalid_argument("EncodeWithOwnTables: unsupported layout");
    std::mt19937 random(p.seed);
    Bytes out = {0xFF, 0xD8};

    Bytes quant;
    for (int id = 0; id < (p.components == 3 ? 2 : 1); ++id) {
        quant.push_back(static_cast<std::uint8_t>(id));
        for (int i = 0; i < 64; ++i)
            quant.push_back(static_cast<std::uint8_t>(1 + random() % 255));
    }
    Marker(out, 0xDB, quant);

    Bytes frame = {8, static_cast<std::uint8_t>(p.height >> 8), static_cast<std::uint8_t>(p.height),
        static_cast<std::uint8_t>(p.width >> 8), static_cast<std::uint8_t>(p.width),
        static_cast<std::uint8_t>(p.components)};
    for (int c = 0; c < p.components; ++c) {
        frame.push_back(static_cast<std::uint8_t>(c + 1));
        frame.push_back(static_cast<std::uint8_t>(c == 0 ? p.lumaH << 4 | p.lumaV : 0x11));
        frame.push_back(static_cast<std::uint8_t>(c == 0 ? 0 : 1));
    }
    Marker(out, 0xC0, frame);

    // The chroma's tables are rotated apart from the luma's.
    const Table dc[2] = {MakeTable(true, p.rotation), MakeTable(true, (p.rotation + 7) % kSizes)};
    const Table ac[2] = {MakeTable(false, p.rotation), MakeTable(false, (p.rotation + 9) % kSizes)};
    Bytes tables;
    for (int id = 0; id < 2; ++id) {
        TableBody(tables, 0x00 | id, dc[id]);
        TableBody(tables, 0x10 | id, ac[id]);
    }
    Marker(out, 0xC4, tables);
    if (p.restartInterval)
        Marker(out, 0xDD,
            {static_cast<std::uint8_t>(p.restartInterval >> 8), static_cast<std::uint8_t>(p.restartInterval)});

    Bytes scan = {static_cast<std::uint8_t>(p.components)};
    for (int c = 0; c < p.components; ++c) {
        scan.push_back(static_cast<std::uint8_t>(c + 1));
        scan.push_back(static_cast<std::uint8_t>(c == 0 ? 0x00 : 0x11));
    }
    scan.insert(scan.end(), {0, 63, 0});
    Marker(out, 0xDA, scan);

    const int unitW = 8 * p.lumaH, unitH = 8 * p.lumaV;
    const int units = ((p.width + unitW - 1) / unitW) * ((p.height + unitH - 1) / unitH);
    BitWriter w(out);
    for (int u = 0, restart = 0; u < units; ++u) {
        if (p.restartInterval && u > 0 && u % p.restartInterval == 0) {
            w.Flush();
            out.push_back(0xFF);
            out.push_back(static_cast<std::uint8_t>(0xD0 + restart++ % 8));
        }
        for (int b = 0; b < p.lumaH * p.lumaV; ++b)
            WriteBlock(w, dc[0], ac[0], random);
        for (int c = 1; c < p.components; ++c)
            WriteBlock(w, dc[1], ac[1], random);
    }
    w.Flush();
    out.push_back(0xFF);
    out.push_back(0xD9);
    return out;
}

}  // namespace recmaker
