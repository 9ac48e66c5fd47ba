/*
 * Runs captured blocks through the fading channel, the noise and an optional receiving radio onto
 * playback buffers. InitChannelLive sizes the buffers and clears the counters. StartChannelLive
 * opens both devices and queues silence on the first playback buffers and every capture buffer,
 * without starting capture. Playback events push buffers back onto a free stack, and start capture
 * once the output takes the silence. Each finished capture buffer is processed and queued again.
 * `failed` or `stopping` ends all processing, and only the first failure's text is kept.
 */
#include "channel/channel_live.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// Buffer `number` begins `number * blockSamples` samples into the shared vector, so every buffer
// of one direction lives in one allocation.
unsigned char* BufferBytes(std::vector<std::int16_t>& memory, int blockSamples, int number)
{
    return reinterpret_cast<unsigned char*>(memory.data() + static_cast<std::size_t>(number) * blockSamples);
}

// Two bytes per 16-bit mono sample.
int BlockBytes(const ChannelLive& live) { return live.blockSamples * 2; }

bool Check(AudioDevice& device, AudioResult result, std::string& error)
{
    if (result == AUDIO_OK)
        return true;
    error = AudioErrorText(device, result);
    return false;
}

bool QueuePlayback(ChannelLive& live, int number, int bytes, std::string& error)
{
    AudioDevice& device = *live.playback;
    return Check(device,
                 AudioPrepareBuffer(device, number, BufferBytes(live.playbackMemory, live.blockSamples, number), bytes),
                 error) &&
           Check(device, AudioQueueBuffer(device, number), error);
}

// Only the first failure's text is kept; later ones just leave `failed` set.
void Fail(ChannelLive& live, const std::string& text)
{
    if (!live.failed)
        live.failure = text;
    live.failed = true;
}

void UpdateNoiseLevel(ChannelLive& live, std::size_t count)
{
    double power = 0.0;
    for (std::size_t i = 0; i < count; ++i)
        power += live.out[i] * live.out[i];
    power /= static_cast<double>(count);
    // The weight is the block's share of the time constant. At 9600 Hz a block is 240 samples, so
    // the weight is 240 / 19200 = 0.0125. It is capped at 1, where the estimate is simply
    // replaced.
    const double weight = std::min(1.0, static_cast<double>(count) / (LIVE_POWER_SECONDS * live.sampleRate));
    // A negative `signalPower` marks no estimate yet, so the first block's power is taken as it
    // stands.
    live.signalPower = live.signalPower < 0.0 ? power : live.signalPower + weight * (power - live.signalPower);
    // The sigma follows the running power, so the stated SNR holds while fading changes the level.
    if (live.noiseOn)
        live.noise.sigma = NoiseSigmaForSnr(live.signalPower, live.snrDb, live.sampleRate);
}

// One captured buffer through the channel onto a free playback buffer.
void ProcessCaptured(ChannelLive& live, int number, int recordedBytes)
{
    // An odd trailing byte is dropped, and the count never exceeds one block, so `in` and `out`
    // cannot overrun.
    const std::size_t count = static_cast<std::size_t>(std::clamp(recordedBytes / 2, 0, live.blockSamples));
    if (count == 0)
        return;
    const std::int16_t* samples = live.captureMemory.data() + static_cast<std::size_t>(number) * live.blockSamples;
    for (std::size_t i = 0; i < count; ++i)
        live.in[i] = samples[i] / 32768.0;
    ProcessWattersonChannel(live.channel, live.in.data(), live.out.data(), count);
    UpdateNoiseLevel(live, count);
    AddChannelNoise(live.noise, live.out.data(), count);
    if (live.radioOn) {
        // The radio's reference is the power of the channel output before the noise.
        SetRadioReference(live.radio, live.signalPower);
        ProcessRadioStage(live.radio, live.out.data(), count);
    }
    ++live.blocks;
    // The block has already gone through the channel and noise, so their state advances even when
    // its samples are dropped.
    if (live.freePlayback.empty() || live.playback->queue.size() >= static_cast<std::size_t>(LIVE_MAX_QUEUED)) {
        ++live.dropped;
        return;
    }
    // The free list is used as a stack, so the most recently returned buffer is reused first.
    const int target = live.freePlayback.back();
    live.freePlayback.pop_back();
    std::int16_t* out = live.playbackMemory.data() + static_cast<std::size_t>(target) * live.blockSamples;
    for (std::size_t i = 0; i < count; ++i) {
        // Rounding comes before clamping, so 1.0 gives 32768, is stored as 32767 and counted as
        // clipped.
        const double v = std::nearbyint(live.out[i] * 32768.0);
        live.clipped += v > 32767.0 || v < -32768.0;
        out[i] = static_cast<std::int16_t>(std::clamp(v, -32768.0, 32767.0));
    }
    std::string error;
    // Only the samples captured are queued, so a short capture gives a short playback buffer.
    if (!QueuePlayback(live, target, static_cast<int>(count) * 2, error))
        Fail(live, error);
}

}  // namespace

bool SetChannelLiveRadio(ChannelLive& live, const RadioSettings& settings, std::uint64_t seed, std::string& error)
{
    live.radioOn = RadioActive(settings);
    return !live.radioOn || InitRadioStage(live.radio, settings, live.sampleRate, seed, error);
}

void InitChannelLive(ChannelLive& live, const ChannelParameters& parameters, bool noiseOn, double snrDb)
{
    live.sampleRate = static_cast<std::int32_t>(parameters.sampleRate);
    // At 9600 Hz this is 240 samples. The floor of 16 applies only at rates below 640 Hz.
    live.blockSamples = std::max(16, live.sampleRate / LIVE_BLOCKS_PER_SECOND);
    // The memory is zeroed here, which is what makes the prefilled playback buffers silent.
    live.captureMemory.assign(static_cast<std::size_t>(LIVE_CAPTURE_BUFFERS) * live.blockSamples, 0);
    live.playbackMemory.assign(static_cast<std::size_t>(LIVE_PLAYBACK_BUFFERS) * live.blockSamples, 0);
    live.freePlayback.clear();
    live.freePlayback.reserve(LIVE_PLAYBACK_BUFFERS);
    InitWattersonChannel(live.channel, parameters);
    InitChannelNoise(live.noise, parameters.seed);
    live.noiseOn = noiseOn;
    live.snrDb = snrDb;
    live.signalPower = -1.0;
    live.in.assign(static_cast<std::size_t>(live.blockSamples), 0.0);
    live.out.assign(static_cast<std::size_t>(live.blockSamples), 0.0);
    live.blocks = live.dropped = live.clipped = 0;
    live.inputEnded = live.failed = live.stopping = live.outputRunning = false;
    live.outputTaken = 0;
    live.failure.clear();
}

bool StartChannelLive(ChannelLive& live, AudioDevice& capture, AudioDevice& playback, std::string& error)
{
    live.capture = &capture;
    live.playback = &playback;
    AudioFormat format;
    format.sampleRate = live.sampleRate;
    // The input first: when it cannot be opened the output is never touched.
    if (!Check(capture, AudioOpen(capture, AudioDirection::Capture, format), error)) {
        error = "input: " + error;
        return false;
    }
    if (!Check(playback, AudioOpen(playback, AudioDirection::Playback, format), error)) {
        error = "output: " + error;
        return false;
    }
    // Buffers 0 .. PREFILL-1 start queued with silence, the rest wait.
    for (int number = LIVE_PLAYBACK_BUFFERS - 1; number >= LIVE_PREFILL_BUFFERS; --number)
        live.freePlayback.push_back(number);
    for (int number = 0; number < LIVE_PREFILL_BUFFERS; ++number)
        if (!QueuePlayback(live, number, BlockBytes(live), error))
            return false;
    // Capture buffers are prepared and queued now, but AudioStart waits for the playback events.
    for (int number = 0; number < LIVE_CAPTURE_BUFFERS; ++number) {
        unsigned char* bytes = BufferBytes(live.captureMemory, live.blockSamples, number);
        if (!Check(capture, AudioPrepareBuffer(capture, number, bytes, BlockBytes(live)), error) ||
            !Check(capture, AudioQueueBuffer(capture, number), error))
            return false;
    }
    // Capture starts once the output is taking the silence (a fresh sink can
    // stall for a second or two; what was captured meanwhile would only pile up
    // as latency, or be dropped).
    return true;
}

void HandleLiveCaptureEvent(ChannelLive& live, const AudioEvent& event)
{
    switch (event.kind) {
    case AudioEventKind::BufferDone: {
        // Out-of-range numbers are ignored. After a failure or at the stop the buffer is not
        // queued again, so capture winds down.
        if (event.buffer < 0 || event.buffer >= LIVE_CAPTURE_BUFFERS || live.failed || live.stopping)
            return;  // after a failure or at the stop nothing more is played or queued
        ProcessCaptured(live, event.buffer, event.recordedBytes);
        std::string error;
        // Requeuing after processing is safe because ProcessCaptured has already copied the
        // samples into `in`.
        if (!Check(*live.capture, AudioQueueBuffer(*live.capture, event.buffer), error))
            Fail(live, "input: " + error);
        return;
    }
    case AudioEventKind::Error:
        // An empty event text is replaced by the device-lost text.
        Fail(live, "input: " + (event.text.empty() ? std::string(AudioResultText(AUDIO_DEVICE_LOST)) : event.text));
        return;
    case AudioEventKind::InputEnded: live.inputEnded = true; return;
    case AudioEventKind::Opened:
    case AudioEventKind::Closed: return;
    }
}

void HandleLivePlaybackEvent(ChannelLive& live, const AudioEvent& event)
{
    switch (event.kind) {
    case AudioEventKind::BufferDone:
        // Out-of-range buffer numbers are not freed but still count as taken.
        if (event.buffer >= 0 && event.buffer < LIVE_PLAYBACK_BUFFERS)
            live.freePlayback.push_back(event.buffer);
        ++live.outputTaken;
        // A sound card's output grabs a buffer or two at once, then may stall
        // until its stream runs: more than half the silence taken means it runs.
        if (!live.outputRunning && !live.stopping && live.outputTaken > LIVE_PREFILL_BUFFERS / 2) {
            live.outputRunning = true;
            std::string error;
            if (!Check(*live.capture, AudioStart(*live.capture), error))
                Fail(live, "input: " + error);
        }
        return;
    case AudioEventKind::Error:
        Fail(live, "output: " + (event.text.empty() ? std::string(AudioResultText(AUDIO_DEVICE_LOST)) : event.text));
        return;
    case AudioEventKind::InputEnded:
    case AudioEventKind::Opened:
    case AudioEventKind::Closed: return;
    }
}

void StopChannelLive(ChannelLive& live)
{
    // `stopping` is set first, so events delivered during the reset neither process nor requeue
    // buffers, nor start capture.
    live.stopping = true;
    for (AudioDevice* device : {live.capture, live.playback}) {
        if (!device || !device->open)
            continue;
        AudioReset(*device);
        AudioDeliverEvents(*device);  // the buffers come back (a capture buffer's samples are dropped)
        AudioClose(*device);
        AudioDeliverEvents(*device);
    }
}

std::string ChannelLiveSummary(const ChannelLive& live)
{
    // Two bytes per sample: 192000 bytes at 9600 Hz gives 10 s.
    const double seconds = static_cast<double>(live.capture ? live.capture->bytesDone : 0) / 2.0 / live.sampleRate;
    char text[256];
    std::snprintf(text, sizeof text,
                  "%lld blocks (%.1f s captured), %lld capture bytes lost, %lld output underruns, %lld blocks dropped, "
                  "%lld samples clipped",
                  static_cast<long long>(live.blocks), seconds,
                  static_cast<long long>(live.capture ? live.capture->lostCaptureBytes : 0),
                  static_cast<long long>(live.playback ? live.playback->playbackUnderruns : 0),
                  static_cast<long long>(live.dropped), static_cast<long long>(live.clipped));
    return text;
}
