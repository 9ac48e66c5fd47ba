// The receiver as the desktop menu starts it, with no option at all: Ctrl+M
// in its window opens the measurements window (the help says "at any time").
// The whole program's window run is driven from inside by a function the
// toolkit calls when the program makes its application object.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <QAction>
#include <QKeySequence>
#include <QScreen>

#include "sounder/window/measurements_window.h"
#include "sounder/window/receiver_window.h"
#include "sounder/window/receiver_main.h"
#include "platform/wav_file.h"

namespace fs = std::filesystem;

namespace {

bool g_shownBefore = true;  // the measurements window was shown before Ctrl+M
bool g_shownAfter = false;  // and after it
bool g_driven = false;      // the hook found the receiver's window
bool g_menuEntry = false;   // the receiver's context menu has the entry, Ctrl+M beside it
bool g_beside = false;      // the measurements window opened clear of the receiver's (where the screen has room)

template <typename T> T* TopLevel()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* found = dynamic_cast<T*>(widget))
            return found;
    return nullptr;
}

// A ceiling on each wait below, only so that a window that never gets there
// fails rather than hangs: a loaded machine may take seconds.
constexpr int CEILING_MS = 60000;

enum class Step { WaitForActive, WaitForShown, Done };

// Runs in the program's event loop, polled: once the receiver's window is
// active (Ctrl+M is a window shortcut, which fires only then) presses Ctrl+M
// in it, waits for the measurements window to show, and closes the receiver's
// window as its close box would.
void Poll(QTimer& poll, Step& step, const QDeadlineTimer& ceiling)
{
    auto* receiver = TopLevel<ReceiverWindow>();
    auto* measurements = TopLevel<MeasurementsWindow>();
    if (step == Step::WaitForActive && receiver && QApplication::activeWindow() == receiver) {
        g_driven = true;
        g_shownBefore = measurements && measurements->isVisible();
        QTest::keyClick(receiver, Qt::Key_M, Qt::ControlModifier);
        step = Step::WaitForShown;
        return;
    }
    const bool shown = step == Step::WaitForShown && measurements && measurements->isVisible();
    if (!shown && !ceiling.hasExpired())
        return;
    g_shownAfter = shown;
    if (receiver) {
        for (QAction* action : receiver->actions())
            g_menuEntry = g_menuEntry || (action->text() == MEASUREMENTS_CAPTION &&
                                          action->shortcut() == QKeySequence(QStringLiteral("Ctrl+M")) &&
                                          receiver->contextMenuPolicy() == Qt::ActionsContextMenu);
        if (shown) {
            const QRect screen = receiver->screen()->availableGeometry();
            const QRect mine = receiver->frameGeometry(), theirs = measurements->frameGeometry();
            const bool room = mine.width() + theirs.width() <= screen.width();
            g_beside = !room || !theirs.intersects(mine);
        }
    }
    step = Step::Done;
    poll.stop();
    if (receiver)
        receiver->close();
    else
        QCoreApplication::exit(2);  // no receiver's window ever came up
}

void DriveTheWindow()
{
    auto* poll = new QTimer(QCoreApplication::instance());
    auto step = std::make_shared<Step>(Step::WaitForActive);
    auto ceiling = std::make_shared<QDeadlineTimer>(CEILING_MS);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, step, ceiling] { Poll(*poll, *step, *ceiling); });
    poll->start(10);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(DriveTheWindow)

TEST(MeasurementsShortcut, CtrlMOpensTheMeasurementsWindowWithNoOptionGiven)
{
    const fs::path dir = fs::temp_directory_path() / ("measurements_shortcut_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::string error;
    ASSERT_TRUE(WriteWavMono16((dir / "quiet.wav").string(), 9600, std::vector<std::int16_t>(9600 * 5, 0), error))
        << error;
    std::ofstream(dir / "STANAG.SET", std::ios::binary) << "9600\r\n1800\r\nTEST\r\n";
    SounderOptions options;  // nothing a campaign would ask for
    options.replayPath = (dir / "quiet.wav").string();
    options.settingsPath = (dir / "STANAG.SET").string();
    std::string program = "sounder";
    char* argv[] = {program.data(), nullptr};
    const int status = RunReceiverWindow(options, 1, argv);
    fs::remove_all(dir);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(g_driven);
    EXPECT_FALSE(g_shownBefore);
    EXPECT_TRUE(g_shownAfter);
    EXPECT_TRUE(g_menuEntry);
    EXPECT_TRUE(g_beside);
}
