#pragma once
// The clock window: shows the computer's clock and writes the clock file
// that sets the device's clock.

#include "platform/controls.h"
#include "platform/drive_list.h"

#include <QPushButton>
#include <QTimer>
#include <QWidget>

namespace timesync {

class TForm2 : public QWidget {
public:
    TForm2();

    // Handlers, bound to the window's and the controls' events.
    void FormOnCreate();
    void FormOnShow();
    void Timer1Timer();
    void Button1Click();

    platform::TLabel* Label1;
    QPushButton* Button1;
    platform::TDriveList* DriverList;
    QTimer* Timer1;

protected:
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void FitOuterSize();

    bool outerSizeFitted_ = false;
    bool clockWriteRunning_ = false;
};

}  // namespace timesync
