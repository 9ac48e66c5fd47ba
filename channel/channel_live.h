#pragma once

// The live mode without a toolkit: blocks of 25 ms captured from one audio
// device go through the channel and the noise and are queued on another.
// Playback starts with 150 ms of silence queued, which with the capture block
// and the channel's few milliseconds is the added latency (about 0.2 s, plus
// the sound server's own buffering); should the output stall, at most 0.3 s
// pile up before blocks are dropped (and counted), so the latency stays
// under 0.5 s. Written against the audio-device
// interface, so a test runs it on WAV files and live_shell.cpp on sound cards.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/audio_device.h"
#include "channel/channel_noise.h"
#include "channel/radio_stage.h"
#include "channel/watterson_channel.h"

inline constexpr int LIVE_BLOCKS_PER_SECOND = 40;  // a block is 25 ms
inline constexpr int LIVE_CAPTURE_BUFFERS = 12;    // 0.3 s of capture slack
inline constexpr int LIVE_PLAYBACK_BUFFERS = 16;   // more than capture buffers: a burst always finds room
inline constexpr int LIVE_MAX_QUEUED = 12;         // at most 0.3 s queued for output: beyond it blocks are dropped
inline constexpr int LIVE_PREFILL_BUFFERS = 6;     // silence queued before the first block
inline constexpr double LIVE_POWER_SECONDS = 2.0;  // time constant of the signal-power estimate

struct ChannelLive {
    AudioDevice* capture = nullptr;  // the caller's devices, backends already chosen
    AudioDevice* playback = nullptr;
    std::int32_t sampleRate = 0;               // [Hz]
    int blockSamples = 0;                      // samples per buffer, both ways
    std::vector<std::int16_t> captureMemory;   // LIVE_CAPTURE_BUFFERS blocks
    std::vector<std::int16_t> playbackMemory;  // LIVE_PLAYBACK_BUFFERS blocks
    std::vector<int> freePlayback;             // playback buffers not queued (a stack, reserved at init)
    WattersonChannel channel;
    ChannelNoise noise;
    bool noiseOn = false;
    bool radioOn = false;  // the receiving radio after the noise
    RadioStage radio;
    double snrDb = 0.0;         // in 3 kHz [dB]
    double signalPower = -1.0;  // running mean square of the channel output; < 0 before the first block
    std::vector<double> in;     // one block, full scale 1
    std::vector<double> out;
    // What the run met, printed at the end.
    std::int64_t blocks = 0;       // blocks processed
    std::int64_t dropped = 0;      // blocks with no free playback buffer (output slower than input)
    std::int64_t clipped = 0;      // output samples beyond full scale
    bool inputEnded = false;       // a replayed capture file is finished
    bool failed = false;           // a device failed while running
    std::int64_t outputTaken = 0;  // buffers the output has taken
    bool outputRunning = false;    // the output is taking the silence: capture runs
    bool stopping = false;         // buffers coming back are no longer handled
    std::string failure;           // why
};

// Sets up the channel and the buffers for `sampleRate`.
void InitChannelLive(ChannelLive& live, const ChannelParameters& parameters, bool noiseOn, double snrDb);
// Puts the receiving radio after the channel's noise (its levels follow the
// running signal power); false with a reason.
bool SetChannelLiveRadio(ChannelLive& live, const RadioSettings& settings, std::uint64_t seed, std::string& error);
// Opens capture and playback, queues the silence and the capture buffers;
// capture starts when the output is taking the silence. False with the
// device's text on failure.
bool StartChannelLive(ChannelLive& live, AudioDevice& capture, AudioDevice& playback, std::string& error);
// The events of each device.
void HandleLiveCaptureEvent(ChannelLive& live, const AudioEvent& event);
void HandleLivePlaybackEvent(ChannelLive& live, const AudioEvent& event);
// Stops and closes both devices (returning every queued buffer).
void StopChannelLive(ChannelLive& live);
// "N blocks (S s captured), L capture bytes lost, U output underruns, D blocks dropped, C samples clipped"
std::string ChannelLiveSummary(const ChannelLive& live);
