/*
 * Turns report rows into the JSON messages a station publishes: block messages carrying each row's
 * columns by header name, the compact form with only the chosen columns, per-minute summaries and
 * the status message. Each message opens with its schema name and the station identity written by
 * AppendIdentity. Field values follow one rule: empty or non-finite unquoted text becomes null,
 * unquoted text in the JSON number grammar of at most 32 characters is copied as it is, and
 * anything else becomes an escaped string. A minute summary takes ResetMinuteSummary, then
 * AddToMinute per block, then FormatMinuteMessage, which finds medians with nth_element.
 */
#include "sounder/campaign/block_message.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>

#include "common/utc_time.h"

namespace {

// One minute in milliseconds; MinuteStart rounds times down to a multiple of it.
constexpr std::int64_t MINUTE_MS = 60000;

// Schema names: a subscriber tells the three messages apart by them, and a
// changed form gets a new number.
constexpr const char* BLOCK_SCHEMA = "psk-sounder/blocks/1";
constexpr const char* CHOSEN_BLOCK_SCHEMA = "psk-sounder/block-columns/1";
constexpr const char* MINUTE_SCHEMA = "psk-sounder/minute/1";
constexpr const char* STATUS_SCHEMA = "psk-sounder/status/1";

bool EndsWith(const std::string& text, const char* end)
{
    const std::size_t n = std::strlen(end);
    // The text must be strictly longer than the suffix, so a name that is only "_ms" gets no unit
    // from it.
    return text.size() > n && text.compare(text.size() - n, n, end) == 0;
}

// The JSON number grammar: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
bool IsJsonNumber(const std::string& t)
{
    std::size_t i = 0;
    // The lambda advances the shared index over a run of digits and says whether it consumed at
    // least one.
    const auto digits = [&t, &i]() {
        const std::size_t start = i;
        while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i])))
            ++i;
        return i > start;
    };
    if (i < t.size() && t[i] == '-')
        ++i;
    // A leading 0 takes no further digits, so "01" stops after the 0 and fails the final length
    // check. An empty string or a lone "-" fails here because digits() consumes nothing.
    if (i < t.size() && t[i] == '0')
        ++i;
    else if (!digits())
        return false;
    if (i < t.size() && t[i] == '.') {
        ++i;
        if (!digits())
            return false;
    }
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-'))
            ++i;
        if (!digits())
            return false;
    }
    return i == t.size();
}

// A value as a double; false for text. A string of bit decisions ("0110...")
// is a number to the grammar but no measurement: more than 17 significant
// digits, more than a double holds, mark it as text.
bool FieldNumber(const std::string& t, bool quoted, double& value)
{
    // Text like "1e999" passes the grammar, but from_chars reports it out of range, so it counts
    // as text. Any result that is not finite counts as text too.
    if (quoted || t.size() > 32 || !IsJsonNumber(t))
        return false;
    const auto end = std::from_chars(t.data(), t.data() + t.size(), value);
    return end.ec == std::errc() && std::isfinite(value);
}

bool NeedsEscape(unsigned char c) { return c == '"' || c == '\\' || c < 0x20 || c >= 0x7f; }

// An empty or non-finite value: no value.
bool IsNullField(const std::string& field, bool quoted)
{
    // Only unquoted fields can be null: a quoted "nan" stays the string "nan".
    return !quoted && (field.empty() || field == "nan" || field == "-nan" || field == "inf" || field == "-inf");
}

void AppendJsonString(std::string& json, const std::string& text)
{
    json += '"';
    // Names and most values need no escape: one copy.
    std::size_t plain = 0;
    // The prefix that needs no escape is appended in one call. From the first byte that needs an
    // escape onward, bytes are appended one at a time.
    while (plain < text.size() && !NeedsEscape(static_cast<unsigned char>(text[plain])))
        ++plain;
    json.append(text, 0, plain);
    for (std::size_t i = plain; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            json += '\\';
            json += static_cast<char>(c);
        } else if (NeedsEscape(c)) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            json += escaped;
        } else {
            json += static_cast<char>(c);
        }
    }
    json += '"';
}

void AppendFieldValue(std::string& json, const std::string& field, bool quoted)
{
    // Unquoted text in the number grammar, up to 32 characters, is copied verbatim, which keeps
    // the report's own digits. Longer digit runs, such as strings of bit decisions, become
    // strings.
    if (IsNullField(field, quoted))
        json += "null";
    else if (!quoted && field.size() <= 32 && IsJsonNumber(field))
        json += field;
    else
        AppendJsonString(json, field);
}

void AppendIdentity(std::string& json, const StationIdentity& id, std::int64_t seq)
{
    // A seq of 0 or below leaves the key out. FormatStatusMessage passes 0, so status messages
    // carry no seq.
    if (seq > 0)
        json += ",\"seq\":" + std::to_string(seq);
    json += ",\"station\":" + JsonString(id.station);
    json += ",\"locator\":" + (id.locator.empty() ? std::string("null") : JsonString(id.locator));
    json += ",\"dial_hz\":";
    // A NaN dial frequency, the unknown default, becomes null. to_chars without a precision gives
    // the shortest text that reads back as the same double.
    if (std::isfinite(id.dialHz)) {
        char text[32];
        const auto end = std::to_chars(text, text + sizeof text, id.dialHz);
        json.append(text, end.ptr);
    } else {
        json += "null";
    }
    json += ",\"version\":" + JsonString(id.version);
}

void AppendNumber(std::string& json, double v)
{
    // Same shortest round-trip form as the dial frequency.
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, v);
    json.append(text, end.ptr);
}

void AppendUnits(std::string& json, const std::vector<std::string>& names)
{
    json += ",\"units\":{";
    bool first = true;
    for (const std::string& name : names) {
        const char* unit = ColumnUnit(name);
        // Columns with no unit, such as counts and texts, are left out of the units object rather
        // than given "".
        if (!*unit)
            continue;
        json += first ? "" : ",";
        json += JsonString(name) + ':' + JsonString(unit);
        first = false;
    }
    json += '}';
}

}  // namespace

const char* ColumnUnit(const std::string& name)
{
    // A unit from the report table takes precedence over the suffix rule. A name that is not in
    // the table falls back to its ending; for example, "delay_ms" gives "ms".
    if (const int c = ReportColumnIndex(name); c >= 0)
        return ReportColumns()[static_cast<std::size_t>(c)].unit;
    static const std::pair<const char*, const char*> UNITS[] = {
        {"_ms", "ms"}, {"_s", "s"}, {"_hz", "Hz"}, {"_db", "dB"}, {"_ppm", "ppm"}};
    for (const auto& [end, unit] : UNITS)
        if (EndsWith(name, end))
            return unit;
    return "";
}

std::string StationTopicLevel(const std::string& station)
{
    // For example, "G4ABC/P" becomes "G4ABC-P".
    std::string level = station;
    for (char& c : level)
        if (c == '/' || c == '+' || c == '#')
            c = '-';
    return level;
}

bool ValidLocator(const std::string& t)
{
    // Characters come in pairs: field letters A to R, square digits, subsquare letters A to X,
    // then extended-square digits, with letters in either case. For example, "io91wm" passes,
    // while "IS91" fails on the S.
    if (t.size() != 4 && t.size() != 6 && t.size() != 8)
        return false;
    const auto letter = [](char c, char last) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return c >= 'A' && c <= last;
    };
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    return letter(t[0], 'R') && letter(t[1], 'R') && digit(t[2]) && digit(t[3]) &&
           (t.size() < 6 || (letter(t[4], 'X') && letter(t[5], 'X'))) && (t.size() < 8 || (digit(t[6]) && digit(t[7])));
}

std::string JsonString(const std::string& text)
{
    std::string json;
    // Two bytes are added for the quotes; any escapes grow the string further.
    json.reserve(text.size() + 2);
    AppendJsonString(json, text);
    return json;
}

std::string JsonFieldValue(const std::string& field, bool quoted)
{
    std::string json;
    AppendFieldValue(json, field, quoted);
    return json;
}

namespace {

// The block message's JSON; `chosen` null: every column.
std::string BlockMessage(const char* schema, const StationIdentity& id, std::int64_t seq,
                         const std::vector<BlockRow>& rows, const std::vector<std::string>& names,
                         const std::vector<int>* chosen)
{
    std::string json;
    // A size guess per row, smaller for the compact form, to spare regrowth. It limits nothing.
    json.reserve((chosen ? 256 : 1024) * rows.size());
    json += "{\"schema\":\"";
    json += schema;
    json += '"';
    AppendIdentity(json, id, seq);
    json += ",\"blocks\":[";
    for (std::size_t r = 0; r < rows.size(); ++r) {
        // Each row object after the first is preceded by a comma, so the array never needs a
        // trailing comma removed.
        json += r ? ",{\"utc\":\"" : "{\"utc\":\"";
        json += FormatUtcIso(rows[r].utcMs);
        json += "\",\"columns\":{";
        // A row with fewer fields than names leaves the rest out; extra fields have no name.
        const CsvFields& fields = rows[r].fields;
        // For example, 10 names and a row of 8 fields give count 8: columns 8 and 9 are left out,
        // and in the compact form a chosen index of 9 is skipped for that row.
        const std::size_t count = std::min(names.size(), fields.text.size());
        const std::size_t n = chosen ? chosen->size() : count;
        bool first = true;
        for (std::size_t i = 0; i < n; ++i) {
            // chosen maps output order to column index. Because skipped indexes may come first,
            // `first` tracks whether a comma is due rather than testing i.
            const std::size_t k = chosen ? static_cast<std::size_t>((*chosen)[i]) : i;
            if (k >= count)
                continue;
            if (!first)
                json += ',';
            first = false;
            AppendJsonString(json, names[k]);
            json += ':';
            AppendFieldValue(json, fields.text[k], fields.quoted[k]);
        }
        json += "}}";
    }
    return json + "]}";
}

}  // namespace

std::string FormatBlockMessage(const StationIdentity& id, std::int64_t seq, const std::vector<BlockRow>& rows,
                               const std::vector<std::string>& names)
{
    return BlockMessage(BLOCK_SCHEMA, id, seq, rows, names, nullptr);
}

std::string FormatChosenBlockMessage(const StationIdentity& id, std::int64_t seq, const std::vector<BlockRow>& rows,
                                     const std::vector<std::string>& names, const std::vector<int>& chosen)
{
    return BlockMessage(CHOSEN_BLOCK_SCHEMA, id, seq, rows, names, &chosen);
}

bool ChoosePublishedColumns(const std::vector<std::string>& list, const std::vector<std::string>& columns,
                            std::vector<int>& chosen, std::string& error)
{
    // chosen is emptied first, so on error it holds the indexes found before the bad name.
    chosen.clear();
    for (const std::string& name : list) {
        const auto at = std::find(columns.begin(), columns.end(), name);
        if (at == columns.end()) {
            std::string all;
            for (const std::string& c : columns)
                all += (all.empty() ? "" : ",") + c;
            error = "--publish-columns: no column '" + name + "' (the columns: " + all + ")";
            return false;
        }
        const int index = static_cast<int>(at - columns.begin());
        // A repeated name would write the same key twice in one JSON object, so it is refused.
        if (std::find(chosen.begin(), chosen.end(), index) != chosen.end()) {
            error = "--publish-columns: '" + name + "' is named twice";
            return false;
        }
        chosen.push_back(index);
    }
    return true;
}

void ResetMinuteSummary(MinuteSummary& minute, std::size_t columns)
{
    // -1 leaves the minute unset until AddToMinute sets it from the first block. Each inner vector
    // is cleared rather than replaced, which keeps its capacity for the next minute.
    minute.minuteUtcMs = -1;
    minute.blocks = 0;
    minute.lastBlockUtcMs = 0;
    minute.numbers.resize(columns);
    for (auto& values : minute.numbers)
        values.clear();
    // Each column's last text is reset to "", the value meaning that no text has been seen.
    minute.lastText.assign(columns, std::string());
}

std::int64_t MinuteStart(std::int64_t utcMs)
{
    const std::int64_t r = utcMs % MINUTE_MS;
    // Rounds down even before the epoch. For utcMs -1, r is -1, raised to 59999, so the start is
    // -60000, not 0. For 125000 the start is 120000.
    return utcMs - (r < 0 ? r + MINUTE_MS : r);
}

void AddToMinute(MinuteSummary& minute, std::int64_t utcMs, const CsvFields& fields)
{
    // Only the first block sets the minute. Later blocks are not checked against it here.
    if (minute.minuteUtcMs < 0)
        minute.minuteUtcMs = MinuteStart(utcMs);
    ++minute.blocks;
    minute.lastBlockUtcMs = utcMs;
    // Fields beyond the column count set at reset are ignored, and columns missing from a short
    // row get nothing.
    const std::size_t n = std::min(minute.numbers.size(), fields.text.size());
    for (std::size_t k = 0; k < n; ++k) {
        double value = 0.0;
        // A numeric field adds to the column's values, and a non-null text replaces the last text.
        // Null fields, whether empty or non-finite, change neither, so a column that holds only
        // gaps is left out of the summary.
        if (FieldNumber(fields.text[k], fields.quoted[k], value))
            minute.numbers[k].push_back(value);
        else if (!IsNullField(fields.text[k], fields.quoted[k]))
            minute.lastText[k] = fields.text[k];
    }
}

std::string FormatMinuteMessage(const StationIdentity& id, std::int64_t seq, const MinuteSummary& minute,
                                const std::vector<std::string>& names)
{
    std::string json = "{\"schema\":\"";
    json += MINUTE_SCHEMA;
    json += '"';
    AppendIdentity(json, id, seq);
    json += ",\"utc\":\"" + FormatUtcIso(minute.minuteUtcMs) + "\",\"last_block_utc\":\"" +
            FormatUtcIso(minute.lastBlockUtcMs) + "\",\"blocks\":" + std::to_string(minute.blocks) + ",\"columns\":{";
    bool first = true;
    for (std::size_t k = 0; k < names.size() && k < minute.numbers.size(); ++k) {
        // The values are copied because nth_element reorders them and the summary is const.
        std::vector<double> values = minute.numbers[k];
        // A column with neither numbers nor text this minute is left out.
        if (values.empty() && minute.lastText[k].empty())
            continue;
        json += first ? "" : ",";
        first = false;
        json += JsonString(names[k]) + ":{";
        // A column with text but no numbers gives only its last text. A column with both reports
        // its numbers and drops the text.
        if (values.empty()) {
            json += "\"last\":" + JsonString(minute.lastText[k]) + '}';
            continue;
        }
        // The median of an even count is the mean of the middle two.
        const std::size_t half = values.size() / 2;
        std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(half), values.end());
        double median = values[half];
        // For {3,1,4,2}: half is 2, nth_element puts 3 at index 2 with 1 and 2 before it, the
        // largest of those is 2, and the median is (3+2)/2 = 2.5.
        if (values.size() % 2 == 0)
            median =
                (median + *std::max_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(half))) / 2;
        // nth_element leaves the values only partly ordered, so the minimum and maximum need a
        // full scan.
        const auto [low, high] = std::minmax_element(values.begin(), values.end());
        json += "\"n\":" + std::to_string(values.size()) + ",\"min\":";
        AppendNumber(json, *low);
        json += ",\"median\":";
        AppendNumber(json, median);
        json += ",\"max\":";
        AppendNumber(json, *high);
        json += '}';
    }
    json += '}';
    // The units cover every named column that has one, including columns left out of this minute's
    // figures.
    AppendUnits(json, names);
    return json + '}';
}

std::string FormatStatusMessage(const StationIdentity& id, bool online, std::int64_t utcMs, std::int64_t lastBlockUtcMs,
                                const std::vector<std::pair<std::string, std::string>>& settings,
                                const std::vector<std::string>& names)
{
    std::string json = "{\"schema\":\"";
    json += STATUS_SCHEMA;
    json += '"';
    AppendIdentity(json, id, 0);
    json += ",\"state\":\"";
    json += online ? "online" : "offline";
    json += "\",\"utc\":\"" + FormatUtcIso(utcMs) + "\",\"last_block_utc\":";
    // A negative lastBlockUtcMs gives null rather than a time.
    json += lastBlockUtcMs >= 0 ? '"' + FormatUtcIso(lastBlockUtcMs) + '"' : std::string("null");
    json += ",\"settings\":{";
    for (std::size_t k = 0; k < settings.size(); ++k) {
        json += k ? "," : "";
        // Setting values follow the unquoted field rule: "" or "nan" gives null, a number stays a
        // number, and anything else becomes a string.
        json += JsonString(settings[k].first) + ':' + JsonFieldValue(settings[k].second, false);
    }
    json += "},\"columns\":[";
    for (std::size_t k = 0; k < names.size(); ++k)
        json += (k ? "," : "") + JsonString(names[k]);
    json += ']';
    AppendUnits(json, names);
    return json + '}';
}
