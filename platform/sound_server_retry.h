#pragma once

// Qt Multimedia keeps two connections to the sound server for the whole
// process: one reads the device lists, the other carries the capture and
// playback streams. When the server goes away, each connects again once,
// about 3 s later; if the server is still away then (its socket gone), that
// try fails at once and is never repeated, and nothing opens a stream again
// for the rest of the run. This watch notes every connection object as it
// reports its loss, takes over the toolkit's own try (so that each failed try
// is known to belong to its connection), and has every connection that is
// down tried again when a program waiting for the server asks. This header
// stays free of Qt.

// Starts the watch; once, after the QCoreApplication exists and before the
// event loop runs. Messages the toolkit prints still reach stderr as before.
void WatchSoundServerConnection();

// Has each connection that is down try again; true when one was asked (a
// try may fail: the server may still be away). On the GUI thread.
bool ReconnectSoundServer();

// True when a connection given up can be tried again: the watch runs and has
// seen the toolkit's connection objects.
bool SoundServerReconnectable();
