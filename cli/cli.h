#pragma once
// The command-line tool's entry: parses the command line and runs one command.

#include <iosfwd>

namespace cli {

// Exit codes.
inline constexpr int kDone = 0;
inline constexpr int kDamageOrNothing = 1;  // verify found damage, or there was nothing to do
inline constexpr int kFailed = 2;  // bad usage, or a file that can't be read or written

// Runs `tavro` with these arguments, printing to `out` and `err`; returns the exit code.
int Run(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace cli
