/*
 * Parses the command line, then answers a help or version request directly, or optionally enters
 * the user data folder and then runs either a headless replay or the receiver window. Exit status
 * 2 marks a rejected command line or a failed folder switch.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "command_line.h"
#include "headless_replay.h"
#include "install_layout.h"
#include "program_version.h"
#include "receiver_main.h"

int main(int argc, char** argv)
{
    SounderOptions options;
    std::string error;
    // argv[0], the program path, is left out of the parsed arguments.
    if (!ParseSounderCommandLine(std::vector<std::string>(argv + 1, argv + argc), options, error)) {
        std::fprintf(stderr, "sounder: %s\n", error.c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(SounderUsage(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("sounder %s\n", PROGRAM_VERSION);
        return 0;
    }
    std::string folder;
    if (options.userDataFolder && !EnterUserDataFolder(folder, error)) {
        std::fprintf(stderr, "sounder: %s\n", error.c_str());
        return 2;
    }
    // A headless replay without a snapshot needs no window at all.
    if (options.headless && !options.replayPath.empty() && options.snapshotPath.empty())
        return RunHeadlessReplay(options, stdout, stderr);
    return RunReceiverWindow(options, argc, argv);
}
