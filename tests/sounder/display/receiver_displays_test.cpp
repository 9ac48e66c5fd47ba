#include <gtest/gtest.h>

#include <QDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "sounder/display/block_displays.h"
#include "display_fixtures.h"
#include "sounder/receiver/receive_pipeline.h"
#include "test_channel.h"

namespace {

ClockTime FixedClock(const void*) { return {18, 5, 0}; }

// The darkest row of a correl-o-gram or Doppler column (red component).
int DarkestRow(const Picture& picture, int x)
{
    int row = 0;
    for (int y = 1; y < picture.height; ++y)
        if (RedOf(GetPixel(picture, x, y)) < RedOf(GetPixel(picture, x, row)))
            row = y;
    return row;
}

}  // namespace

// The beacon through a two-path channel (echo 2 ms later at half amplitude,
// carrier 1.5 Hz high, 20 dB SNR) into the receive chain, drawing after
// every block as the receiver window does.
TEST(ReceiverDisplays, DrawTheReceiveChainsMeasurements)
{
    test_channel::ChannelSetup channel;
    channel.seconds = 8.0;
    std::printf("channel seed %u\n", channel.seed);
    const std::vector<std::int16_t> samples = test_channel::Receive(channel);

    Settings settings;
    settings.sampleRate = test_channel::SAMPLE_RATE;
    settings.carrierFrequency = test_channel::CARRIER;
    settings.kalmanLength = 20;
    settings.correlogramTimeScale = 1;
    static ReceiverDsp dsp;
    InitReceiverDsp(dsp, settings);
    OperatorSwitches switches;
    ReceiverDisplays displays;
    InitReceiverDisplays(displays);
    std::int32_t timeScale = 1;
    const LocalClock clock{FixedClock, nullptr};
    int blocks = 0;
    for (std::int16_t s : samples) {
        if (!ProcessSample(dsp, switches, s / 32768.0))
            continue;
        ++blocks;
        switches.correlationMarker = dsp.result.framePos;  // the operator has clicked the main peak
        DrawBlockDisplays(displays, dsp, switches, timeScale, clock);
    }
    ASSERT_GT(blocks, 60);
    EXPECT_EQ(displays.correlogramState.correlogramColumn, blocks);

    // The main path on the marker's rows 98/97; the echo 9.6 lags later, 19 rows higher.
    const int column = blocks;
    const int mainRow = DarkestRow(displays.correlogram, column);
    EXPECT_NEAR(mainRow, 97.5, 1.5);
    int echoRow = 60;
    for (int y = 60; y <= 90; ++y)
        if (RedOf(GetPixel(displays.correlogram, column, y)) < RedOf(GetPixel(displays.correlogram, column, echoRow)))
            echoRow = y;
    EXPECT_NEAR(echoRow, 98 - 19, 3);
    EXPECT_LT(RedOf(GetPixel(displays.correlogram, column, echoRow)), 200);
    EXPECT_GT(RedOf(GetPixel(displays.correlogram, column, 150)), 200) << "no path far below";

    // The correlation trace peaks at the frame position.
    int top = CORRELATION_PLOT_HEIGHT, topX = -1;
    for (int x = 0; x < CORRELATION_PLOT_WIDTH; ++x)
        for (int y = 0; y < top; ++y)
            if (GetPixel(displays.correlationPlot, x, y) == TRACE_BLUE) {
                top = y;
                topX = x;
            }
    EXPECT_NEAR(topX, dsp.result.framePos, 1);

    // A carrier 1.5 Hz high reads -1.5 Hz: Doppler row 35 - ⌊-4.5⌋ = 40, tune row 35 - ⌊-3⌋ = 38.
    EXPECT_NEAR(DarkestRow(displays.dopplerPlot, column), 40, 1);
    EXPECT_NEAR(displays.tuneState.tuneLastY, 38.0f, 1.0f);

    // The preamble (two opposite clusters, turned by whatever phase the
    // channel leaves) round radius 15, the data further out round radius 30.
    std::vector<double> preambleRadii, dataRadii;
    for (auto [x, y] : PixelsOf(displays.constellation, PREAMBLE_YELLOW))
        preambleRadii.push_back(std::hypot(x - 50.0, y - 50.0));
    for (auto [x, y] : PixelsOf(displays.constellation, DATA_WHITE))
        dataRadii.push_back(std::hypot(x - 50.0, y - 50.0));
    ASSERT_GT(preambleRadii.size(), 20u);
    ASSERT_GT(dataRadii.size(), 60u);
    auto median = [](std::vector<double> v) {
        std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
        return v[v.size() / 2];
    };
    EXPECT_NEAR(median(preambleRadii), 15.0, 3.0);
    EXPECT_NEAR(median(dataRadii), 30.0, 5.0);

    const std::string dir = std::string(PICTURE_OUTPUT_DIR) + "/receive_chain";
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(dir)));
    const std::pair<const Picture*, const char*> files[] = {{&displays.correlogram, "correlogram.png"},
                                                            {&displays.timeAxis, "time_axis.png"},
                                                            {&displays.correlationPlot, "correlation_plot.png"},
                                                            {&displays.dopplerPlot, "doppler.png"},
                                                            {&displays.tunePlot, "tune.png"},
                                                            {&displays.constellation, "constellation.png"}};
    for (auto [picture, name] : files) {
        std::string error;
        EXPECT_TRUE(SavePng(*picture, dir + "/" + name, error)) << error;
    }
}
