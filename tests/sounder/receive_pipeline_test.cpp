/*
 * Exercises the receive chain one sample at a time: each test builds a ReceiverDsp, fills it with
 * InitReceiverDsp from a Settings, then feeds samples through ProcessSample under an
 * OperatorSwitches and reads the block result. The checks cover when blocks complete, how the
 * input gain reaches the sample block, what silence leaves behind, how the Kalman length is
 * clamped to the equaliser's taps and span, and which measurement choices survive a second
 * InitReceiverDsp.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "sounder/receiver/receive_pipeline.h"

namespace {

// Only the Kalman length differs between tests; the rate (9600 Hz), carrier (1800 Hz) and
// correlogram time scale (1) stay fixed.
Settings DefaultSettings(int kalmanLength)
{
    Settings s;
    s.sampleRate = 9600;
    s.carrierFrequency = 1800;
    s.kalmanLength = kalmanLength;
    s.correlogramTimeScale = 1;
    return s;
}

}  // namespace

TEST(ReceivePipeline, FirstBlockAfter1023SamplesThenEvery1024)
{
    auto dsp = std::make_unique<ReceiverDsp>();
    InitReceiverDsp(*dsp, DefaultSettings(3));
    OperatorSwitches switches;
    std::vector<long> completed;
    // ProcessSample returns true on the sample that completes a block, and n counts from 1, so the
    // first block ends at sample 1023 and later ones every 1024 (1023 + 1024 = 2047).
    for (long n = 1; n <= 4 * 1024; ++n)
        if (ProcessSample(*dsp, switches, 0.25))
            completed.push_back(n);
    EXPECT_EQ(completed, (std::vector<long>{1023, 2047, 3071, 4095}));
    EXPECT_EQ(dsp->blockCount, 4);
}

TEST(ReceivePipeline, InputGainScalesEverySample)
{
    for (float gain : {0.0f, 1.0f, 2.5f, 5.0f}) {
        auto dsp = std::make_unique<ReceiverDsp>();
        InitReceiverDsp(*dsp, DefaultSettings(3));
        OperatorSwitches switches;
        switches.inputGain = gain;
        ProcessSample(*dsp, switches, 0.3);
        // EXPECT_EQ is exact, so the stored sample must be the double product of the gain and the
        // input: for gain 2.5 that is 2.5 * 0.3, computed the same way. The first sample lands at
        // index 1, and index 0 stays zero.
        EXPECT_EQ(dsp->sampleBlock[1], static_cast<double>(gain) * 0.3);
        EXPECT_EQ(dsp->sampleBlock[0], 0.0);
    }
}

TEST(ReceivePipeline, SilenceFindsNothingAndKeepsTheSyncPosition)
{
    for (int dfe : {1, -1}) {
        auto dsp = std::make_unique<ReceiverDsp>();
        InitReceiverDsp(*dsp, DefaultSettings(8));
        OperatorSwitches switches;
        switches.dfeEnabled = dfe;
        // Both values are preset so that silence can be seen to leave syncPos at 123, zero
        // dopplerHz, and pass the old 4.0 on to the display.
        dsp->syncPos = 123;  // as a block with a signal left it
        dsp->result.dopplerHz = 4.0;
        // 1023 samples complete exactly one block, as the first test shows.
        for (int n = 0; n < 1023; ++n)
            ProcessSample(*dsp, switches, 0.0);
        EXPECT_EQ(dsp->result.peakPower, 0.0);
        EXPECT_EQ(dsp->result.framePos, 0);
        EXPECT_EQ(dsp->syncPos, 123);
        EXPECT_EQ(dsp->result.dopplerHz, 0.0);
        EXPECT_EQ(dsp->result.displayDopplerHz, 4.0) << "the displays get the block before's value";
        for (int j = 1; j <= 176; ++j)
            EXPECT_FALSE(std::isnan(dsp->result.equaliserOutputs[j].re));
        if (dfe == 1) {  // zero outputs slice as 1; the box shows the text up to the first unprintable code
            EXPECT_EQ(dsp->result.bitDecisions[176], 1);
            EXPECT_TRUE(dsp->result.messageBoxSet);
        } else {
            EXPECT_FALSE(dsp->result.messageBoxSet);
        }
    }
}

TEST(ReceivePipeline, KalmanLengthIsLimitedToTheBuffers)
{
    struct Case {
        int length, taps, span;
    } cases[] = {{3, 3, 3}, {20, 20, 29}, {513, 513, 768}, {600, 513, 768}, {1, 3, 3}};
    for (const Case& c : cases) {
        auto dsp = std::make_unique<ReceiverDsp>();
        InitReceiverDsp(*dsp, DefaultSettings(c.length));
        EXPECT_EQ(dsp->equaliser.taps, c.taps);
        EXPECT_EQ(dsp->equaliser.span, c.span);
    }
    // The longest equaliser runs a block without reading past the history.
    auto dsp = std::make_unique<ReceiverDsp>();
    InitReceiverDsp(*dsp, DefaultSettings(513));
    OperatorSwitches switches;
    switches.dfeEnabled = 1;
    for (int n = 0; n < 1023; ++n)
        ProcessSample(*dsp, switches, std::sin(0.1 * n));
    EXPECT_FALSE(std::isnan(dsp->displaySignal[1023].re));
}

// A restart (a gap in a replayed recording, a capture restarted live) starts
// the chain afresh but keeps what the operator asked it to measure.
TEST(ReceivePipeline, ARestartKeepsWhatTheRunMeasures)
{
    struct Case {
        bool foreign, detect;
    } cases[] = {{false, false}, {true, false}, {false, true}};
    for (const Case& c : cases) {
        auto dsp = std::make_unique<ReceiverDsp>();
        InitReceiverDsp(*dsp, DefaultSettings(3));
        // In the {false, true} case, foreign is set true after detection is turned on, yet false
        // is expected after the restart: the restart drops that verdict but keeps detectSource.
        SetForeignSource(*dsp->measurementState, c.foreign);
        SetSourceDetection(*dsp->measurementState, c.detect);
        if (c.detect)
            SetForeignSource(*dsp->measurementState, true);  // a verdict the probes gave
        InitReceiverDsp(*dsp, DefaultSettings(3));
        EXPECT_EQ(dsp->measurementState->foreign, c.foreign) << c.foreign << c.detect;
        EXPECT_EQ(dsp->measurementState->detectSource, c.detect) << c.foreign << c.detect;
    }
}
