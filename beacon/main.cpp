#include <cstdio>
#include <filesystem>
#include <system_error>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <QApplication>

#include "platform/audio_soundcard.h"
#include "beacon/beacon_command_line.h"
#include "beacon/beacon_headless.h"
#include "beacon/beacon_recording.h"
#include "beacon/beacon_window.h"
#include "platform/desktop_services.h"
#include "platform/install_layout.h"
#include "common/program_version.h"
#include "radio/system_clock.h"
#include "platform/run_deadline.h"
#include "platform/output_path.h"
#include "common/settings_file.h"

namespace {

// Held in the sound server ahead of the air: a beacon has no use for a short
// delay, and a machine loaded by other work may keep its thread away for a
// few hundred ms (at 100 ms it starved now and then under two parallel
// builds). Switching off still stops at once (the server's samples are dropped).
constexpr int BEACON_OUTPUT_LATENCY_MILLISECONDS = 300;

// A beacon without a message is rarely meant: say so (it still runs).
// Also says what of lines 1 and 2 was not understood (the beacon never writes the file).
void WarnOfAnEmptyMessage(const Settings& settings, const std::string& path)
{
    for (const std::string& line : SettingsFileNotUnderstood(path, false))
        std::fprintf(stderr, "beacon: warning: %s\n", line.c_str());
    if (!settings.messageText.empty())
        return;
    std::error_code error;
    if (!std::filesystem::exists(path, error))
        std::fprintf(stderr,
                     "beacon: warning: no settings file '%s': sending an empty station message "
                     "(the message is line 3 of that file)\n",
                     path.c_str());
    else
        std::fprintf(stderr, "beacon: warning: %s line 3 is empty: sending an empty station message\n", path.c_str());
}

int WriteRecording(const BeaconOptions& options)
{
    const Settings settings = LoadBeaconSettings(options.settingsPath);
    std::string error;
    std::int64_t samples = 0;
    if (!CheckSettingsUsable(settings, error, options.settingsPath) ||
        !(error = SignalBandProblem(settings, options.settingsPath)).empty() ||
        !RecordingSampleCount(options.seconds, settings.sampleRate, samples, error)) {
        std::fprintf(stderr, "beacon: %s\n", error.c_str());
        return 2;
    }
    if (!CheckOutputPath(options.wavPath, error)) {
        std::fprintf(stderr, "beacon: %s\n", CannotWriteText("the recording", options.wavPath, error).c_str());
        return 2;
    }
    WarnOfAnEmptyMessage(settings, options.settingsPath);
    DesktopServices services;
    services.headless = true;
    services.programName = "beacon";
    if (!RecordBeaconToWav(settings, options.wavPath, samples, services, error)) {
        std::fprintf(stderr, "beacon: %s\n", error.c_str());
        return 2;
    }
    std::fprintf(stderr, "beacon: wrote %lld samples at %d Hz to %s\n", static_cast<long long>(samples),
                 settings.sampleRate, options.wavPath.c_str());
    return 0;
}

// Nobody can click OK on an offscreen or minimal platform.
bool NoOneToClick(const BeaconOptions& options)
{
    const QString platform = QGuiApplication::platformName();
    return options.noDialogs || platform == "offscreen" || platform == "minimal";
}

void TellEnd(const BeaconProgram& program)
{
    std::fprintf(stderr, "beacon: %lld symbols sent, %lld output underruns\n",
                 static_cast<long long>(program.beacon.symbolsSent),
                 static_cast<long long>(program.device.playbackUnderruns));
}

// `--headless --on`: no window, and no display needed.
// The radio's options checked, the schedule said, the radio connected (a
// failure is said and retried); false when the options cannot be used.
bool SetUpRadio(BeaconProgram& program, const BeaconOptions& options)
{
    std::string error;
    if (!InitBeaconRadio(program.radio, options.radio, error)) {
        std::fprintf(stderr, "beacon: %s\n", error.c_str());
        return false;
    }
    if (program.radio.scheduled) {
        std::fprintf(stderr, "beacon: following the schedule '%s':\n", options.radio.schedulePath.c_str());
        std::istringstream described(DescribeSchedule(program.radio.follower.schedule));
        for (std::string slot; std::getline(described, slot);)
            std::fprintf(stderr, "beacon: %s\n", slot.c_str());
        for (const std::string& warning :
             {ScheduleDayWarning(program.radio.follower.schedule), ClockSyncWarning(SystemClockSync())})
            if (!warning.empty())
                std::fprintf(stderr, "beacon: warning: %s\n", warning.c_str());
    }
    OpenBeaconRadio(program.radio, MonotonicSeconds());
    if (!program.radio.notice.empty())
        std::fprintf(stderr, "beacon: %s\n", program.radio.notice.c_str());
    program.radio.notice.clear();
    return true;
}

// Settings read and checked, the sound card and the radio set up: the same
// for the window and the headless run. False (said on standard error, and in
// a box when someone can click it) when the beacon cannot run.
bool PrepareProgram(BeaconProgram& program, const BeaconOptions& options)
{
    std::string error;
    const Settings settings = LoadBeaconSettings(options.settingsPath);
    if (!CheckSettingsUsable(settings, error, options.settingsPath) ||
        !(error = SignalBandProblem(settings, options.settingsPath)).empty()) {
        std::fprintf(stderr, "beacon: %s\n", error.c_str());
        if (!program.services.headless)
            ShowMessageBox(program.services, error, OPEN_ERROR_CAPTION, MessageKind::Warning);
        return false;
    }
    WarnOfAnEmptyMessage(settings, options.settingsPath);
    InitSoundCardAudio(program.device, options.outputDevice);
    program.device.latencyMilliseconds = BEACON_OUTPUT_LATENCY_MILLISECONDS;
    DeliverAudioEventsOnGuiThread(program.device);
    InitBeaconTransmitter(program.beacon, settings);
    return SetUpRadio(program, options);
}

int RunWithoutWindow(const BeaconOptions& options, int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    auto program = std::make_unique<BeaconProgram>();
    program->services.headless = true;
    program->services.programName = "beacon";
    if (!PrepareProgram(*program, options))
        return 2;
    BeaconRunOptions runOptions;
    runOptions.quitAfterSeconds = options.quitAfter;
    runOptions.reconnect = options.reconnect;
    const int status = RunHeadlessBeacon(*program, runOptions);
    TellEnd(*program);
    return status;
}

}  // namespace

int main(int argc, char** argv)
{
    QuietToolkitNoise();
    BeaconOptions options;
    std::string error;
    if (!ParseBeaconCommandLine(std::vector<std::string>(argv + 1, argv + argc), options, error)) {
        std::fprintf(stderr, "beacon: %s\n", error.c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(BeaconUsage().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("beacon %s\n", PROGRAM_VERSION);
        return 0;
    }
    std::string folder;
    if (options.userDataFolder && !EnterUserDataFolder(folder, error)) {
        std::fprintf(stderr, "beacon: %s\n", error.c_str());
        return 2;
    }
    if (!options.wavPath.empty())
        return WriteRecording(options);
    if (options.radio.listRigs) {
        std::fputs(ListRigModels().c_str(), stdout);
        return 0;
    }

    if (options.listDevices) {
        QCoreApplication app(argc, argv);  // no window: works without a display
        std::vector<std::string> names;
        if (!AudioListDevicesChecked(AudioBackend::SoundCard, AudioDirection::Playback, names, error)) {
            std::fprintf(stderr, "beacon: cannot list the output devices: %s\n", error.c_str());
            return 1;
        }
        for (const std::string& name : names)
            std::printf("%s\n", name.c_str());
        return 0;
    }
    if (options.headless)
        return RunWithoutWindow(options, argc, argv);
    // Without a display server the toolkit would abort; say so instead.
    if (!DisplayAvailable()) {
        std::fprintf(stderr, "beacon: no display to show the window on (try --headless --on, --wav FILE "
                             "--seconds S, or QT_QPA_PLATFORM=offscreen to run the window unseen)\n");
        return 2;
    }
    QApplication app(argc, argv);
    auto program = std::make_unique<BeaconProgram>();
    program->services.headless = NoOneToClick(options);
    program->services.programName = "beacon";
    if (!PrepareProgram(*program, options))
        return 2;
    BeaconWindowOptions windowOptions;
    windowOptions.switchOnAtStart = options.switchOn;
    windowOptions.quitAfterSeconds = options.quitAfter;
    windowOptions.reconnect = options.reconnect;
    const int status = RunBeaconWindow(*program, windowOptions);
    TellEnd(*program);
    return status;
}
