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

// "1 frame", "2 frames": a count and its noun, which takes an 's' for any other count.
std::string Counted(std::size_t count, const std::string& noun);

int Info(const std::string& rec, bool json, std::ostream& out, std::ostream& err);
int Verify(const std::string& rec, bool json, std::ostream& out, std::ostream& err);
int Extract(const std::string& rec, const std::string& dir, const std::optional<std::string>& from,
    const std::optional<std::string>& to, std::ostream& out, std::ostream& err);
// The frames' slots from `from` to `to` (inclusive), each a slot number,
// HH:MM:SS (the time of day, on from the recording's first frame), +H:MM:SS
// (a time after the first frame) or YYYY-MM-DD HH:MM:SS (a 'T' in place of
// the space too); false with `error` set for a value that names none.
bool ChooseFrames(const std::vector<SlotHeader>& headers, const std::optional<std::string>& from,
    const std::optional<std::string>& to, std::vector<std::uint32_t>& chosen, std::string& error);
// For a range that holds no frame: "its frames run from <first frame's
// recorded time> to <last frame's>", or that it holds none.
std::string RecordedSpanText(const std::vector<SlotHeader>& headers);
int Salvage(const std::string& in, const std::string& outPath, std::ostream& out, std::ostream& err);
// `at` is "YYYY-MM-DDTHH:MM"; nothing means the computer's local time now.
int ClockWrite(const std::string& dir, const std::optional<std::string>& at, std::ostream& out, std::ostream& err);
int ClockRead(const std::string& file, std::ostream& out, std::ostream& err);

}  // namespace cli
