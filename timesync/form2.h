#pragma once
// The clock window: shows the computer's clock and writes the clock file
// that sets the device's clock.

#include "platform/controls.h"

#include <QComboBox>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <optional>
#include <string>

namespace timesync {

// The volumes to write the clock file to, cards and sticks first. Listed
// again whenever the list is opened, so a card put in later shows up.
class TDriveList : public QComboBox {
public:
    explicit TDriveList(QWidget* parent);
    // Lists the volumes again; the selected one stays selected while listed.
    void Refresh();
    // Selects the listed volume holding `path` (the innermost); nothing when none does.
    void SelectVolumeOf(const std::string& path);
    std::optional<std::string> SelectedRoot() const;
    void showPopup() override;
};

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
    TDriveList* DriverList;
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
