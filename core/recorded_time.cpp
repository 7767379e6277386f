/*
 * Converts between calendar text and recorded seconds, a 64-bit count from 2000-01-01 00:00:00
 * with no time zone applied. DateTimeSeconds and SecondsText are the two directions.
 * ParseTimeBound turns a typed bound into a slot, a frame number or a second, going through
 * DateTimeSeconds for full dates. FirstSlotAtOrAfter finds the slot for such a second, and
 * EventFileName builds on SecondsText to name an event after its start. Nothing here keeps state
 * between calls.
 */
#include "core/recorded_time.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <initializer_list>
#include <string_view>
#include <utility>

namespace core {

std::optional<std::int64_t> DateTimeSeconds(int year, int month, int day, int hour, int minute, int second)
{
    using namespace std::chrono;
    const year_month_day ymd {std::chrono::year {year}, std::chrono::month {static_cast<unsigned>(month)},
        std::chrono::day {static_cast<unsigned>(day)}};
    // ok() knows month lengths and leap years. The signed values are tested as well because the
    // casts to unsigned can wrap a negative month or day into a valid one.
    if (!ymd.ok() || month < 1 || day < 1 || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 ||
        second > 59)
        return std::nullopt;
    const auto days = (sys_days {ymd} - sys_days {std::chrono::year {2000} / January / 1}).count();
    // Widened before multiplying, as a 32-bit product would overflow after about 68 years.
    // 2000-01-02 00:01:05 gives 1 * 86400 + 60 + 5 = 86465.
    return static_cast<std::int64_t>(days) * 86400 + std::int64_t {hour} * 3600 + std::int64_t {minute} * 60 + second;
}

std::string SecondsText(std::int64_t seconds)
{
    using namespace std::chrono;
    const sys_seconds t = sys_days {std::chrono::year {2000} / January / 1} + std::chrono::seconds {seconds};
    // Rounds down, not towards zero, so the time of day is never negative: -1 gives 1999-12-31
    // 23:59:59.
    const sys_days day = floor<days>(t);
    const year_month_day ymd {day};
    const hh_mm_ss<std::chrono::seconds> tod {t - day};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d:%02d", static_cast<int>(ymd.year()),
        static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), static_cast<int>(tod.hours().count()),
        static_cast<int>(tod.minutes().count()), static_cast<int>(tod.seconds().count()));
    return text;
}

// Parses exactly `width` digits at `text[at]`.
bool Digits(const std::string& text, std::size_t at, std::size_t width, int& value)
{
    // Callers pass positions without checking the length first, so text that is too short must
    // fail here.
    if (at + width > text.size())
        return false;
    for (std::size_t i = at; i < at + width; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
    }
    // from_chars alone would accept a minus sign or stop early at a non-digit, hence the loop
    // before it.
    return std::from_chars(text.data() + at, text.data() + at + width, value).ec == std::errc();
}

// Checks no bounds: the caller must already know the text reaches each position, from its size or
// from an earlier Digits that succeeded.
bool Separators(const std::string& text, std::initializer_list<std::pair<std::size_t, char>> marks)
{
    return std::all_of(marks.begin(), marks.end(), [&](auto m) { return text[m.first] == m.second; });
}

std::optional<TimeBound> ParseTimeBound(const std::string& text, std::optional<std::int64_t> start, std::string& error)
{
    // Set before any parsing, so a plain failure needs only to return nullopt. It stays set on
    // success too: the result tells whether parsing worked, not this text.
    error = "bad time '" + text +
        "': give a slot number, #FRAME-NUMBER, H:MM, H:MM:SS, +H:MM:SS, YYYY-MM-DD HH:MM:SS, YYYY-MM-DDTHH:MM:SS or "
        "YYYY/MM/DD HH:MM:SS";
    const auto allDigits = [](std::string_view t) {
        return !t.empty() && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (allDigits(text)) {
        std::uint32_t slot = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), slot);
        if (ec != std::errc() || end != text.data() + text.size())
            return std::nullopt;
        return TimeBound {slot, std::nullopt};
    }
    // "#1258": the number in the headers, which may be any 32-bit value.
    if (text.size() >= 2 && text[0] == '#') {
        // The sign is skipped only for this check, and "#-" fails it as empty. Once it passes,
        // from_chars can fail only on range, which is why that failure gets its own message.
        const std::string_view digits(text.data() + (text[1] == '-' ? 2 : 1), text.size() - (text[1] == '-' ? 2 : 1));
        std::int32_t number = 0;
        if (!allDigits(digits))
            return std::nullopt;
        const auto [end, ec] = std::from_chars(text.data() + 1, text.data() + text.size(), number);
        if (ec != std::errc() || end != text.data() + text.size()) {
            error = "bad time '" + text + "': a frame number lies from #-2147483648 to #2147483647";
            return std::nullopt;
        }
        return TimeBound {std::nullopt, std::nullopt, number};
    }
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    // Called after the shape and range checks, so that malformed text keeps the general message.
    const auto needStart = [&]() -> bool {
        if (!start)
            error = "a time of day or from the start needs a recording with a recorded start time";
        return start.has_value();
    };
    // "+H:MM:SS": hours of any width, then minutes and seconds of two digits each.
    if (text.size() >= 7 && text[0] == '+') {
        // Counted from the end, since only the hours vary in width: "+12:05:09" has 9 characters,
        // so the colon is at 3 and the hours are "12". At the minimum size of 7 the hours are
        // empty and refused. Six digits at most keep the sum far inside 64 bits.
        const std::size_t colon = text.size() - 6;
        std::int64_t hours = 0;
        const std::string_view hourText(text.data() + 1, colon - 1);
        if (!allDigits(hourText) || hourText.size() > 6 || !Digits(text, colon + 1, 2, mi) ||
            !Digits(text, colon + 4, 2, s) || !Separators(text, {{colon, ':'}, {colon + 3, ':'}}) || mi > 59 || s > 59)
            return std::nullopt;
        std::from_chars(hourText.data(), hourText.data() + hourText.size(), hours);
        if (!needStart())
            return std::nullopt;
        return TimeBound {std::nullopt, *start + hours * 3600 + std::int64_t {mi} * 60 + s};
    }
    // A time of day: one or two digits of hours, then minutes and, if given, seconds.
    const std::size_t hourWidth = text.size() > 1 && text[1] == ':' ? 1 : 2;
    // The min keeps the unsigned subtraction from wrapping on text shorter than the hours. What
    // remains is 3 for ":MM" and 6 for ":MM:SS".
    const std::size_t rest = text.size() - std::min(text.size(), hourWidth);
    if ((rest == 3 || rest == 6) && Digits(text, 0, hourWidth, h) && Digits(text, hourWidth + 1, 2, mi) &&
        Separators(text, {{hourWidth, ':'}}) &&
        (rest == 3 || (Separators(text, {{hourWidth + 3, ':'}}) && Digits(text, hourWidth + 4, 2, s)))) {
        if (h > 23 || mi > 59 || s > 59 || !needStart())
            return std::nullopt;
        // Counted from the recording's start: a time of day before it is on the next day.
        const std::int64_t day = *start - *start % 86400;
        std::int64_t at = day + std::int64_t {h} * 3600 + std::int64_t {mi} * 60 + s;
        // With a start at 23:50:00, "0:10" first lands 23 hours 40 minutes before it, and a day
        // more makes it 20 minutes after. A time equal to the start stays.
        if (at < *start)
            at += 86400;
        return TimeBound {std::nullopt, at};
    }
    // The player's own form, as its date and time show: "2024/05/06 09:30:00".
    if (text.size() == 19 && Digits(text, 0, 4, y) && Digits(text, 5, 2, mo) && Digits(text, 8, 2, d) &&
        Digits(text, 11, 2, h) && Digits(text, 14, 2, mi) && Digits(text, 17, 2, s) &&
        Separators(text, {{4, '/'}, {7, '/'}, {10, ' '}, {13, ':'}, {16, ':'}})) {
        const std::optional<std::int64_t> at = DateTimeSeconds(y, mo, d, h, mi, s);
        if (!at)
            return std::nullopt;
        return TimeBound {std::nullopt, at};
    }
    // The form the tool prints ("2009-12-31 15:30:05") and the one a shell needs no quotes for.
    if (text.size() == 19 && Digits(text, 0, 4, y) && Digits(text, 5, 2, mo) && Digits(text, 8, 2, d) &&
        Digits(text, 11, 2, h) && Digits(text, 14, 2, mi) && Digits(text, 17, 2, s) &&
        Separators(text, {{4, '-'}, {7, '-'}, {13, ':'}, {16, ':'}}) && (text[10] == 'T' || text[10] == ' ')) {
        const std::optional<std::int64_t> at = DateTimeSeconds(y, mo, d, h, mi, s);
        if (!at)
            return std::nullopt;
        return TimeBound {std::nullopt, at};
    }
    return std::nullopt;
}

// Only the event just before is compared, so events must be named in order for those sharing a
// second to be told apart.
std::string EventFileName(const std::string& recordingPath, std::int64_t start, std::uint32_t firstSlot,
    std::optional<std::int64_t> previousStart, const std::string& extension)
{
    const std::size_t slash = recordingPath.rfind('/');
    std::string name = slash == std::string::npos ? recordingPath : recordingPath.substr(slash + 1);
    // Only the last extension goes, and a name whose only dot comes first is kept whole.
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0)
        name.erase(dot);
    name += '-';
    if (start < 0) {
        name += "slot" + std::to_string(firstSlot);
    } else {
        std::string t = SecondsText(start);  // "2024-05-06 09:03:26"
        // The date's hyphens must go before the space becomes one, or the hyphen between date and
        // time would be lost: the result is "20240506-090326".
        t.erase(std::remove_if(t.begin(), t.end(), [](char c) { return c == '-' || c == ':'; }), t.end());
        std::replace(t.begin(), t.end(), ' ', '-');
        name += t;
        // Two events of one second apart by their first slot.
        if (previousStart == start)
            name += "-" + std::to_string(firstSlot);
    }
    return name + "." + extension;
}

// Scans from the front because times may be absent or step backwards, which rules out a binary
// search. For none, 100, 90, 105 and a bound of 95 it returns slot 1, though slot 2 is earlier
// than the bound.
std::optional<std::uint32_t> FirstSlotAtOrAfter(
    const std::vector<std::optional<std::int64_t>>& times, std::int64_t seconds)
{
    for (std::size_t i = 0; i < times.size(); ++i) {
        if (times[i] && *times[i] >= seconds)
            return static_cast<std::uint32_t>(i);
    }
    return std::nullopt;
}

}  // namespace core
