#include "sounder/app/settings_warnings.h"

std::string KalmanLengthWarning(const Settings& settings, const std::string& path)
{
    // At or below MAX_DECODING_KALMAN_LENGTH the result is an empty string, meaning no warning.
    if (settings.kalmanLength <= MAX_DECODING_KALMAN_LENGTH)
        return {};
    return path + " line 4: a Kalman length of " + std::to_string(settings.kalmanLength) +
           " has more weights than the preamble can train: above " + std::to_string(MAX_DECODING_KALMAN_LENGTH) +
           " the message decodes at some lengths only, from " + std::to_string(NEVER_DECODING_KALMAN_LENGTH) +
           " on at none";
}

void WarnOfSettingsNotUnderstood(const std::string& path, std::FILE* out)
{
    const std::vector<std::string> lines = SettingsFileNotUnderstood(path, true);
    for (const std::string& line : lines)
        std::fprintf(out, "sounder: warning: %s\n", line.c_str());
    // The note about the copy is printed once, and only when at least one line was reported.
    if (!lines.empty())
        std::fprintf(out, "sounder: warning: %s is kept as %s when it is written over\n", path.c_str(),
                     BadSettingsCopyPath(path).c_str());
}
