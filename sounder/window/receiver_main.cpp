#include "sounder/window/receiver_main.h"

#include <cstdio>
#include <memory>

#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QPixmap>
#include <QSaveFile>
#include <QKeySequence>
#include <QAction>
#include <QTimer>

#include <algorithm>

#include "platform/audio_device.h"
#include "platform/audio_soundcard.h"
#include "platform/desktop_services.h"
#include "platform/audio_wav.h"
#include "sounder/campaign/campaign.h"
#include "sounder/campaign/chart_csv.h"
#include "sounder/app/headless_replay.h"
#include "sounder/window/measurement_charts.h"
#include "sounder/window/measurements_window.h"
#include "common/program_version.h"
#include "platform/run_deadline.h"
#include "platform/desktop_services.h"
#include "sounder/app/headless_live.h"
#include "sounder/app/live_campaign.h"
#include "sounder/app/live_capture.h"
#include "sounder/window/window_capture.h"
#include "platform/output_path.h"
#include "sounder/receiver/parallel_receiver.h"
#include "sounder/window/receiver_window.h"
#include "sounder/app/receiver_settings.h"
#include "platform/termination_signal.h"

namespace {

// Saves the whole window through a temporary file renamed into place, so that
// a full disk leaves no half-written picture; a failure is reported and gives false.
bool SaveSnapshot(ReceiverWindow& dialog, const std::string& path)
{
    const QImage image = dialog.grab().toImage();
    QSaveFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::WriteOnly) || !image.save(&file, "PNG") || !file.commit()) {
        const std::string reason = file.errorString().toStdString();
        std::fprintf(stderr, "sounder: %s\n", CannotWriteText("the snapshot", path, reason).c_str());
        return false;
    }
    return true;
}

// Nobody can click OK on an offscreen or minimal platform: boxes go to
// standard error there, as with --headless; nor wait for OK in an unattended run.
bool NoOneToClick(const SounderOptions& options)
{
    return !BoxesWaitForOk(options, QGuiApplication::platformName().toStdString());
}

// A failure before anything ran: on standard error, and in a box when
// someone can click it. STANAG.SET stays as it was.
int RefuseToStart(const std::string& text, bool noOneToClick)
{
    std::fprintf(stderr, "sounder: %s\n", text.c_str());
    if (!noOneToClick) {
        DesktopServices services;
        ShowMessageBox(services, text, RECEIVER_CAPTION, MessageKind::Warning);
    }
    return 2;
}

// Held to the end of the run whichever way it ends.
struct OutputsClaimed {
    CampaignClaims claims;
    ~OutputsClaimed() { ReleaseCampaignOutputs(claims); }
};

constexpr int PLOT_WIDTH = 1000, PLOT_HEIGHT = 1100;  // [px]
constexpr int PLOT_BINS = 900;                        // points per series at most

// A plot's heading: station, date and span, and the file it was drawn from.
QString PlotTitle(std::string station, const ChartPoints& points, const std::string& source)
{
    while (!station.empty() && station.back() == ' ')
        station.pop_back();
    return QString::fromStdString(ChartHeading(station, points) + "   " + source);
}
constexpr int CHART_REFRESH_MILLISECONDS = 1000;

// The measurements window: numbers after every block, charts once a second
// while it is shown.
void AttachMeasurementsWindow(MeasurementsWindow& window, Campaign& campaign, ReceiverState& state,
                              ReceiverWindow& dialog, const LiveCapture& capture)
{
    auto* timer = new QTimer(&window);
    timer->setInterval(CHART_REFRESH_MILLISECONDS);
    // No block comes while capture is down: the timer says so in the window.
    QObject::connect(timer, &QTimer::timeout, &window, [&window, &campaign, &capture, &dialog, &state] {
        window.ShowCaptureDown(capture.waitingForServer, campaign.status);
        dialog.ShowCaptureDown(capture.waitingForServer, campaign.status);
        window.ShowChainLost(state.chainLock.lost ? ChainLockText(state.chainLock, state.frequencyCorrection.enabled,
                                                                  state.dsp.result.measurement.carrierOffsetHz)
                                                  : std::string());
        if (window.isVisible())
            window.RefreshCharts();
    });
    timer->start();
    // Ctrl+M, or the entry of the receiver window's context menu (a right
    // click anywhere on it): the window's layout keeps its buttons as they are.
    auto* open = new QAction(QString::fromLatin1(MEASUREMENTS_CAPTION), &dialog);
    open->setShortcut(QKeySequence(QStringLiteral("Ctrl+M")));
    dialog.addAction(open);
    dialog.setContextMenuPolicy(Qt::ActionsContextMenu);
    QObject::connect(open, &QAction::triggered, &window,
                     [&window, &dialog] { OpenMeasurementsWindow(window, dialog); });
    window.autoClock->setChecked(state.clockCorrection.enabled);
    window.onAutoClock = [&state](bool on) { SetAutomaticClockCorrection(state, on); };
    window.afc->setChecked(state.frequencyCorrection.enabled);
    window.onAfc = [&state](bool on) { SetAutomaticFrequencyCorrection(state, on); };
    state.afterBlock.push_back([&window, &campaign, &state](int) {
        if (window.isVisible()) {
            window.ShowNumbers(CampaignReadout(campaign, state.dsp, state.settings.sampleRateOffset));
            window.ShowStatus(campaign.status);
        }
    });
}

// The plot of rows read from a report or log, saved as `picturePath`.
int DrawPlot(std::vector<ChartSample>& samples, int skipped, const ChartCsvFacts& facts, const std::string& picturePath,
             const std::string& title, int argc, char** argv)
{
    // A log appended to by several runs may step back in time.
    std::stable_sort(samples.begin(), samples.end(),
                     [](const ChartSample& a, const ChartSample& b) { return a.utcMs < b.utcMs; });
    if (!DisplayAvailable())
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const ChartPoints points = BinSamples(samples, PLOT_BINS, facts.elapsed);
    if (!SaveChartsPicture(points, PlotTitle(facts.station, points, title), PLOT_WIDTH, PLOT_HEIGHT,
                           QString::fromStdString(picturePath))) {
        std::fprintf(stderr, "sounder: cannot write the plot '%s'\n", picturePath.c_str());
        return 2;
    }
    std::printf("sounder: %zu rows drawn, %d skipped\n", samples.size(), skipped);
    return 0;
}

// --list-devices: the capture devices, one a line.
int ListCaptureDevices(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::vector<std::string> names;
    std::string why;
    if (!AudioListDevicesChecked(AudioBackend::SoundCard, AudioDirection::Capture, names, why)) {
        std::fprintf(stderr, "sounder: cannot list the capture devices: %s\n", why.c_str());
        return 1;
    }
    for (const std::string& name : names)
        std::printf("%s\n", name.c_str());
    return 0;
}

// What the window cannot do, and a window with nowhere to show: the exit
// status (0: the window can start; headless, on the offscreen platform).
int RefuseWindowOptions(const SounderOptions& options)
{
    if (!options.reportPath.empty() && !options.snapshotPath.empty()) {
        std::fprintf(stderr, "sounder: --report and --snapshot cannot go together\n");
        return 2;
    }
    // Only the headless replay writes a report; the window would ignore it.
    if (!options.reportPath.empty()) {
        std::fprintf(stderr, "sounder: --report goes with --replay FILE --headless (the window writes no report)\n");
        return 2;
    }
    if (!options.channelOutPath.empty()) {
        std::fprintf(stderr, "sounder: --channel-out goes with --replay FILE --headless (the window writes no "
                             "channel recording yet)\n");
        return 2;
    }
    if (options.headless) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    } else if (!DisplayAvailable()) {
        std::fprintf(stderr, "sounder: no display to show the window on (try --headless)\n");
        return 2;
    }
    return 0;
}

// STANAG.SET read and every output checked and claimed before anything runs;
// false with the reason.
bool CheckBeforeStart(const SounderOptions& options, ReceiverState& state, OutputsClaimed& outputs,
                      std::string& problem)
{
    state.settingsPath = options.settingsPath;
    if (!PrepareReceiverSettings(options, state.settings, problem, stderr))
        return false;
    if (!options.snapshotPath.empty() && !CheckOutputPath(options.snapshotPath, problem)) {
        problem = CannotWriteText("the snapshot", options.snapshotPath, problem);
        return false;
    }
    if (!options.logColumns.empty() &&
        !ChooseCampaignLogColumns(*std::make_unique<Campaign>(), options.logColumns, problem))
        return false;
    return !options.replayPath.empty() || ClaimCampaignOutputs(outputs.claims, options.recordPath, options.logPath,
                                                               options.logFolder, problem, options.recordFolder);
}

// Warnings on the settings, then the start options that change the state.
void ApplyStartOptions(const SounderOptions& options, ReceiverState& state)
{
    for (const std::string& warning : ReceiverSettingsWarnings(state.settings, options.settingsPath))
        std::fprintf(stderr, "sounder: warning: %s\n", warning.c_str());
    // A replay's automatic clock correction is a suggestion unless asked to be kept.
    state.keepStartClockOffset = !options.replayPath.empty() && !options.saveClock;
    state.startClockOffset = state.settings.sampleRateOffset;
    state.threads = options.threads > 0 ? options.threads : AllCores();
}

// The window initialised with capture (or the replay) started; false when it
// could not start (the window has said why and ended).
bool StartWindow(const SounderOptions& options, ReceiverWindow& dialog, LiveCapture& capture)
{
    const bool replaying = !options.replayPath.empty();
    // A replay in the window runs at the pace of a sound card; headless, as fast as it goes.
    const StartCaptureFunction startCapture =
        replaying ? ReplayCaptureStarter(capture, dialog, ReplayedFiles(options), !options.headless)
                  : LiveCaptureStarter(capture, dialog, options.inputDevice);
    // An unattended run ends after --quit-after whatever box is up (a failed
    // start's included), through the close box's way out: STANAG.SET is written.
    if (options.quitAfterSeconds >= 0 && !(replaying && options.headless))
        EndRunAfter(options.quitAfterSeconds, &dialog, [&dialog] { dialog.EndUnattended(); });
    dialog.Initialise(startCapture);
    if (dialog.Ended()) {
        StopCapture(capture.ring, capture.device);
        return false;
    }
    return true;
}

// Switches given on the command line replace the start values.
void ApplyCommandLineSwitches(const SounderOptions& options, ReceiverState& state, ReceiverWindow& dialog)
{
    state.switches = options.switches;
    dialog.ShowSwitches();
    SetAutomaticClockCorrection(state, options.autoClock);
    SetAutomaticFrequencyCorrection(state, options.afc);
    SetForeignSource(*state.dsp.measurementState, options.foreign);
    SetSourceDetection(*state.dsp.measurementState, options.detectForeign);
}

// Until the window is closed (or, headless, the recording has ended).
void RunUntilClosed(const SounderOptions& options, LiveCapture& capture, ReceiverWindow& dialog)
{
    if (!options.replayPath.empty() && options.headless) {
        ReplayAsFastAsPossible(capture);
        return;
    }
    OnTerminationSignal([&dialog] { dialog.close(); });
    dialog.show();
    dialog.exec();
}

// The lines a run ends with: a replay's clock suggestion, live capture's counts.
void TellRunEnd(const SounderOptions& options, const ReceiverState& state, const LiveCapture& capture)
{
    if (state.keepStartClockOffset && state.clockCorrection.steps > 0)
        std::printf(
            "sounder: %s\n",
            ClockSuggestionText(state.settings.sampleRateOffset, state.startClockOffset, options.settingsPath).c_str());
    if (!options.replayPath.empty())
        return;
    std::fprintf(stderr, "sounder: %s\n", LiveCaptureSummary(capture).c_str());
    if (options.headless)
        std::printf("sounder: station message: [%s]\n", state.messageBoxText.c_str());
}

// The measurements window's last numbers and charts, and beside the
// receiver's snapshot X.png its picture X-measurements.png; false when that
// could not be written.
bool FinishMeasurementsWindow(const SounderOptions& options, MeasurementsWindow& measurements, const Campaign& campaign,
                              const ReceiverState& state)
{
    measurements.ShowNumbers(CampaignReadout(campaign, state.dsp, state.settings.sampleRateOffset));
    measurements.RefreshCharts();
    if (options.snapshotPath.empty())
        return true;
    std::string path = options.snapshotPath;
    const std::size_t dot = path.rfind(".png");
    path.insert(dot == std::string::npos ? path.size() : dot, "-measurements");
    if (measurements.Picture().save(QString::fromStdString(path), "PNG"))
        return true;
    std::fprintf(stderr, "sounder: cannot write the snapshot '%s'\n", path.c_str());
    return false;
}

// --plot in the window: the whole run's charts; false when not written.
bool SaveRunPlot(const SounderOptions& options, const Campaign& campaign, const ReceiverState& state)
{
    const ChartPoints plotted = BinSamples(campaign.allSamples, PLOT_BINS, campaign.history.elapsed);
    if (SaveChartsPicture(plotted, PlotTitle(state.messageBoxText, plotted, options.replayPath), PLOT_WIDTH,
                          PLOT_HEIGHT, QString::fromStdString(options.plotPath)))
        return true;
    std::fprintf(stderr, "sounder: cannot write the plot '%s'\n", options.plotPath.c_str());
    return false;
}

// The pictures asked for at the end; 2 when one could not be written.
int SaveEndPictures(const SounderOptions& options, MeasurementsWindow& measurements, const Campaign& campaign,
                    const ReceiverState& state, ReceiverWindow& dialog)
{
    int status = 0;
    if (options.measurements && !FinishMeasurementsWindow(options, measurements, campaign, state))
        status = 2;
    if (!options.plotPath.empty() && !SaveRunPlot(options, campaign, state))
        status = 2;
    if (!options.snapshotPath.empty() && !SaveSnapshot(dialog, options.snapshotPath))
        status = 2;
    return status;
}

}  // namespace

bool BoxesWaitForOk(const SounderOptions& options, const std::string& platform)
{
    if (options.headless || options.noDialogs || platform == "offscreen" || platform == "minimal")
        return false;
    const bool unattended = options.reconnect || options.quitAfterSeconds >= 0 || !options.logPath.empty() ||
                            !options.logFolder.empty() || !options.recordPath.empty() ||
                            !options.recordFolder.empty() || !options.statusPath.empty() ||
                            !options.publish.url.empty();
    return !unattended;
}

int RunReceiverWindow(const SounderOptions& options, int argc, char** argv)
{
    if (options.listDevices)
        return ListCaptureDevices(argc, argv);
    if (const int refused = RefuseWindowOptions(options))
        return refused;
    QApplication app(argc, argv);
    auto state = std::make_unique<ReceiverState>();  // large: the chain's history and the pictures
    const bool noOneToClick = NoOneToClick(options);
    OutputsClaimed outputs;  // released at the end
    std::string problem;
    if (!CheckBeforeStart(options, *state, outputs, problem))
        return RefuseToStart(problem, noOneToClick);
    ApplyStartOptions(options, *state);

    ReceiverWindow dialog(*state, noOneToClick);
    const bool replaying = !options.replayPath.empty();
    auto capture = std::make_unique<LiveCapture>();
    if (!StartWindow(options, dialog, *capture))
        return replaying ? 2 : 1;
    ApplyCommandLineSwitches(options, *state, dialog);
    auto campaign = std::make_unique<Campaign>();
    if (!SetUpCaptureAndCampaign(options, *capture, *state, *campaign)) {
        StopCapture(capture->ring, capture->device);
        return 2;
    }
    // Opened at start with --measurements, or later by its shortcut.
    MeasurementsWindow measurements(campaign->history);
    AttachMeasurementsWindow(measurements, *campaign, *state, dialog, *capture);
    if (options.measurements && options.headless) {
        measurements.setAttribute(Qt::WA_DontShowOnScreen, true);
        measurements.show();
    } else if (options.measurements) {  // beside the receiver's window, once that is up
        QTimer::singleShot(0, &dialog, [&measurements, &dialog] { OpenMeasurementsWindow(measurements, dialog); });
    }

    RunUntilClosed(options, *capture, dialog);
    TellRunEnd(options, *state, *capture);
    // An orderly stop: device reset and closed, buffers freed.
    StopCapture(capture->ring, capture->device);
    CloseCampaign(*campaign);
    TellNotices(*campaign);
    int status = SaveEndPictures(options, measurements, *campaign, *state, dialog);
    dialog.EndWindow();
    // Capture lost (or a recording that failed while read), then STANAG.SET not written.
    if (dialog.EndedOnFailure() && status == 0)
        status = replaying ? 2 : 1;
    if (!state->settingsFailure.empty())
        status = 2;
    return status;
}

int RunPlotCsv(const std::string& csvPath, const std::string& picturePath, const std::string& title, int argc,
               char** argv)
{
    std::vector<ChartSample> samples;
    int skipped = 0;
    std::string error;
    ChartCsvFacts facts;
    if (!ReadChartCsv(csvPath, samples, skipped, error, facts)) {
        std::fprintf(stderr, "sounder: %s\n", error.c_str());
        return 2;
    }
    return DrawPlot(samples, skipped, facts, picturePath, title.empty() ? csvPath : title, argc, argv);
}

int RunPlotRows(ChartCsvReading& rows, const std::string& picturePath, const std::string& title, int argc, char** argv)
{
    std::string error;
    if (!FinishChartCsv(rows, error)) {
        std::fprintf(stderr, "sounder: %s\n", error.c_str());
        return 2;
    }
    return DrawPlot(rows.samples, rows.skippedRows, rows.facts, picturePath, title, argc, argv);
}
