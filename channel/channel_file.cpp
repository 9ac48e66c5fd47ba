#include "channel/channel_file.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>

#include <unistd.h>

#include <sndfile.h>

#include "channel/channel_noise.h"
#include "channel/channel_playback.h"
#include "channel/clock_offset.h"
#include "channel/radio_stage.h"
#include "platform/interrupted_file.h"
#include "platform/wav_file.h"
#include "platform/wav_input.h"
#include "channel/watterson_channel.h"

namespace {

constexpr std::int32_t MIN_RATE = 1000;  // [Hz]; below it no HF audio channel fits
constexpr std::int32_t MAX_RATE = 768000;
constexpr sf_count_t READ_FRAMES = 8192;

double MeanSquare(const std::vector<double>& x)
{
    double sum = 0.0;
    for (double v : x)
        sum += v * v;
    return x.empty() ? 0.0 : sum / static_cast<double>(x.size());
}

}  // namespace

bool ReadFirstChannel(const std::string& path, std::vector<double>& samples, std::int32_t& sampleRate,
                      std::string& error)
{
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) {
        // libsndfile words a missing file "System error : No such file or directory.".
        const std::string why = WhyFileUnreadable(path);
        error = "cannot read " + path + ": " + (why.empty() ? std::string(sf_strerror(nullptr)) : why);
        return false;
    }
    if (info.samplerate < MIN_RATE || info.samplerate > MAX_RATE || info.channels < 1) {
        error = "cannot use " + path + ": sample rate " + std::to_string(info.samplerate) + " Hz (" +
                std::to_string(MIN_RATE) + " to " + std::to_string(MAX_RATE) + " Hz work)";
        sf_close(file);
        return false;
    }
    sampleRate = info.samplerate;
    samples.clear();
    std::vector<double> frames(static_cast<std::size_t>(READ_FRAMES) * static_cast<std::size_t>(info.channels));
    for (;;) {
        const sf_count_t got = sf_readf_double(file, frames.data(), READ_FRAMES);
        if (got <= 0)
            break;
        for (sf_count_t f = 0; f < got; ++f) {
            const double v = frames[static_cast<std::size_t>(f) * static_cast<std::size_t>(info.channels)];
            samples.push_back(std::isfinite(v) ? v : 0.0);
        }
    }
    const int status = sf_error(file);
    sf_close(file);
    if (status != SF_ERR_NO_ERROR && samples.empty()) {
        error = "cannot read " + path + ": " + sf_error_number(status);
        return false;
    }
    if (samples.empty()) {
        error = "cannot use " + path + ": it holds no samples";
        return false;
    }
    return true;
}

bool SimulateChannel(const ChannelOptions& options, std::uint64_t seed, const std::vector<double>& input,
                     std::int32_t sampleRate, std::vector<double>& output, FileRunResult& result, std::string& error)
{
    if (!options.playback.path.empty()) {
        error = "a playback streams from its files: run it with RunChannelOnFile";
        return false;
    }
    ChannelParameters parameters;
    if (!MakeChannelParameters(options, sampleRate, seed, parameters, error))
        return false;
    WattersonChannel channel;
    InitWattersonChannel(channel, parameters);
    // Run the input and then `latency` zeros through, and drop the first
    // `latency` outputs: the output lines up with the input.
    const std::size_t latency = static_cast<std::size_t>(channel.latency);
    std::vector<double> padded(input.size() + latency, 0.0);
    std::copy(input.begin(), input.end(), padded.begin());
    std::vector<double> aligned(padded.size());
    ProcessWattersonChannel(channel, padded.data(), aligned.data(), padded.size());
    aligned.erase(aligned.begin(), aligned.begin() + static_cast<std::ptrdiff_t>(latency));

    ClockOffset clock;
    if (!InitClockOffset(clock, options.clockOffsetPpm, error))
        return false;
    output.clear();
    output.reserve(static_cast<std::size_t>(static_cast<double>(aligned.size()) * clock.ratio) + 16);
    ProcessClockOffset(clock, aligned.data(), aligned.size(), true, output);
    FreeClockOffset(clock);
    // Exactly 1 + ppm * 1e-6 times the input's length (the converter's last
    // sample or two depend on its rounding).
    output.resize(static_cast<std::size_t>(std::llround(static_cast<double>(input.size()) * clock.ratio)), 0.0);

    result.sampleRate = sampleRate;
    result.inputSamples = static_cast<std::int64_t>(input.size());
    result.outputSamples = static_cast<std::int64_t>(output.size());
    result.signalPower = MeanSquare(output);
    ChannelNoise noise;
    InitChannelNoise(noise, seed);
    if (options.noise)
        noise.sigma = NoiseSigmaForSnr(result.signalPower, options.snrDb, sampleRate);
    result.noiseSigma = noise.sigma;
    AddChannelNoise(noise, output.data(), output.size());
    if (RadioActive(options.radio)) {
        RadioStage radio;
        if (!InitRadioStage(radio, options.radio, sampleRate, seed, error))
            return false;
        SetRadioReference(radio, result.signalPower);
        ProcessRadioStage(radio, output.data(), output.size());
    }
    return true;
}

std::vector<std::int16_t> QuantiseTo16(const std::vector<double>& samples, std::int64_t& clipped)
{
    std::vector<std::int16_t> out(samples.size());
    clipped = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double v = std::nearbyint(samples[i] * 32768.0);
        if (v > 32767.0 || v < -32768.0)
            ++clipped;
        out[i] = static_cast<std::int16_t>(std::clamp(v, -32768.0, 32767.0));
    }
    return out;
}

namespace {

// Samples run through the channel at a time: a multiple of the channel's own
// block, so that its blocks fall where a run over the whole file puts them
// and the output is the same bit for bit.
constexpr std::size_t STREAM_SAMPLES = 64 * CHANNEL_BLOCK;
static_assert(STREAM_SAMPLES % CHANNEL_BLOCK == 0);

// The first channel of a file, read a piece at a time; or the samples made
// by --stanag4285-source, read the same way.
struct FirstChannelReader {
    const std::vector<double>* made = nullptr;
    std::size_t madeRead = 0;
    SNDFILE* file = nullptr;
    int channels = 1;
    std::vector<double> frames;  // one read's interleaved frames
};

bool OpenFirstChannel(FirstChannelReader& reader, const std::string& path, const std::vector<double>* made,
                      std::int32_t& sampleRate, std::string& error)
{
    if (made) {
        reader.made = made;
        sampleRate = SOURCE_SAMPLE_RATE;
        return true;
    }
    SF_INFO info{};
    reader.file = sf_open(path.c_str(), SFM_READ, &info);
    if (!reader.file) {
        const std::string why = WhyFileUnreadable(path);
        error = "cannot read " + path + ": " + (why.empty() ? std::string(sf_strerror(nullptr)) : why);
        return false;
    }
    if (info.samplerate < MIN_RATE || info.samplerate > MAX_RATE || info.channels < 1) {
        error = "cannot use " + path + ": sample rate " + std::to_string(info.samplerate) + " Hz (" +
                std::to_string(MIN_RATE) + " to " + std::to_string(MAX_RATE) + " Hz work)";
        sf_close(reader.file);
        reader.file = nullptr;
        return false;
    }
    sampleRate = info.samplerate;
    reader.channels = info.channels;
    reader.frames.resize(static_cast<std::size_t>(READ_FRAMES) * static_cast<std::size_t>(info.channels));
    return true;
}

// Fills `out` with up to `count` samples (non-finite ones as 0), fewer only
// at the end of the file; returns how many.
std::size_t ReadFirstChannelPiece(FirstChannelReader& reader, double* out, std::size_t count)
{
    if (reader.made) {
        const std::size_t n = std::min(count, reader.made->size() - reader.madeRead);
        std::copy_n(reader.made->begin() + static_cast<std::ptrdiff_t>(reader.madeRead), n, out);
        reader.madeRead += n;
        return n;
    }
    std::size_t filled = 0;
    while (filled < count) {
        const auto want = static_cast<sf_count_t>(std::min<std::size_t>(count - filled, READ_FRAMES));
        const sf_count_t got = sf_readf_double(reader.file, reader.frames.data(), want);
        if (got <= 0)
            break;
        for (sf_count_t f = 0; f < got; ++f) {
            const double v = reader.frames[static_cast<std::size_t>(f) * static_cast<std::size_t>(reader.channels)];
            out[filled++] = std::isfinite(v) ? v : 0.0;
        }
    }
    return filled;
}

// Closes the reader; false with the reason when the file gave no sample.
bool CloseFirstChannel(FirstChannelReader& reader, std::int64_t samples, const std::string& path, std::string& error)
{
    if (reader.made) {
        if (samples == 0)
            error = "--source-seconds gives no samples";
        return samples > 0;
    }
    const int status = sf_error(reader.file);
    sf_close(reader.file);
    reader.file = nullptr;
    if (status != SF_ERR_NO_ERROR && samples == 0) {
        error = "cannot read " + path + ": " + sf_error_number(status);
        return false;
    }
    if (samples == 0) {
        error = "cannot use " + path + ": it holds no samples";
        return false;
    }
    return true;
}

// The input's length in samples, read through once.
bool CountInput(const std::string& path, const std::vector<double>* made, std::int64_t& samples,
                std::int32_t& sampleRate, std::string& error)
{
    FirstChannelReader reader;
    if (!OpenFirstChannel(reader, path, made, sampleRate, error))
        return false;
    std::vector<double> piece(STREAM_SAMPLES);
    samples = 0;
    for (std::size_t n; (n = ReadFirstChannelPiece(reader, piece.data(), piece.size())) > 0;)
        samples += static_cast<std::int64_t>(n);
    return CloseFirstChannel(reader, samples, path, error);
}

using OutputSink = std::function<bool(const double* samples, std::size_t count)>;

// The whole input through the channel and the clock offset, a piece at a
// time, exactly as SimulateChannel runs it at once: `length` output samples
// (cut, or filled with zeros, as there) go to `sink` in order.
bool StreamChannel(const ChannelOptions& options, std::uint64_t seed, const std::vector<double>* made,
                   std::int32_t sampleRate, std::int64_t length, const OutputSink& sink, std::string& error)
{
    ChannelParameters parameters;
    if (!MakeChannelParameters(options, sampleRate, seed, parameters, error))
        return false;
    ClockOffset clock;
    if (!InitClockOffset(clock, options.clockOffsetPpm, error))
        return false;
    auto channel = std::make_unique<WattersonChannel>();
    ChannelPlayback playback;
    const bool playing = !options.playback.path.empty();
    if (playing && !InitChannelPlayback(playback, options.playback, sampleRate, error)) {
        FreeClockOffset(clock);
        return false;
    }
    if (!playing)
        InitWattersonChannel(*channel, parameters);
    const auto latency = static_cast<std::size_t>(playing ? playback.latency : channel->latency);
    FirstChannelReader reader;
    std::int32_t rate = 0;
    if (!OpenFirstChannel(reader, options.inputPath, made, rate, error)) {
        FreeClockOffset(clock);
        FreeChannelPlayback(playback);
        return false;
    }
    // Room for the last piece and the `latency` zeros that flush the channel.
    std::vector<double> in(STREAM_SAMPLES + latency), out(STREAM_SAMPLES + latency);
    std::vector<double> clocked;
    std::size_t toDrop = latency;  // the channel's first outputs come before the input's first sample
    std::int64_t given = 0;
    bool ok = true;
    std::size_t n = ReadFirstChannelPiece(reader, in.data(), STREAM_SAMPLES);
    for (bool last = false; ok && !last;) {
        // A full piece may be the last one: only the next read tells.
        std::size_t next = 0;
        std::vector<double> ahead;
        if (n == STREAM_SAMPLES) {
            ahead.resize(STREAM_SAMPLES);
            next = ReadFirstChannelPiece(reader, ahead.data(), STREAM_SAMPLES);
        }
        last = next == 0;
        std::size_t count = n;
        if (last) {
            std::fill(in.begin() + static_cast<std::ptrdiff_t>(n),
                      in.begin() + static_cast<std::ptrdiff_t>(n + latency), 0.0);
            count += latency;
        }
        if (playing && !ProcessChannelPlayback(playback, in.data(), out.data(), count)) {
            error = playback.error;
            ok = false;
            break;
        }
        if (!playing)
            ProcessWattersonChannel(*channel, in.data(), out.data(), count);
        const std::size_t dropped = std::min(toDrop, count);
        toDrop -= dropped;
        clocked.clear();
        ProcessClockOffset(clock, out.data() + dropped, count - dropped, last, clocked);
        const auto take =
            static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(clocked.size()), length - given));
        ok = sink(clocked.data(), take);
        given += static_cast<std::int64_t>(take);
        if (!last) {
            std::copy(ahead.begin(), ahead.begin() + static_cast<std::ptrdiff_t>(next), in.begin());
            n = next;
        }
    }
    // As SimulateChannel's resize: zeros up to the length.
    const std::vector<double> zeros(STREAM_SAMPLES, 0.0);
    while (ok && given < length) {
        const auto take = static_cast<std::size_t>(std::min<std::int64_t>(STREAM_SAMPLES, length - given));
        ok = sink(zeros.data(), take);
        given += static_cast<std::int64_t>(take);
    }
    sf_close(reader.file);
    FreeClockOffset(clock);
    FreeChannelPlayback(playback);
    return ok;
}

// A 16-bit mono WAV written a piece at a time under a temporary name beside
// `path`, renamed over it when complete (Ctrl+C removes it).
struct WavPieceWriter {
    std::string path;
    std::string temporary;
    SNDFILE* file = nullptr;
    std::string error;  // the first failure, one line
};

bool OpenWavPieceWriter(WavPieceWriter& writer, const std::string& path, std::int32_t sampleRate)
{
    writer.path = path;
    writer.temporary = path + ".part" + std::to_string(::getpid());
    // In place before the file is made: a signal at any moment leaves nothing.
    RemoveFileOnTerminationSignal(writer.temporary);
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    writer.file = sf_open(writer.temporary.c_str(), SFM_WRITE, &info);
    if (!writer.file) {
        // On a full disk the file is made but its header cannot be written.
        writer.error = "cannot write " + path + ": " + sf_strerror(nullptr);
        std::remove(writer.temporary.c_str());
        ForgetFileOnTerminationSignal();
        return false;
    }
    return true;
}

bool WriteWavPiece(WavPieceWriter& writer, const std::int16_t* samples, std::size_t count)
{
    const auto n = static_cast<sf_count_t>(count);
    if (sf_write_short(writer.file, samples, n) == n)
        return true;
    writer.error = "cannot write " + writer.path + ": " + sf_strerror(writer.file);
    return false;
}

// Closes the file and renames it into place; on any failure removes it.
bool CloseWavPieceWriter(WavPieceWriter& writer, bool complete)
{
    const bool closed = sf_close(writer.file) == 0;
    writer.file = nullptr;
    if (complete && !closed)
        writer.error = "cannot write " + writer.path + ": close failed";
    bool ok = complete && closed;
    if (ok && std::rename(writer.temporary.c_str(), writer.path.c_str()) != 0) {
        writer.error = "cannot write " + writer.path + ": rename failed";
        ok = false;
    }
    if (!ok)
        std::remove(writer.temporary.c_str());
    ForgetFileOnTerminationSignal();
    return ok;
}

}  // namespace

bool RunChannelOnFile(const ChannelOptions& given, std::uint64_t seed, FileRunResult& result, std::string& error)
{
    ChannelOptions options = given;  // a playback's noise may come from its recording
    // Three reads of the input, none held whole: its length (the output's
    // follows from it), with noise the output's power (the noise is scaled to
    // the whole file's), then the output itself. Memory stays a few pieces
    // for any length; the samples are those of SimulateChannel.
    std::int64_t inputSamples = 0;
    std::int32_t sampleRate = 0;
    std::vector<double> madeSignal;
    const std::vector<double>* made = nullptr;
    if (options.source.mode) {
        std::vector<unsigned char> data;
        if (!ReadSourceData(options.source, data, error))
            return false;
        madeSignal = MakeStanag4285Signal(options.source, seed, std::move(data));
        made = &madeSignal;
    }
    if (!CountInput(options.inputPath, made, inputSamples, sampleRate, error))
        return false;
    // The channel's own refusals first, before any file is made.
    ChannelParameters parameters;
    if (!MakeChannelParameters(options, sampleRate, seed, parameters, error))
        return false;
    if (!options.playback.path.empty()) {
        if (!PreparePlayback(options.playback, sampleRate, inputSamples, options.noise, options.snrDb, result.notes,
                             error))
            return false;
        options.noise = true;
    }
    const double ratio = 1.0 + options.clockOffsetPpm * 1e-6;
    const std::int64_t length = std::llround(static_cast<double>(inputSamples) * ratio);
    result.sampleRate = sampleRate;
    result.inputSamples = inputSamples;
    result.outputSamples = length;

    // The mean square in the order SimulateChannel sums it.
    double sumOfSquares = 0.0;
    const auto addSquares = [&sumOfSquares](const double* x, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i)
            sumOfSquares += x[i] * x[i];
        return true;
    };
    ChannelNoise noise;
    InitChannelNoise(noise, seed);
    // The noise and the interferers at the antenna are stated against the whole file's signal power.
    const bool powerFirst = options.noise || RadioNeedsReference(options.radio);
    if (powerFirst) {
        if (!StreamChannel(options, seed, made, sampleRate, length, addSquares, error))
            return false;
        result.signalPower = length > 0 ? sumOfSquares / static_cast<double>(length) : 0.0;
        if (options.noise)
            noise.sigma = NoiseSigmaForSnr(result.signalPower, options.snrDb, sampleRate);
    }
    const bool radioOn = RadioActive(options.radio);
    RadioStage radio;
    if (radioOn && !InitRadioStage(radio, options.radio, sampleRate, seed, error))
        return false;
    SetRadioReference(radio, result.signalPower);
    result.noiseSigma = noise.sigma;

    if (sampleRate <= 0) {
        error = "sample rate " + std::to_string(sampleRate) + " cannot be written to a WAV file";
        return false;
    }
    WavPieceWriter writer;
    if (!OpenWavPieceWriter(writer, options.outputPath, sampleRate)) {
        error = writer.error;
        return false;
    }
    std::vector<double> noisy;
    std::vector<std::int16_t> quantised;
    result.clipped = 0;
    const auto write = [&](const double* x, std::size_t count) {
        if (!powerFirst)
            addSquares(x, count);
        noisy.assign(x, x + count);
        AddChannelNoise(noise, noisy.data(), count);
        if (radioOn)
            ProcessRadioStage(radio, noisy.data(), count);
        std::int64_t clipped = 0;
        quantised = QuantiseTo16(noisy, clipped);
        result.clipped += clipped;
        return WriteWavPiece(writer, quantised.data(), count);
    };
    const bool streamed = StreamChannel(options, seed, made, sampleRate, length, write, error);
    if (!CloseWavPieceWriter(writer, streamed)) {
        if (streamed || error.empty())
            error = writer.error;
        return false;
    }
    if (!powerFirst)
        result.signalPower = length > 0 ? sumOfSquares / static_cast<double>(length) : 0.0;
    return true;
}
