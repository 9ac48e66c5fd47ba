#pragma once

// hf-channel's options for the receiving radio (--rx-filter, --agc, --hum,
// --dc-offset, --clip, --impulses, --carrier, --psk).
#include <cstddef>
#include <string>
#include <vector>

#include "channel/radio_stage.h"

// When args[i] is a radio option, reads it (and its value, moving i on) into
// `settings` and returns true; `error` is set when its value is bad. False
// (error empty) when args[i] is no radio option.
bool TakeRadioOption(const std::vector<std::string>& args, std::size_t& i, RadioSettings& settings, std::string& error);
// The receive filters and the AGC speeds, as --list-radios prints them.
std::string RadioTable();
