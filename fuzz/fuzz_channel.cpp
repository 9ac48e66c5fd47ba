// Feeds arbitrary bytes to hf-channel's command line and file reading: the
// bytes up to the first empty line are options, one a line, given after
// "IN OUT"; the rest is the input file. A refused option or file must come
// with a one-line reason; an accepted pair runs the channel over the first
// samples, which must all be finite, as many as the clock offset makes.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "channel/channel_command_line.h"
#include "channel/channel_file.h"
#include "fuzz_scratch_file.h"

namespace {

constexpr std::size_t MAX_SAMPLES = 4800;  // keeps every run short

void RequireOneLine(const std::string& error)
{
    if (error.empty() || error.find('\n') != std::string::npos)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::size_t split = bytes.find("\n\n");
    const std::string_view optionText = bytes.substr(0, split);
    const std::string_view fileBytes = split == std::string_view::npos ? std::string_view() : bytes.substr(split + 2);

    std::vector<std::string> args = {"in.wav", "out.wav"};
    std::size_t start = 0;
    while (start <= optionText.size() && !optionText.empty()) {
        const std::size_t end = std::min(optionText.find('\n', start), optionText.size());
        args.emplace_back(optionText.substr(start, end - start));
        start = end + 1;
    }
    ChannelOptions options;
    std::string error;
    if (!ParseChannelCommandLine(args, options, error)) {
        RequireOneLine(error);
        return 0;
    }
    if (IsLiveMode(options) || options.help || options.version || options.listPresets || options.listDevices)
        return 0;

    const std::string& path = FuzzScratchFile("fuzz_channel", ".wav");
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(fileBytes.data(), 1, fileBytes.size(), f);
        std::fclose(f);
    } else {
        return 0;
    }
    std::vector<double> input;
    std::int32_t rate = 0;
    if (!ReadFirstChannel(path, input, rate, error)) {
        RequireOneLine(error);
        return 0;
    }
    if (input.size() > MAX_SAMPLES)
        input.resize(MAX_SAMPLES);
    std::vector<double> output;
    FileRunResult result;
    if (!SimulateChannel(options, 1, input, rate, output, result, error)) {
        RequireOneLine(error);
        return 0;
    }
    if (static_cast<double>(output.size()) !=
        std::round(static_cast<double>(input.size()) * (1.0 + options.clockOffsetPpm * 1e-6)))
        std::abort();
    for (double v : output)
        if (!std::isfinite(v))
            std::abort();
    std::int64_t clipped = 0;
    QuantiseTo16(output, clipped);
    return 0;
}
