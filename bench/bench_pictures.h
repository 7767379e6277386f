#pragma once
// The pictures the benchmark plays: photographs scaled and re-encoded the way
// the recorder stores them, or the recording maker's patterns when no
// photographs are installed.

#include "recmaker.h"

#include <string>
#include <vector>

namespace bench {

struct PictureSet {
    std::vector<recmaker::Bytes> vga;  // 640 x 480, at most kVgaBytes
    std::vector<recmaker::Bytes> hd;  // 1280 x 720, at most one slot's data area
    int vgaQualityMin = 0, vgaQualityMax = 0, hdQualityMin = 0, hdQualityMax = 0;
    std::string source;  // one line for the output: what the pictures are
    bool photographs = false;
};

// The recorder's pictures are about 50 KB.
constexpr std::size_t kVgaBytes = 50000;

// Photographs from `dir` if given, else from the first installed backgrounds
// folder that holds pictures Qt can read; else the synthetic patterns.
PictureSet MakePictures(const std::string& dir);

}  // namespace bench
