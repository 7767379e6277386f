#pragma once
// The clock window: shows the computer's clock and writes the clock file
// that sets the device's clock.

#include <QWidget>

class TForm2 : public QWidget {
public:
    TForm2();
};
