// The receive chain spread over threads hands on every block exactly as the
// one-thread chain leaves it: every field and every measurement compared bit
// for bit, block by block, over noise and a beacon recording, for several
// thread counts, with the Kalman lengths on both sides of the 80-feedback-tap
// boundary: blocks side by side below it, each Kalman update split over the
// threads above it. The measurement stage runs on the pool in block order, or
// before SubmitBlock returns when the caller asks for it.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "sounder/receiver/parallel_receiver.h"
#include "receiver_state.h"

namespace {

using namespace receiver_state;

std::vector<double> NoiseThenBeacon()
{
    std::vector<double> x = RandomRecording(30 * FRAME_SAMPLES, 3141);
    const std::vector<double> beacon = BeaconThroughChannel(7.0, 12.0, 2718);
    x.insert(x.end(), beacon.begin(), beacon.end());
    return x;
}

enum class Mode {
    Whole,   // every block whole in the calling thread
    Blocks,  // blocks side by side on the threads
    Split,   // every Kalman update split over the threads
};

struct Case {
    int kalmanLength;
    int threads;
    Mode mode;   // what the receiver must choose
    int blocks;  // the last ones of the recording
    MeasurementTiming timing = MeasurementTiming::Deferred;
};

TEST(ParallelReceiver, EveryBlockAsTheOneThreadChainLeavesIt)
{
    const std::vector<double> recording = NoiseThenBeacon();
    const Case cases[] = {{3, 2, Mode::Blocks, 95},
                          {20, 2, Mode::Blocks, 95},
                          {20, 3, Mode::Blocks, 95},
                          {20, 8, Mode::Blocks, 95},
                          {163, 3, Mode::Blocks, 12},
                          {164, 2, Mode::Whole, 6},
                          {MIN_SPLIT_KALMAN_LENGTH - 1, 2, Mode::Whole, 2},
                          {MIN_SPLIT_KALMAN_LENGTH, 3, Mode::Split, 3},
                          {513, 2, Mode::Split, 2},
                          {20, 1, Mode::Whole, 20},
                          {20, 2, Mode::Blocks, 95, MeasurementTiming::AtSubmit},
                          {20, 3, Mode::Blocks, 95, MeasurementTiming::AtSubmit}};
    for (const Case& c : cases) {
        const std::size_t samples = std::min(recording.size(), static_cast<std::size_t>(c.blocks) * FRAME_SAMPLES);
        const std::vector<double> x(recording.end() - static_cast<long>(samples), recording.end());
        for (std::int32_t dfe : {1, -1}) {
            const bool atSubmit = c.timing == MeasurementTiming::AtSubmit;
            const std::string name = "K=" + std::to_string(c.kalmanLength) + " threads=" + std::to_string(c.threads) +
                                     " dfe=" + std::to_string(dfe) + (atSubmit ? " measured at submit" : "");
            SCOPED_TRACE(name);
            OperatorSwitches switches;
            switches.dfeEnabled = dfe;
            switches.crcEnabled = 1;
            switches.dataBitAverage = 10;  // the decoder carries state from block to block
            auto reference = std::make_unique<ReceiverDsp>();
            InitReceiverDsp(*reference, ReceiverSettings(c.kalmanLength));
            std::size_t referenceNext = 0;
            // The one-thread chain a block ahead: the block just submitted, for the measurement at submit.
            auto ahead = std::make_unique<ReceiverDsp>();
            InitReceiverDsp(*ahead, ReceiverSettings(c.kalmanLength));
            std::size_t aheadNext = 0;
            std::int64_t delivered = 0;
            std::int64_t detected = 0;
            ParallelReceiver receiver;
            InitParallelReceiver(
                receiver, ReceiverSettings(c.kalmanLength), switches, c.threads,
                [&](const ReceiverDsp& block, double time) {
                    ++delivered;
                    while (referenceNext < x.size() && !ProcessSample(*reference, switches, x[referenceNext++])) {
                    }
                    EXPECT_EQ(time, static_cast<double>(delivered));
                    const std::string where = name + " block " + std::to_string(delivered);
                    ExpectSameState(*reference, block, where);
                    ExpectSameMeasurement(reference->result.measurement, block.result.measurement, where);
                    detected += block.result.measurement.detected;
                },
                c.timing);
            EXPECT_EQ(receiver.parallel, c.mode == Mode::Blocks);
            EXPECT_EQ(receiver.kalmanThreads != nullptr, c.mode == Mode::Split);
            EXPECT_EQ(receiver.front->equaliser.kalmanThreads, receiver.kalmanThreads.get());
            std::int64_t submitted = 0;
            for (double s : x)
                if (AddSample(receiver, s)) {
                    SubmitBlock(receiver, static_cast<double>(++submitted));
                    if (!atSubmit)
                        continue;
                    while (aheadNext < x.size() && !ProcessSample(*ahead, switches, x[aheadNext++])) {
                    }
                    ExpectSameMeasurement(ahead->result.measurement, receiver.front->result.measurement,
                                          name + " submitted block " + std::to_string(submitted));
                }
            FinishBlocks(receiver);
            EXPECT_EQ(delivered, submitted);
            EXPECT_EQ(submitted, static_cast<std::int64_t>(x.size() / FRAME_SAMPLES));
            if (c.mode == Mode::Blocks) {
                EXPECT_GT(detected, c.blocks / 3) << "the measurements compared are of a beacon";
            }
            if (HasFailure())
                return;
        }
    }
}

// A headless replay draws nothing: its blocks leave the display filter out,
// and every other field comes out as the drawing chain's.
TEST(ParallelReceiver, WithNothingToDrawOnlyTheDisplaySignalIsLeftOut)
{
    const std::vector<double> recording = NoiseThenBeacon();
    const std::vector<double> x(recording.end() - 40 * FRAME_SAMPLES, recording.end());
    OperatorSwitches switches;
    switches.dfeEnabled = 1;
    switches.crcEnabled = 1;
    auto drawn = std::make_unique<ReceiverDsp>();
    InitReceiverDsp(*drawn, ReceiverSettings(20));
    std::size_t next = 0;
    std::int64_t delivered = 0;
    ParallelReceiver receiver;
    InitParallelReceiver(receiver, ReceiverSettings(20), switches, 2, [&](const ReceiverDsp& block, double) {
        ++delivered;
        while (next < x.size() && !ProcessSample(*drawn, switches, x[next++])) {
        }
        const std::string where = "block " + std::to_string(delivered);
        const auto zero = [](const Complex& c) { return c.re == 0.0 && c.im == 0.0; };
        if (delivered > 2) {  // the display signal shows the two blocks before the newest
            EXPECT_FALSE(std::all_of(std::begin(drawn->displaySignal), std::end(drawn->displaySignal), zero)) << where;
        }
        EXPECT_TRUE(std::all_of(std::begin(block.displaySignal), std::end(block.displaySignal), zero)) << where;
        // The display signal is an output only: clearing it changes nothing that follows.
        std::fill(std::begin(drawn->displaySignal), std::end(drawn->displaySignal), Complex{});
        ExpectSameState(*drawn, block, where);
        ExpectSameMeasurement(drawn->result.measurement, block.result.measurement, where);
    });
    LeaveOutDisplaySignal(receiver);
    std::int64_t submitted = 0;
    for (double s : x)
        if (AddSample(receiver, s))
            SubmitBlock(receiver, static_cast<double>(++submitted));
    FinishBlocks(receiver);
    EXPECT_EQ(delivered, 40);
}

}  // namespace
