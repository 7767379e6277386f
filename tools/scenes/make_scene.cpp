// tavro-make-scene: writes a labelled scene for the motion scan.
//   tavro-make-scene OUT.rec [--kind yard|street|office] [--seed N] [--minutes M] [--fps F]
//                            [--photo FILE.jpg] [--textures DIR|none] [--quality Q] [--noise GREY_LEVELS]
//                            [--parked-car]
// writes OUT.rec and, beside it, OUT.json with the spans in which something
// moves and those in which only the light changes (scenes.h). The yard's
// movers are flat shapes; the street's and the office's are cut from the
// photographs of DIR (by default mate-backgrounds' nature pictures when
// installed, drawn textures otherwise). --parked-car adds a car that comes a
// minute in, parks in the lower right for 3 minutes (less in a scene under 5
// minutes) and leaves: what area search and `lasting` are tried on.
//   tavro-make-scene OUT.rec --raw-rgb WxH [--fps F] [--quality Q]
// writes footage made elsewhere: W x H RGB frames, 3 bytes a pixel, read
// from standard input to its end, F a recorded second, no labels.
#include "scenes.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>

namespace {

const char* const kDefaultTextures = "/usr/share/backgrounds/mate/nature";

int Usage(const char* self)
{
    std::fprintf(stderr,
        "usage: %s OUT.rec [--kind yard|street|office] [--seed N] [--minutes M] [--fps F] [--photo FILE.jpg]\n"
        "       [--textures DIR|none] [--quality Q] [--noise N] [--parked-car]\n"
        "       %s OUT.rec --raw-rgb WxH [--fps F] [--quality Q]   (frames from standard input)\n",
        self, self);
    return 2;
}

bool Write(std::ofstream& rec, const scenes::Bytes& slot)
{
    rec.write(reinterpret_cast<const char*>(slot.data()), static_cast<std::streamsize>(slot.size()));
    return static_cast<bool>(rec);
}

}  // namespace

int main(int argc, char** argv)
{
    std::string out, photo, kind = "yard", raw;
    std::optional<std::string> textures;
    std::uint32_t seed = 1;
    int minutes = 10, fps = 2;
    std::optional<int> quality;
    std::optional<double> noise;
    bool parkedCar = false;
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
        else if (a == "--kind" && more)
            kind = argv[++i];
        else if (a == "--textures" && more)
            textures = argv[++i];
        else if (a == "--raw-rgb" && more)
            raw = argv[++i];
        else if (a == "--quality" && more)
            quality = std::stoi(argv[++i]);
        else if (a == "--noise" && more)
            noise = std::stod(argv[++i]);
        else if (a == "--parked-car")
            parkedCar = true;
        else if (out.empty() && a[0] != '-')
            out = a;
        else
            out.clear(), i = argc;
    }
    int rawWidth = 0, rawHeight = 0;
    if (!raw.empty() &&
        (std::sscanf(raw.c_str(), "%dx%d", &rawWidth, &rawHeight) != 2 || rawWidth < 16 || rawHeight < 16 ||
            rawWidth > 4096 || rawHeight > 4096))
        out.clear();
    if (out.empty() || minutes < 1 || fps < 1 || (quality && (*quality < 1 || *quality > 100)) ||
        (noise && !(*noise >= 0 && *noise <= 64)) || (kind != "yard" && kind != "street" && kind != "office"))
        return Usage(argv[0]);
    try {
        std::ofstream rec(out, std::ios::binary | std::ios::trunc);
        if (!raw.empty()) {
            scenes::Scene scene;
            scene.framesPerSecond = fps;
            scenes::Bytes rgb(static_cast<std::size_t>(rawWidth) * rawHeight * 3);
            int frames = 0;
            while (rec && std::cin.read(reinterpret_cast<char*>(rgb.data()), static_cast<std::streamsize>(rgb.size())))
                Write(rec,
                    scenes::PictureSlot(scene, frames++,
                        recmaker::EncodeRgb(rawWidth, rawHeight, rgb, quality.value_or(scene.quality))));
            if (!rec) {
                std::fprintf(stderr, "%s: cannot write %s\n", argv[0], out.c_str());
                return 2;
            }
            std::printf("%s: %d frames\n", out.c_str(), frames);
            return 0;
        }
        scenes::Scene scene = kind == "street" ? scenes::StreetScene(seed, minutes, fps)
            : kind == "office"                 ? scenes::OfficeScene(seed, minutes, fps)
                                               : scenes::RandomScene(seed, minutes, fps);
        if (parkedCar) {
            const int second = fps, minute = 60 * fps;
            const int park = std::min(3 * minute, std::max(second, (minutes - 2) * minute));
            for (const scenes::Mover& m : scenes::ParkingCar(std::min(minute, scene.frames / 4), 4 * second, park,
                     scene.width * 3 / 4, scene.height - 30, scene.width * 15 / 64, scene.height / 8, scene.width))
                scene.movers.push_back(m);
        }
        scene.quality = quality.value_or(scene.quality);
        scene.noise = noise.value_or(scene.noise);
        if (kind != "yard" && textures.value_or(kDefaultTextures) != "none") {
            const std::vector<std::string> photos = scenes::PhotosIn(textures.value_or(kDefaultTextures));
            if (photos.empty() && textures) {
                std::fprintf(stderr, "%s: no JPEG photographs in %s\n", argv[0], textures->c_str());
                return 2;
            }
            scene.textures = scenes::LoadTextures(photos);
        }
        const scenes::View view = !photo.empty() ? scenes::PhotoView(photo, scene.width, scene.height)
            : kind == "office"                   ? scenes::OfficeView(scene.width, scene.height, seed, scene.textures)
                                                 : scenes::DrawnView(scene.width, scene.height, seed);
        for (int i = 0; i < scene.frames && rec; ++i)
            Write(rec, scenes::SceneSlot(view, scene, i));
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
