// The receiver window when capture goes away under it: an unattended run
// ends at once without a box that waits, and a run that reconnects says in
// the window that capture is down until it is back.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include "platform/desktop_services.h"
#include "qt_test_application.h"
#include "sounder/window/picture_area.h"
#include "sounder/window/receiver_main.h"
#include "sounder/window/receiver_window.h"

namespace {

class ReceiverWindowOutage : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApplication();
        dir = std::filesystem::temp_directory_path() /
              (std::string("receiver_window_outage_") + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        state.settingsPath = (dir / "STANAG.SET").string();
        dialog = std::make_unique<ReceiverWindow>(state, true);
        dialog->Initialise([](ReceiverState&, std::string&) { return true; });
        dialog->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    }
    void TearDown() override
    {
        dialog.reset();
        std::filesystem::remove_all(dir);
    }

    ReceiverState state;
    std::unique_ptr<ReceiverWindow> dialog;
    std::filesystem::path dir;
};

}  // namespace

// A run that logs, records, publishes, reconnects or ends by itself is
// unattended on a desktop too: a lost sound server (or, at start, another
// receiver's log) is said on standard error and the run ends at once with its
// status; only a plain window run, where someone is there, waits for OK.
TEST_F(ReceiverWindowOutage, AnUnattendedRunsLostServerEndsItWithoutWaitingForOk)
{
    const struct {
        std::vector<std::string> args;
        const char* platform;
        bool boxWaits;
    } cases[] = {
        {{}, "xcb", true},
        {{"--measurements"}, "wayland", true},
        {{}, "offscreen", false},
        {{"--no-dialogs"}, "xcb", false},
        {{"--log", "rx.csv"}, "xcb", false},
        {{"--log-dir", "logs"}, "xcb", false},
        {{"--record", "rx.wav"}, "xcb", false},
        {{"--reconnect"}, "xcb", false},
        {{"--quit-after", "60"}, "xcb", false},
    };
    SounderOptions unattended;
    for (const auto& c : cases) {
        SounderOptions options;
        std::string error;
        ASSERT_TRUE(ParseSounderCommandLine(c.args, options, error)) << error;
        EXPECT_EQ(BoxesWaitForOk(options, c.platform), c.boxWaits) << (c.args.empty() ? "" : c.args[0]);
        if (c.args.size() == 2 && c.args[0] == "--log")
            unattended = options;
    }

    // The window of a logging run on a desktop, its server lost.
    ReceiverState other;
    other.settingsPath = (dir / "other.SET").string();
    ReceiverWindow window(other, !BoxesWaitForOk(unattended, "xcb"));
    window.Initialise([](ReceiverState&, std::string&) { return true; });
    bool boxWaited = false;
    // Would a box wait, this closes it after 3 s and the test fails.
    QTimer watch;
    watch.setSingleShot(true);
    QObject::connect(&watch, &QTimer::timeout, [&boxWaited] {
        if (qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            boxWaited = true;
            CloseMessageBoxes();
        }
    });
    watch.start(3000);
    const std::string lost = "The connection to the sound server was lost.";
    QTimer::singleShot(0, &window, [&window, &lost] { window.ReportFailureAndEnd(lost); });
    testing::internal::CaptureStderr();
    window.exec();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(boxWaited);
    EXPECT_TRUE(window.Ended());
    EXPECT_TRUE(window.EndedOnFailure());
    EXPECT_EQ(said, "sounder: " + lost + "\n");
    EXPECT_TRUE(std::filesystem::exists(other.settingsPath));
}

// Capture down (a live run with --reconnect whose server went away): the
// window says so in red over its correl-o-gram and in its title, and when
// capture is back it is again as it was, pixel for pixel.
TEST_F(ReceiverWindowOutage, CaptureDownIsSaidInTheWindowUntilItIsBack)
{
    const QString title = dialog->windowTitle();
    const QImage before = dialog->grab().toImage();
    const std::string lost = "The connection to the sound server was lost. Capture is tried again every 3 s.";
    dialog->ShowCaptureDown(true, lost);
    EXPECT_TRUE(dialog->CaptureDown());
    const QImage down = dialog->grab().toImage();
    down.save(QStringLiteral("receiver_window_capture_down.png"));
    QLabel* banner = dialog->findChild<QLabel*>(QStringLiteral("captureDown"));
    ASSERT_NE(banner, nullptr);
    EXPECT_TRUE(banner->isVisible());
    EXPECT_TRUE(banner->text().startsWith("Capture is down since ")) << banner->text().toStdString();
    EXPECT_TRUE(banner->text().endsWith(QString::fromStdString(lost))) << banner->text().toStdString();
    EXPECT_TRUE(dialog->windowTitle().startsWith(title + " - capture is down since "))
        << dialog->windowTitle().toStdString();
    // Inside the window, over the correl-o-gram, red.
    const QRect place = banner->geometry();
    EXPECT_TRUE(dialog->rect().contains(place));
    EXPECT_TRUE(dialog->controls.correlogram->geometry().contains(place.topLeft()));
    int red = 0;
    for (int y = place.top(); y <= place.bottom(); ++y)
        for (int x = place.left(); x <= place.right(); ++x) {
            const QColor c = down.pixelColor(x, y);
            red += c.red() > 150 && c.green() < 40 && c.blue() < 40;
        }
    EXPECT_GT(red, place.width() * place.height() / 2);

    // Still down: since when stays.
    const QString since = banner->text().mid(22, 8);
    dialog->ShowCaptureDown(true, "The sound server has not come back yet; capture is still tried every 3 s.");
    EXPECT_EQ(banner->text().mid(22, 8), since);
    EXPECT_TRUE(banner->text().endsWith("still tried every 3 s."));

    dialog->ShowCaptureDown(false, "Capture resumed.");
    EXPECT_FALSE(dialog->CaptureDown());
    EXPECT_FALSE(banner->isVisible());
    EXPECT_EQ(dialog->windowTitle(), title);
    EXPECT_TRUE(dialog->grab().toImage() == before) << "as it was";
}
