#pragma once

// Qt Multimedia keeps one connection to the sound server for the whole
// process. When the server goes away, the toolkit connects again once, about
// 3 s later; if the server is still away then (its socket gone), that try
// fails at once and is never repeated, and nothing opens a capture or playback
// stream again for the rest of the run. This watch notes the toolkit's
// connection object when it reports the loss, and the message it prints when
// it gives up, so that a program waiting for the server can have the
// connection tried again. This header stays free of Qt.

// Starts the watch; once, after the QCoreApplication exists and before the
// event loop runs. Messages the toolkit prints still reach stderr as before.
void WatchSoundServerConnection();

// Has the toolkit connect again when it has given up; true when it was asked
// (the try itself may fail: the server may still be away).
bool ReconnectSoundServer();

// True when a connection given up can be tried again: the watch runs and has
// seen the toolkit's connection object.
bool SoundServerReconnectable();
