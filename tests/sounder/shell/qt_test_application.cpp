#include "qt_test_application.h"

#include <QApplication>

// Font configuration keeps a cache for the life of the process; LeakSanitizer
// (in the sanitizer build) is told so.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

QApplication& TestApplication()
{
    static int argc = 1;
    static char name[] = "sounder_window_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);  // lives to the end of the process
    return *app;
}
