#pragma once

// Message boxes and the warning beep, with no Qt in this header. In headless
// mode (no one to click OK: offscreen runs, tests, --no-dialogs) nothing
// waits: a report goes to standard output, any other text to standard error.

#include <functional>
#include <string>
#include <vector>

class QObject;

enum class MessageKind {
    Plain,    // OK only, no icon
    Warning,  // OK only, exclamation icon
    Report,   // OK only, no icon; data the user may want to keep (headless: stdout)
};

struct ShownMessage {
    std::string text;
    std::string caption;
    MessageKind kind = MessageKind::Plain;
};

struct DesktopServices {
    bool headless = false;
    bool silent = false;  // records only: nothing is shown or printed
    // An unattended desktop run (a beacon started with --on or --reconnect):
    // boxes are shown and their text printed, but nothing waits for OK.
    bool unattended = false;
    // The program whose lines a box's printed text joins on standard error
    // ("beacon"): its name stands before the text there, as on its other
    // lines, instead of the box's caption. Empty: the caption.
    std::string programName;
    std::vector<ShownMessage> shown;  // every message box, in order
    int beeps = 0;                    // warning beeps given
};

// Shows `text` in a modal OK-only box with no owner window and returns when
// it is dismissed (headless: prints it and returns at once; unattended: prints
// it, leaves the box up and returns at once).
void ShowMessageBox(DesktopServices& services, const std::string& text, const std::string& caption, MessageKind kind);
// The exclamation beep.
void WarningBeep(DesktopServices& services);

// Whether a window can be shown: a display server is named (DISPLAY,
// WAYLAND_DISPLAY) or a platform is chosen (QT_QPA_PLATFORM, e.g. offscreen).
// Without one the toolkit aborts the program, so each program asks first.
bool DisplayAvailable();

// Leaves out the toolkit's own warnings that say nothing to a user of these
// programs (no runtime folder set, a platform that does not pass size hints
// on, as on the offscreen platform of every scripted run); every other message
// goes on as before. Call at the start of main.
void QuietToolkitNoise();

// Closes every message box that is up, as its OK button would; the boxes
// that nothing waited for are deleted.
void CloseMessageBoxes();
// An unattended run's end (--quit-after): after `seconds`, closes whatever
// message box is up, then calls `end` from the event loop. Nothing happens
// once `context` is gone.
void EndRunAfter(double seconds, QObject* context, const std::function<void()>& end);
