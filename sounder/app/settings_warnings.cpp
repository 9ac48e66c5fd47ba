#include "sounder/app/settings_warnings.h"

std::string KalmanLengthWarning(const Settings& settings, const std::string& path)
{
    if (settings.kalmanLength <= MAX_DECODING_KALMAN_LENGTH)
        return {};
    return path + " line 4: a Kalman length of " + std::to_string(settings.kalmanLength) +
           " has more weights than the preamble can train: above " + std::to_string(MAX_DECODING_KALMAN_LENGTH) +
           " the message decodes at some lengths only, from " + std::to_string(NEVER_DECODING_KALMAN_LENGTH) +
           " on at none";
}
