#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "sounder/campaign/block_publisher.h"
#include "sounder/receiver/clock_correction.h"
#include "sounder/app/command_line.h"
#include "sounder/receiver/frequency_correction.h"
#include "sounder/app/replay_summary.h"
#include "sounder/receiver/receive_pipeline.h"
#include "sounder/receiver/report_row.h"
#include "sounder/campaign/chart_csv.h"

// The settings a publisher's status message tells (name, value).
std::vector<std::pair<std::string, std::string>> PublishedSettings(const Settings& settings,
                                                                   const SounderOptions& options);
// The publisher's lines for the operator, each as "sounder: LINE".
void TellPublisherNotices(BlockPublisher& publisher, std::FILE* err);

// `sounder --replay FILE --headless`: reads STANAG.SET, feeds the recording
// through the capture path (2048-byte buffers, the clock-offset resampler,
// ProcessSample), writes the report, prints the summary to `out`, writes
// STANAG.SET back. Returns the exit status (2 with a one-line error on `err`).
// `plotRows`, when given, reads every line the report holds (header and
// rows, whether or not a report file is asked for), for a plot drawn from memory.
int RunHeadlessReplay(const SounderOptions& options, std::FILE* out, std::FILE* err,
                      ChartCsvReading* plotRows = nullptr);
