/*
 * Runs the receive chain one block at a time. ProcessRadioStage adds the antenna extras (impulse
 * bursts, a carrier, a second QPSK signal), all scaled from referencePower, then filters the whole
 * block, then rewinds the sample counter to apply AGC, hum, DC offset and clipping per sample.
 * InitRadioStage must run first: it checks frequencies against half the rate and seeds both random
 * streams. The sample index, burst countdown, PSK symbol window and AGC envelope persist in
 * RadioStage, so blocks of any length join seamlessly. While referencePower is zero, every antenna
 * extra has zero amplitude.
 */
#include "channel/radio_stage.h"

#include <algorithm>
#include <cmath>

#include "common/pi.h"

namespace {

// Random streams of the radio (the noise uses 100, the fading paths 1 to 4).
constexpr std::uint64_t IMPULSE_STREAM = 200;
constexpr std::uint64_t PSK_STREAM = 201;

// Gaps between bursts are exponential: a Poisson process of the stated rate.
double NextImpulseGap(RadioStage& stage)
{
    const double u = 1.0 - NextUniform(stage.impulses);  // in (0, 1]
    // The mean gap is sampleRate / impulsesPerSecond samples; for example, 9600 Hz at 2 bursts per
    // second gives 4800 samples on average. Called only when impulsesPerSecond > 0.
    return -std::log(u) * stage.sampleRate / stage.settings.impulsesPerSecond;
}

// A raised-cosine pulse of unit peak at t symbols from its centre.
double RaisedCosine(double t)
{
    const double a = PSK_ROLLOFF;
    const double sinc = t == 0.0 ? 1.0 : std::sin(PI * t) / (PI * t);
    const double d = 1.0 - 4.0 * a * a * t * t;
    // At t = ±1/(2·rolloff) both the cosine and d reach zero, and their ratio tends to π/4, so
    // that limit is used.
    if (std::fabs(d) < 1e-9)
        return PI / 4.0 * sinc;
    return sinc * std::cos(PI * a * t) / d;
}

// The second PSK signal at the current sample: random QPSK symbols in
// raised-cosine pulses on its audio carrier, mean power 1.
double PskSample(RadioStage& stage)
{
    const RadioSettings& s = stage.settings;
    const double t = static_cast<double>(stage.sample) / stage.sampleRate * s.pskBaud;  // [symbols]
    // Each pulse reaches PSK_SPAN_SYMBOLS symbols either side, so symbols up to that far ahead of
    // the current one must already be drawn.
    const auto last = static_cast<std::int64_t>(std::floor(t)) + PSK_SPAN_SYMBOLS;
    // 2·6 + 2 = 14 symbols cover every pulse that overlaps t.
    const auto keep = static_cast<std::size_t>(2 * PSK_SPAN_SYMBOLS + 2);
    while (stage.pskNextSymbol <= last) {
        const std::uint64_t bits = NextRandomBits(stage.psk);
        // Two random bits pick the quadrant; ±1/√2 on each part gives each symbol unit power.
        const double re = (bits & 1) ? M_SQRT1_2 : -M_SQRT1_2;
        const double im = (bits & 2) ? M_SQRT1_2 : -M_SQRT1_2;
        stage.pskSymbols.push_back({re, im});
        if (stage.pskSymbols.size() > keep)
            stage.pskSymbols.erase(stage.pskSymbols.begin());
        ++stage.pskNextSymbol;
    }
    Complex sum;
    // The oldest held symbol's index, so symbol k of the window is centred at first + k symbols.
    const auto first = stage.pskNextSymbol - static_cast<std::int64_t>(stage.pskSymbols.size());
    for (std::size_t k = 0; k < stage.pskSymbols.size(); ++k) {
        const double p = RaisedCosine(t - static_cast<double>(first + static_cast<std::int64_t>(k)));
        sum.re += p * stage.pskSymbols[k].re;
        sum.im += p * stage.pskSymbols[k].im;
    }
    // The phase comes from the absolute sample index, so the carrier stays continuous across
    // blocks.
    const double phase = 2.0 * PI * s.pskHz * static_cast<double>(stage.sample) / stage.sampleRate;
    // Raised-cosine pulses of unit peak carry 1 − rolloff/4 of a symbol's power.
    return std::sqrt(2.0 / (1.0 - PSK_ROLLOFF / 4.0)) * (sum.re * std::cos(phase) - sum.im * std::sin(phase));
}

// What arrives at the antenna beside the channel's output and its noise.
double AntennaExtras(RadioStage& stage)
{
    const RadioSettings& s = stage.settings;
    const double p = stage.referencePower;
    double x = 0.0;
    if (s.impulsesPerSecond > 0.0) {
        // The countdown runs only between bursts. When it reaches zero, a burst starts and the
        // next gap is added to what remains, so fractional gaps carry over. At 9600 Hz a burst is
        // lround(9.6) = 10 samples.
        if (stage.burstLeft == 0 && (stage.untilImpulse -= 1.0) <= 0.0) {
            stage.burstLeft = std::max(1, static_cast<int>(std::lround(IMPULSE_SECONDS * stage.sampleRate)));
            stage.untilImpulse += NextImpulseGap(stage);
        }
        if (stage.burstLeft > 0) {
            --stage.burstLeft;
            // Gaussian of variance p·10^(impulseDb/10), so the burst's power stands impulseDb over
            // the beacon's.
            x += std::sqrt(p * std::pow(10.0, s.impulseDb / 10.0)) * NextGaussian(stage.impulses);
        }
    }
    if (s.carrierOn) {
        const double phase = 2.0 * PI * s.carrierHz * static_cast<double>(stage.sample) / stage.sampleRate;
        // A cosine of amplitude A has mean power A²/2, hence the factor 2.
        x += std::sqrt(2.0 * p * std::pow(10.0, s.carrierDb / 10.0)) * std::cos(phase);
    }
    if (s.pskOn)
        x += std::sqrt(p * std::pow(10.0, s.pskDb / 10.0)) * PskSample(stage);
    return x;
}

// The AGC follows the passband's peak envelope (fast up, slowly down) and
// sets the gain that brings it to AGC_TARGET.
double Agc(RadioStage& stage, double x)
{
    const bool fast = stage.settings.agc == AgcSpeed::Fast;
    const double attack = fast ? AGC_FAST_ATTACK_S : AGC_SLOW_ATTACK_S;
    const double decay = fast ? AGC_FAST_DECAY_S : AGC_SLOW_DECAY_S;
    const double level = std::fabs(x);
    const double seconds = level > stage.envelope ? attack : decay;
    // One-pole smoother: fast attack at 9600 Hz gives 1 − exp(−1/19.2) ≈ 0.051 of the difference
    // per sample.
    stage.envelope += (level - stage.envelope) * (1.0 - std::exp(-1.0 / (seconds * stage.sampleRate)));
    const double maxGain = std::pow(10.0, AGC_MAX_GAIN_DB / 20.0);
    // The 1e-30 floor avoids dividing by the envelope's initial zero; the cap is 10^3. An envelope
    // of 0.01 gives a gain of 25.
    stage.agcGain = std::min(maxGain, AGC_TARGET / std::max(stage.envelope, 1e-30));
    return x * stage.agcGain;
}

// Mains hum and the DC offset, at the sound card.
double SoundCard(const RadioStage& stage)
{
    const RadioSettings& s = stage.settings;
    double x = s.dcOffset;
    if (s.humHz > 0.0) {
        const double amplitude = std::pow(10.0, s.humDbfs / 20.0);
        const double t = static_cast<double>(stage.sample) / stage.sampleRate;
        for (int k = 1; k <= s.humHarmonics; ++k)
            x += amplitude / k * std::sin(2.0 * PI * k * s.humHz * t);
    }
    return x;
}

}  // namespace

bool RadioActive(const RadioSettings& s)
{
    // True when any setting would change the samples.
    return s.filterOn || s.agc != AgcSpeed::Off || s.humHz > 0.0 || s.dcOffset != 0.0 || s.clipOn ||
           RadioNeedsReference(s);
}

bool RadioNeedsReference(const RadioSettings& s) { return s.impulsesPerSecond > 0.0 || s.carrierOn || s.pskOn; }

bool InitRadioStage(RadioStage& stage, const RadioSettings& settings, double sampleRate, std::uint64_t seed,
                    std::string& error)
{
    stage = RadioStage{};
    stage.settings = settings;
    stage.sampleRate = sampleRate;
    if (settings.filterOn && !DesignRadioFilter(stage.filter, settings.filter, sampleRate, error))
        return false;
    if (settings.carrierOn && settings.carrierHz >= sampleRate / 2.0) {
        error = "--carrier must lie below half the sample rate";
        return false;
    }
    // Keeps the PSK signal's band, which reaches above pskHz, below half the rate.
    if (settings.pskOn && settings.pskHz + settings.pskBaud >= sampleRate / 2.0) {
        error = "--psk must lie below half the sample rate";
        return false;
    }
    InitRandomSource(stage.impulses, seed, IMPULSE_STREAM);
    InitRandomSource(stage.psk, seed, PSK_STREAM);
    // The first burst also waits a random gap; with untilImpulse at 0 a burst would start on the
    // very first sample.
    if (settings.impulsesPerSecond > 0.0)
        stage.untilImpulse = NextImpulseGap(stage);
    return true;
}

void SetRadioReference(RadioStage& stage, double signalPower) { stage.referencePower = signalPower; }

void ProcessRadioStage(RadioStage& stage, double* samples, std::size_t count)
{
    const RadioSettings& s = stage.settings;
    // Both loops must see the same sample indices, so the first loop advances the counter and it
    // is rewound afterwards, ending at start + count.
    const std::int64_t start = stage.sample;
    if (RadioNeedsReference(s))
        for (std::size_t i = 0; i < count; ++i, ++stage.sample)
            samples[i] += AntennaExtras(stage);
    // The filter runs between the loops, so the AGC, hum and clipping act on the filtered
    // passband.
    if (s.filterOn)
        ProcessRadioFilter(stage.filter, samples, count);
    stage.sample = start;
    // 0 dBFS gives a clip level of 1.0.
    const double clip = std::pow(10.0, s.clipDbfs / 20.0);
    for (std::size_t i = 0; i < count; ++i, ++stage.sample) {
        double x = samples[i];
        if (s.agc != AgcSpeed::Off)
            x = Agc(stage, x);
        x += SoundCard(stage);
        if (s.clipOn)
            x = std::clamp(x, -clip, clip);
        samples[i] = x;
    }
}
