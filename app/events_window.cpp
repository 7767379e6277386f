/*
 * Lists a recording's events in a table and passes the user's choices on through callbacks.
 * SetRecording empties the list; SetEvents then compares new timeline data with the copies kept
 * here and redoes only the rows or columns that differ. A row's number is also its index in
 * events_ and outlines_, so filtering hides rows and never removes them. Thumbnails form a chain:
 * each accepted answer fills the row at nextThumbnail_ and asks for the one after it.
 */
#include "app/events_window.h"

#include "core/recorded_time.h"
#include "core/timeline.h"
#include "platform/controls.h"
#include "platform/texts.h"

#include <QComboBox>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <QVBoxLayout>

using core::Text;
using platform::Tr;

namespace app {

namespace {

constexpr int kPerTenThousand = 10000;

// A label's small icon: a dot of its own colour, so a long list reads at a glance.
QIcon KindIcon(label::Kind kind)
{
    // Indexed by the kind's number, so the order and length must follow label::Kind.
    static const QColor colours[] = {{0x2E, 0x9E, 0x44}, {0x1F, 0x6F, 0xC5}, {0xD9, 0x82, 0x1E}, {0x99, 0x99, 0x99}};
    QPixmap dot(12, 12);
    dot.fill(Qt::transparent);
    QPainter painter(&dot);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colours[static_cast<int>(kind)]);
    painter.drawEllipse(1, 1, 10, 10);
    return QIcon(dot);
}

QString TimeOfDay(const player::TimelineData& data, std::uint32_t slot)
{
    if (slot >= data.times.size() || !data.times[slot])
        return QStringLiteral("--:--:--");
    return QString::fromStdString(core::SecondsText(*data.times[slot]));
}

}  // namespace

// The owner must not be null and must have its actions already, as they are taken over once, here.
TEventsWindow::TEventsWindow(QWidget* owner)
    // A window of its own kind, owned by the main window: closed with it, never modal.
    : QWidget(owner, Qt::Window)
    , table_(new QTableWidget(this))
    , exportSelected_(new QPushButton(Tr(Text::ExportSelected), this))
    , kindFilter_(new QComboBox(this))
    , saveSheet_(new QPushButton(Tr(Text::SaveSheet), this))
{
    kindFilter_->addItem(Tr(Text::AllKinds));
    for (label::Kind k : label::kKinds)
        kindFilter_->addItem(KindIcon(k), player::LabelText(k));
    // Connected after the entries are added, since the first addItem changes the current index and
    // would call ShowLabels.
    QObject::connect(kindFilter_, &QComboBox::currentIndexChanged, this, [this] { ShowLabels(); });
    setWindowTitle(Tr(Text::EventsTitle).arg(0));
    table_->setColumnCount(Columns);
    table_->setHorizontalHeaderLabels({QString(), Tr(Text::EventStart), Tr(Text::EventDuration), Tr(Text::EventShare),
        Tr(Text::EventKind), Tr(Text::EventLasting)});
    // Only while an area is searched.
    table_->setColumnHidden(Lasting, true);
    table_->verticalHeader()->hide();
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table_->setContextMenuPolicy(Qt::CustomContextMenu);
    // A 4:3 box: a width of 160 gives a height of 120, and the rows below are 124 high.
    table_->setIconSize(QSize(kThumbnailWidth, kThumbnailWidth * 3 / 4));
    table_->verticalHeader()->setDefaultSectionSize(kThumbnailWidth * 3 / 4 + 4);
    table_->setColumnWidth(Picture, kThumbnailWidth + 8);
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->installEventFilter(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(kindFilter_, 0, Qt::AlignLeft);
    layout->addWidget(table_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(saveSheet_);
    buttons->addWidget(exportSelected_);
    layout->addLayout(buttons);
    QObject::connect(saveSheet_, &QPushButton::clicked, this, [this] {
        if (OnSaveSheet && !events_.empty())
            OnSaveSheet();
    });
    QObject::connect(exportSelected_, &QPushButton::clicked, this, [this] {
        std::vector<std::size_t> rows;
        for (const QModelIndex& index : table_->selectionModel()->selectedRows())
            rows.push_back(static_cast<std::size_t>(index.row()));
        // The selection model does not promise row order, but OnExport does.
        std::sort(rows.begin(), rows.end());
        if (OnExport && !rows.empty())
            OnExport(rows);
    });
    QObject::connect(table_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        const int row = table_->rowAt(at.y());
        if (row < 0)
            return;
        QMenu menu(this);
        QAction* exportRow = menu.addAction(Tr(Text::ExportEvent));
        // exec runs an event loop of its own, so the rows may change while the menu is open;
        // ExportRow therefore checks the row again. A dismissed menu returns null and exports
        // nothing.
        if (menu.exec(table_->viewport()->mapToGlobal(at)) == exportRow)
            ExportRow(row);
    });
    resize(640, 480);
    // The main window's keys work here too: its actions are window-wide.
    addActions(owner->actions());
    QObject::connect(table_, &QTableWidget::cellClicked, this, [this](int row, int) {
        if (OnChoose && row >= 0)
            OnChoose(static_cast<std::size_t>(row));
    });
    thumbnails_.OnRead = [this](std::uint32_t frame, const QImage& picture, const QString&) {
        const std::size_t row = nextThumbnail_;
        // A stale answer is dropped without moving nextThumbnail_; SetEvents has asked again for
        // the row due after its change.
        if (row >= events_.size() || events_[row].peakSlot != frame)
            return;  // the rows have changed since it was asked for
        QImage shown = picture;
        // A null picture gets no outline but still moves the chain on, so one frame without a
        // picture does not hold up the rows after it.
        if (outlines_[row] && !shown.isNull()) {
            const core::PixelRect r = *outlines_[row];
            QPainter painter(&shown);
            // Scales the outline to this picture: on one 160 wide, x 2500 becomes 40, and a width
            // of 30 would round down to 0, so it is drawn as 1.
            platform::DrawOutline(painter,
                QRect(r.x * shown.width() / kPerTenThousand, r.y * shown.height() / kPerTenThousand,
                    std::max(1, r.width * shown.width() / kPerTenThousand),
                    std::max(1, r.height * shown.height() / kPerTenThousand)));
        }
        if (QTableWidgetItem* item = table_->item(static_cast<int>(row), Picture))
            item->setIcon(QIcon(QPixmap::fromImage(shown)));
        ++thumbnailsShown_;
        ++nextThumbnail_;
        RequestNextThumbnail();
    };
}

TEventsWindow::~TEventsWindow()
{
    // thumbnails_ is declared before events_ and outlines_ and so is destroyed after them, while
    // its OnRead uses both; it has to be closed first.
    thumbnails_.Close();
}

void TEventsWindow::SetRecording(const std::string& path)
{
    thumbnails_.Close();
    events_.clear();
    labels_.clear();
    outlines_.clear();
    table_->setRowCount(0);
    highlighted_.reset();
    setWindowTitle(Tr(Text::EventsTitle).arg(0));
    if (!path.empty())
        thumbnails_.Open(path);
}

void TEventsWindow::SetEvents(const player::TimelineData& data)
{
    table_->setColumnHidden(Lasting, !data.area);
    // With the same events the rows and their pictures stay, and only the label and lasting texts
    // are brought up to date.
    if (data.events == events_) {
        if (data.labels != labels_) {
            labels_ = data.labels;
            ShowLabels();
        }
        if (data.lasting != lasting_)
            ShowLasting(data);
        return;
    }
    // Rows already shown stay with their thumbnails while the scan adds more.
    const bool grown =
        data.events.size() > events_.size() && std::equal(events_.begin(), events_.end(), data.events.begin());
    // With 3 rows shown and 5 events arriving whose first 3 are equal, only rows 3 and 4 are made.
    // One differing old event makes every row anew.
    const std::size_t from = grown ? events_.size() : 0;
    events_ = data.events;
    outlines_.resize(events_.size());
    table_->setRowCount(static_cast<int>(events_.size()));
    for (std::size_t i = from; i < events_.size(); ++i) {
        const core::Event& e = events_[i];
        // Asking for a picture of 10000 by 10000 gives the outline in ten-thousandths, whatever
        // size the thumbnail has later.
        outlines_[i] =
            core::RegionOutline(data.ShownRecords(), data.events, e.peakSlot, kPerTenThousand, kPerTenThousand);
        const auto row = static_cast<int>(i);
        table_->setItem(row, Picture, new QTableWidgetItem());
        table_->setItem(row, Start, new QTableWidgetItem(TimeOfDay(data, e.firstSlot)));
        // Only lastSlot is checked against the size; this relies on firstSlot not being greater.
        const bool timed = e.lastSlot < data.times.size() && data.times[e.firstSlot] && data.times[e.lastSlot];
        // Both end seconds count: from 12:00:05 to 12:00:07 is 3 seconds. An event without both
        // times shows 0.
        const std::int64_t seconds = timed ? *data.times[e.lastSlot] - *data.times[e.firstSlot] + 1 : 0;
        table_->setItem(row, Duration, new QTableWidgetItem(Tr(Text::Seconds).arg(seconds)));
        const core::FrameRecord* peak = e.peakSlot < data.records.size() ? &data.records[e.peakSlot] : nullptr;
        // Multiplied as double, so a large picture can't overflow an integer. An area of 20736 on
        // a 1920 by 1080 peak gives 1.0 %; a missing record or an empty size gives 0 and no
        // division by zero.
        const double share = peak != nullptr && peak->width > 0 && peak->height > 0
            ? 100.0 * e.area / (double(peak->width) * peak->height)
            : 0.0;
        table_->setItem(row, Share, new QTableWidgetItem(QString::number(share, 'f', 1) + QStringLiteral(" %")));
        // Left empty, but they must exist: ShowLabels and ShowLasting below fill in only items
        // they find.
        table_->setItem(row, Kind, new QTableWidgetItem());
        table_->setItem(row, Lasting, new QTableWidgetItem());
    }
    labels_ = data.labels;
    ShowLabels();
    ShowLasting(data);
    setWindowTitle(Tr(Text::EventsTitle).arg(events_.size()));
    // Rows made anew have neither pictures nor marks, so the chain restarts at row 0 and the old
    // highlight is forgotten without being undone.
    if (!grown) {
        nextThumbnail_ = 0;
        highlighted_.reset();
    }
    // A chain that had reached the last row has no request under way, so new rows must start it
    // again.
    RequestNextThumbnail();
}

void TEventsWindow::ShowLabels()
{
    const int filter = kindFilter_->currentIndex();
    for (std::size_t i = 0; i < events_.size(); ++i) {
        const auto row = static_cast<int>(i);
        // The labels may be fewer than the events, or missing for some; such a row shows a blank
        // kind.
        const label::EventLabel* l = i < labels_.size() && labels_[i] ? &*labels_[i] : nullptr;
        if (QTableWidgetItem* item = table_->item(row, Kind)) {
            item->setText(l ? player::LabelText(l->label.kind) : QString());
            item->setIcon(l ? KindIcon(l->label.kind) : QIcon());
        }
        // Entry 0 shows every row. Entry 2 keeps only rows whose kind has the number 1, and a row
        // without a label is hidden by any entry but 0.
        table_->setRowHidden(row, filter > 0 && !(l && static_cast<int>(l->label.kind) == filter - 1));
    }
}

void TEventsWindow::ShowLasting(const player::TimelineData& data)
{
    // Kept so that the next SetEvents can tell whether the column has changed.
    lasting_ = data.lasting;
    for (std::size_t i = 0; i < events_.size(); ++i) {
        if (QTableWidgetItem* item = table_->item(static_cast<int>(i), Lasting))
            item->setText(player::LastingText(data, i));
    }
}

void TEventsWindow::RequestNextThumbnail()
{
    // Past the last row nothing is asked for, which ends the chain.
    if (nextThumbnail_ < events_.size())
        thumbnails_.Request(events_[nextThumbnail_].peakSlot);
}

void TEventsWindow::SetShownFrame(std::uint64_t frame)
{
    std::optional<int> row;
    for (std::size_t i = 0; i < events_.size(); ++i) {
        // Both ends belong to the event, and the first match wins if events overlap. A frame
        // between events leaves no row, which clears the highlight.
        if (events_[i].firstSlot <= frame && frame <= events_[i].lastSlot) {
            row = static_cast<int>(i);
            break;
        }
    }
    // Frames within the same event change nothing, so playback does not restyle the row at every
    // frame.
    if (row != highlighted_)
        Highlight(row);
}

void TEventsWindow::Highlight(std::optional<int> row)
{
    // The event shown, apart from the selection: a bold face and a pale band.
    const auto mark = [&](int r, bool on) {
        for (int c = 0; c < Columns; ++c) {
            if (QTableWidgetItem* item = table_->item(r, c)) {
                QFont font = item->font();
                font.setBold(on);
                item->setFont(font);
                // An empty brush gives the cell back the table's own background.
                item->setBackground(on ? QBrush(QColor(0xCC, 0xE3, 0xF0)) : QBrush());
            }
        }
    };
    if (highlighted_)
        mark(*highlighted_, false);
    highlighted_ = row;
    if (highlighted_)
        mark(*highlighted_, true);
    ++highlightChanges_;
}

void TEventsWindow::ExportRow(int row)
{
    if (OnExport && row >= 0 && static_cast<std::size_t>(row) < events_.size())
        OnExport({static_cast<std::size_t>(row)});
}

QPoint TEventsWindow::Beside(const QRect& owner, QSize size, const QRect& room)
{
    // With a room from 0 to 1919 and a window 640 wide: an owner from 0 to 999 puts it at 1000;
    // one from 700 to 1699 leaves no space on the right, so it goes to 60; one from 300 to 1699
    // has space on neither side, so it goes to 1280, over the owner. An invalid room always means
    // the right side.
    if (!room.isValid() || owner.right() + size.width() <= room.right())
        return {owner.right() + 1, owner.top()};
    if (owner.left() - size.width() >= room.left())
        return {owner.left() - size.width(), owner.top()};
    return {room.right() + 1 - size.width(), owner.top()};
}

bool TEventsWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == table_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Without a current row the key goes on to the table; with one it is used up here, even if
        // OnChoose is not set.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && table_->currentRow() >= 0) {
            if (OnChoose)
                OnChoose(static_cast<std::size_t>(table_->currentRow()));
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TEventsWindow::ShowBeside()
{
    // Done once only, so a later call leaves the window where the user moved it and just brings it
    // to the front.
    if (!placed_ && parentWidget() != nullptr) {
        placed_ = true;
        const QScreen* screen = parentWidget()->screen();
        move(Beside(parentWidget()->frameGeometry(), frameGeometry().size(),
            screen != nullptr ? screen->availableGeometry() : QRect()));
    }
    show();
    raise();
    activateWindow();
}

}  // namespace app
