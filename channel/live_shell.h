#pragma once

// The live mode on sound cards: a Qt event loop delivers both devices'
// events until Ctrl+C (SIGINT/SIGTERM), --seconds, or a device failure.
#include <cstdint>

#include "channel/channel_command_line.h"

// Returns the exit status: 0 after an orderly end, 2 when a device cannot
// be opened or fails while running.
int RunLiveChannel(const ChannelOptions& options, std::uint64_t seed, int argc, char** argv);
// Prints the input and output devices; returns the exit status.
int ListChannelDevices(int argc, char** argv);
