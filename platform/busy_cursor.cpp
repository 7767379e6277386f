#include "platform/busy_cursor.h"

#include "platform/seam.h"

#include <QCursor>
#include <QGuiApplication>

namespace platform {
namespace {

Seam<void(bool)> busyCursorSeam;

}  // namespace

void ShowBusyCursor(bool busy)
{
    if (busyCursorSeam) {
        busyCursorSeam(busy);
        return;
    }
    // The platform plugin hands the change to the window system at once.
    if (busy)
        QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    else
        QGuiApplication::restoreOverrideCursor();
}

BusyCursorHandler SetBusyCursorHandler(BusyCursorHandler handler)
{
    return busyCursorSeam.Replace(std::move(handler));
}

}  // namespace platform
