/*
 * Builds the settings every receiver run starts with, and the warnings on them.
 * PrepareReceiverSettings loads the file and reports the lines it did not understand. It rejects
 * unusable settings before any command-line override, then applies the clock offset option.
 * ReceiverSettingsWarnings collects the band and Kalman-length warnings on settings that passed.
 */
#include "sounder/app/receiver_settings.h"

#include <utility>

std::string KalmanLengthWarning(const Settings& settings, const std::string& path)
{
    // The limit is inclusive: a length of 190 gives no warning, 191 does.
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
    // The note about the kept copy is printed only when at least one line was not understood.
    if (!lines.empty())
        std::fprintf(out, "sounder: warning: %s is kept as %s when it is written over\n", path.c_str(),
                     BadSettingsCopyPath(path).c_str());
}

bool PrepareReceiverSettings(const SounderOptions& options, Settings& settings, std::string& problem,
                             std::FILE* warnings)
{
    settings = LoadSettings(options.settingsPath);
    WarnOfSettingsNotUnderstood(options.settingsPath, warnings);
    if (!CheckSettingsUsable(settings, problem, options.settingsPath))
        return false;
    // The option is in ppm, the setting a fraction: 5 ppm becomes 0.000005. The override comes
    // after the check, so the check sees the file's own value.
    if (options.clockOffsetPpm)
        settings.sampleRateOffset = static_cast<long double>(*options.clockOffsetPpm) / 1000000.0L;
    return true;
}

std::vector<std::string> ReceiverSettingsWarnings(const Settings& settings, const std::string& path)
{
    std::vector<std::string> warnings;
    // Both warnings are computed and only non-empty ones are kept, so the result holds zero, one
    // or two lines, the band warning first.
    for (std::string warning : {SignalBandProblem(settings, path), KalmanLengthWarning(settings, path)})
        if (!warning.empty())
            warnings.push_back(std::move(warning));
    return warnings;
}
