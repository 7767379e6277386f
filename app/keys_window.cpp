/*
 * Lists keys and mouse gestures in a two-column read-only table. SetRows turns both kinds into
 * lines of text and fits the window to them. ShowBeside uses the window's width to choose a side
 * of the owner, so the rows should be set before it is first called.
 */
#include "app/keys_window.h"

#include "platform/texts.h"

#include <QGuiApplication>
#include <QHeaderView>
#include <QScreen>
#include <QTableWidget>
#include <QVBoxLayout>

namespace app {

TKeysWindow::TKeysWindow(QWidget* owner)
    // A tool window of the main one: above it, closed with it, never modal.
    : QWidget(owner, Qt::Tool)
    , table_(new QTableWidget(this))
{
    setWindowTitle(platform::Tr(core::Text::KeysTitle));
    // Opened from the menu, it leaves the keys with the main window.
    setAttribute(Qt::WA_ShowWithoutActivating);
    table_->setColumnCount(2);
    table_->horizontalHeader()->hide();
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionMode(QAbstractItemView::NoSelection);
    table_->setFocusPolicy(Qt::NoFocus);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(table_);
}

void TKeysWindow::SetRows(const std::vector<Row>& rows, const std::vector<MouseRow>& mouseRows)
{
    // Only the keys are kept for Rows(); the mouse's lines live in the table alone.
    rows_ = rows;
    std::vector<MouseRow> lines;
    lines.reserve(rows.size() + mouseRows.size());
    for (const auto& [keys, what] : rows)
        lines.emplace_back(keys.toString(QKeySequence::NativeText), what);
    lines.insert(lines.end(), mouseRows.begin(), mouseRows.end());
    table_->setRowCount(static_cast<int>(lines.size()));
    for (int i = 0; i < static_cast<int>(lines.size()); ++i) {
        const auto& [gesture, what] = lines[static_cast<std::size_t>(i)];
        table_->setItem(i, 0, new QTableWidgetItem(gesture));
        table_->setItem(i, 1, new QTableWidgetItem(what));
    }
    table_->resizeColumnsToContents();
    table_->resizeRowsToContents();
    const int width = table_->columnWidth(0) + table_->columnWidth(1) + 32;
    // The first row's height stands for all of them. With rows 30 high, 20 lines give 616, cut to
    // 600, and 2 lines give 76, raised to 120, which is also the height when there are no lines.
    const int height = table_->rowHeight(0) * static_cast<int>(lines.size()) + 16;
    resize(std::max(width, 240), std::min(std::max(height, 120), 600));
}

void TKeysWindow::ShowBeside()
{
    if (!placed_ && parentWidget() != nullptr) {
        placed_ = true;
        const QRect owner = parentWidget()->frameGeometry();
        const QScreen* screen = parentWidget()->screen();
        const QRect room = screen != nullptr ? screen->availableGeometry() : QRect();
        QPoint at(owner.right() + 8, owner.top());
        // With the screen's right edge at 1919 and a width of 400, a start at 1608 would end at
        // 2008, so the window goes to the owner's left instead. The left edge of the screen limits
        // that move, even if the window then overlaps its owner.
        if (room.isValid() && at.x() + width() > room.right())
            at.setX(std::max(room.left(), owner.left() - width() - 8));
        move(at);
    }
    show();
    raise();
}

}  // namespace app
