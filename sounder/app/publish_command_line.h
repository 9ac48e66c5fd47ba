#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "sounder/campaign/block_publisher.h"

// The receiver's options for publishing to an MQTT broker, read apart from
// the others.
struct PublishOptions {
    std::string url;                                           // --publish URL; empty: not publishing
    std::string station;                                       // --station CALLSIGN
    std::string locator;                                       // --locator LOCATOR (Maidenhead)
    double dialHz = std::numeric_limits<double>::quiet_NaN();  // --dial-hz HZ; NaN unknown
    std::string caFile;                                        // --publish-ca FILE
    std::string certFile;                                      // --publish-cert FILE
    std::string keyFile;                                       // --publish-key FILE
    std::string passwordFile;                                  // --publish-password-file FILE
    std::string spoolFolder = "publish-spool";                 // --publish-spool DIR
    double spoolMegabytes = 64.0;                              // --publish-spool-mb N
    double waitSeconds = 10.0;                                 // --publish-wait S
    std::vector<std::string> columns;                          // --publish-columns LIST; empty: every column
};

// Reads args[i] (and its value, advancing i) when it is a publishing option:
// 1 read, 0 not one of them, -1 a bad value (the reason in `error`).
int ParsePublishOption(const std::vector<std::string>& args, std::size_t& i, PublishOptions& options,
                       std::string& error);
// After all options: the ones that only go with --publish, and --publish's needs.
bool CheckPublishOptions(const PublishOptions& options, std::string& error);
const char* PublishUsage();
// The publisher's configuration for rows named by `columns`.
PublishConfig PublishConfigOf(const PublishOptions& options, const std::vector<std::string>& columns,
                              const std::vector<std::pair<std::string, std::string>>& settings, const char* version);
