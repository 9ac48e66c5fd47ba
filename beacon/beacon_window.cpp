#include "beacon_window.h"

#include <QCloseEvent>
#include <QDialog>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QIcon>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include "beacon_headless.h"
#include "termination_signal.h"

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
    explicit BeaconWindow(BeaconProgram& program) : program_(program)
    {
        QFont::insertSubstitution("MS Sans Serif", "Liberation Sans");
        QFont font("MS Sans Serif");
        font.setPointSize(8);
        setFont(font);
        const DialogUnits units = DialogUnitsOf(font);
        setWindowTitle("Stanag 4285 Beacon");
        setWindowIcon(QIcon(":/beacon_icon.png"));
        setFixedSize(units.X(178), units.Y(44));
        button_ = new QPushButton(QString::fromStdString(program_.beacon.buttonText), this);
        button_->setGeometry(units.X(121), units.Y(23), units.X(50), units.Y(14));
        button_->setDefault(true);
        connect(button_, &QPushButton::clicked, this, [this] {
            HandlePowerButton(program_.beacon, program_.device, program_.services);
            Show();
        });
        program_.device.onEvent = [this](const AudioEvent& event) {
            HandleBeaconAudioEvent(program_.beacon, program_.device, program_.services, event);
            TellBeaconUnderruns(program_);
            Show();
        };
    }
    ~BeaconWindow() override { program_.device.onEvent = nullptr; }

    // Close box, system menu, Alt+F4: never closes by itself.
    void closeEvent(QCloseEvent* event) override
    {
        event->ignore();
        if (!program_.beacon.windowEnded)
            HandleBeaconCloseRequest(program_.beacon, program_.device);
        Show();
    }
    // Esc behaves as the close box.
    void reject() override { close(); }

private:
    void Show()
    {
        // Called after every batch of played buffers: touch the button only on a change.
        const QString text = QString::fromStdString(program_.beacon.buttonText);
        if (button_->text() != text)
            button_->setText(text);
        if (program_.beacon.windowEnded && isVisible())
            done(0);
    }

    BeaconProgram& program_;
    QPushButton* button_ = nullptr;
};

}  // namespace

QDialog* CreateBeaconWindow(BeaconProgram& program)
{
    QDialog* window = new BeaconWindow(program);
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
    HandleBeaconInit(program.beacon, program.services);
    window = CreateBeaconWindow(program);
    if (options.switchOnAtStart)
        QTimer::singleShot(0, window, [&program, window, &quitDue] {
            if (!program.beacon.deviceOpen && !quitDue)
                window->findChild<QPushButton*>()->click();
        });
    // Ctrl+C or a kill: as the close box (switch off first, then end).
    OnTerminationSignal([window] { window->close(); });
    if (!quitDue)
        window->exec();
    delete window;
    return program.beacon.outputFailed ? 1 : 0;
}
