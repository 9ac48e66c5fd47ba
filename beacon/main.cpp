#include <cstdio>
#include <string>
#include <vector>

#include "beacon_command_line.h"
#include "beacon_recording.h"
#include "settings_file.h"
#include "wav_file.h"

namespace {

int WriteRecording(const BeaconOptions& options)
{
    const Settings settings = LoadBeaconSettings();
    const BeaconRecording recording =
        RenderBeaconRecording(settings, SamplesInSeconds(options.seconds, settings.sampleRate));
    std::printf("%s\n", recording.blockString.c_str());
    std::string error;
    if (!WriteWavMono16(options.wavPath, settings.sampleRate, recording.samples, error)) {
        std::fprintf(stderr, "beacon: %s\n", error.c_str());
        return 2;
    }
    std::fprintf(stderr, "beacon: wrote %zu samples at %d Hz to %s\n", recording.samples.size(),
                 settings.sampleRate, options.wavPath.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    BeaconOptions options;
    std::string error;
    if (!ParseBeaconCommandLine(std::vector<std::string>(argv + 1, argv + argc), options, error)) {
        std::fprintf(stderr, "beacon: %s\n", error.c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(BeaconUsage(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("beacon %s\n", PROJECT_VERSION);
        return 0;
    }
    if (!options.wavPath.empty())
        return WriteRecording(options);
    std::fprintf(stderr, "beacon: the transmitter window is not built yet; use --wav FILE --seconds S\n");
    return 2;
}
