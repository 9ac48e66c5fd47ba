#include "sounder/window/measurement_charts.h"

#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QEvent>
#include <QFile>
#include <QFontMetrics>
#include <QGraphicsLayout>
#include <QLabel>
#include <QPainter>
#include <QPdfWriter>
#include <QScatterSeries>
#include <QSet>
#include <QTimer>
#include <QVBoxLayout>

#include "common/utc_time.h"

namespace {

struct StripSpec {
    const char* title;
    const char* unit;
    std::initializer_list<ChartSeries> series;
    AxisSign sign;
};

const StripSpec STRIPS[CHART_STRIPS] = {
    {"Path delays (from the earliest path)",
     "ms",
     {SERIES_PATH1_DELAY, SERIES_PATH2_DELAY, SERIES_PATH3_DELAY, SERIES_PATH4_DELAY},
     AxisSign::NotNegative},
    {"Path powers (from the strongest path)",
     "dB",
     {SERIES_PATH1_POWER, SERIES_PATH2_POWER, SERIES_PATH3_POWER, SERIES_PATH4_POWER},
     AxisSign::NotPositive},
    {"Carrier offset (+ when high; the Doppler display reads the opposite)",
     "Hz",
     {SERIES_CARRIER_OFFSET},
     AxisSign::Any},
    {"Doppler spread (2\u03c3)", "Hz", {SERIES_DOPPLER_SPREAD}, AxisSign::NotNegative},
    {"SNR in 3 kHz", "dB", {SERIES_SNR}, AxisSign::Any},
};

const char* SERIES_NAMES[SERIES_COUNT] = {"path 1",         "path 2",         "path 3",      "path 4",
                                          "carrier offset", "Doppler spread", "SNR",         "path 1 power",
                                          "path 2 power",   "path 3 power",   "path 4 power"};
const char* LEGEND_NAMES[SERIES_COUNT] = {"path 1", "path 2", "path 3", "path 4", "",      "",
                                          "",       "path 1", "path 2", "path 3", "path 4"};
const char* SERIES_UNITS[SERIES_COUNT] = {"ms", "ms", "ms", "ms", "Hz", "Hz", "dB", "dB", "dB", "dB", "dB"};
const int SERIES_DECIMALS[SERIES_COUNT] = {3, 3, 3, 3, 2, 2, 2, 1, 1, 1, 1};
const QColor PATH_COLOURS[4] = {QColor(0, 0, 0), QColor(200, 30, 30), QColor(30, 100, 220), QColor(20, 150, 60)};
const QColor SERIES_COLOURS[SERIES_COUNT] = {
    PATH_COLOURS[0],     PATH_COLOURS[1], PATH_COLOURS[2], PATH_COLOURS[3], QColor(30, 100, 220), QColor(160, 60, 160),
    QColor(20, 130, 60), PATH_COLOURS[0], PATH_COLOURS[1], PATH_COLOURS[2], PATH_COLOURS[3]};

// One colour per dial frequency, lowest frequency first; the paths then differ by marker.
const QColor BAND_COLOURS[] = {QColor(30, 100, 220), QColor(200, 30, 30), QColor(20, 150, 60), QColor(230, 130, 0),
                               QColor(150, 60, 170), QColor(0, 150, 150), QColor(0, 0, 0)};
constexpr int BAND_COLOUR_COUNT = static_cast<int>(std::size(BAND_COLOURS));
const QScatterSeries::MarkerShape PATH_SHAPES[4] = {
    QScatterSeries::MarkerShapeCircle, QScatterSeries::MarkerShapeRectangle, QScatterSeries::MarkerShapeTriangle,
    QScatterSeries::MarkerShapeStar};
const char* PATH_SHAPE_SIGNS[4] = {"&#9679;", "&#9632;", "&#9650;", "&#9733;"};
constexpr double MARKER_SIZE = 4.0;         // [px]
constexpr double SHAPED_MARKER_SIZE = 7.0;  // [px] a shape needs a few pixels to be told apart

// 0..3 for the path series, -1 for the others.
int PathOf(ChartSeries s)
{
    if (s <= SERIES_PATH4_DELAY)
        return s - SERIES_PATH1_DELAY;
    if (s >= SERIES_PATH1_POWER)
        return s - SERIES_PATH1_POWER;
    return -1;
}

constexpr int MAX_TIME_TICKS = 8;
constexpr int MAX_VALUE_TICKS = 6;
constexpr int MARGIN = 4;                  // [px] around each chart
constexpr int STRIP_MINIMUM_HEIGHT = 120;  // [px] below this Qt Charts elides the time labels
constexpr int TIME_TITLE_HEIGHT = 20;      // [px] the time axis' name under the last strip
constexpr int STRIP_FRAME_HEIGHT = 56;     // [px] a strip's title, time labels and margins

QString HintText() { return QStringLiteral("Point at a chart's points to read them."); }

void ReplaceCategories(QCategoryAxis* axis)
{
    for (const QString& label : axis->categoriesLabels())
        axis->remove(label);
}

int WidestLabel(QCategoryAxis* axis)
{
    const QFontMetrics metrics(axis->labelsFont());
    int widest = 0;
    for (const QString& label : axis->categoriesLabels())
        widest = std::max(widest, metrics.horizontalAdvance(label.trimmed()));
    return widest;
}

}  // namespace

MeasurementCharts::MeasurementCharts(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    readout = new QLabel(HintText(), this);
    layout->addWidget(readout);
    for (int i = 0; i < CHART_STRIPS; ++i)
        layout->addWidget(BuildStrip(i), 1);
}

QChartView* MeasurementCharts::BuildStrip(int i)
{
    Strip& strip = strips_[i];
    strip.chart = new QChart();
    strip.chart->setTitle(QString::fromUtf8(STRIPS[i].title));
    strip.chart->setMargins(QMargins(MARGIN, MARGIN, MARGIN, MARGIN));
    strip.chart->layout()->setContentsMargins(0, 0, 0, 0);
    strip.chart->setBackgroundRoundness(0);
    // Which paths a strip shows is said in its title, in their colours:
    // a legend of its own would take a height that differs between strips.
    strip.chart->legend()->setVisible(false);
    strip.time = new QCategoryAxis();
    strip.time->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    strip.time->setTitleText(QString::fromLatin1(TimeAxisName(false)));
    // Qt Charts squeezes (and elides) every label of an axis taller than
    // 40 % of its chart: the time axis is named once, under the last strip.
    strip.time->setTitleVisible(i == CHART_STRIPS - 1);
    strip.value = new QCategoryAxis();
    strip.value->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    strip.value->setTitleText(QString::fromUtf8(STRIPS[i].unit));
    strip.chart->addAxis(strip.time, Qt::AlignBottom);
    strip.chart->addAxis(strip.value, Qt::AlignLeft);
    for (ChartSeries s : STRIPS[i].series)
        AddSeries(strip, s);
    strip.view = new QChartView(strip.chart, this);
    strip.view->setRenderHint(QPainter::Antialiasing, false);
    strip.view->setMinimumHeight(STRIP_MINIMUM_HEIGHT + (i == CHART_STRIPS - 1 ? TIME_TITLE_HEIGHT : 0));
    strip.view->viewport()->installEventFilter(this);
    connect(strip.chart, &QChart::plotAreaChanged, this, [this] {
        if (alignPending_)
            return;
        alignPending_ = true;
        QTimer::singleShot(0, this, [this] {
            alignPending_ = false;
            AlignPlotAreas();
        });
    });
    return strip.view;
}

void MeasurementCharts::AddSeries(Strip& strip, ChartSeries s)
{
    auto* scatter = new QScatterSeries();
    scatter->setName(QString::fromUtf8(SERIES_NAMES[s]));
    StyleSeries(scatter, s, 0, false);
    scatter->setUseOpenGL(false);
    strip.chart->addSeries(scatter);
    scatter->attachAxis(strip.time);
    scatter->attachAxis(strip.value);
    series_[s] = scatter;
    ConnectReadout(scatter, s);
}

void MeasurementCharts::StyleSeries(QScatterSeries* scatter, ChartSeries s, int band, bool banded)
{
    const int path = PathOf(s);
    const QColor colour = banded ? BAND_COLOURS[band % BAND_COLOUR_COUNT] : SERIES_COLOURS[s];
    scatter->setMarkerShape(banded && path >= 0 ? PATH_SHAPES[path] : QScatterSeries::MarkerShapeCircle);
    scatter->setMarkerSize(banded && path >= 0 ? SHAPED_MARKER_SIZE : MARKER_SIZE);
    scatter->setBorderColor(colour);
    scatter->setColor(colour);
}

QScatterSeries* MeasurementCharts::BandSeries(int i, ChartSeries s, int band)
{
    std::vector<QScatterSeries*>& made = bandSeries_[s];
    while (static_cast<int>(made.size()) < band) {
        auto* scatter = new QScatterSeries();
        scatter->setName(QString::fromUtf8(SERIES_NAMES[s]));
        scatter->setUseOpenGL(false);
        strips_[i].chart->addSeries(scatter);
        scatter->attachAxis(strips_[i].time);
        scatter->attachAxis(strips_[i].value);
        ConnectReadout(scatter, s);
        made.push_back(scatter);
    }
    return made[static_cast<std::size_t>(band - 1)];
}

void MeasurementCharts::ConnectReadout(QScatterSeries* scatter, ChartSeries s)
{
    connect(scatter, &QScatterSeries::hovered, this, [this, s, scatter](const QPointF& point, bool state) {
        if (!state) {
            readout->setText(HintText());
            return;
        }
        QString text = QStringLiteral("%1   %2: %3 %4")
                           .arg(QString::fromStdString(FormatChartTime(static_cast<std::int64_t>(point.x()), elapsed_)))
                           .arg(QString::fromUtf8(SERIES_NAMES[s]))
                           .arg(point.y() + 0.0, 0, 'f', SERIES_DECIMALS[s])
                           .arg(QString::fromUtf8(SERIES_UNITS[s]));
        if (bandsHz_.size() >= 2) {
            const auto& others = bandSeries_[s];
            const auto at = std::find(others.begin(), others.end(), scatter);
            const std::size_t band = at == others.end() ? 0 : static_cast<std::size_t>(at - others.begin()) + 1;
            if (band < bandsHz_.size() && bandsHz_[band] > 0.0)
                text += QStringLiteral("   on ") + QString::fromStdString(MegahertzText(bandsHz_[band]));
        }
        readout->setText(text);
    });
}

bool MeasurementCharts::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Leave)
        readout->setText(HintText());
    // As many value ticks as the new height takes, once every strip has its size.
    if (event->type() == QEvent::Resize && !redrawPending_) {
        redrawPending_ = true;
        QTimer::singleShot(0, this, [this] {
            redrawPending_ = false;
            ShowPoints(shown_);
        });
    }
    return QWidget::eventFilter(watched, event);
}

void MeasurementCharts::SetTimeAxis(Strip& strip, std::int64_t fromMs, std::int64_t toMs, bool elapsed)
{
    ReplaceCategories(strip.time);
    strip.time->setTitleText(QString::fromLatin1(TimeAxisName(elapsed)));
    strip.time->setStartValue(static_cast<double>(fromMs));
    // Category labels must differ: a day's ticks may repeat over longer plots.
    QSet<QString> used;
    // Labels at least half a label apart, however narrow the window.
    const int label = QFontMetrics(strip.time->labelsFont()).horizontalAdvance(QStringLiteral("00:00:00"));
    const int ticks = std::clamp((strip.view->width() - 80) * 2 / (3 * label), 2, MAX_TIME_TICKS);
    for (const TimeTick& tick : TimeTicks(fromMs, toMs, ticks, elapsed)) {
        QString label = QString::fromStdString(tick.label);
        while (used.contains(label))
            label += QLatin1Char(' ');
        used.insert(label);
        strip.time->append(label, static_cast<double>(tick.utcMs));
    }
    strip.time->setRange(static_cast<double>(fromMs), static_cast<double>(toMs));
}

void MeasurementCharts::SetValueAxis(Strip& strip, const ValueAxisLayout& layout)
{
    ReplaceCategories(strip.value);
    strip.value->setStartValue(layout.low);
    for (const ValueTick& tick : layout.ticks)
        strip.value->append(QString::fromStdString(tick.label), tick.value);
    strip.value->setRange(layout.low, layout.high);
}

void MeasurementCharts::ShowTitle(int i, const ChartPoints& points)
{
    const StripSpec& strip = STRIPS[i];
    const bool banded = bandsHz_.size() >= 2;
    if (strip.series.size() < 2 && !banded) {
        strips_[i].chart->setTitle(QString::fromUtf8(strip.title));
        return;
    }
    // A legend of the paths present, each in its colour (several
    // frequencies: its marker), then of the frequencies in theirs.
    QString title = QString::fromUtf8(strip.title).toHtmlEscaped();
    for (ChartSeries s : strip.series)
        if (!points.series[s].empty() && strip.series.size() >= 2)
            title += QStringLiteral("&nbsp;&nbsp;&nbsp;<span style=\"color:%1\">%2&nbsp;%3</span>")
                         .arg(banded ? QStringLiteral("#404040") : SERIES_COLOURS[s].name(),
                              QString::fromLatin1(banded ? PATH_SHAPE_SIGNS[PathOf(s)] : "&#9679;"),
                              QString::fromUtf8(LEGEND_NAMES[s]));
    if (banded) {
        title += QStringLiteral("&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;");
        for (std::size_t b = 0; b < bandsHz_.size(); ++b)
            title += QStringLiteral("&nbsp;&nbsp;<span style=\"color:%1\">&#9679;&nbsp;%2</span>")
                         .arg(BAND_COLOURS[b % BAND_COLOUR_COUNT].name(),
                              bandsHz_[b] > 0.0 ? QString::fromStdString(MegahertzText(bandsHz_[b]))
                                                : QStringLiteral("no frequency"));
    }
    strips_[i].chart->setTitle(title);
}

int MeasurementCharts::ValueTicksThatFit(int i)
{
    // Qt Charts elides every value label once they stand closer than about
    // two label heights.
    const int labelHeight = QFontMetrics(strips_[i].value->labelsFont()).height();
    const int plotHeight =
        strips_[i].view->height() - STRIP_FRAME_HEIGHT - (i == CHART_STRIPS - 1 ? TIME_TITLE_HEIGHT : 0);
    return std::clamp(plotHeight / (2 * labelHeight) + 1, 2, MAX_VALUE_TICKS);
}

void MeasurementCharts::ShowPoints(const ChartPoints& points)
{
    if (&points != &shown_)
        shown_ = points;
    elapsed_ = points.elapsed;
    bandsHz_ = points.bandsHz;
    const bool banded = bandsHz_.size() >= 2;
    for (int i = 0; i < CHART_STRIPS; ++i) {
        Strip& strip = strips_[i];
        double low = INFINITY, high = -INFINITY;
        for (ChartSeries s : STRIPS[i].series) {
            // One list per frequency (one in all unless several are shown).
            std::vector<QList<QPointF>> lists(std::max<std::size_t>(bandsHz_.size(), 1));
            for (std::size_t k = 0; k < points.series[s].size(); ++k) {
                const auto& [utcMs, value] = points.series[s][k];
                const std::size_t band = banded && k < points.band[s].size() ? points.band[s][k] : 0;
                lists[band].append(QPointF(static_cast<double>(utcMs), value));
                low = std::min(low, value);
                high = std::max(high, value);
            }
            series_[s]->replace(lists[0]);
            StyleSeries(series_[s], s, 0, banded);
            for (std::size_t b = 1; b < lists.size(); ++b) {
                QScatterSeries* scatter = BandSeries(i, s, static_cast<int>(b));
                StyleSeries(scatter, s, static_cast<int>(b), true);
                scatter->replace(lists[b]);
            }
            for (std::size_t b = lists.size(); b <= bandSeries_[s].size(); ++b)
                bandSeries_[s][b - 1]->clear();
        }
        SetTimeAxis(strip, points.fromUtcMs, points.toUtcMs, points.elapsed);
        SetValueAxis(strip, NiceValueAxis(low, high, ValueTicksThatFit(i), STRIPS[i].sign));
        ShowTitle(i, points);
    }
}

void MeasurementCharts::Settle()
{
    // Qt Charts lays a chart out from the event loop; a picture taken now asks
    // for each layout at once: the ticks for the strips' heights, then the
    // margins from the plot areas those leave.
    const auto layOut = [this] {
        for (Strip& strip : strips_)
            strip.chart->layout()->activate();
    };
    layOut();
    ShowPoints(shown_);
    layOut();
    AlignPlotAreas();
    layOut();
}

void MeasurementCharts::AlignPlotAreas()
{
    // Each chart's plot area starts after its value labels, whose width
    // differs between strips ("3" against "-12.5"): the left margins make up
    // the difference. Measured on the laid-out charts (Qt Charts sizes an axis
    // by rules of its own), so this runs again whenever a plot area moves and
    // settles once the edges agree. The time axes are alike: the right edges
    // agree with equal right margins.
    std::array<int, CHART_STRIPS> left{};
    for (int i = 0; i < CHART_STRIPS; ++i) {
        const QRectF area = strips_[i].chart->plotArea();
        if (area.width() <= 0 || area.height() <= 0)
            return;
        left[i] = static_cast<int>(std::lround(area.left())) - strips_[i].chart->margins().left();
    }
    const int widest = *std::max_element(left.begin(), left.end());
    // Room on the right for half the last time label, which stands on the axis' end.
    const int room = WidestLabel(strips_[0].time) / 2 + 3 * MARGIN;
    for (int i = 0; i < CHART_STRIPS; ++i) {
        const QMargins margins(MARGIN + widest - left[i], MARGIN, room, MARGIN);
        if (strips_[i].chart->margins() != margins)
            strips_[i].chart->setMargins(margins);
    }
}

namespace {

bool SavePdf(QWidget& page, const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QPdfWriter writer(&file);
    writer.setCreator(QStringLiteral("sounder"));
    writer.setResolution(96);  // one pixel of the page a point of the picture at 96 dpi
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    writer.setPageSize(QPageSize(QSizeF(page.width() * 72.0 / 96.0, page.height() * 72.0 / 96.0), QPageSize::Point,
                                 QString(), QPageSize::ExactMatch));
    QPainter painter;
    if (!painter.begin(&writer))
        return false;
    page.render(&painter);
    return painter.end();
}

}  // namespace

bool SaveChartsPicture(const ChartPoints& points, const QString& title, int width, int height, const QString& path)
{
    QWidget page;
    page.setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(&page);
    auto* heading = new QLabel(title, &page);
    QFont font = heading->font();
    font.setBold(true);
    heading->setFont(font);
    heading->setWordWrap(true);
    layout->addWidget(heading);
    auto* charts = new MeasurementCharts(&page);
    charts->readout->hide();
    layout->addWidget(charts, 1);
    page.resize(width, height);
    page.setAttribute(Qt::WA_DontShowOnScreen);
    page.show();
    charts->ShowPoints(points);
    charts->Settle();
    if (path.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive))
        return SavePdf(page, path);
    return page.grab().save(path, "PNG");
}
