#include "channel_file.h"

#include <algorithm>
#include <cmath>

#include <sndfile.h>

#include "channel_noise.h"
#include "clock_offset.h"
#include "wav_file.h"
#include "wav_input.h"
#include "watterson_channel.h"

namespace {

constexpr std::int32_t MIN_RATE = 1000;     // [Hz]; below it no HF audio channel fits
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
                     std::int32_t sampleRate, std::vector<double>& output, FileRunResult& result,
                     std::string& error)
{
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

bool RunChannelOnFile(const ChannelOptions& options, std::uint64_t seed, FileRunResult& result, std::string& error)
{
    std::vector<double> input;
    std::int32_t sampleRate = 0;
    if (!ReadFirstChannel(options.inputPath, input, sampleRate, error))
        return false;
    std::vector<double> output;
    if (!SimulateChannel(options, seed, input, sampleRate, output, result, error))
        return false;
    const std::vector<std::int16_t> samples = QuantiseTo16(output, result.clipped);
    return WriteWavMono16(options.outputPath, sampleRate, samples, error);
}
