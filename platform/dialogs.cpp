#include "platform/dialogs.h"

#include <QFileDialog>
#include <QMessageBox>
#include <utility>

namespace platform {
namespace {

MessageBoxHandler& BoxHandler()
{
    static MessageBoxHandler handler;
    return handler;
}

OpenDialogHandler& DialogHandler()
{
    static OpenDialogHandler handler;
    return handler;
}

QMessageBox::Icon ToQt(BoxIcon icon)
{
    switch (icon) {
    case BoxIcon::Error:
        return QMessageBox::Critical;
    case BoxIcon::Information:
        return QMessageBox::Information;
    case BoxIcon::None:
        break;
    }
    return QMessageBox::NoIcon;
}

}  // namespace

void ShowMessageBox(QWidget* owner, const QString& text, const QString& caption, BoxIcon icon)
{
    if (BoxHandler()) {
        BoxHandler()({owner, text, caption, icon});
        return;
    }
    QMessageBox box(ToQt(icon), caption, text, QMessageBox::Ok, owner);
    box.exec();
}

MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler)
{
    return std::exchange(BoxHandler(), std::move(handler));
}

std::optional<QString> ChooseFileToOpen(QWidget* owner)
{
    if (DialogHandler())
        return DialogHandler()(owner);
    // No filter: recordings come with any extension, or none.
    const QString path = QFileDialog::getOpenFileName(owner);
    if (path.isEmpty())
        return std::nullopt;
    return path;
}

OpenDialogHandler SetOpenDialogHandler(OpenDialogHandler handler)
{
    return std::exchange(DialogHandler(), std::move(handler));
}

}  // namespace platform
