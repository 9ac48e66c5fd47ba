#pragma once

#include "sounder/app/command_line.h"

// The receiver with its window: reads STANAG.SET, builds the window, starts
// capture (or a replay of options.replayPath), runs the window until it is
// closed, and writes STANAG.SET. With options.headless the window is not
// shown (offscreen platform) and a replay runs as fast as it goes, then
// ends. options.snapshotPath: the whole window saved as PNG at the end.
// Returns the exit status: 0 after a normal close, 1 when capture could not
// start or was lost, 2 for a recording that cannot be read or a snapshot or
// settings file that cannot be written.
int RunReceiverWindow(const SounderOptions& options, int argc, char** argv);

// Whether a failure's box may wait for OK: someone can click it (a window
// platform, not "offscreen" or "minimal", and no --headless or --no-dialogs)
// and the run is not an unattended one. A run that logs, records, writes a
// status file, publishes, reconnects or ends by itself (--quit-after) is
// unattended: its failures (a lost sound server, another receiver's log) go
// to standard error and it ends with its status at once, so a supervisor can
// start it again.
bool BoxesWaitForOk(const SounderOptions& options, const std::string& platform);

// `sounder --plot-csv FILE.csv OUT.png`: the measurement charts of a report or
// log file, drawn offscreen and saved. Returns 0, or 2 with a one-line error.
// `title` heads the picture (empty: the CSV file's name).
int RunPlotCsv(const std::string& csvPath, const std::string& picturePath, const std::string& title, int argc,
               char** argv);
// The same from the rows of a headless replay read as it ran (no file between).
int RunPlotRows(struct ChartCsvReading& rows, const std::string& picturePath, const std::string& title, int argc,
                char** argv);
