#pragma once

// A simple HF channel for end-to-end tests: the beacon's own samples, a
// second path later and weaker, a frequency offset on both paths (the beacon
// rendered on a shifted carrier, which shifts every path alike), white noise
// at a given SNR in 3 kHz, and a sample-clock offset.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "band_limited.h"
#include "beacon/beacon_recording.h"
#include "common/settings_file.h"

namespace test_channel {

inline constexpr int SAMPLE_RATE = 9600;
inline constexpr double CARRIER = 1800.0;
inline constexpr int BEACON_SILENCE = 6000;  // the beacon's silent start-up buffers

// x(t) by windowed-sinc interpolation (Blackman, +-32 samples); 0 outside the signal.
using ::InterpolateAt;

struct ChannelSetup {
    double seconds = 6.0;          // of beacon signal after its silent start
    double carrierOffsetHz = 1.5;  // received carrier above the nominal one
    double echoDelaySeconds = 0.002;
    double echoAmplitude = 0.5;
    double snrDb = 20.0;          // in 3 kHz; below -200 means no noise
    double clockOffsetPpm = 0.0;  // the recording's clock runs fast by this much
    std::uint32_t seed = 4285;
    std::string message = "TEST";
    bool silentStart = false;  // keep the beacon's silent start-up buffers, as a recording does
};

// The received recording as 16-bit samples at SAMPLE_RATE.
inline std::vector<std::int16_t> Receive(const ChannelSetup& channel)
{
    Settings tx;
    tx.sampleRate = SAMPLE_RATE;
    tx.carrierFrequency = CARRIER + channel.carrierOffsetHz;
    tx.messageText = channel.message;
    const std::int64_t count = BEACON_SILENCE + static_cast<std::int64_t>(channel.seconds * SAMPLE_RATE);
    const BeaconRecording rec = RenderBeaconRecording(tx, count);
    std::vector<double> clean(rec.samples.begin() + (channel.silentStart ? 0 : BEACON_SILENCE), rec.samples.end());

    const double delay = channel.echoDelaySeconds * SAMPLE_RATE;
    const double skew = 1.0 + channel.clockOffsetPpm * 1e-6;
    const std::size_t outCount = static_cast<std::size_t>(static_cast<double>(clean.size()) * skew);
    std::vector<double> rx(outCount);
    double power = 0.0;
    for (std::size_t n = 0; n < outCount; ++n) {
        const double t = static_cast<double>(n) / skew;  // transmitter time of this recorded sample
        const double direct =
            channel.clockOffsetPpm == 0.0 ? (n < clean.size() ? clean[n] : 0.0) : InterpolateAt(clean, t);
        rx[n] = direct + channel.echoAmplitude * InterpolateAt(clean, t - delay);
        power += rx[n] * rx[n];
    }
    power /= static_cast<double>(outCount);

    std::vector<std::int16_t> out(outCount);
    std::mt19937 random(channel.seed);
    // White noise over 0..4800 Hz; the share in 3 kHz is 3000/4800 of it.
    const double noiseSigma =
        channel.snrDb < -200 ? 0.0
                             : std::sqrt(power / std::pow(10.0, channel.snrDb / 10.0) * (SAMPLE_RATE / 2.0) / 3000.0);
    std::normal_distribution<double> noise(0.0, noiseSigma > 0 ? noiseSigma : 1.0);
    for (std::size_t n = 0; n < outCount; ++n) {
        const double v = rx[n] + (noiseSigma > 0 ? noise(random) : 0.0);
        out[n] = static_cast<std::int16_t>(std::lrint(std::fmax(-32768.0, std::fmin(32767.0, v))));
    }
    return out;
}

}  // namespace test_channel
