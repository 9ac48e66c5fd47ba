#pragma once

class QApplication;

// The one QApplication of a window test program, made on first use (the
// offscreen platform is set by CTest).
QApplication& TestApplication();
