/*
 * Puts up modal message, file, folder and text boxes through Qt. Each function that shows one
 * first tests its own seam; with a handler set, the handler gets the call and no Qt dialog is
 * built. Otherwise the dialog runs modally, and the prompts turn its outcome into an optional that
 * is empty when the user cancels. The setters swap handlers through the seams' Replace, so a
 * handler stays in force for later calls until another replaces it.
 */
#include "platform/dialogs.h"

#include "platform/seam.h"
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGridLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace platform {
namespace {

// A handler sees what its signature lists, which can be less than the real dialog gets: the save
// seam is not given the filter, nor the ask and folder seams the caption.
Seam<void(const MessageBoxCall&)> boxSeam;
Seam<std::optional<QString>(QWidget*, const QString&)> dialogSeam;
Seam<std::optional<QString>(QWidget*, const QString&)> saveSeam;
Seam<std::optional<QString>(QWidget*, const QString&, const QString&)> askSeam;
Seam<std::optional<QString>(QWidget*)> folderSeam;

// There is no default case: None leaves the switch, and the return below it serves as the
// fallback.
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

// Beside its caption a title bar holds the window's icon and up to three
// buttons; 40 px each covers the common window managers' themes.
constexpr int kTitleBarExtras = 4 * 40;

}  // namespace

// Measures the caption in the bold title font and adds the fixed room for icon and buttons: a
// caption 200 px wide gives 200 + 160 = 360.
int TitleBarWidth(const QString& caption)
{
    // Title bars draw in a bold face, often larger than the box's own.
    QFont font = QFontDatabase::systemFont(QFontDatabase::TitleFont);
    font.setBold(true);
    return QFontMetrics(font).horizontalAdvance(caption) + kTitleBarExtras;
}

void ShowMessageBox(QWidget* owner, const QString& text, const QString& caption, BoxIcon icon, BoxLanguage language)
{
    // Tested before the box is built, so a handler returns without a modal loop. The struct
    // carries all five arguments.
    if (boxSeam) {
        boxSeam(MessageBoxCall {owner, text, caption, icon, language});
        return;
    }
    QMessageBox box(ToQt(icon), caption, text, QMessageBox::Ok, owner);
    if (language == BoxLanguage::English)
        box.button(QMessageBox::Ok)->setText(QStringLiteral("OK"));
    // Qt sizes a box by its text; a short text would cut its caption short.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
        // A spacer of no height in a new last row, across all columns, forces the width without
        // adding visible content. The grid takes ownership of it. Were the layout not a grid, the
        // cast would give null and the box would keep Qt's width.
        grid->addItem(new QSpacerItem(TitleBarWidth(caption), 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
            grid->rowCount(), 0, 1, grid->columnCount());
    }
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
    // Qt reports a cancelled dialog as an empty path.
    if (path.isEmpty())
        return std::nullopt;
    return path;
}

std::optional<QString> ChooseFileToSave(
    QWidget* owner, const QString& suggested, const QString& filter, QString* chosenFilter)
{
    // Types are separated by ";;", so "A (*.a);;B (*.b)" gives "A (*.a)". It is the dialog's
    // preselected type and also the one reported when a handler answers.
    QString selected = filter.section(QStringLiteral(";;"), 0, 0);
    if (saveSeam) {
        if (chosenFilter)
            *chosenFilter = selected;
        return saveSeam(owner, suggested);
    }
    const QString path = QFileDialog::getSaveFileName(owner, QString(), suggested, filter, &selected);
    // Written before the path is looked at, so the caller's variable is changed on a cancel too.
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

std::optional<QString> AskText(QWidget* owner, const QString& caption, const QString& label, const Refusal& refuse)
{
    if (askSeam) {
        QString refused;
        for (;;) {
            std::optional<QString> text = askSeam(owner, label, refused);
            // The order of the tests matters: a cancel must be caught before the text is read, and
            // an empty `refuse` must not be called. The reason is stored as it is tested, so the
            // next round hands it to the handler. The loop ends only on a cancel or a text that is
            // taken.
            if (!text || !refuse || (refused = refuse(*text)).isEmpty())
                return text;
        }
    }
    // The box lives on the stack and owns the widgets below as its children, so they go with it on
    // return.
    QDialog box(owner);
    box.setWindowTitle(caption);
    auto* layout = new QVBoxLayout(&box);
    // Wide enough that a wrapped label and reason keep a few lines each.
    constexpr int kTextWidth = 460;
    auto* above = new QLabel(label, &box);
    above->setWordWrap(true);
    above->setMinimumWidth(kTextWidth);
    auto* line = new QLineEdit(&box);
    auto* reason = new QLabel(&box);
    reason->setWordWrap(true);
    reason->setMinimumWidth(kTextWidth);
    QPalette red = reason->palette();
    red.setColor(QPalette::WindowText, QColor(170, 0, 0));
    reason->setPalette(red);
    // A hidden widget takes no room in the layout, so the box opens without a gap under the line.
    reason->hide();
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &box);
    layout->addWidget(above);
    layout->addWidget(line);
    layout->addWidget(reason);
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &box, &QDialog::reject);
    // OK runs the check instead of closing the box; only a text without a reason against it
    // reaches accept(). Capturing locals by reference works because exec() below returns before
    // they go out of scope.
    QObject::connect(buttons, &QDialogButtonBox::accepted, &box, [&] {
        const QString why = refuse ? refuse(line->text()) : QString();
        if (why.isEmpty()) {
            box.accept();
            return;
        }
        reason->setText(why);
        reason->show();
        // The reason has just appeared or changed its length, so the box is fitted to it again.
        box.adjustSize();
        line->selectAll();
        line->setFocus();
    });
    if (box.exec() != QDialog::Accepted)
        return std::nullopt;
    // The line still exists here, as the box has closed but is not yet destroyed.
    return line->text();
}

AskTextHandler SetAskTextHandler(AskTextHandler handler)
{
    return askSeam.Replace(std::move(handler));
}

std::optional<QString> ChooseFolder(QWidget* owner, const QString& caption)
{
    if (folderSeam)
        return folderSeam(owner);
    const QString folder = QFileDialog::getExistingDirectory(owner, caption);
    if (folder.isEmpty())
        return std::nullopt;
    return folder;
}

FolderDialogHandler SetFolderDialogHandler(FolderDialogHandler handler)
{
    return folderSeam.Replace(std::move(handler));
}

OpenDialogHandler SetOpenDialogHandler(OpenDialogHandler handler)
{
    return dialogSeam.Replace(std::move(handler));
}

}  // namespace platform
