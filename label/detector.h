#pragma once
// The object detector: NanoDet, converted to ONNX at build time, run by
// OpenCV's DNN module. Loaded on first use, so a program that never labels
// never pays for it. One detector serves one thread at a time.

#include "label/choice.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace label {

// $TAVRO_LABEL_MODEL when set (tests point it at a missing or damaged file),
// else <prefix>/share/tavro/nanodet.onnx beside the running executable's
// bin folder, else nanodet.onnx beside the executable or in its parent
// folder (the build). Empty when none is there.
std::string FindModel();

class Detector {
public:
    explicit Detector(std::string modelPath);
    ~Detector();
    Detector(const Detector&) = delete;
    Detector& operator=(const Detector&) = delete;

    // Loads the model on first call; false, with Error() saying why, for a
    // missing or damaged one (then always false).
    bool Ready();
    const std::string& Error() const { return error_; }
    // The model file's SHA-256 in hex, once Ready() has said true.
    const std::string& Checksum() const { return checksum_; }

    // The findings in `crop` of a picture of `width` x `height` 4-byte pixels
    // (blue, green, red, unused), rows `stride` bytes apart, in the picture's
    // pixels, at or above `minScore`, overlapping ones of a class merged.
    std::vector<Detection> Detect(const std::uint8_t* pixels, int width, int height, std::size_t stride,
        const core::PixelRect& crop, float minScore = 0.25F);

private:
    struct Net;
    std::string path_, error_, checksum_;
    bool tried_ = false;
    std::unique_ptr<Net> net_;
};

// SHA-256 of a file's bytes in hex; empty when it can't be read.
std::string FileSha256(const std::string& path);

}  // namespace label
