#pragma once

// The transmitter's Qt window: "Stanag 4285 Beacon", one button. A thin
// adaptor: it forwards the button, close requests and audio events to the
// handlers of beacon_transmitter.h and shows what they leave.

#include "platform/audio_device.h"
#include "beacon/beacon_radio.h"
#include "beacon/beacon_status.h"
#include "beacon/beacon_transmitter.h"
#include "platform/desktop_services.h"

struct BeaconProgram {
    BeaconTransmitter beacon;
    AudioDevice device;
    DesktopServices services;
    BeaconRadio radio;  // inactive unless a radio option was given
    StatusClock clock;  // the time on air's clock (the system's by default)
};

struct BeaconWindowOptions {
    bool switchOnAtStart = false;  // press "Turn On" once the window is up
    double quitAfterSeconds = -1;  // then ask the window to close (switching off first); < 0: never
    bool reconnect = false;        // output lost: switched on again every BEACON_RECONNECT_MILLISECONDS
};

class QDialog;

// Builds the window for `program` (its initialisation must have run); the
// caller shows it. Owned by the caller.
QDialog* CreateBeaconWindow(BeaconProgram& program, const BeaconWindowOptions& options = {});
// Initialises, shows the window modally and returns when it has ended, with
// the exit status: 1 when the output could not be opened or failed, else 0.
// A run switched on at start or reconnecting is unattended: its boxes stay up
// and nothing waits for their OK.
int RunBeaconWindow(BeaconProgram& program, const BeaconWindowOptions& options);
