// The block shifts the preamble references into the feedback taps instead of
// running a first training on the preamble whose weights and covariance are
// reset straight after. Proven here bit for bit: the block with that training
// run in full, written out plainly below, against the receiver's block, over
// long noise and beacon recordings, at Kalman lengths on both sides of every
// boundary (feedback taps 0, 1, 80, 81, beyond 160), DFE on and off. Every
// field of the state is compared after every block.
//
// SOUNDER_SWEEP_ALL_LENGTHS=1 runs every Kalman length 3..513 instead of the
// table (minutes; scripts/sweep-preamble-feedback).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "sounder/receiver/receive_pipeline.h"
#include "receiver_state.h"

namespace {

using namespace receiver_state;

// The block as it ran with the first training: every step of ProcessBlock in
// its original order, the training from syncPos before the Doppler stages.
void BlockWithFirstTraining(ReceiverDsp& dsp, const OperatorSwitches& switches)
{
    Equaliser& eq = dsp.equaliser;
    dsp.result.messageBoxSet = false;
    ++dsp.blockCount;
    std::fill(std::begin(dsp.result.equaliserOutputs), std::end(dsp.result.equaliserOutputs), Complex{});
    BasebandFrontEnd(dsp.frontEnd, dsp.sampleBlock, dsp.basebandSignal);
    SearchFrame(dsp.search, dsp.basebandSignal, eq.preambleReferenceRe, dsp.correlogramTimeScale);
    dsp.result.framePos = dsp.search.framePos;
    dsp.result.peakPower = dsp.search.peakPower;
    if (dsp.result.peakPower > 0)
        dsp.syncPos = dsp.result.framePos;

    ResetWeights(eq);
    ResetCovariance(eq.kalman);
    TrainOnPreamble(eq, dsp.basebandSignal, dsp.syncPos);

    double step = 0.0;
    const double r = EstimateDoppler(dsp.basebandSignal, dsp.result.framePos, switches.dopplerBitsScale, step);
    DerotateFrame(dsp.doppler, dsp.basebandSignal, dsp.result.framePos, 2 * step);
    dsp.result.displayDopplerHz = dsp.result.dopplerHz;
    dsp.result.dopplerHz = DopplerHz(r, dsp.sampleRate);

    TrainAndDecide(dsp, switches);
    DecodeBlock(dsp, switches);
}

// Runs `samples` through both blocks side by side, comparing after each block;
// returns the number of blocks.
int CompareBothWays(const std::vector<double>& samples, int kalmanLength, std::int32_t dfe, const std::string& name)
{
    auto plain = std::make_unique<ReceiverDsp>();
    auto receiver = std::make_unique<ReceiverDsp>();
    InitReceiverDsp(*plain, ReceiverSettings(kalmanLength));
    InitReceiverDsp(*receiver, ReceiverSettings(kalmanLength));
    OperatorSwitches switches;
    switches.dfeEnabled = dfe;
    switches.crcEnabled = 1;
    int blocks = 0;
    for (double s : samples) {
        // ProcessSample's collection, then the plain block.
        plain->blockIndex = (plain->blockIndex + 1) % FRAME_SAMPLES;
        plain->sampleBlock[plain->blockIndex] = static_cast<double>(switches.inputGain) * s;
        const bool plainDone = plain->blockIndex == FRAME_SAMPLES - 1;
        if (plainDone)
            BlockWithFirstTraining(*plain, switches);
        const bool done = ProcessSample(*receiver, switches, s);
        EXPECT_EQ(done, plainDone);
        if (!done)
            continue;
        ++blocks;
        const std::string where = name + " K=" + std::to_string(kalmanLength) + " dfe=" + std::to_string(dfe) +
                                  " block " + std::to_string(blocks);
        ExpectSameState(*plain, *receiver, where);
        if (::testing::Test::HasFailure())
            return blocks;
    }
    return blocks;
}

struct LengthCase {
    int kalmanLength;
    int blocks;  // of each recording
};

std::vector<LengthCase> Lengths()
{
    if (const char* all = std::getenv("SOUNDER_SWEEP_ALL_LENGTHS"); all && std::string(all) == "1") {
        std::vector<LengthCase> every;
        for (int k = MIN_KALMAN_LENGTH; k <= MAX_KALMAN_LENGTH; ++k)
            every.push_back({k, k <= 163 ? 60 : 12});
        return every;
    }
    // Feedback taps 0 and 1 (K 3..5), ordinary lengths, 80 and 81 taps (K 163,
    // 164), 99 (200), beyond 160 (K 330, 513: more than two blocks' shifts).
    return {{3, 120}, {4, 60},  {5, 60},  {20, 120}, {21, 60}, {100, 20},
            {163, 6}, {164, 6}, {200, 4}, {330, 3},  {513, 3}};
}

TEST(PreambleFeedback, SameAsTheFirstTrainingOnNoise)
{
    for (const LengthCase& c : Lengths()) {
        const std::uint32_t seed = 1201u + static_cast<std::uint32_t>(c.kalmanLength);
        const auto x = RandomRecording(static_cast<std::size_t>(c.blocks) * FRAME_SAMPLES, seed);
        for (std::int32_t dfe : {1, -1}) {
            SCOPED_TRACE("noise seed " + std::to_string(seed));
            EXPECT_EQ(CompareBothWays(x, c.kalmanLength, dfe, "noise"), c.blocks);
            if (HasFailure())
                return;
        }
    }
}

TEST(PreambleFeedback, SameAsTheFirstTrainingOnTheBeacon)
{
    const auto longRecording = BeaconThroughChannel(13.0, 15.0, 77);  // 121 blocks
    const bool sweep = Lengths().size() > 100;
    for (const LengthCase& c : Lengths()) {
        if (!sweep && c.kalmanLength > 200)
            continue;  // the noise runs cover the longest registers
        const std::size_t samples = std::min(longRecording.size(), static_cast<std::size_t>(c.blocks) * FRAME_SAMPLES);
        const std::vector<double> x(longRecording.begin(), longRecording.begin() + static_cast<long>(samples));
        for (std::int32_t dfe : {1, -1}) {
            CompareBothWays(x, c.kalmanLength, dfe, "beacon");
            if (HasFailure())
                return;
        }
    }
}

// The messages prove the recording exercised the decisions, not just the training.
TEST(PreambleFeedback, BeaconRecordingDecodesItsMessage)
{
    const auto x = BeaconThroughChannel(13.0, 15.0, 77);
    auto dsp = std::make_unique<ReceiverDsp>();
    InitReceiverDsp(*dsp, ReceiverSettings(20));
    OperatorSwitches switches;
    switches.dfeEnabled = 1;
    switches.crcEnabled = 1;
    int decoded = 0;
    for (double s : x)
        if (ProcessSample(*dsp, switches, s) && dsp->result.messageBoxSet &&
            dsp->result.messageBoxText == "DE TEST BEACON    ")
            ++decoded;
    EXPECT_GT(decoded, 20);
}

}  // namespace
