#pragma once
// The application object: title, message loop, nested message processing and
// the standard box for an exception that escapes an event handler.

#include <QApplication>

class QTranslator;

namespace platform {

class TApplication : public QApplication {
public:
    TApplication(int& argc, char** argv);
    // The caption of the exception box. Window titles are set per window.
    void SetTitle(const QString& title) { title_ = title; }
    QString Title() const { return title_; }
    bool notify(QObject* receiver, QEvent* event) override;
    // Shows the exception box: the message, the title as caption, error icon.
    void ShowException(const QString& message);

private:
    QString title_;
};

// Qt's own texts (its dialogs, their buttons) in the build's language: the
// Chinese build installs Qt's Chinese translations when the system has them
// (Debian's qt6-translations-l10n). Returns the translator, owned by the
// application, or null in the English build or without them.
QTranslator* InstallQtTranslations();

// Dispatches the events waiting in the queue; handlers run nested in the caller.
void ProcessMessages();

}  // namespace platform
