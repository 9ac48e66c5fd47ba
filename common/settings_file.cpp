/*
 * Reads, checks and writes the settings file, whose fields are positional, one per line: sample
 * rate, carrier frequency, message, Kalman length, correlogram time scale and sample-rate offset;
 * the beacon reads only the first three. A SettingsReader walks the text with a position that each
 * field reader advances. Numbers are taken leniently from their longest numeric prefix, anything
 * unreadable reads as 0, and the parse functions then replace it with defaults or clamp it.
 * SettingsNotUnderstood repeats the walk to report fields that were not wholly numbers, and
 * SaveSettings keeps a .bad copy of such a file before replacing it through a temporary file and a
 * rename.
 */
#include "common/settings_file.h"

#include <cerrno>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Peek is only valid when AtEnd is false; each caller checks that first.
bool AtEnd(const SettingsReader& reader) { return reader.pos >= reader.text.size(); }
char Peek(const SettingsReader& reader) { return reader.text[reader.pos]; }

void SkipBlanks(SettingsReader& reader)
{
    // Only spaces are skipped; a leading tab stays. A tab before a quote therefore makes
    // ReadSettingsText read the field unquoted, which FormatSettingsText relies on.
    while (!AtEnd(reader) && Peek(reader) == ' ')
        ++reader.pos;
}

// After a field: blanks, tabs and line feeds go, then one comma or one CR LF.
void EndField(SettingsReader& reader)
{
    while (!AtEnd(reader) && (Peek(reader) == ' ' || Peek(reader) == '\t' || Peek(reader) == '\n'))
        ++reader.pos;
    if (AtEnd(reader))
        return;
    // Anything else is left for the next field. In "12 34\r\n" the blank ends the field 12, and 34
    // is read as the following field.
    if (Peek(reader) == ',') {
        ++reader.pos;
    } else if (Peek(reader) == '\r') {
        ++reader.pos;
        if (!AtEnd(reader) && Peek(reader) == '\n')
            ++reader.pos;
    }
}

// The longest prefix of `s` that reads as a decimal number: sign, digits,
// point, fraction, exponent (E, e, D or d) with sign. D/d become e for strtold.
std::string NumberPrefix(const std::string& s)
{
    std::size_t i = 0;
    std::string out;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        out += s[i++];
    std::size_t digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        out += s[i++];
        ++digits;
    }
    if (i < s.size() && s[i] == '.') {
        out += s[i++];
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
            out += s[i++];
            ++digits;
        }
    }
    // With no digit before or after the point the result is empty, so ".", "-" and "abc" read as
    // absent; "12abc" gives "12".
    if (digits == 0)
        return {};
    if (i < s.size() && (s[i] == 'E' || s[i] == 'e' || s[i] == 'D' || s[i] == 'd')) {
        std::size_t j = i + 1;
        std::string exponent = "e";
        if (j < s.size() && (s[j] == '+' || s[j] == '-'))
            exponent += s[j++];
        std::size_t expDigits = 0;
        while (j < s.size() && s[j] >= '0' && s[j] <= '9') {
            exponent += s[j++];
            ++expDigits;
        }
        // An exponent without digits is dropped: "1e" gives "1" and "2D+" gives "2".
        if (expDigits > 0)
            out += exponent;
    }
    return out;
}

std::string ReadFileBytes(const std::string& path, bool& ok)
{
    std::ifstream in(path, std::ios::binary);
    // ok tells only whether the file opened; a missing or unreadable file yields empty bytes.
    ok = static_cast<bool>(in);
    if (!ok)
        return {};
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Non-finite numbers (1e999) are treated as absent, so that they take the
// defaults instead of poisoning the signal path.
double FiniteOrZero(long double value)
{
    double d = static_cast<double>(value);
    return std::isfinite(d) ? d : 0.0;
}

}  // namespace

void InitSettingsReader(SettingsReader& reader, std::string_view fileBytes)
{
    // Everything from the first 0x1A byte on is ignored.
    std::size_t eof = fileBytes.find('\x1A');
    if (eof != std::string_view::npos)
        fileBytes = fileBytes.substr(0, eof);
    reader.text.clear();
    reader.text.reserve(fileBytes.size() + fileBytes.size() / 8);
    for (std::size_t i = 0; i < fileBytes.size(); ++i) {
        char c = fileBytes[i];
        // A lone LF gets a CR in front of it, so "a\nb" becomes "a\r\nb". Every line then ends in
        // CR LF, and CR is the line end the field readers stop at.
        if (c == '\n' && (i == 0 || fileBytes[i - 1] != '\r'))
            reader.text += '\r';
        reader.text += c;
    }
    reader.pos = 0;
}

namespace {

// The next numeric field's text, as ReadSettingsNumber reads it.
std::string ReadNumberField(SettingsReader& reader)
{
    // Unlike in an unquoted text field, a space ends a numeric field, and tabs and LFs inside it
    // are dropped, so "4\t8000" reads as "48000".
    SkipBlanks(reader);
    std::string field;
    while (!AtEnd(reader)) {
        char c = Peek(reader);
        if (c == ' ' || c == ',' || c == '\r')
            break;
        if (c != '\t' && c != '\n')
            field += c;
        ++reader.pos;
    }
    EndField(reader);
    return field;
}

}  // namespace

long double ReadSettingsNumber(SettingsReader& reader)
{
    // At the end of the text nothing is consumed and the field reads as 0, so a short file leaves
    // the remaining settings at 0 for the defaults or clamps to replace.
    if (AtEnd(reader))
        return 0.0L;
    const std::string field = ReadNumberField(reader);
    std::string number = NumberPrefix(field);
    if (number.empty())
        return 0.0L;
    errno = 0;
    // The value is read in long double; FiniteOrZero and RoundToInt32 deal with values that a
    // double or an int32 cannot hold.
    long double value = std::strtold(number.c_str(), nullptr);
    return value;
}

std::string ReadSettingsText(SettingsReader& reader)
{
    SkipBlanks(reader);
    if (AtEnd(reader))
        return {};
    std::string field;
    // A quoted field runs to the next quote and may hold commas, CRs and tabs; with no closing
    // quote it takes the rest of the text.
    if (Peek(reader) == '"') {
        ++reader.pos;
        while (!AtEnd(reader) && Peek(reader) != '"')
            field += reader.text[reader.pos++];
        if (!AtEnd(reader))
            ++reader.pos;  // closing quote
    } else {
        // Unquoted, only a comma or CR ends the field, so spaces inside it, and trailing spaces
        // before the line end, are kept.
        while (!AtEnd(reader)) {
            char c = Peek(reader);
            if (c == ',' || c == '\r')
                break;
            if (c != '\t' && c != '\n')
                field += c;
            ++reader.pos;
        }
    }
    EndField(reader);
    return field;
}

std::int32_t RoundToInt32(long double value)
{
    if (std::isnan(value))
        return 0;
    // nearbyint rounds in the current rounding mode, half to even by default: 44100.5 gives 44100
    // and 44101.5 gives 44102.
    long double rounded = std::nearbyint(value);
    // Values out of range, infinities included, saturate instead of overflowing the cast.
    if (rounded >= static_cast<long double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    if (rounded <= static_cast<long double>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(rounded);
}

void ApplySettingsDefaults(Settings& settings)
{
    // A zero is also what an absent or unreadable field leaves, so those take the defaults too.
    if (settings.sampleRate == 0)
        settings.sampleRate = DEFAULT_SAMPLE_RATE;
    if (settings.carrierFrequency == 0.0)
        settings.carrierFrequency = DEFAULT_CARRIER_FREQUENCY;
    if (settings.correlogramTimeScale < 1)
        settings.correlogramTimeScale = 1;
}

Settings ParseBeaconSettings(std::string_view fileBytes)
{
    SettingsReader reader;
    InitSettingsReader(reader, fileBytes);
    Settings settings;
    settings.sampleRate = RoundToInt32(ReadSettingsNumber(reader));
    settings.carrierFrequency = FiniteOrZero(ReadSettingsNumber(reader));
    settings.messageText = ReadSettingsText(reader);
    // Same defaulting as ApplySettingsDefaults, for the two numeric fields the beacon reads.
    if (settings.sampleRate == 0)
        settings.sampleRate = DEFAULT_SAMPLE_RATE;
    if (settings.carrierFrequency == 0.0)
        settings.carrierFrequency = DEFAULT_CARRIER_FREQUENCY;
    return settings;
}

Settings ParseReceiverSettings(std::string_view fileBytes)
{
    SettingsReader reader;
    InitSettingsReader(reader, fileBytes);
    Settings settings;
    settings.sampleRate = RoundToInt32(ReadSettingsNumber(reader));
    settings.carrierFrequency = FiniteOrZero(ReadSettingsNumber(reader));
    settings.messageText = ReadSettingsText(reader);
    settings.kalmanLength = RoundToInt32(ReadSettingsNumber(reader));
    settings.correlogramTimeScale = RoundToInt32(ReadSettingsNumber(reader));
    // fmin and fmax return their other argument when one is NaN, so without this a NaN offset
    // would become +MAX_SAMPLE_RATE_OFFSET.
    long double offset = ReadSettingsNumber(reader);
    if (std::isnan(offset))
        offset = 0.0L;
    // An infinite offset clamps to the limit of its sign.
    settings.sampleRateOffset = std::fmax(-MAX_SAMPLE_RATE_OFFSET, std::fmin(MAX_SAMPLE_RATE_OFFSET, offset));

    // The Kalman length is clamped before ApplySettingsDefaults, so a missing field, read as 0, is
    // brought into the MIN to MAX range like any other value.
    if (settings.kalmanLength < MIN_KALMAN_LENGTH)
        settings.kalmanLength = MIN_KALMAN_LENGTH;
    if (settings.kalmanLength > MAX_KALMAN_LENGTH)
        settings.kalmanLength = MAX_KALMAN_LENGTH;
    ApplySettingsDefaults(settings);
    return settings;
}

bool CheckSettingsUsable(const Settings& settings, std::string& error, const std::string& path)
{
    if (settings.sampleRate < MIN_SOUND_CARD_RATE || settings.sampleRate > MAX_SOUND_CARD_RATE) {
        error = path + " line 1: sample rate " + std::to_string(settings.sampleRate) +
                " is not a rate a sound card offers (" + std::to_string(MIN_SOUND_CARD_RATE) + " to " +
                std::to_string(MAX_SOUND_CARD_RATE) + ")";
        return false;
    }
    const double nyquist = settings.sampleRate / 2.0;
    // Example at 48000 Hz: the carrier's magnitude must be below 24000 Hz, and 24000 itself is
    // refused.
    if (std::fabs(settings.carrierFrequency) >= nyquist) {
        error = path + " line 2: carrier " + FormatSettingsNumber(settings.carrierFrequency) +
                " Hz is not below half the sample rate (" + FormatSettingsNumber(nyquist) + " Hz)";
        return false;
    }
    return true;
}

std::string SignalBandProblem(const Settings& settings, const std::string& path)
{
    const double symbolRate = settings.sampleRate / 4.0;
    // Example at 48000 Hz: 12000 symbols a second and a half-width of 7500 Hz, so carriers from
    // 7500 to 16500 Hz keep the band between 0 and 24000 Hz.
    const double halfWidth = 0.625 * symbolRate;
    const double nyquist = settings.sampleRate / 2.0;
    const double carrier = settings.carrierFrequency;
    std::string where;
    if (carrier - halfWidth < 0.0)
        where = "below 0 Hz";
    else if (carrier + halfWidth > nyquist)
        where = "above half the rate (" + FormatSettingsNumber(nyquist) + " Hz)";
    else
        return "";
    // The band is 0.3125 rates wide: some carrier always fits.
    return path + " lines 1 and 2: at a sample rate of " + FormatSettingsNumber(settings.sampleRate) +
           " Hz the beacon sends " + FormatSettingsNumber(symbolRate) +
           " symbols a second (a quarter of the rate), a band " + FormatSettingsNumber(2.0 * halfWidth) +
           " Hz wide that around the carrier of " + FormatSettingsNumber(carrier) + " Hz reaches " + where +
           "; a carrier from " + FormatSettingsNumber(halfWidth) + " to " + FormatSettingsNumber(nyquist - halfWidth) +
           " Hz fits";
}

namespace {

// A field as it may be printed: printable ASCII as it is, any other byte
// as \xHH, at most 24 bytes of it.
std::string PrintableField(const std::string& field)
{
    constexpr std::size_t SHOWN = 24;
    std::string text;
    for (std::size_t i = 0; i < field.size() && i < SHOWN; ++i) {
        const auto c = static_cast<unsigned char>(field[i]);
        if (c >= 0x20 && c < 0x7f) {
            text += static_cast<char>(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            text += escaped;
        }
    }
    // A cut field is marked: 30 bytes show as the first 24 followed by "...".
    return field.size() > SHOWN ? text + "..." : text;
}

// A numeric field is understood when it is empty (absent) or a finite
// number as a whole.
bool UnderstoodNumber(const std::string& field)
{
    if (field.empty())
        return true;
    // NumberPrefix keeps the length, since D becomes e one for one, so equal sizes mean the whole
    // field was numeric; "1e" and "12abc" fail.
    const std::string number = NumberPrefix(field);
    // The reader keeps no value beyond a double's range (1e999 reads as absent).
    return number.size() == field.size() && std::isfinite(static_cast<double>(std::strtold(number.c_str(), nullptr)));
}

}  // namespace

std::vector<std::string> SettingsNotUnderstood(std::string_view fileBytes, bool receiver, const std::string& path)
{
    const Settings read = receiver ? ParseReceiverSettings(fileBytes) : ParseBeaconSettings(fileBytes);
    SettingsReader reader;
    // A second reader walks the same text. ReadNumberField and ReadSettingsText consume exactly
    // what the parse did, so line k here is the parse's field k.
    InitSettingsReader(reader, fileBytes);
    std::vector<std::string> lines;
    const int last = receiver ? 6 : 2;
    for (int line = 1; line <= last && !AtEnd(reader); ++line) {
        if (line == 3) {
            // The message is text and never reported, but it must be consumed to keep the reader
            // on the right field.
            ReadSettingsText(reader);
            continue;
        }
        const std::string field = ReadNumberField(reader);
        if (UnderstoodNumber(field))
            continue;
        const long double value = line == 1   ? read.sampleRate
                                  : line == 2 ? read.carrierFrequency
                                  : line == 4 ? read.kalmanLength
                                  : line == 5 ? read.correlogramTimeScale
                                              : read.sampleRateOffset;
        lines.push_back(path + " line " + std::to_string(line) + ": '" + PrintableField(field) +
                        "' is not a number; read as " + FormatSettingsNumber(value));
    }
    return lines;
}

std::vector<std::string> SettingsFileNotUnderstood(const std::string& path, bool receiver)
{
    bool ok = false;
    const std::string bytes = ReadFileBytes(path, ok);
    // An unreadable file reports nothing.
    return ok ? SettingsNotUnderstood(bytes, receiver, path) : std::vector<std::string>{};
}

std::string BadSettingsCopyPath(const std::string& path) { return path + ".bad"; }

Settings LoadSettings(const std::string& path)
{
    bool ok = false;
    std::string bytes = ReadFileBytes(path, ok);
    // A missing or unreadable file parses as empty text: default rate and carrier, a Kalman length
    // of 0 clamped into its range, correlogram scale 1 and offset 0.
    return ParseReceiverSettings(bytes);
}

Settings LoadBeaconSettings(const std::string& path)
{
    bool ok = false;
    std::string bytes = ReadFileBytes(path, ok);
    return ParseBeaconSettings(bytes);
}

std::string FormatSettingsNumber(long double value)
{
    if (value == 0.0L || std::isnan(value))
        return "0";
    // Infinities print as a number in exponent form rather than as "inf", which NumberPrefix could
    // not read.
    if (std::isinf(value))
        return value < 0 ? "-1E+4932" : "1E+4932";
    // glibc prints the exact decimal expansion rounded half to even.
    char buffer[64];
    // "%.14Le" gives 15 significant digits as d.dddddddddddddde±x, split below into a digit string
    // and a decimal exponent.
    std::snprintf(buffer, sizeof buffer, "%.14Le", std::fabs(value));
    std::string text(buffer);
    std::size_t ePos = text.find('e');
    std::string digits = text.substr(0, 1) + text.substr(2, ePos - 2);
    int exponent = std::atoi(text.c_str() + ePos + 1);
    // Trailing zeros go, so 48000 leaves the digits "48" with exponent 4.
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();

    const int count = static_cast<int>(digits.size());
    const int before = exponent >= 0 ? exponent + 1 : 0;
    const int after = exponent >= 0 ? std::max(0, count - (exponent + 1)) : count - exponent - 1;
    std::string out = value < 0 ? "-" : "";
    // Fixed notation is used when at most 15 digits fall on either side of the point: 48000 prints
    // as "48000" and 0.25 as ".25", with no leading zero. 1e-20 would need 20 places after the
    // point and prints as "1E-20".
    if (before <= 15 && after <= 15) {
        if (exponent >= 0) {
            std::string whole = digits.substr(0, std::min(count, exponent + 1));
            whole.append(static_cast<std::size_t>(std::max(0, exponent + 1 - count)), '0');
            out += whole;
            if (count > exponent + 1)
                out += "." + digits.substr(static_cast<std::size_t>(exponent + 1));
        } else {
            out += "." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
        }
        return out;
    }
    out += digits.substr(0, 1);
    if (count > 1)
        out += "." + digits.substr(1);
    out += exponent < 0 ? "E-" : "E+";
    out += std::to_string(std::abs(exponent));
    return out;
}

std::string FormatSettingsText(const std::string& text)
{
    // Unquoted, the reader would stop at a comma or CR, drop tabs and line
    // feeds, skip leading blanks and take a leading quote as an opening one.
    const bool plain = text.find_first_of(",\r\n\t") == std::string::npos &&
                       (text.empty() || (text.front() != ' ' && text.front() != '"'));
    // Examples: "HELLO" is written as it is, "A, B" as "\"A, B\"", and " \"X" as a tab followed by
    // " \"X".
    if (plain)
        return text;
    if (text.find('"') == std::string::npos)
        return '"' + text + '"';
    // A quote inside a quoted field would end it. Such a text was read
    // unquoted, so it holds no comma, CR, LF or tab; a leading tab, which the
    // reader drops, keeps its leading quote or blank from being taken as an
    // opening quote or skipped.
    return '\t' + text;
}

std::string FormatSettingsFile(const Settings& settings)
{
    static const char* const NOTES[] = {
        "",
        "",
        "",
        "NOTES:",
        "1st line is soundcard sample rate ",
        "2nd line is transmit carrier frequency",
        "3rd line is beacon message (no commas and max 18 characters)",
        "4th line is Kalman filter length (= multipath spread in symbols)",
        "5th line is correlogram time scale factor (slows it down if >1)",
        "6th line is soundcard samplerate offset",
    };
    std::string out;
    auto line = [&out](const std::string& text) { out += text + "\r\n"; };
    // The fields are written in the order the parse reads them, each on its own CR LF line; the
    // receiver parse stops after the sixth field, so the notes are not read back.
    line(FormatSettingsNumber(settings.sampleRate));
    line(FormatSettingsNumber(settings.carrierFrequency));
    line(FormatSettingsText(settings.messageText));
    line(FormatSettingsNumber(settings.kalmanLength));
    line(FormatSettingsNumber(settings.correlogramTimeScale));
    line(FormatSettingsNumber(settings.sampleRateOffset));
    for (const char* note : NOTES)
        line(note);
    return out;
}

namespace {

// Why an existing file may not be replaced: marked read-only for anyone, or
// not writable for this user (errno's value; 0: it may be). The rename would
// replace it regardless (the folder decides that), so this is checked first.
int ReadOnlyReason(const std::string& path)
{
    struct stat status {};
    // A file that cannot be examined, such as one not yet there, is no obstacle and gives 0.
    if (::stat(path.c_str(), &status) != 0)
        return 0;
    // access checks against the real user ID; its errno is returned as the reason.
    if (::access(path.c_str(), W_OK) != 0)
        return errno;
    // Even where access allows writing, as for a privileged user, a file with no write bit set
    // anywhere is refused with EACCES.
    return (status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 ? EACCES : 0;
}

bool WriteThroughTemporary(const std::string& contents, const std::string& path)
{
    // The temporary sits in the same folder so that the rename replaces the file in one step; the
    // process id keeps two running programs off each other's temporary.
    const std::string temporary = path + ".tmp." + std::to_string(::getpid());
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    if (!file)
        return false;
    bool ok = std::fwrite(contents.data(), 1, contents.size(), file) == contents.size();
    // Each step runs even after an earlier one failed, and fsync puts the bytes on disk before the
    // rename makes them the file.
    ok = (std::fflush(file) == 0) && ok;
    ok = (::fsync(::fileno(file)) == 0) && ok;
    ok = (std::fclose(file) == 0) && ok;
    if (ok)
        ok = std::rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok) {
        // remove may change errno, so the failing step's reason is restored for the caller's
        // message.
        const int reason = errno;
        std::remove(temporary.c_str());
        errno = reason;
    }
    return ok;
}

}  // namespace

bool SaveSettings(const Settings& settings, const std::string& path, std::string* failure)
{
    // Cleared so that a stale errno is not reported; an errno still 0 at the end is reported as
    // EIO.
    errno = 0;
    bool ok = false;
    bool read = false;
    bool copyFailed = false;
    const std::string before = ReadFileBytes(path, read);
    const std::string after = FormatSettingsFile(settings);
    // A read-only target fails at once. Otherwise, when the old file was read, differs from the
    // new text and holds a field not understood, it is first copied to the .bad path. Only a
    // successful copy, which makes that condition false, falls through to writing the new file.
    if (const int reason = ReadOnlyReason(path); reason != 0)
        errno = reason;
    else if (read && before != after && !SettingsNotUnderstood(before, true, path).empty() &&
             !WriteThroughTemporary(before, BadSettingsCopyPath(path)))
        copyFailed = true;  // the old file is left whole rather than lost
    else
        ok = WriteThroughTemporary(after, path);
    // The message names the .bad copy only when that copy could not be written.
    if (!ok && failure)
        *failure = "cannot write " + path + ": " +
                   (copyFailed ? "no copy of what it holds can be kept as " + BadSettingsCopyPath(path) + " (" : "") +
                   std::strerror(errno != 0 ? errno : EIO) + (copyFailed ? ")" : "");
    return ok;
}
