#include "sounder/app/receiver_settings.h"

#include <utility>

std::string KalmanLengthWarning(const Settings& settings, const std::string& path)
{
    if (settings.kalmanLength <= MAX_DECODING_KALMAN_LENGTH)
        return {};
    return path + " line 4: a Kalman length of " + std::to_string(settings.kalmanLength) +
           " has more weights than the preamble can train: above " + std::to_string(MAX_DECODING_KALMAN_LENGTH) +
           " the message decodes at some lengths only, from " + std::to_string(NEVER_DECODING_KALMAN_LENGTH) +
           " on at none";
}

bool PrepareReceiverSettings(const SounderOptions& options, Settings& settings, std::string& problem)
{
    settings = LoadSettings(options.settingsPath);
    if (!CheckSettingsUsable(settings, problem, options.settingsPath))
        return false;
    if (options.clockOffsetPpm)
        settings.sampleRateOffset = static_cast<long double>(*options.clockOffsetPpm) / 1000000.0L;
    return true;
}

std::vector<std::string> ReceiverSettingsWarnings(const Settings& settings, const std::string& path)
{
    std::vector<std::string> warnings;
    for (std::string warning : {SignalBandProblem(settings, path), KalmanLengthWarning(settings, path)})
        if (!warning.empty())
            warnings.push_back(std::move(warning));
    return warnings;
}
