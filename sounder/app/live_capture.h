#pragma once

// Capture for the receiver, live or replayed: a device (the sound card, or a
// recording through the WAV backend), the ring of eight buffers, and each
// filled buffer forwarded to the window (or the headless live run) on the GUI
// thread. A replay thus runs exactly the code live capture runs. A failure at
// start or while running ends the window with its text; the end of a
// recording leaves the window open, showing the last state.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/audio_device.h"
#include "sounder/app/capture.h"
#include "platform/capture_recording.h"
#include "platform/desktop_services.h"
#include "sounder/app/overload_notice.h"
#include "sounder/app/receiver_handlers.h"

class QObject;

// Where capture hands its buffers: the window, or the headless live run.
struct CaptureTarget {
    QObject* owner = nullptr;     // parent of capture's timers; outlives the capture
    std::function<bool()> ended;  // the run has ended: buffers coming back are not handled
    std::function<void(const unsigned char* bytes, int recordedBytes)> deliver;  // one filled buffer
    std::function<void(const std::string& text)> fail;  // capture failed for good: end the run with `text`
    std::function<void()> inputEnded;                   // a replayed recording has ended (may be empty)
};

struct LiveCapture {
    AudioDevice device;
    CaptureRing ring;
    DesktopServices services;                     // silent: the window shows the texts
    bool inputEnded = false;                      // a replayed recording has been played to its end
    OverloadNotice overload;                      // lost capture buffers told on the status line (stderr) once a minute
    std::function<std::int64_t()> noticeClockMs;  // the notices' clock [ms]; empty: the steady clock
    // Sees each filled buffer before the window does (recording, time line); may be empty.
    std::function<void(const unsigned char* bytes, int recordedBytes)> beforeBuffer;

    // --reconnect: a lost sound server does not end the window; capture is
    // tried again every RECONNECT_MILLISECONDS on the same device.
    bool reconnect = false;
    bool waitingForServer = false;  // capture is lost; buffers still coming back are stale
    std::string inputDevice;        // the device to capture from again
    std::int32_t sampleRate = 0;
    int reconnects = 0;  // times capture came back
    // Told when capture is lost and when it is back (a line for the operator);
    // `restarted` after capture is back, before its first buffer.
    std::function<void(const std::string& line)> onCaptureStatus;
    std::function<void()> restarted;
    RecordingClock clock;  // a replay's time-axis clock: the recording's own time
    CaptureTarget target;  // where the buffers go (set by the starters)
    // A replay: where the recording marks a gap (capture lost and back while
    // it was made), `replayGap` is told its length in samples before the
    // samples after it, which go on as the next buffers (ReplayCaptureStarter
    // sets it to restart the chain).
    GapMarkScanner gaps;
    std::function<void(std::int64_t samples)> replayGap;
};

inline constexpr int RECONNECT_MILLISECONDS = 3000;

// Capture's start for `target` (the window, or the headless live run): opens
// `inputDevice` (empty: the default input); `target` must outlive the capture.
StartCaptureFunction LiveCaptureStarter(LiveCapture& capture, const CaptureTarget& target,
                                        const std::string& inputDevice);
// Capture's start for a replay of `paths` (files or folders of them, one
// stream: recording_sequence.h) into `target`; the time axis then reads the
// recording's time. `paced`: the buffers fill at the pace a sound card would
// fill them, their events on the GUI thread; otherwise they fill as fast as
// they are handed back, and ReplayAsFastAsPossible runs the replay.
StartCaptureFunction ReplayCaptureStarter(LiveCapture& capture, const CaptureTarget& target,
                                          const std::vector<std::string>& paths, bool paced);
StartCaptureFunction ReplayCaptureStarter(LiveCapture& capture, const CaptureTarget& target, const std::string& path,
                                          bool paced);
// An unpaced replay: hands every buffer to the window until the recording or
// the window ends. Returns the number of buffers handled.
std::int64_t ReplayAsFastAsPossible(LiveCapture& capture);
// One line on what capture did: buffers filled, bytes lost.
std::string LiveCaptureSummary(const LiveCapture& capture);
