#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sounder/campaign/block_message.h"
#include "sounder/campaign/publish_config.h"
#include "sounder/campaign/publish_spool.h"

// Publishing a station's measurements to an MQTT broker: one message per
// block on PREFIX/STATION/blocks, one summary per UTC minute on
// PREFIX/STATION/minutes, a retained status on PREFIX/STATION/status
// (offline by the broker's last will when the station goes away). QoS 1;
// every message goes through the on-disk spool and carries a sequence number,
// so a broker that is away loses nothing and a subscriber sees gaps and
// repeats. The receiver's calls only queue: the network, the spool and the
// JSON are the work of a sending thread of the publisher's own.

// A replay's blocks come thousands a second: this many go in one message,
// about 50 kB, sparing the network, the broker and the subscriber most of
// the cost of a message each.
constexpr int REPLAY_BLOCKS_PER_MESSAGE = 50;

// Counts at the end of a run.
struct PublishOutcome {
    std::int64_t acknowledged = 0;  // messages the broker acknowledged
    std::int64_t kept = 0;          // messages left in the spool for the next run
    std::int64_t dropped = 0;       // messages dropped to keep the spool within its bound
};

// Shared between the receiver's thread, the sending thread and the network
// library's thread; each field says who writes it.
struct PublisherShared {
    PublishConfig config;
    PublishUrl url;
    std::string password;
    std::string topics[3];    // blocks, minutes, status
    std::vector<int> chosen;  // positions in config.columns of the block messages' columns; empty: every one
    std::mutex mutex;
    std::condition_variable wake;
    // Under the mutex, from the receiver.
    std::vector<BlockRow> incoming;    // the blocks' rows, in order
    std::int64_t minuteEndUtcMs = -1;  // PublishMinute: the minute before this time is over
    bool closing = false;
    std::vector<std::string> notices;  // under the mutex: lines for the operator
    std::atomic<bool> hasNotices{false};
    // The sending thread's own; the network library's callbacks run in it.
    std::vector<int> acknowledgedIds;  // message ids the broker acknowledged since the last look
    bool connected = false;
    int refusal = 0;           // the broker's last CONNACK refusal code (0: none since the last connection)
    int connectionEvents = 0;  // connections and losses so far
    struct mosquitto* client = nullptr;
    PublishSpool spool;
    MinuteSummary minute;
    std::vector<BlockRow> rows;            // blocks for the next block message
    std::map<int, std::int64_t> inFlight;  // message id -> sequence number (0: status), handed and not acknowledged
    std::int64_t lastBlockUtcMs = -1;
    PublishOutcome outcome;
};

struct BlockPublisher {
    std::unique_ptr<PublisherShared> shared;  // null: not publishing
    std::thread sender;
};

// Checks the configuration, opens the spool, starts the sending thread and
// the connection (which goes on in the background). False with a one-line
// reason for a configuration that cannot work (bad URL, unreadable password
// file or certificate, spool folder that cannot be made); a broker that is
// away is no error.
bool InitBlockPublisher(BlockPublisher& publisher, const PublishConfig& config, std::string& error);
bool Publishing(const BlockPublisher& publisher);
// One block: its end [ms since the epoch] and its row's fields (named by
// config.columns). Queues and returns at once.
void PublishBlock(BlockPublisher& publisher, std::int64_t utcMs, CsvFields fields);
// The minute before `utcMs` is over: its summary goes out even if no later
// block arrives (a live run calls this on a timer; blocks close minutes too).
void PublishMinute(BlockPublisher& publisher, std::int64_t utcMs);
// Lines for the operator since the last call (broker refused, does not
// answer, lost, back; spool trouble).
std::vector<std::string> TakePublisherNotices(BlockPublisher& publisher);
// Sends the last minute and the offline status, waits up to
// config.waitSeconds for the broker's acknowledgements, keeps the rest in the
// spool; a line about what was kept goes to the notices.
PublishOutcome CloseBlockPublisher(BlockPublisher& publisher);
