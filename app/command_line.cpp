/*
 * Sorts argv in one pass from left to right into the player's own options, the options meant for
 * Qt and at most one recording name. Own options are matched first and Qt's tables next; any other
 * argument with a dash ends the pass as bad usage. Help and version also end it at once, so the
 * first such argument decides the result. Nothing is printed here: the caller acts on the returned
 * action and error.
 */
#include "app/command_line.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace app {

namespace {

// Qt's own options that the application object reads (with one dash or two).
constexpr std::array<std::string_view, 15> kQtOptionsWithValue = {"platform", "platformpluginpath", "platformtheme",
    "plugin", "qwindowgeometry", "geometry", "qwindowtitle", "title", "qwindowicon", "icon", "display", "name",
    "session", "style", "stylesheet"};
constexpr std::array<std::string_view, 6> kQtFlags = {
    "reverse", "widgetcount", "nograb", "dograb", "sync", "testability"};
// Taking their value after "=" in the same argument.
constexpr std::array<std::string_view, 3> kQtOptionsJoined = {"style=", "stylesheet=", "qmljsdebugger="};

template <std::size_t N> bool Contains(const std::array<std::string_view, N>& list, std::string_view name)
{
    return std::find(list.begin(), list.end(), name) != list.end();
}

template <std::size_t N> bool StartsWithAny(const std::array<std::string_view, N>& list, std::string_view name)
{
    // The "=" is part of each prefix: "style=Fusion" matches here, a bare "style" is found among
    // the options with a value, and "platform=xcb" is in neither and ends as unknown.
    return std::any_of(list.begin(), list.end(), [name](std::string_view p) { return name.starts_with(p); });
}

CommandLine Bad(CommandLine command, std::string error)
{
    command.action = CommandAction::BadUsage;
    command.error = std::move(error);
    return command;
}

}  // namespace

CommandLine ParseCommandLine(int argc, const char* const* argv)
{
    CommandLine command;
    // Qt takes the first entry as the program's name, so there must be one even when argc is 0.
    command.qtArguments.emplace_back(argc > 0 ? argv[0] : "tavro-player");
    std::vector<std::string> files;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // A lone "-" and an empty argument count as names. Past this test there are at least two
        // characters, so arg[1] can be read below.
        if (!options || arg.size() < 2 || arg[0] != '-') {
            files.emplace_back(arg);
            continue;
        }
        if (arg == "--") {
            options = false;
        } else if (arg == "-h" || arg == "--help") {
            command.action = CommandAction::Help;
            return command;
        } else if (arg == "--version") {
            command.action = CommandAction::Version;
            return command;
        } else if (arg == "--no-scan") {
            command.scan = false;
        } else {
            // The dashes are dropped for the lookup only; Qt gets the argument as it was typed.
            const std::string_view name = arg.substr(arg[1] == '-' ? 2 : 1);
            if (Contains(kQtOptionsWithValue, name)) {
                // The next argument is the value whatever it looks like: "-title --help" sets a
                // title and shows no help.
                if (i + 1 >= argc)
                    return Bad(std::move(command), "option " + std::string(arg) + " needs a value");
                command.qtArguments.emplace_back(arg);
                command.qtArguments.emplace_back(argv[++i]);
            } else if (Contains(kQtFlags, name) || StartsWithAny(kQtOptionsJoined, name)) {
                command.qtArguments.emplace_back(arg);
            } else {
                return Bad(std::move(command), "unknown option " + std::string(arg));
            }
        }
    }
    // Counted after the loop, so a --help behind two names still shows the help.
    if (files.size() > 1)
        return Bad(std::move(command), "one recording at a time: " + std::to_string(files.size()) + " were named");
    if (!files.empty())
        command.file = files.front();
    return command;
}

std::string UsageText(const std::string& program)
{
    return "Usage: " + program +
        " [OPTION]... [RECORDING]\n"
        "Shows a recording of the Tavro camera box; RECORDING, if named, opens at start.\n"
        "\n"
        "  -h, --help     show this help and exit\n"
        "      --version  show the version and exit\n"
        "      --no-scan  no motion scan: the strip under the seek bar stays empty\n"
        "                 and N and P find no event\n"
        "  --             end of the options: a name after it is a recording,\n"
        "                 even when it begins with a dash\n"
        "\n"
        "Qt's own options work too, for example -platform xcb or -style Fusion.\n";
}

}  // namespace app
