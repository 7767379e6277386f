/*
 * Gives tests a throwaway folder, a run of the tool inside the test process, and recordings and
 * videos as plain values to compare. Picture bytes go through Slot into a slot and through Append
 * into a buffer. Tavro then runs a command and hands back its exit code and both output streams,
 * which ExpectFailure can judge. ReadVideo, SlotPictureOf, ReadBytes and FilesIn look at what is
 * on disk. The encoded pictures sit in one static map, shared by all callers in the process.
 */
#include "cli_test_support.h"

#include "cli.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace clitest {

TempDir::TempDir()
{
    // mkdtemp writes the real name over the X's in this very string, so it has to be a writable
    // copy. If that fails the constructor throws, and no destructor runs on a folder that was
    // never made.
    std::string name = (fs::temp_directory_path() / "cli_test-XXXXXX").string();
    path_ = ::mkdtemp(name.data()) ? name : throw std::runtime_error("mkdtemp");
}

TempDir::~TempDir()
{
    fs::remove_all(path_);
}

Bytes ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // A file that can't be opened gives empty bytes, the same as an empty file.
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

Result Tavro(std::vector<std::string> args)
{
    args.insert(args.begin(), "tavro");
    // The pointers lead into the strings of args, so the program name has to be inserted before
    // they are taken: a later insert could move the strings.
    std::vector<const char*> argv;
    for (const std::string& a : args)
        argv.push_back(a.c_str());
    std::ostringstream out, err;
    const int code = cli::Run(static_cast<int>(argv.size()), argv.data(), out, err);
    return {code, out.str(), err.str()};
}

void ExpectFailure(const Result& r, int code, const std::string& words)
{
    EXPECT_EQ(r.code, code) << r.err;
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(r.err.rfind("tavro: ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(words), std::string::npos) << r.err;
}

const Bytes& Picture(std::uint32_t seed)
{
    static std::map<std::uint32_t, Bytes> pictures;
    // The first request for a seed makes an empty entry and fills it. References handed out
    // earlier stay valid, because a map doesn't move its entries as it grows.
    auto& p = pictures[seed];
    if (p.empty())
        p = recmaker::EncodePicture(320, 240, seed);
    return p;
}

Bytes Slot(std::int32_t number, std::uint8_t second, const Bytes& picture, std::optional<std::uint32_t> length,
    std::uint16_t magic)
{
    recmaker::SlotFields f;
    f.frameNumber = number;
    f.minute = 30;
    f.second = second;
    f.pictureLength = length;
    f.magic = magic;
    return recmaker::MakeSlot(f, picture);
}

void Append(Bytes& to, const Bytes& from)
{
    to.insert(to.end(), from.begin(), from.end());
}

Video ReadVideo(const std::string& path)
{
    Video v;
    AVFormatContext* format = nullptr;
    // A file that won't open gives the default Video: no codec, no packets.
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0)
        return v;
    avformat_find_stream_info(format, nullptr);
    const int video = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const AVCodecParameters* par = format->streams[video]->codecpar;
    v.codec = par->codec_id;
    v.width = par->width;
    v.height = par->height;
    AVCodecContext* decoder = nullptr;
    if (v.codec == AV_CODEC_ID_H264) {
        decoder = avcodec_alloc_context3(avcodec_find_decoder(AV_CODEC_ID_H264));
        avcodec_parameters_to_context(decoder, par);
        avcodec_open2(decoder, decoder->codec, nullptr);
    }
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    // One packet may yield no picture or several, so pictures are taken until the decoder has no
    // more to give.
    const auto drain = [&] {
        while (avcodec_receive_frame(decoder, frame) == 0)
            ++v.decoded;
    };
    while (av_read_frame(format, packet) >= 0) {
        const AVStream* st = format->streams[packet->stream_index];
        const std::int64_t t = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        if (packet->stream_index == video && packet->size > 0) {
            v.packets.emplace_back(packet->data, packet->data + packet->size);
            v.ms.push_back(av_rescale_q(t, st->time_base, AVRational {1, 1000}));
            if (decoder && avcodec_send_packet(decoder, packet) == 0)
                drain();
        } else if (st->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE) {
            // A mov_text packet starts with a two-byte text length, so one of just two bytes is an
            // empty cue and is left out.
            const int skip = st->codecpar->codec_id == AV_CODEC_ID_MOV_TEXT ? 2 : 0;
            if (packet->size > skip) {
                v.texts.emplace_back(reinterpret_cast<const char*>(packet->data) + skip, packet->size - skip);
                v.textMs.push_back(av_rescale_q(t, st->time_base, AVRational {1, 1000}));
            }
        }
        av_packet_unref(packet);
    }
    if (decoder) {
        // A null packet tells the decoder that the stream is over, which releases the pictures it
        // was holding back.
        avcodec_send_packet(decoder, nullptr);
        drain();
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    avformat_close_input(&format);
    // Packets stay in file order, so after this sort ms[i] need not belong to packets[i].
    if (v.codec == AV_CODEC_ID_H264) {
        // B-frames come out of order.
        std::sort(v.ms.begin(), v.ms.end());
    }
    return v;
}

Bytes SlotPictureOf(const std::string& rec, std::size_t slot)
{
    const Bytes all = ReadBytes(rec);
    const std::uint8_t* h = all.data() + slot * recmaker::kSlotSize;
    // The length is stored lowest byte first: 0x34, 0x12, 0x01 give 0x11234, or 70196 bytes.
    const std::size_t length = h[8] | h[9] << 8 | h[10] << 16;
    return Bytes(h + recmaker::kHeaderSize, h + recmaker::kHeaderSize + length);
}

std::size_t FilesIn(const std::string& dir)
{
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), {}));
}

}  // namespace clitest
