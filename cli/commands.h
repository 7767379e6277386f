#pragma once
// The commands of the tool, each printing to `out` and failures as one line
// on `err`; each returns an exit code from cli.h.

#include "recording.h"

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace cli {

int Info(const std::string& rec, bool json, std::ostream& out, std::ostream& err);
int Verify(const std::string& rec, bool json, std::ostream& out, std::ostream& err);
int Extract(const std::string& rec, const std::string& dir, const std::optional<std::string>& from,
    const std::optional<std::string>& to, std::ostream& out, std::ostream& err);
// The frames' slots from `from` to `to` (inclusive), each a slot number,
// HH:MM:SS from the recording's start or YYYY-MM-DDTHH:MM:SS; false with
// `error` set for a value that names neither.
bool ChooseFrames(const std::vector<SlotHeader>& headers, const std::optional<std::string>& from,
    const std::optional<std::string>& to, std::vector<std::uint32_t>& chosen, std::string& error);
int Salvage(const std::string& in, const std::string& outPath, std::ostream& out, std::ostream& err);
// `at` is "YYYY-MM-DDTHH:MM"; nothing means the computer's local time now.
int ClockWrite(const std::string& dir, const std::optional<std::string>& at, std::ostream& out, std::ostream& err);
int ClockRead(const std::string& file, std::ostream& out, std::ostream& err);

}  // namespace cli
