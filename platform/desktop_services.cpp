/*
 * Routes message boxes and warning beeps through a DesktopServices record, which logs each message
 * and beep before anything is shown. Whether a box blocks, stays up without blocking, or turns
 * into printed text depends on the record's flags and on whether a QApplication exists.
 * QuietToolkitNoise wraps Qt's message handler, and EndRunAfter closes any boxes still up before
 * the run ends.
 */
#include "platform/desktop_services.h"

#include "platform/run_end.h"

#include <cstdio>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

void ShowMessageBox(DesktopServices& services, const std::string& text, const std::string& caption, MessageKind kind)
{
    // Recorded before the silent check, so `shown` lists every message even when nothing appears.
    services.shown.push_back({text, caption, kind});
    if (services.silent)
        return;
    // Without a QApplication (no application, or one without widgets), the text is printed instead
    // of shown.
    const bool windows = qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
    if (services.headless || services.unattended || !windows) {
        std::FILE* out = kind == MessageKind::Report ? stdout : stderr;
        // On standard error a set programName goes before the text; reports on standard output
        // always use the caption.
        const std::string& name = out == stderr && !services.programName.empty() ? services.programName : caption;
        if (name.empty())
            std::fprintf(out, "%s\n", text.c_str());
        else
            std::fprintf(out, "%s: %s\n", name.c_str(), text.c_str());
        std::fflush(out);
        // Only an unattended run that can show windows goes on to put up a box.
        if (!services.unattended || services.headless || !windows)
            return;
        // Left up for whoever comes by; the program goes on.
        auto* box = new QMessageBox(kind == MessageKind::Warning ? QMessageBox::Warning : QMessageBox::NoIcon,
                                    QString::fromStdString(caption), QString::fromStdString(text), QMessageBox::Ok);
        // Heap-allocated and not modal, so show() returns at once and the box deletes itself when
        // it is closed.
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setModal(false);
        box->show();
        return;
    }
    QMessageBox box(kind == MessageKind::Warning ? QMessageBox::Warning : QMessageBox::NoIcon,
                    QString::fromStdString(caption), QString::fromStdString(text), QMessageBox::Ok);
    box.exec();
}

void WarningBeep(DesktopServices& services)
{
    ++services.beeps;
    if (!services.silent && qobject_cast<QApplication*>(QCoreApplication::instance()))
        QApplication::beep();
}

bool DisplayAvailable()
{
    return qEnvironmentVariableIsSet("QT_QPA_PLATFORM") || qEnvironmentVariableIsSet("DISPLAY") ||
           qEnvironmentVariableIsSet("WAYLAND_DISPLAY");
}

namespace {

QtMessageHandler toolkitHandler = nullptr;  // the one the toolkit had

void LeaveOutNoise(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtWarningMsg && (message.startsWith(QStringLiteral("QStandardPaths: XDG_RUNTIME_DIR not set")) ||
                                 message.contains(QStringLiteral("does not support propagateSizeHints()"))))
        return;
    if (toolkitHandler)
        toolkitHandler(type, context, message);
}

}  // namespace

void QuietToolkitNoise()
{
    QtMessageHandler previous = qInstallMessageHandler(LeaveOutNoise);
    // A second call gets LeaveOutNoise back; storing that would make the filter call itself, so
    // the first handler is kept.
    if (previous != LeaveOutNoise)
        toolkitHandler = previous;
}

void CloseMessageBoxes()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
            box->done(QMessageBox::Ok);  // deletes the boxes left up (WA_DeleteOnClose) later
    }
}

void EndRunAfter(double seconds, QObject* context, const std::function<void()>& end)
{
    CallAfterSeconds(seconds, context, [context, end] {
        CloseMessageBoxes();
        // After the boxes' own event loops have returned.
        QTimer::singleShot(0, context, end);
    });
}
