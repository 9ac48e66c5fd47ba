/*
 * Tests the Doppler stage. EstimateDoppler correlates samples 62 apart from position p to get a
 * phase step per input sample, and adds its negative to an accumulator. DerotateFrame turns the
 * 512 samples from p back by a phase that grows by the given step and is kept in DopplerState.
 * DopplerHz turns a phase step into hertz. The cases pin the sign conventions, how the scale
 * argument picks the number of summed pairs, and how the stored phase is folded.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "sounder/dsp/doppler.h"
#include "sounder/dsp/dsp_constants.h"
#include "common/frame_format.h"

TEST(Doppler, RotatingSignalIsMeasuredAndTurnedBack)
{
    for (double omega : {0.001, -0.004, 0.02}) {
        std::vector<Complex> x(BASEBAND_LENGTH + 1);
        const int p = 37;
        for (int n = 0; n < BASEBAND_LENGTH; ++n)
            x[n] = {std::cos(omega * n + 0.3), std::sin(omega * n + 0.3)};
        double accumulator = 0.0;
        const double r = EstimateDoppler(x.data(), p, 2.0f, accumulator);
        // S has the phase −62ω; r = −62ω / 124 to the constant's twelve digits.
        EXPECT_NEAR(r, -omega / 2, 1e-12);
        // The accumulator started at 0, so it holds exactly −r = ω/2, and twice that is ω, the
        // phase per sample that derotation must take off.
        EXPECT_EQ(accumulator, -r);
        DopplerState state;
        DerotateFrame(state, x.data(), p, 2 * accumulator);
        // After derotation every turned sample keeps the phase of x[p] within 1e-9 rad, and its
        // magnitude stays 1.
        const double phase0 = std::atan2(x[p].im, x[p].re);
        for (int i = 0; i < HALF_FRAME_SAMPLES; ++i)
            ASSERT_NEAR(std::remainder(std::atan2(x[p + i].im, x[p + i].re) - phase0, 2 * M_PI), 0.0, 1e-9) << i;
        EXPECT_NEAR(std::hypot(x[p + 511].re, x[p + 511].im), 1.0, 1e-12);
        EXPECT_EQ(x[p + 512].re, std::cos(omega * (p + 512) + 0.3)) << "only 512 samples are turned";
    }
}

TEST(Doppler, RealPreambleAndSilenceMeasureZero)
{
    std::vector<Complex> x(BASEBAND_LENGTH + 1);
    double accumulator = 0.0;
    EXPECT_EQ(EstimateDoppler(x.data(), 0, 2.0f, accumulator), 0.0);  // sre = 0 becomes 1e-10
    for (int k = 0; k < PREAMBLE_LENGTH; ++k)
        x[10 + 2 * k] = {0.7 * PREAMBLE[k], 0.0};
    EXPECT_EQ(EstimateDoppler(x.data(), 10, 2.0f, accumulator), 0.0);
}

TEST(Doppler, DopplerBitsChooseHowManySymbolPairsAreSummed)
{
    struct Case {
        float scale;
        int lastN;  // the last n summed: 50, 25, 13 and 7 terms
    } cases[] = {{2.0f, 98}, {1.0f, 48}, {0.5f, 24}, {0.25f, 12}};
    for (const Case& c : cases) {
        // One pair at the last n summed with a phase of 0.5, one just beyond with 1.0.
        std::vector<Complex> x(BASEBAND_LENGTH + 1);
        x[c.lastN] = {1.0, 0.0};
        x[c.lastN + 62] = {std::cos(0.5), -std::sin(0.5)};
        x[c.lastN + 2] = {1.0, 0.0};
        x[c.lastN + 64] = {std::cos(1.0), -std::sin(1.0)};
        double accumulator = 0.0;
        // The result is 0.5 × PHASE_PER_INPUT_SAMPLE only if the 1.0 pair at lastN + 2 is left
        // out. For example, scale 2 sums n = 0, 2, …, 98 and stops before 100.
        EXPECT_NEAR(EstimateDoppler(x.data(), 0, c.scale, accumulator), PHASE_PER_INPUT_SAMPLE * 0.5, 1e-15) << c.scale;
    }
}

TEST(Doppler, HertzFromThePhaseStep)
{
    struct Case {
        double carrierOffsetHz;
        int rate;
    } cases[] = {{1.0, 9600}, {-5.0, 9600}, {0.0, 9600}, {2.5, 48000}};
    for (const Case& c : cases) {
        // A carrier received Δf high turns the baseband by 2πΔf per input sample; r is its negative.
        const double r = -2 * M_PI * c.carrierOffsetHz / c.rate;
        // Example: 1 Hz at 9600 gives r = −2π/9600 ≈ −6.5e-4 rad, and DopplerHz returns −1 Hz, so
        // its sign follows r.
        EXPECT_NEAR(DopplerHz(r, c.rate), -c.carrierOffsetHz, 1e-9);
    }
}

TEST(Doppler, DerotationPhaseIsFoldedOnlyFromAbove)
{
    std::vector<Complex> x(BASEBAND_LENGTH + 1);
    DopplerState up;
    DerotateFrame(up, x.data(), 0, 0.1);
    // A step of 0.1 over 512 samples is 51.2 rad, which is folded by 2π into [0, 2π).
    EXPECT_NEAR(up.derotationPhase, std::fmod(51.2, 2 * M_PI), 1e-9);
    EXPECT_LT(up.derotationPhase, 2 * M_PI);
    DopplerState down;
    DerotateFrame(down, x.data(), 0, -0.1);
    DerotateFrame(down, x.data(), 0, -0.1);
    // Negative phase is not folded: two frames at −0.1 sum to −102.4 rad as they are.
    EXPECT_NEAR(down.derotationPhase, -102.4, 1e-9);
}
