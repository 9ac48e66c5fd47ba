#include "audio_wav.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <samplerate.h>
#include <sndfile.h>
#include <unistd.h>

void InitWavPlayback(AudioDevice& device, const std::string& path, std::int64_t frameLimit)
{
    InitAudioDevice(device, AudioBackend::WavFile);
    device.wav = std::make_unique<WavAudio>();
    device.wav->path = path;
    device.wav->frameLimit = frameLimit;
}

void InitWavCapture(AudioDevice& device, const std::string& path, bool paced)
{
    InitAudioDevice(device, AudioBackend::WavFile);
    device.wav = std::make_unique<WavAudio>();
    device.wav->path = path;
    device.wav->paced = paced;
}

bool WavPlaybackFull(const AudioDevice& device)
{
    const WavAudio& wav = *device.wav;
    return wav.failed || (wav.frameLimit >= 0 && wav.framesWritten >= wav.frameLimit);
}

bool ReadAudioFileMono16(const std::string& path, std::int32_t sampleRate,
                         std::vector<std::int16_t>& samples, std::string& error)
{
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) {
        error = "cannot read " + path + ": " + sf_strerror(nullptr);
        return false;
    }
    if (info.frames <= 0 || info.channels <= 0) {
        sf_close(file);
        error = "cannot read " + path + ": it holds no samples";
        return false;
    }
    std::vector<float> frames(static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(info.channels));
    const sf_count_t read = sf_readf_float(file, frames.data(), info.frames);
    sf_close(file);
    if (read <= 0) {
        error = "cannot read " + path + ": it holds no samples";
        return false;
    }
    std::vector<float> mono(static_cast<std::size_t>(read));
    for (sf_count_t i = 0; i < read; ++i)
        mono[static_cast<std::size_t>(i)] = frames[static_cast<std::size_t>(i * info.channels)];

    if (info.samplerate != sampleRate) {
        const double ratio = static_cast<double>(sampleRate) / info.samplerate;
        std::vector<float> converted(static_cast<std::size_t>(std::ceil(mono.size() * ratio)) + 16);
        SRC_DATA data{};
        data.data_in = mono.data();
        data.input_frames = static_cast<long>(mono.size());
        data.data_out = converted.data();
        data.output_frames = static_cast<long>(converted.size());
        data.src_ratio = ratio;
        const int status = src_simple(&data, SRC_SINC_BEST_QUALITY, 1);
        if (status != 0) {
            error = "cannot convert " + path + " to " + std::to_string(sampleRate) + " Hz: " + src_strerror(status);
            return false;
        }
        converted.resize(static_cast<std::size_t>(data.output_frames_gen));
        mono.swap(converted);
    }
    samples.resize(mono.size());
    for (std::size_t i = 0; i < mono.size(); ++i)
        samples[i] = static_cast<std::int16_t>(std::clamp(std::lrint(mono[i] * 32768.0), -32768L, 32767L));
    return true;
}

AudioResult WavOpen(AudioDevice& device)
{
    WavAudio& wav = *device.wav;
    if (device.direction == AudioDirection::Capture) {
        if (wav.samples.empty() &&
            !ReadAudioFileMono16(wav.path, device.format.sampleRate, wav.samples, device.errorDetail))
            return AUDIO_FILE_ERROR;
        return AUDIO_OK;
    }
    SF_INFO info{};
    info.samplerate = device.format.sampleRate;
    info.channels = device.format.channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    wav.temporaryPath = wav.path + ".part" + std::to_string(::getpid());
    wav.file = sf_open(wav.temporaryPath.c_str(), SFM_WRITE, &info);
    if (!wav.file) {
        device.errorDetail = "cannot write " + wav.path + ": " + sf_strerror(nullptr);
        return AUDIO_FILE_ERROR;
    }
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
        std::int64_t frames = buffer.lengthBytes / frameBytes;
        if (wav.frameLimit >= 0)
            frames = std::min(frames, wav.frameLimit - wav.framesWritten);
        // The buffer holds little-endian 16-bit samples, as a sound card takes them.
        const unsigned char* in = buffer.data;
        std::int64_t left = frames * device.format.channels;
        while (left > 0 && !wav.failed) {
            short chunk[512];
            const std::int64_t count = std::min<std::int64_t>(left, 512);
            for (std::int64_t i = 0; i < count; ++i, in += 2)
                chunk[i] = static_cast<short>(in[0] | (in[1] << 8));
            if (sf_write_short(wav.file, chunk, count) != count) {
                wav.failed = true;
                device.errorDetail = "cannot write " + wav.path + ": " + sf_strerror(wav.file);
                AudioPostError(device, device.errorDetail);
            }
            left -= count;
        }
        if (frames > 0 && !wav.failed)
            wav.framesWritten += frames;
        AudioCompleteOldest(device);
    }
}

void FillQueued(AudioDevice& device)
{
    WavAudio& wav = *device.wav;
    const std::size_t limit = wav.paced ? std::min<std::size_t>(wav.samples.size(), static_cast<std::size_t>(wav.releasedFrames))
                                        : wav.samples.size();
    while (!device.queue.empty() && wav.position < limit) {
        AudioBuffer& buffer = device.buffers[static_cast<std::size_t>(device.queue.front())];
        const std::size_t room = static_cast<std::size_t>((buffer.lengthBytes - buffer.recordedBytes) / 2);
        const std::size_t count = std::min(room, limit - wav.position);
        unsigned char* out = buffer.data + buffer.recordedBytes;
        for (std::size_t i = 0; i < count; ++i) {
            const auto value = static_cast<std::uint16_t>(wav.samples[wav.position + i]);
            out[2 * i] = static_cast<unsigned char>(value & 0xFF);
            out[2 * i + 1] = static_cast<unsigned char>(value >> 8);
        }
        wav.position += count;
        buffer.recordedBytes += static_cast<int>(2 * count);
        if (buffer.recordedBytes == buffer.lengthBytes || wav.position == wav.samples.size())
            AudioCompleteOldest(device);
    }
    if (wav.position == wav.samples.size() && !wav.endReported) {
        wav.endReported = true;
        AudioEvent ended;
        ended.kind = AudioEventKind::InputEnded;
        AudioPostEvent(device, std::move(ended));
    }
}

}  // namespace

void WavServeQueue(AudioDevice& device)
{
    if (device.direction == AudioDirection::Playback)
        WriteQueued(device);
    else if (device.started)
        FillQueued(device);
}

void WavCaptureRelease(AudioDevice& device, std::int64_t frames)
{
    device.wav->releasedFrames = std::max(device.wav->releasedFrames, frames);
    if (device.open && device.started)
        FillQueued(device);
}

AudioResult WavClose(AudioDevice& device)
{
    WavAudio& wav = *device.wav;
    if (device.direction == AudioDirection::Capture || !wav.file)
        return AUDIO_OK;
    const bool closed = sf_close(wav.file) == 0;
    wav.file = nullptr;
    if (!closed || wav.failed || std::rename(wav.temporaryPath.c_str(), wav.path.c_str()) != 0) {
        std::remove(wav.temporaryPath.c_str());
        if (!wav.failed)
            device.errorDetail = "cannot write " + wav.path;
        return AUDIO_FILE_ERROR;
    }
    return AUDIO_OK;
}

void DiscardWavAudio(AudioDevice& device)
{
    WavAudio& wav = *device.wav;
    if (wav.file) {
        sf_close(wav.file);
        wav.file = nullptr;
        std::remove(wav.temporaryPath.c_str());
    }
}
