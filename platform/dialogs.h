#pragma once
// Modal boxes and the file-open dialog, each behind one seam so that tests
// see every box and answer the dialog without a modal loop.

#include <QString>
#include <functional>
#include <optional>

class QWidget;

namespace platform {

enum class BoxIcon {
    None,  // a notice
    Error,  // a failure
    Information,  // the end of something the user started
};

// The language of the box's button.
enum class BoxLanguage {
    Build,  // Qt's, in the build's language
    English,  // "OK" in both builds, as the clock window shows
};

struct MessageBoxCall {
    QWidget* owner = nullptr;
    QString text;
    QString caption;
    BoxIcon icon = BoxIcon::None;
    BoxLanguage language = BoxLanguage::Build;
};

// Shows a modal box with one OK button and returns once it is closed. It is
// at least as wide as its caption in a window manager's title bar.
void ShowMessageBox(QWidget* owner, const QString& text, const QString& caption, BoxIcon icon,
    BoxLanguage language = BoxLanguage::Build);

// The width a window manager's title bar needs for `caption` in full.
int TitleBarWidth(const QString& caption);

using MessageBoxHandler = std::function<void(const MessageBoxCall&)>;
// Replaces the real box; an empty handler restores it. Returns the previous one.
MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler);

// Asks for an existing file of any name, starting in `folder` (empty: the
// dialog's own choice); nothing when the user cancels.
std::optional<QString> ChooseFileToOpen(QWidget* owner, const QString& folder = {});

// Asks for a file name to save to, starting at `suggested` (a folder and a
// name), offering the `filter`'s types; nothing when the user cancels. The
// dialog itself asks before an existing file is replaced. `chosenFilter`
// gets the type the user chose (the first one when a test answers).
std::optional<QString> ChooseFileToSave(
    QWidget* owner, const QString& suggested, const QString& filter, QString* chosenFilter = nullptr);
using SaveDialogHandler = std::function<std::optional<QString>(QWidget* owner, const QString& suggested)>;
SaveDialogHandler SetSaveDialogHandler(SaveDialogHandler handler);

// Asks for one line of text in a small modal box captioned `caption`, with
// `label` above the line; nothing when the user cancels. `refuse` says why
// a text can't be taken (empty: taken); a refused text keeps the box open,
// the reason under the line.
using Refusal = std::function<QString(const QString& text)>;
std::optional<QString> AskText(
    QWidget* owner, const QString& caption, const QString& label, const Refusal& refuse = {});
// A test's answer to the box: `refused` is the reason shown for its last
// answer, empty on the first ask; it is asked again until an answer is taken.
using AskTextHandler =
    std::function<std::optional<QString>(QWidget* owner, const QString& label, const QString& refused)>;
AskTextHandler SetAskTextHandler(AskTextHandler handler);

// Asks for an existing folder under `caption`; nothing when the user cancels.
std::optional<QString> ChooseFolder(QWidget* owner, const QString& caption);
using FolderDialogHandler = std::function<std::optional<QString>(QWidget* owner)>;
FolderDialogHandler SetFolderDialogHandler(FolderDialogHandler handler);

using OpenDialogHandler = std::function<std::optional<QString>(QWidget* owner, const QString& folder)>;
OpenDialogHandler SetOpenDialogHandler(OpenDialogHandler handler);

}  // namespace platform
