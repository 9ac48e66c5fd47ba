#include "desktop_services.h"

#include <cstdio>

#include <QApplication>
#include <QMessageBox>

void ShowMessageBox(DesktopServices& services, const std::string& text, const std::string& caption,
                    MessageKind kind)
{
    services.shown.push_back({text, caption, kind});
    if (services.silent)
        return;
    if (services.headless || !qobject_cast<QApplication*>(QCoreApplication::instance())) {
        std::FILE* out = kind == MessageKind::Report ? stdout : stderr;
        if (caption.empty())
            std::fprintf(out, "%s\n", text.c_str());
        else
            std::fprintf(out, "%s: %s\n", caption.c_str(), text.c_str());
        std::fflush(out);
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
