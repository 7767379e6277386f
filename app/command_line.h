#pragma once
// The player's command line, read before the application object exists so
// that --help and --version need no display.

#include <optional>
#include <string>
#include <vector>

namespace app {

enum class CommandAction {
    Run,  // start the window, opening `file` when one is named
    Help,  // the usage on stdout, exit code 0
    Version,  // the version on stdout, exit code 0
    BadUsage,  // `error` and the usage on stderr, exit code 2
};

struct CommandLine {
    CommandAction action = CommandAction::Run;
    // The program's name and Qt's own options (-platform NAME, -style NAME,
    // ...), in their order: what the application object is given.
    std::vector<std::string> qtArguments;
    std::optional<std::string> file;
    bool scan = true;  // --no-scan: no motion scan in the background
    std::string error;
};

// Options come before `--`; after it every argument is a file name.
CommandLine ParseCommandLine(int argc, const char* const* argv);

// The usage text for `program` (the name it was started by), ending in a newline.
std::string UsageText(const std::string& program);

}  // namespace app
