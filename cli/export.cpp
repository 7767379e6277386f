/*
 * Turns a recording's slots into one video file, either copying the recorded JPEG pictures as they
 * are or decoding, scaling and encoding them as H.264. Headers are read first, the frames in range
 * are chosen, and their whole-second times are spread into a millisecond timeline before any
 * picture is read. The main loop then reads, checks and writes one picture at a time; the first
 * good one sets the video's size and creates the output. Writing goes to a part file beside the
 * target, which takes the final name only after the trailer is written and the data synced. One
 * struct owns the FFmpeg objects and the part file, so an early return cleans up through its
 * destructor. Bad slots are counted and reported at the end without failing the export.
 */
#include "export.h"

#include "cli.h"
#include "commands.h"
#include "core/files.h"
#include "core/format.h"
#include "core/jpeg.h"
#include "progress.h"
#include "recording.h"
#include "stop.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <map>
#include <ostream>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

using namespace core;

namespace cli {

namespace {

std::string AvErrorText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// Why a slot that fails the header checks does.
SlotKind HeaderKind(const SlotHeader& slot)
{
    // Tested first, so a slot whose read failed counts as unreadable whatever its header fields
    // hold.
    if (slot.readError)
        return SlotKind::Unreadable;
    const FrameHeader& h = slot.header;
    // The caller passes only slots without a frame, so when the magic is right the length is what
    // is left to blame.
    if (h.Magic == FrameMagic)
        return SlotKind::BadLength;
    // One field that is not zero is enough to make the slot BadMagic instead of Empty.
    const bool zero = h.Magic == 0 && h.FrameNumber == 0 && h.PictureLength == 0 && h.Year == 0 && h.Month == 0 &&
        h.Day == 0 && h.Hour == 0 && h.Minute == 0 && h.Second == 0;
    return zero ? SlotKind::Empty : SlotKind::BadMagic;
}

// The sample description players need for mp4 text, as FFmpeg's own encoder makes it.
std::string MovTextSetup(AVCodecParameters* parameters)
{
    static const char kAssHeader[] =
        "[Script Info]\r\nScriptType: v4.00+\r\nPlayResX: 384\r\nPlayResY: 288\r\n\r\n[V4+ Styles]\r\n"
        "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, "
        "Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, "
        "MarginR, MarginV, Encoding\r\nStyle: Default,Arial,16,&Hffffff,&Hffffff,&H0,&H0,0,0,0,0,100,100,0,0,1,1,0,2,"
        "10,10,10,0\r\n\r\n[Events]\r\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, "
        "Text\r\n";
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MOV_TEXT);
    AVCodecContext* context = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (!context)
        return "this FFmpeg has no mp4 text encoder";
    context->time_base = {1, 1000};
    // Must come from FFmpeg's allocator: the context owns it, and avcodec_free_context below frees
    // it with the rest.
    context->subtitle_header = static_cast<std::uint8_t*>(av_mallocz(sizeof kAssHeader));
    std::string why;
    if (!context->subtitle_header) {
        why = "out of memory";
    } else {
        std::memcpy(context->subtitle_header, kAssHeader, sizeof kAssHeader);
        // The copy includes the closing zero byte, but the size leaves it out.
        context->subtitle_header_size = static_cast<int>(sizeof kAssHeader - 1);
        if (avcodec_open2(context, codec, nullptr) < 0 || avcodec_parameters_from_context(parameters, context) < 0)
            why = "cannot set up the mp4 text track";
        parameters->codec_type = AVMEDIA_TYPE_SUBTITLE;
    }
    avcodec_free_context(&context);
    return why;
}

// Hours are neither padded nor wrapped at a day: 3723045 ms gives 1:02:03.045.
std::string DurationText(std::int64_t ms)
{
    const std::int64_t s = ms / 1000;
    char text[64];
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld.%03lld", static_cast<long long>(s / 3600),
        static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60), static_cast<long long>(ms % 1000));
    return text;
}

// Everything FFmpeg holds for one export; the part file goes unless committed.
struct Writer {
    AVFormatContext* format = nullptr;
    AVStream* video = nullptr;
    AVStream* text = nullptr;
    AVCodecContext* encoder = nullptr;
    SwsContext* scaler = nullptr;
    AVFrame* scaled = nullptr;
    AVPacket* packet = nullptr;
    PartFile part;
    FileHandle file = kNoFile;
    // Set as the last step of `open`, so the main loop opens the output once, at the first good
    // picture.
    bool headerWritten = false;

    // Must cope with a Writer that `open` left half built: the FFmpeg calls below accept null. The
    // body runs before the members are destroyed, so both handles on the part file are closed
    // before `part` goes.
    ~Writer()
    {
        if (format) {
            // avformat_free_context does not close the output. After a finished export avio_closep
            // has already set this to null, so it is not closed twice.
            if (format->pb)
                avio_closep(&format->pb);
            avformat_free_context(format);
        }
        avcodec_free_context(&encoder);
        sws_freeContext(scaler);
        av_frame_free(&scaled);
        av_packet_free(&packet);
        if (file != kNoFile)
            FileClose(file);
    }
};

// Why an export failed: a kind from a fixed list for programs (--progress),
// its detail, and the sentence for people.
struct Failure {
    // An empty kind means success, which is why the steps of the export can return {} when all
    // went well.
    std::string kind, detail, message;
    // Lets a caller write `if (Failure f = step()) return report(f);`.
    explicit operator bool() const { return !kind.empty(); }
};

// A full disk and a used-up quota both become "no-space", so a program can tell them from other
// write errors without reading the text.
Failure WriteFailure(const std::string& out, int avError)
{
    const bool full = avError == AVERROR(ENOSPC) || avError == AVERROR(EDQUOT);
    const std::string detail = out + ": " + AvErrorText(avError);
    return {full ? "no-space" : "cannot-write", detail, "cannot write " + detail};
}

// The pictures decoded for H.264, one at a time.
struct Pixels {
    // Reused for each picture, so it holds only the latest one. Rows follow each other without
    // gaps, four bytes a pixel.
    std::vector<std::uint8_t> bgra;
    int width = 0, height = 0;
    std::size_t stride = 0;

    // Handed to DecodePicture with a Pixels as context, to give it room once the size is known.
    // The pointer returned holds only until the next call, since resizing may move the buffer. A
    // 1920 by 1080 picture gets a stride of 7680 and 8294400 bytes.
    static std::uint8_t* Prepare(void* context, int width, int height, std::size_t* stride)
    {
        auto* self = static_cast<Pixels*>(context);
        self->width = width;
        self->height = height;
        self->stride = *stride = static_cast<std::size_t>(width) * 4;
        self->bgra.resize(self->stride * static_cast<std::size_t>(height));
        return self->bgra.data();
    }
};

// The formats offered, by the name's ending in any case: each keeps the
// pictures as recorded or holds H.264, and plays everywhere.
constexpr std::pair<const char*, const char*> kFormats[] = {{".mkv", "matroska"}, {".avi", "avi"}, {".mp4", "mp4"}};
// Shown to people in the error for a bad name; keep it in step with kFormats by hand.
constexpr const char* kFormatList = ".mkv, .avi or .mp4";

// Only `text` is lowered, so `ending` must be given in lower case: "CAM.MP4" matches ".mp4". The
// size test comes first, so a short text never makes the iterator step before its beginning.
bool EndsWithIgnoringCase(const std::string& text, std::string_view ending)
{
    return text.size() >= ending.size() &&
        std::equal(ending.begin(), ending.end(), text.end() - static_cast<std::ptrdiff_t>(ending.size()),
            [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

// AVI stores no times: a pause is frames left out, and FFmpeg's muxer takes at most this many at once.
constexpr std::int64_t kMaxAviSkip = 60000;

}  // namespace

// Gives each frame a start in ms, the first at 0 and each later one strictly after the one before,
// as muxers need. Seconds 10, 10, 11, 11 become raw times 10000, 10500, 11000, 11500; the median
// step is 500, the result 0, 500, 1000, 1500, and the end 2000. Frames without a time are placed
// one median step after their neighbour.
FrameTiming FrameTimes(const std::vector<std::optional<std::int64_t>>& seconds, bool keepGaps)
{
    const std::size_t n = seconds.size();
    // The frames of one recorded second spread evenly over it, counted among
    // the frames whose time exists.
    std::vector<std::int64_t> raw(n, 0);
    std::int64_t lastShare = 0;  // of the last frame, when its time exists
    for (std::size_t i = 0; i < n;) {
        if (!seconds[i]) {
            ++i;
            continue;
        }
        // Indexes of the frames that share this second; untimed ones in between are passed over.
        // It holds at least i itself, so the division by its size below is never by zero. A second
        // that comes back after a clock jump starts a new run.
        std::vector<std::size_t> run;
        std::size_t j = i;
        for (; j < n; ++j) {
            if (!seconds[j])
                continue;
            if (*seconds[j] != *seconds[i])
                break;
            run.push_back(j);
        }
        // Three frames in second 5 get 5000, 5333 and 5666.
        for (std::size_t k = 0; k < run.size(); ++k)
            raw[run[k]] = *seconds[i] * 1000 + static_cast<std::int64_t>(k * 1000 / run.size());
        // What is left of the second after its last frame: 6000 - 5666 = 334 in that example. It
        // is at least 1 when set, so 0 can stand for a last frame without a time.
        if (run.back() == n - 1)
            lastShare = (*seconds[i] + 1) * 1000 - raw[n - 1];
        i = j;
    }

    // One frame's time: the median step between neighbours, gaps and clock jumps left out.
    std::vector<std::int64_t> steps;
    std::optional<std::size_t> previous;
    for (std::size_t i = 0; i < n; ++i) {
        if (!seconds[i])
            continue;
        // A step counts only if it goes forward and spans at most two recorded seconds: from
        // second 10 to 12 counts, from 10 to 13 is a gap.
        if (previous && raw[i] > raw[*previous] && *seconds[i] - *seconds[*previous] <= 2)
            steps.push_back(raw[i] - raw[*previous]);
        previous = i;
    }
    // Used when there is no step to measure, as with a single frame or no times at all.
    std::int64_t frame = 1000;
    if (!steps.empty()) {
        // The lower of the two middle steps when their number is even: four steps give index 1.
        // nth_element puts only that one in its sorted place, which is all that is read.
        const std::size_t middle = (steps.size() - 1) / 2;
        std::nth_element(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(middle), steps.end());
        frame = std::max<std::int64_t>(1, steps[middle]);
    }
    FrameTiming timing;
    timing.frameMs = frame;
    std::vector<std::int64_t>& times = timing.ms;
    times.assign(n, 0);
    // The second pass uses it again for the last timed frame before i. Frame 0 stays at 0, so the
    // loop starts at 1.
    previous.reset();
    for (std::size_t i = 1; i < n; ++i) {
        const std::int64_t next = times[i - 1] + frame;
        if (!seconds[i]) {
            times[i] = next;
            continue;
        }
        // Any timed frame from 1 on sets `previous` below, so this search can only find frame 0.
        // If that has no time either, `previous` stays empty and this frame just follows its
        // neighbour.
        if (!previous) {
            // The first frame whose time exists: earlier frames had none.
            for (std::size_t j = 0; j < i && !previous; ++j) {
                if (seconds[j])
                    previous = j;
            }
        }
        // A clock set back, or a gap of more than two seconds when gaps are not kept, is closed
        // up: the frame comes one median step after the last.
        if (!previous || raw[i] < raw[*previous] || (!keepGaps && *seconds[i] - *seconds[*previous] > 2))
            times[i] = next;
        else {
            // Frames without a time in between may have taken this one's place already.
            const std::int64_t at = times[*previous] + raw[i] - raw[*previous];
            // With a step of 500, a timed frame at 0 and an untimed one put at 500, a frame
            // recorded 400 after the first would land at 400, before its neighbour; it goes to
            // 1000 instead. Equal times are moved on in the same way.
            times[i] = at > times[i - 1] ? at : next;
        }
        // Moves on after a closed gap or clock jump too, so later frames are measured from the new
        // clock reading.
        previous = i;
    }
    // With no frames there is no last time to read, and endMs keeps its initial value.
    if (n > 0)
        timing.endMs = times.back() + (lastShare > 0 ? lastShare : frame);
    return timing;
}

// The name, the range and the target are checked before anything is written. The part file is
// created only once a picture has passed its check, so the refusals before that leave nothing on
// disk.
int Export(const ExportOptions& o, std::ostream& out, std::ostream& err)
{
    // A person at a terminal gets a bar on stderr; --progress is for programs.
    ProgressBar bar(err, "exporting", !o.quiet && !o.progress);
    ProgressLines lines(o.progress ? &out : nullptr);
    const auto report = [&](const Failure& f, int code = kFailed) {
        // The bar is drawn on the same stream as the error, so it is broken off before the
        // sentence is printed.
        bar.Break();
        err << "tavro: " << f.message << '\n';
        if (o.progress)
            out << "error " << f.kind << ' ' << f.detail << '\n' << std::flush;
        return code;
    };
    const auto interrupted = [&] { return report({"interrupted", o.out, "interrupted; " + o.out + " not written"}); };

    // FFmpeg's own messages would break the one-line errors and --progress output.
    av_log_set_level(AV_LOG_QUIET);
    const AVOutputFormat* container = nullptr;
    for (const auto& [extension, name] : kFormats) {
        if (EndsWithIgnoringCase(o.out, extension))
            container = av_guess_format(name, nullptr, nullptr);
    }
    // Null when no listed ending matches, and also when this FFmpeg has no muxer for the one that
    // does.
    if (!container)
        return report({"bad-name", o.out, "cannot write a video named " + o.out + ": end it in " + kFormatList});
    const std::string containerName = container->name;
    const bool mp4 = containerName == "mp4";
    const bool avi = containerName == "avi";
    // An mp4 gets H.264 whatever the option says; the other two copy the recorded pictures unless
    // asked not to.
    const bool h264 = o.h264 || mp4;
    // AVI gets no text track: `w.text` then stays null and the cues are skipped.
    const AVCodecID textCodec = containerName == "matroska" ? AV_CODEC_ID_SUBRIP
        : containerName == "mp4"                            ? AV_CODEC_ID_MOV_TEXT
                                                            : AV_CODEC_ID_NONE;

    Recording recording;
    std::string error;
    std::vector<SlotHeader> headers;
    if (!recording.Open(o.rec, error))
        return report({"cannot-read", o.rec + ": " + OpenFailure(o.rec), error});
    // A false return is taken as a stop request, not as damage in the recording.
    if (!ReadHeaders(recording, headers, error))
        return interrupted();
    std::vector<std::uint32_t> chosen;
    if (!ChooseFrames(headers, o.from, o.to, chosen, error))
        return report({"bad-range", error, error});

    struct stat existing { };
    // lstat looks at the name itself, so a link counts as existing even when its target is gone.
    const bool exists = ::lstat(o.out.c_str(), &existing) == 0;
    // Replacing the recording with its own video would lose it: by any name, a hard link or a link to it.
    struct stat source {
    }, target {};
    // Device and inode together identify a file whatever it is called. This comes before the
    // --force test, so --force cannot override it.
    if (::fstat(recording.handle(), &source) == 0 && ::stat(o.out.c_str(), &target) == 0 &&
        source.st_dev == target.st_dev && source.st_ino == target.st_ino) {
        return report(
            {"same-file", o.out, o.out + " is the recording " + o.rec + " itself; give the video another name"});
    }
    if (exists) {
        if (!o.force)
            return report({"exists", o.out, o.out + " already exists; --force replaces it"});
        // Refused even with --force, and before the long work: the rename at the end cannot put a
        // file over a folder.
        if (S_ISDIR(existing.st_mode))
            return report({"exists", o.out, o.out + " is a folder"});
    }
    if (chosen.empty()) {
        const std::string message = o.from || o.to
            ? "no frame of " + o.rec + " in that range; " + RecordedSpanText(headers)
            : "no frame to export from " + o.rec;
        return report({"no-frames", o.rec, message}, kDamageOrNothing);
    }

    // The slots that fail the header checks within what is exported.
    std::map<SlotKind, std::size_t> skipped;
    // Without a lower bound the count starts at slot 0, without an upper one it runs to the last
    // slot. With only --from, and the first chosen slot 40 of 100, slots 40 to 99 are looked at.
    // `chosen` is not empty here, so neither is `headers`.
    const std::uint32_t firstSlot = o.from ? chosen.front() : 0;
    const std::uint32_t lastSlot = o.to ? chosen.back() : static_cast<std::uint32_t>(headers.size() - 1);
    for (std::uint32_t i = firstSlot; i <= lastSlot; ++i) {
        if (!headers[i].frame)
            ++skipped[HeaderKind(headers[i])];
    }

    std::vector<std::optional<std::int64_t>> seconds;
    seconds.reserve(chosen.size());
    for (const std::uint32_t slot : chosen)
        seconds.push_back(RecordedSeconds(headers[slot].header));
    const FrameTiming timing = FrameTimes(seconds, o.keepGaps);
    const std::vector<std::int64_t>& times = timing.ms;
    const std::int64_t frameMs = timing.frameMs;
    // A frame lasts until the next one chosen; the last one its share of its recorded second.
    const auto endOf = [&](std::size_t k) { return k + 1 < times.size() ? times[k + 1] : timing.endMs; };

    // Returns from here on run its destructor, which is what cleans up after a failure or a stop.
    Writer w;
    // Each encoded frame's duration by its time: the encoder's packets carry none.
    std::map<std::int64_t, std::int64_t> durations;
    w.packet = av_packet_alloc();
    if (!w.packet)
        return report({"failed", "out of memory", "out of memory"});
    const auto writeFailure = [&](int e) { return WriteFailure(o.out, e); };
    const auto failed = [](const std::string& why) { return Failure {"failed", why, why}; };

    // Made when the first picture gives the size.
    const auto open = [&](int width, int height) -> Failure {
        if (avformat_alloc_output_context2(&w.format, container, nullptr, nullptr) < 0 || !w.format)
            return failed("out of memory");
        w.video = avformat_new_stream(w.format, nullptr);
        if (!w.video)
            return failed("out of memory");
        if (h264) {
            // Asked for by name first because the preset and crf settings below are x264's;
            // another H.264 encoder will do if it is not there.
            const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
            if (!codec)
                codec = avcodec_find_encoder(AV_CODEC_ID_H264);
            if (!codec)
                return failed("this FFmpeg has no H.264 encoder");
            w.encoder = avcodec_alloc_context3(codec);
            if (!w.encoder)
                return failed("out of memory");
            // 4:2:0 needs even sides.
            w.encoder->width = std::max(2, width & ~1);
            // Clearing the lowest bit rounds down, so 1081 becomes 1080; a side of 1 would become
            // 0, hence the minimum of 2.
            w.encoder->height = std::max(2, height & ~1);
            w.encoder->pix_fmt = AV_PIX_FMT_YUV420P;
            // Milliseconds, so the values from FrameTimes serve as pts unchanged.
            w.encoder->time_base = {1, 1000};
            // Only the nominal rate: 40 ms a frame gives 1000/40, or 25 a second. The real timing
            // is in each frame's pts.
            w.encoder->framerate = {1000, static_cast<int>(frameMs)};
            // These containers keep the stream's parameter sets in their own header. The flag must
            // be set before the encoder is opened.
            if (w.format->oformat->flags & AVFMT_GLOBALHEADER)
                w.encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
            // Results are ignored, so an encoder without these options still runs, with its own
            // settings.
            av_opt_set(w.encoder->priv_data, "preset", "veryfast", 0);
            av_opt_set(w.encoder->priv_data, "crf", "23", 0);
            av_opt_set(w.encoder->priv_data, "profile", "high", 0);
            if (const int e = avcodec_open2(w.encoder, codec, nullptr); e < 0)
                return failed("cannot start the H.264 encoder: " + AvErrorText(e));
            // Done after opening, because only then does the encoder have the header data the
            // muxer needs.
            if (avcodec_parameters_from_context(w.video->codecpar, w.encoder) < 0)
                return failed("out of memory");
            w.scaled = av_frame_alloc();
            if (!w.scaled)
                return failed("out of memory");
            // av_frame_get_buffer works out the planes from the format and size, so these come
            // first.
            w.scaled->format = AV_PIX_FMT_YUV420P;
            w.scaled->width = w.encoder->width;
            w.scaled->height = w.encoder->height;
            if (av_frame_get_buffer(w.scaled, 0) < 0)
                return failed("out of memory");
        } else {
            // No encoder is made for a copy: the JPEG bytes go straight to the muxer. The size is
            // that of the first good picture.
            w.video->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
            w.video->codecpar->codec_id = AV_CODEC_ID_MJPEG;
            w.video->codecpar->width = width;
            w.video->codecpar->height = height;
        }
        // Players pick a track marked default; Matroska marks none by itself.
        w.video->disposition = AV_DISPOSITION_DEFAULT;
        // AVI has no timestamps, only a frame rate: one frame's time is its unit.
        w.video->time_base = avi ? AVRational {static_cast<int>(frameMs), 1000} : AVRational {1, 1000};
        if (textCodec != AV_CODEC_ID_NONE) {
            w.text = avformat_new_stream(w.format, nullptr);
            if (!w.text)
                return failed("out of memory");
            w.text->codecpar->codec_type = AVMEDIA_TYPE_SUBTITLE;
            w.text->codecpar->codec_id = textCodec;
            w.text->time_base = {1, 1000};
            w.text->disposition = AV_DISPOSITION_DEFAULT;
            if (textCodec == AV_CODEC_ID_MOV_TEXT) {
                if (std::string why = MovTextSetup(w.text->codecpar); !why.empty())
                    return failed(why);
            }
        }

        std::string partPath;
        // The file is open twice: this handle serves for the mode and the final sync, while FFmpeg
        // writes through its own, opened by path below.
        w.file = FileCreatePart(o.out, partPath);
        if (w.file == kNoFile) {
            const std::string detail = o.out + ": " + std::strerror(errno);
            return {errno == ENOSPC || errno == EDQUOT ? "no-space" : "cannot-write", detail,
                "cannot create a file beside " + detail};
        }
        w.part.Set(partPath);
        if (o.progress)
            out << "temporary " << partPath << '\n' << std::flush;
        // A replaced file keeps its mode; a new one gets the umask's, and so
        // does one put where a link was: the link's own mode is 0777, and
        // its target is never what is replaced.
        if (exists && o.force && S_ISREG(existing.st_mode))
            ::fchmod(w.file, existing.st_mode & 07777);
        // Moving the index to the front reopens the file by this name.
        av_freep(&w.format->url);
        // The format context frees this string itself, so it must come from FFmpeg's allocator.
        w.format->url = av_strdup(partPath.c_str());
        if (!w.format->url)
            return failed("out of memory");
        if (const int e = avio_open(&w.format->pb, partPath.c_str(), AVIO_FLAG_WRITE); e < 0)
            return writeFailure(e);
        AVDictionary* options = nullptr;
        // Makes the trailer step move the index to the front, so playback can begin before the
        // whole file has been fetched.
        if (mp4)
            av_dict_set(&options, "movflags", "+faststart", 0);
        // The muxer may change the streams' time bases here, which is why packets are rescaled to
        // what the streams say afterwards.
        const int e = avformat_write_header(w.format, &options);
        // Freed before the result is looked at, so the failing path does not leak it.
        av_dict_free(&options);
        if (e < 0)
            return writeFailure(e);
        w.headerWritten = true;
        return {};
    };

    // FFmpeg takes over the packet's data and leaves the packet blank, so `w.packet` can be filled
    // again. It also orders packets of both tracks by time, so a cue may be handed over after a
    // later picture.
    const auto write = [&](AVPacket* p) -> Failure {
        const int e = av_interleaved_write_frame(w.format, p);
        return e < 0 ? writeFailure(e) : Failure {};
    };

    // Drains what the encoder has ready; all of it with `frame` null.
    const auto encode = [&](AVFrame* frame) -> Failure {
        // Each call empties the encoder until it asks for more, so it has room for the next frame.
        // After a null frame it accepts no more, so that call must be the last.
        if (const int e = avcodec_send_frame(w.encoder, frame); e < 0)
            return failed("cannot encode: " + AvErrorText(e));
        for (;;) {
            const int e = avcodec_receive_packet(w.encoder, w.packet);
            // EAGAIN means it needs another frame before it can give a packet; EOF means the final
            // drain is complete.
            if (e == AVERROR(EAGAIN) || e == AVERROR_EOF)
                return {};
            if (e < 0)
                return failed("cannot encode: " + AvErrorText(e));
            // Without it the mp4 edit list ends before the last frame.
            if (const auto d = durations.find(w.packet->pts); d != durations.end()) {
                w.packet->duration = d->second;
                // Looked up by pts because an encoder may hand packets out in another order than
                // the frames went in. Erasing keeps the map down to the frames still inside it.
                durations.erase(d);
            }
            // Must follow the lookup, whose keys are in milliseconds; it converts the duration
            // along with the times.
            av_packet_rescale_ts(w.packet, w.encoder->time_base, w.video->time_base);
            w.packet->stream_index = w.video->index;
            if (Failure f = write(w.packet))
                return f;
        }
    };

    // The decoded picture into w.scaled, at the encoder's size.
    Pixels pixels;
    const auto scale = [&]() -> Failure {
        // Gives back the same scaler while the sizes stay the same and makes a new one when they
        // change. A picture of another size than the first is thus stretched to the video's size.
        w.scaler = sws_getCachedContext(w.scaler, pixels.width, pixels.height, AV_PIX_FMT_BGRA, w.scaled->width,
            w.scaled->height, AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
        // The encoder may still hold the last picture's buffer; this gives the frame a new one in
        // that case, so the waiting picture is not overwritten.
        if (!w.scaler || av_frame_make_writable(w.scaled) < 0)
            return failed("cannot scale a picture");
        const std::uint8_t* planes[] = {pixels.bgra.data()};
        const int strides[] = {static_cast<int>(pixels.stride)};
        sws_scale(w.scaler, planes, strides, 0, pixels.height, w.scaled->data, w.scaled->linesize);
        return {};
    };

    // A frame's cue lasts until the next frame written, so it is written then.
    const auto textCue = [&](std::size_t k, std::int64_t endMs) -> Failure {
        const FrameHeader& h = headers[chosen[k]].header;
        const std::string cue = DateText(h) + " " + TimeText(h);
        std::vector<std::uint8_t> data;
        // An mp4 text sample starts with its length in two bytes, high byte first: a cue of 19
        // bytes starts with 0, 19.
        if (textCodec == AV_CODEC_ID_MOV_TEXT) {
            data.push_back(static_cast<std::uint8_t>(cue.size() >> 8));
            data.push_back(static_cast<std::uint8_t>(cue.size()));
        }
        data.insert(data.end(), cue.begin(), cue.end());
        AVPacket* p = av_packet_alloc();
        if (!p || av_new_packet(p, static_cast<int>(data.size())) < 0) {
            // This packet does not belong to the Writer, so it has to be freed before the throw.
            av_packet_free(&p);
            throw std::bad_alloc();
        }
        std::copy(data.begin(), data.end(), p->data);
        p->pts = p->dts = times[k];
        p->duration = endMs - times[k];
        p->stream_index = w.text->index;
        av_packet_rescale_ts(p, AVRational {1, 1000}, w.text->time_base);
        Failure f = write(p);
        // The write took only the data; the packet structure itself is still ours to free.
        av_packet_free(&p);
        return f;
    };

    const auto progress = [&](int percent) {
        bar.Show(percent);
        lines.Show(percent);
    };
    progress(0);

    std::vector<std::uint8_t> picture(kHeaderAreaSize + 65536 + AV_INPUT_BUFFER_PADDING_SIZE);
    std::vector<std::uint8_t> previous;  // the last picture written, for AVI's long pauses
    std::size_t written = 0;
    // An index into `chosen` and `times`, not a slot number. Empty until a picture is written.
    std::optional<std::size_t> lastWritten;
    // Starting at -1 lets the first copied picture take time 0, as the lowest allowed time is one
    // past this.
    std::int64_t lastTs = -1;  // in the video stream's time base
    // Set by failed picture reads only; a slot whose header could not be read is counted but not
    // named here.
    std::optional<std::pair<std::uint32_t, int>> firstUnreadable;
    for (std::size_t k = 0; k < chosen.size(); ++k) {
        if (StopRequested())
            return interrupted();
        const std::uint32_t slot = chosen[k];
        const FrameHeader& header = headers[slot].header;
        // The picture's bytes as a load reads them: into the next slot if it says so, and only what the file holds.
        const std::int64_t n = FileReadAt(recording.handle(), picture.data(), header.PictureLength,
            static_cast<std::int64_t>(slot) * kSlotSize + kHeaderAreaSize);
        if (n < 0) {
            // Asked first, so a read cut short by a stop is not counted as an unreadable slot.
            if (StopRequested())
                return interrupted();
            if (!firstUnreadable)
                firstUnreadable.emplace(slot, errno ? errno : EIO);
            ++skipped[SlotKind::Unreadable];
            continue;
        }
        const auto length = static_cast<std::size_t>(n);
        // Without this a short picture would be followed by what a longer one left in the shared
        // buffer.
        std::fill_n(picture.begin() + static_cast<std::ptrdiff_t>(length), AV_INPUT_BUFFER_PADDING_SIZE, 0);

        // Checked as verify checks it: decoded whole for H.264, which needs the
        // pixels anyway; as far as libjpeg's start of a decode for a copy.
        int width = 0, height = 0;
        SlotKind kind = SlotKind::Frame;
        if (h264) {
            kind = DecodePicture(picture.data(), length, Pixels::Prepare, &pixels);
            width = pixels.width;
            height = pixels.height;
        } else {
            kind = PictureKind(picture.data(), length, PictureCheck::Headers, &width, &height);
        }
        if (kind != SlotKind::Frame) {
            ++skipped[kind];
            continue;
        }
        // Pictures that failed before this one left no trace on disk; this one's size becomes the
        // video's.
        if (!w.headerWritten) {
            if (Failure f = open(width, height))
                return report(f);
        }

        if (h264) {
            // AVI's longest pause: the last picture again, as often as it takes.
            if (avi && lastWritten) {
                const std::int64_t ts = av_rescale_q(times[k], AVRational {1, 1000}, w.video->time_base);
                // Counted in AVI's frame units. From 0 to 130000 the picture is repeated at 60000
                // and 120000; a pause of exactly 60000 needs no repeat. At 40 ms a frame that
                // limit is 40 minutes.
                for (std::int64_t at = lastTs + kMaxAviSkip; at < ts; at += kMaxAviSkip) {
                    // The encoder works in milliseconds, so the time is converted back. `w.scaled`
                    // still holds the last picture, since `scale` runs only after this loop.
                    w.scaled->pts = av_rescale_q(at, w.video->time_base, AVRational {1, 1000});
                    durations[w.scaled->pts] = frameMs;
                    if (Failure f = encode(w.scaled))
                        return report(f);
                }
            }
            if (Failure f = scale())
                return report(f);
            w.scaled->pts = times[k];
            // Runs to the next chosen frame, even if that one later turns out to hold no good
            // picture.
            durations[times[k]] = endOf(k) - times[k];
            if (Failure f = encode(w.scaled))
                return report(f);
            lastTs = av_rescale_q(times[k], AVRational {1, 1000}, w.video->time_base);
        } else {
            // Rounded to AVI's frame unit, never onto the frame before.
            std::int64_t ts = av_rescale_q(times[k], AVRational {1, 1000}, w.video->time_base);
            // With a 40 ms unit, frames at 80 and 95 ms both round to 2, so the second is moved to
            // 3.
            ts = std::max(ts, lastTs + 1);
            const auto writePicture = [&](const std::uint8_t* bytes, std::size_t size, std::int64_t at,
                                          std::int64_t duration) -> Failure {
                av_packet_unref(w.packet);
                if (av_new_packet(w.packet, static_cast<int>(size)) < 0)
                    return failed("out of memory");
                std::copy_n(bytes, size, w.packet->data);
                // A JPEG stands alone, so a player can start at any of them.
                w.packet->flags |= AV_PKT_FLAG_KEY;
                w.packet->pts = w.packet->dts = at;
                // Rounding, or a time moved on to stay clear of the last one, can leave a duration
                // of zero or less.
                w.packet->duration = std::max<std::int64_t>(1, duration);
                w.packet->stream_index = w.video->index;
                return write(w.packet);
            };
            if (avi && lastWritten) {
                for (std::int64_t at = lastTs + kMaxAviSkip; at < ts; at += kMaxAviSkip) {
                    // For a pause from 0 to 130000 the repeats last 60000 and 10000, the second
                    // ending where the new picture starts.
                    if (Failure f = writePicture(previous.data(), previous.size(), at, std::min(kMaxAviSkip, ts - at)))
                        return report(f);
                }
            }
            // Measured from the time really used, so a frame that was moved later gets shorter and
            // its end stays put.
            const std::int64_t duration = av_rescale_q(endOf(k), AVRational {1, 1000}, w.video->time_base) - ts;
            if (Failure f = writePicture(picture.data(), length, ts, duration))
                return report(f);
            lastTs = ts;
            if (avi)
                previous.assign(picture.begin(), picture.begin() + static_cast<std::ptrdiff_t>(length));
        }
        // The last cue ends where this picture starts, so it also covers slots skipped in between.
        if (w.text && lastWritten) {
            if (Failure f = textCue(*lastWritten, times[k]))
                return report(f);
        }
        lastWritten = k;
        ++written;
        // Stops at 99; 100 is shown only once the video has its final name. Frame 50 of 200 gives
        // 24.
        progress(static_cast<int>((k + 1) * 99 / chosen.size()));
    }

    // Nothing was opened in this case, so it must return before the steps below use the output or
    // `*lastWritten`.
    if (written == 0)
        return report({"no-frames", o.rec, "no frame of " + o.rec + " holds a picture to export"});
    if (w.text) {
        if (Failure f = textCue(*lastWritten, endOf(*lastWritten)))
            return report(f);
    }
    if (w.encoder) {
        // The encoder holds frames back; without this drain before the trailer the end of the
        // video would be lost.
        if (Failure f = encode(nullptr))
            return report(f);
    }
    if (const int e = av_write_trailer(w.format); e < 0)
        return report(writeFailure(e));
    // Writes out what is still buffered, so a full disk can show up only here. It also clears the
    // pointer, which keeps the destructor from closing it again.
    if (const int e = avio_closep(&w.format->pb); e < 0)
        return report(writeFailure(e));
    // Comes after FFmpeg's close, so all bytes have reached the file, and before the rename, so
    // the final name never stands for data not yet on disk.
    if (!FileSync(w.file))
        return report(writeFailure(AVERROR(errno)));
    if (StopRequested())
        return interrupted();
    const std::string partPath = w.part.path();
    const bool renamed = w.part.Commit([&] {
        // With --force the rename replaces the old file in one step. Without it, a file that has
        // appeared under this name since the check at the start is not overwritten.
        return o.force ? std::rename(partPath.c_str(), o.out.c_str()) == 0 : FileRenameNoReplace(partPath, o.out);
    });
    if (!renamed) {
        if (StopRequested())
            return interrupted();
        // The video is whole: never thrown away because the last step was refused.
        const std::string why = std::strerror(errno);
        w.part.Keep();
        return report({errno == EEXIST ? "exists" : "cannot-write", o.out + ": " + why,
            "cannot name the video " + o.out + ": " + why + "; it is whole in " + partPath});
    }
    SyncFolderOf(o.out);  // the new name survives a power cut too
    progress(100);

    std::size_t skippedCount = 0;
    std::string kinds;
    // The map is ordered by kind, so the list comes out in the same order each time.
    for (const auto& [kind, count] : skipped) {
        skippedCount += count;
        kinds += (kinds.empty() ? "" : ", ") + std::string(KindName(kind)) + " " + std::to_string(count);
    }
    // Skipped slots are only a warning: the result is still kDone.
    if (skippedCount > 0) {
        err << "tavro: warning: skipped " << Counted(skippedCount, "bad slot") << " (" << kinds << ")";
        if (firstUnreadable)
            err << "; slot " << firstUnreadable->first << ": " << std::strerror(firstUnreadable->second);
        err << '\n';
        if (o.progress)
            out << "warning skipped-slots " << skippedCount << '\n' << std::flush;
    }
    // With --progress stdout carries lines for programs, so this sentence stays out of it.
    if (!o.quiet && !o.progress) {
        out << "wrote " << o.out << ": " << Counted(written, "frame") << ", " << DurationText(endOf(*lastWritten))
            << ", " << (h264 ? "H.264" : "MJPEG, pictures as recorded") << '\n';
    }
    return kDone;
}

}  // namespace cli
