// The device layer's own rules, on the test double and the WAV backend:
// buffers come back in queue order, events wait for delivery, close refuses
// while buffers are queued, and files are written whole or not at all.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sndfile.h>
#include <unistd.h>

#include "platform/audio_device.h"
#include "platform/audio_test_double.h"
#include "platform/audio_wav.h"

namespace fs = std::filesystem;

namespace {

// Keeps every delivered event, and Kinds turns the list into one string so a whole sequence can be
// checked in one comparison. Opened is "O", a finished buffer is "D<buffer>:<bytes>", and the
// others are "C", "E" and "END". Each token ends with a space, so any non-empty result ends with
// one.
struct EventLog {
    std::vector<AudioEvent> events;
    void Attach(AudioDevice& device)
    {
        // The lambda captures this, so the log must stay alive for as long as the device can still
        // deliver events to it.
        device.onEvent = [this](const AudioEvent& event) { events.push_back(event); };
    }
    std::string Kinds() const
    {
        std::string text;
        for (const AudioEvent& e : events) {
            switch (e.kind) {
            case AudioEventKind::Opened: text += "O "; break;
            case AudioEventKind::BufferDone:
                // For example, buffer 2 coming back with 8 bytes gives "D2:8 ".
                text += "D" + std::to_string(e.buffer) + ":" + std::to_string(e.recordedBytes) + " ";
                break;
            case AudioEventKind::Closed: text += "C "; break;
            case AudioEventKind::Error: text += "E "; break;
            case AudioEventKind::InputEnded: text += "END "; break;
            }
        }
        return text;
    }
};

// The process id in the name keeps parallel runs of the test binary apart. Removing leftovers
// first keeps the later checks that count directory entries from seeing files from an earlier
// failed run.
fs::path TempDir(const char* name)
{
    fs::path dir = fs::temp_directory_path() / (std::string(name) + "_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// Returns the interleaved 16-bit samples, sized from the header as frames times channels. If the
// file will not open, it returns an empty vector, so a comparison fails instead of crashing.
std::vector<short> ReadWav(const fs::path& path, SF_INFO& info)
{
    info = {};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file)
        return {};
    std::vector<short> samples(static_cast<std::size_t>(info.frames * info.channels));
    sf_read_short(file, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(file);
    return samples;
}

}  // namespace

// Buffers are queued in the order 2, 0, 1, so index order and queue order differ. Two returns then
// give D2 and D0, which shows that buffers come back in queue order. Opening posts an Opened
// event, but it waits in the device until AudioDeliverEvents, as the first check confirms.
TEST(AudioDevice, EventsWaitForDeliveryAndComeInQueueOrder)
{
    AudioDevice device;
    InitTestDoubleAudio(device);
    EventLog log;
    log.Attach(device);
    int requests = 0;
    device.requestDelivery = [&] { ++requests; };

    // Each buffer is 8 bytes, an even length, as AudioPrepareBuffer requires.
    unsigned char memory[3][8] = {};
    ASSERT_EQ(AudioOpen(device, AudioDirection::Playback, AudioFormat{}), AUDIO_OK);
    EXPECT_TRUE(log.events.empty()) << "nothing is delivered from inside a call";
    for (int i : {2, 0, 1}) {
        ASSERT_EQ(AudioPrepareBuffer(device, i, memory[i], 8), AUDIO_OK);
        ASSERT_EQ(AudioQueueBuffer(device, i), AUDIO_OK);
    }
    // Buffer 0 is still queued, so queuing it again is refused rather than counted twice.
    EXPECT_EQ(AudioQueueBuffer(device, 0), AUDIO_BUFFER_QUEUED);
    // Close is refused while any buffer is still queued.
    EXPECT_EQ(AudioClose(device), AUDIO_STILL_PLAYING);
    TestDoubleReturnOldest(device);
    TestDoubleReturnOldest(device);
    // The Opened event and both BufferDone events waited together, yet only one delivery was
    // requested. A request goes out when the first event starts waiting, not once per event.
    EXPECT_EQ(requests, 1) << "one delivery request covers every waiting event";
    // The result is the number of events handed to onEvent: Opened plus two BufferDone.
    EXPECT_EQ(AudioDeliverEvents(device), 3);
    EXPECT_EQ(log.Kinds(), "O D2:8 D0:8 ");
    // Reset hands back buffer 1, which was still queued. That empties the queue, so the next close
    // is accepted.
    EXPECT_EQ(AudioReset(device), AUDIO_OK);
    EXPECT_EQ(AudioClose(device), AUDIO_OK);
    EXPECT_EQ(AudioClose(device), AUDIO_NOT_OPEN);
    // Events posted before the close are still delivered after it: D1 from the reset, then C.
    AudioDeliverEvents(device);
    EXPECT_EQ(log.Kinds(), "O D2:8 D0:8 D1:8 C ");
    EXPECT_EQ(AudioQueueBuffer(device, 1), AUDIO_NOT_OPEN);
}

// If delivery also drained events posted during it, this handler would never let
// AudioDeliverEvents return. It queues a buffer and returns it at once on every event it receives.
TEST(AudioDevice, EventsPostedDuringDeliveryWaitForTheNextRound)
{
    AudioDevice device;
    InitTestDoubleAudio(device);
    unsigned char memory[8] = {};
    int delivered = 0;
    device.onEvent = [&](const AudioEvent& event) {
        ++delivered;
        if (event.kind == AudioEventKind::Opened || event.kind == AudioEventKind::BufferDone) {
            AudioPrepareBuffer(device, 0, memory, 8);
            AudioQueueBuffer(device, 0);
            TestDoubleReturnOldest(device);  // comes back at once, like a file device
        }
    };
    AudioOpen(device, AudioDirection::Playback, AudioFormat{});
    // The first round delivers only Opened. The BufferDone the handler posts waits for the next
    // round.
    EXPECT_EQ(AudioDeliverEvents(device), 1);
    EXPECT_EQ(AudioDeliverEvents(device), 1);
    EXPECT_EQ(delivered, 2);
    // The BufferDone posted during the second round is still waiting.
    EXPECT_EQ(device.events.size(), 1u);
}

TEST(AudioDevice, BadCallsAreRefusedWithTheirCode)
{
    AudioDevice device;
    InitTestDoubleAudio(device);
    unsigned char memory[8] = {};
    // The lambdas capture nothing, so they convert to plain function pointers. The buffer memory
    // is therefore passed in as an argument.
    struct Case {
        const char* what;
        AudioResult expected;
        AudioResult (*call)(AudioDevice&, unsigned char*);
    };
    const Case closedCases[] = {
        {"prepare before open", AUDIO_NOT_OPEN,
         [](AudioDevice& d, unsigned char* m) { return AudioPrepareBuffer(d, 0, m, 8); }},
        {"start before open", AUDIO_NOT_OPEN, [](AudioDevice& d, unsigned char*) { return AudioStart(d); }},
        {"reset before open", AUDIO_NOT_OPEN, [](AudioDevice& d, unsigned char*) { return AudioReset(d); }},
    };
    // Before open, each of these calls is refused with AUDIO_NOT_OPEN.
    for (const Case& c : closedCases)
        EXPECT_EQ(c.call(device, memory), c.expected) << c.what;
    ASSERT_EQ(AudioOpen(device, AudioDirection::Playback, AudioFormat{}), AUDIO_OK);
    // After open, the refusals are argument and state errors. Seven bytes is not a whole number of
    // 16-bit samples. Buffer 5 was never prepared. Starting is refused for playback.
    const Case openCases[] = {
        {"second open", AUDIO_ALREADY_OPEN,
         [](AudioDevice& d, unsigned char*) { return AudioOpen(d, AudioDirection::Playback, AudioFormat{}); }},
        {"odd length", AUDIO_BAD_BUFFER,
         [](AudioDevice& d, unsigned char* m) { return AudioPrepareBuffer(d, 0, m, 7); }},
        {"null data", AUDIO_BAD_BUFFER,
         [](AudioDevice& d, unsigned char*) { return AudioPrepareBuffer(d, 0, nullptr, 8); }},
        {"negative number", AUDIO_BAD_BUFFER,
         [](AudioDevice& d, unsigned char* m) { return AudioPrepareBuffer(d, -1, m, 8); }},
        {"queue unprepared", AUDIO_UNPREPARED, [](AudioDevice& d, unsigned char*) { return AudioQueueBuffer(d, 5); }},
        {"start playback", AUDIO_NOT_STARTED, [](AudioDevice& d, unsigned char*) { return AudioStart(d); }},
    };
    for (const Case& c : openCases)
        EXPECT_EQ(c.call(device, memory), c.expected) << c.what;
    // Each of these codes must have a real message of more than ten characters, not an empty or
    // placeholder text.
    for (AudioResult code : {AUDIO_NO_DEVICE, AUDIO_STILL_PLAYING, AUDIO_DEVICE_LOST, AUDIO_FILE_ERROR})
        EXPECT_GT(std::string(AudioResultText(code)).size(), 10u);
}

TEST(AudioDevice, CaptureResetReturnsWhatEachBufferHolds)
{
    AudioDevice device;
    InitTestDoubleAudio(device);
    EventLog log;
    log.Attach(device);
    unsigned char memory[2][16] = {};
    AudioOpen(device, AudioDirection::Capture, AudioFormat{});
    for (int i = 0; i < 2; ++i) {
        AudioPrepareBuffer(device, i, memory[i], 16);
        AudioQueueBuffer(device, i);
    }
    AudioStart(device);
    // Buffer 0 comes back holding 6 bytes, that is three samples: 7, -7 and 300, written
    // little-endian into the buffer's memory.
    TestDoubleReturnOldest(device, 6, {7, -7, 300});
    // Reset returns buffer 1 as finished with 0 recorded bytes, since nothing was captured into
    // it.
    AudioReset(device);
    AudioDeliverEvents(device);
    EXPECT_EQ(log.Kinds(), "O D0:6 D1:0 ");
    EXPECT_EQ(memory[0][0], 7);
    // -7 is 0xFFF9 as 16 bits, so its low byte at offset 2 is 0xF9. 300 is 0x012C, so its high
    // byte at offset 5 is 1.
    EXPECT_EQ(memory[0][2], 0xF9);
    EXPECT_EQ(memory[0][5], 1);
    // Reset does not queue anything again; only the two explicit queue calls were made.
    EXPECT_EQ(TestDoubleCallCount(device, "queue"), 2);
}

TEST(WavPlayback, WritesTheQueuedBytesInOrderUpToTheLimit)
{
    const fs::path dir = TempDir("wav_playback");
    AudioDevice device;
    // The limit of 5 is counted in samples. Buffer 1 gives 3 samples, which is not full. Buffer 0
    // adds 3 more, so the file stops at 1, 2, 3, -1, 256 and the trailing 4 is dropped.
    InitWavPlayback(device, (dir / "out.wav").string(), 5);
    EventLog log;
    log.Attach(device);
    // Little-endian samples: 1, 2, 3 in buffer 1; -1, 256, 4 in buffer 0.
    unsigned char a[6] = {0xFF, 0xFF, 0x00, 0x01, 4, 0};
    unsigned char b[6] = {1, 0, 2, 0, 3, 0};
    AudioFormat format;
    format.sampleRate = 8000;
    ASSERT_EQ(AudioOpen(device, AudioDirection::Playback, format), AUDIO_OK);
    AudioPrepareBuffer(device, 0, a, 6);
    AudioPrepareBuffer(device, 1, b, 6);
    AudioQueueBuffer(device, 1);
    EXPECT_FALSE(WavPlaybackFull(device));
    AudioQueueBuffer(device, 0);
    EXPECT_TRUE(WavPlaybackFull(device));
    EXPECT_FALSE(fs::exists(dir / "out.wav")) << "the file appears only when complete";
    ASSERT_EQ(AudioClose(device), AUDIO_OK);
    AudioDeliverEvents(device);
    // Buffer 0 is still reported as done with all 6 bytes, even though only two of its samples
    // reached the file.
    EXPECT_EQ(log.Kinds(), "O D1:6 D0:6 C ");
    SF_INFO info;
    const std::vector<short> samples = ReadWav(dir / "out.wav", info);
    EXPECT_EQ(info.samplerate, 8000);
    EXPECT_EQ(samples, (std::vector<short>{1, 2, 3, -1, 256}));
    // The data is written under another name and then renamed at close, so only out.wav remains.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), {}), 1) << "no temporary file left";
    fs::remove_all(dir);
}

TEST(WavPlayback, AnUnwritablePathFailsTheOpenAndKeepsTheOldFile)
{
    const fs::path dir = TempDir("wav_playback_bad");
    AudioDevice device;
    // The parent directory "missing" does not exist, so the file cannot be created at open.
    InitWavPlayback(device, (dir / "missing" / "out.wav").string());
    EXPECT_EQ(AudioOpen(device, AudioDirection::Playback, AudioFormat{}), AUDIO_FILE_ERROR);
    EXPECT_NE(AudioErrorText(device, AUDIO_FILE_ERROR).find("missing/out.wav"), std::string::npos);

    std::ofstream(dir / "old.wav") << "keep me";
    {
        // This device queues data and is then destroyed without a close. The existing file must
        // stay as it was, and no temporary file may remain.
        AudioDevice abandoned;
        InitWavPlayback(abandoned, (dir / "old.wav").string());
        unsigned char zero[2] = {};
        AudioOpen(abandoned, AudioDirection::Playback, AudioFormat{});
        AudioPrepareBuffer(abandoned, 0, zero, 2);
        AudioQueueBuffer(abandoned, 0);
    }  // never closed: the run was interrupted
    std::ifstream in(dir / "old.wav");
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "keep me");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), {}), 1);
    fs::remove_all(dir);
}

TEST(WavCapture, ReplaysTheFileThroughTheQueuedBuffers)
{
    const fs::path dir = TempDir("wav_capture");
    // A 9600 Hz stereo file with 5 frames. The first channel holds -200, -100, 0, 100, 200.
    SF_INFO info{};
    info.samplerate = 9600;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open((dir / "in.wav").c_str(), SFM_WRITE, &info);
    std::vector<short> frames;
    for (short i = 0; i < 5; ++i) {
        frames.push_back(static_cast<short>(100 * i - 200));  // first channel
        frames.push_back(9999);                               // second channel, ignored
    }
    sf_write_short(file, frames.data(), 10);
    sf_close(file);

    AudioDevice device;
    InitWavCapture(device, (dir / "in.wav").string());
    EventLog log;
    log.Attach(device);
    // Each 4-byte buffer holds two samples.
    unsigned char memory[2][4] = {};
    ASSERT_EQ(AudioOpen(device, AudioDirection::Capture, AudioFormat{}), AUDIO_OK);
    for (int i = 0; i < 2; ++i) {
        AudioPrepareBuffer(device, i, memory[i], 4);
        AudioQueueBuffer(device, i);
    }
    AudioDeliverEvents(device);
    EXPECT_EQ(log.Kinds(), "O ") << "nothing is filled before the start";
    AudioStart(device);
    AudioDeliverEvents(device);
    // Buffer 0 gets -200, -100 and buffer 1 gets 0, 100, taken in queue order.
    EXPECT_EQ(log.Kinds(), "O D0:4 D1:4 ");
    // Rebuilds a little-endian sample. For -200, the bytes 0x38, 0xFF give 0xFF38 as an int, and
    // the cast to short restores -200.
    auto sample = [&](int b, int k) { return static_cast<short>(memory[b][2 * k] | (memory[b][2 * k + 1] << 8)); };
    EXPECT_EQ(sample(0, 0), -200);
    EXPECT_EQ(sample(0, 1), -100);
    EXPECT_EQ(sample(1, 1), 100);
    AudioQueueBuffer(device, 0);
    AudioDeliverEvents(device);
    // Only 200 is left, so buffer 0 comes back with 2 bytes, followed by the end-of-input event.
    EXPECT_EQ(log.Kinds(), "O D0:4 D1:4 D0:2 END ");
    EXPECT_EQ(sample(0, 0), 200);
    fs::remove_all(dir);
}

TEST(WavCapture, PacedReplayHandsOutOnlyWhatWasReleased)
{
    const fs::path dir = TempDir("wav_paced");
    SF_INFO info{};
    info.samplerate = 4800;  // converted to the device's 9600
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open((dir / "in.wav").c_str(), SFM_WRITE, &info);
    // One second at 4800 Hz, switching between -8000 and 8000 every four samples.
    std::vector<short> tone(4800);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = static_cast<short>(8000 * ((i / 4) % 2 ? 1 : -1));
    sf_write_short(file, tone.data(), static_cast<sf_count_t>(tone.size()));
    sf_close(file);

    AudioDevice device;
    // The third argument turns on pacing, so samples are handed out only as WavCaptureRelease
    // allows.
    InitWavCapture(device, (dir / "in.wav").string(), true);
    EventLog log;
    log.Attach(device);
    std::vector<unsigned char> memory(2048);
    AudioOpen(device, AudioDirection::Capture, AudioFormat{});
    AudioPrepareBuffer(device, 1, memory.data(), 2048);
    AudioQueueBuffer(device, 1);
    AudioStart(device);
    // A release of 1000 falls short of the 1024 samples a 2048-byte buffer holds, so no buffer is
    // handed out yet.
    WavCaptureRelease(device, 1000);
    AudioDeliverEvents(device);
    EXPECT_EQ(log.Kinds(), "O ");
    WavCaptureRelease(device, 1024);
    AudioDeliverEvents(device);
    // After the second release the buffer is handed out full, all 2048 bytes.
    EXPECT_EQ(log.Kinds(), "O D1:2048 ");
    // At 4800 Hz converted to 9600 Hz, the file's 4800 samples become about 9600.
    EXPECT_NEAR(static_cast<double>(ExpectedWavSamples(device.wav->input)), 9600.0, 2.0)
        << "one second at the device's rate";
    fs::remove_all(dir);
}

TEST(WavCapture, AMissingOrEmptyFileFailsTheOpenNamingIt)
{
    const fs::path dir = TempDir("wav_capture_bad");
    // Creates a zero-length file. The other name is never created, so both the missing and the
    // empty case are covered.
    std::ofstream(dir / "empty.wav");
    for (const char* name : {"nothing.wav", "empty.wav"}) {
        AudioDevice device;
        InitWavCapture(device, (dir / name).string());
        EXPECT_EQ(AudioOpen(device, AudioDirection::Capture, AudioFormat{}), AUDIO_FILE_ERROR) << name;
        EXPECT_NE(AudioErrorText(device, AUDIO_FILE_ERROR).find(name), std::string::npos);
        EXPECT_FALSE(device.open);
    }
    fs::remove_all(dir);
}
