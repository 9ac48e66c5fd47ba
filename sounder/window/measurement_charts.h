#pragma once

#include <array>
#include <vector>

#include <QWidget>

#include "sounder/campaign/chart_data.h"

class QChart;
class QChartView;
class QLabel;
class QScatterSeries;
class QCategoryAxis;

inline constexpr int CHART_STRIPS = 5;

// Five strip charts over UTC time (or time from the start of a recording that
// names no start), drawn by Qt Charts: path delays, path powers, carrier
// offset, Doppler spread and SNR. Points only (a scatter per series), so a
// stretch without values stays empty; the x axis ticks at round times; the
// plot areas of all strips share their left and right edges, so that one
// moment is straight below itself in every strip; pointing at a point shows
// its time and value in the read-out line above, and leaving it clears it.
// Points measured on more than one dial frequency take a colour per
// frequency (the paths then a marker shape each), named in MHz in each
// strip's title.
class MeasurementCharts : public QWidget {
public:
    explicit MeasurementCharts(QWidget* parent = nullptr);
    // Replaces every series' points and the time range.
    void ShowPoints(const ChartPoints& points);
    // Lays the charts out now, as the event loop would (value ticks for the
    // strips' heights, plot areas aligned), for a picture taken before it runs.
    void Settle();
    QLabel* readout = nullptr;  // "hh:mm:ss UTC   SNR: 12.30 dB" under the pointer

protected:
    // The pointer leaving a chart clears the read-out; a strip's new height
    // redraws the values with as many ticks as fit.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Strip {
        QChart* chart = nullptr;
        QChartView* view = nullptr;
        QCategoryAxis* time = nullptr;
        QCategoryAxis* value = nullptr;
    };
    // Strip `i`'s chart, axes and series, in its view.
    QChartView* BuildStrip(int i);
    void AddSeries(Strip& strip, ChartSeries s);
    // A scatter for the points of `s` on frequency `band` (> 0) of `bandsHz`, made when first needed.
    QScatterSeries* BandSeries(int strip, ChartSeries s, int band);
    void ConnectReadout(QScatterSeries* scatter, ChartSeries s);
    // Each series' colour and marker for one frequency or several.
    void StyleSeries(QScatterSeries* scatter, ChartSeries s, int band, bool banded);
    void SetTimeAxis(Strip& strip, std::int64_t fromMs, std::int64_t toMs, bool elapsed);
    void SetValueAxis(Strip& strip, const ValueAxisLayout& layout);
    void ShowTitle(int strip, const ChartPoints& points);
    // Every strip's plot area placed with the same left and right margins.
    void AlignPlotAreas();
    // How many value ticks strip `i` has room for at its present height.
    int ValueTicksThatFit(int i);
    ChartPoints shown_;           // the points shown, drawn again on a resize
    bool redrawPending_ = false;  // a redraw for a new size is queued
    bool alignPending_ = false;   // an alignment after a plot area moved is queued
    std::array<Strip, CHART_STRIPS> strips_;
    std::array<QScatterSeries*, SERIES_COUNT> series_{};                 // every point, or those of the first frequency
    std::array<std::vector<QScatterSeries*>, SERIES_COUNT> bandSeries_;  // those of the others [frequency - 1]
    std::vector<double> bandsHz_;  // the frequencies shown [Hz], lowest first; fewer than two: one colour each series
    bool elapsed_ = false;         // the times shown count from the recording's start
};

// The charts alone under `title`, `width` × `height` pixels, saved as PDF
// (vector) when `path` ends in ".pdf", as PNG otherwise; false when the file
// cannot be written.
bool SaveChartsPicture(const ChartPoints& points, const QString& title, int width, int height, const QString& path);
