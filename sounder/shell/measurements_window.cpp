/*
 * Builds the measurements window: a grid of name and value labels on top, a span chooser with two
 * correction check boxes, the measurement charts and a word-wrapped status line. The charts are
 * redrawn from the referenced history at construction and whenever the span choice changes. The
 * check boxes forward clicks to onAutoClock and onAfc when these are set. ShowNumbers grows the
 * grid as needed, and Picture grabs the window as an image.
 */
#include "measurements_window.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "measurement_charts.h"

MeasurementsWindow::MeasurementsWindow(const MeasurementHistory& history, QWidget* parent)
    : QWidget(parent, Qt::Window), history_(history)
{
    setWindowTitle(QString::fromLatin1(MEASUREMENTS_CAPTION));
    auto* layout = new QVBoxLayout(this);
    // Texts that change length must not change the window's size limits
    // (which every block would send to the window system).
    layout->setSizeConstraint(QLayout::SetNoConstraint);
    numbers_ = new QGridLayout();
    numbers_->setHorizontalSpacing(14);
    numbers_->setVerticalSpacing(2);
    layout->addLayout(numbers_);

    auto* controls = new QHBoxLayout();
    controls->addWidget(new QLabel(QStringLiteral("Span:"), this));
    span_ = new QComboBox(this);
    // The item index is the span passed to HistoryPoints, so the order of CHART_SPAN_NAMES defines
    // the span numbers.
    for (const char* name : CHART_SPAN_NAMES)
        span_->addItem(QString::fromLatin1(name));
    controls->addWidget(span_);
    controls->addSpacing(20);
    autoClock = new QCheckBox(QStringLiteral("Automatic clock correction"), this);
    controls->addWidget(autoClock);
    controls->addSpacing(20);
    afc = new QCheckBox(QStringLiteral("Automatic frequency correction"), this);
    controls->addWidget(afc);
    controls->addStretch(1);
    layout->addLayout(controls);

    charts = new MeasurementCharts(this);
    layout->addWidget(charts, 1);
    status_ = new QLabel(this);
    status_->setWordWrap(true);
    layout->addWidget(status_);
    connect(span_, &QComboBox::currentIndexChanged, this, [this] { RefreshCharts(); });
    // QCheckBox::clicked comes only from user interaction, not from setChecked, so setting a box
    // from code calls no callback.
    connect(autoClock, &QCheckBox::clicked, this, [this](bool on) {
        if (onAutoClock)
            onAutoClock(on);
    });
    connect(afc, &QCheckBox::clicked, this, [this](bool on) {
        if (onAfc)
            onAfc(on);
    });
    resize(820, 1000);
    RefreshCharts();  // axes laid out before the first data arrive
}

void MeasurementsWindow::ShowNumbers(const std::vector<std::pair<std::string, std::string>>& lines)
{
    // Two columns of name and value.
    while (numberLabels_.size() < lines.size()) {
        // Example: line index 3 goes to row 1, columns 2 and 3; index 4 starts row 2 in columns 0
        // and 1.
        const int index = static_cast<int>(numberLabels_.size());
        auto* name = new QLabel(this);
        auto* value = new QLabel(this);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        numbers_->addWidget(name, index / 2, (index % 2) * 2);
        numbers_->addWidget(value, index / 2, (index % 2) * 2 + 1);
        // A layout shows a widget added to a visible window only on the next
        // event loop pass; a picture taken before it would lack the numbers.
        name->show();
        value->show();
        numberLabels_.emplace_back(name, value);
    }
    // Labels are never removed, so when fewer lines arrive than before, the extra labels keep
    // their earlier texts.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        numberLabels_[i].first->setText(QString::fromStdString(lines[i].first));
        numberLabels_[i].second->setText(QString::fromStdString(lines[i].second));
    }
}

QImage MeasurementsWindow::Picture()
{
    // activate() applies pending geometry at once, so grab() sees the current layout rather than
    // the one from the last event loop pass.
    layout()->activate();
    return grab().toImage();
}

void MeasurementsWindow::RefreshCharts()
{
    charts->ShowPoints(HistoryPoints(history_, Span()));
}

void MeasurementsWindow::ShowStatus(const std::string& text)
{
    status_->setText(QString::fromStdString(text));
}

int MeasurementsWindow::Span() const
{
    // currentIndex() is -1 for an empty box; that case maps to span 0.
    return std::max(0, span_->currentIndex());
}

void MeasurementsWindow::SetSpan(int span)
{
    span_->setCurrentIndex(span);
}
