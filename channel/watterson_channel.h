#pragma once

// The Watterson model of an HF channel: up to four paths, each a delayed
// copy of the analytic input signal, scaled to its mean power gain,
// multiplied by its own fading process and shifted in frequency; a common
// frequency offset on all; the real part of the sum is the output.
//
// Delays are fractional: each path reads the analytic signal through a
// 32-tap Kaiser-windowed sinc interpolator centred on its exact delay (an
// integer delay reads the samples unchanged). The output lags the input by
// `latency` samples (the Hilbert transformer's half length plus the
// interpolator's look-ahead); a path of delay 0 is the input delayed by
// exactly `latency`.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "channel/analytic_signal.h"
#include "common/complex.h"
#include "channel/fading_process.h"

inline constexpr int MAX_CHANNEL_PATHS = 4;
inline constexpr int FRACTIONAL_DELAY_TAPS = 32;
inline constexpr std::size_t CHANNEL_BLOCK = 256;  // samples processed at a time

// One path as the user states it.
struct PathSettings {
    double delayMs = 0.0;   // [ms], 0 or more
    double gainDb = 0.0;    // mean power gain [dB]
    double spreadHz = 0.0;  // Doppler spread, 2 sigma of the Gaussian power spectrum [Hz]; 0 = fixed
    double shiftHz = 0.0;   // the path's own frequency shift [Hz]
};

struct ChannelPath {
    PathSettings settings;
    int wholeDelay = 0;                       // integer part of the delay [samples]
    double fraction = 0.0;                    // fractional part [samples], 0 .. 1
    double taps[FRACTIONAL_DELAY_TAPS] = {};  // interpolator for the fraction
    double amplitude = 1.0;                   // sqrt of the mean power gain
    double shiftCycles = 0.0;                 // path shift + frequency offset [cycles per sample]
    double phaseCycles = 0.0;                 // oscillator phase at the next sample [cycles], 0 .. 1
    FadingProcess fading;
};

struct WattersonChannel {
    double sampleRate = 0.0;         // [Hz]
    double frequencyOffsetHz = 0.0;  // applied to every path [Hz]
    int latency = 0;                 // output lag of a path of delay 0 [samples]
    AnalyticSignal analytic;
    std::vector<ChannelPath> paths;
    int historyLength = 0;         // analytic samples kept from earlier blocks
    std::vector<Complex> history;  // historyLength + CHANNEL_BLOCK analytic samples
    std::vector<Complex> gains;    // CHANNEL_BLOCK fading gains of one path
    std::vector<Complex> sum;      // CHANNEL_BLOCK summed paths
};

struct ChannelParameters {
    double sampleRate = 9600.0;       // [Hz]
    std::vector<PathSettings> paths;  // 1 .. MAX_CHANNEL_PATHS
    double frequencyOffsetHz = 0.0;   // [Hz]
    std::uint64_t seed = 1;           // fading streams 1.. are drawn from it
};

// Allocates everything for `parameters`; the channel starts silent.
void InitWattersonChannel(WattersonChannel& channel, const ChannelParameters& parameters);
// out[i] = channel output for the input in[i - latency] (and earlier).
void ProcessWattersonChannel(WattersonChannel& channel, const double* in, double* out, std::size_t count);

// The interpolator taps for a fraction of a sample, centred so that
// sum_j taps[j] x[n - j + FRACTIONAL_DELAY_TAPS/2 - 1] = x(n - fraction).
void FractionalDelayTaps(double fraction, double* taps);
