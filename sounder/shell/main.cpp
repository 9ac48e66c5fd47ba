#include <cstdio>
#include <string>
#include <vector>

#include "command_line.h"
#include "headless_replay.h"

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
    if (options.headless && !options.replayPath.empty())
        return RunHeadlessReplay(options, stdout, stderr);
    std::fprintf(stderr, "sounder: the receiver window is not built yet; use --replay FILE --headless\n");
    return 2;
}
