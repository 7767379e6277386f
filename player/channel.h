#pragma once
// How a worker thread tells the window's thread that something arrived: a
// queued signal, with the payload left in the worker's mailbox. The channel
// outlives whichever side lets go first; it is deleted on the window's
// thread, never by a worker.

#include <QObject>

namespace player {

class Channel : public QObject {
    Q_OBJECT
signals:
    void Arrived();
};

}  // namespace player
