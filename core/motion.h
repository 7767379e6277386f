#pragma once
// Finding what moved: a per-block background model over eighth-scale luma,
// one small record per slot, and the event rules that turn records into
// events. Decoding is the expensive step and happens once (core/scan.h); the
// rules run on the records alone, so sensitivity, minimum area, padding and
// merging can be changed without decoding again.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace core {

// Every picture is mapped onto this grid of blocks: 8 x 8 pixels of a
// 640 x 480 picture each, the same share of the view at any other size.
inline constexpr int kGridWidth = 80, kGridHeight = 60;
inline constexpr int kGridBlocks = kGridWidth * kGridHeight;
// The record's coarse activity grid: one bit per 4 x 4 blocks.
inline constexpr int kCoarseWidth = 20, kCoarseHeight = 15;
inline constexpr int kCoarseBytes = (kCoarseWidth * kCoarseHeight + 7) / 8;

// A rectangle in the picture's pixels.
struct PixelRect {
    int x = 0, y = 0, width = 0, height = 0;
    friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

// What the scan keeps of one slot.
struct FrameRecord {
    enum Flag : std::uint8_t {
        kFrame = 1,  // a picture the model saw
        kPause = 2,  // the model started again here: a jump in recorded time, or the first of a run of slots
                     // that are no frame or can't be read
        kLighting = 4,  // the light changed here (the first frame of the change): the background was learnt again
        kLearning = 8,  // the background is being learnt (after the start, a pause or lighting): no score
        kUnreadable = 16,  // reading the slot failed
    };
    std::int64_t time = -1;  // recorded seconds since 2000-01-01, -1 when the header holds no real time
    std::uint32_t area = 0;  // the largest changed region, in the picture's pixels
    PixelRect box;  // that region's bounds, in the picture's pixels
    std::uint16_t width = 0, height = 0;  // the picture's size
    std::uint8_t flags = 0;
    std::array<std::uint8_t, kCoarseBytes> coarse {};  // changed blocks, row-major bits, one per coarse cell

    bool Has(Flag f) const { return (flags & f) != 0; }
    friend bool operator==(const FrameRecord&, const FrameRecord&) = default;
};
// Its size in the cache file.
inline constexpr std::size_t kRecordBytes = 64;
void WriteRecord(const FrameRecord& record, std::uint8_t* bytes);
FrameRecord ReadRecord(const std::uint8_t* bytes);

// One picture on the model's grid: the mean luma of each block, row-major,
// and the picture's size in pixels.
struct LumaGrid {
    std::array<std::uint8_t, kGridBlocks> luma {};
    int width = 0, height = 0;
};
// Maps `w` x `h` eighth-scale luma (rows `stride` apart) of a picture of
// `pictureWidth` x `pictureHeight` onto the grid, by the mean of the pixels
// each block covers (the nearest one when it covers none).
void ToGrid(
    const std::uint8_t* luma, int w, int h, std::size_t stride, int pictureWidth, int pictureHeight, LumaGrid& grid);

// The model's parameters. Times are recorded seconds, so a card of one frame
// a second and one of ten behave alike.
struct MotionParams {
    double backgroundSeconds = 8;  // time constant of the background's running average
    // Time constants of each block's own variation: as it grows, and as it
    // falls, slowly, so leaves that sway keep theirs through a calm spell.
    double noiseSeconds = 30, noiseFallSeconds = 600;
    // For this long from the scan's start, variations learn from every
    // frame: what moves from the start (leaves) is the view's own.
    double learnAllSeconds = 10;
    // A block's variation grows only this many blocks away from what keeps
    // moving (in this frame and the one before): beside a moving arm lies
    // the rest of the arm, whose smaller changes would otherwise teach the
    // block to ignore someone who moves in place. Leaves flicker, and learn.
    int stillReach = 3;
    // How a block's variation learns from changes beyond it: fully where
    // its changes since the frame before go with its neighbours' (their
    // correlation over 3 x 3 blocks) no more than flickerCoherence, as
    // noise and leaves do; not at all from movingCoherence, where something
    // moves as one (an arm, a head) and is no noise of the view's.
    double flickerCoherence = 0.05, movingCoherence = 0.2;
    // A changed region flickers, leaves and no one there, when its blocks'
    // changes since the frame before go with each other's less than
    // regionCoherence (their correlation), and are beyond flickerLevel grey
    // levels (below that it is something that stopped).
    double regionCoherence = 0.05, flickerLevel = 3;
    // Still, it is leaves at rest if most of it flickered this recently.
    double flickerMemorySeconds = 10;
    double absorbSeconds = 30;  // a change this old becomes background (a parked car)
    double thresholdFactor = 4;  // a block changed by more than this many times its own variation has changed
    double minThreshold = 6;  // and by at least this many grey levels
    double initialVariation = 1.5;  // a block's variation before the model has seen any
    double lightingStep = 1.15;  // light changed: a brightness ratio beyond this, of the view or between its tiles
    // A block's structure changed when at least this many of its four
    // neighbours changed places with it in brightness, or an edge between
    // them came or went (and thresholdFactor times its own usual number):
    // light keeps that order, an object brings its own. Differences count
    // beyond orderMargin grey levels, an edge from three times that.
    double minStructure = 1;
    double orderMargin = 4;
    double initialStructure = 0.1;  // a block's usual number before the model has seen any
    // A changed region is something there when this share of its blocks
    // changed structure; with less it is light: a shadow, a lamp's pool.
    double structureShare = 0.1;
    // In a frame where the light changed, which leaves more edges behind.
    double lightingStructureShare = 0.2;
    double gainFloor = 16;  // background blocks darker than this take no part in the brightness gain
    double settleSeconds = 2;  // a new background is the mean of this long (at least 2 frames), and scores nothing
    // A change of sensitivity, area, padding or merging needs no new scan;
    // these do, and key the cache with the excluded regions.
    std::string Key() const;
};

// The background model. Feed it every slot in order: Observe for a picture,
// Miss for a slot that is no frame or can't be read.
class MotionModel {
public:
    // `spacing`: the recording's usual time between frames, in seconds
    // (FrameSpacing). `exclude`: regions that never count as motion.
    MotionModel(const MotionParams& params, double spacing, std::vector<PixelRect> exclude = {});

    FrameRecord Observe(const LumaGrid& grid, std::optional<std::int64_t> time);
    FrameRecord Miss(bool unreadable);

    // The whole state, so a scan stopped half way goes on exactly as if it
    // had not stopped. Load fails on bytes Save did not write for these parameters.
    std::vector<std::uint8_t> Save() const;
    bool Load(const std::vector<std::uint8_t>& bytes);

private:
    void Start(const LumaGrid& grid);
    void UpdateMask(int width, int height);
    // The arrays Save keeps, in its order: one list for the size, the bytes
    // and Load's checks.
    template <class Model> static auto FloatArrays(Model& m)
    {
        return std::array {&m.background_, &m.variation_, &m.changedFor_, &m.structureVariation_, &m.changeWith_,
            &m.changePower_, &m.flickeredAgo_};
    }
    template <class Model> static auto ByteArrays(Model& m)
    {
        return std::array {&m.previous_, &m.wasMoving_, &m.provisional_};
    }
    static std::size_t SavedSize(const std::string& key);

    MotionParams params_;
    double spacing_;
    std::vector<PixelRect> exclude_;
    // The excluded blocks for pictures of maskWidth_ x maskHeight_.
    std::array<std::uint8_t, kGridBlocks> excluded_ {};
    int maskWidth_ = -1, maskHeight_ = -1, included_ = kGridBlocks;

    // The state that Save keeps.
    bool hasBackground_ = false;
    bool missing_ = false;  // the slot before was no frame
    std::uint32_t learnt_ = 0;  // frames in the background since it was started
    std::uint32_t seen_ = 0;  // frames in the variations, which go on across restarts
    std::int64_t lastTime_ = -1;  // the last real time since the model started, -1 for none
    std::uint32_t untimed_ = 0;  // frames without a real time since it
    std::array<float, kGridBlocks> background_ {};
    // Running mean of each block's absolute difference, growing by no more
    // than the block changed since the frame before.
    std::array<float, kGridBlocks> variation_ {};
    std::array<float, kGridBlocks> changedFor_ {};  // seconds each block has been changed
    std::array<float, kGridBlocks> structureVariation_ {};  // running mean of each block's structure change
    // Running means of each block's change since the frame before times its
    // neighbours', and of their squares (PairChanges).
    std::array<float, kGridBlocks> changeWith_ {}, changePower_ {};
    std::array<float, kGridBlocks> flickeredAgo_ {};  // seconds since each block was in a region that flickered
    double sinceLighting_ = -1;  // seconds since the background was last learnt again for light; -1 none
    std::array<std::uint8_t, kGridBlocks> previous_ {};  // the frame before
    std::array<std::uint8_t, kGridBlocks> wasMoving_ {};  // where something moved in it
    // Kept out of the background at a step of light: neither known to move
    // nor to be the light's own until the next frame tells.
    std::array<std::uint8_t, kGridBlocks> provisional_ {};
};

// The recording's usual time between frames, from the recorded second of
// each frame (nothing for a slot without one): the usual step between
// different seconds over the usual number of frames sharing one. 1 for too
// few frames to tell.
double FrameSpacing(const std::vector<std::optional<std::int64_t>>& times);
// Whether the time from `before` to `after` is a pause: backwards, or
// forward by more than the larger of 2 s and three usual spacings beyond the
// `untimed` frames in between that had no real time, each taken as one spacing.
bool IsPause(std::int64_t before, std::int64_t after, double spacing, std::uint32_t untimed = 0);

enum class Sensitivity {
    Low,  // 1 % of the picture
    Normal,  // 0.3 %
    High,  // 0.1 %
};
double SensitivityShare(Sensitivity s);

// What turns records into events; nothing here needs the pictures again.
struct EventRules {
    Sensitivity sensitivity = Sensitivity::Normal;
    std::optional<std::uint32_t> minArea;  // pixels; replaces the sensitivity's share of the picture
    double minSeconds = 1;  // the score stays above the threshold this long to start an event
    double quietSeconds = 2;  // and below it this long to end one
    // Once started, an event holds while the score stays at this share of
    // the threshold: someone at a desk moves now a hand, now the head.
    double holdShare = 0.5;
    double mergeSeconds = 4;  // events closer than this become one
    double beforeSeconds = 1.5, afterSeconds = 2;  // padding around each event
};
// An event needs at least this many frames above the threshold in a row,
// however long the minimum time is at the recording's rate.
inline constexpr int kMinHotFrames = 2;
// Where that many frames are all the minimum time asks, a frame whose region
// is this many times the threshold needs only a neighbour that shows anything.
inline constexpr double kBigShare = 8;

struct Event {
    std::uint32_t firstSlot = 0, lastSlot = 0;  // the padded span, inclusive
    std::uint32_t landingSlot = 0;  // the first frame of the run of hot frames that started it
    std::uint32_t peakSlot = 0;  // the frame of the largest region
    std::uint32_t area = 0;  // that region's area in pixels
    PixelRect box;  // and its bounds
    friend bool operator==(const Event&, const Event&) = default;
};

// The events of a recording's records (slot i at index i), in slot order.
// An event never spans a pause or a slot that is no frame, and its padding
// stops there too.
std::vector<Event> DecideEvents(const std::vector<FrameRecord>& records, double spacing, const EventRules& rules);

}  // namespace core
