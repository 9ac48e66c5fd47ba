// The "Channel measurements" window offscreen: numbers, the strip charts over
// each span, with the picture saved to look at.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QPixmap>

#include <algorithm>
#include <cmath>

#include "measurement_charts.h"
#include "measurements_window.h"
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
    const bool numberShown = std::any_of(labels.begin(), labels.end(), [](QLabel* l) { return l->text() == "1.52 Hz"; });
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

}  // namespace
