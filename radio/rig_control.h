#pragma once

// The radio, through the radio-control library: a rig of one of its models
// on a serial or network port, or a running rigctld shared with other
// programs. Push-to-talk goes through the rig's own command or a serial
// line's RTS or DTR, which the library also drives. No toolkit here: both
// programs call these from their own loops.

#include <cstdint>
#include <string>

struct s_rig;  // the library's handle

enum class PttMethod {
    Vox,  // the radio keys itself on the audio: nothing to do
    Rig,  // the rig's own transmit command (CAT)
    Rts,  // RTS of a serial line high while transmitting
    Dtr,  // DTR likewise
};

struct RigSettings {
    int model = 0;        // the library's model number; 0 with no rigctld: no radio
    std::string port;     // serial device (or host:port for network rigs)
    int speed = 0;        // serial speed [baud]; 0: the model's default
    std::string rigctld;  // HOST:PORT of a running rigctld, in place of model and port
    PttMethod ptt = PttMethod::Vox;
    std::string pttPort;  // the serial line for RTS/DTR; empty: the rig's own port
};

struct RigControl {
    RigSettings settings;
    s_rig* rig = nullptr;             // open while connected, else nullptr
    std::string name;                 // "model 1 (Hamlib Dummy) on /dev/ttyUSB0", for messages
    std::string lastError;            // the last failure's one-line reason; empty after a success
    double nextAttemptSeconds = 0.0;  // monotonic time before which no reconnect is tried
};

inline constexpr double RIG_RETRY_SECONDS = 10.0;

// True when the settings name a radio or a serial PTT line at all.
bool RigWanted(const RigSettings& settings);
// Parses a --ptt value ("rig", "rts", "dtr", "vox").
bool ParsePttMethod(const std::string& text, PttMethod& method);
const char* PttMethodName(PttMethod method);

// Opens the rig (library handle, port, PTT line). False with a one-line
// reason naming the radio and its port in rig.lastError.
bool OpenRig(RigControl& rig);
void CloseRig(RigControl& rig);
// Opens the rig again when it is closed and `nowSeconds` (monotonic) has
// reached the next attempt; true when it is open afterwards.
bool EnsureRigOpen(RigControl& rig, double nowSeconds);

// Each false with rig.lastError set; a failed command closes the rig, so
// that the next EnsureRigOpen connects afresh.
// Whether the radio-control library has the model `model` (--list-rigs).
bool KnownRigModel(int model);
// Whether the radio-control library knows the mode `mode` ("USB", "PKTUSB"...).
bool KnownRigMode(const std::string& mode);
bool SetRigFrequency(RigControl& rig, double hz, const std::string& mode);
bool ReadRigFrequency(RigControl& rig, double& hz);
bool SetRigPtt(RigControl& rig, bool transmit);
bool ReadRigPtt(RigControl& rig, bool& transmit);

// "MODEL  MAKER  NAME  STATUS" lines of every model the library knows, by model number.
std::string ListRigModels();
