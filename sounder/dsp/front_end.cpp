#include "sounder/dsp/front_end.h"

#include <cmath>

#include "common/pi.h"

const double LOWPASS_TAPS[FILTER_TAP_COUNT] = {
    -0.00177868490585, -0.0103341998675,  -0.00112763430547, 0.00228213234741,  0.00668936140064,  0.00638440522604,
    0.000235942310842, -0.00864959993006, -0.0136725348567,  -0.00910469000385, 0.0048760975508,   0.0203811326578,
    0.0253860155435,   0.0117128495191,   -0.0174006222407,  -0.0455661423886,  -0.0498811611031,  -0.0135906928703,
    0.0624522097793,   0.156547755698,    0.234221010827,    0.264278252776,    0.234221010827,    0.156547755698,
    0.0624522097793,   -0.0135906928703,  -0.0498811611031,  -0.0455661423886,  -0.0174006222407,  0.0117128495191,
    0.0253860155435,   0.0203811326578,   0.0048760975508,   -0.00910469000385, -0.0136725348567,  -0.00864959993006,
    0.000235942310842, 0.00638440522604,  0.00668936140064,  0.00228213234741,  -0.00112763430547, -0.0103341998675,
    -0.00177868490585,
};

Complex LowpassAt(const FrontEnd& frontEnd, int position)
{
    const Complex* x = frontEnd.mixBuffer + position;
    double re = LOWPASS_TAPS[0] * x[0].re;
    double im = LOWPASS_TAPS[0] * x[0].im;
    for (int k = 1; k < FILTER_TAP_COUNT; ++k) {
        re += LOWPASS_TAPS[k] * x[k].re;
        im += LOWPASS_TAPS[k] * x[k].im;
    }
    return {re, im};
}

Complex SoftNormalise(Complex y)
{
    // The power estimate restarts at 1.0 for every sample, so the gain depends
    // on this sample alone.
    double normaliserPower = 1.0;
    const double p = y.re * y.re + y.im * y.im;
    normaliserPower = normaliserPower * (1.0 - NORMALISER_WEIGHT) + p * NORMALISER_WEIGHT;
    const double g = 1.0 / std::sqrt(normaliserPower);
    return {g * y.re, g * y.im};
}

void InitFrontEnd(FrontEnd& frontEnd, double phaseStep)
{
    double theta = 0.0;  // rad, folded below 2π
    for (int i = 0; i < FRAME_SAMPLES; ++i) {
        frontEnd.oscillatorCos[i] = std::cos(theta);
        frontEnd.oscillatorSin[i] = std::sin(theta);
        theta = theta + phaseStep;
        if (theta >= 2 * PI_EXTENDED)
            theta = static_cast<double>(theta - 2 * PI_EXTENDED);
    }
}

namespace {

// Mixed samples of one parity (even or odd index), real and imaginary parts apart.
constexpr int PHASE_LENGTH = (FILTER_TAP_COUNT + FRAME_SAMPLES + 1) / 2;

// Outputs whose sums run together in registers: four AVX vectors of each part.
constexpr int OUTPUT_GROUP = 16;
static_assert(HALF_FRAME_SAMPLES % OUTPUT_GROUP == 0);

// LowpassAt(frontEnd, 2i) for the block's 512 outputs at once. Output i's tap k
// reads mixed sample 2i + k, which lies at i + k/2 among the samples of k's
// parity; so with the parities apart, each tap runs over a group of outputs
// side by side in vector lanes, every output summing its taps 0 to 42 in
// order as LowpassAt does. A group's sums stay in registers through all the
// taps, instead of going to memory and back at every tap.
__attribute__((target_clones("avx2", "default"))) void LowpassAllOutputs(const Complex* __restrict mix,
                                                                         Complex* __restrict out)
{
    double phaseRe[2][PHASE_LENGTH], phaseIm[2][PHASE_LENGTH];
    for (int n = 0; n < FILTER_TAP_COUNT + FRAME_SAMPLES; ++n)
        phaseRe[n % 2][n / 2] = mix[n].re, phaseIm[n % 2][n / 2] = mix[n].im;
    for (int first = 0; first < HALF_FRAME_SAMPLES; first += OUTPUT_GROUP) {
        double re[OUTPUT_GROUP], im[OUTPUT_GROUP];
        for (int i = 0; i < OUTPUT_GROUP; ++i)
            re[i] = LOWPASS_TAPS[0] * phaseRe[0][first + i], im[i] = LOWPASS_TAPS[0] * phaseIm[0][first + i];
        for (int k = 1; k < FILTER_TAP_COUNT; ++k) {
            const double h = LOWPASS_TAPS[k];
            const double* __restrict a = phaseRe[k % 2] + k / 2 + first;
            const double* __restrict b = phaseIm[k % 2] + k / 2 + first;
            for (int i = 0; i < OUTPUT_GROUP; ++i) {
                re[i] += h * a[i];
                im[i] += h * b[i];
            }
        }
        for (int i = 0; i < OUTPUT_GROUP; ++i)
            out[first + i] = SoftNormalise({re[i], im[i]});
    }
}

// × e^(−j(θ + φ)), φ the shift's phase: a carrier `shiftStep` above the
// nominal one comes out at 0 Hz. e^(jφ) turns by one complex product a
// sample, restarted from its exact value every block (the products' rounding
// stays near 1e-13 over 1024 of them).
void MixShifted(FrontEnd& frontEnd, const double* block, Complex* mix)
{
    const Complex step{std::cos(frontEnd.shiftStep), std::sin(frontEnd.shiftStep)};
    Complex turn{std::cos(frontEnd.shiftPhase), std::sin(frontEnd.shiftPhase)};
    for (int i = 0; i < FRAME_SAMPLES; ++i) {
        const double c = frontEnd.oscillatorCos[i], s = frontEnd.oscillatorSin[i];
        const double cosine = c * turn.re - s * turn.im, sine = s * turn.re + c * turn.im;
        mix[i] = {block[i] * cosine, -block[i] * sine};
        turn = Mul(turn, step);
    }
    const double phase = std::fmod(frontEnd.shiftPhase + frontEnd.shiftStep * FRAME_SAMPLES, 2 * PI);
    frontEnd.shiftPhase = phase < 0 ? phase + 2 * PI : phase;
}

}  // namespace

void ShiftMixer(FrontEnd& frontEnd, double shiftHz, int sampleRate)
{
    frontEnd.shifted = true;
    frontEnd.shiftHz = shiftHz;
    frontEnd.shiftStep = 2 * PI * shiftHz / sampleRate;
}

void BasebandFrontEnd(FrontEnd& frontEnd, const double* block, Complex* signal)
{
    Complex* mix = frontEnd.mixBuffer;
    for (int i = 0; i < FILTER_TAP_COUNT; ++i)
        mix[i] = mix[FRAME_SAMPLES + i];
    if (frontEnd.shifted)
        MixShifted(frontEnd, block, mix + FILTER_TAP_COUNT);
    else
        for (int i = 0; i < FRAME_SAMPLES; ++i)  // × e^(−jθ): the carrier comes out at 0 Hz
            mix[FILTER_TAP_COUNT + i] = {block[i] * frontEnd.oscillatorCos[i], -frontEnd.oscillatorSin[i] * block[i]};

    for (int i = 0; i < 2 * HALF_FRAME_SAMPLES; ++i)
        signal[i] = signal[HALF_FRAME_SAMPLES + i];
    LowpassAllOutputs(mix, signal + 2 * HALF_FRAME_SAMPLES);
}
