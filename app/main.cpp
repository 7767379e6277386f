#include "app/form1.h"
#include "app/startup.h"
#include "core/files.h"
#include "platform/application.h"
#include "platform/texts.h"
#include "timesync/form2.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QStringList>

#include <exception>

int main(int argc, char** argv)
{
    const std::string workDir = core::CurrentDirectory();
    // A Wayland session without Qt's wayland plugin falls back to X11; Qt tries the list in order.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "wayland;xcb");
    platform::TApplication app(argc, argv);
    // Wayland shells match windows to the installed desktop entry (and its icon) by this id.
    QGuiApplication::setDesktopFileName(core::BuildLanguage == core::Language::Chinese
            ? QStringLiteral("io.github.tavroplayer.TavroPlayer.zh")
            : QStringLiteral("io.github.tavroplayer.TavroPlayer"));
    app.SetTitle(QStringLiteral("TAVRO-Player"));
    if (!app::StartWorkPaths(workDir))
        return 1;
    try {
        app::TForm1 form1;
        timesync::TForm2 form2;  // created hidden, shown by "Sync time"
        form1.SetClockWindow(&form2);
        form1.show();
        // A recording named on the command line (as "Open with" passes it)
        // opens at once, by the name's bytes: they need not be UTF-8.
        if (argc > 1)
            form1.OpenFile(argv[1]);
        app.exec();
    } catch (const std::exception& e) {
        app.ShowException(QString::fromUtf8(e.what()));
    }
    return 0;
}
