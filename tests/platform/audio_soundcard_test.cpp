// The sound-card backend against a real sound server (scripts/test starts a
// private one with a null sink looped back to the default source).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <vector>

#include "platform/audio_device.h"
#include "platform/audio_soundcard.h"

namespace {

// Any listed playback device counts as a reachable server. The fixture uses this to skip the tests
// rather than fail them.
bool SoundServerReachable() { return !AudioListDevices(AudioBackend::SoundCard, AudioDirection::Playback).empty(); }

// Runs the Qt event loop until `done` holds or `seconds` pass.
bool RunUntil(const std::function<bool()>& done, double seconds)
{
    // Each pass processes pending Qt events for up to 20 ms, so events delivered on the GUI thread
    // can reach their handlers. done() is checked once more at the end, so a condition met on the
    // final pass still counts.
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < seconds * 1000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return done();
}

// Amplitude of the `hz` component of `x` (sampled at `rate`).
double ToneAmplitude(const std::vector<short>& x, double hz, double rate)
{
    // Computes one discrete Fourier transform bin. A sine of amplitude A with a whole number of
    // cycles in the window gives a magnitude of A·N/2, so 2·magnitude/N returns A. With one-second
    // windows at 9600 Hz, 1200 Hz fits exactly 1200 cycles.
    double re = 0, im = 0;
    for (std::size_t n = 0; n < x.size(); ++n) {
        re += x[n] * std::cos(2 * M_PI * hz * n / rate);
        im += x[n] * std::sin(2 * M_PI * hz * n / rate);
    }
    return 2 * std::hypot(re, im) / static_cast<double>(x.size());
}

// Opens `microphone` for capture into the buffers of `ring` (2048 bytes
// each), all of them queued, and starts it.
void StartCapturing(AudioDevice& microphone, std::vector<std::vector<unsigned char>>& ring, const AudioFormat& format)
{
    // ASSERT in a void helper only returns from the helper. Callers wrap it in
    // ASSERT_NO_FATAL_FAILURE so the test stops too. Buffer numbers equal ring indexes, which the
    // handlers use to find the bytes.
    ASSERT_EQ(AudioOpen(microphone, AudioDirection::Capture, format), AUDIO_OK);
    for (std::size_t i = 0; i < ring.size(); ++i) {
        ASSERT_EQ(AudioPrepareBuffer(microphone, static_cast<int>(i), ring[i].data(), 2048), AUDIO_OK);
        ASSERT_EQ(AudioQueueBuffer(microphone, static_cast<int>(i)), AUDIO_OK);
    }
    ASSERT_EQ(AudioStart(microphone), AUDIO_OK);
}

class SoundCard : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!SoundServerReachable())
            GTEST_SKIP() << "no sound server reachable (PULSE_SERVER="
                         << (std::getenv("PULSE_SERVER") ? std::getenv("PULSE_SERVER") : "unset")
                         << "); scripts/test starts one";
    }
};

}  // namespace

TEST_F(SoundCard, PlaysIntoTheSinkAndCapturesItBackInOrder)
{
    constexpr int RATE = 9600;
    constexpr int PLAY_BUFFERS = 60;  // 60 × 1024 samples = 6.4 s of a 1200 Hz tone
    constexpr int CAPTURE_BUFFERS = 8;
    AudioFormat format;
    format.sampleRate = RATE;

    AudioDevice speaker;
    InitSoundCardAudio(speaker);
    DeliverAudioEventsOnGuiThread(speaker);
    std::vector<std::vector<unsigned char>> played(4, std::vector<unsigned char>(2048));
    // The phase carries on across buffers, so the tone has no jump at buffer edges that would add
    // energy at other frequencies.
    long phase = 0;
    auto fillTone = [&](std::vector<unsigned char>& buffer) {
        for (int k = 0; k < 1024; ++k, ++phase) {
            // Wrapping to uint16 keeps the two's-complement bits. For example, -12000 becomes
            // 0xD120, written as the bytes 0x20, 0xD1.
            const auto v = static_cast<std::uint16_t>(std::lrint(12000 * std::sin(2 * M_PI * 1200.0 * phase / RATE)));
            buffer[2 * k] = v & 0xFF;
            buffer[2 * k + 1] = v >> 8;
        }
    };
    int playedDone = 0, nextExpected = 0;
    bool playOrderKept = true, speakerOpened = false;
    speaker.onEvent = [&](const AudioEvent& e) {
        if (e.kind == AudioEventKind::Opened) {
            speakerOpened = true;
            // The first four buffers are queued from the Opened event, not right after AudioOpen.
            for (int i = 0; i < 4; ++i) {
                fillTone(played[i]);
                AudioPrepareBuffer(speaker, i, played[i].data(), 2048);
                AudioQueueBuffer(speaker, i);
            }
        } else if (e.kind == AudioEventKind::BufferDone) {
            // Buffers must come back in the cyclic order 0, 1, 2, 3, each with all 2048 bytes.
            playOrderKept &= e.buffer == nextExpected && e.recordedBytes == 2048;
            nextExpected = (nextExpected + 1) % 4;
            // Re-queuing continues while playedDone is 1 through 56. That gives 56 re-queues plus
            // the first 4, so exactly PLAY_BUFFERS are played.
            if (++playedDone + 3 < PLAY_BUFFERS) {
                fillTone(played[e.buffer]);
                AudioQueueBuffer(speaker, e.buffer);
            }
        }
    };

    AudioDevice microphone;
    InitSoundCardAudio(microphone);
    DeliverAudioEventsOnGuiThread(microphone);
    std::vector<std::vector<unsigned char>> ring(CAPTURE_BUFFERS, std::vector<unsigned char>(2048));
    std::vector<short> captured;
    int captureNext = 0;
    bool captureOrderKept = true;
    microphone.onEvent = [&](const AudioEvent& e) {
        if (e.kind != AudioEventKind::BufferDone)
            return;
        captureOrderKept &= e.buffer == captureNext && e.recordedBytes == 2048;
        captureNext = (captureNext + 1) % CAPTURE_BUFFERS;
        const unsigned char* bytes = ring[static_cast<std::size_t>(e.buffer)].data();
        for (int k = 0; k < e.recordedBytes / 2; ++k)
            captured.push_back(static_cast<short>(bytes[2 * k] | (bytes[2 * k + 1] << 8)));
        // The buffer is queued again right after its samples are copied, so all eight keep
        // circulating.
        AudioQueueBuffer(microphone, e.buffer);
    };
    // Capture starts before the speaker opens, so the start of playback is recorded.
    ASSERT_NO_FATAL_FAILURE(StartCapturing(microphone, ring, format));
    ASSERT_EQ(AudioOpen(speaker, AudioDirection::Playback, format), AUDIO_OK);

    ASSERT_TRUE(RunUntil([&] { return playedDone >= PLAY_BUFFERS; }, 60)) << playedDone << " buffers played";
    EXPECT_TRUE(speakerOpened);
    EXPECT_TRUE(playOrderKept);
    // Waits for six seconds of samples, that is 57600 at 9600 Hz.
    ASSERT_TRUE(RunUntil([&] { return captured.size() >= 6 * RATE; }, 60)) << captured.size() << " samples captured";
    EXPECT_TRUE(captureOrderKept);
    EXPECT_EQ(microphone.lostCaptureBytes, 0);

    // Somewhere in the capture the tone came back at its level, and clean.
    double best = 0, leak = 0;
    // The loopback delay is unknown, so one-second windows are tried every half second. The window
    // with the strongest 1200 Hz level is kept, and its 2400 Hz level is measured as leakage.
    for (std::size_t start = 0; start + RATE <= captured.size(); start += RATE / 2) {
        const std::vector<short> second(captured.begin() + static_cast<long>(start),
                                        captured.begin() + static_cast<long>(start + RATE));
        const double level = ToneAmplitude(second, 1200, RATE);
        if (level > best) {
            best = level;
            leak = ToneAmplitude(second, 2400, RATE);
        }
    }
    // 12000 is the amplitude written by fillTone.
    EXPECT_NEAR(best, 12000, 1500) << "the loopback keeps the level";
    EXPECT_LT(leak, 300);

    // Reset comes before close in both directions, because close is refused while buffers are
    // queued.
    EXPECT_EQ(AudioReset(speaker), AUDIO_OK);
    EXPECT_EQ(AudioClose(speaker), AUDIO_OK);
    EXPECT_EQ(AudioReset(microphone), AUDIO_OK);
    EXPECT_EQ(AudioClose(microphone), AUDIO_OK);
}

// Both directions opened, a few buffers each way, closed again at once; the
// program then ends a moment later (scripts/soak teardown runs this case
// hundreds of times: the sound server's answers to the closes must not catch
// the toolkit's connections being torn down).
TEST_F(SoundCard, OpensBothDirectionsAndClosesThemAtOnce)
{
    constexpr int BUFFERS = 4;
    AudioFormat format;
    format.sampleRate = 9600;
    std::vector<std::vector<unsigned char>> played(BUFFERS, std::vector<unsigned char>(2048));
    std::vector<std::vector<unsigned char>> ring(BUFFERS, std::vector<unsigned char>(2048));

    AudioDevice speaker;
    InitSoundCardAudio(speaker);
    DeliverAudioEventsOnGuiThread(speaker);
    int playedDone = 0;
    speaker.onEvent = [&](const AudioEvent& e) {
        if (e.kind == AudioEventKind::Opened) {
            for (int i = 0; i < BUFFERS; ++i) {
                AudioPrepareBuffer(speaker, i, played[static_cast<std::size_t>(i)].data(), 2048);
                AudioQueueBuffer(speaker, i);
            }
        } else if (e.kind == AudioEventKind::BufferDone) {
            ++playedDone;
            AudioQueueBuffer(speaker, e.buffer);
        }
    };
    AudioDevice microphone;
    InitSoundCardAudio(microphone);
    DeliverAudioEventsOnGuiThread(microphone);
    int captured = 0;
    microphone.onEvent = [&](const AudioEvent& e) {
        if (e.kind == AudioEventKind::BufferDone) {
            ++captured;
            AudioQueueBuffer(microphone, e.buffer);
        }
    };
    // Capture starts first here too, so both directions are running before the wait.
    ASSERT_NO_FATAL_FAILURE(StartCapturing(microphone, ring, format));
    ASSERT_EQ(AudioOpen(speaker, AudioDirection::Playback, format), AUDIO_OK);

    EXPECT_TRUE(RunUntil([&] { return playedDone >= 3 && captured >= 3; }, 60))
        << playedDone << " buffers played, " << captured << " captured";
    // The devices are closed right after the wait, while buffers are still moving in both
    // directions.
    EXPECT_EQ(AudioReset(speaker), AUDIO_OK);
    EXPECT_EQ(AudioClose(speaker), AUDIO_OK);
    EXPECT_EQ(AudioReset(microphone), AUDIO_OK);
    EXPECT_EQ(AudioClose(microphone), AUDIO_OK);
    EXPECT_FALSE(speaker.open);
    EXPECT_FALSE(microphone.open);
}

TEST_F(SoundCard, AnUnknownDeviceOrFormatIsNoSuitableDevice)
{
    AudioFormat format;
    AudioDevice named;
    // The device name is not on the server, so open fails and the error text must name it.
    InitSoundCardAudio(named, "no such device");
    EXPECT_EQ(AudioOpen(named, AudioDirection::Capture, format), AUDIO_NO_DEVICE);
    EXPECT_NE(AudioErrorText(named, AUDIO_NO_DEVICE).find("no such device"), std::string::npos);
    EXPECT_FALSE(named.open);

    AudioDevice wrongFormat;
    InitSoundCardAudio(wrongFormat);
    // A sample rate of zero is refused with the same code as an unknown device.
    format.sampleRate = 0;
    EXPECT_EQ(AudioOpen(wrongFormat, AudioDirection::Playback, format), AUDIO_NO_DEVICE);
}

// The test sound server's defaults are the null sink and the source looped
// back from it; each list marks its own default once (Qt 6.4 leaves the
// source's own flag unset).
TEST_F(SoundCard, EachListMarksTheSoundServersDefault)
{
    const std::pair<AudioDirection, const char*> cases[] = {
        {AudioDirection::Playback, "[nullsink]"},
        {AudioDirection::Capture, "[loopsrc]"},
    };
    // For each direction, exactly one listed name carries "(default)", and that name must contain
    // the id expected for that direction.
    for (const auto& [direction, defaultId] : cases) {
        SCOPED_TRACE(defaultId);
        int marked = 0;
        for (const std::string& name : AudioListDevices(AudioBackend::SoundCard, direction)) {
            if (name.find("(default)") == std::string::npos)
                continue;
            ++marked;
            EXPECT_NE(name.find(defaultId), std::string::npos) << name;
        }
        EXPECT_EQ(marked, 1);
    }
}

int main(int argc, char** argv)
{
    // The one application object must exist before any test runs, so that RunUntil and delivery on
    // the GUI thread have an event loop to work with.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
