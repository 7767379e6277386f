// The player's command line: read before any window or display exists.
#include "app/command_line.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <cctype>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace {

using app::CommandAction;
using app::ParseCommandLine;

// Checks the command line at two levels. The table rows call ParseCommandLine directly and compare
// the action, the arguments left for Qt, the recording's name and the scan switch. The later tests
// run the built programs as child processes through Start, which strips the display settings and
// collects exit code and output in an Ended. The parser rows pin how arguments are split, while
// the process tests pin what a user sees: the text, the stream it goes to and the exit code.
struct ParseCase {
    const char* name;
    std::vector<const char*> arguments;  // after the program's name
    CommandAction action;
    std::vector<std::string> qt;  // what Qt is given after the program's name
    std::optional<std::string> file;
    // Defaults to true so that a row mentions it only when it expects --no-scan to have turned it
    // off.
    bool scan = true;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ParseCase; without it a failure would dump the struct's raw bytes.
void PrintTo(const ParseCase& c, std::ostream* os)
{
    *os << c.name;
}

class Parse : public ::testing::TestWithParam<ParseCase> { };

TEST_P(Parse, SplitsQtsOptionsFromTheRecording)
{
    const ParseCase& c = GetParam();
    std::vector<const char*> argv = {"tavro-player"};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    const app::CommandLine command = ParseCommandLine(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(command.action, c.action);
    // A rejected line promises only a non-empty error. The other fields are not compared, so the
    // values in such rows have no effect.
    if (c.action == CommandAction::BadUsage) {
        EXPECT_FALSE(command.error.empty());
        return;
    }
    std::vector<std::string> qt = {"tavro-player"};
    qt.insert(qt.end(), c.qt.begin(), c.qt.end());
    // Help and version rows skip this comparison, but their file and scan are still checked:
    // "x.rec --version" must yield no file.
    if (c.action == CommandAction::Run) {
        EXPECT_EQ(command.qtArguments, qt);
    }
    EXPECT_EQ(command.file, c.file);
    EXPECT_EQ(command.scan, c.scan);
}

INSTANTIATE_TEST_SUITE_P(Cases, Parse,
    ::testing::Values(ParseCase {"nothing", {}, CommandAction::Run, {}, std::nullopt},
        ParseCase {"a recording", {"REC0007"}, CommandAction::Run, {}, "REC0007"},
        ParseCase {"Qt's options pass with their values",
            {"-platform", "offscreen", "--style", "Fusion", "-reverse", "-stylesheet=a.qss", "x.rec"},
            CommandAction::Run, {"-platform", "offscreen", "--style", "Fusion", "-reverse", "-stylesheet=a.qss"},
            "x.rec"},
        ParseCase {"no scan", {"--no-scan", "x.rec"}, CommandAction::Run, {}, "x.rec", false},
        ParseCase {"-- ends the options", {"--", "-platform"}, CommandAction::Run, {}, "-platform"},
        ParseCase {"a lone dash is a name", {"-"}, CommandAction::Run, {}, "-"},
        ParseCase {"help wins over what follows", {"--help", "--bogus"}, CommandAction::Help, {}, std::nullopt},
        ParseCase {"short help", {"-h"}, CommandAction::Help, {}, std::nullopt},
        ParseCase {"version", {"x.rec", "--version"}, CommandAction::Version, {}, std::nullopt},
        ParseCase {"an unknown option", {"--bogus"}, CommandAction::BadUsage, {}, std::nullopt},
        ParseCase {"help after -- is a name", {"--", "--help"}, CommandAction::Run, {}, "--help"},
        ParseCase {"a Qt option without its value", {"-platform"}, CommandAction::BadUsage, {}, std::nullopt},
        ParseCase {"two recordings", {"a.rec", "b.rec"}, CommandAction::BadUsage, {}, std::nullopt}),
    [](const ::testing::TestParamInfo<ParseCase>& info) {
        std::string name = info.param.name;
        // Test names can't hold blanks or punctuation, so "no scan" becomes "no_scan". Two rows
        // whose names differ only in such characters would collide.
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    });

// The real programs, started with no display at all: what they print and how they end.
struct Ended {
    // Stays -1 when the program never started or timed out, which matches neither expected code, 0
    // or 2.
    int exitCode = -1;
    bool crashed = false;
    QString out;
    QString err;
};

Ended Start(const char* program, const QStringList& arguments)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // QT_QPA_PLATFORM goes too: a test run that sets it to offscreen would otherwise hand the
    // child a working platform.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(name);
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QString::fromUtf8(program), arguments);
    Ended run;
    if (!process.waitForFinished(30000)) {
        process.kill();
        // Waits for the killed child to end before the QProcess is destroyed.
        process.waitForFinished();
        return run;
    }
    run.crashed = process.exitStatus() == QProcess::CrashExit;
    run.exitCode = process.exitCode();
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

class Program : public ::testing::TestWithParam<const char*> { };

TEST_P(Program, HelpVersionAndBadUsageNeedNoDisplay)
{
    // The programs print their file name without its folder: "/build/x" gives "x".
    const QString name = QString::fromUtf8(GetParam()).section('/', -1);
    for (const char* option : {"--help", "-h"}) {
        const Ended help = Start(GetParam(), {option});
        EXPECT_EQ(help.exitCode, 0) << option << help.err.toStdString();
        EXPECT_TRUE(help.out.startsWith("Usage: " + name + " [OPTION]... [RECORDING]\n")) << help.out.toStdString();
        EXPECT_TRUE(help.err.isEmpty()) << help.err.toStdString();
    }

    const Ended version = Start(GetParam(), {"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, name + " " + TAVRO_VERSION + "\n");

    const Ended bad = Start(GetParam(), {"--bogus", "x.rec"});
    EXPECT_FALSE(bad.crashed);
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_TRUE(bad.out.isEmpty());
    EXPECT_TRUE(bad.err.startsWith(name + ": unknown option --bogus\nUsage: ")) << bad.err.toStdString();
}

TEST_P(Program, QtsOwnOptionsReachQt)
{
    // An unknown plugin fails in Qt, by its name: the option was Qt's, not ours.
    const Ended run = Start(GetParam(), {"-platform", "no-such-plugin"});
    // Exit code 2 is the parser's own bad usage. How Qt ends is left open, so a run that timed out
    // is caught by the next check, as its err is empty.
    EXPECT_NE(run.exitCode, 2);
    EXPECT_TRUE(run.err.contains("\"no-such-plugin\"")) << run.err.toStdString();
    EXPECT_FALSE(run.err.contains("Usage:"));
}

// Both builds must pass the same checks, so the texts compared above have to be identical in the
// two.
INSTANTIATE_TEST_SUITE_P(Builds, Program, ::testing::Values(TAVRO_PLAYER, TAVRO_PLAYER_ZH));

}  // namespace
