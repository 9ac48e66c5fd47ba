#pragma once

// The radio options both programs take, spelt the same in each:
//   --rig MODEL --rig-port DEVICE --rig-speed BAUD | --rigctld HOST:PORT
//   --list-rigs, --schedule FILE, --settle MS
//   (beacon only) --ptt rig|rts|dtr|vox --ptt-port DEVICE --ptt-lead MS --ptt-tail MS --tx-limit MINUTES

#include <cstddef>
#include <string>
#include <vector>

#include "radio/rig_control.h"

struct RadioOptions {
    RigSettings rig;
    bool listRigs = false;        // --list-rigs: print the library's models and exit
    std::string schedulePath;     // --schedule FILE
    double settleMs = 1000.0;     // --settle MS: the radio's settling time after tuning
    double pttLeadMs = 100.0;     // --ptt-lead MS
    double pttTailMs = 100.0;     // --ptt-tail MS
    double txLimitMinutes = 0.0;  // --tx-limit MINUTES; 0: none
};

enum class RadioOption {
    NotOurs,  // args[i] is another option
    Taken,    // args[i] (and its value) read; i points at the last word taken
    Bad,      // error says why
};

// Reads args[i] when it is a radio option. `transmitter`: the beacon's
// options (PTT, transmit limit) are accepted too.
RadioOption ParseRadioOption(const std::vector<std::string>& args, std::size_t& i, RadioOptions& options,
                             bool transmitter, std::string& error);
// Options that only make sense together; false with a one-line reason.
bool CheckRadioOptions(const RadioOptions& options, std::string& error);
// The options' lines for --help, each description starting at `column`
// (the characters before it), as the program's other options do.
std::string RadioUsage(bool transmitter, int column);
