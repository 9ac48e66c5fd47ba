#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "sounder/campaign/block_message.h"

// What publishing to a broker is told before it starts: the broker's URL,
// the station, the password and certificates, the spool; and the checks that
// refuse a configuration that cannot work before anything is opened.

// mqtt://[user@]host[:port]/PREFIX or mqtts://... (TLS).
struct PublishUrl {
    bool tls = false;
    std::string user;  // empty: no user name
    std::string host;
    int port = 1883;     // 1883, or 8883 with TLS, unless given
    std::string prefix;  // topic prefix, one or more levels, no wildcards
};
// False with a one-line reason. A password in the URL is refused: the
// command line is visible to every user of the machine.
bool ParsePublishUrl(const std::string& text, PublishUrl& url, std::string& error);
// A broker's address as the URL gives it and the network tools take it:
// "host", "host:port", "[v6 address]" or "[v6 address]:port". `port` keeps
// its value when none is given. False with the reason ("the port is 1 to
// 65535"), `host` and `port` then untouched.
bool ParseBrokerAddress(std::string text, std::string& host, int& port, std::string& why);

// What the station publishes and how; all plain data.
struct PublishConfig {
    std::string url;  // as ParsePublishUrl reads it
    StationIdentity identity;
    std::string caFile;             // mqtts: the broker's CA certificate (PEM); empty: the system's CAs
    std::string certFile, keyFile;  // mqtts: a client certificate and its key (optional)
    std::string passwordFile;       // first line is the password; empty: $SOUNDER_PUBLISH_PASSWORD
    std::string spoolFolder = "publish-spool";
    std::int64_t spoolBytes = 64LL << 20;   // bound on the spool [bytes]
    std::vector<std::string> columns;       // names of the fields of the rows given to PublishBlock
    std::vector<std::string> blockColumns;  // --publish-columns: the block messages' columns; empty: every one
    std::vector<std::pair<std::string, std::string>> settings;  // said in the status (name, value)
    int blocksPerMessage = 1;  // up to this many consecutive blocks a message (a replay's thousands a second)
    double waitSeconds =
        10.0;  // before telling that the broker does not answer; at the end, for the last acknowledgements
};

// The URL parsed, the certificate files readable and paired, the password
// read (from config.passwordFile, else $SOUNDER_PUBLISH_PASSWORD). False with
// a one-line reason.
bool CheckPublishConfig(const PublishConfig& config, PublishUrl& url, std::string& password, std::string& error);
