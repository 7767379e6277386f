#include "platform/dialogs.h"

#include "platform/seam.h"
#include <QFileDialog>
#include <QMessageBox>

namespace platform {
namespace {

Seam<void(const MessageBoxCall&)> boxSeam;
Seam<std::optional<QString>(QWidget*, const QString&)> dialogSeam;
Seam<std::optional<QString>(QWidget*, const QString&)> saveSeam;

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
    if (boxSeam) {
        boxSeam(MessageBoxCall {owner, text, caption, icon});
        return;
    }
    QMessageBox box(ToQt(icon), caption, text, QMessageBox::Ok, owner);
    box.exec();
}

MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler)
{
    return boxSeam.Replace(std::move(handler));
}

std::optional<QString> ChooseFileToOpen(QWidget* owner, const QString& folder)
{
    if (dialogSeam)
        return dialogSeam(owner, folder);
    // No filter: recordings come with any extension, or none.
    const QString path = QFileDialog::getOpenFileName(owner, QString(), folder);
    if (path.isEmpty())
        return std::nullopt;
    return path;
}

std::optional<QString> ChooseFileToSave(
    QWidget* owner, const QString& suggested, const QString& filter, QString* chosenFilter)
{
    QString selected = filter.section(QStringLiteral(";;"), 0, 0);
    if (saveSeam) {
        if (chosenFilter)
            *chosenFilter = selected;
        return saveSeam(owner, suggested);
    }
    const QString path = QFileDialog::getSaveFileName(owner, QString(), suggested, filter, &selected);
    if (chosenFilter)
        *chosenFilter = selected;
    if (path.isEmpty())
        return std::nullopt;
    return path;
}

SaveDialogHandler SetSaveDialogHandler(SaveDialogHandler handler)
{
    return saveSeam.Replace(std::move(handler));
}

OpenDialogHandler SetOpenDialogHandler(OpenDialogHandler handler)
{
    return dialogSeam.Replace(std::move(handler));
}

}  // namespace platform
