#pragma once
// The commands of the tool, each printing to `out` and failures as one line
// on `err`; each returns an exit code from cli.h.

#include <iosfwd>
#include <optional>
#include <string>

namespace cli {

int Info(const std::string& rec, bool json, std::ostream& out, std::ostream& err);
int Verify(const std::string& rec, bool json, std::ostream& out, std::ostream& err);
int Extract(const std::string& rec, const std::string& dir, const std::optional<std::string>& from,
    const std::optional<std::string>& to, std::ostream& out, std::ostream& err);
int Salvage(const std::string& in, const std::string& outPath, std::ostream& out, std::ostream& err);
// `at` is "YYYY-MM-DDTHH:MM"; nothing means the computer's local time now.
int ClockWrite(const std::string& dir, const std::optional<std::string>& at, std::ostream& out, std::ostream& err);
int ClockRead(const std::string& file, std::ostream& out, std::ostream& err);

}  // namespace cli
