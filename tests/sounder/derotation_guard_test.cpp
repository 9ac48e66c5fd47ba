// The frame derotation's left-over in the history the next search reads: the
// chain once held a wrong lock one preamble period before the frame for good;
// the guard puts it back on the frame, and leaves a beacon received normally
// exactly as the chain without it receives it.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "common/pi.h"
#include "sounder/dsp/doppler.h"
#include "sounder/receiver/receive_pipeline.h"
#include "test_channel.h"

namespace {

struct ChainRun {
    std::vector<int> framePos;
    std::vector<double> dopplerHz;
    std::int64_t undone = 0;
};

// The chain on `samples`; with `forceBlock` > 0, after that block's front
// stages the frame is derotated again as a wrong lock leaves it: from one
// preamble period before the next frame, at `wrongHz`.
ChainRun Receive(const std::vector<std::int16_t>& samples, float dopplerBitsScale, int forceBlock = 0,
                 double wrongHz = 0.0)
{
    Settings settings;
    settings.sampleRate = test_channel::SAMPLE_RATE;
    settings.carrierFrequency = test_channel::CARRIER;
    settings.kalmanLength = 20;
    ApplySettingsDefaults(settings);
    auto dsp = std::make_unique<ReceiverDsp>();
    InitReceiverDsp(*dsp, settings);
    OperatorSwitches switches;
    switches.dfeEnabled = 1;
    switches.dopplerBitsScale = dopplerBitsScale;
    ChainRun run;
    for (std::int16_t sample : samples) {
        if (!CollectSample(*dsp, switches, sample / 32768.0))
            continue;
        FrontStages(*dsp, switches);
        if (static_cast<int>(run.framePos.size()) + 1 == forceBlock) {
            const int wrongLag = dsp->result.framePos + HALF_FRAME_SAMPLES - 2 * 31;
            DerotateFrame(dsp->doppler, dsp->basebandSignal, wrongLag,
                          4 * PI_EXTENDED * wrongHz / test_channel::SAMPLE_RATE);
        }
        MeasureChannel(*dsp);
        EqualiseBlock(*dsp, switches);
        run.framePos.push_back(dsp->result.framePos);
        run.dopplerHz.push_back(dsp->result.dopplerHz);
    }
    run.undone = dsp->derotationGuard.undone;
    return run;
}

}  // namespace

// A frame near the start of the block (lag 22) and a wrong lock left at the
// repeat of its preamble: with 16, 8 or 4 Doppler bits the Doppler estimate
// there gives the same wrong step block after block (−28 to −35 Hz for these
// messages), which kept the chain there; it is back on the frame within the
// guard's blocks, its Doppler near 0 again, for the rest of the run.
TEST(DerotationGuard, AWrongLockAtThePreamblesRepeatIsLeft)
{
    const struct {
        const char* message;
        float dopplerBitsScale;
    } cases[] = {
        {"DE TEST BEACON", 1.0f},
        {"DE TEST BEACON", 0.25f},
        {"G4ABC", 1.0f},
        {"G4ABC", 0.5f},
    };
    constexpr int FORCE = 30;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.message) + ", scale " + std::to_string(c.dopplerBitsScale));
        test_channel::ChannelSetup channel;
        channel.seconds = 8.0;
        channel.carrierOffsetHz = 0.0;
        channel.echoAmplitude = 0.0;
        channel.snrDb = 30.0;
        channel.message = c.message;
        const std::vector<std::int16_t> samples = test_channel::Receive(channel);
        const ChainRun run = Receive(samples, c.dopplerBitsScale, FORCE, 36.6);
        ASSERT_GT(run.framePos.size(), FORCE + 20u);
        const int frame = run.framePos[FORCE - 2];
        ASSERT_LT(frame, 2 * 31) << "the frame near the block's start";
        EXPECT_NE(run.framePos[FORCE], frame) << "the wrong lock taken";
        for (std::size_t b = FORCE + HIDDEN_BLOCKS + 1; b < run.framePos.size(); ++b) {
            EXPECT_EQ(run.framePos[b], frame) << "block " << b + 1;
            EXPECT_LT(std::fabs(run.dopplerHz[b]), 1.0) << "block " << b + 1;
        }
        EXPECT_EQ(run.undone, 1);
    }
}

// A beacon received normally (an echo, carrier offsets, noise down to a few
// dB, a beacon that starts late, every Doppler-bits setting): the guard never
// acts, so the chain's results are those of the chain without it.
TEST(DerotationGuard, ABeaconReceivedNormallyIsNeverTouched)
{
    const struct {
        double offsetHz;
        double snrDb;
        double echo;
        float dopplerBitsScale;
        bool silentStart;
    } cases[] = {
        {0.0, 30.0, 0.0, 2.0f, false}, {1.5, 20.0, 0.5, 2.0f, true},   {-8.0, 10.0, 0.7, 1.0f, false},
        {12.0, 15.0, 0.3, 0.5f, true}, {-3.0, 3.0, 0.5, 0.25f, false}, {20.0, 25.0, 0.0, 2.0f, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("offset " + std::to_string(c.offsetHz) + " Hz, SNR " + std::to_string(c.snrDb));
        test_channel::ChannelSetup channel;
        channel.seconds = 6.0;
        channel.carrierOffsetHz = c.offsetHz;
        channel.snrDb = c.snrDb;
        channel.echoAmplitude = c.echo;
        channel.silentStart = c.silentStart;
        const ChainRun run = Receive(test_channel::Receive(channel), c.dopplerBitsScale);
        EXPECT_GT(run.framePos.size(), 40u);
        EXPECT_EQ(run.undone, 0);
    }
}
