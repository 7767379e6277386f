#include "core/motion.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <utility>

namespace core {

namespace {

void Put16(std::uint8_t* p, std::uint32_t v)
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(std::uint8_t* p, std::uint32_t v)
{
    Put16(p, v);
    Put16(p + 2, v >> 16);
}
std::uint32_t Get16(const std::uint8_t* p)
{
    return p[0] | std::uint32_t {p[1]} << 8;
}
std::uint32_t Get32(const std::uint8_t* p)
{
    return Get16(p) | Get16(p + 2) << 16;
}

// A ratio of brightness (frame over background) as a key that orders as
// the ratio does: 1/4096 steps, up to 16.
constexpr float kRatioSteps = 4096;
std::uint16_t RatioKey(float frame, float background)
{
    return static_cast<std::uint16_t>(std::min(65535.0f, frame / background * kRatioSteps + 0.5f));
}

// The median of `n` keys, a byte at a time: no partition, whose branches a
// processor can't predict on noisy pictures (half a frame's model time once
// went into std::nth_element).
template <std::size_t N> float MedianRatio(std::array<std::uint16_t, N>& keys, int n)
{
    int k = n / 2;
    std::uint32_t result = 0;
    for (int shift = 8; shift >= 0; shift -= 8) {
        std::array<int, 256> count {};
        for (int i = 0; i < n; ++i)
            ++count[(keys[i] >> shift) & 255];
        std::uint32_t byte = 0;
        while (k >= count[byte])
            k -= count[byte++];
        result |= byte << shift;
        // Only those with this byte go on.
        int kept = 0;
        for (int i = 0; i < n; ++i) {
            keys[kept] = keys[i];
            kept += ((keys[i] >> shift) & 255) == byte ? 1 : 0;
        }
        n = kept;
    }
    return static_cast<float>(result) / kRatioSteps;
}

// Each block's change since the frame before times each neighbour's, and
// the mean of their squares, summed over its pairs (PairChanges).
struct PairSums {
    std::array<float, kGridBlocks> with {}, power {};
};
// A region flickers (leaves, not something there) when its changes since the
// frame before go with each other less than `coherence` while they are
// beyond `level` grey levels. Still, it is a thing that stopped, unless most
// of it flickered `recent`ly: leaves rest a moment between gusts.
struct Flicker {
    float coherence = 0, level = 0;
    float moving = 0;  // changes that go with each other this much move as one
    const std::array<std::uint8_t, kGridBlocks>* recent = nullptr;
    std::array<std::uint8_t, kGridBlocks>* now = nullptr;  // the blocks of the regions that flicker
};

// The largest region of what changed, and which blocks are something there.
struct Regions {
    int blocks = 0;  // the largest region's, 0 for none
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // its bounds, in blocks, inclusive
};

// Opens `changed` with a 2 x 2 square, keeping lines too (a block stays
// when it is part of a 2 x 2 square of changed blocks, or of three in a row
// in any direction, so isolated blocks and pairs go, while the edge of a head
// that moved a few pixels stays), then takes its 8-connected regions. A
// region with fewer than `share` of its blocks restructured is light (a
// shadow, a lamp's pool), one that `flicker`s is leaves; the others are
// something there, marked in `moving`. With `seed`, one that holds no seed
// block goes to `kept` instead, and is not the score, unless it moves as one
// and half of it is restructured.
Regions FindRegions(const std::array<std::uint8_t, kGridBlocks>& changed,
    const std::array<std::uint8_t, kGridBlocks>& restructured, double share, const PairSums& pairs,
    const Flicker& flicker, std::array<std::uint8_t, kGridBlocks>& moving,
    const std::array<std::uint8_t, kGridBlocks>* seed = nullptr, std::array<std::uint8_t, kGridBlocks>* kept = nullptr)
{
    std::array<std::uint8_t, kGridBlocks> eroded {}, opened {};
    for (int y = 0; y + 1 < kGridHeight; ++y) {
        for (int x = 0; x + 1 < kGridWidth; ++x) {
            const int i = y * kGridWidth + x;
            eroded[i] = changed[i] & changed[i + 1] & changed[i + kGridWidth] & changed[i + kGridWidth + 1];
        }
    }
    // The middles of three in a row, on grids padded by a block all round
    // so that no neighbour needs a bounds check.
    constexpr int kPadded = kGridWidth + 2;
    std::array<std::uint8_t, std::size_t {kPadded} * (kGridHeight + 2)> padded {}, middle {};
    for (int y = 0; y < kGridHeight; ++y)
        std::memcpy(&padded[static_cast<std::size_t>(y + 1) * kPadded + 1],
            &changed[static_cast<std::size_t>(y) * kGridWidth], kGridWidth);
    for (int y = 1; y <= kGridHeight; ++y) {
        for (int p = y * kPadded + 1; p <= y * kPadded + kGridWidth; ++p) {
            middle[p] = padded[p] &
                ((padded[p - 1] & padded[p + 1]) | (padded[p - kPadded] & padded[p + kPadded]) |
                    (padded[p - kPadded - 1] & padded[p + kPadded + 1]) |
                    (padded[p - kPadded + 1] & padded[p + kPadded - 1]));
        }
    }
    for (int y = 0; y < kGridHeight; ++y) {
        for (int x = 0; x < kGridWidth; ++x) {
            const int i = y * kGridWidth + x, p = (y + 1) * kPadded + x + 1;
            const int inRow = middle[p - kPadded - 1] | middle[p - kPadded] | middle[p - kPadded + 1] | middle[p - 1] |
                middle[p] | middle[p + 1] | middle[p + kPadded - 1] | middle[p + kPadded] | middle[p + kPadded + 1];
            opened[i] = static_cast<std::uint8_t>(eroded[i] | (x > 0 ? eroded[i - 1] : 0) |
                (y > 0 ? eroded[i - kGridWidth] : 0) | (x > 0 && y > 0 ? eroded[i - kGridWidth - 1] : 0) |
                (changed[i] & inRow));
        }
    }
    moving.fill(0);
    flicker.now->fill(0);
    if (kept)
        kept->fill(0);
    Regions best;
    std::array<std::int16_t, kGridBlocks> stack, members;
    std::array<std::uint8_t, kGridBlocks> seen {};
    for (int start = 0; start < kGridBlocks; ++start) {
        if (!opened[start] || seen[start])
            continue;
        int top = 0, count = 0, restructuredCount = 0;
        float with = 0, power = 0;
        int recent = 0;
        bool seeded = seed == nullptr;
        Regions region {0, kGridWidth, kGridHeight, -1, -1};
        stack[top++] = static_cast<std::int16_t>(start);
        seen[start] = 1;
        while (top > 0) {
            const int i = stack[--top];
            const int x = i % kGridWidth, y = i / kGridWidth;
            members[count++] = static_cast<std::int16_t>(i);
            restructuredCount += restructured[i];
            with += pairs.with[i];
            power += pairs.power[i];
            recent += (*flicker.recent)[i];
            seeded = seeded || (*seed)[i];
            region.x0 = std::min(region.x0, x);
            region.x1 = std::max(region.x1, x);
            region.y0 = std::min(region.y0, y);
            region.y1 = std::max(region.y1, y);
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    const int nx = x + dx, ny = y + dy;
                    if (nx < 0 || ny < 0 || nx >= kGridWidth || ny >= kGridHeight)
                        continue;
                    const int j = ny * kGridWidth + nx;
                    if (opened[j] && !seen[j]) {
                        seen[j] = 1;
                        stack[top++] = static_cast<std::int16_t>(j);
                    }
                }
            }
        }
        if (restructuredCount < std::max(1.0, share * count))
            continue;
        // Each block sums four pairs.
        const bool changing = power > 4.0f * static_cast<float>(count) * flicker.level * flicker.level;
        if (changing ? with < flicker.coherence * power : 2 * recent > count) {
            for (int k = 0; k < count; ++k)
                (*flicker.now)[members[k]] = 1;
            continue;
        }
        // Light leaves its edges still; something near enough to take the
        // whole light with it (at one frame a second it is far from where
        // it was) is restructured through and through, and moves as one.
        seeded = seeded || (2 * restructuredCount >= count && changing && with >= flicker.moving * power);
        auto& into = seeded ? moving : *kept;
        for (int k = 0; k < count; ++k)
            into[members[k]] = 1;
        if (!seeded)
            continue;
        region.blocks = count;
        if (count > best.blocks)
            best = region;
    }
    return best;
}

// Marks in `out` every block within `reach` blocks (a square) of one set in `in`.
void Dilate(const std::array<std::uint8_t, kGridBlocks>& in, int reach, std::array<std::uint8_t, kGridBlocks>& out)
{
    std::array<std::uint8_t, kGridBlocks> across {};
    bool any = false;
    for (int y = 0; y < kGridHeight; ++y) {
        const int row = y * kGridWidth;
        for (int x = 0; x < kGridWidth; ++x) {
            if (!in[row + x])
                continue;
            any = true;
            std::memset(&across[row + std::max(0, x - reach)], 1,
                std::min(kGridWidth - 1, x + reach) - std::max(0, x - reach) + 1);
        }
    }
    out.fill(0);
    if (!any)
        return;
    for (int y = 0; y < kGridHeight; ++y)
        for (int ny = std::max(0, y - reach); ny <= std::min(kGridHeight - 1, y + reach); ++ny)
            for (int x = 0; x < kGridWidth; ++x)
                out[y * kGridWidth + x] |= across[ny * kGridWidth + x];
}

// A grid with `Pad` blocks of zeros all round, so that sums over a block's
// neighbours need no check at the view's edges, in loops of constant length
// the compiler vectorises.
template <int Pad> struct PaddedGrid {
    static constexpr int kWidth = kGridWidth + 2 * Pad, kHeight = kGridHeight + 2 * Pad;
    std::array<float, std::size_t {kWidth} * kHeight> at;

    // Only the border is cleared: the grid runs on every frame.
    explicit PaddedGrid(const std::array<float, kGridBlocks>& in)
    {
        constexpr std::size_t kBand = std::size_t {Pad} * kWidth;
        std::fill_n(at.begin(), kBand, 0.0f);
        std::fill_n(at.end() - kBand, kBand, 0.0f);
        for (int y = 0; y < kGridHeight; ++y) {
            float* row = &at[Index(0, y)];
            std::fill_n(row - Pad, Pad, 0.0f);
            std::memcpy(row, &in[static_cast<std::size_t>(y) * kGridWidth], kGridWidth * sizeof(float));
            std::fill_n(row + kGridWidth, Pad, 0.0f);
        }
    }
    static constexpr std::size_t Index(int x, int y)
    {
        return static_cast<std::size_t>(y + Pad) * kWidth + static_cast<std::size_t>(x + Pad);
    }
};

// Neighbours this far apart at most: a picture of 160 x 120 pixels or more.
constexpr int kPairReach = 4;

// Each block's change since the frame before times each neighbour's, and
// the mean of the two squares, summed over its (up to four) neighbours:
// pooled, the correlation of neighbouring changes. Neighbours are `across`
// and `down` blocks apart: a small picture's pixel covers several blocks.
void PairChanges(const std::array<float, kGridBlocks>& change, int across, int down, PairSums& sums)
{
    across = std::clamp(across, 1, kPairReach);
    down = std::clamp(down, 1, kPairReach);
    std::array<float, kGridBlocks> square;
    for (int i = 0; i < kGridBlocks; ++i)
        square[i] = change[i] * change[i];
    const PaddedGrid<kPairReach> c(change), c2(square);
    // How many neighbours each column and row has inside the view.
    std::array<float, kGridWidth> inRow;
    for (int x = 0; x < kGridWidth; ++x)
        inRow[x] = static_cast<float>((x >= across ? 1 : 0) + (x + across < kGridWidth ? 1 : 0));
    const int step = down * PaddedGrid<kPairReach>::kWidth;
    for (int y = 0; y < kGridHeight; ++y) {
        const float inColumn = static_cast<float>((y >= down ? 1 : 0) + (y + down < kGridHeight ? 1 : 0));
        const std::size_t p = PaddedGrid<kPairReach>::Index(0, y);
        const int row = y * kGridWidth;
        for (int x = 0; x < kGridWidth; ++x) {
            const std::size_t i = p + static_cast<std::size_t>(x);
            const float around = c.at[i - across] + c.at[i + across] + c.at[i - step] + c.at[i + step];
            const float squares = c2.at[i - across] + c2.at[i + across] + c2.at[i - step] + c2.at[i + step];
            sums.with[row + x] = change[row + x] * around;
            sums.power[row + x] = 0.5f * ((inRow[x] + inColumn) * square[row + x] + squares);
        }
    }
}

// Sums each block's square of `Reach` blocks each way (cut at the view's
// edges), divided by the number of blocks in it if `mean`.
template <int Reach>
void BoxSum(const std::array<float, kGridBlocks>& in, bool mean, std::array<float, kGridBlocks>& out)
{
    using Grid = PaddedGrid<Reach>;
    const Grid padded(in);
    // Along each row, into rows with `Reach` rows of zeros above and below.
    constexpr std::size_t kBand = std::size_t {Reach} * kGridWidth;
    std::array<float, kGridBlocks + 2 * kBand> across;
    std::fill_n(across.begin(), kBand, 0.0f);
    std::fill_n(across.end() - kBand, kBand, 0.0f);
    for (int y = 0; y < kGridHeight; ++y) {
        const std::size_t p = Grid::Index(0, y);
        float* row = &across[kBand + static_cast<std::size_t>(y) * kGridWidth];
        for (int x = 0; x < kGridWidth; ++x) {
            float sum = 0;
            for (int k = -Reach; k <= Reach; ++k)
                sum += padded.at[p + static_cast<std::size_t>(x + k)];
            row[x] = sum;
        }
    }
    for (int i = 0; i < kGridBlocks; ++i) {
        float sum = 0;
        for (int k = -Reach; k <= Reach; ++k)
            sum += across[kBand + static_cast<std::size_t>(i + k * kGridWidth)];
        out[i] = sum;
    }
    if (!mean)
        return;
    static const std::array<float, kGridBlocks> share = [] {
        std::array<float, kGridBlocks> s;
        for (int y = 0; y < kGridHeight; ++y) {
            const int rows = std::min(kGridHeight - 1, y + Reach) - std::max(0, y - Reach) + 1;
            for (int x = 0; x < kGridWidth; ++x) {
                const int columns = std::min(kGridWidth - 1, x + Reach) - std::max(0, x - Reach) + 1;
                s[static_cast<std::size_t>(y) * kGridWidth + x] = 1.0f / static_cast<float>(rows * columns);
            }
        }
        return s;
    }();
    for (int i = 0; i < kGridBlocks; ++i)
        out[i] *= share[i];
}

// What one frame teaches a block's variation: its difference from the
// background, where that is within the variation; beyond it, no more than the
// block's change since the frame before. Noise and leaves flicker, so the two
// are alike and the variation grows; an arm that swings or a head that turns
// moves a little from frame to frame while far from its mean, and is not
// learnt as the block's noise.
// `flicker` (0 to 1) scales what it learns beyond: how little the block's
// changes go with its neighbours'.
float VariationSample(float difference, float variation, std::uint8_t luma, std::uint8_t before, float flicker)
{
    if (difference <= variation)
        return difference;
    const float step = std::min(difference, std::fabs(static_cast<float>(luma) - static_cast<float>(before)));
    return variation + flicker * std::max(0.0f, step - variation);
}

// Whether a block changed: its brightness by more than its threshold, or,
// where its structure changed too (an arm moving over a desk of its colour),
// by more than half of it.
bool Changed(float difference, float threshold, std::uint8_t restructured)
{
    return difference > (restructured ? 0.5f : 1.0f) * threshold;
}

}  // namespace

// Layout: time (8), area (4), box (4 x 2), size (2 x 2), flags (1), coarse grid, zeros.
void WriteRecord(const FrameRecord& r, std::uint8_t* b)
{
    std::memset(b, 0, kRecordBytes);
    const auto time = static_cast<std::uint64_t>(r.time);
    Put32(b, static_cast<std::uint32_t>(time));
    Put32(b + 4, static_cast<std::uint32_t>(time >> 32));
    Put32(b + 8, r.area);
    Put16(b + 12, static_cast<std::uint32_t>(r.box.x));
    Put16(b + 14, static_cast<std::uint32_t>(r.box.y));
    Put16(b + 16, static_cast<std::uint32_t>(r.box.width));
    Put16(b + 18, static_cast<std::uint32_t>(r.box.height));
    Put16(b + 20, r.width);
    Put16(b + 22, r.height);
    b[24] = r.flags;
    std::memcpy(b + 25, r.coarse.data(), r.coarse.size());
    static_assert(25 + kCoarseBytes <= kRecordBytes);
}

FrameRecord ReadRecord(const std::uint8_t* b)
{
    FrameRecord r;
    r.time = static_cast<std::int64_t>(std::uint64_t {Get32(b)} | std::uint64_t {Get32(b + 4)} << 32);
    r.area = Get32(b + 8);
    r.box = {static_cast<int>(Get16(b + 12)), static_cast<int>(Get16(b + 14)), static_cast<int>(Get16(b + 16)),
        static_cast<int>(Get16(b + 18))};
    r.width = static_cast<std::uint16_t>(Get16(b + 20));
    r.height = static_cast<std::uint16_t>(Get16(b + 22));
    r.flags = b[24];
    std::memcpy(r.coarse.data(), b + 25, r.coarse.size());
    return r;
}

void ToGrid(
    const std::uint8_t* luma, int w, int h, std::size_t stride, int pictureWidth, int pictureHeight, LumaGrid& grid)
{
    grid.width = pictureWidth;
    grid.height = pictureHeight;
    if (w == kGridWidth && h == kGridHeight) {
        for (int y = 0; y < h; ++y)
            std::memcpy(&grid.luma[static_cast<std::size_t>(y) * kGridWidth], luma + y * stride, kGridWidth);
        return;
    }
    for (int gy = 0; gy < kGridHeight; ++gy) {
        int y0 = gy * h / kGridHeight, y1 = (gy + 1) * h / kGridHeight;
        if (y1 <= y0) {
            y0 = std::min(h - 1, (2 * gy + 1) * h / (2 * kGridHeight));
            y1 = y0 + 1;
        }
        for (int gx = 0; gx < kGridWidth; ++gx) {
            int x0 = gx * w / kGridWidth, x1 = (gx + 1) * w / kGridWidth;
            if (x1 <= x0) {
                x0 = std::min(w - 1, (2 * gx + 1) * w / (2 * kGridWidth));
                x1 = x0 + 1;
            }
            unsigned sum = 0;
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x)
                    sum += luma[static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x)];
            const unsigned n = static_cast<unsigned>((y1 - y0) * (x1 - x0));
            grid.luma[static_cast<std::size_t>(gy) * kGridWidth + gx] = static_cast<std::uint8_t>((sum + n / 2) / n);
        }
    }
}

std::string MotionParams::Key() const
{
    std::ostringstream key;
    key.precision(17);
    key << "bg " << backgroundSeconds << " noise " << noiseSeconds << " absorb " << absorbSeconds << " k "
        << thresholdFactor << " min " << minThreshold << " init " << initialVariation << " gain " << gainFloor
        << " fall " << noiseFallSeconds << " all " << learnAllSeconds << " settle " << settleSeconds << " step "
        << lightingStep << " structure " << minStructure << " margin " << orderMargin << " sinit " << initialStructure
        << " sshare " << structureShare << " slight " << lightingStructureShare << " reach " << stillReach
        << " flicker " << flickerCoherence << " moving " << movingCoherence << " region " << regionCoherence
        << " level " << flickerLevel << " memory " << flickerMemorySeconds;
    return key.str();
}

MotionModel::MotionModel(const MotionParams& params, double spacing, std::vector<PixelRect> exclude)
    : params_(params)
    , spacing_(spacing > 0 ? spacing : 1)
    , exclude_(std::move(exclude))
{
    variation_.fill(static_cast<float>(params_.initialVariation));
    flickeredAgo_.fill(1e6f);
    structureVariation_.fill(static_cast<float>(params_.initialStructure));
}

void MotionModel::UpdateMask(int width, int height)
{
    if (width == maskWidth_ && height == maskHeight_)
        return;
    maskWidth_ = width;
    maskHeight_ = height;
    included_ = 0;
    // A block is excluded when its centre lies in a region. The edges are
    // summed as doubles: a region's right edge need not fit in an int.
    for (int gy = 0; gy < kGridHeight; ++gy) {
        for (int gx = 0; gx < kGridWidth; ++gx) {
            const double cx = (gx + 0.5) * width / kGridWidth, cy = (gy + 0.5) * height / kGridHeight;
            bool out = false;
            for (const PixelRect& r : exclude_) {
                out = out ||
                    (cx >= r.x && cx < static_cast<double>(r.x) + r.width && cy >= r.y &&
                        cy < static_cast<double>(r.y) + r.height);
            }
            excluded_[static_cast<std::size_t>(gy) * kGridWidth + gx] = out ? 1 : 0;
            included_ += out ? 0 : 1;
        }
    }
}

void MotionModel::Start(const LumaGrid& grid)
{
    for (int i = 0; i < kGridBlocks; ++i)
        background_[i] = grid.luma[i];
    changedFor_.fill(0);
    hasBackground_ = true;
    learnt_ = 1;
}

FrameRecord MotionModel::Miss(bool unreadable)
{
    FrameRecord record;
    record.flags =
        static_cast<std::uint8_t>((missing_ ? 0 : FrameRecord::kPause) | (unreadable ? FrameRecord::kUnreadable : 0));
    missing_ = true;
    hasBackground_ = false;
    lastTime_ = -1;
    untimed_ = 0;
    return record;
}

FrameRecord MotionModel::Observe(const LumaGrid& grid, std::optional<std::int64_t> time)
{
    FrameRecord record;
    record.flags = FrameRecord::kFrame;
    record.time = time.value_or(-1);
    record.width = static_cast<std::uint16_t>(std::clamp(grid.width, 0, 65535));
    record.height = static_cast<std::uint16_t>(std::clamp(grid.height, 0, 65535));
    UpdateMask(grid.width, grid.height);

    // A frame without a real time is taken as the usual spacing after the one before.
    const bool pause = time && lastTime_ >= 0 && IsPause(lastTime_, *time, spacing_, untimed_);
    if (missing_ || pause) {
        // After a run of missing slots the pause is already recorded at its first.
        if (pause && !missing_ && hasBackground_)
            record.flags |= FrameRecord::kPause;
        hasBackground_ = false;
    }
    missing_ = false;
    if (time) {
        lastTime_ = *time;
        untimed_ = 0;
    } else {
        ++untimed_;
    }
    // What the frame before showed and where something moved in it.
    const std::array<std::uint8_t, kGridBlocks> previous = previous_, wasMoving = wasMoving_;
    previous_ = grid.luma;
    wasMoving_.fill(0);
    if (!hasBackground_) {
        Start(grid);
        sinceLighting_ = -1;
        provisional_.fill(0);
        record.flags |= FrameRecord::kLearning;
        return record;
    }
    const float dt = static_cast<float>(spacing_);
    if (sinceLighting_ >= 0)
        sinceLighting_ += dt;
    for (float& ago : flickeredAgo_)
        ago = std::min(ago + dt, 1e6f);

    // What changed since the frame before, and how each block's change goes
    // with its neighbours': noise and leaves change each block on its own,
    // a moving arm, head or car changes its neighbours with it. The view's
    // change of light is taken out first, then what a whole part of the view
    // did (haze, a shadow, the exposure hunting).
    std::array<std::uint16_t, kGridBlocks> samples;
    PairSums together;
    std::array<std::uint8_t, kGridBlocks> recent, flickeringNow;
    const auto memory = static_cast<float>(params_.flickerMemorySeconds);
    for (int i = 0; i < kGridBlocks; ++i)
        recent[i] = flickeredAgo_[i] <= memory ? 1 : 0;
    const Flicker flickering {static_cast<float>(params_.regionCoherence), static_cast<float>(params_.flickerLevel),
        static_cast<float>(params_.movingCoherence), &recent, &flickeringNow};
    {
        int n = 0;
        for (int i = 0; i < kGridBlocks; i += 5)
            if (!excluded_[i] && previous[i] >= params_.gainFloor && grid.luma[i] < 250)
                samples[n++] = RatioKey(grid.luma[i], previous[i]);
        const float step = n > 0 ? std::clamp(MedianRatio(samples, n), 0.125f, 8.0f) : 1.0f;
        std::array<float, kGridBlocks> change, around;
        for (int i = 0; i < kGridBlocks; ++i)
            change[i] = static_cast<float>(grid.luma[i]) - step * static_cast<float>(previous[i]);
        if (included_ < kGridBlocks)
            for (int i = 0; i < kGridBlocks; ++i)
                change[i] = excluded_[i] ? 0.0f : change[i];
        BoxSum<3>(change, true, around);
        for (int i = 0; i < kGridBlocks; ++i)
            change[i] -= around[i];
        // The picture's eighth scale, as decoded, against the grid.
        const auto apart = [](int size, int blocks) {
            const int decoded = std::max(1, (size + 7) / 8);
            return std::max(1, (blocks + decoded - 1) / decoded);
        };
        PairChanges(change, apart(grid.width, kGridWidth), apart(grid.height, kGridHeight), together);
    }

    // Structure: how each block stands against its neighbours, in the frame
    // and in the background. Light, even light that clips or bends the
    // tones, keeps which of two neighbours is the brighter, and keeps an
    // edge an edge and a flat area flat; an object brings its own order,
    // edges and flat areas. Light's gain over the whole view (a first
    // guess: the median over every block) scales the background's
    // differences to compare them with the frame's. Only differences beyond
    // the noise count, and blocks gone white or black take no part.
    int sampled = 0;
    // Every fifth block is plenty for a guess.
    for (int i = 0; i < kGridBlocks; i += 5)
        if (!excluded_[i] && background_[i] >= params_.gainFloor && grid.luma[i] < 250)
            samples[sampled++] = RatioKey(grid.luma[i], background_[i]);
    const float guess = sampled > 0 ? std::clamp(MedianRatio(samples, sampled), 0.125f, 8.0f) : 1.0f;
    const float margin = static_cast<float>(params_.orderMargin), edge = 3 * margin;
    constexpr std::uint8_t kBright = 230;
    // The frame, and the background in the frame's light; a block near
    // white or black stands apart (NaN), so its pairs count for nothing:
    // a bright block's mean already hides pixels clipped within it.
    std::array<float, kGridBlocks> f, b;
    for (int i = 0; i < kGridBlocks; ++i) {
        const bool readable = grid.luma[i] < kBright && grid.luma[i] >= params_.gainFloor &&
            background_[i] < static_cast<float>(kBright) && background_[i] >= params_.gainFloor;
        f[i] = readable ? static_cast<float>(grid.luma[i]) : std::numeric_limits<float>::quiet_NaN();
        b[i] = background_[i] * guess;
    }
    // Each pair of neighbours once, across and down, counted for both: the
    // pairs of a row, or of two rows, at once, in straight loops the
    // compiler can vectorise.
    std::array<std::uint8_t, kGridBlocks> changes {};
    std::array<std::uint8_t, kGridWidth> pairs;
    const auto compare = [&](const float* fi, const float* fj, const float* bi, const float* bj, int n) {
        for (int x = 0; x < n; ++x) {
            const float df = fj[x] - fi[x], db = bj[x] - bi[x];
            const float adf = std::fabs(df), adb = std::fabs(db);
            // Which is the brighter turned round, or an edge came or went. A
            // comparison with NaN is false, so a clipped block's pairs say nothing.
            const bool flipped = (adf > margin) & (adb > margin) & ((df > 0) != (db > 0));
            const bool edged = ((adf > edge) & (adb < margin)) | ((adb > edge) & (adf < margin));
            pairs[x] = static_cast<std::uint8_t>(flipped | edged);
        }
    };
    for (int y = 0; y < kGridHeight; ++y) {
        const int row = y * kGridWidth;
        compare(&f[row], &f[row + 1], &b[row], &b[row + 1], kGridWidth - 1);
        for (int x = 0; x + 1 < kGridWidth; ++x) {
            changes[row + x] += pairs[x];
            changes[row + x + 1] += pairs[x];
        }
        if (y + 1 < kGridHeight) {
            compare(&f[row], &f[row + kGridWidth], &b[row], &b[row + kGridWidth], kGridWidth);
            for (int x = 0; x < kGridWidth; ++x) {
                changes[row + x] += pairs[x];
                changes[row + kGridWidth + x] += pairs[x];
            }
        }
    }
    std::array<std::uint8_t, kGridBlocks> restructured;
    for (int i = 0; i < kGridBlocks; ++i) {
        const float threshold = std::max(static_cast<float>(params_.minStructure),
            static_cast<float>(params_.thresholdFactor) * structureVariation_[i]);
        restructured[i] = static_cast<float>(changes[i]) >= threshold ? 1 : 0;
    }

    // The frame's light against the background's, over the blocks whose
    // structure held: the median in each of 4 x 3 tiles, and one gain for
    // the whole view, the median of the tiles'.
    const auto usable = [&](int i) {
        // A block gone white tells only that it is at least this bright.
        return !excluded_[i] && !restructured[i] && background_[i] >= params_.gainFloor && grid.luma[i] < 250;
    };
    constexpr int kTilesX = 4, kTilesY = 3;
    constexpr int kTileW = kGridWidth / kTilesX, kTileH = kGridHeight / kTilesY;
    std::array<std::uint16_t, std::size_t {kTileW} * kTileH> ratios;
    // The median of a tile's usable blocks outside `out`; 0 for too few.
    const auto tileMedian = [&](int tx, int ty, const std::array<std::uint8_t, kGridBlocks>* out, int& used) {
        int n = 0;
        // Every other block, as a chequerboard, is plenty for a median.
        for (int y = ty * kTileH; y < (ty + 1) * kTileH; ++y) {
            for (int x = tx * kTileW + (y & 1); x < (tx + 1) * kTileW; x += 2) {
                const int i = y * kGridWidth + x;
                if (usable(i) && !(out && (*out)[i]))
                    ratios[n++] = RatioKey(grid.luma[i], background_[i]);
            }
        }
        used += 2 * n;
        return n >= kTileW * kTileH / 10 ? std::clamp(MedianRatio(ratios, n), 0.125f, 8.0f) : 0.0f;
    };
    double tileGain[kTilesY][kTilesX];
    std::array<float, std::size_t {kTilesX} * kTilesY> known;
    int measured = 0;
    sampled = 0;
    for (int ty = 0; ty < kTilesY; ++ty) {
        for (int tx = 0; tx < kTilesX; ++tx) {
            tileGain[ty][tx] = tileMedian(tx, ty, nullptr, sampled);
            if (tileGain[ty][tx] > 0)
                known[measured++] = static_cast<float>(tileGain[ty][tx]);
        }
    }
    std::sort(known.begin(), known.begin() + measured);
    // With nearly every block's structure changed, something fills the view
    // (or the camera moved): no light to correct.
    double overall = sampled >= kGridBlocks / 10 && measured > 0 ? known[measured / 2] : 1.0;
    // Gains that agree within this leave nothing to choose.
    constexpr double kFewPercent = 1.03;

    const auto threshold = [&](int i) {
        return std::max(
            static_cast<float>(params_.minThreshold), static_cast<float>(params_.thresholdFactor) * variation_[i]);
    };
    // Compared in the frame's light, where a sky brightened past white stays
    // white, then scaled back.
    const auto difference = [&](int i, float gain) {
        const float expected = std::min(255.0f, background_[i] * gain);
        return std::fabs(static_cast<float>(grid.luma[i]) - expected) / gain;
    };

    // Something big and flat near the camera (a white van) keeps its
    // blocks' structure, and can pull most tiles' medians as light would.
    // But light changes the view, or a side of it, and what it changes is
    // light; a thing leaves the rest as it was, and is something there. So
    // the view's light stands as it was where that leaves less of the view
    // changed, and most of it something there (not a lamp's pool).
    if (overall > kFewPercent || overall < 1 / kFewPercent) {
        std::array<std::uint8_t, kGridBlocks> unlit {}, there;
        const auto gain = static_cast<float>(overall);
        int byStep = 0, byNone = 0;
        for (int i = 0; i < kGridBlocks; ++i) {
            if (excluded_[i])
                continue;
            unlit[i] = Changed(difference(i, 1.0f), threshold(i), restructured[i]) ? 1 : 0;
            byNone += unlit[i];
            byStep += Changed(difference(i, gain), threshold(i), restructured[i]) ? 1 : 0;
        }
        if (byNone < byStep) {
            FindRegions(unlit, restructured, params_.structureShare, together, flickering, there);
            if (2 * std::count(there.begin(), there.end(), 1) > byNone)
                overall = 1.0;
        }
    }

    // Something there under that one gain: regions of changed blocks whose
    // structure changed too.
    std::array<float, kGridBlocks> gains;
    gains.fill(static_cast<float>(overall));
    std::array<std::uint8_t, kGridBlocks> changed, moving;
    for (int i = 0; i < kGridBlocks; ++i)
        changed[i] = !excluded_[i] && Changed(difference(i, gains[i]), threshold(i), restructured[i]) ? 1 : 0;
    Regions regions = FindRegions(changed, restructured, params_.structureShare, together, flickering, moving);

    // Light stronger on one side (the sun behind a cloud): the tiles'
    // medians, leaving out what is there, blended between the tiles'
    // centres. It stands where it explains the rest of the view better than
    // the one gain: a flat part of something near would pull its tiles and
    // leave the rest of them corrected wrongly.
    for (int ty = 0; ty < kTilesY; ++ty) {
        for (int tx = 0; tx < kTilesX; ++tx) {
            bool holds = false;
            for (int y = ty * kTileH; y < (ty + 1) * kTileH && !holds; ++y)
                for (int x = tx * kTileW; x < (tx + 1) * kTileW && !holds; ++x)
                    holds = moving[y * kGridWidth + x] != 0;
            int unused = 0;
            if (holds)
                tileGain[ty][tx] = tileMedian(tx, ty, &moving, unused);
            if (tileGain[ty][tx] <= 0)
                tileGain[ty][tx] = overall;
        }
    }
    // Where each block lies between the tiles' centres; beyond the outer
    // ones the blend goes on in a straight line.
    struct Blend {
        std::array<int, kGridWidth> x0;
        std::array<double, kGridWidth> wx;
        std::array<int, kGridHeight> y0;
        std::array<double, kGridHeight> wy;
    };
    static const Blend blend = [] {
        Blend b;
        for (int x = 0; x < kGridWidth; ++x) {
            const double fx = (x + 0.5) / kTileW - 0.5;
            b.x0[x] = std::clamp(static_cast<int>(std::floor(fx)), 0, kTilesX - 2);
            b.wx[x] = fx - b.x0[x];
        }
        for (int y = 0; y < kGridHeight; ++y) {
            const double fy = (y + 0.5) / kTileH - 0.5;
            b.y0[y] = std::clamp(static_cast<int>(std::floor(fy)), 0, kTilesY - 2);
            b.wy[y] = fy - b.y0[y];
        }
        return b;
    }();
    double brightest = overall, darkest = overall;
    for (const auto& row : tileGain) {
        for (double g : row) {
            brightest = std::max(brightest, g);
            darkest = std::min(darkest, g);
        }
    }
    bool tiled = brightest > darkest * kFewPercent;
    if (tiled) {
        std::array<float, kGridBlocks> field;
        for (int y = 0; y < kGridHeight; ++y) {
            const int y0 = blend.y0[y];
            const double wy = blend.wy[y];
            for (int x = 0; x < kGridWidth; ++x) {
                const int x0 = blend.x0[x];
                const double wx = blend.wx[x];
                const double top = tileGain[y0][x0] * (1 - wx) + tileGain[y0][x0 + 1] * wx;
                const double bottom = tileGain[y0 + 1][x0] * (1 - wx) + tileGain[y0 + 1][x0 + 1] * wx;
                field[y * kGridWidth + x] = static_cast<float>(std::clamp(top * (1 - wy) + bottom * wy, 0.125, 8.0));
            }
        }
        int byTiles = 0, byOne = 0;
        for (int i = 0; i < kGridBlocks; ++i) {
            if (excluded_[i] || moving[i])
                continue;
            byTiles += difference(i, field[i]) > threshold(i) ? 1 : 0;
            byOne += changed[i];
        }
        tiled = byTiles < byOne;
        if (tiled)
            gains = field;
    }
    if (!tiled)
        brightest = darkest = overall;
    // A step in the light of the whole view, or of one side against the
    // other: correcting it block by block leaves edges, so the background
    // is learnt again below, but for what is there.
    const bool stepped = overall > params_.lightingStep || overall < 1 / params_.lightingStep ||
        brightest > darkest * params_.lightingStep;

    // Variations average quickly at first, then over noiseSeconds, or
    // noiseFallSeconds as they fall.
    const float settle =
        std::max(std::min(1.0f, dt / static_cast<float>(params_.noiseSeconds)), 1.0f / static_cast<float>(seen_ + 1));

    // Whether each block flickers, from the running means of its changes
    // with its neighbours'.
    if (!stepped) {
        for (int i = 0; i < kGridBlocks; ++i) {
            changeWith_[i] += settle * (together.with[i] - changeWith_[i]);
            changePower_[i] += settle * (together.power[i] - changePower_[i]);
        }
    }
    std::array<float, kGridBlocks> flicker;
    {
        std::array<float, kGridBlocks> with, power;
        BoxSum<1>(changeWith_, false, with);
        BoxSum<1>(changePower_, false, power);
        const float lo = static_cast<float>(params_.flickerCoherence), hi = static_cast<float>(params_.movingCoherence);
        for (int i = 0; i < kGridBlocks; ++i) {
            const float coherence = with[i] / std::max(power[i], 1e-6f);
            flicker[i] = std::clamp((hi - coherence) / (hi - lo), 0.0f, 1.0f);
        }
    }
    const bool first = static_cast<double>(seen_) * spacing_ < params_.noiseSeconds;
    const float fall = first ? settle : std::min(1.0f, dt / static_cast<float>(params_.noiseFallSeconds));
    const bool learningAll = static_cast<double>(seen_) * spacing_ < params_.learnAllSeconds;
    ++seen_;
    const auto structureCap = [&](int i) {
        return 2 *
            std::max(static_cast<float>(params_.minStructure),
                static_cast<float>(params_.thresholdFactor) * structureVariation_[i]);
    };
    const auto settleFrames = static_cast<std::uint32_t>(std::max(2.0, std::ceil(params_.settleSeconds / spacing_)));
    if (learnt_ < settleFrames) {
        // A background from one frame would hold that frame's noise and
        // leaves: it is the mean of the first frames instead.
        for (int i = 0; i < kGridBlocks; ++i) {
            const float corrected = static_cast<float>(grid.luma[i]) / gains[i];
            const float d = VariationSample(
                std::fabs(corrected - background_[i]), variation_[i], grid.luma[i], previous[i], flicker[i]);
            variation_[i] += settle * (std::min(d, 2 * threshold(i)) - variation_[i]);
            structureVariation_[i] +=
                settle * (std::min(static_cast<float>(changes[i]), structureCap(i)) - structureVariation_[i]);
            background_[i] += (corrected - background_[i]) / static_cast<float>(learnt_ + 1);
        }
        ++learnt_;
        record.flags |= FrameRecord::kLearning;
        return record;
    }

    std::array<float, kGridBlocks> diff;
    for (int i = 0; i < kGridBlocks; ++i)
        diff[i] = difference(i, gains[i]);
    std::array<std::uint8_t, kGridBlocks> kept {};
    if (stepped) {
        // Decided again in the light chosen, with more structure asked of
        // what is there: a step leaves edges. What the light brought with
        // it (a shadow, the edge of a lamp's pool) stands still; something
        // moving was there the frame before, within a few blocks. Anything
        // else is kept out of the new background until it shows which.
        for (int i = 0; i < kGridBlocks; ++i)
            changed[i] = !excluded_[i] && diff[i] > threshold(i) ? 1 : 0;
        std::array<std::uint8_t, kGridBlocks> seed {};
        constexpr int kReach = 3;
        for (int y = 0; y < kGridHeight; ++y)
            for (int x = 0; x < kGridWidth; ++x)
                if (wasMoving[y * kGridWidth + x])
                    for (int ny = std::max(0, y - kReach); ny <= std::min(kGridHeight - 1, y + kReach); ++ny)
                        for (int nx = std::max(0, x - kReach); nx <= std::min(kGridWidth - 1, x + kReach); ++nx)
                            seed[ny * kGridWidth + nx] = 1;
        regions = FindRegions(
            changed, restructured, params_.lightingStructureShare, together, flickering, moving, &seed, &kept);
    } else {
        bool again = tiled;
        if (again)
            for (int i = 0; i < kGridBlocks; ++i)
                changed[i] = !excluded_[i] && Changed(diff[i], threshold(i), restructured[i]) ? 1 : 0;
        // Kept out at a step of light: still since the frame before, it was
        // the light's, and is background now; moving, it is something there.
        for (int i = 0; i < kGridBlocks; ++i) {
            if (!provisional_[i])
                continue;
            provisional_[i] = 0;
            if (changed[i] &&
                std::fabs(static_cast<float>(grid.luma[i]) - static_cast<float>(previous[i])) <= threshold(i)) {
                background_[i] = static_cast<float>(grid.luma[i]) / gains[i];
                diff[i] = 0;
                changed[i] = 0;
                again = true;
            }
        }
        if (again)
            regions = FindRegions(changed, restructured, params_.structureShare, together, flickering, moving);
    }
    wasMoving_ = moving;
    for (int i = 0; i < kGridBlocks; ++i)
        flickeredAgo_[i] = flickeringNow[i] ? 0.0f : flickeredAgo_[i];
    if (regions.blocks > 0) {
        const auto px = [&](int gx) { return gx * grid.width / kGridWidth; };
        const auto py = [&](int gy) { return gy * grid.height / kGridHeight; };
        record.area = static_cast<std::uint32_t>(
            static_cast<std::int64_t>(regions.blocks) * grid.width * grid.height / kGridBlocks);
        record.box = {
            px(regions.x0), py(regions.y0), px(regions.x1 + 1) - px(regions.x0), py(regions.y1 + 1) - py(regions.y0)};
    }
    for (int y = 0; y < kGridHeight; ++y) {
        for (int x = 0; x < kGridWidth; ++x) {
            if (moving[y * kGridWidth + x]) {
                const int cell = (y / 4) * kCoarseWidth + x / 4;
                record.coarse[cell / 8] |= static_cast<std::uint8_t>(1u << (cell % 8));
            }
        }
    }

    if (stepped) {
        // Lamp, sun, exposure or the night switch: learn the view again in
        // the new light, but where something is, keep the view behind it in
        // that light, so nothing is left over once it goes. Each block's
        // variation scales with its light, as a brighter view shows leaves
        // with more contrast. A step that goes on over several frames is
        // one change of light.
        for (int i = 0; i < kGridBlocks; ++i) {
            // A block that sways keeps its mean in the new light, not one sway of it.
            const bool sways = threshold(i) >= 2 * params_.minThreshold;
            variation_[i] *= std::clamp(static_cast<float>(grid.luma[i] + 1) / (background_[i] + 1), 0.5f, 2.0f);
            if ((moving[i] || kept[i] || sways) && background_[i] < 250) {
                background_[i] = std::min(255.0f, background_[i] * gains[i]);
            } else {
                background_[i] = grid.luma[i];
                changedFor_[i] = 0;
            }
            provisional_[i] = kept[i];
        }
        const double together = std::max(2.0, 3 * spacing_);
        if (sinceLighting_ < 0 || sinceLighting_ > together)
            record.flags |= FrameRecord::kLighting;
        sinceLighting_ = 0;
        return record;
    }

    // Learn: unchanged blocks into the background; a change only once it has
    // lasted. Each block's variation is what it does while nothing is there,
    // so after the scan's first seconds it learns only where nothing
    // changed, and grows only away from what moves: someone at a desk who
    // moves a hand again and again stays something there. Leaves that sway
    // are learnt in those first seconds, and keep their variation through a
    // calm spell, as it falls slowly.
    const float learn = std::min(1.0f, dt / static_cast<float>(params_.backgroundSeconds));
    std::array<std::uint8_t, kGridBlocks> nearMoving;
    std::array<std::uint8_t, kGridBlocks> stillMoving;
    for (int i = 0; i < kGridBlocks; ++i)
        stillMoving[i] = moving[i] & wasMoving[i];
    Dilate(stillMoving, params_.stillReach, nearMoving);
    for (int i = 0; i < kGridBlocks; ++i) {
        const float corrected = static_cast<float>(grid.luma[i]) / gains[i];
        const float sample = VariationSample(diff[i], variation_[i], grid.luma[i], previous[i], flicker[i]);
        if (!changed[i]) {
            background_[i] += learn * (corrected - background_[i]);
            changedFor_[i] = 0;
        } else if ((changedFor_[i] += dt) >= params_.absorbSeconds) {
            background_[i] = corrected;
            changedFor_[i] = 0;
        }
        if (changed[i]) {
            // Capped, so a passing object raises it little; and not beside
            // something that keeps moving, which is someone there already,
            // unless the block flickers: leaves beside him.
            if (learningAll && (!nearMoving[i] || flicker[i] >= 1))
                variation_[i] += settle * (std::min(sample, 2 * threshold(i)) - variation_[i]);
            continue;
        }
        if (diff[i] <= variation_[i])
            variation_[i] += fall * (diff[i] - variation_[i]);
        else if (!nearMoving[i] || flicker[i] >= 1)
            variation_[i] += settle * (sample - variation_[i]);
        // Structure's own noise, learnt where nothing changed too: what
        // stays (a parked car) keeps its structure changed until it is
        // background. Beside something that keeps moving it grows only where
        // the block sways: learnt behind someone at a desk, it would hide
        // the structure of whoever walks past him, who would pass for light.
        if (static_cast<float>(changes[i]) <= structureVariation_[i] || !nearMoving[i] ||
            threshold(i) >= 2 * params_.minThreshold)
            structureVariation_[i] +=
                settle * (std::min(static_cast<float>(changes[i]), structureCap(i)) - structureVariation_[i]);
    }
    return record;
}

// Save's bytes: the key's length and the key, two flags, the last time,
// three counts, the time since the light changed, the arrays of floats, then
// those of bytes.
std::size_t MotionModel::SavedSize(const std::string& key)
{
    const std::size_t floats = std::tuple_size_v<decltype(FloatArrays(std::declval<const MotionModel&>()))>;
    const std::size_t bytes = std::tuple_size_v<decltype(ByteArrays(std::declval<const MotionModel&>()))>;
    return 4 + key.size() + 2 + 8 + std::size_t {3} * 4 + sizeof(double) +
        (floats * sizeof(float) + bytes) * std::size_t {kGridBlocks};
}

std::vector<std::uint8_t> MotionModel::Save() const
{
    const std::string key = params_.Key();
    std::vector<std::uint8_t> bytes(SavedSize(key));
    std::uint8_t* p = bytes.data();
    Put32(p, static_cast<std::uint32_t>(key.size()));
    std::copy(key.begin(), key.end(), p + 4);
    p += 4 + key.size();
    p[0] = hasBackground_;
    p[1] = missing_;
    const auto t = static_cast<std::uint64_t>(lastTime_);
    Put32(p + 2, static_cast<std::uint32_t>(t));
    Put32(p + 6, static_cast<std::uint32_t>(t >> 32));
    Put32(p + 10, learnt_);
    Put32(p + 14, seen_);
    Put32(p + 18, untimed_);
    std::memcpy(p + 22, &sinceLighting_, sizeof sinceLighting_);
    p += 30;
    for (const auto* a : FloatArrays(*this)) {
        std::memcpy(p, a->data(), kGridBlocks * sizeof(float));
        p += kGridBlocks * sizeof(float);
    }
    for (const auto* a : ByteArrays(*this)) {
        std::memcpy(p, a->data(), kGridBlocks);
        p += kGridBlocks;
    }
    return bytes;
}

bool MotionModel::Load(const std::vector<std::uint8_t>& bytes)
{
    const std::string key = params_.Key();
    if (bytes.size() != SavedSize(key) || Get32(bytes.data()) != key.size() ||
        std::memcmp(bytes.data() + 4, key.data(), key.size()) != 0)
        return false;
    const std::uint8_t* p = bytes.data() + 4 + key.size();
    if (p[0] > 1 || p[1] > 1)
        return false;
    hasBackground_ = p[0] != 0;
    missing_ = p[1] != 0;
    lastTime_ = static_cast<std::int64_t>(std::uint64_t {Get32(p + 2)} | std::uint64_t {Get32(p + 6)} << 32);
    learnt_ = Get32(p + 10);
    seen_ = Get32(p + 14);
    untimed_ = Get32(p + 18);
    std::memcpy(&sinceLighting_, p + 22, sizeof sinceLighting_);
    p += 30;
    for (auto* a : FloatArrays(*this)) {
        std::memcpy(a->data(), p, kGridBlocks * sizeof(float));
        p += kGridBlocks * sizeof(float);
    }
    for (auto* a : ByteArrays(*this)) {
        std::memcpy(a->data(), p, kGridBlocks);
        p += kGridBlocks;
    }
    const auto finite = [](float v) { return std::isfinite(v); };
    const auto floats = FloatArrays(*this);
    return std::isfinite(sinceLighting_) && std::all_of(floats.begin(), floats.end(), [&](const auto* a) {
        return std::all_of(a->begin(), a->end(), finite);
    });
}

double FrameSpacing(const std::vector<std::optional<std::int64_t>>& times)
{
    std::vector<std::int64_t> steps, runs;
    std::int64_t run = 0, before = 0;
    for (const auto& t : times) {
        if (!t) {
            run = 0;
            continue;
        }
        if (run > 0 && *t == before) {
            ++run;
            continue;
        }
        if (run > 0 && *t > before)
            steps.push_back(*t - before);
        if (run > 0)
            runs.push_back(run);
        run = 1;
        before = *t;
    }
    if (steps.empty() || runs.empty())
        return 1;
    const auto median = [](std::vector<std::int64_t>& v) {
        std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
        return static_cast<double>(v[v.size() / 2]);
    };
    return median(steps) / median(runs);
}

bool IsPause(std::int64_t before, std::int64_t after, double spacing, std::uint32_t untimed)
{
    return after < before || static_cast<double>(after - before) - untimed * spacing > std::max(2.0, 3 * spacing);
}

double SensitivityShare(Sensitivity s)
{
    switch (s) {
    case Sensitivity::Low:
        return 0.01;
    case Sensitivity::Normal:
        return 0.003;
    case Sensitivity::High:
        return 0.001;
    }
    return 0.003;
}

std::vector<Event> DecideEvents(const std::vector<FrameRecord>& records, double spacing, const EventRules& rules)
{
    if (spacing <= 0)
        spacing = 1;
    const auto frames = [&](double seconds, int floor) {
        return std::max(floor, static_cast<int>(std::ceil(seconds / spacing - 1e-9)));
    };
    const int minHot = frames(rules.minSeconds, kMinHotFrames);
    const int quiet = frames(rules.quietSeconds, 1);
    const int merge = frames(rules.mergeSeconds, 0);
    const int before = static_cast<int>(std::lround(rules.beforeSeconds / spacing));
    const int after = static_cast<int>(std::lround(rules.afterSeconds / spacing));

    std::vector<Event> events;
    const auto n = static_cast<std::int64_t>(records.size());
    std::int64_t segment = 0;
    while (segment < n) {
        // A segment: frames in a row, with no pause between them.
        if (!records[segment].Has(FrameRecord::kFrame)) {
            ++segment;
            continue;
        }
        std::int64_t end = segment + 1;
        while (end < n && records[end].Has(FrameRecord::kFrame) && !records[end].Has(FrameRecord::kPause))
            ++end;

        // Whether a frame's score reaches `share` of the threshold.
        const auto reaches = [&](std::int64_t i, double share) {
            const FrameRecord& r = records[i];
            const double threshold = rules.minArea
                ? static_cast<double>(*rules.minArea)
                : static_cast<double>(std::lround(SensitivityShare(rules.sensitivity) * r.width * r.height));
            return !r.Has(FrameRecord::kLearning) && r.area > 0 &&
                r.area >= std::max(1.0, std::ceil(share * threshold));
        };
        const auto hot = [&](std::int64_t i) { return reaches(i, 1); };
        const auto held = [&](std::int64_t i) { return reaches(i, rules.holdShare); };
        // Spans of hot frames: an event starts at a run of minHot, goes on
        // while the score holds, and holds while the gaps stay shorter than `quiet`.
        struct Span {
            std::int64_t first, last;
        };
        std::vector<Span> spans;
        std::int64_t i = segment;
        while (i < end) {
            if (!hot(i)) {
                ++i;
                continue;
            }
            std::int64_t runEnd = i;
            while (runEnd < end && hot(runEnd))
                ++runEnd;
            if (runEnd - i < minHot && minHot == kMinHotFrames) {
                // Something big in one frame, with anything at all in the
                // frame before or after: at one frame a second a car that
                // fills one frame shows only its edge in the next.
                bool big = false;
                for (std::int64_t k = i; k < runEnd; ++k)
                    big = big || reaches(k, kBigShare);
                if (big && i > segment && reaches(i - 1, 0))
                    --i;
                else if (big && runEnd < end && reaches(runEnd, 0))
                    ++runEnd;
            }
            if (runEnd - i < minHot) {
                i = runEnd;
                continue;
            }
            std::int64_t j = runEnd;
            while (j < end && held(j))
                ++j;
            Span span {i, j - 1};
            for (;;) {
                std::int64_t k = j;
                while (k < end && !held(k) && k - j < quiet)
                    ++k;
                if (k >= end || k - j >= quiet)
                    break;
                while (k < end && held(k))
                    ++k;
                span.last = k - 1;
                j = k;
            }
            if (!spans.empty() && span.first - spans.back().last - 1 < merge)
                spans.back().last = span.last;
            else
                spans.push_back(span);
            i = span.last + 1;
        }
        for (const Span& s : spans) {
            Event e;
            e.firstSlot = static_cast<std::uint32_t>(std::max(segment, s.first - before));
            e.lastSlot = static_cast<std::uint32_t>(std::min(end - 1, s.last + after));
            e.landingSlot = static_cast<std::uint32_t>(s.first);
            e.peakSlot = static_cast<std::uint32_t>(s.first);
            for (std::int64_t k = s.first; k <= s.last; ++k) {
                if (hot(k) && records[k].area > records[e.peakSlot].area)
                    e.peakSlot = static_cast<std::uint32_t>(k);
            }
            e.area = records[e.peakSlot].area;
            e.box = records[e.peakSlot].box;
            // Padding may make neighbours meet: one event then.
            if (!events.empty() && events.back().lastSlot + 1 >= e.firstSlot && events.back().lastSlot >= segment) {
                Event& last = events.back();
                last.lastSlot = e.lastSlot;
                if (e.area > last.area) {
                    last.peakSlot = e.peakSlot;
                    last.area = e.area;
                    last.box = e.box;
                }
            } else {
                events.push_back(e);
            }
        }
        segment = end;
    }
    return events;
}

}  // namespace core
