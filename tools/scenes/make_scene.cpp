// tavro-make-scene: writes a labelled scene for the motion scan.
//   tavro-make-scene OUT.rec [--seed N] [--minutes M] [--fps F] [--photo FILE.jpg]
//                            [--quality Q] [--noise GREY_LEVELS]
// writes OUT.rec and, beside it, OUT.json with the spans in which something
// moves and those in which only the light changes (scenes.h).
#include "scenes.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>

int main(int argc, char** argv)
{
    std::string out, photo;
    std::uint32_t seed = 1;
    int minutes = 10, fps = 2;
    std::optional<int> quality;
    std::optional<double> noise;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool more = i + 1 < argc;
        if (a == "--seed" && more)
            seed = static_cast<std::uint32_t>(std::stoul(argv[++i]));
        else if (a == "--minutes" && more)
            minutes = std::stoi(argv[++i]);
        else if (a == "--fps" && more)
            fps = std::stoi(argv[++i]);
        else if (a == "--photo" && more)
            photo = argv[++i];
        else if (a == "--quality" && more)
            quality = std::stoi(argv[++i]);
        else if (a == "--noise" && more)
            noise = std::stod(argv[++i]);
        else if (out.empty() && a[0] != '-')
            out = a;
        else
            out.clear(), i = argc;
    }
    if (out.empty() || minutes < 1 || fps < 1 || (quality && (*quality < 1 || *quality > 100)) ||
        (noise && !(*noise >= 0 && *noise <= 64))) {
        std::fprintf(stderr,
            "usage: %s OUT.rec [--seed N] [--minutes M] [--fps F] [--photo FILE.jpg] [--quality Q] [--noise N]\n",
            argv[0]);
        return 2;
    }
    try {
        scenes::Scene scene = scenes::RandomScene(seed, minutes, fps);
        scene.quality = quality.value_or(scene.quality);
        scene.noise = noise.value_or(scene.noise);
        const scenes::View view = photo.empty() ? scenes::DrawnView(scene.width, scene.height, seed)
                                                : scenes::PhotoView(photo, scene.width, scene.height);
        std::ofstream rec(out, std::ios::binary | std::ios::trunc);
        for (int i = 0; i < scene.frames && rec; ++i) {
            const scenes::Bytes slot = scenes::SceneSlot(view, scene, i);
            rec.write(reinterpret_cast<const char*>(slot.data()), static_cast<std::streamsize>(slot.size()));
        }
        const std::string labels =
            (out.size() > 4 && out.compare(out.size() - 4, 4, ".rec") == 0 ? out.substr(0, out.size() - 4) : out) +
            ".json";
        std::ofstream json(labels, std::ios::trunc);
        json << scenes::LabelsJson(scene);
        if (!rec || !json) {
            std::fprintf(stderr, "%s: cannot write %s\n", argv[0], out.c_str());
            return 2;
        }
        std::printf("%s\n%s\n", out.c_str(), labels.c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
        return 2;
    }
    return 0;
}
