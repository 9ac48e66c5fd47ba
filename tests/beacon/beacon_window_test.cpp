// The transmitter window for real (offscreen): its size from dialog units,
// the button driving the state machine through Qt's event loop, the close
// box deferred while the device is open.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cstdint>
#include <cstdio>
#include <memory>

#include "platform/audio_soundcard.h"
#include "platform/audio_test_double.h"
#include "beacon/beacon_window.h"
#include "rigctld_server.h"

namespace {

struct WindowBench {
    std::unique_ptr<BeaconProgram> program = std::make_unique<BeaconProgram>();
    std::unique_ptr<QDialog> window;
    QPushButton* button = nullptr;

    // `radio`: radio options, as on the command line.
    explicit WindowBench(const std::vector<std::string>& radio = {})
    {
        InitTestDoubleAudio(program->device);
        DeliverAudioEventsOnGuiThread(program->device);
        program->services.headless = true;
        Settings settings;
        settings.messageText = "TEST";
        InitBeaconTransmitter(program->beacon, settings);
        RadioOptions options;
        std::string error;
        for (std::size_t i = 0; i < radio.size(); ++i)
            EXPECT_EQ(ParseRadioOption(radio, i, options, true, error), RadioOption::Taken) << error;
        EXPECT_TRUE(InitBeaconRadio(program->radio, options, error)) << error;
        OpenBeaconRadio(program->radio, 0.0);
        HandleBeaconInit(program->beacon, program->services);
        window.reset(CreateBeaconWindow(*program));
        window->show();
        button = window->findChild<QPushButton*>();
    }
    // The test double confirms through the event loop; a loaded machine may
    // take far longer than a few milliseconds to get there: the ceiling is
    // only there so that a window that never settles fails.
    template <typename Done> void Settle(Done done)
    {
        EXPECT_TRUE(QTest::qWaitFor(done, 30000)) << "the window did not settle";
    }
};

}  // namespace

TEST(BeaconWindow, LayoutFollowsTheDialogFont)
{
    WindowBench bench;
    EXPECT_EQ(bench.window->windowTitle(), "Stanag 4285 Beacon");
    EXPECT_FALSE(bench.window->windowIcon().isNull());
    ASSERT_NE(bench.button, nullptr);
    EXPECT_EQ(bench.button->text(), "Turn On");
    // 178 × 44 units; the button at (121, 23), 50 × 14 units: the same
    // proportions whatever the font's pixel size. The status panel lies
    // below those 44 units and moves nothing in them.
    const QWidget* status = bench.window->findChild<QWidget*>("status");
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->geometry().bottom(), bench.window->height() - 1);
    const QSize size(bench.window->width(), status->y());
    const QRect button = bench.button->geometry();
    EXPECT_NEAR(button.x() * 178.0 / size.width(), 121, 1.0);
    EXPECT_NEAR(button.y() * 44.0 / size.height(), 23, 1.0);
    EXPECT_NEAR(button.width() * 178.0 / size.width(), 50, 1.0);
    EXPECT_NEAR(button.height() * 44.0 / size.height(), 14, 1.0);
    EXPECT_GT(size.width(), 200);
    EXPECT_TRUE(bench.window->grab().save("beacon_window.png"));
}

TEST(BeaconWindow, ButtonSwitchesOnAndOffThroughTheEventLoop)
{
    WindowBench bench;
    QTest::mouseClick(bench.button, Qt::LeftButton);
    EXPECT_EQ(bench.button->text(), "Turn On") << "opening: not yet confirmed";
    bench.Settle([&] { return bench.button->text() == "Turn Off"; });
    EXPECT_EQ(bench.button->text(), "Turn Off");
    EXPECT_EQ(bench.program->device.queue.size(), static_cast<std::size_t>(BUFFER_COUNT));
    EXPECT_TRUE(bench.window->grab().save("beacon_window_on.png"));
    QTest::mouseClick(bench.button, Qt::LeftButton);
    EXPECT_EQ(bench.button->text(), "Turn Off") << "stopping";
    bench.Settle([&] { return bench.button->text() == "Turn On"; });
    EXPECT_EQ(bench.button->text(), "Turn On");
    EXPECT_FALSE(bench.program->device.open);
    EXPECT_TRUE(bench.window->isVisible());
}

TEST(BeaconWindow, CloseWaitsForTheDeviceAndEscIsTheCloseBox)
{
    WindowBench bench;
    QTest::mouseClick(bench.button, Qt::LeftButton);
    bench.Settle([&] { return bench.button->text() == "Turn Off"; });
    QTest::keyClick(bench.window.get(), Qt::Key_Escape);
    EXPECT_TRUE(bench.window->isVisible()) << "stays up until the device has closed";
    EXPECT_TRUE(bench.program->beacon.exitRequested);
    bench.Settle([&] { return !bench.window->isVisible(); });
    EXPECT_FALSE(bench.window->isVisible());
    EXPECT_FALSE(bench.program->device.open);

    WindowBench off;
    off.window->close();
    EXPECT_FALSE(off.window->isVisible()) << "Off: the window ends at once";
}

TEST(BeaconWindow, AFailingOpenWarnsAndKeepsTheWindowOff)
{
    WindowBench bench;
    ScriptTestDoubleFailure(bench.program->device, "open", 1, AUDIO_NO_DEVICE);
    QTest::mouseClick(bench.button, Qt::LeftButton);
    bench.Settle([&] { return bench.program->services.beeps > 0; });
    EXPECT_EQ(bench.button->text(), "Turn On");
    EXPECT_EQ(bench.program->services.beeps, 1);
    EXPECT_EQ(bench.program->services.shown.back().text, "Error opening waveform audio device!");
    EXPECT_TRUE(bench.window->isVisible());
}

// An unattended run on a desktop (boxes wait for OK): --quit-after ends it
// whatever box is up, the start-up box or a failure's.
TEST(BeaconWindow, QuitAfterEndsTheRunWhateverBoxIsUp)
{
    struct Case {
        const char* name;
        bool openFails;
        int status;  // the run's exit status
        const char* lastBox;
    } cases[] = {
        {"the start-up box", false, 0, nullptr},
        {"a failed switch-on's box", true, 1, "Error opening waveform audio device!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The failure's box must be up when the run's end comes. The first
        // try gives the start 0.3 s; a machine too loaded to reach the
        // switch-on by then (the end came first: no failure, no box) tries
        // again with twice the time, and so on up to a generous ceiling.
        for (double quitAfter = 0.3;; quitAfter *= 2) {
            auto program = std::make_unique<BeaconProgram>();
            InitTestDoubleAudio(program->device);
            DeliverAudioEventsOnGuiThread(program->device);
            program->services.headless = false;  // real boxes
            InitBeaconTransmitter(program->beacon, Settings{});
            if (c.openFails)
                ScriptTestDoubleFailure(program->device, "open", 1, AUDIO_NO_DEVICE);
            BeaconWindowOptions options;
            options.switchOnAtStart = true;
            options.quitAfterSeconds = quitAfter;
            // The start-up box is closed by the run's end unless OK is pressed:
            // press it, once it is up, when the run is to go on to the window;
            // any other box is left to the run's end.
            QTimer pressOk;
            QObject::connect(&pressOk, &QTimer::timeout, [&c] {
                for (QWidget* widget : QApplication::topLevelWidgets())
                    if (auto* box = qobject_cast<QMessageBox*>(widget);
                        box && box->isVisible() && box->text() != QString::fromUtf8(c.lastBox))
                        box->done(QMessageBox::Ok);
            });
            if (c.openFails)
                pressOk.start(10);
            const int status = RunBeaconWindow(*program, options);  // returns, rather than waiting for ever
            pressOk.stop();
            ASSERT_FALSE(program->services.shown.empty());
            const bool failureShown = c.lastBox && program->services.shown.back().text == c.lastBox;
            if (c.lastBox && !failureShown && status == 0 && quitAfter < 10) {
                std::printf("the run ended before the switch-on after %.1f s: trying again\n", quitAfter);
                continue;
            }
            EXPECT_EQ(status, c.status);
            if (c.lastBox) {
                EXPECT_EQ(program->services.shown.back().text, c.lastBox);
            }
            EXPECT_FALSE(program->device.open);
            break;
        }
    }
}

namespace {

// The start-up box, left up by an unattended run.
QMessageBox* BoxUp(const std::string& text)
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(widget);
            box && box->isVisible() && box->text() == QString::fromStdString(text))
            return box;
    return nullptr;
}

QDialog* BeaconWindowUp()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QDialog*>(widget);
            dialog && !qobject_cast<QMessageBox*>(widget) && dialog->isVisible())
            return dialog;
    return nullptr;
}

}  // namespace

// `beacon --on` on a desktop with nobody there: on air at once, the start-up
// box with the block text up beside the window, waiting for nobody.
TEST(BeaconWindow, OnGoesOnAirAtOnceWhileTheStartUpBoxStaysUp)
{
    auto program = std::make_unique<BeaconProgram>();
    InitTestDoubleAudio(program->device);
    DeliverAudioEventsOnGuiThread(program->device);
    program->services.headless = false;  // real boxes
    Settings settings;
    settings.messageText = "TEST";
    InitBeaconTransmitter(program->beacon, settings);
    BeaconWindowOptions options;
    options.switchOnAtStart = true;
    options.quitAfterSeconds = 20;  // a ceiling: the test ends the run itself
    bool onAirWithTheBoxUp = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        // On air: the open confirmed, every buffer queued.
        if (program->beacon.deviceOpen && program->device.queue.size() == BUFFER_COUNT &&
            BoxUp(program->beacon.blockString) && BeaconWindowUp()) {
            onAirWithTheBoxUp = true;
            watch.stop();
            BeaconWindowUp()->close();  // switches off, then ends
        }
    });
    watch.start(10);
    testing::internal::CaptureStdout();
    const int status = RunBeaconWindow(*program, options);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(onAirWithTheBoxUp) << "the beacon waited for the start-up box's OK";
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(program->device.open);
    EXPECT_EQ(printed, program->beacon.blockString + "\n");  // kept in the log too
    EXPECT_EQ(BoxUp(program->beacon.blockString), nullptr) << "the box outlived the run";
}

// A lost output in a window run with --reconnect: the box says so and stays
// up, and the beacon switches on again by itself, each try a fresh open.
TEST(BeaconWindow, WithReconnectALostOutputIsSwitchedOnAgainWhileItsBoxIsUp)
{
    auto program = std::make_unique<BeaconProgram>();
    InitTestDoubleAudio(program->device);
    DeliverAudioEventsOnGuiThread(program->device);
    program->services.headless = false;  // real boxes
    program->services.programName = "beacon";
    InitBeaconTransmitter(program->beacon, Settings{});
    ScriptTestDoubleFailure(program->device, "open", 2, AUDIO_NO_DEVICE);  // the server not yet back at the first try
    BeaconWindowOptions options;
    options.switchOnAtStart = true;
    options.reconnect = true;
    options.quitAfterSeconds = 30;  // a ceiling
    const std::string lost = "The connection to the sound server was lost.";
    enum { Playing, Lost, Back } phase = Playing;
    bool boxUpWhileBack = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        const bool onAir = program->beacon.deviceOpen && program->device.queue.size() == BUFFER_COUNT;
        if (phase == Playing && onAir) {
            phase = Lost;
            AudioEvent event;
            event.kind = AudioEventKind::Error;
            event.text = lost;
            program->device.onEvent(event);
        } else if (phase == Lost && onAir) {
            phase = Back;
            boxUpWhileBack = BoxUp(lost) != nullptr;
            watch.stop();
            BeaconWindowUp()->close();
        }
    });
    watch.start(10);
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    const int status = RunBeaconWindow(*program, options);
    testing::internal::GetCapturedStdout();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(phase, Back) << said;
    EXPECT_TRUE(boxUpWhileBack);
    EXPECT_EQ(TestDoubleCallCount(program->device, "open"), 3) << "on, a failed try, on again";
    EXPECT_NE(said.find("beacon: " + lost), std::string::npos) << "the box's text, as the program's line: " << said;
    EXPECT_NE(said.find("beacon: output resumed"), std::string::npos) << said;
    EXPECT_EQ(status, 0) << "playing again at the end";
}

namespace {
// A wall clock the test moves on by hand: the times shown are exact however
// slowly the machine runs.
struct HandClock {
    std::int64_t nowMs = 1'700'000'000'000;
};

std::int64_t ReadHandClock(const void* context) { return static_cast<const HandClock*>(context)->nowMs; }

QString StatusValue(QDialog& window, const QString& name)
{
    // The value stands right of its name in the status grid.
    for (QLabel* label : window.findChildren<QLabel*>())
        if (label->text() == name + ":") {
            const QPoint right = label->geometry().topRight() + QPoint(20, label->height() / 2);
            for (QLabel* value : window.findChildren<QLabel*>())
                if (value != label && value->geometry().contains(right))
                    return value->toolTip().isEmpty() ? value->text() : value->toolTip();
        }
    return "(no such line)";
}

}  // namespace

// The status under the button follows the transmitter: off, on air with the
// time counting, off again with the time kept; a failure's text in the
// window; the device, the message, the block as sent and what the start-up
// box is.
TEST(BeaconWindow, TheStatusSaysWhatTheTransmitterDoes)
{
    WindowBench bench;
    HandClock clock;
    bench.program->clock = {ReadHandClock, &clock};
    QDialog& window = *bench.window;
    EXPECT_EQ(StatusValue(window, "State"), "Off");
    EXPECT_EQ(StatusValue(window, "Device"), "the sound server's default output");
    EXPECT_EQ(StatusValue(window, "Message"), "\"TEST\"");
    EXPECT_EQ(StatusValue(window, "Sent as"), "\"TEST              8870\"");
    EXPECT_EQ(StatusValue(window, "Time on air"), "0:00:00 since start-up");
    const auto* note = window.findChild<QLabel*>("note");
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(note->text().contains("check digits"));
    EXPECT_TRUE(window.grab().save("beacon_window_status_off.png"));

    QTest::mouseClick(bench.button, Qt::LeftButton);
    bench.Settle([&] { return StatusValue(window, "State") == "On air"; });
    EXPECT_EQ(StatusValue(window, "Time on air"), "0:00:00 now, 0:00:00 since start-up");
    clock.nowMs += 1500;  // the window's once-a-second refresh shows it
    bench.Settle([&] { return StatusValue(window, "Time on air") == "0:00:01 now, 0:00:01 since start-up"; });
    EXPECT_EQ(StatusValue(window, "Time on air"), "0:00:01 now, 0:00:01 since start-up");
    EXPECT_TRUE(window.grab().save("beacon_window_status_on.png"));
    clock.nowMs += 1000;  // 2.5 s on air when switched off: the time kept counts to the switch-off
    QTest::mouseClick(bench.button, Qt::LeftButton);
    bench.Settle([&] { return StatusValue(window, "State") == "Off"; });
    clock.nowMs += 60000;  // off: the time on air stands still
    bench.Settle([&] { return StatusValue(window, "Time on air") == "0:00:02 since start-up"; });
    EXPECT_EQ(StatusValue(window, "Time on air"), "0:00:02 since start-up");

    ScriptTestDoubleFailure(bench.program->device, "open", 2, AUDIO_NO_DEVICE);  // the second switch-on
    QTest::mouseClick(bench.button, Qt::LeftButton);
    bench.Settle([&] { return StatusValue(window, "State") == "Error"; });
    const auto* error = window.findChild<QLabel*>("error");
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(error->text().startsWith("Error opening waveform audio device!")) << error->text().toStdString();
    EXPECT_EQ(bench.button->text(), "Turn On");
    EXPECT_EQ(StatusValue(window, "Time on air"), "0:00:02 since start-up") << "a failed switch-on adds nothing";
    EXPECT_TRUE(window.grab().save("beacon_window_status_error.png"));
}

// With a radio the status says what the transmitter's keying does.
TEST(BeaconWindow, TheRadioLineShowsThePushToTalk)
{
    WindowBench bench({"--rig", "1", "--ptt", "rig", "--ptt-lead", "50"});
    QDialog& window = *bench.window;
    const QString dial = ", dial 145000000 Hz";  // the dummy radio's, read back
    EXPECT_EQ(StatusValue(window, "Radio"), "PTT off (rig)" + dial);
    QTest::mouseClick(bench.button, Qt::LeftButton);
    bench.Settle([&] { return StatusValue(window, "Radio") == "PTT on (rig)" + dial; });
    bench.Settle([&] { return bench.program->device.queue.size() == BUFFER_COUNT; });  // the open confirmed
    EXPECT_EQ(StatusValue(window, "State"), "On air");
    EXPECT_TRUE(window.grab().save("beacon_window_radio_on.png"));
    QTest::mouseClick(bench.button, Qt::LeftButton);
    bench.Settle([&] { return StatusValue(window, "Radio") == "PTT off (rig)" + dial; });
    EXPECT_EQ(bench.button->text(), "Turn On");
    EXPECT_EQ(StatusValue(WindowBench().window.operator*(), "Radio"), "(no such line)");  // none without a radio
}

// A radio that cannot be reached: the Radio line says so whole, never cut
// inside a word; switched on, the state says at once that the radio does not
// transmit, in red, while the button offers to cancel ("Turn Off").
TEST(BeaconWindow, ARadioThatCannotBeReachedIsAnErrorSaidInFull)
{
    WindowBench bench({"--rigctld", "127.0.0.1:1", "--ptt", "rig"});  // nothing listens on port 1
    QDialog& window = *bench.window;
    QLabel* radio = nullptr;
    for (QLabel* label : window.findChildren<QLabel*>())
        if (label->text().startsWith("PTT off (rig)"))
            radio = label;
    ASSERT_NE(radio, nullptr);
    EXPECT_TRUE(radio->text().contains("radio not connected")) << radio->text().toStdString();
    EXPECT_FALSE(radio->text().contains(QChar(0x2026))) << radio->text().toStdString();
    EXPECT_EQ(StatusValue(window, "State"), "Off");

    QTest::mouseClick(bench.button, Qt::LeftButton);
    bench.Settle([&] { return StatusValue(window, "State") == "Error"; });
    EXPECT_EQ(bench.button->text(), "Turn Off");
    const auto* error = window.findChild<QLabel*>("error");
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(error->text().startsWith("The radio does not transmit: ")) << error->text().toStdString();
    EXPECT_TRUE(error->text().contains("127.0.0.1:1")) << error->text().toStdString();
    // Every word of the Radio line whole: what is shown is the text up to a space.
    const QString full = radio->toolTip().isEmpty() ? radio->text() : radio->toolTip();
    QString shown = radio->text();
    if (shown.endsWith(QChar(0x2026)))
        shown.chop(2);
    EXPECT_TRUE(full.startsWith(shown) && (full.size() == shown.size() || full[shown.size()] == ' '))
        << radio->text().toStdString();
    const QImage picture = window.grab().toImage();
    picture.save("beacon_window_radio_error.png");
    QLabel* state = nullptr;
    for (QLabel* label : window.findChildren<QLabel*>())
        if (label->text() == "Error")
            state = label;
    ASSERT_NE(state, nullptr);
    const QRect place(state->mapTo(&window, QPoint(0, 0)), state->size());
    int red = 0;
    for (int y = place.top(); y <= place.bottom(); ++y)
        for (int x = place.left(); x <= place.right(); ++x) {
            const QColor c = picture.pixelColor(x, y);
            red += c.red() > 120 && c.green() < 60 && c.blue() < 60;
        }
    EXPECT_GT(red, 10) << "the state in red";

    QTest::mouseClick(bench.button, Qt::LeftButton);  // cancelled: nothing waits for the radio
    bench.Settle([&] { return bench.button->text() == "Turn On"; });
}

// A radio daemon lost while the beacon is on the air: the window says so as
// soon as the radio's watch finds it (a poll every few seconds), in red, and
// no longer claims the transmitter keyed or the dial it last read.
TEST(BeaconWindow, ARadioLostOnTheAirIsSaidAsSoonAsTheWatchFindsIt)
{
    RigctldServer daemon;
    ASSERT_TRUE(StartRigctld(daemon));
    WindowBench bench({"--rigctld", daemon.address(), "--ptt", "rig", "--ptt-lead", "50"});
    QDialog& window = *bench.window;
    ASSERT_TRUE(QTest::qWaitFor([&] { return bench.program->radio.watch.state.reachable; }, 30000));
    QTest::mouseClick(bench.button, Qt::LeftButton);
    bench.Settle([&] { return StatusValue(window, "State") == "On air"; });
    const QString keyed = StatusValue(window, "Radio");
    EXPECT_TRUE(keyed.startsWith("PTT on (rig), dial ")) << "the dial read back: " << keyed.toStdString();

    StopRigctld(daemon);
    bench.Settle([&] { return StatusValue(window, "State") == "Error"; });
    const QString radio = StatusValue(window, "Radio");
    EXPECT_TRUE(radio.startsWith("PTT unknown (rig)")) << radio.toStdString();
    EXPECT_TRUE(radio.contains("radio not answering")) << radio.toStdString();
    EXPECT_FALSE(radio.contains("dial")) << "a dial read from a radio that is gone: " << radio.toStdString();
    const auto* error = window.findChild<QLabel*>("error");
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(error->text().startsWith("The radio stopped answering: ")) << error->text().toStdString();
    EXPECT_TRUE(error->text().contains(QString::fromStdString(daemon.address()))) << error->text().toStdString();
    EXPECT_EQ(bench.button->text(), "Turn Off") << "still on: on the air again when the radio answers";
    EXPECT_TRUE(window.grab().save("beacon_window_radio_lost.png"));
    QTest::mouseClick(bench.button, Qt::LeftButton);
    bench.Settle([&] { return bench.button->text() == "Turn On"; });
}

// The toolkit's noise on an offscreen run is left out; every other warning
// still comes through.
TEST(DesktopServices, ToolkitNoiseIsLeftOutAndOtherWarningsKept)
{
    QuietToolkitNoise();
    QuietToolkitNoise();  // twice is as once
    testing::internal::CaptureStderr();
    qWarning("QStandardPaths: XDG_RUNTIME_DIR not set, defaulting to '/tmp/runtime-root'");
    qWarning("This plugin does not support propagateSizeHints()");
    qWarning("a warning that matters");
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said.find("XDG_RUNTIME_DIR"), std::string::npos) << said;
    EXPECT_EQ(said.find("propagateSizeHints"), std::string::npos) << said;
    EXPECT_NE(said.find("a warning that matters"), std::string::npos) << said;
}

int main(int argc, char** argv)
{
    // Test discovery runs this too, outside CTest's environment.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
