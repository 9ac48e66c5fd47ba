/*
 * Implements the WAV backend's device operations on libsndfile and a RecordingSequence. Opening
 * sets up either a capture sequence or a temporary playback file. WavServeQueue drains the queue
 * into that file or fills the queue from the sequence, and closing renames the finished file into
 * place or discards it. Paced capture hands out only what WavCaptureRelease has allowed, so
 * FillQueued also runs from there. Completed buffers and errors reach the owner through
 * AudioCompleteOldest and AudioPostError.
 */
#include "platform/audio_wav.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <sndfile.h>
#include <unistd.h>

#include "common/pcm16.h"

void InitWavPlayback(AudioDevice& device, const std::string& path, std::int64_t frameLimit)
{
    InitAudioDevice(device, AudioBackend::WavFile);
    device.wav = std::make_unique<WavAudio>();
    device.wav->path = path;
    device.wav->frameLimit = frameLimit;
}

void InitWavCapture(AudioDevice& device, const std::string& path, bool paced)
{
    // A single path is replayed as a one-element sequence.
    InitWavCapture(device, std::vector<std::string>{path}, paced);
}

void InitWavCapture(AudioDevice& device, const std::vector<std::string>& paths, bool paced)
{
    InitAudioDevice(device, AudioBackend::WavFile);
    device.wav = std::make_unique<WavAudio>();
    // path keeps only the first entry, while the whole list is what gets replayed.
    device.wav->path = paths.empty() ? std::string() : paths.front();
    device.wav->replayed = paths;
    device.wav->paced = paced;
}

bool WavPlaybackFull(const AudioDevice& device)
{
    const WavAudio& wav = *device.wav;
    // A failed write counts as full, so the caller can stop queueing; with the default limit of
    // -1, only a failure makes the file full.
    return wav.failed || (wav.frameLimit >= 0 && wav.framesWritten >= wav.frameLimit);
}

AudioResult WavOpen(AudioDevice& device)
{
    WavAudio& wav = *device.wav;
    if (device.direction == AudioDirection::Capture) {
        // Reopening restarts the replay from the beginning: the old sequence is closed and the
        // hand-out count and end flag are reset, while releasedFrames keeps its value.
        CloseRecordingSequence(wav.input);
        wav.handedOut = 0;
        wav.endReported = false;
        if (!OpenRecordingSequence(wav.input, wav.replayed, device.format.sampleRate, device.errorDetail))
            return AUDIO_FILE_ERROR;
        return AUDIO_OK;
    }
    SF_INFO info{};
    info.samplerate = device.format.sampleRate;
    info.channels = device.format.channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    // Samples go to the temporary name; the target path is replaced only at close.
    wav.temporaryPath = WavPlaybackTemporaryPath(wav.path);
    wav.file = sf_open(wav.temporaryPath.c_str(), SFM_WRITE, &info);
    if (!wav.file) {
        // On a full disk the file is made but its header cannot be written.
        device.errorDetail = "cannot write " + wav.path + ": " + sf_strerror(nullptr);
        std::remove(wav.temporaryPath.c_str());
        return AUDIO_FILE_ERROR;
    }
    // Frames are counted per file, so a reopened device gets its full frame limit again.
    wav.framesWritten = 0;
    return AUDIO_OK;
}

namespace {

void WriteQueued(AudioDevice& device)
{
    WavAudio& wav = *device.wav;
    const int frameBytes = 2 * device.format.channels;
    while (!device.queue.empty()) {
        AudioBuffer& buffer = device.buffers[static_cast<std::size_t>(device.queue.front())];
        // A trailing partial frame is ignored. For example, a 2048-byte stereo buffer holds 512
        // frames; with 100 frames left under the limit, only 100 are written and the rest of the
        // buffer is dropped.
        std::int64_t frames = buffer.lengthBytes / frameBytes;
        if (wav.frameLimit >= 0)
            frames = std::min(frames, wav.frameLimit - wav.framesWritten);
        // The buffer holds little-endian 16-bit samples, as a sound card takes them.
        const unsigned char* in = buffer.data;
        std::int64_t left = frames * device.format.channels;
        while (left > 0 && !wav.failed) {
            // Samples are unpacked in 512-sample chunks on the stack, so a buffer of any size
            // needs no allocation.
            short chunk[512];
            const std::int64_t count = std::min<std::int64_t>(left, 512);
            UnpackPcm16(in, chunk, static_cast<std::size_t>(count));
            in += 2 * count;
            // A short write marks the file failed and posts one error; nothing more is written,
            // but later buffers are still completed, so the queue keeps draining.
            if (sf_write_short(wav.file, chunk, count) != count) {
                wav.failed = true;
                device.errorDetail = "cannot write " + wav.path + ": " + sf_strerror(wav.file);
                AudioPostError(device, device.errorDetail);
            }
            left -= count;
        }
        // Only a buffer written without failure adds to framesWritten.
        if (frames > 0 && !wav.failed)
            wav.framesWritten += frames;
        AudioCompleteOldest(device);
    }
}

void FillQueued(AudioDevice& device)
{
    WavAudio& wav = *device.wav;
    // handedOut counts mono samples, one per frame, so it is compared directly against the
    // released frames; filling stops at an empty queue, after the end was reported, or when
    // everything released has been handed out.
    while (!device.queue.empty() && !wav.endReported && (!wav.paced || wav.handedOut < wav.releasedFrames)) {
        AudioBuffer& buffer = device.buffers[static_cast<std::size_t>(device.queue.front())];
        // A buffer may be filled over several passes, with recordedBytes marking where the last
        // pass stopped. For example, a 4096-byte buffer holding 1000 bytes wants 1548 samples,
        // read at most 1024 at a time.
        std::int64_t wanted = (buffer.lengthBytes - buffer.recordedBytes) / 2;
        if (wav.paced)
            wanted = std::min(wanted, wav.releasedFrames - wav.handedOut);
        std::int16_t samples[1024];
        const std::size_t count =
            ReadRecordingSequence(wav.input, samples, static_cast<std::size_t>(std::min<std::int64_t>(wanted, 1024)));
        PackPcm16(samples, count, buffer.data + buffer.recordedBytes);
        wav.handedOut += static_cast<std::int64_t>(count);
        buffer.recordedBytes += static_cast<int>(2 * count);
        // A zero-sample read means the sequence ended or failed; a partly filled buffer is then
        // handed back short, and an empty one stays queued.
        const bool ended = count == 0;
        if (buffer.recordedBytes == buffer.lengthBytes || (ended && buffer.recordedBytes > 0))
            AudioCompleteOldest(device);
        // The end is reported once: as an error if the sequence recorded a failure, otherwise as
        // InputEnded.
        if (ended && !wav.input.failure.empty()) {
            wav.endReported = true;
            AudioPostError(device, wav.input.failure);
        } else if (ended) {
            wav.endReported = true;
            AudioEvent event;
            event.kind = AudioEventKind::InputEnded;
            AudioPostEvent(device, std::move(event));
        }
    }
}

}  // namespace

void WavServeQueue(AudioDevice& device)
{
    // Capture is filled only after the device has started; playback is written whenever the queue
    // is served.
    if (device.direction == AudioDirection::Playback)
        WriteQueued(device);
    else if (device.started)
        FillQueued(device);
}

void WavCaptureRelease(AudioDevice& device, std::int64_t frames)
{
    // A release only moves forward, so a count below the previous one is ignored.
    device.wav->releasedFrames = std::max(device.wav->releasedFrames, frames);
    // Fills at once while running, so a paced consumer does not wait for the next serve.
    if (device.open && device.started)
        FillQueued(device);
}

AudioResult WavClose(AudioDevice& device)
{
    WavAudio& wav = *device.wav;
    if (device.direction == AudioDirection::Capture) {
        CloseRecordingSequence(wav.input);
        return AUDIO_OK;
    }
    // Without an open file (the open failed, or the file is already closed), closing succeeds and
    // leaves the target untouched.
    if (!wav.file)
        return AUDIO_OK;
    const bool closed = sf_close(wav.file) == 0;
    wav.file = nullptr;
    // The target is replaced only when the close, every write and the rename all succeeded;
    // otherwise the temporary file is removed and the old target stays whole.
    if (!closed || wav.failed || std::rename(wav.temporaryPath.c_str(), wav.path.c_str()) != 0) {
        std::remove(wav.temporaryPath.c_str());
        // An earlier write failure keeps its own, more specific message.
        if (!wav.failed)
            device.errorDetail = "cannot write " + wav.path;
        return AUDIO_FILE_ERROR;
    }
    return AUDIO_OK;
}

// Drops everything without renaming, so the target keeps its old contents.
void DiscardWavAudio(AudioDevice& device)
{
    WavAudio& wav = *device.wav;
    CloseRecordingSequence(wav.input);
    if (wav.file) {
        sf_close(wav.file);
        wav.file = nullptr;
        std::remove(wav.temporaryPath.c_str());
    }
}

// The process id keeps two processes writing the same target apart: "out.wav" written by pid 4242
// goes to "out.wav.part4242".
std::string WavPlaybackTemporaryPath(const std::string& path) { return path + ".part" + std::to_string(::getpid()); }
