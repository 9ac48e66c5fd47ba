#include <cstdio>
#include <string>
#include <vector>

#include "command_line.h"
#include "headless_replay.h"
#include "receiver_main.h"

int main(int argc, char** argv)
{
    SounderOptions options;
    std::string error;
    if (!ParseSounderCommandLine(std::vector<std::string>(argv + 1, argv + argc), options, error)) {
        std::fprintf(stderr, "sounder: %s\n", error.c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(SounderUsage(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("sounder %s\n", PROJECT_VERSION);
        return 0;
    }
    // A headless replay without a snapshot needs no window at all.
    if (options.headless && !options.replayPath.empty() && options.snapshotPath.empty())
        return RunHeadlessReplay(options, stdout, stderr);
    return RunReceiverWindow(options, argc, argv);
}
