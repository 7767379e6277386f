#include "app/command_line.h"
#include "app/form1.h"
#include "app/startup.h"
#include "core/files.h"
#include "platform/application.h"
#include "platform/texts.h"
#include "player/timeline.h"
#include "timesync/form2.h"

#include <QGuiApplication>

#include <chrono>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

namespace {

// The name the program was started by, for its usage and version lines.
std::string ProgramName(const char* argv0)
{
    const std::string path = argv0 != nullptr ? argv0 : "tavro-player";
    return path.substr(path.rfind('/') + 1);
}

}  // namespace

int main(int argc, char** argv)
{
    // Read before the application object exists: --help and --version need no display.
    const app::CommandLine command = app::ParseCommandLine(argc, argv);
    const std::string program = ProgramName(argc > 0 ? argv[0] : nullptr);
    switch (command.action) {
    case app::CommandAction::Help:
        std::fputs(app::UsageText(program).c_str(), stdout);
        return 0;
    case app::CommandAction::Version:
        std::printf("%s %s\n", program.c_str(), TAVRO_VERSION);
        return 0;
    case app::CommandAction::BadUsage:
        std::fprintf(stderr, "%s: %s\n%s", program.c_str(), command.error.c_str(), app::UsageText(program).c_str());
        return 2;
    case app::CommandAction::Run:
        break;
    }

    const std::string workDir = core::CurrentDirectory();
    // A Wayland session without Qt's wayland plugin falls back to X11; Qt tries the list in order.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "wayland;xcb");
    // Qt sees its own options only, so a recording named after "--" is never taken for one.
    std::vector<std::string> qtArguments = command.qtArguments;
    std::vector<char*> qtArgv;
    qtArgv.reserve(qtArguments.size() + 1);
    for (std::string& argument : qtArguments)
        qtArgv.push_back(argument.data());
    qtArgv.push_back(nullptr);
    int qtArgc = static_cast<int>(qtArguments.size());
    platform::TApplication app(qtArgc, qtArgv.data());
    platform::InstallQtTranslations();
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
        form1.SetScan(command.scan ? player::ScanMode::On : player::ScanMode::Off);
        form1.show();
        // A recording named on the command line (as "Open with" passes it)
        // opens at once, by the name's bytes: they need not be UTF-8.
        if (command.file)
            form1.OpenFile(*command.file);
        app.exec();
    } catch (const std::exception& e) {
        app.ShowException(QString::fromUtf8(e.what()));
    }
    // The window told the timeline's workers to stop: a scan cut short keeps
    // what it found.
    player::Timeline::LetWorkersEnd(std::chrono::seconds(2));
    return 0;
}
