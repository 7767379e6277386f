#pragma once
// Recorded times as seconds since 2000-01-01, and the one reader of the time
// forms a user types: the tool's --from and --to and the player's time box.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace core {

// Seconds since 2000-01-01, or nothing for a date or time that does not exist.
std::optional<std::int64_t> DateTimeSeconds(int year, int month, int day, int hour, int minute, int second);
// "YYYY-MM-DD HH:MM:SS" of seconds since 2000-01-01.
std::string SecondsText(std::int64_t seconds);

// Reads exactly `width` digits at `text[at]`.
bool Digits(const std::string& text, std::size_t at, std::size_t width, int& value);
// Whether `text` holds each mark's character at its position.
bool Separators(const std::string& text, std::initializer_list<std::pair<std::size_t, char>> marks);

// What a typed time names: a slot, a recorded time, or the frame number a
// header holds (the number the player shows above the date).
struct TimeBound {
    std::optional<std::uint32_t> slot = {};
    std::optional<std::int64_t> seconds = {};  // since 2000-01-01
    std::optional<std::int32_t> number = {};
};

// Reads a slot number, "#N" (a header's frame number), a time of day
// "H:MM", "HH:MM", "H:MM:SS" or "HH:MM:SS", "+H:MM:SS", "YYYY-MM-DD
// HH:MM:SS", "YYYY-MM-DDTHH:MM:SS" or the player's own "YYYY/MM/DD HH:MM:SS".
// A time of day and a "+" time count from `start`, the recording's first
// recorded time: a time of day before it is on the next day. Nothing, with
// `error` set, for text that names none of these.
std::optional<TimeBound> ParseTimeBound(const std::string& text, std::optional<std::int64_t> start, std::string& error);

// The file `tavro events --export` writes for an event, and the player's
// events list too: STEM-YYYYMMDD-HHMMSS.EXT, STEM the recording's file name
// without its extension, the time the event's first recorded second
// ("slotN" for an event without one, `start` < 0), "-FIRSTSLOT" after it
// when the event before began in that same second.
std::string EventFileName(const std::string& recordingPath, std::int64_t start, std::uint32_t firstSlot,
    std::optional<std::int64_t> previousStart, const std::string& extension);

// The first slot in file order whose recorded time is at or after `seconds`
// (`times` holds each slot's, nothing for a slot without one).
std::optional<std::uint32_t> FirstSlotAtOrAfter(
    const std::vector<std::optional<std::int64_t>>& times, std::int64_t seconds);

}  // namespace core
