#pragma once
// "Ignored areas…": the areas of the open recording the scan leaves out,
// one row each with "Remove"; a non-modal window the main window feeds.

#include "core/motion.h"

#include <QWidget>
#include <functional>
#include <vector>

class QTableWidget;

namespace app {

class TIgnoredWindow : public QWidget {
public:
    explicit TIgnoredWindow(QWidget* owner);
    void SetAreas(const std::vector<core::PixelRect>& areas);
    const std::vector<core::PixelRect>& Areas() const { return areas_; }
    QTableWidget* Table() const { return table_; }
    // "Remove" on row `index`.
    std::function<void(std::size_t index)> OnRemove;

private:
    QTableWidget* table_;
    std::vector<core::PixelRect> areas_;  // the rows'
};

}  // namespace app
