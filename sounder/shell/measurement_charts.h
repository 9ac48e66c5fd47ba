#pragma once

#include <array>

#include <QWidget>

#include "chart_data.h"

class QChart;
class QChartView;
class QLabel;
class QScatterSeries;
class QCategoryAxis;
class QValueAxis;

// Four strip charts over UTC time, drawn by Qt Charts: path delays, carrier
// offset, Doppler spread and SNR. Points only (a scatter per series), so a
// stretch without values stays empty; the x axis ticks at round UTC times;
// pointing at a point shows its time and value in the read-out line above.
class MeasurementCharts : public QWidget {
public:
    explicit MeasurementCharts(QWidget* parent = nullptr);
    // Replaces every series' points and the time range.
    void ShowPoints(const ChartPoints& points);
    QLabel* readout = nullptr;  // "hh:mm:ss UTC  SNR 12.3 dB" under the pointer

private:
    struct Strip {
        QChart* chart = nullptr;
        QChartView* view = nullptr;
        QCategoryAxis* time = nullptr;
        QValueAxis* value = nullptr;
    };
    void SetTimeAxis(Strip& strip, std::int64_t fromMs, std::int64_t toMs);
    std::array<Strip, 4> strips_;
    std::array<QScatterSeries*, SERIES_COUNT> series_{};
};

// The charts alone, `width` × `height` pixels, saved as PNG; false when the
// file cannot be written.
bool SaveChartsPicture(const ChartPoints& points, const QString& title, int width, int height, const QString& path);
