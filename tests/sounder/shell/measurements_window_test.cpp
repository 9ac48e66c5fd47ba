// The "Channel measurements" window offscreen: numbers, the strip charts over
// each span, with the picture saved to look at.
#include <gtest/gtest.h>

#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QScatterSeries>
#include <QTest>
#include <QComboBox>
#include <QImage>
#include <QMouseEvent>
#include <QLabel>
#include <QPixmap>
#include <QCategoryAxis>
#include <QFile>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>
#include <cmath>
#include <memory>

#include "sounder/window/measurement_charts.h"
#include "sounder/window/measurements_window.h"
#include "qt_test_application.h"

namespace {

constexpr std::int64_t T0 = 1797129900000;  // 2026-12-13T02:45:00Z

// Pixels of `colour` in the picture.
int CountColour(const QImage& image, QColor colour)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += image.pixelColor(x, y) == colour;
    return count;
}

TEST(MeasurementsWindow, ShowsTheNumbersAndTheChartsOfTheChosenSpan)
{
    TestApplication();
    MeasurementHistory history;
    ResetMeasurementHistory(history);
    // Ten minutes of blocks with a two-minute gap: a drifting carrier, a fading SNR, two paths.
    for (double t = 0; t < 600000; t += 106.67) {
        if (t > 200000 && t < 320000)
            continue;
        ChartSample s = EmptyChartSample(T0 + static_cast<std::int64_t>(t));
        s.values[SERIES_CARRIER_OFFSET] = 1.5 + 0.2 * std::sin(t / 60000.0);
        s.values[SERIES_SNR] = 15 + 5 * std::sin(t / 20000.0);
        s.values[SERIES_PATH1_DELAY] = 0.0;
        s.values[SERIES_PATH2_DELAY] = 2.0 + 0.1 * std::sin(t / 90000.0);
        s.values[SERIES_DOPPLER_SPREAD] = 0.5;
        AddToHistory(history, s);
    }
    MeasurementsWindow window(history);
    EXPECT_EQ(window.windowTitle(), "Channel measurements");
    window.ShowNumbers({{"Carrier offset", "1.52 Hz"}, {"SNR in 3 kHz", "14.9 dB"}, {"Lost capture bytes", "0"}});
    window.ShowStatus("cannot write the log 'x.csv': No space left on device");
    window.show();
    window.RefreshCharts();
    QApplication::processEvents();
    const QImage tenMinutes = window.grab().toImage();
    tenMinutes.save(QStringLiteral("measurements_window.png"));
    // The carrier's blue and path 2's red points are drawn.
    EXPECT_GT(CountColour(tenMinutes, QColor(30, 100, 220)), 500);
    EXPECT_GT(CountColour(tenMinutes, QColor(200, 30, 30)), 200);
    const auto labels = window.findChildren<QLabel*>();
    const bool numberShown =
        std::any_of(labels.begin(), labels.end(), [](QLabel* l) { return l->text() == "1.52 Hz"; });
    EXPECT_TRUE(numberShown);

    // Over 24 h the ten minutes are a few points at the right.
    window.SetSpan(2);
    QApplication::processEvents();
    const QImage day = window.grab().toImage();
    day.save(QStringLiteral("measurements_window_24h.png"));
    const int dayPoints = CountColour(day, QColor(30, 100, 220));
    EXPECT_GT(dayPoints, 0);
    EXPECT_LT(dayPoints, CountColour(tenMinutes, QColor(30, 100, 220)) / 4);
}

TEST(MeasurementsWindow, APlotPictureIsSavedOrSaysItCannotBe)
{
    TestApplication();
    std::vector<ChartSample> samples;
    for (int i = 0; i < 2000; ++i) {
        ChartSample s = EmptyChartSample(T0 + i * 107);
        s.values[SERIES_SNR] = 10.0;
        samples.push_back(s);
    }
    const QString path = QStringLiteral("plot_test.png");
    ASSERT_TRUE(SaveChartsPicture(BinSamples(samples, 900), QStringLiteral("test"), 1000, 900, path));
    const QImage image(path);
    EXPECT_EQ(image.size(), QSize(1000, 900));
    EXPECT_GT(CountColour(image, QColor(20, 130, 60)), 100);  // the SNR's points
    EXPECT_FALSE(SaveChartsPicture(BinSamples(samples, 900), QStringLiteral("test"), 1000, 900,
                                   QStringLiteral("/nonexistent-folder/plot.png")));
}

// A plot of blocks on three dial frequencies: a colour per frequency, named
// in MHz in every strip's title, the paths told apart by their markers; on a
// single frequency the picture is exactly that of blocks on none.
TEST(MeasurementsWindow, EachDialFrequencyHasItsColourAndItsNameInMHz)
{
    TestApplication();
    const double bands[3] = {14100000.0, 7100000.0, 10140000.0};
    const auto samples = [&bands](int frequencies) {
        std::vector<ChartSample> list;
        for (int i = 0; i < 3000; ++i) {
            ChartSample s = EmptyChartSample(T0 + i * 107);
            const int band = frequencies == 3 ? (i / 200) % 3 : 0;
            s.dialHz = frequencies == 0 ? 0.0 : bands[band];
            s.values[SERIES_SNR] = 8.0 + 4.0 * band + std::sin(i / 50.0);
            s.values[SERIES_CARRIER_OFFSET] = 0.2 * band - 0.1;
            s.values[SERIES_PATH1_DELAY] = 0.0;
            s.values[SERIES_PATH2_DELAY] = 1.0 + 0.5 * band;
            s.values[SERIES_PATH1_POWER] = 0.0;
            s.values[SERIES_PATH2_POWER] = -3.0 - 2.0 * band;
            s.values[SERIES_DOPPLER_SPREAD] = 0.1 + 0.1 * band;
            list.push_back(s);
        }
        return list;
    };
    const QString path = QStringLiteral("plot_bands.png");
    ASSERT_TRUE(SaveChartsPicture(BinSamples(samples(3), 900), QStringLiteral("three bands"), 1000, 1100, path));
    const QImage image(path);
    // The frequencies' colours, lowest first: blue, red, green.
    for (const QColor& colour : {QColor(30, 100, 220), QColor(200, 30, 30), QColor(20, 150, 60)})
        EXPECT_GT(CountColour(image, colour), 1000) << colour.name().toStdString();
    // The SNR's and the Doppler spread's own colours are not used: each point is its frequency's.
    EXPECT_EQ(CountColour(image, QColor(20, 130, 60)), 0);
    EXPECT_EQ(CountColour(image, QColor(160, 60, 160)), 0);

    MeasurementCharts charts;
    charts.resize(1000, 1000);
    charts.ShowPoints(BinSamples(samples(3), 900));
    const QList<QChartView*> views = charts.findChildren<QChartView*>();
    ASSERT_EQ(views.size(), CHART_STRIPS);
    for (QChartView* view : views) {
        const QString title = view->chart()->title();
        const qsizetype low = title.indexOf("7.1 MHz"), middle = title.indexOf("10.14 MHz"),
                        high = title.indexOf("14.1 MHz");
        EXPECT_TRUE(low > 0 && low < middle && middle < high) << title.toStdString();
    }
    // The paths by marker: a circle for path 1, a square for path 2.
    EXPECT_TRUE(views[0]->chart()->title().contains("&#9632;&nbsp;path 2")) << views[0]->chart()->title().toStdString();

    const QString none = QStringLiteral("plot_no_band.png"), one = QStringLiteral("plot_one_band.png");
    ASSERT_TRUE(SaveChartsPicture(BinSamples(samples(0), 900), QStringLiteral("t"), 1000, 1100, none));
    ASSERT_TRUE(SaveChartsPicture(BinSamples(samples(1), 900), QStringLiteral("t"), 1000, 1100, one));
    EXPECT_TRUE(QImage(none) == QImage(one));
    EXPECT_GT(CountColour(QImage(one), QColor(20, 130, 60)), 100);  // the SNR's own green
}

// A window shown offscreen over a history of its own.
class ShownMeasurementsWindow : public ::testing::Test {
protected:
    MeasurementHistory history;
    std::unique_ptr<MeasurementsWindow> window;
    void SetUp() override
    {
        TestApplication();
        ResetMeasurementHistory(history);
        window = std::make_unique<MeasurementsWindow>(history);
        window->setAttribute(Qt::WA_DontShowOnScreen);
        window->show();
    }
};

// The numbers arrive block by block while the window is up; a picture taken
// before the event loop runs again (the end of a headless replay) shows them.
TEST_F(ShownMeasurementsWindow, NumbersArrivingWhileShownAreInTheNextPicture)
{
    MeasurementsWindow& window = *this->window;
    QApplication::processEvents();
    window.ShowNumbers(
        {{"Carrier offset", "1.52 Hz"}, {"SNR in 3 kHz", "14.9 dB"}, {"Clock offset applied", "0.0 ppm"}});
    const QImage picture = window.Picture();
    picture.save(QStringLiteral("measurements_window_numbers.png"));
    const auto labels = window.findChildren<QLabel*>();
    const auto value = std::find_if(labels.begin(), labels.end(), [](QLabel* l) { return l->text() == "14.9 dB"; });
    ASSERT_NE(value, labels.end());
    EXPECT_TRUE((*value)->isVisible());
    const QRect place((*value)->mapTo(&window, QPoint(0, 0)), (*value)->size());
    EXPECT_TRUE(QRect(QPoint(0, 0), picture.size()).contains(place)) << "inside the window";
    // Its text is drawn: dark pixels where the label stands.
    int dark = 0;
    for (int y = place.top(); y <= place.bottom(); ++y)
        for (int x = place.left(); x <= place.right(); ++x)
            dark += qGray(picture.pixel(x, y)) < 100;
    EXPECT_GT(dark, 20);
}

TEST_F(ShownMeasurementsWindow, TheClockCorrectionBoxSaysWhenItIsClicked)
{
    MeasurementsWindow& window = *this->window;
    EXPECT_EQ(window.autoClock->text(), "Automatic clock correction");
    std::vector<bool> told;
    window.onAutoClock = [&told](bool on) { told.push_back(on); };
    QTest::mouseClick(window.autoClock, Qt::LeftButton);
    QTest::mouseClick(window.autoClock, Qt::LeftButton);
    window.autoClock->setChecked(true);  // set by the program, not clicked: not told
    EXPECT_EQ(told, (std::vector<bool>{true, false}));
}

// The pointer moved over a point of the SNR chart: the read-out line above
// the charts gives its time and value.
TEST_F(ShownMeasurementsWindow, PointingAtAPointReadsItOut)
{
    MeasurementsWindow& window = *this->window;
    // An SNR value every 20 s for five minutes (points far enough apart that
    // the pointer meets one alone), 17.25 dB from 02:47:00 on.
    for (double t = 0; t < 300000; t += 20000) {
        ChartSample s = EmptyChartSample(T0 + static_cast<std::int64_t>(t));
        s.values[SERIES_SNR] = t < 120000 ? 12.0 : 17.25;
        AddToHistory(history, s);
    }
    window.RefreshCharts();
    QApplication::processEvents();
    const QString before = window.charts->readout->text();

    QChartView* snrView = nullptr;
    for (QChartView* view : window.charts->findChildren<QChartView*>())
        if (view->chart()->title() == "SNR in 3 kHz")
            snrView = view;
    ASSERT_NE(snrView, nullptr);
    auto* series = qobject_cast<QScatterSeries*>(snrView->chart()->series().first());
    ASSERT_NE(series, nullptr);
    // A point in the middle of the 17.25 dB stretch.
    const QList<QPointF> points = series->points();
    ASSERT_EQ(points.size(), 15);
    const QPointF target = points[11];
    ASSERT_EQ(target.y(), 17.25);
    const QPoint at = snrView->mapFromScene(snrView->chart()->mapToPosition(target, series));
    // As the window system delivers it: a move with no button, to the chart's viewport.
    QMouseEvent move(QEvent::MouseMove, QPointF(at), snrView->viewport()->mapToGlobal(QPointF(at)), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(snrView->viewport(), &move);
    QApplication::processEvents();
    const QString text = window.charts->readout->text();
    EXPECT_NE(text, before);
    EXPECT_EQ(text.toStdString(), "02:48:40 UTC   SNR: 17.25 dB");

    // The pointer leaves the chart: the read-out no longer claims a point.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(snrView->viewport(), &leave);
    EXPECT_EQ(window.charts->readout->text(), before);
}

// Strips of values whose labels differ in width ("3" against "-0.4") still
// show one moment straight below itself: every plot area has the same left
// and right edges; the delays' legend names only the paths present; a value
// axis for delays or spreads never goes below zero.
TEST_F(ShownMeasurementsWindow, StripsAlignAndSayOnlyWhatIsThere)
{
    MeasurementsWindow& window = *this->window;
    for (double t = 0; t < 300000; t += 1000) {
        ChartSample s = EmptyChartSample(T0 + static_cast<std::int64_t>(t));
        s.values[SERIES_PATH1_DELAY] = 0.0;
        s.values[SERIES_PATH3_DELAY] = 1.2;
        s.values[SERIES_PATH1_POWER] = 0.0;
        s.values[SERIES_PATH3_POWER] = -8.5;
        s.values[SERIES_CARRIER_OFFSET] = -0.3 + 0.01 * std::sin(t / 9000.0);
        s.values[SERIES_DOPPLER_SPREAD] = 0.02;
        s.values[SERIES_SNR] = -12.5 + 3 * std::sin(t / 30000.0);
        AddToHistory(history, s);
    }
    window.RefreshCharts();
    for (int pass = 0; pass < 5; ++pass)
        QApplication::processEvents();
    window.Picture().save(QStringLiteral("measurements_window_aligned.png"));
    const QList<QChartView*> views = window.charts->findChildren<QChartView*>();
    ASSERT_EQ(views.size(), CHART_STRIPS);
    const QRectF first = views[0]->chart()->plotArea();
    for (QChartView* view : views) {
        const QRectF area = view->chart()->plotArea();
        EXPECT_NEAR(area.left(), first.left(), 1.0) << view->chart()->title().toStdString();
        EXPECT_NEAR(area.right(), first.right(), 1.0) << view->chart()->title().toStdString();
        EXPECT_GT(area.height(), 40.0);
        for (QAbstractAxis* axis : view->chart()->axes(Qt::Vertical)) {
            auto* values = qobject_cast<QCategoryAxis*>(axis);
            ASSERT_NE(values, nullptr);
            if (view->chart()->title().startsWith("Path delays") || view->chart()->title().startsWith("Doppler")) {
                EXPECT_GE(values->min(), 0.0) << view->chart()->title().toStdString();
            }
            // No decimal that every label has as 0 ("14.00, 15.00, 16.00").
            const QStringList labels = values->categoriesLabels();
            const bool redundant = std::all_of(labels.begin(), labels.end(), [](const QString& label) {
                return label.contains('.') && label.endsWith('0');
            });
            EXPECT_FALSE(redundant) << labels.join(' ').toStdString();
        }
    }
    const QString delays = views[0]->chart()->title();
    EXPECT_TRUE(delays.contains("path 1"));
    EXPECT_TRUE(delays.contains("path 3"));
    EXPECT_FALSE(delays.contains("path 2"));
    EXPECT_FALSE(delays.contains("path 4"));
}

// Smaller than the charts need, the window scrolls; it opens no taller than
// a screen 1000 pixels high leaves room for.
TEST_F(ShownMeasurementsWindow, FitsTheScreenAndScrollsWhenSmall)
{
    MeasurementsWindow& window = *this->window;
    EXPECT_LE(window.height(), 900);
    window.resize(500, 300);
    for (int pass = 0; pass < 5; ++pass)
        QApplication::processEvents();
    auto* scroll = window.findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    EXPECT_TRUE(scroll->verticalScrollBar()->isVisible());
    for (QChartView* view : window.charts->findChildren<QChartView*>()) {
        EXPECT_GE(view->height(), 120) << "a strip keeps its readable height";
    }
    window.grab().save(QStringLiteral("measurements_window_small.png"));  // as it stands, scrolled
}

// A plot for a paper: a PDF (vector) when the name ends in .pdf.
TEST(MeasurementsWindow, APlotCanBeAPdf)
{
    TestApplication();
    std::vector<ChartSample> samples;
    for (int i = 0; i < 600; ++i) {
        ChartSample s = EmptyChartSample(i * 1000);
        s.values[SERIES_SNR] = 10.0 + (i % 7);
        samples.push_back(s);
    }
    const QString path = QStringLiteral("plot_test.pdf");
    QFile::remove(path);
    ASSERT_TRUE(SaveChartsPicture(BinSamples(samples, 900, true), QStringLiteral("elapsed"), 1000, 1100, path));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    EXPECT_TRUE(bytes.startsWith("%PDF-"));
    EXPECT_GT(bytes.size(), 5000);
    EXPECT_FALSE(bytes.contains("/Subtype /Image")) << "drawn as vectors and text, not as a picture";
    EXPECT_TRUE(bytes.contains("/MediaBox [0 0 750")) << "1000 pixels at 96 dpi: 750 points wide";
    EXPECT_FALSE(SaveChartsPicture(BinSamples(samples, 900, true), QStringLiteral("elapsed"), 1000, 1100,
                                   QStringLiteral("/nonexistent-folder/plot.pdf")));
    // The PNG of an elapsed recording names its time axis as such.
    ASSERT_TRUE(SaveChartsPicture(BinSamples(samples, 900, true), QStringLiteral("elapsed"), 1000, 1100,
                                  QStringLiteral("plot_elapsed.png")));
}

}  // namespace

namespace {

// Dark pixels inside a label as the picture shows it.
int DarkPixels(const QImage& picture, QWidget& window, QLabel* label)
{
    const QRect place(label->mapTo(&window, QPoint(0, 0)), label->size());
    int dark = 0;
    for (int y = place.top(); y <= place.bottom(); ++y)
        for (int x = place.left(); x <= place.right(); ++x)
            dark += qGray(picture.pixel(x, y)) < 100;
    return dark;
}

QLabel* LabelWithText(QWidget& window, const QString& text)
{
    for (QLabel* label : window.findChildren<QLabel*>())
        if (label->text() == text)
            return label;
    return nullptr;
}

}  // namespace

// Capture lost (the sound server gone) and not back: no block comes, so the
// numbers stand from before the loss. The window says so until capture is back.
TEST_F(ShownMeasurementsWindow, CaptureDownGreysTheNumbersAndSaysSinceWhen)
{
    MeasurementsWindow& window = *this->window;
    QApplication::processEvents();
    window.ShowNumbers({{"Carrier offset", "1.52 Hz"}, {"SNR in 3 kHz", "14.9 dB"}});
    window.ShowStatus("");
    const QImage before = window.Picture();
    QLabel* snr = LabelWithText(window, "14.9 dB");
    ASSERT_NE(snr, nullptr);
    const int darkBefore = DarkPixels(before, window, snr);
    EXPECT_GT(darkBefore, 20);

    const std::string lost = "The connection to the sound server was lost. Capture is tried again every 3 s.";
    window.ShowCaptureDown(true, lost);
    EXPECT_TRUE(window.CaptureDown());
    const QImage down = window.Picture();
    down.save(QStringLiteral("measurements_window_capture_down.png"));
    QLabel* status = nullptr;
    for (QLabel* label : window.findChildren<QLabel*>())
        if (label->text().startsWith("Capture is down since "))
            status = label;
    ASSERT_NE(status, nullptr);
    EXPECT_TRUE(status->text().endsWith(QString::fromStdString(lost))) << status->text().toStdString();
    EXPECT_TRUE(status->text().contains(" UTC: the numbers above are the last before it."))
        << status->text().toStdString();
    EXPECT_FALSE(snr->isEnabled());
    EXPECT_LT(DarkPixels(down, window, snr), darkBefore / 4) << "greyed, not black";
    // Red where the status line stands.
    const QRect line(status->mapTo(&window, QPoint(0, 0)), status->size());
    int red = 0;
    for (int y = line.top(); y <= line.bottom(); ++y)
        for (int x = line.left(); x <= line.right(); ++x) {
            const QColor c = down.pixelColor(x, y);
            red += c.red() > 120 && c.green() < 60 && c.blue() < 60;
        }
    EXPECT_GT(red, 50);

    // Still down a few seconds later: the time it went down stays.
    const QString since = status->text().mid(22, 8);
    window.ShowCaptureDown(true, "The sound server has not come back yet; capture is still tried every 3 s.");
    EXPECT_EQ(status->text().mid(22, 8), since);
    EXPECT_TRUE(status->text().endsWith("still tried every 3 s."));

    window.ShowCaptureDown(false, "Capture resumed.");
    EXPECT_FALSE(window.CaptureDown());
    EXPECT_EQ(status->text(), "Capture resumed.");
    EXPECT_TRUE(snr->isEnabled());
    const QImage back = window.Picture();
    back.save(QStringLiteral("measurements_window_capture_back.png"));
    EXPECT_EQ(DarkPixels(back, window, snr), darkBefore);
}

// A window whose contents outgrow it scrolls (on a 1920 x 1080 desktop with
// its larger font the status line at the bottom lay below the fold at the
// opening size): capture going down is said where it is seen whatever is
// scrolled, above the scrolled part, and the line goes when capture is back.
TEST_F(ShownMeasurementsWindow, CaptureDownIsSeenAboveTheFold)
{
    MeasurementsWindow& window = *this->window;
    window.resize(820, 600);
    std::vector<std::pair<std::string, std::string>> numbers;
    for (int i = 0; i < 22; ++i)  // as many as a live run with four paths shows
        numbers.emplace_back("Quantity " + std::to_string(i), std::to_string(i) + ".00 unit");
    window.ShowNumbers(numbers);
    for (int pass = 0; pass < 5; ++pass)
        QApplication::processEvents();
    const std::string lost = "The connection to the sound server was lost. Capture is tried again every 3 s.";
    window.ShowCaptureDown(true, lost);
    for (int pass = 0; pass < 5; ++pass)
        QApplication::processEvents();
    const QImage down = window.grab().toImage();
    down.save(QStringLiteral("measurements_window_capture_down_fold.png"));
    // A line saying so, drawn inside the window as it stands (not scrolled).
    QLabel* seen = nullptr;
    for (QLabel* label : window.findChildren<QLabel*>())
        if (label->text().startsWith("Capture is down since ") && label->isVisible() &&
            !label->visibleRegion().isEmpty() &&
            window.rect().contains(QRect(label->mapTo(&window, QPoint(0, 0)), label->size())))
            seen = label;
    ASSERT_NE(seen, nullptr) << "below the fold";
    EXPECT_TRUE(seen->text().endsWith(QString::fromStdString(lost))) << seen->text().toStdString();
    const QRect line(seen->mapTo(&window, QPoint(0, 0)), seen->size());
    int red = 0;
    for (int y = line.top(); y <= line.bottom(); ++y)
        for (int x = line.left(); x <= line.right(); ++x) {
            const QColor c = down.pixelColor(x, y);
            red += c.red() > 150 && c.green() < 40 && c.blue() < 40;
        }
    EXPECT_GT(red, line.width() * line.height() / 2);
    window.ShowCaptureDown(false, "Capture resumed.");
    EXPECT_FALSE(seen->isVisible());
}

// The carrier offset's sign is said where it is shown: it reads the other way
// round from the receiver's Doppler display.
TEST(MeasurementsWindow, TheCarrierOffsetSaysItsSign)
{
    TestApplication();
    MeasurementHistory history;
    ResetMeasurementHistory(history);
    MeasurementsWindow window(history);
    int said = 0;
    for (QChartView* view : window.charts->findChildren<QChartView*>())
        if (view->chart()->title().startsWith("Carrier offset"))
            said += view->chart()->title().contains("+ when high") &&
                    view->chart()->title().contains("the Doppler display reads the opposite");
    EXPECT_EQ(said, 1);
}

// The measurements window opens beside the receiver's, not over it: right of
// it where the screen has room, else left, else on the roomier side, always
// on the screen and level with its top.
TEST(MeasurementsWindow, OpensBesideTheReceiverNotOverIt)
{
    const QRect screen(0, 0, 1920, 1080);
    const QSize size(820, 900);
    const struct {
        const char* name;
        QRect receiver;
        QPoint at;
    } cases[] = {
        {"room on the right", QRect(100, 50, 660, 500), QPoint(760, 50)},
        {"room on the left only", QRect(1200, 80, 660, 500), QPoint(380, 80)},
        {"low on the screen", QRect(100, 600, 660, 500), QPoint(760, 180)},
        {"no room either side, more on the right", QRect(300, 0, 1000, 500), QPoint(1100, 0)},
        {"no room either side, more on the left", QRect(700, 0, 1000, 500), QPoint(0, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QPoint at = PlaceBeside(c.receiver, size, screen);
        EXPECT_EQ(at, c.at);
        EXPECT_TRUE(screen.contains(QRect(at, size))) << "on the screen";
    }
    EXPECT_FALSE(QRect(PlaceBeside(QRect(100, 50, 660, 500), size, screen), size).intersects(QRect(100, 50, 660, 500)));
    // On a screen offset from the origin (a second monitor) the same, shifted.
    EXPECT_EQ(PlaceBeside(QRect(2020, 50, 660, 500), size, screen.translated(1920, 0)), QPoint(2680, 50));
}
