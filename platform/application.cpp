/*
 * Delivers Qt events so that an exception thrown by a handler ends in an error box instead of
 * unwinding through the event loop, and adds helpers for Qt's translations and nested event
 * processing.
 */
#include "platform/application.h"

#include "core/texts.h"
#include "platform/dialogs.h"

#include <QLibraryInfo>
#include <QTranslator>

#include <exception>

namespace platform {

TApplication::TApplication(int& argc, char** argv)
    : QApplication(argc, argv)
{
}

bool TApplication::notify(QObject* receiver, QEvent* event)
{
    // An exception from a handler is shown, and the loop goes on.
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        ShowException(QString::fromUtf8(e.what()));
    } catch (...) {
        ShowException(QStringLiteral("Unknown error"));
    }
    // After a throw, the event is reported as not handled.
    return false;
}

void TApplication::ShowException(const QString& message)
{
    ShowMessageBox(activeWindow(), message, Title(), BoxIcon::Error);
}

QTranslator* InstallQtTranslations()
{
    if (core::BuildLanguage != core::Language::Chinese)
        return nullptr;
    // The application must already exist, since it becomes the parent that deletes the translator.
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
        !QCoreApplication::installTranslator(translator)) {
        delete translator;
        return nullptr;
    }
    return translator;
}

void ProcessMessages()
{
    // User input is included, so a click can re-enter the caller; with an empty queue this returns
    // without waiting.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

}  // namespace platform
