// Writes the slot fuzzer's seeds into a folder: slots holding real baseline
// and progressive pictures at several sizes, and odd slots around the checks.

#include "recmaker.h"

#include <cstdio>
#include <optional>
#include <string>

using recmaker::Bytes;

namespace {

// The best quality whose picture still fits a slot's data area.
Bytes FittingPicture(int width, int height, std::uint32_t seed, bool progressive)
{
    // Tries 90, 80 and so on down to 10, and stops at the first that fits.
    for (int quality = 90; quality > 1; quality -= 10) {
        Bytes jpeg = recmaker::EncodePicture(width, height, seed, quality, progressive);
        if (jpeg.size() <= recmaker::kDataSize)
            return jpeg;
    }
    // The last resort, returned without a look at its size.
    return recmaker::EncodePicture(width, height, seed, 1, progressive);
}

// `length` is what the header declares, given apart from the picture so that a seed can claim more
// or fewer bytes than it holds.
Bytes Slot(const Bytes& picture, std::optional<std::uint32_t> length = {}, std::uint16_t magic = 0xFBFF)
{
    recmaker::SlotFields fields;
    fields.magic = magic;
    fields.pictureLength = length;
    fields.frameNumber = 7;
    return recmaker::MakeSlot(fields, picture);
}

// Seeds of the opening fuzzer: a flag byte, an index when the flag says so,
// then a recording.
void WriteOpenSeeds(const std::string& dir, int& count)
{
    const Bytes picture = FittingPicture(320, 240, 9, false);
    Bytes recording;
    for (int i = 0; i < 2; ++i) {
        const Bytes slot = Slot(picture);
        recording.insert(recording.end(), slot.begin(), slot.end());
    }
    // The target takes 64 bytes as the index when the flag is set; another size here would shift
    // where the recording begins.
    Bytes index(64, 0);
    index[32] = 1;  // last frame 1
    index[40] = 2;  // word 10, replaced by the total
    // Half a picture whose header still declares the full length.
    const Bytes cut = Slot(recmaker::CutShort(picture, picture.size() / 2), static_cast<std::uint32_t>(picture.size()));
    const struct {
        const char* name;
        bool indexed;
        Bytes recording;
    } seeds[] = {
        {"two_frames_indexed", true, recording},
        {"two_frames_bare", false, recording},
        {"cut_inside_the_last", true,
            [&] {
                Bytes r = recording;
                // After two whole slots, the third ends 512 bytes and a quarter of the picture in,
                // so the file stops before the point where the picture itself was cut.
                r.insert(r.end(), cut.begin(), cut.begin() + 512 + static_cast<long>(picture.size() / 4));
                return r;
            }()},
        {"short_of_a_slot", true, Bytes(recording.begin(), recording.begin() + 40000)},
    };
    for (const auto& seed : seeds) {
        // The target tests bit 0 of this byte. Without an index the recording follows at once,
        // from byte 1.
        Bytes bytes {static_cast<std::uint8_t>(seed.indexed ? 1 : 0)};
        if (seed.indexed)
            bytes.insert(bytes.end(), index.begin(), index.end());
        bytes.insert(bytes.end(), seed.recording.begin(), seed.recording.end());
        recmaker::WriteFile(dir + "/" + seed.name, bytes);
        ++count;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3 || (std::string(argv[1]) != "slot" && std::string(argv[1]) != "open")) {
        std::fprintf(stderr, "usage: %s slot|open FOLDER\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[2];
    // The opening seeds end the run here; everything below writes slot seeds.
    if (std::string(argv[1]) == "open") {
        int count = 0;
        WriteOpenSeeds(dir, count);
        std::printf("%d seeds in %s\n", count, dir.c_str());
        return 0;
    }
    int count = 0;
    auto write = [&](const std::string& name, const Bytes& bytes) {
        recmaker::WriteFile(dir + "/" + name, bytes);
        ++count;
    };

    const int sizes[][2] = {{640, 480}, {320, 240}, {176, 144}, {33, 17}, {8, 8}, {1, 1}, {1280, 720}};
    for (const auto& size : sizes)
        for (const bool progressive : {false, true}) {
            // A picture smaller than 4097 bytes declares 4097, so bytes after its own end count as
            // picture data; a larger one declares its true size.
            const Bytes picture = FittingPicture(size[0], size[1], 3, progressive);
            write(std::string(progressive ? "progressive_" : "baseline_") + std::to_string(size[0]) + "x" +
                    std::to_string(size[1]),
                Slot(picture, std::max<std::uint32_t>(4097, static_cast<std::uint32_t>(picture.size()))));
        }

    // The base of the odd slots below, most of which change one thing about it.
    const Bytes picture = FittingPicture(640, 480, 5, false);
    // The usual 0xFBFF with its two bytes exchanged.
    write("wrong_magic", Slot(picture, {}, 0xFFFB));
    // The same picture each time with only the declared length changed, in neighbouring pairs:
    // 4096 and 4097, then either side of what 16 bits can hold.
    for (const std::uint32_t length : {4096u, 4097u, 65535u, 65536u})
        write("length_" + std::to_string(length), Slot(picture, length));
    write("no_start_of_image", Slot(recmaker::WithoutStartOfImage(picture)));
    const Bytes whole = Slot(picture);
    // Here the slot itself ends early, with its header unchanged; in the next seed the slot is
    // made as usual around half a picture that declares its full length.
    write("cut_short_slot", Bytes(whole.begin(), whole.begin() + 512 + static_cast<long>(picture.size() / 3)));
    write("cut_short_picture",
        Slot(recmaker::CutShort(picture, picture.size() / 2), static_cast<std::uint32_t>(picture.size())));
    // Huffman tables no encoder writes, with codes and values of every length.
    for (const int rotation : {0, 5, 10, 15})
        write("own_tables_" + std::to_string(rotation),
            Slot(recmaker::EncodeWithOwnTables({.rotation = rotation, .seed = static_cast<std::uint32_t>(rotation)})));
    std::printf("%d seeds in %s\n", count, dir.c_str());
    return 0;
}
