/*
 * Pulse-shapes complex symbols with the 43 symmetric taps of BASE_TAPS and mixes them onto a
 * carrier as 16-bit samples, four per symbol. InitWaveform resets the state and builds the
 * 44-entry polyphase table; until then the taps are zero and the output silent. Each
 * ModulateSymbol call shifts the symbol into the 12-slot history, then for each output phase sums
 * slots 0 to 10 against that phase's taps and rotates the result by the running carrier phase.
 */
#include "common/waveform.h"

#include <cmath>

#include "common/pi.h"

const double BASE_TAPS[BASE_TAP_COUNT] = {
    -0.00037431768913, -0.0210997775123, -0.00582761531675, 0.00202742566687, 0.0109706415249,   0.0132101078099,
    0.00458353148865,  -0.0111409532827, -0.0230555976595,  -0.0199138939836, 0.000877916565828, 0.0285627169488,
    0.0433970433042,   0.0290784514096,  -0.0139534870617,  -0.0636703946324, -0.0853111124469,  -0.0505247884959,
    0.0437692486652,   0.168727502656,   0.274923748625,    0.316544418236,  // centre tap 21
    0.274923748625,    0.168727502656,   0.0437692486652,   -0.0505247884959, -0.0853111124469,  -0.0636703946324,
    -0.0139534870617,  0.0290784514096,  0.0433970433042,   0.0285627169488,  0.000877916565828, -0.0199138939836,
    -0.0230555976595,  -0.0111409532827, 0.00458353148865,  0.0132101078099,  0.0109706415249,   0.00202742566687,
    -0.00582761531675, -0.0210997775123, -0.00037431768913,
};

namespace {

// Outside 0 to 42 a tap reads as 0, so the four-tap sums need no bounds: i 0, k 3 gives n -3 and
// only BASE_TAPS[0] counts.
double BaseTap(int index) { return (index < 0 || index >= BASE_TAP_COUNT) ? 0.0 : BASE_TAPS[index]; }

}  // namespace

// t[4i + k] is the sum of four adjacent base taps over 4: the symbol held for
// four samples, filtered, without the first two samples of the convolution.
void BuildPolyphaseTaps(Waveform& waveform)
{
    for (int i = 0; i <= 10; ++i)
        for (int k = 0; k < SAMPLES_PER_SYMBOL; ++k) {
            // Higher output phases reach earlier base taps; i 10, k 0 sums taps 40 to 43, the last
            // of them 0.
            const int n = 4 * i - k;
            waveform.polyphaseTaps[4 * i + k] = (BaseTap(n) + BaseTap(n + 1) + BaseTap(n + 2) + BaseTap(n + 3)) / 4;
        }
}

void InitWaveform(Waveform& waveform, std::int32_t sampleRate, double carrierFrequency)
{
    waveform = Waveform{};
    waveform.sampleRate = sampleRate;
    waveform.carrierFrequency = carrierFrequency;
    BuildPolyphaseTaps(waveform);
}

void ModulateSymbol(Waveform& waveform, std::int16_t* out, Complex symbol)
{
    // Drops slot 0 and moves each symbol one slot older.
    for (int i = 0; i < HISTORY_LENGTH - 1; ++i)
        waveform.symbolHistory[i] = waveform.symbolHistory[i + 1];
    waveform.symbolHistory[HISTORY_LENGTH - 1] = symbol;

    const double twoPi = 2 * PI;
    for (int k = 0; k < SAMPLES_PER_SYMBOL; ++k) {
        // Slot 11, the symbol just stored, first counts at the next call.
        double inPhase = 0.0;
        double quadrature = 0.0;
        for (int i = 0; i <= 10; ++i) {
            inPhase += waveform.polyphaseTaps[k + 4 * i] * waveform.symbolHistory[i].re;
            quadrature += waveform.polyphaseTaps[k + 4 * i] * waveform.symbolHistory[i].im;
        }
        const double phase = waveform.carrierPhase;
        // In-phase times cosine minus quadrature times sine: the real part of the baseband sample
        // turned by the carrier phase.
        const double sample = OUTPUT_SCALE * (inPhase * std::cos(phase) - quadrature * std::sin(phase));
        out[k] = static_cast<std::int16_t>(std::nearbyint(sample));
        // Step per sample is 2π × carrier / rate: 1800 Hz at 9600 per second is 0.375π rad. One
        // subtraction keeps the phase below 2π only while the step stays below 2π.
        waveform.carrierPhase += 2 * PI * waveform.carrierFrequency / waveform.sampleRate;
        if (waveform.carrierPhase >= twoPi)
            waveform.carrierPhase -= twoPi;
    }
}
