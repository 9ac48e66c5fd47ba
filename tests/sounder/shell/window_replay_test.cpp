// A beacon recording through a two-path channel, replayed through the real
// window (offscreen) by the WAV capture backend into the capture ring, exactly
// as live capture delivers it: the displays and the message box must show the
// channel; paced in real time it must end in the same state.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <sndfile.h>

#include "../receiver_state.h"
#include "../test_channel.h"
#include "sounder/window/window_capture.h"
#include "platform/capture_recording.h"
#include "sounder/app/headless_replay.h"
#include "sounder/display/correlogram.h"
#include "qt_test_application.h"
#include "sounder/app/live_capture.h"
#include "sounder/window/receiver_window.h"
#include "run_command.h"
#include "platform/wav_file.h"
#include "platform/wav_input.h"

namespace {

// The darkest row of `column` in rows first..last-1 (clipped to the picture).
int DarkestRow(const Picture& picture, int column, int first, int last)
{
    int best = std::max(first, 0);
    for (int y = best; y < std::min(last, picture.height); ++y) {
        if (RedOf(GetPixel(picture, column, y)) < RedOf(GetPixel(picture, column, best))) {
            best = y;
        }
    }
    return best;
}

// Rows of `column` darker than `threshold`, grouped into runs; the centre of each run.
std::vector<double> DarkRunCentres(const Picture& picture, int column, int threshold)
{
    std::vector<double> centres;
    int start = -1;
    for (int y = 0; y <= picture.height; ++y) {
        const bool dark = y < picture.height && RedOf(GetPixel(picture, column, y)) < threshold;
        if (dark && start < 0) {
            start = y;
        } else if (!dark && start >= 0) {
            centres.push_back((start + y - 1) / 2.0);
            start = -1;
        }
    }
    return centres;
}

// A fresh scratch directory `name` holding the channel's recording as
// recording.wav; returns the recording's path (empty when it cannot be written).
std::string FreshRecording(const std::string& name, const test_channel::ChannelSetup& channel)
{
    // The pid keeps apart the same test run from other build trees at the same time.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / (name + "_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::printf("channel seed %u\n", channel.seed);
    const std::string wavPath = (dir / "recording.wav").string();
    std::string error;
    if (!WriteWavMono16(wavPath, test_channel::SAMPLE_RATE, test_channel::Receive(channel), error)) {
        ADD_FAILURE() << error;
        return {};
    }
    return wavPath;
}

// The receiver window (offscreen) replaying a recording as the program sets
// it up, STANAG.SET beside the recording.
struct ReplayWindow {
    std::unique_ptr<ReceiverState> state;
    std::unique_ptr<ReceiverWindow> dialog;
    std::unique_ptr<LiveCapture> capture;
    bool open = false;  // capture not yet stopped, the window not yet ended
    ~ReplayWindow();
};

// Stops capture and ends the window (STANAG.SET written); once.
void EndReplayWindow(ReplayWindow& window)
{
    if (!window.open)
        return;
    window.open = false;
    StopCapture(window.capture->ring, window.capture->device);
    window.dialog->EndWindow();
}

ReplayWindow::~ReplayWindow() { EndReplayWindow(*this); }

// Opens `wavPath` in `window` and shows it; false when the replay did not
// start. `prepare` changes the state before the window is made.
bool OpenReplayWindow(ReplayWindow& window, const std::string& wavPath, bool paced,
                      const std::function<void(ReceiverState&)>& prepare = {})
{
    window.state = std::make_unique<ReceiverState>();
    window.state->settingsPath = (std::filesystem::path(wavPath).parent_path() / "STANAG.SET").string();
    if (prepare)
        prepare(*window.state);
    window.dialog = std::make_unique<ReceiverWindow>(*window.state, true);
    window.capture = std::make_unique<LiveCapture>();
    window.dialog->Initialise(ReplayCaptureStarter(*window.capture, *window.dialog, wavPath, paced));
    window.open = true;
    if (window.dialog->Ended())
        return false;
    window.dialog->show();
    return true;
}

TEST(WindowReplay, TwoPathsTheirDopplerAndTheStationMessageShow)
{
    TestApplication();
    test_channel::ChannelSetup channel;  // echo 2 ms later at half amplitude, +1.5 Hz, 20 dB SNR
    channel.seconds = 20.0;
    channel.message = "DE TEST BEACON";
    const std::string wavPath = FreshRecording("window_replay_test", channel);
    ASSERT_FALSE(wavPath.empty());
    const std::filesystem::path dir = std::filesystem::path(wavPath).parent_path();
    if (const char* keep = std::getenv("WINDOW_REPLAY_WAV")) {  // the recording, to replay by hand
        std::filesystem::copy_file(wavPath, keep, std::filesystem::copy_options::overwrite_existing);
    }

    ReplayWindow window;
    ASSERT_TRUE(
        OpenReplayWindow(window, wavPath, false, [](ReceiverState& state) { state.settings.kalmanLength = 20; }));
    ReceiverState* state = window.state.get();
    ReceiverWindow& dialog = *window.dialog;
    LiveCapture* capture = window.capture.get();
    QTest::mouseClick(dialog.controls.dfeButton, Qt::LeftButton);
    QTest::mouseClick(dialog.controls.crcButton, Qt::LeftButton);
    ASSERT_EQ(state->switches.dfeEnabled, 1);
    ASSERT_EQ(state->switches.crcEnabled, 1);

    const std::int64_t buffers = ReplayAsFastAsPossible(*capture);
    EXPECT_TRUE(capture->inputEnded);
    StopCapture(capture->ring, capture->device);
    EXPECT_EQ(buffers, (static_cast<std::int64_t>(channel.seconds * 9600) + 1023) / 1024);
    EXPECT_GT(state->blocks, 150);

    const QImage image = dialog.grab().toImage();
    const char* shot = std::getenv("WINDOW_REPLAY_PNG");
    image.save(shot != nullptr ? shot : "window_replay.png");
    EXPECT_EQ(image.size(), QSize(680, 500));

    // The station message, checked, in the box.
    EXPECT_EQ(dialog.controls.messageBox->text().trimmed().toStdString(), "DE TEST BEACON");

    // Two dark traces 2 ms apart: 9.6 lags at two rows per lag, about 19
    // rows, the later (echo) path above the direct one and lighter.
    const Picture& correlogram = state->displays.correlogram;
    const int column = std::min(state->displays.correlogramState.correlogramColumn, correlogram.width) - 2;
    const int direct = DarkestRow(correlogram, column, 0, correlogram.height);
    const int echo = DarkestRow(correlogram, column, direct - 30, direct - 10);
    EXPECT_LT(RedOf(GetPixel(correlogram, column, direct)), 64);
    EXPECT_LT(RedOf(GetPixel(correlogram, column, echo)), 160);
    EXPECT_NEAR(direct - echo, 19.2, 2.0);

    // The Doppler display's dark row at the channel's offset: the measurement
    // reads the negative of the +1.5 Hz carrier offset, and row 35 - floor(3 x -1.5)
    // is row 40 (one row either way for the measurement's scatter).
    const Picture& doppler = state->displays.dopplerPlot;
    const int dopplerColumn = std::min(state->displays.dopplerState.dopplerColumn, doppler.width) - 2;
    const std::vector<double> rows = DarkRunCentres(doppler, dopplerColumn, 128);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_NEAR(rows[0], 40.0, 1.5);
    EndReplayWindow(window);
    std::filesystem::remove_all(dir);
}

// What a replay left in the window.
struct ReplayOutcome {
    std::int64_t buffers = 0;
    std::int64_t blocks = 0;
    std::vector<PictureColor> correlogram, doppler;
    bool windowOpen = false;
};

ReplayOutcome ReplayThroughWindow(const std::string& wavPath, bool paced)
{
    ReplayWindow window;
    EXPECT_TRUE(OpenReplayWindow(window, wavPath, paced));
    LiveCapture* capture = window.capture.get();
    if (paced) {
        EXPECT_EQ(capture->ring.buffersHandled, 0) << "nothing is due before the clock runs";
        EXPECT_TRUE(QTest::qWaitFor([&] { return capture->inputEnded; }, 20000));
    } else {
        ReplayAsFastAsPossible(*capture);
    }
    ReplayOutcome outcome;
    outcome.buffers = capture->ring.buffersHandled;
    outcome.blocks = window.state->blocks;
    outcome.correlogram = window.state->displays.correlogram.pixels;
    outcome.doppler = window.state->displays.dopplerPlot.pixels;
    outcome.windowOpen = !window.dialog->Ended() && window.dialog->isVisible();
    return outcome;
}

TEST(WindowReplay, PacedInRealTimeItEndsAsTheFastReplayDoes)
{
    TestApplication();
    test_channel::ChannelSetup channel;
    channel.seconds = 1.5;  // 14 whole buffers and a partial one
    const std::string wavPath = FreshRecording("window_replay_paced_test", channel);
    ASSERT_FALSE(wavPath.empty());
    const std::filesystem::path dir = std::filesystem::path(wavPath).parent_path();

    const ReplayOutcome fast = ReplayThroughWindow(wavPath, false);
    const ReplayOutcome paced = ReplayThroughWindow(wavPath, true);
    EXPECT_EQ(fast.buffers, 15);
    EXPECT_EQ(paced.buffers, fast.buffers);
    EXPECT_GT(fast.blocks, 10);
    EXPECT_EQ(paced.blocks, fast.blocks);
    EXPECT_TRUE(paced.correlogram == fast.correlogram) << "the same pictures";
    EXPECT_TRUE(paced.doppler == fast.doppler);
    EXPECT_TRUE(paced.windowOpen) << "the end of the recording leaves the window open";
    std::filesystem::remove_all(dir);
}

// The labels a replay must draw, one per call, in order; counts the calls.
struct ScriptedLabels {
    std::vector<ClockTime> times;
    std::size_t reads = 0;
};

ClockTime NextScriptedLabel(const void* context)
{
    auto& script = *static_cast<ScriptedLabels*>(const_cast<void*>(context));
    return script.reads < script.times.size() ? script.times[script.reads++] : ClockTime{99, 99, 99};
}

// Writes `samples` as a WAV file; when `startSecondsOfDay` is not negative, as
// a broadcast WAV whose first sample was taken that long after midnight UTC on
// 13 December 2026 (its bext date and time reference).
void WriteRecording(const std::string& path, const std::vector<std::int16_t>& samples, int startSecondsOfDay)
{
    SF_INFO info{};
    info.samplerate = test_channel::SAMPLE_RATE;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr);
    if (startSecondsOfDay >= 0) {
        SF_BROADCAST_INFO bext{};
        std::memcpy(bext.origination_date, "2026-12-13", sizeof bext.origination_date);
        bext.time_reference_low = static_cast<unsigned>(startSecondsOfDay) * test_channel::SAMPLE_RATE;
        ASSERT_EQ(sf_command(file, SFC_SET_BROADCAST_INFO, &bext, sizeof bext), SF_TRUE);
    }
    sf_write_short(file, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(file);
}

// However fast the replay runs, its time axis reads the recording's time:
// from the start a broadcast WAV carries (in local time; UTC here), else from 00:00:00. A
// label is drawn for block 1 and block 65 (columns 0 and 64): 1024 and
// 66,560 samples in, 0.1 s and 6.9 s at 9600 Hz. The title says when the
// recording has ended.
TEST(WindowReplay, TheTimeAxisReadsTheRecordingsTimeAndTheTitleItsEnd)
{
    TestApplication();
    test_channel::ChannelSetup channel;
    channel.seconds = 7.5;  // 70 whole blocks: two labels
    const std::string wavPath = FreshRecording("window_replay_clock_test", channel);
    ASSERT_FALSE(wavPath.empty());
    const std::filesystem::path dir = std::filesystem::path(wavPath).parent_path();
    std::vector<std::int16_t> samples;
    std::string error;
    ASSERT_TRUE(ReadWavFile(wavPath, test_channel::SAMPLE_RATE, samples, error)) << error;

    ::setenv("TZ", "UTC", 1);
    ::tzset();
    struct Case {
        int startSecondsOfDay;  // -1: a plain WAV
        std::vector<ClockTime> labels;
    };
    const Case cases[] = {
        {13 * 3600 + 45 * 60 + 30, {{13, 45, 30}, {13, 45, 36}}},
        {86395, {{23, 59, 55}, {0, 0, 1}}},
        {-1, {{0, 0, 0}, {0, 0, 6}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.startSecondsOfDay);
        WriteRecording(wavPath, samples, c.startSecondsOfDay);
        ReplayWindow window;
        ASSERT_TRUE(OpenReplayWindow(window, wavPath, false));
        ReceiverState* state = window.state.get();
        ReceiverWindow& dialog = *window.dialog;
        LiveCapture* capture = window.capture.get();
        EXPECT_EQ(dialog.windowTitle().toStdString(), "PSK sounder");
        ReplayAsFastAsPossible(*capture);
        ASSERT_TRUE(capture->inputEnded);
        EXPECT_EQ(dialog.windowTitle().toStdString(), "PSK sounder - recording.wav: end of recording");
        EXPECT_EQ(state->blocks, 70);

        // The same axis drawn column by column with the labels expected.
        ScriptedLabels script{c.labels};
        const LocalClock scripted{NextScriptedLabel, &script};
        CorrelogramDisplay display;
        InitCorrelogramDisplay(display);
        Picture expected;
        InitPicture(expected, TIME_AXIS_WIDTH, TIME_AXIS_HEIGHT);
        for (std::int32_t column = 0; column < state->blocks; ++column)
            DrawTimeAxis(display, expected, column, scripted);
        EXPECT_EQ(script.reads, 2u);
        EXPECT_TRUE(state->displays.timeAxis.pixels == expected.pixels) << "the labels differ";

        if (c.startSecondsOfDay == 13 * 3600 + 45 * 60 + 30)
            dialog.grab().save(std::getenv("WINDOW_CLOCK_PNG") ? std::getenv("WINDOW_CLOCK_PNG") : "window_clock.png");
    }
    std::filesystem::remove_all(dir);
}

// A sound card 300 ppm fast, corrected automatically: the offset box ends
// on 300 ppm and the correl-o-gram's trace stands still over its last columns
// (uncorrected it would climb a row every 3 blocks).
TEST(WindowReplay, TheAutomaticClockCorrectionShowsItsOffsetAndStopsTheTrace)
{
    TestApplication();
    // The beacon's own recording through the simulator (the test channel's
    // sinc interpolation would take a minute for 90 s).
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("window_replay_auto_clock_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string wavPath = (dir / "rx.wav").string();
    const std::string in = "cd '" + dir.string() + "' && ";
    ASSERT_EQ(RunCommand(in + "'" BEACON_EXE "' --wav tx.wav --seconds 90").status, 0);
    ASSERT_EQ(RunCommand(in + "'" HF_CHANNEL_EXE "' tx.wav rx.wav --seed 3 --snr 10 --clock-offset-ppm 300").status, 0);
    ReplayWindow window;
    ASSERT_TRUE(OpenReplayWindow(window, wavPath, false));
    ReceiverState* state = window.state.get();
    ReceiverWindow& dialog = *window.dialog;
    LiveCapture* capture = window.capture.get();
    SetAutomaticClockCorrection(*state, true);
    ReplayAsFastAsPossible(*capture);
    StopCapture(capture->ring, capture->device);

    const std::string shown = dialog.controls.offsetLabel->text().toStdString();
    EXPECT_NEAR(std::atof(shown.c_str()), 300.0, 1.0) << shown;
    EXPECT_NE(shown.find(" ppm"), std::string::npos);
    const Picture& correlogram = state->displays.correlogram;
    ASSERT_GE(state->displays.correlogramState.correlogramColumn, CORRELOGRAM_WIDTH);
    std::vector<int> rows;
    for (int column = correlogram.width - 42; column < correlogram.width - 2; ++column)
        rows.push_back(DarkestRow(correlogram, column, 0, correlogram.height));
    const auto [low, high] = std::minmax_element(rows.begin(), rows.end());
    EXPECT_LE(*high - *low, 1) << "the trace stands still over the last 40 blocks";
    dialog.grab().save(std::getenv("WINDOW_AUTO_CLOCK_PNG") ? std::getenv("WINDOW_AUTO_CLOCK_PNG")
                                                            : "window_auto_clock.png");
    EndReplayWindow(window);
    std::filesystem::remove_all(dir);
}

}  // namespace

// A recording made across a gap (capture lost and back, the beacon going on
// meanwhile): the window's replay starts its chain afresh at the gap's mark,
// as the live receiver did at the first buffer after the gap, runs no block
// on the gap's silence and ends in the live chain's state.
TEST(WindowReplay, AMarkedGapStartsTheChainAfreshAsLiveCaptureDid)
{
    TestApplication();
    test_channel::ChannelSetup channel;
    channel.seconds = 9.0;
    channel.message = "DE TEST BEACON";
    std::printf("channel seed %u\n", channel.seed);
    const std::vector<std::int16_t> rx = test_channel::Receive(channel);
    const std::size_t lostAt = 30 * CAPTURE_BUFFER_SAMPLES + 500, resumeAt = lostAt + 2 * 9600;
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("window_replay_gap_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);

    // Every block's report row but its time, as the chain leaves it.
    const auto rowsOf = [](ReceiverState& state, std::vector<std::string>& rows) {
        state.afterBlock = {[&state, &rows](int) {
            rows.push_back(FormatReportRow(state.blocks, 0.0, state.dsp.result, state.messageBoxText));
        }};
    };
    std::vector<std::string> liveRows, replayedRows;
    auto live = std::make_unique<ReceiverState>();
    HandleInitDialog(*live, [](ReceiverState&, std::string&) { return true; });
    live->switches.dfeEnabled = 1;
    rowsOf(*live, liveRows);
    CaptureRecording recording;
    ASSERT_TRUE(OpenCaptureRecording(recording, (dir / "rx.wav").string(), 9600, 1797129900000));
    const auto capture = [&](std::size_t from, std::size_t to) {
        for (std::size_t at = from; at < to; at += CAPTURE_BUFFER_SAMPLES) {
            std::uint8_t bytes[CAPTURE_BUFFER_BYTES];
            const std::size_t recorded =
                PackCaptureBuffer(rx.data() + at, std::min<std::size_t>(CAPTURE_BUFFER_SAMPLES, to - at), bytes);
            ASSERT_TRUE(WriteCaptureRecording(recording, bytes, recorded));
            OnCaptureBuffer(*live, bytes, sizeof bytes, recorded);
        }
    };
    capture(0, lostAt);
    ASSERT_TRUE(WriteCaptureGap(recording, static_cast<std::int64_t>(resumeAt - lostAt)));
    RestartReceiveChain(*live);
    capture(resumeAt, rx.size());
    CloseCaptureRecording(recording);

    ReplayWindow window;
    ASSERT_TRUE(OpenReplayWindow(window, (dir / "rx.wav").string(), false));
    QTest::mouseClick(window.dialog->controls.dfeButton, Qt::LeftButton);
    ASSERT_EQ(window.state->switches.dfeEnabled, 1);
    rowsOf(*window.state, replayedRows);
    ReplayAsFastAsPossible(*window.capture);
    EXPECT_TRUE(window.capture->inputEnded);
    // Run straight through, the 2 s of silence made 19 blocks more.
    EXPECT_EQ(window.state->blocks, live->blocks);
    ASSERT_EQ(replayedRows.size(), liveRows.size());
    for (std::size_t i = 0; i < liveRows.size(); ++i)
        ASSERT_EQ(replayedRows[i], liveRows[i]) << "block " << i + 1;
    receiver_state::ExpectSameState(window.state->dsp, live->dsp, "at the end");
    EXPECT_EQ(window.state->messageBoxText.substr(0, 18), "DE TEST BEACON    ");
    EXPECT_EQ(window.state->messageBoxText, live->messageBoxText);
    EndReplayWindow(window);
    std::filesystem::remove_all(dir);
}
