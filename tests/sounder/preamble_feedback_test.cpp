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

#include "receive_pipeline.h"
#include "test_channel.h"

namespace {

// The block as it ran with the first training: every step of ProcessBlock in
// its original order, the training from syncPos before the Doppler stages.
void BlockWithFirstTraining(ReceiverDsp& dsp, const OperatorSwitches& switches)
{
    Equaliser& eq = dsp.equaliser;
    dsp.messageBoxSet = false;
    ++dsp.blockCount;
    std::fill(std::begin(dsp.equaliserOutputs), std::end(dsp.equaliserOutputs), Complex{});
    BasebandFrontEnd(dsp.frontEnd, dsp.sampleBlock, dsp.basebandSignal);
    SearchFrame(dsp.search, dsp.basebandSignal, eq.preambleReferenceRe, dsp.correlogramTimeScale);
    dsp.framePos = dsp.search.framePos;
    dsp.peakPower = dsp.search.peakPower;
    if (dsp.peakPower > 0)
        dsp.syncPos = dsp.framePos;

    ResetWeights(eq);
    ResetCovariance(eq.kalman);
    TrainOnPreamble(eq, dsp.basebandSignal, dsp.syncPos);

    double step = 0.0;
    const double r = EstimateDoppler(dsp.basebandSignal, dsp.framePos, switches.dopplerBitsScale, step);
    DerotateFrame(dsp.doppler, dsp.basebandSignal, dsp.framePos, 2 * step);
    dsp.displayDopplerHz = dsp.dopplerHz;
    dsp.dopplerHz = DopplerHz(r, dsp.sampleRate);

    TrainAndDecide(dsp, switches);
    DecodeBlock(dsp, switches);
}

template <typename T>
bool SameBits(const T* a, const T* b, std::size_t count)
{
    return std::memcmp(a, b, count * sizeof(T)) == 0;
}

template <typename T>
bool SameBits(const std::vector<T>& a, const std::vector<T>& b)
{
    return a.size() == b.size() && SameBits(a.data(), b.data(), a.size());
}

// Every field a block writes, compared bit for bit (NaN included).
void ExpectSameState(const ReceiverDsp& a, const ReceiverDsp& b, const std::string& where)
{
    const Equaliser& ea = a.equaliser;
    const Equaliser& eb = b.equaliser;
    const KalmanState& ka = ea.kalman;
    const KalmanState& kb = eb.kalman;
    EXPECT_TRUE(SameBits(a.basebandSignal, b.basebandSignal, std::size(a.basebandSignal))) << where;
    EXPECT_TRUE(SameBits(a.displaySignal, b.displaySignal, std::size(a.displaySignal))) << where;
    EXPECT_TRUE(SameBits(a.equaliserOutputs, b.equaliserOutputs, std::size(a.equaliserOutputs))) << where;
    EXPECT_TRUE(SameBits(a.bitDecisions, b.bitDecisions, std::size(a.bitDecisions))) << where;
    EXPECT_TRUE(SameBits(&a.peakPower, &b.peakPower, 1)) << where;
    EXPECT_TRUE(SameBits(&a.dopplerHz, &b.dopplerHz, 1)) << where;
    EXPECT_TRUE(SameBits(&a.displayDopplerHz, &b.displayDopplerHz, 1)) << where;
    EXPECT_EQ(a.framePos, b.framePos) << where;
    EXPECT_EQ(a.syncPos, b.syncPos) << where;
    EXPECT_EQ(a.messageBoxSet, b.messageBoxSet) << where;
    EXPECT_EQ(a.messageBoxText, b.messageBoxText) << where;
    EXPECT_TRUE(SameBits(a.decoder.bitAverage, b.decoder.bitAverage, std::size(a.decoder.bitAverage))) << where;
    EXPECT_TRUE(SameBits(&a.doppler.derotationPhase, &b.doppler.derotationPhase, 1)) << where;
    EXPECT_TRUE(SameBits(ea.regressor, eb.regressor)) << where;
    EXPECT_TRUE(SameBits(ea.weights, eb.weights)) << where;
    EXPECT_TRUE(SameBits(ka.unitRe, kb.unitRe) && SameBits(ka.unitIm, kb.unitIm)) << where;
    EXPECT_TRUE(SameBits(ka.diagFactor, kb.diagFactor)) << where;
    EXPECT_TRUE(SameBits(ka.gainRe, kb.gainRe) && SameBits(ka.gainIm, kb.gainIm)) << where;
    EXPECT_TRUE(SameBits(&ka.gainScale, &kb.gainScale, 1)) << where;
}

Settings ReceiverSettings(int kalmanLength)
{
    Settings s;
    s.sampleRate = test_channel::SAMPLE_RATE;
    s.carrierFrequency = static_cast<std::int32_t>(test_channel::CARRIER);
    s.kalmanLength = kalmanLength;
    s.correlogramTimeScale = 1;
    return s;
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
        const std::string where =
            name + " K=" + std::to_string(kalmanLength) + " dfe=" + std::to_string(dfe) + " block " +
            std::to_string(blocks);
        ExpectSameState(*plain, *receiver, where);
        if (::testing::Test::HasFailure())
            return blocks;
    }
    return blocks;
}

// Noise of changing level, with clipped bursts and stretches of silence:
// the equaliser sees everything from nothing to overload.
std::vector<double> RandomRecording(std::size_t samples, std::uint32_t seed)
{
    std::mt19937 random(seed);
    std::normal_distribution<double> gauss(0.0, 1.0);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    std::vector<double> x(samples);
    double level = 0.1;
    for (std::size_t n = 0; n < samples; ++n) {
        if (n % 1500 == 0)
            level = std::pow(10.0, -4.0 + 4.0 * (uniform(random) + 1.0) / 2.0);
        const std::size_t phase = n % 20000;
        if (phase < 700)
            x[n] = 0.0;
        else if (phase < 1000)
            x[n] = uniform(random) > 0 ? 1.0 : -1.0;
        else
            x[n] = level * gauss(random);
    }
    return x;
}

// The beacon through a two-path channel with noise, as 16-bit samples scaled to ±1.
std::vector<double> BeaconRecording(double seconds, double snrDb, std::uint32_t seed)
{
    test_channel::ChannelSetup channel;
    channel.seconds = seconds;
    channel.snrDb = snrDb;
    channel.seed = seed;
    channel.message = "DE TEST BEACON";
    const std::vector<std::int16_t> pcm = test_channel::Receive(channel);
    std::vector<double> x(pcm.size());
    for (std::size_t n = 0; n < pcm.size(); ++n)
        x[n] = pcm[n] / 32767.0;
    return x;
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
    return {{3, 120}, {4, 60}, {5, 60}, {20, 120}, {21, 60}, {100, 20}, {163, 6}, {164, 6}, {200, 4}, {330, 3},
            {513, 3}};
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
    const auto longRecording = BeaconRecording(13.0, 15.0, 77);  // 121 blocks
    for (const LengthCase& c : Lengths()) {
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
    const auto x = BeaconRecording(13.0, 15.0, 77);
    auto dsp = std::make_unique<ReceiverDsp>();
    InitReceiverDsp(*dsp, ReceiverSettings(20));
    OperatorSwitches switches;
    switches.dfeEnabled = 1;
    switches.crcEnabled = 1;
    int decoded = 0;
    for (double s : x)
        if (ProcessSample(*dsp, switches, s) && dsp->messageBoxSet && dsp->messageBoxText == "DE TEST BEACON    ")
            ++decoded;
    EXPECT_GT(decoded, 20);
}

}  // namespace
