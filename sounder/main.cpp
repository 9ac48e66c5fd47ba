/*
 * Parses the command line, answers the options that only print (help, version, rig list),
 * optionally enters the user data folder, then hands control to one run mode: plotting a CSV, a
 * headless replay, headless live reception or the receiver window.
 */
#include <cstdio>
#include <cstdlib>

#include <memory>
#include <string>
#include <vector>

#include "platform/desktop_services.h"
#include "sounder/app/command_line.h"
#include "sounder/app/headless_live.h"
#include "sounder/app/headless_replay.h"
#include "platform/install_layout.h"
#include "common/program_version.h"
#include "sounder/window/receiver_main.h"

int main(int argc, char** argv)
{
    QuietToolkitNoise();
    SounderOptions options;
    std::string error;
    // argv + 1 skips the program name; a parse error exits with status 2, as does a folder error
    // below.
    if (!ParseSounderCommandLine(std::vector<std::string>(argv + 1, argv + argc), options, error)) {
        std::fprintf(stderr, "sounder: %s\n", error.c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(SounderUsage(), stdout);
        std::fputs(PublishUsage(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("sounder %s\n", PROGRAM_VERSION);
        return 0;
    }
    if (options.radio.listRigs) {
        std::fputs(ListRigModels().c_str(), stdout);
        return 0;
    }
    std::string folder;
    if (options.userDataFolder && !EnterUserDataFolder(folder, error)) {
        std::fprintf(stderr, "sounder: %s\n", error.c_str());
        return 2;
    }
    // A CSV to plot takes precedence over every other mode.
    if (!options.plotCsvInput.empty())
        return RunPlotCsv(options.plotCsvInput, options.plotCsvOutput, "", argc, argv);
    // A headless replay without a snapshot needs no window at all; its plot
    // is drawn from its report's rows, kept as they are made.
    if (options.headless && !options.replayPath.empty() && options.snapshotPath.empty()) {
        const bool plotting = !options.plotPath.empty();
        auto rows = std::make_unique<ChartCsvReading>();
        InitChartCsvReading(*rows, options.replayPath);
        // Rows are collected only when a plot is asked for, and it is drawn only after a replay
        // that returned 0.
        int status = RunHeadlessReplay(options, stdout, stderr, plotting ? rows.get() : nullptr);
        if (status == 0 && plotting)
            status = RunPlotRows(*rows, options.plotPath, options.replayPath, argc, argv);
        return status;
    }
    // Live with no window: no display, and no display platform, needed.
    if (!options.listDevices && RunsWithoutWindow(options))
        return RunHeadlessLive(options, argc, argv);
    return RunReceiverWindow(options, argc, argv);
}
