#pragma once
// Pictures for the thumbnail popup, read on a thread of their own through a
// descriptor of their own (no lock, positioned reads), so nothing the player
// holds moves: neither its file position nor tmp.jpg, the clip, the capture
// name or the shown frame. Only the newest request is read; the window's
// thread never waits.

#include <QImage>
#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace player {

class Thumbnails {
public:
    Thumbnails();
    ~Thumbnails();
    Thumbnails(const Thumbnails&) = delete;
    Thumbnails& operator=(const Thumbnails&) = delete;

    // From now on frames of the recording at `path`; the reader of the one
    // before is let go.
    void Open(const std::string& path);
    void Close();
    // Asks for `frame`; one asked for before and not read yet is dropped.
    void Request(std::uint32_t frame);
    // On the window's thread: the picture (null when the slot holds none),
    // decoded at least 160 pixels wide, and its number, date and time.
    std::function<void(std::uint32_t frame, const QImage& picture, const QString& caption)> OnRead;

    struct Job;  // shared with the reading thread, defined with it

private:
    void Drain();
    std::shared_ptr<Job> job_;
    QObject context_;
};

}  // namespace player
