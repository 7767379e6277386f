/*
 * Lists rectangles in a read-only table, one row each with a button to remove it. SetAreas refills
 * the table from the list it is given and keeps a copy for Areas. A click on a button changes
 * nothing here: it passes the row's index to OnRemove, and the rows change only when SetAreas is
 * called again.
 */
#include "app/ignored_window.h"

#include "platform/texts.h"

#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

using core::Text;
using platform::Tr;

namespace app {

TIgnoredWindow::TIgnoredWindow(QWidget* owner)
    // A window of its own kind, owned by the main window: closed with it, never modal.
    : QWidget(owner, Qt::Window)
    , table_(new QTableWidget(this))
{
    table_->setColumnCount(2);
    table_->horizontalHeader()->hide();
    table_->verticalHeader()->hide();
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionMode(QAbstractItemView::NoSelection);
    table_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    table_->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(table_);
    resize(320, 200);
    SetAreas({});
}

void TIgnoredWindow::SetAreas(const std::vector<core::PixelRect>& areas)
{
    areas_ = areas;
    setWindowTitle(Tr(Text::IgnoredAreasTitle).arg(areas.size()));
    table_->setRowCount(static_cast<int>(areas.size()));
    for (std::size_t i = 0; i < areas.size(); ++i) {
        const core::PixelRect& r = areas[i];
        const auto row = static_cast<int>(i);
        // In the picture's pixels, as tavro events --exclude takes them.
        table_->setItem(
            row, 0, new QTableWidgetItem(QStringLiteral("%1,%2,%3,%4").arg(r.x).arg(r.y).arg(r.width).arg(r.height)));
        auto* remove = new QPushButton(Tr(Text::RemoveArea));
        // The index is captured by value and matches areas_ because each SetAreas call makes new
        // buttons for all rows: after three areas become two, the buttons report 0 and 1.
        QObject::connect(remove, &QPushButton::clicked, this, [this, i] {
            if (OnRemove)
                OnRemove(i);
        });
        table_->setCellWidget(row, 1, remove);
    }
}

}  // namespace app
