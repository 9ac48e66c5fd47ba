#pragma once

// The receiving radio after the channel: what reaches the sound card from a
// real receiver. In the order a signal meets them:
//   the antenna: the channel's output plus its white noise, impulsive
//     atmospheric noise (Poisson bursts), a CW carrier, a second PSK signal;
//   the radio: its receive filter, then its AGC (driven by everything in
//     the passband: signal, noise, impulses and carriers, so fades and
//     impulses pump it);
//   the sound card: mains hum (a fundamental and its harmonics), a DC
//     offset, clipping at a level.
// Levels at the antenna are stated against the beacon's mean power there
// (the power --snr is stated against); levels at the sound card in dB of
// full scale.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "channel/radio_filter.h"
#include "channel/random_source.h"
#include "common/complex.h"

enum class AgcSpeed { Off, Fast, Slow };

struct RadioSettings {
    bool filterOn = false;
    RadioFilterShape filter;
    AgcSpeed agc = AgcSpeed::Off;
    double humHz = 0.0;  // 0: no hum
    double humDbfs = -40.0;
    int humHarmonics = 1;   // the fundamental and up to this harmonic, the k-th at 1/k of its amplitude
    double dcOffset = 0.0;  // [full scale]
    bool clipOn = false;
    double clipDbfs = 0.0;
    double impulsesPerSecond = 0.0;  // 0: none
    double impulseDb = 20.0;         // each burst's energy over the beacon's energy in the same 1 ms
    bool carrierOn = false;
    double carrierHz = 1900.0, carrierDb = 0.0;  // audio frequency; power over the beacon's
    bool pskOn = false;
    double pskHz = 1800.0, pskDb = 0.0, pskBaud = 1200.0;
};

inline constexpr double AGC_TARGET = 0.25;          // the AGC holds the passband's peak envelope here [full scale]
inline constexpr double AGC_MAX_GAIN_DB = 60.0;     // on silence the gain stops here
inline constexpr double AGC_FAST_ATTACK_S = 0.002;  // time constants of the envelope follower
inline constexpr double AGC_FAST_DECAY_S = 0.2;
inline constexpr double AGC_SLOW_ATTACK_S = 0.005;
inline constexpr double AGC_SLOW_DECAY_S = 2.0;
inline constexpr double IMPULSE_SECONDS = 0.001;  // one burst's length
inline constexpr double PSK_ROLLOFF = 0.35;       // the second PSK signal's raised-cosine pulses
inline constexpr int PSK_SPAN_SYMBOLS = 6;        // each pulse cut at ±this many symbols

struct RadioStage {
    RadioSettings settings;
    double sampleRate = 0.0;
    double referencePower = 0.0;  // the beacon's mean power at the antenna
    std::int64_t sample = 0;      // samples processed
    RadioFilter filter;
    double envelope = 0.0;  // AGC's envelope follower
    double agcGain = 1.0;
    RandomSource impulses;
    double untilImpulse = 0.0;  // samples to the next burst
    int burstLeft = 0;          // samples of the current burst still to come
    RandomSource psk;
    std::int64_t pskNextSymbol = 0;   // the first symbol not drawn yet
    std::vector<Complex> pskSymbols;  // symbols pskNextSymbol - size .. pskNextSymbol - 1
};

bool RadioActive(const RadioSettings& settings);
// True when a level is stated against the beacon's power.
bool RadioNeedsReference(const RadioSettings& settings);
// Sets up the stage; false with a reason (a filter the rate cannot hold).
bool InitRadioStage(RadioStage& stage, const RadioSettings& settings, double sampleRate, std::uint64_t seed,
                    std::string& error);
// The beacon's mean power at the antenna, which the interferers' levels follow.
void SetRadioReference(RadioStage& stage, double signalPower);
// The samples (the channel's output with its noise) through the radio, in place.
void ProcessRadioStage(RadioStage& stage, double* samples, std::size_t count);
