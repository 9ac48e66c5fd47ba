/*
 * Builds and drives the measurements window: a red banner fixed above a scroll area that holds the
 * grid of current numbers, the span and correction controls, the strip charts and a status line.
 * Everything shown is pushed in by the caller; the span box and the two check boxes are its only
 * inputs, the first redrawing the charts from the shared history and the others passing clicks to
 * callbacks. The banner serves both capture down and chain lost, capture down taking precedence.
 * PlaceBeside and OpenMeasurementsWindow put the window next to the receiver's once, then only
 * show, raise and redraw it.
 */
#include "sounder/window/measurements_window.h"

#include <algorithm>

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

#include "sounder/window/measurement_charts.h"

namespace {

constexpr int FULL_HEIGHT = 900;  // [px] the window's height where the screen has room

}  // namespace

MeasurementsWindow::MeasurementsWindow(const MeasurementHistory& history, QWidget* parent)
    : QWidget(parent, Qt::Window), history_(history)
{
    setWindowTitle(QString::fromLatin1(MEASUREMENTS_CAPTION));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // Texts that change length must not change the window's size limits
    // (which every block would send to the window system).
    outer->setSizeConstraint(QLayout::SetNoConstraint);
    // A window made smaller than its contents need scrolls rather than
    // squeezing the charts unreadable.
    downBanner_ = new QLabel(this);
    downBanner_->setObjectName(QStringLiteral("captureDown"));
    downBanner_->setWordWrap(true);
    downBanner_->setContentsMargins(8, 4, 8, 4);
    downBanner_->setStyleSheet(QStringLiteral("QLabel { color: white; background: #b00000; font-weight: bold; }"));
    downBanner_->hide();
    outer->addWidget(downBanner_);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    outer->addWidget(scroll);
    auto* content = new QWidget(scroll);
    scroll->setWidget(content);
    auto* layout = new QVBoxLayout(content);
    numbers_ = new QGridLayout();
    numbers_->setHorizontalSpacing(14);
    numbers_->setVerticalSpacing(2);
    layout->addLayout(numbers_);

    auto* controls = new QHBoxLayout();
    controls->addWidget(new QLabel(QStringLiteral("Span:"), content));
    span_ = new QComboBox(content);
    for (const char* name : CHART_SPAN_NAMES)
        span_->addItem(QString::fromLatin1(name));
    controls->addWidget(span_);
    controls->addSpacing(20);
    autoClock = new QCheckBox(QStringLiteral("Automatic clock correction"), content);
    controls->addWidget(autoClock);
    controls->addSpacing(20);
    afc = new QCheckBox(QStringLiteral("Automatic frequency correction"), this);
    controls->addWidget(afc);
    controls->addStretch(1);
    layout->addLayout(controls);

    charts = new MeasurementCharts(content);
    layout->addWidget(charts, 1);
    status_ = new QLabel(content);
    status_->setWordWrap(true);
    layout->addWidget(status_);
    // Any change of span, by the user or through SetSpan, redraws the charts from the history over
    // the new span.
    connect(span_, &QComboBox::currentIndexChanged, this, [this] { RefreshCharts(); });
    // `clicked` comes only from the user, not from setChecked, so the callbacks never echo a state
    // the caller sets; an unset callback ignores the click.
    connect(autoClock, &QCheckBox::clicked, this, [this](bool on) {
        if (onAutoClock)
            onAutoClock(on);
    });
    connect(afc, &QCheckBox::clicked, this, [this](bool on) {
        if (onAfc)
            onAfc(on);
    });
    // Room for the title bar and a panel on a screen 1000 pixels high.
    int height = FULL_HEIGHT;
    if (QScreen* screen = QGuiApplication::primaryScreen())
        height = std::min(height, screen->availableGeometry().height() - 40);
    resize(820, std::max(height, 300));
    RefreshCharts();  // axes laid out before the first data arrive
}

void MeasurementsWindow::ShowNumbers(const std::vector<std::pair<std::string, std::string>>& lines)
{
    // Two columns of name and value.
    while (numberLabels_.size() < lines.size()) {
        // Labels are only ever added, two pairs per grid row: index 3 goes to row 1, columns 2 and
        // 3; pairs beyond `lines` keep their last text.
        const int index = static_cast<int>(numberLabels_.size());
        auto* name = new QLabel(numbers_->parentWidget());
        auto* value = new QLabel(numbers_->parentWidget());
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        numbers_->addWidget(name, index / 2, (index % 2) * 2);
        numbers_->addWidget(value, index / 2, (index % 2) * 2 + 1);
        // A layout shows a widget added to a visible window only on the next
        // event loop pass; a picture taken before it would lack the numbers.
        name->show();
        value->show();
        numberLabels_.emplace_back(name, value);
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
        numberLabels_[i].first->setText(QString::fromStdString(lines[i].first));
        numberLabels_[i].second->setText(QString::fromStdString(lines[i].second));
    }
}

QImage MeasurementsWindow::Picture()
{
    // Offscreen (a headless run's snapshot) no screen limits the height: the
    // picture shows every strip at the window's full size.
    if (testAttribute(Qt::WA_DontShowOnScreen) && height() < FULL_HEIGHT)
        resize(width(), FULL_HEIGHT);
    // The content's layout first, then the window's, so the charts have their final size before
    // Settle fits their ticks to it.
    numbers_->parentWidget()->layout()->activate();
    layout()->activate();
    charts->Settle();
    return grab().toImage();
}

void MeasurementsWindow::RefreshCharts() { charts->ShowPoints(HistoryPoints(history_, Span())); }

void MeasurementsWindow::ShowStatus(const std::string& text) { status_->setText(QString::fromStdString(text)); }

void MeasurementsWindow::ShowCaptureDown(bool down, const std::string& why)
{
    // The time is stamped only on the change to down, so repeated reports while down keep the
    // first time and refresh only `why`.
    if (down && !captureDown_)
        downSince_ = QDateTime::currentDateTimeUtc().toString(QStringLiteral("HH:mm:ss"));
    if (down) {
        status_->setText(QStringLiteral("Capture is down since %1 UTC: the numbers above are the last before it. %2")
                             .arg(downSince_, QString::fromStdString(why)));
        downBanner_->setText(
            QStringLiteral("Capture is down since %1 UTC: the numbers below are the last before it. %2")
                .arg(downSince_, QString::fromStdString(why)));
    }
    // The texts above are refreshed on every down report; greying, the banner's visibility and the
    // status style change only on a change of state.
    if (down == captureDown_)
        return;
    captureDown_ = down;
    downBanner_->setVisible(down);
    status_->setStyleSheet(down ? QStringLiteral("QLabel { color: #b00000; font-weight: bold; }") : QString());
    for (auto& [name, value] : numberLabels_) {
        name->setEnabled(!down);
        value->setEnabled(!down);
    }
    // Coming back shows `why` as the status; the banner keeps its text but is hidden.
    if (!down)
        status_->setText(QString::fromStdString(why));
}

void MeasurementsWindow::ShowChainLost(const std::string& text)
{
    // While capture is down the banner belongs to it; a chain report then is dropped, not kept, so
    // it shows only at a call after capture returns. An empty `text` hides the banner.
    if (captureDown_)
        return;
    const QString shown = QString::fromStdString(text);
    if (downBanner_->text() != shown)
        downBanner_->setText(shown);
    downBanner_->setVisible(!text.empty());
}

// currentIndex is -1 on an empty combo box; that reads as span 0.
int MeasurementsWindow::Span() const { return std::max(0, span_->currentIndex()); }

void MeasurementsWindow::SetSpan(int span) { span_->setCurrentIndex(span); }

QPoint PlaceBeside(const QRect& beside, const QSize& size, const QRect& screen)
{
    const int right = beside.right() + 1;
    const int left = beside.left() - size.width();
    int x = right;
    // No room on the right: the left if the window fits there whole, else the screen edge on the
    // roomier side. E.g. screen 0..1919, window 820 wide: receiver at x 1000, width 600 ends the
    // right side at 2420, left start 180 >= 0, so x = 180; receiver at 300, width 1200 leaves 420
    // px right and 300 left, so x = 1920 - 820 = 1100.
    if (right + size.width() > screen.right() + 1) {
        const int roomRight = screen.right() + 1 - right;
        const int roomLeft = beside.left() - screen.left();
        x = left >= screen.left() ? left : roomRight >= roomLeft ? screen.right() + 1 - size.width() : screen.left();
    }
    // A window wider than the screen starts at the screen's left edge, since the max is applied
    // last.
    x = std::max(screen.left(), std::min(x, screen.right() + 1 - size.width()));
    // Top edges level unless the window would run off the bottom; if it is taller than the screen,
    // the top edge wins.
    const int y = std::max(screen.top(), std::min(beside.top(), screen.bottom() + 1 - size.height()));
    return {x, y};
}

void OpenMeasurementsWindow(MeasurementsWindow& window, QWidget& receiver)
{
    // Placed once only; later opens keep wherever the user moved it.
    if (!window.placed) {
        window.placed = true;
        const QScreen* screen = receiver.screen() ? receiver.screen() : QGuiApplication::primaryScreen();
        // Before its first show a window's frame is not known yet: its size stands for it.
        const QSize size = window.frameGeometry().size().expandedTo(window.size());
        if (screen)
            window.move(PlaceBeside(receiver.frameGeometry(), size, screen->availableGeometry()));
    }
    window.show();
    window.raise();
    // Redrawn on every open from the history as it stands.
    window.RefreshCharts();
}
