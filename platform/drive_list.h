#pragma once
// The drive list: the mounted volumes a user would write to, as a combo box.

#include <QComboBox>
#include <optional>
#include <string>

namespace platform {

// The mounted volumes, cards and sticks first. Listed
// again whenever the list is opened, so a card put in later shows up.
class TDriveList : public QComboBox {
public:
    explicit TDriveList(QWidget* parent);
    // Lists the volumes again; the selected one stays selected while listed.
    void Refresh();
    // Selects the listed volume holding `path` (the innermost); nothing when none does.
    void SelectVolumeOf(const std::string& path);
    // The selected volume's mount point, its bytes as the mount table gives them.
    std::optional<std::string> SelectedRoot() const;
    // The entry of the volume mounted at `root`, or -1.
    int IndexOfRoot(const std::string& root) const;
    void showPopup() override;
};

}  // namespace platform
