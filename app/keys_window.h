#pragma once
// "Keys…": every key the main window answers, in a window of its own that
// blocks nothing, so a user can keep it open beside the player.

#include <QKeySequence>
#include <QString>
#include <QWidget>
#include <utility>
#include <vector>

class QTableWidget;

namespace app {

class TKeysWindow : public QWidget {
public:
    // A key and what it does, in the build's language.
    using Row = std::pair<QKeySequence, QString>;
    // What the mouse does over the picture: the gesture and what it does.
    using MouseRow = std::pair<QString, QString>;
    explicit TKeysWindow(QWidget* owner);
    // The keys, then the mouse's lines.
    void SetRows(const std::vector<Row>& rows, const std::vector<MouseRow>& mouseRows = {});
    const std::vector<Row>& Rows() const { return rows_; }
    // Shows it beside its owner the first time, where it was left after that.
    void ShowBeside();

private:
    std::vector<Row> rows_;
    QTableWidget* table_;
    bool placed_ = false;
};

}  // namespace app
