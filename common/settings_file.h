#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// STANAG.SET: one field per line, no keys; the line number is the meaning.
// Both programs read it with the same field reader; only the receiver writes it.
inline constexpr const char* SETTINGS_FILE_NAME = "STANAG.SET";

inline constexpr std::int32_t DEFAULT_SAMPLE_RATE = 9600;
inline constexpr double DEFAULT_CARRIER_FREQUENCY = 1800.0;
inline constexpr std::int32_t MIN_KALMAN_LENGTH = 3;
// The receiver's baseband history holds three blocks of 512; a longer
// equaliser window would read past its end.
inline constexpr std::int32_t MAX_KALMAN_LENGTH = 513;
// ±10,000 ppm is far beyond any real sound card; beyond ±1 the resampler
// never finishes a buffer.
inline constexpr long double MAX_SAMPLE_RATE_OFFSET = 0.01L;

struct Settings {
    std::int32_t sampleRate = 0;            // samples per second; 0 reads as 9600
    double carrierFrequency = 0.0;          // Hz; 0 reads as 1800
    std::string messageText;                // station message, handled as bytes
    std::int32_t kalmanLength = 0;          // equaliser length [symbols], 3 to 513
    std::int32_t correlogramTimeScale = 0;  // blocks per correl-o-gram column, >= 1
    long double sampleRateOffset = 0.0L;    // fraction of the nominal rate, within ±0.01
};

// Field reader over the bytes of a settings file. A line-feed-only file is
// read as if each lone line feed were a carriage return + line feed.
struct SettingsReader {
    std::string text;  // file contents, normalised to CR LF, cut at the first 0x1A
    std::size_t pos = 0;
};

void InitSettingsReader(SettingsReader& reader, std::string_view fileBytes);
// The next field as a number (0 when absent or not a number).
long double ReadSettingsNumber(SettingsReader& reader);
// The next field as text (empty when absent).
std::string ReadSettingsText(SettingsReader& reader);

// Nearest integer, ties to even, limited to the 32-bit range; NaN gives 0.
std::int32_t RoundToInt32(long double value);

// The receiver's six lines from bytes, defaults and limits applied.
Settings ParseReceiverSettings(std::string_view fileBytes);
// The beacon's first three lines from bytes, defaults applied.
Settings ParseBeaconSettings(std::string_view fileBytes);

// Applies the defaults of lines 1, 2 and 5 (again); LoadSettings already did.
void ApplySettingsDefaults(Settings& settings);

// Sound cards offer rates from 8000 to 192000 samples per second.
inline constexpr std::int32_t MIN_SOUND_CARD_RATE = 8000;
inline constexpr std::int32_t MAX_SOUND_CARD_RATE = 192000;

// Whether both programs can run on lines 1 and 2 as read (defaults applied):
// a sample rate a sound card offers and a carrier below half of it. If not,
// false with a line naming the file, the line and the value in `error`
// ("STANAG.SET line 1: sample rate 2 is not a rate a sound card offers ...").
bool CheckSettingsUsable(const Settings& settings, std::string& error, const std::string& path = SETTINGS_FILE_NAME);
// Both ends count four samples a symbol, so the symbol rate is a quarter of
// line 1's sample rate and the signal's band grows with it: 0.625 symbol
// rates either side of the carrier (the pulse is 37 dB down there). Empty
// when that band lies between 0 Hz and half the rate; otherwise one line
// naming the lines and values, and the carriers that would fit.
std::string SignalBandProblem(const Settings& settings, const std::string& path = SETTINGS_FILE_NAME);

// What of the file's numeric lines was not understood: a field that is not
// a number as a whole ("abc", "nan", "12abc", "1e999"), each one line naming
// the line, the field as found (bytes outside printable ASCII as \xHH) and
// the value it is read as ("STANAG.SET line 6: 'nan' is not a number; read
// as 0"). The reading itself stays as above. `receiver`: lines 1, 2, 4, 5
// and 6; else the beacon's lines 1 and 2. Empty for a file well formed,
// missing or unreadable.
std::vector<std::string> SettingsNotUnderstood(std::string_view fileBytes, bool receiver,
                                               const std::string& path = SETTINGS_FILE_NAME);
// The same for the file at `path`.
std::vector<std::string> SettingsFileNotUnderstood(const std::string& path, bool receiver);
// Where SaveSettings keeps a file it replaces that held lines not understood.
std::string BadSettingsCopyPath(const std::string& path);

// Reads STANAG.SET at `path`; a missing or unreadable file gives the defaults.
Settings LoadSettings(const std::string& path = SETTINGS_FILE_NAME);
Settings LoadBeaconSettings(const std::string& path = SETTINGS_FILE_NAME);

// The 16 lines (values and notes), CR LF ended, exactly as written to disk.
std::string FormatSettingsFile(const Settings& settings);
// The station message as the file writes it: quoted when it holds a comma,
// CR, LF or tab, or starts with a blank or a double quote, so that the reader
// gives it back unchanged. Only a message that both needs quotes and holds a
// double quote cannot be written so (the reader never makes one).
std::string FormatSettingsText(const std::string& text);
// A value as the file writes it: 15 significant digits, half to even,
// plain notation where it fits 15 + 15 digits (".5", "9600"), else "1.5E-16".
std::string FormatSettingsNumber(long double value);

// Writes the file through a temporary beside it and a rename, so that a failed
// write leaves the old file whole. A file whose permissions forbid writing
// (no write bit, or not writable for this user) is left alone and counts as a
// failure. Returns false on failure, with `failure` (when given) set to one
// line naming the file and the reason: "cannot write STANAG.SET: Permission denied".
// A file it replaces that held lines not understood (SettingsNotUnderstood) is
// first copied to BadSettingsCopyPath(path), so that nothing of it is lost.
bool SaveSettings(const Settings& settings, const std::string& path = SETTINGS_FILE_NAME,
                  std::string* failure = nullptr);
