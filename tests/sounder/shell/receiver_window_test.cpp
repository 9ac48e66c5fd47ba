// The real receiver window on the offscreen platform, driven with QTest:
// layout, start states, and every operator action checked against the
// switches and label texts it must leave.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <QApplication>
#include <QButtonGroup>
#include <QDir>
#include <QMessageBox>
#include <QPushButton>
#include <QFontInfo>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include "platform/desktop_services.h"
#include "sounder/window/offset_arrows.h"
#include "sounder/window/picture_area.h"
#include "qt_test_application.h"
#include "sounder/window/receiver_window.h"

namespace {

// Builds a fresh window for each test in a folder of its own and records the window's desktop
// requests instead of carrying them out, so tests can read both the switches in state and what was
// asked of the desktop.
class ReceiverWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApplication();
        // The folder name joins the process id and the test's name, so concurrent test processes
        // and successive tests never share a settings file; removing it first clears whatever an
        // earlier aborted run left there.
        dir = std::filesystem::temp_directory_path() /
              (std::string("receiver_window_") + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        state.settingsPath = (dir / "STANAG.SET").string();
        // The second argument is the flag that the unwritable-settings test sets false for a
        // desktop run whose boxes wait for OK; true here keeps a failure from stopping a test on a
        // waiting box.
        dialog = new ReceiverWindow(state, true);
        // Each request is appended in order and answered with empty text, so Help and Mixer start
        // nothing; HelpAndMixerSayWhatTheDesktopCouldNotDo puts the real handler back.
        dialog->desktop = [this](ShellRequest request) {
            requests.push_back(request);
            return std::string();
        };
        // The opener succeeds without touching the text;
        // ACaptureFailureEndsTheWindowAndWritesTheSettings shows what a false return does.
        dialog->Initialise([](ReceiverState&, std::string&) { return true; });
        dialog->show();
        // Pointer, key and grab checks need a window that is actually shown, so the test stops
        // here if it never is.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    }
    void TearDown() override
    {
        // The fixture owns the raw pointer; the window goes before its folder is removed.
        delete dialog;
        std::filesystem::remove_all(dir);
    }

    QWidget* Control(int id) { return FindControl(dialog->controls, id); }
    QString Delay() { return dialog->controls.delayLabel->text(); }
    // Coordinates are in the window's own frame, not a child's, so the numbers can be read against
    // RECEIVER_CONTROLS.
    void MoveTo(int x, int y) { QTest::mouseMove(dialog, QPoint(x, y)); }
    void ClickAt(int x, int y) { QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(x, y)); }
    // Asks the slider's style where the handle is drawn for the slider's current range and
    // position, giving a point in slider coordinates where a press grabs the thumb rather than the
    // channel.
    QPoint ThumbCentre()
    {
        QSlider* slider = dialog->controls.gainSlider;
        QStyleOptionSlider option;
        option.initFrom(slider);
        option.orientation = slider->orientation();
        option.minimum = slider->minimum();
        option.maximum = slider->maximum();
        option.sliderPosition = slider->sliderPosition();
        option.sliderValue = slider->value();
        // A vertical slider that is not shown inverted is drawn with its minimum at the bottom, so
        // the option must say upside down to match it.
        option.upsideDown = !slider->invertedAppearance();  // vertical sliders count from the bottom
        return slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider).center();
    }

    // The state the window writes switches, reference row and settings failure into; tests read it
    // after each action.
    ReceiverState state;
    ReceiverWindow* dialog = nullptr;
    std::vector<ShellRequest> requests;
    std::filesystem::path dir;
};

TEST_F(ReceiverWindowTest, ControlsStandAtTheirPlacesInCreationOrder)
{
    // Controls are kept in creation order, and index i must match RECEIVER_CONTROLS[i] exactly,
    // with the window as direct parent, because positions are absolute and not left to a layout.
    const auto& controls = dialog->controls.all;
    for (int i = 0; i < RECEIVER_CONTROL_COUNT; ++i) {
        const ControlPlacement& p = RECEIVER_CONTROLS[i];
        ASSERT_NE(controls[i], nullptr) << i;
        EXPECT_EQ(controls[i]->geometry(), QRect(p.x, p.y, p.width, p.height)) << i;
        EXPECT_EQ(controls[i]->parentWidget(), dialog);
    }
    // Places the rest of the receiver relies on, written out here as the
    // window must have them.
    struct Spot {
        int index;
        int id;
        QRect rect;
    };
    // Each spot pairs a creation index with a control ID, checking that FindControl finds the same
    // widget as the index and that it sits where other code expects it.
    const Spot spots[] = {
        {0, ID_DFE_BUTTON, {423, 10, 40, 25}},        {3, ID_CRC_BUTTON, {464, 10, 40, 25}},
        {13, ID_TIME_AXIS, {5, 260, 535, 30}},        {14, ID_CORRELOGRAM, {5, 55, 517, 192}},
        {16, ID_CONSTELLATION, {570, 50, 100, 100}},  {17, ID_DOPPLER_PLOT, {5, 325, 520, 70}},
        {19, ID_CORRELATION_PLOT, {5, 420, 518, 60}}, {21, ID_TUNE_PLOT, {580, 325, 70, 70}},
        {48, ID_DELAY_LABEL, {580, 220, 80, 28}},     {50, ID_MESSAGE_BOX, {152, 10, 270, 25}},
        {51, ID_OFFSET_LABEL, {600, 161, 60, 30}},    {53, ID_OFFSET_UPDOWN, {580, 161, 50, 30}},
        {54, ID_GAIN_SLIDER, {540, 410, 30, 70}},
    };
    for (const Spot& s : spots) {
        EXPECT_EQ(controls[s.index], Control(s.id)) << s.id;
        EXPECT_EQ(controls[s.index]->geometry(), s.rect) << s.id;
    }
    // Kinds: 4 buttons, 7 options, 6 group boxes, 6 drawing areas, 16 labels.
    int buttons = 0, options = 0, groups = 0, areas = 0, labels = 0;
    // Each control is counted under every kind it casts to; controls of other kinds, such as the
    // slider and the offset arrows, count in none of them, so the totals stay below the control
    // count.
    for (QWidget* w : controls) {
        buttons += qobject_cast<QPushButton*>(w) != nullptr;
        options += qobject_cast<QRadioButton*>(w) != nullptr;
        groups += qobject_cast<QGroupBox*>(w) != nullptr;
        areas += dynamic_cast<PictureArea*>(w) != nullptr;
        labels += qobject_cast<QLabel*>(w) != nullptr;
    }
    EXPECT_EQ(buttons, 4);
    EXPECT_EQ(options, 7);
    EXPECT_EQ(groups, 6);
    EXPECT_EQ(areas, 6);
    EXPECT_EQ(labels, 16);
    // The label right after the slider at index 54 is its caption.
    EXPECT_EQ(qobject_cast<QLabel*>(controls[55])->text(), "Gain");
    EXPECT_EQ(qobject_cast<QGroupBox*>(controls[15])->title(), "Correl-O-gram");
}

TEST_F(ReceiverWindowTest, StartsAsTheOperatorExpects)
{
    EXPECT_EQ(dialog->windowTitle(), "PSK sounder");
    EXPECT_EQ(dialog->size(), QSize(680, 500));
    EXPECT_FALSE(dialog->windowIcon().isNull());
    EXPECT_FALSE(dialog->controls.dfeButton->isChecked());
    EXPECT_TRUE(dialog->controls.dfeButton->isCheckable());
    EXPECT_FALSE(dialog->controls.crcButton->isChecked());
    // Both option groups start on their last choice: 32 Doppler bits and no averaging, seen both
    // on the buttons and through the groups' checked IDs.
    EXPECT_TRUE(qobject_cast<QRadioButton*>(Control(ID_DOPPLER_BITS_32))->isChecked());
    EXPECT_TRUE(qobject_cast<QRadioButton*>(Control(ID_AVERAGE_NONE))->isChecked());
    EXPECT_EQ(dialog->controls.dopplerBitsGroup->checkedId(), ID_DOPPLER_BITS_32);
    EXPECT_EQ(dialog->controls.averageGroup->checkedId(), ID_AVERAGE_NONE);
    EXPECT_TRUE(dialog->controls.messageBox->text().isEmpty());
    // The gain slider starts at 40 in a range of 0 to 50; OnlyADragOfTheThumbChangesTheGain reads
    // what its ends mean.
    EXPECT_EQ(dialog->controls.gainSlider->value(), 40);
    EXPECT_EQ(dialog->controls.gainSlider->minimum(), 0);
    EXPECT_EQ(dialog->controls.gainSlider->maximum(), 50);
    EXPECT_EQ(dialog->controls.offsetLabel->text(), "0.0 ppm");
    EXPECT_EQ(Delay(), "Delay = ");
    // The delay label has a cyan background, which GrabShowsLinesLabelsAndPictures also finds in a
    // pixel of the grab.
    EXPECT_EQ(dialog->controls.delayLabel->palette().color(QPalette::Window), QColor(0, 255, 255));
}

TEST_F(ReceiverWindowTest, FontsResolveToTheMetricCompatibleFaces)
{
    const QFont messageFont = dialog->controls.messageBox->font();
    // MessageFontHeight is given the screen's logical vertical DPI, and the font stores the
    // negative of that height as its pixel size.
    const int dpi = static_cast<int>(QGuiApplication::primaryScreen()->logicalDotsPerInchY());
    EXPECT_EQ(messageFont.pixelSize(), -MessageFontHeight(dpi));
    // QFontInfo reports the face actually matched, so this fails if the Liberation fonts are not
    // installed, even when the requested family is right.
    EXPECT_EQ(QFontInfo(messageFont).family(), "Liberation Mono");
    EXPECT_EQ(QFontInfo(dialog->controls.dfeButton->font()).family(), "Liberation Sans");
}

TEST_F(ReceiverWindowTest, ButtonsAndOptionsSetTheSwitches)
{
    QTest::mouseClick(dialog->controls.dfeButton, Qt::LeftButton);
    // The switches take 1 for on and -1 for off, not 0.
    EXPECT_EQ(state.switches.dfeEnabled, 1);
    EXPECT_TRUE(dialog->controls.dfeButton->isChecked());
    QTest::mouseClick(dialog->controls.dfeButton, Qt::LeftButton);
    EXPECT_EQ(state.switches.dfeEnabled, -1);
    EXPECT_FALSE(dialog->controls.dfeButton->isChecked());

    // Starting from off, CRC clicks go on, off, on; text is typed before each click so that the
    // click emptying the message box can be seen.
    for (std::int32_t crc : {1, -1, 1}) {
        dialog->controls.messageBox->setFocus();
        QTest::keyClicks(dialog->controls.messageBox, "TYPED");
        ASSERT_FALSE(dialog->controls.messageBox->text().isEmpty());
        QTest::mouseClick(dialog->controls.crcButton, Qt::LeftButton);
        EXPECT_EQ(state.switches.crcEnabled, crc);
        EXPECT_EQ(dialog->controls.crcButton->isChecked(), crc == 1);
        EXPECT_TRUE(dialog->controls.messageBox->text().isEmpty());
    }

    struct Case {
        int id;
        std::int32_t average;
        float scale;
    };
    // Averaging choices come first while 32 bits are chosen, so the scale stays 2.0; the bit
    // choices follow with averaging left at none, so the average stays 1. The scale is the bit
    // count divided by 16: 4 gives 0.25, 32 gives 2.0.
    const Case cases[] = {
        {ID_AVERAGE_10S, 100, 2.0f},   {ID_AVERAGE_1S, 10, 2.0f},    {ID_AVERAGE_NONE, 1, 2.0f},
        {ID_DOPPLER_BITS_4, 1, 0.25f}, {ID_DOPPLER_BITS_8, 1, 0.5f}, {ID_DOPPLER_BITS_16, 1, 1.0f},
        {ID_DOPPLER_BITS_32, 1, 2.0f},
    };
    for (const Case& c : cases) {
        auto* option = qobject_cast<QRadioButton*>(Control(c.id));
        // The click lands 5 pixels from the option's left edge at half its height, not at its
        // centre.
        QTest::mouseClick(option, Qt::LeftButton, {}, QPoint(5, option->height() / 2));
        EXPECT_TRUE(option->isChecked()) << c.id;
        EXPECT_EQ(state.switches.dataBitAverage, c.average) << c.id;
        EXPECT_EQ(state.switches.dopplerBitsScale, c.scale) << c.id;
    }
    // Choosing in one group leaves the other group's choice standing.
    EXPECT_TRUE(qobject_cast<QRadioButton*>(Control(ID_AVERAGE_NONE))->isChecked());
}

// With no browser and no mixer to start (a search path that holds neither),
// "?" and Mixer say so in a box that waits for nothing, with the help page's
// full path; on standard error too.
TEST_F(ReceiverWindowTest, HelpAndMixerSayWhatTheDesktopCouldNotDo)
{
    // PATH is pointed at this empty folder so neither xdg-open nor pavucontrol can be found, and
    // the help page is written into the folder that becomes the current one, so its full path is
    // known.
    const std::filesystem::path empty = dir / "bin";
    std::filesystem::create_directories(empty);
    std::ofstream(dir / HELP_PAGE_FILE_NAME) << "<html></html>\n";
    // Captured before anything is changed and put back in its destructor, so PATH and the current
    // folder return even when an ASSERT leaves the test early.
    struct Restore {
        QString folder = QDir::currentPath();
        std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
        ~Restore()
        {
            ::setenv("PATH", path.c_str(), 1);
            QDir::setCurrent(folder);
        }
    } restore;
    ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(dir.string())));
    ::setenv("PATH", empty.c_str(), 1);
    // The real handler replaces the fixture's recorder for this test only.
    dialog->desktop = CarryOutDesktopRequest;
    const std::string page = (dir / HELP_PAGE_FILE_NAME).string();
    const struct {
        QPushButton* button;
        const char* says;
    } cases[] = {
        {dialog->controls.helpButton, "No program opened the help page (a web browser, through xdg-open). "},
        {dialog->controls.mixerButton,
         "No sound mixer started (the button starts pavucontrol, which is not installed)"},
    };
    for (const auto& c : cases) {
        QTest::mouseClick(c.button, Qt::LeftButton);
        QMessageBox* box = nullptr;
        // The box is looked up by object name among the window's children and may appear only
        // after the desktop attempt has failed, hence the wait of up to 30 s.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return (box = dialog->findChild<QMessageBox*>("desktopProblem")) != nullptr; }, 30000));
        ASSERT_NE(box, nullptr) << c.says;
        const std::string text = box->text().toStdString();
        // rfind at position 0 returns 0 only when the text begins with the expected words.
        EXPECT_EQ(text.rfind(c.says, 0), 0u) << text;
        EXPECT_NE(text.find("The help page is " + page + "."), std::string::npos) << text;
        EXPECT_FALSE(box->isModal());
        if (c.button == dialog->controls.mixerButton) {
            // The screenshot goes to the folder the test started in, since the current folder is
            // the temporary one that TearDown removes.
            EXPECT_TRUE(box->grab().save(restore.folder + "/receiver_window_no_mixer.png"));
        }
        box->close();  // the box goes with it, so the next button's box is its own
        // The next button's box must be new, so the test waits until this one has left the window.
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return dialog->findChild<QMessageBox*>("desktopProblem") == nullptr; }, 30000));
    }
}

TEST_F(ReceiverWindowTest, HelpAndMixerButtonsAskTheDesktop)
{
    // With the fixture's recorder, each click yields exactly one request, in click order.
    QTest::mouseClick(dialog->controls.helpButton, Qt::LeftButton);
    QTest::mouseClick(dialog->controls.mixerButton, Qt::LeftButton);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0], ShellRequest::OpenHelp);
    EXPECT_EQ(requests[1], ShellRequest::StartMixer);
}

TEST_F(ReceiverWindowTest, ArrowsStepTheClockOffset)
{
    OffsetArrows* arrows = dialog->controls.offsetArrows;
    // The arrows must not be hidden under the offset label beside them.
    const QPoint upInWindow = arrows->upArrow->mapTo(dialog, arrows->upArrow->rect().center());
    EXPECT_EQ(dialog->childAt(upInWindow), arrows->upArrow);
    // Each step is 0.2 ppm: five ups give 1.0, seven downs give 1.0 - 1.4 = -0.4, and two Up keys
    // give -0.4 + 0.4 = 0.0.
    for (int i = 0; i < 5; ++i) {
        QTest::mouseClick(arrows->upArrow, Qt::LeftButton);
    }
    EXPECT_EQ(dialog->controls.offsetLabel->text(), "1.0 ppm");
    for (int i = 0; i < 7; ++i) {
        QTest::mouseClick(arrows->downArrow, Qt::LeftButton);
    }
    EXPECT_EQ(dialog->controls.offsetLabel->text(), "-0.4 ppm");
    arrows->setFocus();
    QTest::keyClick(arrows, Qt::Key_Up);
    QTest::keyClick(arrows, Qt::Key_Up);
    EXPECT_EQ(dialog->controls.offsetLabel->text(), "0.0 ppm");
}

TEST_F(ReceiverWindowTest, OnlyADragOfTheThumbChangesTheGain)
{
    QSlider* slider = dialog->controls.gainSlider;
    const QPoint start = ThumbCentre();
    QTest::mousePress(slider, Qt::LeftButton, {}, start);
    // Moving 20 pixels past the slider's bottom drives the thumb beyond its end, so the value
    // clamps at the maximum, 50.
    QTest::mouseMove(slider, QPoint(start.x(), slider->height() + 20));
    QTest::mouseRelease(slider, Qt::LeftButton, {}, QPoint(start.x(), slider->height() + 20));
    EXPECT_EQ(slider->value(), 50);
    // Only the release of a drag sets the gain; at value 50 it is 0, and the drag to value 0 below
    // gives 5.
    EXPECT_EQ(state.switches.inputGain, 0.0f);

    // A click in the channel above the thumb moves it but keeps the gain.
    QTest::mouseClick(slider, Qt::LeftButton, {}, QPoint(start.x(), 4));
    EXPECT_LT(slider->value(), 50);
    EXPECT_EQ(state.switches.inputGain, 0.0f);
    slider->setFocus();
    QTest::keyClick(slider, Qt::Key_Up);
    EXPECT_EQ(state.switches.inputGain, 0.0f);

    const QPoint thumb = ThumbCentre();
    QTest::mousePress(slider, Qt::LeftButton, {}, thumb);
    QTest::mouseMove(slider, QPoint(thumb.x(), -20));
    QTest::mouseRelease(slider, Qt::LeftButton, {}, QPoint(thumb.x(), -20));
    EXPECT_EQ(slider->value(), 0);
    EXPECT_EQ(state.switches.inputGain, 5.0f);
}

TEST_F(ReceiverWindowTest, PointerOverTheDisplaysReadsDelaysAndPicksTheMarker)
{
    // Before any reference is set, row 150 reads -15.6 ms, which fits 150 × 5/48 = 15.625 ms below
    // a reference at row 0.
    MoveTo(100, 150);  // over the correl-o-gram's drawing area
    EXPECT_EQ(Delay(), "Delay = -15.6ms");
    EXPECT_EQ(dialog->cursor().shape(), Qt::CrossCursor);
    ClickAt(100, 150);
    // The reference row takes the click's window y, 150, and the label then reads 0.0 ms.
    EXPECT_EQ(state.referenceRow, 150);
    EXPECT_EQ(Delay(), "Reference set to 0.0ms");
    // Every 48 rows are 5 ms: row 102 is 48 above the reference and reads 5.0, row 198 is 48 below
    // and reads -5.0.
    MoveTo(200, 102);
    EXPECT_EQ(Delay(), "Delay = 5.0ms");
    MoveTo(200, 198);
    EXPECT_EQ(Delay(), "Delay = -5.0ms");
    MoveTo(300, 450);  // over the correlation plot
    EXPECT_EQ(Delay(), "Delay = ");
    EXPECT_EQ(dialog->cursor().shape(), Qt::PointingHandCursor);
    // The marker is the click's x less 5, the plot's left edge: x 3 gives -2, kept without
    // clamping, and x 250 gives 245; the reference row is left alone.
    ClickAt(3, 450);
    EXPECT_EQ(state.switches.correlationMarker, -2);
    ClickAt(250, 440);
    EXPECT_EQ(state.switches.correlationMarker, 245);
    EXPECT_EQ(state.referenceRow, 150);
    MoveTo(600, 300);  // over the tune display: neither zone
    EXPECT_EQ(dialog->cursor().shape(), Qt::ArrowCursor);
    EXPECT_EQ(Delay(), "Delay = ");
}

TEST_F(ReceiverWindowTest, ResizingMovesNothing)
{
    std::vector<QRect> before;
    for (QWidget* w : dialog->controls.all) {
        before.push_back(w->geometry());
    }
    // The window takes a new size, yet every control keeps its absolute rectangle because none is
    // in a layout.
    dialog->resize(900, 700);
    QApplication::processEvents();
    for (int i = 0; i < RECEIVER_CONTROL_COUNT; ++i) {
        EXPECT_EQ(dialog->controls.all[i]->geometry(), before[i]) << i;
    }
}

TEST_F(ReceiverWindowTest, TabAndArrowKeysMoveBetweenControls)
{
    dialog->activateWindow();
    dialog->controls.dfeButton->setFocus();
    // Tab order runs from the DFE button to the Mixer button.
    QTest::keyClick(dialog->controls.dfeButton, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), dialog->controls.mixerButton);
    auto* first = qobject_cast<QRadioButton*>(Control(ID_DOPPLER_BITS_32));
    first->setFocus();
    // Within an option group, Down both moves and checks the next choice, so the switch changes
    // just as a click would.
    QTest::keyClick(first, Qt::Key_Down);
    EXPECT_TRUE(qobject_cast<QRadioButton*>(Control(ID_DOPPLER_BITS_16))->isChecked());
    EXPECT_EQ(state.switches.dopplerBitsScale, 1.0f);
}

TEST_F(ReceiverWindowTest, EscapeKeepsTheWindowAndCloseWritesTheSettings)
{
    QTest::mouseClick(dialog->controls.offsetArrows->upArrow, Qt::LeftButton);
    // Escape neither ends the window nor writes settings; only close does, and it saves one
    // up-arrow step of 0.2 ppm as 0.2e-6.
    QTest::keyClick(dialog, Qt::Key_Escape);
    EXPECT_FALSE(dialog->Ended());
    EXPECT_FALSE(std::filesystem::exists(state.settingsPath));
    dialog->close();
    EXPECT_TRUE(dialog->Ended());
    const Settings read = LoadSettings(state.settingsPath);
    EXPECT_NEAR(static_cast<double>(read.sampleRateOffset), 0.2e-6, 1e-15);
}

TEST_F(ReceiverWindowTest, ACaptureFailureEndsTheWindowAndWritesTheSettings)
{
    ReceiverState other;
    other.settingsPath = (dir / "other.SET").string();
    ReceiverWindow failing(other, true);
    // The opener fails with the no-device text; Initialise alone, with neither show nor exec, must
    // end the window and still write its settings.
    failing.Initialise([](ReceiverState&, std::string& text) {
        text = NO_CAPTURE_DEVICE_TEXT;
        return false;
    });
    EXPECT_TRUE(failing.Ended());
    EXPECT_TRUE(std::filesystem::exists(other.settingsPath));
}

TEST_F(ReceiverWindowTest, HasASizingBorderAndAMinimizeBoxButCannotBeMaximized)
{
    const Qt::WindowFlags flags = dialog->windowFlags();
    EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_FALSE(flags & Qt::MSWindowsFixedSizeDialogHint);
    EXPECT_NE(dialog->minimumSize(), dialog->maximumSize()) << "a sizing border: the size can change";
    // What the window system is told, too.
    ASSERT_NE(dialog->windowHandle(), nullptr);
    EXPECT_FALSE(dialog->windowHandle()->flags() & Qt::WindowMaximizeButtonHint);

    // Maximized anyway (a window manager's double click on the title bar): back at its size.
    const QSize size = dialog->size();
    // A window manager may maximize anyway; the window must undo it and keep its size.
    dialog->setWindowState(Qt::WindowMaximized);
    QApplication::processEvents();
    EXPECT_FALSE(dialog->isMaximized());
    EXPECT_EQ(dialog->size(), size);
    // Minimizing stays possible.
    dialog->setWindowState(Qt::WindowMinimized);
    QApplication::processEvents();
    EXPECT_TRUE(dialog->isMinimized());
    // Back to the normal state before TearDown deletes the window.
    dialog->setWindowState(Qt::WindowNoState);
}

// A settings file the user marked read-only: kept as it was, and said in a box.
TEST_F(ReceiverWindowTest, AnUnwritableSettingsFileIsKeptAndSaidInABox)
{
    const std::filesystem::path locked = dir / "locked.SET";
    // Three CRLF lines, so that an unchanged file can be compared byte for byte afterwards.
    const std::string before = "9600\r\n1800\r\nOLD\r\n";
    std::ofstream(locked, std::ios::binary) << before;
    std::filesystem::permissions(locked, std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                                             std::filesystem::perms::others_read);
    ReceiverState other;
    other.settingsPath = locked.string();
    ReceiverWindow window(other, false);  // a desktop: the failure waits in a box for OK
    window.Initialise([](ReceiverState&, std::string&) { return true; });
    window.show();
    QString boxText;
    // A zero-delay timer fires inside the modal box's own event loop once close opens it, reads
    // the box's text and accepts it, so close can return.
    QTimer::singleShot(0, [&boxText] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            boxText = box->text();
            box->accept();
        }
    });
    window.close();
    EXPECT_TRUE(window.Ended());
    EXPECT_EQ(boxText.toStdString(), "cannot write " + locked.string() + ": Permission denied");
    // The failure is also kept in the state, in the same words as the box.
    EXPECT_EQ(other.settingsFailure, boxText.toStdString());
    std::ifstream in(locked, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), before);
}

// The same file at the end of an unattended run (--quit-after) on a desktop:
// the run ends, the reason is on standard error, and no box waits.
TEST_F(ReceiverWindowTest, AnUnattendedEndWithAnUnwritableSettingsFileDoesNotWait)
{
    const std::filesystem::path locked = dir / "locked.SET";
    const std::string before = "9600\r\n1800\r\nOLD\r\n";
    std::ofstream(locked, std::ios::binary) << before;
    std::filesystem::permissions(locked, std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                                             std::filesystem::perms::others_read);
    ReceiverState other;
    other.settingsPath = locked.string();
    ReceiverWindow window(other, false);
    window.Initialise([](ReceiverState&, std::string&) { return true; });
    bool boxWaited = false;
    // Would a box wait, this closes it after 3 s and the test fails. (Bound to
    // the window: a run that ends first leaves no timer behind to fire later.)
    QTimer::singleShot(3000, &window, [&boxWaited] {
        if (QApplication::activeModalWidget() && qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            boxWaited = true;
            CloseMessageBoxes();
        }
    });
    // EndRunAfter schedules EndUnattended on the window; exec runs until the run ends, and
    // standard error is captured for exactly that span.
    EndRunAfter(0.05, &window, [&window] { window.EndUnattended(); });
    testing::internal::CaptureStderr();
    window.exec();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(boxWaited);
    EXPECT_TRUE(window.Ended());
    const std::string text = "cannot write " + locked.string() + ": Permission denied";
    EXPECT_EQ(other.settingsFailure, text);
    // The reason goes to standard error, prefixed with "sounder: " and ended by a newline, and is
    // kept in settingsFailure as well.
    EXPECT_EQ(said, "sounder: " + text + "\n");
    std::ifstream in(locked, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), before);
}

TEST_F(ReceiverWindowTest, GrabShowsLinesLabelsAndPictures)
{
    // A test picture in the correl-o-gram: a dark row on white.
    std::vector<std::uint32_t> pixels(517 * 192, 0xffffffffu);
    for (int x = 0; x < 517; ++x) {
        pixels[96 * 517 + x] = 0xff000000u;
    }
    dialog->controls.correlogram->SetPixels(pixels.data(), 517, 192);
    // The pointer is put over the correl-o-gram first, so the grab shows a delay reading in the
    // label.
    MoveTo(100, 150);
    const QImage image = dialog->grab().toImage();
    // RECEIVER_WINDOW_PNG, when set, chooses where the screenshot goes.
    const char* shot = std::getenv("RECEIVER_WINDOW_PNG");
    image.save(shot != nullptr ? shot : "receiver_window.png");
    ASSERT_EQ(image.size(), QSize(680, 500));
    EXPECT_EQ(QColor(image.pixel(530, 100)), QColor(Qt::black));          // delay axis
    EXPECT_EQ(QColor(image.pixel(654, 340)), QColor(Qt::black));          // tune axis
    EXPECT_EQ(QColor(image.pixel(655, 245)), QColor(0, 255, 255));        // delay label's lower right
    // The area sits at (5, 55), so picture row 96 appears at window y 151 and row 50 at y 105.
    EXPECT_EQ(QColor(image.pixel(5 + 300, 55 + 96)), QColor(Qt::black));  // the picture's row
    EXPECT_EQ(QColor(image.pixel(5 + 300, 55 + 50)), QColor(Qt::white));
    // Leaves the area with no picture before the vector goes out of scope.
    dialog->controls.correlogram->SetPixels(nullptr, 0, 0);
}

}  // namespace
