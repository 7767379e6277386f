/*
 * Reads one recording's frames as small pictures on a background thread and hands them to the
 * window with a caption. Open starts a detached reader over a shared Job, Request leaves the
 * newest wish there, and the reader puts its result back and signals. The queued signal runs Drain
 * on the window's thread, which calls OnRead. The job's mutex guards wish, result and closed flag;
 * the shared pointer keeps the job alive until both sides have let go.
 */
#include "player/thumbnails.h"

#include "core/files.h"
#include "core/format.h"
#include "core/jpeg.h"
#include "player/channel.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

using namespace core;

namespace player {

namespace {

constexpr int kThumbnailWidth = 160;

struct Target {
    QImage image;
};

// Called back by the decoder for a place to write: the picture is made in the Target, and the
// stride comes from QImage, whose rows may be padded. Null when the image can't be allocated.
std::uint8_t* PrepareImage(void* context, int width, int height, std::size_t* stride)
{
    QImage& image = static_cast<Target*>(context)->image;
    image = QImage(width, height, QImage::Format_RGB32);
    if (image.isNull())
        return nullptr;
    *stride = static_cast<std::size_t>(image.bytesPerLine());
    return image.bits();
}

}  // namespace

struct Thumbnails::Job {
    explicit Job(std::string p)
        : path(std::move(p))
    {
    }
    // The last reference may be dropped on the reading thread, so the channel is left to its own
    // thread's event loop to delete.
    ~Job() { channel->deleteLater(); }

    const std::string path;
    Channel* channel = new Channel;  // lives on the window's thread

    std::mutex mutex;
    std::condition_variable wake;
    bool closed = false;
    std::optional<std::uint32_t> wanted;
    // Read, waiting for the window.
    std::optional<std::uint32_t> readFrame;
    QImage readPicture;
    QString readCaption;
};

namespace {

void Read(const std::shared_ptr<Thumbnails::Job>& job)
{
    FileHandle h = kNoFile;
    std::vector<std::uint8_t> picture(kSlotSize);
    for (;;) {
        std::uint32_t frame = 0;
        {
            std::unique_lock lock(job->mutex);
            job->wake.wait(lock, [&] { return job->closed || job->wanted; });
            if (job->closed)
                break;
            frame = *job->wanted;
            job->wanted.reset();
        }
        // Opened here on first use: a stalled card keeps only this thread waiting.
        if (h == kNoFile)
            h = FileOpenReadUnlocked(job->path);
        Target target;
        // Stays the bare number, with a null picture, unless a valid header is read.
        QString caption = QString::number(frame);
        std::uint8_t bytes[kFrameHeaderSize];
        const std::int64_t offset = std::int64_t {frame} * kSlotSize;
        if (h != kNoFile && FileReadAt(h, bytes, sizeof bytes, offset) == std::int64_t {sizeof bytes}) {
            const FrameHeader header = ParseFrameHeader(bytes);
            if (IsFrame(header)) {
                caption =
                    QString::fromStdString(FrameNumberText(header) + "   " + DateText(header) + " " + TimeText(header));
                const std::int64_t n = FileReadAt(h, picture.data(), header.PictureLength, offset + kHeaderAreaSize);
                if (n <= 0 || !StartsWithPictureStart(picture.data(), static_cast<std::size_t>(n)) ||
                    !DecodeJpegReducedInto(
                        picture.data(), static_cast<std::size_t>(n), kThumbnailWidth, PrepareImage, &target))
                    target.image = QImage();
            }
        }
        const std::lock_guard lock(job->mutex);
        if (job->closed)
            break;
        // Frames 7 and 9 read before Drain runs give one signal, and Drain delivers 9 alone.
        const bool signal = !job->readFrame;
        job->readFrame = frame;
        job->readPicture = std::move(target.image);
        job->readCaption = caption;
        if (signal)
            emit job->channel->Arrived();
    }
    if (h != kNoFile)
        FileClose(h);
}

}  // namespace

Thumbnails::Thumbnails() = default;

Thumbnails::~Thumbnails()
{
    Close();
}

void Thumbnails::Open(const std::string& path)
{
    Close();
    auto job = std::make_shared<Job>(path);
    QObject::connect(
        job->channel, &Channel::Arrived, &context_, [this] { Drain(); }, Qt::QueuedConnection);
    job_ = job;
    std::thread(Read, std::move(job)).detach();
}

void Thumbnails::Close()
{
    if (!job_)
        return;
    {
        const std::lock_guard lock(job_->mutex);
        job_->closed = true;
    }
    job_->wake.notify_all();
    // The reader may still be busy and is not waited for; a late result reaches nobody.
    QObject::disconnect(job_->channel, nullptr, &context_, nullptr);
    job_.reset();
}

void Thumbnails::Request(std::uint32_t frame)
{
    if (!job_)
        return;
    {
        const std::lock_guard lock(job_->mutex);
        job_->wanted = frame;
    }
    job_->wake.notify_one();
}

void Thumbnails::Drain()
{
    if (!job_)
        return;
    std::uint32_t frame = 0;
    QImage picture;
    QString caption;
    {
        const std::lock_guard lock(job_->mutex);
        if (!job_->readFrame)
            return;
        frame = *job_->readFrame;
        job_->readFrame.reset();
        picture = std::move(job_->readPicture);
        caption = std::move(job_->readCaption);
    }
    // Called after the lock is gone, so the handler can call Request, Open or Close itself.
    if (OnRead)
        OnRead(frame, picture, caption);
}

}  // namespace player
