/*
 * Entry point of hf-channel: parses the command line, answers the informational options, then runs
 * the channel live on sound cards or over a file. The informational options are tested in a fixed
 * order (help, version, presets, radios, devices), so the first one set wins, and none of them
 * draws a seed. A parse or run failure exits with 2.
 */
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "channel/channel_command_line.h"
#include "channel/channel_file.h"
#include "channel/channel_presets.h"
#include "channel/live_shell.h"
#include "channel/radio_command_line.h"
#include "common/program_version.h"

namespace {

std::uint64_t DrawSeed()
{
    std::random_device device;
    // The first draw goes into the upper 32 bits and the second is XORed into the lower ones.
    return (static_cast<std::uint64_t>(device()) << 32) ^ device();
}

int RunFile(const ChannelOptions& options, std::uint64_t seed)
{
    FileRunResult result;
    std::string error;
    // On failure only the error is printed: no seed, notes or summary.
    if (!RunChannelOnFile(options, seed, result, error)) {
        std::fprintf(stderr, "hf-channel: %s\n", error.c_str());
        return 2;
    }
    // A drawn seed is told once the run has worked: a failed one has nothing to repeat.
    if (!options.seedGiven)
        std::fprintf(stderr, "hf-channel: seed %llu (repeat the run with --seed %llu)\n",
                     static_cast<unsigned long long>(seed), static_cast<unsigned long long>(seed));
    for (const std::string& note : result.notes)
        std::fprintf(stderr, "hf-channel: %s\n", note.c_str());
    std::fprintf(stderr, "hf-channel: wrote %lld samples at %d Hz to %s\n",
                 static_cast<long long>(result.outputSamples), result.sampleRate, options.outputPath.c_str());
    // Clipping only warns; the exit status stays 0.
    if (result.clipped > 0)
        std::fprintf(stderr, "hf-channel: warning: %lld samples beyond full scale were clipped\n",
                     static_cast<long long>(result.clipped));
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    ChannelOptions options;
    std::string error;
    if (!ParseChannelCommandLine(std::vector<std::string>(argv + 1, argv + argc), options, error)) {
        std::fprintf(stderr, "hf-channel: %s\n", error.c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(ChannelUsage(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("hf-channel %s\n", PROGRAM_VERSION);
        return 0;
    }
    if (options.listPresets) {
        std::fputs(PresetTable().c_str(), stdout);
        return 0;
    }
    if (options.listRadios) {
        std::fputs(RadioTable().c_str(), stdout);
        return 0;
    }
    if (options.listDevices)
        return ListChannelDevices(argc, argv);
    // A given seed is used as is; otherwise a fresh one is drawn, which the run reports so the run
    // can be repeated.
    const std::uint64_t seed = options.seedGiven ? options.seed : DrawSeed();
    // IsLiveMode chooses between the sound-card run and the file run.
    if (IsLiveMode(options))
        return RunLiveChannel(options, seed, argc, argv);
    return RunFile(options, seed);
}
