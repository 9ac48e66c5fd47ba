#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <QImage>
#include <QString>
#include <QWidget>

#include "sounder/campaign/chart_data.h"

class QCheckBox;
class QComboBox;
class QGridLayout;
class QLabel;
class MeasurementCharts;

inline constexpr const char* MEASUREMENTS_CAPTION = "Channel measurements";

// The second window, "Channel measurements", beside the receiver's own:
// the current numbers with their units, strip charts over a chosen span, the
// automatic clock correction's check box and a status line. It only shows
// what it is given; the history and the numbers are kept outside.
class MeasurementsWindow : public QWidget {
public:
    explicit MeasurementsWindow(const MeasurementHistory& history, QWidget* parent = nullptr);
    // One line per quantity: its name and its value with the unit.
    void ShowNumbers(const std::vector<std::pair<std::string, std::string>>& lines);
    // Redraws the charts from the history over the chosen span.
    void RefreshCharts();
    void ShowStatus(const std::string& text);
    // Capture lost and not back yet (`down`), or capturing again. While down
    // the numbers are those of the last block before the loss: they are
    // greyed, and the status line says since when capture is down, then
    // `why`; so does a red line at the top, above whatever is scrolled, shown
    // only while capture is down. Coming back restores them; the next block's
    // status follows.
    void ShowCaptureDown(bool down, const std::string& why);
    bool CaptureDown() const { return captureDown_; }
    // The receive chain off the beacon the measurement tracks (`text` says
    // so; empty: on it): the same red line at the top says it, unless
    // capture is down.
    void ShowChainLost(const std::string& text);
    int Span() const;
    void SetSpan(int span);
    // The window as it stands, laid out afresh (numbers added since the last
    // event loop pass included).
    QImage Picture();

    MeasurementCharts* charts = nullptr;
    bool placed = false;                       // put beside the receiver's window once (OpenMeasurementsWindow)
    QCheckBox* autoClock = nullptr;            // "Automatic clock correction"
    std::function<void(bool on)> onAutoClock;  // the box clicked
    QCheckBox* afc = nullptr;                  // "Automatic frequency correction"
    std::function<void(bool on)> onAfc;        // the box clicked

private:
    const MeasurementHistory& history_;
    QGridLayout* numbers_ = nullptr;
    std::vector<std::pair<QLabel*, QLabel*>> numberLabels_;
    QComboBox* span_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* downBanner_ = nullptr;  // above the scrolled part: seen however the window is scrolled
    bool captureDown_ = false;
    QString downSince_;  // "HH:mm:ss" UTC when capture went down
};

// Where a window of `size` (its frame) goes beside the receiver's frame
// `beside` on `screen` (the screen's available area): to its right, else to
// its left, top edges level, kept on the screen; where neither side has
// room, on the side with more of it, as little over the receiver as may be.
QPoint PlaceBeside(const QRect& beside, const QSize& size, const QRect& screen);
// Opens the measurements window (Ctrl+M, the receiver's context menu,
// --measurements): the first time beside `receiver`, not over it; later
// where the user left it. Raised and its charts drawn afresh.
void OpenMeasurementsWindow(MeasurementsWindow& window, QWidget& receiver);
