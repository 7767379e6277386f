#pragma once
// The application object: title, message loop, nested message processing and
// the standard box for an exception that escapes an event handler.

#include <QApplication>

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

// Dispatches the events waiting in the queue; handlers run nested in the caller.
void ProcessMessages();

}  // namespace platform
