// End to end: the beacon's samples through a simulated channel, then through
// the path live audio takes (2048-byte buffers, the clock-offset resampler,
// ProcessSample and the block pipeline).
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "sounder/receiver/clock_resampler.h"
#include "common/frame_format.h"
#include "sounder/receiver/parallel_receiver.h"
#include "sounder/receiver/receive_pipeline.h"
#include "sounder/app/receiver_handlers.h"
#include "receiver_state.h"
#include "test_channel.h"

namespace {

struct BlockRecord {
    int framePos = 0;
    double dopplerHz = 0.0;
    double displayDopplerHz = 0.0;
    std::string box;  // the message box's text after the block
    std::int32_t bits[FRAME_DATA_SYMBOLS + 1] = {};
};

Settings ReceiverSettings(int kalmanLength, double clockOffsetPpm)
{
    Settings s;
    s.sampleRate = test_channel::SAMPLE_RATE;
    s.carrierFrequency = test_channel::CARRIER;
    s.kalmanLength = kalmanLength;
    s.correlogramTimeScale = 1;
    s.sampleRateOffset = static_cast<long double>(clockOffsetPpm) / 1000000.0L;
    return s;
}

std::vector<BlockRecord> RunReceiver(const std::vector<std::int16_t>& samples, const OperatorSwitches& switches,
                                     const Settings& settings)
{
    auto dsp = std::make_unique<ReceiverDsp>();
    InitReceiverDsp(*dsp, settings);
    ClockResampler resampler;
    InitClockResampler(resampler, settings.sampleRateOffset);
    std::vector<BlockRecord> blocks;
    std::string box;
    const BlockCallback onBlock = [&](int) {
        BlockRecord r;
        r.framePos = dsp->result.framePos;
        r.dopplerHz = dsp->result.dopplerHz;
        r.displayDopplerHz = dsp->result.displayDopplerHz;
        if (dsp->result.messageBoxSet)
            box = dsp->result.messageBoxText;
        r.box = box;
        std::copy(std::begin(dsp->result.bitDecisions), std::end(dsp->result.bitDecisions), r.bits);
        blocks.push_back(r);
    };
    for (std::size_t start = 0; start < samples.size(); start += CAPTURE_BUFFER_SAMPLES) {
        std::uint8_t bytes[CAPTURE_BUFFER_BYTES];
        const std::size_t recorded = PackCaptureBuffer(samples.data() + start, samples.size() - start, bytes);
        HandleFilledBuffer(resampler, *dsp, switches, bytes, sizeof bytes, recorded, onBlock);
    }
    return blocks;
}

OperatorSwitches Switches(int dfe, int crc)
{
    OperatorSwitches s;
    s.dfeEnabled = dfe;
    s.crcEnabled = crc;
    return s;
}

const std::string TEST_BITS = BuildBitString(BuildMessageBlocks("TEST"));

}  // namespace

TEST(ReceiveChain, DecodesTheBeaconThroughAnEchoNoiseAndAFrequencyOffset)
{
    test_channel::ChannelSetup channel;
    std::printf("channel seed %u\n", channel.seed);
    const std::vector<std::int16_t> rx = test_channel::Receive(channel);

    struct Case {
        int crc;
        std::string box;
    } cases[] = {
        {1, "TEST" + std::string(14, ' ')},
        {-1, "TEST" + std::string(14, ' ') + "8871"},  // the unsent last bit decides as 1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.crc);
        const std::vector<BlockRecord> blocks = RunReceiver(rx, Switches(1, c.crc), ReceiverSettings(20, 0.0));
        ASSERT_GT(blocks.size(), 40u);
        const int framePos = blocks[2].framePos;
        std::vector<double> doppler;
        for (std::size_t b = 2; b < blocks.size(); ++b) {
            SCOPED_TRACE(b + 1);
            EXPECT_EQ(blocks[b].framePos, framePos);
            // The third block finds the recording's first frame, which the
            // beacon starts at preamble position 1 from an empty pulse history.
            if (b < 3)
                continue;
            // The estimate is biased by about -0.2 Hz here (its last product
            // reaches the first data symbol; the pulse tails of the data and the
            // echo's copy of them leak into the preamble: -0.16 Hz on a clean
            // beacon) and scatters with a deviation of about 0.1 Hz at 20 dB:
            // a single block within 0.8 Hz, the median within 0.3 Hz.
            EXPECT_NEAR(blocks[b].dopplerHz, -1.5, 0.8);
            doppler.push_back(blocks[b].dopplerHz);
            EXPECT_EQ(blocks[b].displayDopplerHz, blocks[b - 1].dopplerHz);
            for (int j = 1; j <= 175; ++j)
                ASSERT_EQ(blocks[b].bits[j], TEST_BITS[static_cast<std::size_t>(j - 1)] - '0') << "bit " << j;
            EXPECT_EQ(blocks[b].bits[176], 1);
            EXPECT_EQ(blocks[b].box, c.box);
        }
        std::sort(doppler.begin(), doppler.end());
        EXPECT_NEAR(doppler[doppler.size() / 2], -1.5, 0.3);
    }
}

TEST(ReceiveChain, WithTheEqualiserOffTheBoxAndDecisionsStay)
{
    test_channel::ChannelSetup channel;
    channel.seconds = 2.0;
    const std::vector<BlockRecord> blocks =
        RunReceiver(test_channel::Receive(channel), Switches(-1, -1), ReceiverSettings(20, 0.0));
    ASSERT_GT(blocks.size(), 10u);
    for (const BlockRecord& b : blocks) {
        EXPECT_EQ(b.box, "");
        EXPECT_TRUE(std::all_of(std::begin(b.bits), std::end(b.bits), [](std::int32_t v) { return v == 0; }));
    }
    EXPECT_NEAR(blocks.back().dopplerHz, -1.5, 0.5) << "Doppler is measured with the equaliser off too";
}

TEST(ReceiveChain, ClockOffsetCorrectionHoldsTheFrame)
{
    test_channel::ChannelSetup channel;
    channel.seconds = 12.0;
    channel.clockOffsetPpm = 200.0;
    channel.snrDb = 30.0;
    const std::vector<std::int16_t> rx = test_channel::Receive(channel);

    auto spread = [](const std::vector<BlockRecord>& blocks) {
        int lo = 511, hi = 0;
        for (std::size_t b = 3; b < blocks.size(); ++b) {
            lo = std::min(lo, blocks[b].framePos);
            hi = std::max(hi, blocks[b].framePos);
        }
        return hi - lo;
    };
    // 200 ppm of 1024 samples is 0.2 input samples a block, 0.1 lag: over
    // about 110 blocks the frame moves some 11 lags.
    const std::vector<BlockRecord> drifting = RunReceiver(rx, Switches(1, 1), ReceiverSettings(20, 0.0));
    EXPECT_GE(spread(drifting), 8);
    const std::vector<BlockRecord> corrected = RunReceiver(rx, Switches(1, 1), ReceiverSettings(20, 200.0));
    EXPECT_LE(spread(corrected), 1);
    EXPECT_EQ(corrected.back().box, "TEST" + std::string(14, ' '));
}

// The window's chain (live capture and replays in the window) splits each
// Kalman update of a long equaliser over its threads, and hands on every block
// bit for bit as in one thread; after a restart of the chain (capture back
// after a loss) it splits again on the same threads. Shorter equalisers stay
// in one thread, where the split would be slower.
TEST(ReceiveChain, TheWindowsChainSplitsLongEqualisersOverItsThreadsBitForBit)
{
    test_channel::ChannelSetup channel;
    channel.seconds = 0.6;
    const std::vector<std::int16_t> rx = test_channel::Receive(channel);
    const auto start = [](int kalmanLength, int threads) {
        auto state = std::make_unique<ReceiverState>();
        state->settings = ReceiverSettings(kalmanLength, 0.0);
        state->threads = threads;
        HandleInitDialog(*state, [](ReceiverState&, std::string&) { return true; });
        state->switches.dfeEnabled = 1;
        return state;
    };
    const std::unique_ptr<ReceiverState> one = start(MIN_SPLIT_KALMAN_LENGTH, 1);
    const std::unique_ptr<ReceiverState> two = start(MIN_SPLIT_KALMAN_LENGTH, 2);
    EXPECT_EQ(one->dsp.equaliser.kalmanThreads, nullptr);
    ASSERT_NE(two->kalmanThreads, nullptr);
    EXPECT_EQ(two->dsp.equaliser.kalmanThreads, two->kalmanThreads.get());
    EXPECT_EQ(start(MIN_SPLIT_KALMAN_LENGTH - 1, 2)->dsp.equaliser.kalmanThreads, nullptr);
    for (int run = 0; run < 2; ++run) {
        for (std::size_t at = 0; at < rx.size(); at += CAPTURE_BUFFER_SAMPLES) {
            std::uint8_t bytes[CAPTURE_BUFFER_BYTES];
            const std::size_t recorded = PackCaptureBuffer(rx.data() + at, rx.size() - at, bytes);
            OnCaptureBuffer(*one, bytes, sizeof bytes, recorded);
            OnCaptureBuffer(*two, bytes, sizeof bytes, recorded);
            ASSERT_EQ(one->blocks, two->blocks);
            receiver_state::ExpectSameState(one->dsp, two->dsp, "block " + std::to_string(one->blocks));
            if (::testing::Test::HasFailure())
                return;
        }
        const KalmanThreads* team = two->kalmanThreads.get();
        InitReceiveChain(*one);
        InitReceiveChain(*two);
        EXPECT_EQ(two->dsp.equaliser.kalmanThreads, team) << "the same threads after a restart";
    }
    EXPECT_GE(one->blocks, 2 * static_cast<std::int64_t>(rx.size() / FRAME_SAMPLES) - 2);
}
