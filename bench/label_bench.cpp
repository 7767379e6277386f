// The detector's figures on crops, for bench/label_bench.sh:
//   label-bench BOXES.json VTEST-4FPS.rec MATE_NATURE_DIR [STREET_SEED]
// Crops of people and vehicles hand-boxed in vtest's frames and of animals
// and vehicles in darknet's photographs (BOXES.json), object-free crops of
// mate-backgrounds' photographs at 640 x 480 cut at event boxes' sizes and
// of the leaves of generated street scenes; each through the same crop,
// detector and choice as an event. Prints the confusion matrix, the recalls
// and the processor time a crop.
#include "core/files.h"
#include "core/format.h"
#include "core/jpeg.h"
#include "label/choice.h"
#include "label/detector.h"
#include "scenes.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

// Pixels are four bytes in the order blue, green, red, alpha, and rows follow each other without
// padding, so Run can pass width * 4 as the stride.
struct Picture {
    std::vector<std::uint8_t> bgra;
    int width = 0, height = 0;
};

// The decoder calls this back with the picture's size; context is the Picture given to DecodeFile.
// The buffer belongs to that Picture, so the decoded pixels need no copy.
std::uint8_t* Prepare(void* context, int width, int height, std::size_t* stride)
{
    auto* p = static_cast<Picture*>(context);
    p->width = width;
    p->height = height;
    p->bgra.resize(static_cast<std::size_t>(width) * height * 4);
    *stride = static_cast<std::size_t>(width) * 4;
    return p->bgra.data();
}

bool DecodeFile(const std::vector<std::uint8_t>& jpeg, Picture& p)
{
    return core::DecodeJpegInto(jpeg.data(), jpeg.size(), Prepare, &p);
}

std::vector<std::uint8_t> ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

Picture FromRgb(const scenes::View& v)
{
    Picture p;
    p.width = v.width;
    p.height = v.height;
    p.bgra.resize(static_cast<std::size_t>(v.width) * v.height * 4);
    for (std::size_t i = 0; i < static_cast<std::size_t>(v.width) * v.height; ++i) {
        // Red and blue change places: pixel 1 takes rgb bytes 3, 4, 5 into bgra bytes 6, 5, 4, and
        // byte 7 is the opaque alpha.
        p.bgra[4 * i] = v.rgb[3 * i + 2];
        p.bgra[4 * i + 1] = v.rgb[3 * i + 1];
        p.bgra[4 * i + 2] = v.rgb[3 * i];
        p.bgra[4 * i + 3] = 255;
    }
    return p;
}

double CpuSeconds()
{
    // This counts the time of all the process's threads, so with a detector that uses several it
    // can pass the wall time.
    timespec t {};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}
double WallSeconds()
{
    timespec t {};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Truth rows: person, vehicle, animal, nothing; columns: the labels.
constexpr std::array<const char*, 4> kTruths = {"person", "vehicle", "animal", "nothing"};

// counts is indexed by truth first and label second, both in the order of kTruths; cpu and wall
// are sums in seconds over all the crops.
struct Tally {
    std::array<std::array<int, 4>, 4> counts {};
    double cpu = 0, wall = 0;
    int crops = 0;
    std::vector<std::string> misses;
};

void Run(label::Detector& detector, Tally& tally, const Picture& p, const core::PixelRect& box, int truth,
    const std::string& what)
{
    const core::PixelRect crop = label::CropFor(box, p.width, p.height);
    // Only Detect lies between the clock readings; working out the crop and choosing the label
    // aren't timed.
    const double c0 = CpuSeconds(), w0 = WallSeconds();
    const std::vector<label::Detection> found =
        detector.Detect(p.bgra.data(), p.width, p.height, static_cast<std::size_t>(p.width) * 4, crop);
    tally.cpu += CpuSeconds() - c0;
    tally.wall += WallSeconds() - w0;
    ++tally.crops;
    const label::Label l = label::ChooseLabel(found, box);
    // The label's enum value is used as a column as it stands, so its kinds must keep the order of
    // kTruths with values 0 to 3.
    const int got = static_cast<int>(l.kind);
    ++tally.counts[static_cast<std::size_t>(truth)][static_cast<std::size_t>(got)];
    if (got != (truth == 3 ? 3 : truth))
        tally.misses.push_back(what + ": " + label::KindName(l.kind) + " " + std::to_string(l.score).substr(0, 4));
}

int TruthOf(const std::string& kind)
{
    for (std::size_t i = 0; i < kTruths.size(); ++i) {
        if (kind == kTruths[i])
            return static_cast<int>(i);
    }
    // A kind that matches none of the names counts as nothing, row 3.
    return 3;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s BOXES.json VTEST-4FPS.rec MATE_NATURE_DIR [STREET_SEED]\n", argv[0]);
        return 2;
    }
    const nlohmann::json boxes = nlohmann::json::parse(std::ifstream(argv[1]));
    label::Detector detector(label::FindModel());
    if (!detector.Ready()) {
        std::fprintf(stderr, "%s\n", detector.Error().c_str());
        return 2;
    }
    Tally tally;

    // Hand-boxed people and vehicles in vtest's frames.
    const core::FileHandle rec = core::FileOpenReadUnlocked(argv[2]);
    if (rec == core::kNoFile) {
        std::fprintf(stderr, "cannot read %s\n", argv[2]);
        return 2;
    }
    std::map<int, Picture> frames;
    for (const auto& c : boxes["vtest"]["crops"]) {
        const int slot = c["slot"];
        // Several crops may share a slot, so a frame is decoded once and kept for the rest of the
        // run.
        if (!frames.contains(slot)) {
            std::vector<std::uint8_t> bytes(core::kDataAreaSize);
            // The whole data area is read, without looking at the header for the picture's length.
            // Widening slot to 64 bits first keeps the offset from overflowing in a long
            // recording.
            core::FileReadAt(
                rec, bytes.data(), bytes.size(), std::int64_t {slot} * core::kSlotSize + core::kHeaderAreaSize);
            if (!DecodeFile(bytes, frames[slot])) {
                std::fprintf(stderr, "slot %d does not decode\n", slot);
                return 2;
            }
        }
        const auto& b = c["box"];
        Run(detector, tally, frames[slot], {b[0], b[1], b[2], b[3]}, TruthOf(c["kind"]),
            "vtest slot " + std::to_string(slot) + " " + b.dump());
    }
    core::FileClose(rec);
    // Photographs of animals and vehicles.
    for (const auto& c : boxes["photos"]["crops"]) {
        const std::string path = boxes["photos"]["folder"].get<std::string>() + "/" + c["file"].get<std::string>();
        Picture p;
        // A photograph that fails is skipped and stays out of the counts, whereas a recording slot
        // that fails ends the run.
        if (!DecodeFile(ReadAll(path), p)) {
            std::fprintf(stderr, "%s does not decode; skipped\n", path.c_str());
            continue;
        }
        const auto& b = c["box"];
        Run(detector, tally, p, {b[0], b[1], b[2], b[3]}, TruthOf(c["kind"]),
            c["file"].get<std::string>() + " " + b.dump());
    }

    // Object-free: photographs at a camera's 640 x 480, cut at event boxes' sizes.
    std::mt19937 rng(28);
    const auto pick = [&](int a, int b) { return std::uniform_int_distribution<int>(a, b)(rng); };
    int plain = 0;
    for (const std::string& path : scenes::PhotosIn(argv[3])) {
        if (path.find("LadyBird") != std::string::npos)
            continue;  // an insect on a leaf: not object-free
        const Picture p = FromRgb(scenes::PhotoView(path, 640, 480));
        for (int k = 0; k < 16; ++k) {
            const int w = pick(24, 240), h = pick(32, 320);
            // The position is drawn after the size so that the box stays inside the picture: a
            // width of 240 leaves x from 0 to 400, and the right edge is at most 640.
            const core::PixelRect box {pick(0, 640 - w), pick(0, 480 - h), w, h};
            Run(detector, tally, p, box, 3,
                path.substr(path.rfind('/') + 1) + " " + std::to_string(box.x) + "," + std::to_string(box.y) + " " +
                    std::to_string(w) + "x" + std::to_string(h));
            ++plain;
        }
    }
    // The leaves of street scenes, in frames where nothing else crosses them.
    const std::uint32_t seed = argc > 4 ? static_cast<std::uint32_t>(std::stoul(argv[4])) : 901;
    scenes::Scene street = scenes::StreetScene(seed, 15, 1);
    street.textures = scenes::LoadTextures(scenes::PhotosIn(argv[3]));
    const scenes::View view = scenes::PhotoView(std::string(argv[3]) + "/Storm.jpg", street.width, street.height);
    const core::PixelRect leaves {street.leavesX, street.leavesY, street.leavesWidth, street.leavesHeight};
    const std::vector<scenes::Label> labels = scenes::Labels(street);
    int leafCrops = 0;
    // Steps of 17 frames spread the crops over the scene; crossed frames don't count towards the
    // 48.
    for (int frame = 0; frame < street.frames && leafCrops < 48; frame += 17) {
        bool crossed = false;
        for (const scenes::Label& l : labels) {
            if (frame < l.first || frame > l.last || l.boxes.empty())
                continue;
            // boxes starts at the label's first frame: with first = 10, frame 17 reads boxes[7].
            // It must hold an entry for each frame up to last.
            const scenes::Box& b = l.boxes[static_cast<std::size_t>(frame - l.first)];
            // The comparisons are strict, so a box that merely touches the leaves' edge doesn't
            // cross them. With leaves from x = 100 to 150, a box that starts at 150 is clear.
            crossed = crossed ||
                (b.x < leaves.x + leaves.width && b.x + b.width > leaves.x && b.y < leaves.y + leaves.height &&
                    b.y + b.height > leaves.y);
        }
        if (crossed)
            continue;
        scenes::View shown {street.width, street.height, scenes::RenderRgb(view, street, frame)};
        const Picture p = FromRgb(shown);
        // Both sides of the leaves must be at least 30 pixels, or pick would get a range that runs
        // backwards.
        const int w = pick(30, leaves.width), h = pick(30, leaves.height);
        const core::PixelRect box {leaves.x + pick(0, leaves.width - w), leaves.y + pick(0, leaves.height - h), w, h};
        Run(detector, tally, p, box, 3, "street leaves frame " + std::to_string(frame));
        ++leafCrops;
    }

    std::printf("crops: %d (%d object-free photograph crops, %d of leaves)\n", tally.crops, plain, leafCrops);
    std::printf("%-10s %8s %8s %8s %8s  %s\n", "truth", "person", "vehicle", "animal", "other", "right");
    for (std::size_t t = 0; t < kTruths.size(); ++t) {
        const auto& row = tally.counts[t];
        const int all = row[0] + row[1] + row[2] + row[3];
        // A truth without crops has no row, which also avoids a division by zero below.
        if (all == 0)
            continue;
        // The last figures are the recall, taken from the diagonal: 45 right of 50 prints 90.0 %.
        std::printf("%-10s %8d %8d %8d %8d  %d of %d (%.1f %%)\n", kTruths[t], row[0], row[1], row[2], row[3], row[t],
            all, 100.0 * row[t] / all);
    }
    std::printf("processor time a crop: %.1f ms (wall %.1f ms), model %s\n", 1000 * tally.cpu / tally.crops,
        1000 * tally.wall / tally.crops, detector.Checksum().substr(0, 16).c_str());
    std::printf("wrong:\n");
    for (const std::string& m : tally.misses)
        std::printf("  %s\n", m.c_str());
    return 0;
}
