#pragma once
// "Events list…": one row an event of the open recording, a thumbnail of its
// peak frame with the moving region outlined; a non-modal window that the
// main window feeds from its timeline. Its thumbnails are read off the
// window's thread, one after another, by a reader of its own.

#include "player/thumbnails.h"
#include "player/timeline.h"

#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QPushButton;
class QTableWidget;

namespace app {

class TEventsWindow : public QWidget {
public:
    static constexpr int kThumbnailWidth = 160;
    enum Column { Picture, Start, Duration, Share, Kind, Lasting, Columns };

    explicit TEventsWindow(QWidget* owner);
    ~TEventsWindow() override;
    // Empties the list; thumbnails are read from `path` from now on (none for empty).
    void SetRecording(const std::string& path);
    // Rows for `data`'s events, kept as they are while the events are.
    void SetEvents(const player::TimelineData& data);
    // Highlights the event that holds `frame`, if any.
    void SetShownFrame(std::uint64_t frame);
    // Placed beside its owner the first time, where it was left after that.
    void ShowBeside();
    // Where a window of `size` goes beside `owner`'s frame: right of it if
    // that fits in `room`, else left of it, else at the room's right edge.
    static QPoint Beside(const QRect& owner, QSize size, const QRect& room);

    QTableWidget* Table() const { return table_; }
    std::optional<int> HighlightedRow() const { return highlighted_; }
    int HighlightChanges() const { return highlightChanges_; }
    int ThumbnailsShown() const { return thumbnailsShown_; }

    // Enter or a click on row `index`.
    std::function<void(std::size_t index)> OnChoose;
    // "Export…" on a row, or "Export selected": the rows, in order.
    std::function<void(const std::vector<std::size_t>& rows)> OnExport;
    QPushButton* ExportSelectedButton() const { return exportSelected_; }
    // Which labels the list shows: all (index 0), or one (1 person, 2 vehicle, 3 animal, 4 other).
    QComboBox* KindFilter() const { return kindFilter_; }
    // "Save sheet…": one picture of every event listed.
    std::function<void()> OnSaveSheet;
    QPushButton* SaveSheetButton() const { return saveSheet_; }
    // "Export…" as a row's context menu gives it.
    void ExportRow(int row);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void RequestNextThumbnail();
    void ShowLasting(const player::TimelineData& data);
    void Highlight(std::optional<int> row);
    // Each row's kind from its label; rows of other labels than the filter's hidden.
    void ShowLabels();

    QTableWidget* table_;
    QPushButton* exportSelected_;
    QComboBox* kindFilter_;
    QPushButton* saveSheet_;
    player::Thumbnails thumbnails_;
    std::vector<core::Event> events_;  // what the rows were made from
    std::vector<std::optional<label::EventLabel>> labels_;  // and their labels
    std::vector<std::optional<bool>> lasting_;  // and what their Lasting column says
    // Each row's moving region on its peak frame, in ten-thousandths of the picture.
    std::vector<std::optional<core::PixelRect>> outlines_;
    std::size_t nextThumbnail_ = 0;
    std::optional<int> highlighted_;
    int highlightChanges_ = 0;
    int thumbnailsShown_ = 0;
    bool placed_ = false;
};

}  // namespace app
