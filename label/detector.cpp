/*
 * Finds the model file, loads it once and runs it on a crop of a picture. Ready does the loading
 * and remembers the outcome; Detect calls it first, then resamples the crop into the network's
 * input, runs the network, decodes its three heads into boxes, suppresses overlaps within a class
 * and sorts by score. The input tensor lives in the shared Net and is overwritten by each Detect,
 * which is why one detector can't serve two threads at once. FileSha256 hashes a file in pieces
 * and gives Ready the model's checksum.
 */
#include "label/detector.h"

#include "core/files.h"
#include "core/jpeg.h"

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace label {

namespace {

// stat follows symbolic links, so a link to a regular file counts; a path that can't be examined
// does not.
bool IsRegularFile(const std::string& path)
{
    struct stat st { };
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string ExecutableFolder()
{
    char buffer[4096];
    // readlink adds no terminating zero, so the string below is built from the returned length; an
    // error gives -1.
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0)
        return {};
    std::string path(buffer, static_cast<std::size_t>(n));
    return path.substr(0, path.rfind('/'));
}

// NanoDet's three heads: a class score map and a box distribution map each,
// at strides 8, 16 and 32 of the 416-pixel input.
struct Head {
    const char* scores;
    const char* boxes;
    int stride;
};
// The names must match the model's outputs. Ready requests them in this order, scores before
// boxes, and Detect relies on it when it reads outs[2 * k] and outs[2 * k + 1].
constexpr std::array<Head, 3> kHeads = {
    {{"Identity", "Identity_3", 8}, {"Identity_1", "Identity_4", 16}, {"Identity_2", "Identity_5", 32}}};
constexpr int kClasses = 80;
// Each side's distance is a distribution over 0 to 10 strides.
constexpr int kBins = 11;
// Of two boxes of one class whose intersection over union is above this, the lower-scoring one is
// dropped.
constexpr float kNmsOverlap = 0.5F;

}  // namespace

// Defined here so that the header needs no OpenCV includes.
struct Detector::Net {
    cv::dnn::Net net;
    std::vector<cv::String> outputs;
    cv::Mat input {std::vector<int> {1, 3, kNetSide, kNetSide}, CV_32F};
};

std::string FindModel()
{
    // Returned without a check, so a wrong path shows up as an error in Ready instead of quietly
    // falling back to an installed model.
    if (const char* env = std::getenv("TAVRO_LABEL_MODEL"))
        return env;
    const std::string exe = ExecutableFolder();
    if (exe.empty())
        return {};
    // For /usr/bin this is /usr, which makes the first candidate /usr/share/tavro/nanodet.onnx.
    const std::string parent = exe.substr(0, exe.rfind('/'));
    for (const std::string& p :
        {parent + "/share/tavro/nanodet.onnx", exe + "/nanodet.onnx", parent + "/nanodet.onnx"}) {
        if (IsRegularFile(p))
            return p;
    }
    return {};
}

Detector::Detector(std::string modelPath)
    : path_(std::move(modelPath))
{
}
// Defaulted here, where Net is complete, because unique_ptr needs the full type to delete it.
Detector::~Detector() = default;

bool Detector::Ready()
{
    if (tried_)
        return net_ != nullptr;
    // Set before the work, so a failure is remembered too and later calls don't touch the file
    // again.
    tried_ = true;
    if (path_.empty()) {
        error_ = "no detector model installed (nanodet.onnx)";
        return false;
    }
    if (!IsRegularFile(path_)) {
        error_ = "no detector model at " + path_;
        return false;
    }
    // Taken before parsing and cleared again if the model turns out damaged, so a checksum goes
    // only with a loaded model.
    checksum_ = FileSha256(path_);
    try {
        auto net = std::make_unique<Net>();
        net->net = cv::dnn::readNetFromONNX(path_);
        for (const Head& h : kHeads) {
            net->outputs.emplace_back(h.scores);
            net->outputs.emplace_back(h.boxes);
        }
        // Lands in the handler below, so an empty network is reported like a parse error.
        if (net->net.empty())
            throw cv::Exception(0, "empty network", "", "", 0);
        // Moved in last: a non-null net_ means the model loaded completely and its output names
        // are set.
        net_ = std::move(net);
    } catch (const cv::Exception& e) {
        error_ = "the detector model " + path_ + " is damaged: " + e.err;
        checksum_.clear();
        return false;
    }
    return true;
}

std::vector<Detection> Detector::Detect(
    const std::uint8_t* pixels, int width, int height, std::size_t stride, const core::PixelRect& crop, float minScore)
{
    std::vector<Detection> found;
    // The sampling loop reads pixels without bounds checks, so the crop must lie wholly inside the
    // picture. A crop from CropFor for the same picture size does.
    if (!Ready() || crop.width <= 0 || crop.height <= 0 || crop.x < 0 || crop.y < 0 || crop.x + crop.width > width ||
        crop.y + crop.height > height)
        return found;
    // The crop scaled to fit the input's top left, bilinear, in planes of
    // red, green and blue from 0 to 1; the rest black.
    const double scale = CropScale(crop);
    constexpr std::size_t used = std::size_t {kNetSide} * kNetSide;
    float* planes = net_->input.ptr<float>();
    // The tensor still holds the previous crop, which would show through wherever this one leaves
    // the input uncovered.
    std::fill(planes, planes + 3 * used, 0.0F);
    // An 832x416 crop has scale 0.5 and fills 416x208, leaving the lower half black.
    const int outW = std::min(kNetSide, static_cast<int>(std::lround(crop.width * scale)));
    const int outH = std::min(kNetSide, static_cast<int>(std::lround(crop.height * scale)));
    for (int y = 0; y < outH; ++y) {
        // Maps pixel centres, not corners: at scale 0.5 output row 0 reads from 0.5 / 0.5 - 0.5 =
        // 0.5, midway between source rows 0 and 1. The clamp keeps the border rows inside the
        // crop.
        const double sy = std::clamp((y + 0.5) / scale - 0.5, 0.0, crop.height - 1.0);
        const int y0 = static_cast<int>(sy), y1 = std::min(y0 + 1, crop.height - 1);
        const float fy = static_cast<float>(sy - y0);
        const std::uint8_t* row0 = pixels + static_cast<std::size_t>(crop.y + y0) * stride;
        const std::uint8_t* row1 = pixels + static_cast<std::size_t>(crop.y + y1) * stride;
        for (int x = 0; x < outW; ++x) {
            const double sx = std::clamp((x + 0.5) / scale - 0.5, 0.0, crop.width - 1.0);
            const int x0 = static_cast<int>(sx), x1 = std::min(x0 + 1, crop.width - 1);
            const float fx = static_cast<float>(sx - x0);
            const std::uint8_t* a = row0 + std::size_t {4} * static_cast<std::size_t>(crop.x + x0);
            const std::uint8_t* b = row0 + std::size_t {4} * static_cast<std::size_t>(crop.x + x1);
            const std::uint8_t* c = row1 + std::size_t {4} * static_cast<std::size_t>(crop.x + x0);
            const std::uint8_t* d = row1 + std::size_t {4} * static_cast<std::size_t>(crop.x + x1);
            const std::size_t at = static_cast<std::size_t>(y) * kNetSide + static_cast<std::size_t>(x);
            for (std::size_t ch = 0; ch < 3; ++ch) {
                // The byte subtraction is done in int, so a falling edge gives a negative
                // difference and doesn't wrap.
                const float top = static_cast<float>(a[ch]) + fx * static_cast<float>(b[ch] - a[ch]);
                const float bottom = static_cast<float>(c[ch]) + fx * static_cast<float>(d[ch] - c[ch]);
                // Blue, green, red in the picture; red first in the input.
                planes[(2 - ch) * used + at] = (top + fy * (bottom - top)) / 255.0F;
            }
        }
    }
    std::vector<cv::Mat> outs;
    try {
        net_->net.setInput(net_->input);
        net_->net.forward(outs, net_->outputs);
    } catch (const cv::Exception&) {
        // A failed run reaches the caller as an empty list, not as an exception.
        return found;
    }

    // These three run in parallel: index i is the same candidate in each, and the suppression's
    // results index them.
    std::vector<cv::Rect> boxes;
    std::vector<float> scores;
    std::vector<int> classes;
    for (std::size_t k = 0; k < kHeads.size(); ++k) {
        const cv::Mat& s = outs[2 * k];
        const cv::Mat& r = outs[2 * k + 1];
        // The grids are 52, 26 and 13 cells a side, so 2704, 676 and 169 candidates.
        const int stride = kHeads[k].stride, cells = kNetSide / stride;
        const auto count = static_cast<std::size_t>(cells) * static_cast<std::size_t>(cells);
        // Checked before the raw pointers are walked, since a model with other output sizes would
        // be read out of bounds.
        if (s.total() != count * kClasses || r.total() != count * 4 * kBins)
            return found;
        const float* sp = s.ptr<float>();
        const float* rp = r.ptr<float>();
        for (int i = 0; i < cells * cells; ++i) {
            const float* cls = sp + static_cast<std::ptrdiff_t>(i) * kClasses;
            // A cell yields at most one detection, that of its highest-scoring class.
            const int best = static_cast<int>(std::max_element(cls, cls + kClasses) - cls);
            if (cls[best] < minScore)
                continue;
            // Each side: the expected bin of a softmax, in strides.
            float dist[4];
            for (int side = 0; side < 4; ++side) {
                const float* bins = rp + (static_cast<std::ptrdiff_t>(i) * 4 + side) * kBins;
                // Subtracting the largest value keeps exp at or below 1, so it can't overflow; the
                // common factor cancels in mean / sum.
                const float top = *std::max_element(bins, bins + kBins);
                float sum = 0, mean = 0;
                for (int b = 0; b < kBins; ++b) {
                    const float e = std::exp(bins[b] - top);
                    sum += e;
                    mean += e * static_cast<float>(b);
                }
                // The largest bin adds exp(0) = 1, so sum isn't zero. Weight split evenly between
                // bins 2 and 3 gives 2.5, at stride 16 a distance of 40 input pixels.
                dist[side] = mean / sum * static_cast<float>(stride);
            }
            // Cell i is at column i % cells of row i / cells.
            const int column = i % cells, row = i / cells;
            // Distances count from the cell's centre: column 3 at stride 8 is at 28.
            const float cx = (static_cast<float>(column) + 0.5F) * static_cast<float>(stride);
            const float cy = (static_cast<float>(row) + 0.5F) * static_cast<float>(stride);
            const core::PixelRect box = ToPicture(cx - dist[0], cy - dist[1], cx + dist[2], cy + dist[3], crop);
            // ToPicture cuts to the crop, so a box lying wholly in the black padding shrinks to
            // nothing and is dropped here.
            if (box.width <= 0 || box.height <= 0)
                continue;
            boxes.emplace_back(box.x, box.y, box.width, box.height);
            scores.push_back(cls[best]);
            classes.push_back(best);
        }
    }
    // Each class apart: its boxes moved far from the others' (OpenCV 4.6
    // has no batched suppression).
    std::vector<cv::Rect> apart = boxes;
    // Only this copy is shifted; the results below are taken from the unshifted boxes.
    for (std::size_t i = 0; i < apart.size(); ++i)
        apart[i].x += classes[i] * 4 * core::kMaxJpegSide;
    std::vector<int> keep;
    cv::dnn::NMSBoxes(apart, scores, minScore, kNmsOverlap, keep);
    for (int i : keep) {
        const cv::Rect& b = boxes[static_cast<std::size_t>(i)];
        found.push_back(
            {classes[static_cast<std::size_t>(i)], scores[static_cast<std::size_t>(i)], {b.x, b.y, b.width, b.height}});
    }
    std::sort(found.begin(), found.end(), [](const Detection& a, const Detection& b) { return a.score > b.score; });
    return found;
}

namespace {

// FIPS 180-4's SHA-256, for the model's checksum: no crypto library for one hash.
struct Sha256 {
    std::array<std::uint32_t, 8> h {
        0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::array<std::uint8_t, 64> block {};
    // Bytes waiting in block; below 64 whenever Add returns.
    std::size_t used = 0;
    std::uint64_t bits = 0;

    // n must be 1 to 31, as a shift by 32 is undefined; the calls here use 2 to 25.
    static std::uint32_t Rot(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
    void Compress()
    {
        static constexpr std::uint32_t k[64] = {0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1,
            0x923f82a4, 0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7,
            0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
            0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85,
            0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
            0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116, 0x1e376c08, 0x2748774c,
            0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3, 0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208,
            0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
        std::uint32_t w[64];
        // Assembles the words with the high byte first, whatever the machine's byte order.
        for (int i = 0; i < 16; ++i)
            w[i] = std::uint32_t {block[4 * static_cast<std::size_t>(i)]} << 24 |
                std::uint32_t {block[4 * static_cast<std::size_t>(i) + 1]} << 16 |
                std::uint32_t {block[4 * static_cast<std::size_t>(i) + 2]} << 8 |
                block[4 * static_cast<std::size_t>(i) + 3];
        for (int i = 16; i < 64; ++i) {
            const std::uint32_t s0 = Rot(w[i - 15], 7) ^ Rot(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const std::uint32_t s1 = Rot(w[i - 2], 17) ^ Rot(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        std::array<std::uint32_t, 8> v = h;
        for (int i = 0; i < 64; ++i) {
            const std::uint32_t s1 = Rot(v[4], 6) ^ Rot(v[4], 11) ^ Rot(v[4], 25);
            const std::uint32_t ch = (v[4] & v[5]) ^ (~v[4] & v[6]);
            const std::uint32_t t1 = v[7] + s1 + ch + k[i] + w[i];
            const std::uint32_t s0 = Rot(v[0], 2) ^ Rot(v[0], 13) ^ Rot(v[0], 22);
            const std::uint32_t maj = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
            // The whole right side is computed from the old v before it is assigned, so no entry
            // sees a new value early.
            v = {t1 + s0 + maj, v[0], v[1], v[2], v[3] + t1, v[4], v[5], v[6]};
        }
        for (int i = 0; i < 8; ++i)
            h[i] += v[i];
    }
    void Add(const std::uint8_t* p, std::size_t n)
    {
        bits += 8ULL * n;
        for (std::size_t i = 0; i < n; ++i) {
            block[used++] = p[i];
            if (used == 64) {
                Compress();
                used = 0;
            }
        }
    }
    // Pads through Add and so changes the state: call it once, after the last data.
    std::string Hex()
    {
        // Saved first, because the padding passes through Add and would be counted too.
        const std::uint64_t length = bits;
        const std::uint8_t one = 0x80, zero = 0;
        Add(&one, 1);
        // Leaves 8 bytes for the length. With 60 bytes waiting, the marker makes 61, three zeros
        // complete that block, and 56 more zeros go into the next.
        while (used != 56)
            Add(&zero, 1);
        // The eighth byte fills the block, so Add compresses it and h is final below.
        for (int i = 7; i >= 0; --i) {
            const auto b = static_cast<std::uint8_t>(length >> (8 * i));
            Add(&b, 1);
        }
        std::string out;
        for (std::uint32_t word : h) {
            char part[9];
            // The fixed width keeps leading zeros, so the result has 64 digits.
            std::snprintf(part, sizeof part, "%08x", word);
            out += part;
        }
        return out;
    }
};

}  // namespace

std::string FileSha256(const std::string& path)
{
    const core::FileHandle f = core::FileOpenReadUnlocked(path);
    if (f == core::kNoFile)
        return {};
    Sha256 sha;
    // Reading 64 KiB at a time keeps a large model out of memory.
    std::vector<std::uint8_t> chunk(1 << 16);
    std::int64_t at = 0;
    for (;;) {
        const std::int64_t n = core::FileReadAt(f, chunk.data(), chunk.size(), at);
        // An error midway gives an empty string, not the hash of a part.
        if (n < 0) {
            core::FileClose(f);
            return {};
        }
        if (n == 0)
            break;
        sha.Add(chunk.data(), static_cast<std::size_t>(n));
        at += n;
    }
    core::FileClose(f);
    return sha.Hex();
}

}  // namespace label
