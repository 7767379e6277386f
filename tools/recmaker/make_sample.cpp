// tavro-make-sample DIR [FRAMES]: writes DIR/sample.rec and DIR/INDEX.CFG.
#include <charconv>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>

#include "recmaker.h"

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3) {
        std::cerr << "usage: tavro-make-sample DIR [FRAMES]\n"
                     "  writes DIR/sample.rec (FRAMES frames, default 240) and DIR/INDEX.CFG\n";
        return 2;
    }
    std::uint32_t frames = 240;
    if (argc == 3) {
        const std::string arg = argv[2];
        const auto [end, ec] = std::from_chars(arg.data(), arg.data() + arg.size(), frames);
        // from_chars stops at the first character that is no digit, so "12x" parses as 12 and only
        // the end check rejects it. An empty argument, a sign or 4294967296 comes back as an error
        // code.
        if (ec != std::errc() || end != arg.data() + arg.size() || frames == 0) {
            std::cerr << "tavro-make-sample: FRAMES must be a whole number from 1 to 4294967295, got '" << arg << "'\n";
            return 2;
        }
    }
    try {
        const std::filesystem::path dir = argv[1];
        std::filesystem::create_directories(dir);
        const std::filesystem::path rec = dir / "sample.rec";
        recmaker::WriteSampleRecording(rec.string(), frames);
        // WriteSampleRecording puts INDEX.CFG beside the recording before it returns, so the path
        // is printed only once both files are closed. A throw skips it and ends in exit code 1.
        std::cout << rec.string() << '\n';
    } catch (const std::exception& e) {
        std::cerr << "tavro-make-sample: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
