#include "beacon/beacon_window.h"

#include <cstdio>
#include <string>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDialog>
#include <QFont>
#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include "beacon/beacon_headless.h"
#include "beacon/beacon_status.h"
#include "platform/run_deadline.h"
#include "platform/termination_signal.h"
#include "common/utc_time.h"

namespace {

// Dialog units → pixels with the dialog font's metrics: a horizontal unit is
// a quarter of the average character width, a vertical one an eighth of the
// character height.
struct DialogUnits {
    int baseX = 0;  // average character width [px]
    int baseY = 0;  // character height [px]
    int X(int units) const { return (units * baseX + 2) / 4; }
    int Y(int units) const { return (units * baseY + 4) / 8; }
};

DialogUnits DialogUnitsOf(const QFont& font)
{
    const QFontMetrics metrics(font);
    const int width = metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    return {(width / 26 + 1) / 2, metrics.height()};
}

class BeaconWindow final : public QDialog {
public:
    BeaconWindow(BeaconProgram& program, bool reconnect) : program_(program), reconnect_(reconnect)
    {
        QFont::insertSubstitution("MS Sans Serif", "Liberation Sans");
        QFont font("MS Sans Serif");
        font.setPointSize(8);
        setFont(font);
        const DialogUnits units = DialogUnitsOf(font);
        setWindowTitle("Stanag 4285 Beacon");
        setWindowIcon(QIcon(":/beacon_icon.png"));
        button_ = new QPushButton(QString::fromStdString(program_.beacon.buttonText), this);
        button_->setGeometry(units.X(121), units.Y(23), units.X(50), units.Y(14));
        button_->setDefault(true);
        // The button's 178 × 44 units stay as they are; what the transmitter
        // is doing is shown below them.
        BuildStatusPanel(units);
        setFixedSize(units.X(178), units.Y(44) + panel_->height());
        InitBeaconStatus(status_);
        connect(button_, &QPushButton::clicked, this, [this] {
            BeaconRadioPowerButton(program_.radio, program_.beacon, program_.device, program_.services);
            Show();
        });
        program_.device.onEvent = [this](const AudioEvent& event) {
            HandleBeaconAudioEvent(program_.beacon, program_.device, program_.services, event);
            BeaconRadioAudioEvent(program_.radio, program_.beacon, event, MonotonicSeconds());
            TellBeaconUnderruns(program_);
            if (event.kind == AudioEventKind::Error && reconnect_)
                StartRetrying();
            Show();
        };
        if (program_.radio.active) {
            connect(&radioTimer_, &QTimer::timeout, this, [this] {
                BeaconRadioTick(program_.radio, program_.beacon, program_.device, program_.services, MonotonicSeconds(),
                                UtcNowMs());
                Show();
            });
            radioTimer_.start(RADIO_TICK_MS);
        }
        connect(&retry_, &QTimer::timeout, this, [this] { RetrySwitchOn(); });
        auto* clock = new QTimer(this);  // the time on air
        connect(clock, &QTimer::timeout, this, [this] { ShowStatus(); });
        clock->start(1000);
        ShowStatus();
    }

    ~BeaconWindow() override { program_.device.onEvent = nullptr; }

    // With --reconnect: a lost output is switched on again every few seconds
    // until it plays (each try a new connection to the server), as the
    // headless beacon does; the window's state says each try's failure.
    void StartRetrying()
    {
        if (retry_.isActive() || program_.beacon.exitRequested || program_.beacon.windowEnded)
            return;
        Tell("the output is switched on again every " + std::to_string(BEACON_RECONNECT_MILLISECONDS / 1000) + " s");
        retry_.setInterval(BEACON_RECONNECT_MILLISECONDS);
        retry_.start();
    }

    // Close box, system menu, Alt+F4: never closes by itself.
    void closeEvent(QCloseEvent* event) override
    {
        event->ignore();
        if (!closing_)
            onAtClose = program_.beacon.deviceOpen && !program_.beacon.stopRequested;
        closing_ = true;
        program_.radio.wantOn = false;
        if (!program_.beacon.windowEnded)
            HandleBeaconCloseRequest(program_.beacon, program_.device);
        Show();
    }
    // Esc behaves as the close box.
    void reject() override { close(); }

    bool onAtClose = false;  // the output was playing when the window was first asked to close

private:
    // The radio's PTT phases and the schedule are followed at this pace [ms].
    static constexpr int RADIO_TICK_MS = 20;

    static void Tell(const std::string& line)
    {
        std::fprintf(stderr, "beacon: %s\n", line.c_str());
        std::fflush(stderr);
    }

    void RetrySwitchOn()
    {
        BeaconProgram& p = program_;
        if (p.beacon.exitRequested || p.beacon.windowEnded) {
            retry_.stop();
            return;
        }
        if (p.beacon.deviceOpen)
            return;            // the lost output still closing
        if (p.radio.active) {  // keyed first: the radio's tick opens the output after the lead
            if (!p.radio.wantOn)
                BeaconRadioPowerButton(p.radio, p.beacon, p.device, p.services);
        } else {
            p.services.silent = true;  // each failed try shows in the state, not in a box
            HandlePowerButton(p.beacon, p.device, p.services);
            p.services.silent = false;
        }
        Show();
        if (p.beacon.deviceOpen || p.radio.wantOn) {
            retry_.stop();
            Tell("output resumed");
        }
    }

    void Show()
    {
        for (const std::string& line : TakeBeaconRadioNotices(program_.radio))
            std::fprintf(stderr, "beacon: %s\n", line.c_str());
        // Called after every batch of played buffers: touch the button only on a change.
        const QString text = QString::fromStdString(program_.beacon.buttonText);
        if (button_->text() != text)
            button_->setText(text);
        const BeaconState before = status_.state;
        const std::size_t boxes = status_.messagesSeen;
        const std::string errorBefore = status_.errorText;
        UpdateBeaconStatus(status_, program_.beacon, program_.services, ReadStatusClock(program_.clock));
        UpdateBeaconRadioState(status_, program_.radio, program_.beacon);
        if (status_.state != before || status_.messagesSeen != boxes || status_.errorText != errorBefore ||
            (radio_ && program_.radio.status != radioShown_))
            ShowStatus();
        if (program_.beacon.windowEnded && isVisible())
            done(0);
    }

    // A separator line, the status lines (name and value), a failure's text
    // and what the start-up box is, in a fixed height.
    void BuildStatusPanel(const DialogUnits& units)
    {
        panel_ = new QWidget(this);
        panel_->setObjectName("status");
        auto* column = new QVBoxLayout(panel_);
        column->setContentsMargins(units.X(7), 0, units.X(7), units.Y(6));
        auto* line = new QFrame(panel_);
        line->setFrameShape(QFrame::HLine);
        line->setFrameShadow(QFrame::Sunken);
        column->addWidget(line);
        auto* grid = new QGridLayout();
        grid->setHorizontalSpacing(units.X(4));
        grid->setVerticalSpacing(1);
        grid->setColumnStretch(1, 1);
        const auto lines = StatusLines(0);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            auto* name = new QLabel(QString::fromStdString(lines[i].first) + ":", panel_);
            auto* value = new QLabel(panel_);
            value->setTextInteractionFlags(Qt::TextSelectableByMouse);
            if (lines[i].first == "Sent as") {  // its spaces counted as the receiver shows them
                QFont fixed("Liberation Mono");
                fixed.setStyleHint(QFont::Monospace);
                fixed.setPointSize(font().pointSize());
                value->setFont(fixed);
            }
            if (lines[i].first == "State")
                state_ = value;
            if (lines[i].first == "Radio") {  // wrapped at words, never cut inside one
                radio_ = value;
                value->setWordWrap(true);
                value->setFixedHeight(RADIO_LINES * QFontMetrics(font()).lineSpacing());
                value->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            }
            grid->addWidget(name, static_cast<int>(i), 0, Qt::AlignTop);
            grid->addWidget(value, static_cast<int>(i), 1);
            values_.push_back(value);
        }
        column->addLayout(grid);
        error_ = new QLabel(panel_);
        error_->setObjectName("error");
        error_->setWordWrap(true);
        error_->setStyleSheet("color: #b00000");
        const QFontMetrics metrics(font());
        // Two lines, three with a radio (its failures name it and its port), shown
        // or not: the window keeps its size.
        error_->setFixedHeight((program_.radio.active ? 3 : 2) * metrics.lineSpacing());
        column->addWidget(error_);
        auto* note = new QLabel(QString::fromLatin1(START_UP_BOX_NOTE), panel_);
        note->setObjectName("note");
        note->setWordWrap(true);
        column->addWidget(note);
        panel_->setFixedWidth(units.X(178));
        panel_->setFixedHeight(panel_->sizeHint().height());
        panel_->move(0, units.Y(44));
    }

    void showEvent(QShowEvent* event) override
    {
        QDialog::showEvent(event);
        ShowStatus();  // laid out now: long values are cut to their real width
    }

    // The transmitter's lines, and the radio's (PTT, dial) when one is used.
    std::vector<std::pair<std::string, std::string>> StatusLines(std::int64_t nowMs) const
    {
        auto lines = BeaconStatusLines(status_, program_.beacon, program_.device.deviceName, nowMs);
        if (program_.radio.active)
            lines.emplace_back("Radio", program_.radio.status);
        return lines;
    }

    void ShowStatus()
    {
        panel_->layout()->activate();
        const auto lines = StatusLines(ReadStatusClock(program_.clock));
        for (std::size_t i = 0; i < lines.size() && i < values_.size(); ++i) {
            const QFontMetrics metrics(values_[i]->font());
            const QString full = QString::fromStdString(lines[i].second);
            if (values_[i] == radio_) {
                ShowWrapped(*radio_, full);
                radioShown_ = lines[i].second;
                continue;
            }
            // A long device name or message is cut to the window, whole in its tool tip.
            const QString shown = metrics.elidedText(full, Qt::ElideMiddle, values_[i]->width());
            if (values_[i]->text() != shown)
                values_[i]->setText(shown);
            values_[i]->setToolTip(shown == full ? QString() : full);
        }
        const char* colour = status_.state == BeaconState::OnAir   ? "color: #006400; font-weight: bold"
                             : status_.state == BeaconState::Error ? "color: #b00000; font-weight: bold"
                                                                   : "";
        if (state_->styleSheet() != colour)
            state_->setStyleSheet(colour);
        const QString error = status_.errorText.empty() ? QString() : QString::fromStdString(status_.errorText);
        if (error_->text() != error)
            error_->setText(error);
    }

    // The Radio line's room: its state and the radio's last failure, whole words.
    static constexpr int RADIO_LINES = 3;

    // `full` in the label's lines, wrapped at spaces; what does not fit ends
    // at a whole word with "…" (the whole text in the tool tip).
    static void ShowWrapped(QLabel& label, const QString& full)
    {
        const QFontMetrics metrics(label.font());
        const auto fits = [&](const QString& text) {
            return metrics.boundingRect(QRect(0, 0, label.width(), 10000), Qt::TextWordWrap, text).height() <=
                   RADIO_LINES * metrics.lineSpacing();
        };
        QString shown = full;
        while (!fits(shown)) {
            const qsizetype space = shown.lastIndexOf(' ', shown.endsWith(QChar(0x2026)) ? shown.size() - 3 : -1);
            if (space <= 0)
                break;
            shown = shown.left(space) + QStringLiteral(" \u2026");
        }
        if (label.text() != shown)
            label.setText(shown);
        label.setToolTip(shown == full ? QString() : full);
    }

    BeaconProgram& program_;
    bool reconnect_ = false;
    bool closing_ = false;
    QPushButton* button_ = nullptr;
    QTimer radioTimer_;
    QTimer retry_;  // switch-on tries after a lost output (--reconnect)
    BeaconStatus status_;
    QWidget* panel_ = nullptr;     // under the window's own 178 × 44 units
    std::vector<QLabel*> values_;  // one per status line
    QLabel* state_ = nullptr;      // the state's value, coloured when on air or failed
    QLabel* radio_ = nullptr;      // the Radio line's value, when a radio is used
    std::string radioShown_;       // the radio's status it shows
    QLabel* error_ = nullptr;
};

}  // namespace

QDialog* CreateBeaconWindow(BeaconProgram& program, const BeaconWindowOptions& options)
{
    QDialog* window = new BeaconWindow(program, options.reconnect);
    if (QScreen* screen = QGuiApplication::primaryScreen())
        window->move(screen->availableGeometry().center() - window->rect().center());
    return window;
}

int RunBeaconWindow(BeaconProgram& program, const BeaconWindowOptions& options)
{
    // The run's end counts from the start, and closes whatever box is up
    // (the block text's at start included): nothing waits for an operator.
    QObject run;
    QDialog* window = nullptr;
    bool quitDue = false;
    if (options.quitAfterSeconds >= 0)
        EndRunAfter(options.quitAfterSeconds, &run, [&window, &quitDue] {
            quitDue = true;
            if (window)
                window->close();
        });
    // Switched on at start or reconnecting, nobody may be there to click OK:
    // the block text's box stays up while the beacon goes on air.
    if (options.switchOnAtStart || options.reconnect)
        program.services.unattended = true;
    HandleBeaconInit(program.beacon, program.services);
    window = CreateBeaconWindow(program, options);
    if (options.switchOnAtStart)
        QTimer::singleShot(0, window, [&program, window, &quitDue, reconnect = options.reconnect] {
            if (program.beacon.deviceOpen || quitDue)
                return;
            window->findChild<QPushButton*>()->click();
            if (!program.beacon.deviceOpen && !program.radio.wantOn && reconnect)
                static_cast<BeaconWindow*>(window)->StartRetrying();
        });
    // Ctrl+C or a kill: as the close box (switch off first, then end).
    OnTerminationSignal([window] { window->close(); });
    if (!quitDue)
        window->exec();
    const bool onAtClose = static_cast<BeaconWindow*>(window)->onAtClose;
    delete window;
    CloseMessageBoxes();  // those left up by an unattended run
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    CloseBeaconRadio(program.radio);  // released on every way out
    // With --reconnect a lost output that plays again at the end is no failure.
    if (!program.beacon.outputFailed || (options.reconnect && onAtClose))
        return 0;
    return 1;
}
