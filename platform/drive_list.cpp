#include "platform/drive_list.h"

#include "platform/volumes.h"

#include <QAbstractItemView>
#include <QFile>
#include <algorithm>

namespace platform {
namespace {

// Each entry's data is its mount point's bytes, which need not be UTF-8:
// converted for the label only, so the path written to stays the real one.
QByteArray RootData(const std::string& root)
{
    return QByteArray::fromStdString(root);
}

QString EntryText(const Volume& volume)
{
    const QString root = QFile::decodeName(RootData(volume.root));
    return volume.label.isEmpty() ? root : QStringLiteral("%1 (%2)").arg(volume.label, root);
}

}  // namespace

TDriveList::TDriveList(QWidget* parent)
    : QComboBox(parent)
{
    // The closed box cuts long entries short; the tip shows the whole one.
    connect(this, &QComboBox::currentIndexChanged, this, [this] { setToolTip(currentText()); });
    Refresh();
}

void TDriveList::Refresh()
{
    const std::optional<std::string> selected = SelectedRoot();
    std::vector<Volume> volumes = MountedVolumes();
    std::stable_partition(volumes.begin(), volumes.end(), [](const Volume& v) { return v.removable; });
    clear();
    for (const Volume& volume : volumes)
        addItem(EntryText(volume), RootData(volume.root));
    setCurrentIndex(selected ? IndexOfRoot(*selected) : -1);
}

void TDriveList::SelectVolumeOf(const std::string& path)
{
    int best = -1;
    qsizetype bestLength = -1;
    for (int i = 0; i < count(); ++i) {
        const std::string root = itemData(i).toByteArray().toStdString();
        if (PathIsUnder(path, root) && static_cast<qsizetype>(root.size()) > bestLength) {
            best = i;
            bestLength = static_cast<qsizetype>(root.size());
        }
    }
    setCurrentIndex(best);
}

std::optional<std::string> TDriveList::SelectedRoot() const
{
    if (currentIndex() < 0)
        return std::nullopt;
    return currentData().toByteArray().toStdString();
}

int TDriveList::IndexOfRoot(const std::string& root) const
{
    return findData(RootData(root));
}

void TDriveList::showPopup()
{
    Refresh();
    // Let the open list show whole entries the closed box cuts short.
    view()->setMinimumWidth(view()->sizeHintForColumn(0) + 8);
    QComboBox::showPopup();
}

}  // namespace platform
