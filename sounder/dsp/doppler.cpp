/*
 * Estimates a block's Doppler shift from the phase turned between the preamble and its repeat one
 * period later. It also derotates half a frame with a running phase that DopplerState carries from
 * call to call.
 */
#include "sounder/dsp/doppler.h"

#include <cmath>

#include "sounder/dsp/dsp_constants.h"
#include "common/frame_format.h"
#include "common/pi.h"

double EstimateDoppler(const Complex* x, int p, float dopplerBitsScale, double& accumulator)
{
    const int nMax = static_cast<int>(std::floor(dopplerBitsScale * (PREAMBLE_LENGTH - PREAMBLE_PERIOD)));
    double sre = 0.0, sim = 0.0;
    // Sums a × conj(b) over every second sample up to nMax; the angle of that sum is the phase
    // turned over one preamble period.
    for (int n = 0; n <= nMax; n += 2) {
        const Complex a = x[p + n];
        const Complex b = x[p + n + PREAMBLE_PERIOD_SAMPLES];
        sre += a.re * b.re + a.im * b.im;
        sim += a.im * b.re - a.re * b.im;
    }
    // With the nudge, an all-zero sum gives atan2(0, 1e-10) = 0.
    if (sre == 0.0)
        sre = 1e-10;
    const double r = PHASE_PER_INPUT_SAMPLE * std::atan2(sim, sre);
    accumulator -= r;
    return r;
}

void DerotateFrame(DopplerState& doppler, Complex* x, int p, double step)
{
    for (int i = 0; i < HALF_FRAME_SAMPLES; ++i) {
        const double theta = doppler.derotationPhase;
        x[p + i] = Mul(x[p + i], {std::cos(theta), -std::sin(theta)});
        doppler.derotationPhase += step;
        if (doppler.derotationPhase >= 2 * PI_EXTENDED)
            doppler.derotationPhase = static_cast<double>(doppler.derotationPhase - 2 * PI_EXTENDED);
    }
}

double DopplerHz(double r, int sampleRate) { return static_cast<double>(r * sampleRate / (2 * PI_EXTENDED)); }
