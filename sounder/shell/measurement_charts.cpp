/*
 * Builds a widget of four stacked Qt Charts strips, each with a category axis for UTC time and a
 * value axis, and one scatter series per measurement series, kept in series_ at its ChartSeries
 * index. ShowPoints replaces every series' points, rebuilds each strip's time ticks through
 * SetTimeAxis and fits its value axis to that strip's own value range. Hovering a point writes its
 * time, series name, value and unit into the read-out label. SaveChartsPicture lays the same
 * widget out off screen under a bold heading and saves it as PNG.
 */
#include "measurement_charts.h"

#include <algorithm>
#include <cmath>

#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QLabel>
#include <QScatterSeries>
#include <QSet>
#include <QValueAxis>
#include <QVBoxLayout>

#include "utc_time.h"

namespace {

// One strip's title, value unit and the series it draws; strips are built in the order of STRIPS.
struct StripSpec {
    const char* title;
    const char* unit;
    std::initializer_list<ChartSeries> series;
};

const StripSpec STRIPS[4] = {
    {"Path delays (from the earliest path)", "ms",
     {SERIES_PATH1_DELAY, SERIES_PATH2_DELAY, SERIES_PATH3_DELAY, SERIES_PATH4_DELAY}},
    {"Carrier offset", "Hz", {SERIES_CARRIER_OFFSET}},
    {"Doppler spread (2\u03c3)", "Hz", {SERIES_DOPPLER_SPREAD}},
    {"SNR in 3 kHz", "dB", {SERIES_SNR}},
};

// SERIES_NAMES, SERIES_UNITS and SERIES_COLOURS are indexed by ChartSeries, so their entries must
// follow that enum's order.
const char* SERIES_NAMES[SERIES_COUNT] = {"path 1", "path 2", "path 3", "path 4", "carrier offset",
                                          "Doppler spread", "SNR"};
const char* SERIES_UNITS[SERIES_COUNT] = {"ms", "ms", "ms", "ms", "Hz", "Hz", "dB"};
const QColor SERIES_COLOURS[SERIES_COUNT] = {QColor(0, 0, 0),     QColor(200, 30, 30), QColor(30, 100, 220),
                                             QColor(20, 150, 60), QColor(30, 100, 220), QColor(160, 60, 160),
                                             QColor(20, 130, 60)};

constexpr int MAX_TIME_TICKS = 8;

// The value axis from the points' own range, with some room, never empty.
void FitValueAxis(QValueAxis* axis, double low, double high)
{
    // The negated test is also true when either bound is NaN, or when ShowPoints passes its
    // untouched +INFINITY and -INFINITY for a strip without points; both cases fall back to 0..1.
    if (!(low <= high)) {
        low = 0.0;
        high = 1.0;
    }
    // Example: low 2, high 12 gives a pad of max(0.8, 0.24) = 0.8 and a range of 1.2..12.8 before
    // applyNiceNumbers rounds it; a flat series at 5 gives max(0, 0.1) = 0.1, so it still gets a
    // range of nonzero width, 4.9..5.1.
    const double pad = std::max((high - low) * 0.08, std::max(std::fabs(high), 1.0) * 0.02);
    axis->setRange(low - pad, high + pad);
    axis->applyNiceNumbers();
}

}  // namespace

MeasurementCharts::MeasurementCharts(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    readout = new QLabel(QStringLiteral("Point at a chart's points to read them."), this);
    layout->addWidget(readout);
    for (int i = 0; i < 4; ++i) {
        Strip& strip = strips_[i];
        strip.chart = new QChart();
        strip.chart->setTitle(QString::fromUtf8(STRIPS[i].title));
        strip.chart->setMargins(QMargins(4, 2, 16, 2));  // room for the last time label
        // Only a strip with several series, the path delays, shows a legend.
        strip.chart->legend()->setVisible(STRIPS[i].series.size() > 1);
        strip.chart->legend()->setAlignment(Qt::AlignTop);  // the time axes stay aligned
        strip.time = new QCategoryAxis();
        strip.time->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
        strip.time->setTitleText(QStringLiteral("UTC"));
        strip.value = new QValueAxis();
        strip.value->setTitleText(QString::fromUtf8(STRIPS[i].unit));
        strip.value->setLabelFormat(QStringLiteral("%.2f"));
        strip.chart->addAxis(strip.time, Qt::AlignBottom);
        strip.chart->addAxis(strip.value, Qt::AlignLeft);
        for (ChartSeries s : STRIPS[i].series) {
            auto* scatter = new QScatterSeries();
            scatter->setName(QString::fromUtf8(SERIES_NAMES[s]));
            scatter->setMarkerSize(4.0);
            scatter->setBorderColor(SERIES_COLOURS[s]);
            scatter->setColor(SERIES_COLOURS[s]);
            scatter->setUseOpenGL(false);
            strip.chart->addSeries(scatter);
            scatter->attachAxis(strip.time);
            scatter->attachAxis(strip.value);
            series_[s] = scatter;
            // The series index s is captured by value, so each scatter reports its own name and
            // unit; leaving a point (state false) keeps the last read-out text.
            connect(scatter, &QScatterSeries::hovered, this, [this, s](const QPointF& point, bool state) {
                if (!state)
                    return;
                // The x value is UTC milliseconds; eight characters from position 11 of the ISO
                // text give the time of day. Path delays get three decimals, the other series two.
                readout->setText(QStringLiteral("%1 UTC   %2: %3 %4")
                                     .arg(QString::fromStdString(
                                         FormatUtcIso(static_cast<std::int64_t>(point.x())).substr(11, 8)))
                                     .arg(QString::fromUtf8(SERIES_NAMES[s]))
                                     .arg(point.y(), 0, 'f', s <= SERIES_PATH4_DELAY ? 3 : 2)
                                     .arg(QString::fromUtf8(SERIES_UNITS[s])));
            });
        }
        strip.view = new QChartView(strip.chart, this);
        strip.view->setRenderHint(QPainter::Antialiasing, false);
        strip.view->setMinimumHeight(150);
        layout->addWidget(strip.view, 1);
    }
}

void MeasurementCharts::SetTimeAxis(Strip& strip, std::int64_t fromMs, std::int64_t toMs)
{
    // A category axis keeps every category appended to it, so the previous ticks are removed
    // before the new ones go in.
    for (const QString& label : strip.time->categoriesLabels())
        strip.time->remove(label);
    strip.time->setStartValue(static_cast<double>(fromMs));
    // Category labels must differ: a day's ticks may repeat over longer plots.
    QSet<QString> used;
    for (const TimeTick& tick : TimeTicks(fromMs, toMs, MAX_TIME_TICKS)) {
        QString label = QString::fromStdString(tick.label);
        // A second identical label gets one trailing space, a third two, so each stays a distinct
        // category.
        while (used.contains(label))
            label += QLatin1Char(' ');
        used.insert(label);
        strip.time->append(label, static_cast<double>(tick.utcMs));
    }
    strip.time->setRange(static_cast<double>(fromMs), static_cast<double>(toMs));
}

void MeasurementCharts::ShowPoints(const ChartPoints& points)
{
    for (int i = 0; i < 4; ++i) {
        Strip& strip = strips_[i];
        // The range is gathered over all series of the strip, so the four path delays share one
        // value axis.
        double low = INFINITY, high = -INFINITY;
        for (ChartSeries s : STRIPS[i].series) {
            QList<QPointF> list;
            list.reserve(static_cast<qsizetype>(points.series[s].size()));
            for (const auto& [utcMs, value] : points.series[s]) {
                list.append(QPointF(static_cast<double>(utcMs), value));
                low = std::min(low, value);
                high = std::max(high, value);
            }
            // replace swaps in the whole list, so points from an earlier call do not remain.
            series_[s]->replace(list);
        }
        SetTimeAxis(strip, points.fromUtcMs, points.toUtcMs);
        FitValueAxis(strip.value, low, high);
    }
}

// The page lives on the stack; the layout, heading and charts are its Qt children and are
// destroyed with it on return.
bool SaveChartsPicture(const ChartPoints& points, const QString& title, int width, int height, const QString& path)
{
    QWidget page;
    auto* layout = new QVBoxLayout(&page);
    auto* heading = new QLabel(title, &page);
    QFont font = heading->font();
    font.setBold(true);
    heading->setFont(font);
    layout->addWidget(heading);
    auto* charts = new MeasurementCharts(&page);
    // The read-out line is hidden, so the picture holds only the heading and the charts.
    charts->readout->hide();
    layout->addWidget(charts, 1);
    page.resize(width, height);
    charts->ShowPoints(points);
    // With this attribute show() lays the widgets out at the requested size without a window
    // appearing, and grab() then renders them.
    page.setAttribute(Qt::WA_DontShowOnScreen);
    page.show();
    // Returns false when the PNG cannot be written to `path`.
    return page.grab().save(path, "PNG");
}
