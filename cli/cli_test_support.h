#pragma once
// What the tool's tests share: temporary folders, running a command in-process,
// recordings made slot by slot, and videos read back.

#include "recmaker.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace clitest {

using recmaker::Bytes;

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

Bytes ReadBytes(const std::string& path);

struct Result {
    int code;
    std::string out, err;
    nlohmann::json Json() const { return nlohmann::json::parse(out); }
};
// Runs `tavro` with these arguments in this process.
Result Tavro(std::vector<std::string> args);
// A failure says so in one line of its own.
void ExpectFailure(const Result& r, int code, const std::string& words);

// A 320 x 240 picture showing `seed`.
const Bytes& Picture(std::uint32_t seed);
// Frame `number` recorded at 2009-12-31 15:30:<second>.
Bytes Slot(std::int32_t number, std::uint8_t second, const Bytes& picture, std::optional<std::uint32_t> length = {},
    std::uint16_t magic = 0xFBFF);
void Append(Bytes& to, const Bytes& from);

// A video read back with libavformat: its packets, their times in ms, and
// the pictures an H.264 stream decodes to.
struct Video {
    AVCodecID codec = AV_CODEC_ID_NONE;
    int width = 0, height = 0;
    std::vector<Bytes> packets;
    std::vector<std::int64_t> ms;
    std::vector<std::string> texts;  // cues with text, not the empty ones filling between
    std::vector<std::int64_t> textMs;
    int decoded = 0;
};
Video ReadVideo(const std::string& path);

// The picture bytes a slot of a recording file holds.
Bytes SlotPictureOf(const std::string& rec, std::size_t slot);
std::size_t FilesIn(const std::string& dir);

}  // namespace clitest
