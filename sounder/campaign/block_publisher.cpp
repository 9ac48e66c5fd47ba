#include "sounder/campaign/block_publisher.h"

#include <algorithm>
#include <chrono>
#include <mutex>

#include <mosquitto.h>
#include <unistd.h>

#include "common/utc_time.h"

namespace {

using Clock = std::chrono::steady_clock;

enum Topic { TOPIC_BLOCKS = 0, TOPIC_MINUTES = 1, TOPIC_STATUS = 2 };

// Messages handed to the network library and not yet acknowledged: enough to
// keep a loopback or LAN connection busy at thousands of blocks a second.
constexpr int IN_FLIGHT = 500;
// The receiver's queue wakes the sending thread at this many blocks; it
// wakes on its own every BATCH_WAIT_MS.
constexpr std::size_t WAKE_BLOCKS = 256;
constexpr int KEEPALIVE_SECONDS = 30;
constexpr int QOS = 1;

std::string Where(const PublisherShared& s) { return s.url.host + ":" + std::to_string(s.url.port); }

void Tell(PublisherShared& s, const std::string& line)
{
    std::lock_guard lock(s.mutex);
    s.notices.push_back("publish: " + line);
    s.hasNotices = true;
}

// The library's callbacks run in the sending thread, inside mosquitto_loop.
void OnConnect(struct mosquitto*, void* data, int code)
{
    auto& s = *static_cast<PublisherShared*>(data);
    s.connected = code == 0;
    s.refusal = code;
    ++s.connectionEvents;
}

void OnDisconnect(struct mosquitto*, void* data, int)
{
    auto& s = *static_cast<PublisherShared*>(data);
    if (s.connected)
        ++s.connectionEvents;
    s.connected = false;
}

void OnPublish(struct mosquitto*, void* data, int id)
{
    static_cast<PublisherShared*>(data)->acknowledgedIds.push_back(id);
}

std::string StatusMessage(const PublisherShared& s, bool online)
{
    return FormatStatusMessage(s.config.identity, online, UtcNowMs(), s.lastBlockUtcMs, s.config.settings,
                               s.config.columns);
}

// The client, configured; the connection starts in the library's thread.
bool StartClient(PublisherShared& s, std::string& error)
{
    static std::once_flag initialised;
    std::call_once(initialised, [] { mosquitto_lib_init(); });
    char host[64] = "";
    ::gethostname(host, sizeof host - 1);
    // One client per process: jobs of a batch publishing for one station do not push each other off.
    const std::string id =
        "sounder-" + StationTopicLevel(s.config.identity.station) + "-" + host + "-" + std::to_string(::getpid());
    s.client = mosquitto_new(id.c_str(), true, &s);
    if (!s.client) {
        error = "cannot make an MQTT client";
        return false;
    }
    mosquitto_int_option(s.client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_max_inflight_messages_set(s.client, IN_FLIGHT);
    mosquitto_connect_callback_set(s.client, OnConnect);
    mosquitto_disconnect_callback_set(s.client, OnDisconnect);
    mosquitto_publish_callback_set(s.client, OnPublish);
    if (!s.url.user.empty())
        mosquitto_username_pw_set(s.client, s.url.user.c_str(), s.password.empty() ? nullptr : s.password.c_str());
    const std::string will = StatusMessage(s, false);
    mosquitto_will_set(s.client, s.topics[TOPIC_STATUS].c_str(), static_cast<int>(will.size()), will.data(), QOS, true);
    if (s.url.tls) {
        const PublishConfig& c = s.config;
        const auto orNull = [](const std::string& t) { return t.empty() ? nullptr : t.c_str(); };
        const int rc = mosquitto_tls_set(s.client, orNull(c.caFile), c.caFile.empty() ? "/etc/ssl/certs" : nullptr,
                                         orNull(c.certFile), orNull(c.keyFile), nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            error = std::string("cannot use the certificates: ") + mosquitto_strerror(rc);
            return false;
        }
    }
    return true;
}

void PublishStatus(PublisherShared& s, bool online)
{
    const std::string status = StatusMessage(s, online);
    int id = 0;
    if (mosquitto_publish(s.client, &id, s.topics[TOPIC_STATUS].c_str(), static_cast<int>(status.size()), status.data(),
                          QOS, true) == MOSQ_ERR_SUCCESS)
        s.inFlight[id] = 0;  // not numbered: nothing in the spool to acknowledge
}

// The blocks gathered so far go out as one message.
void FlushBlocks(PublisherShared& s)
{
    if (s.rows.empty())
        return;
    const std::int64_t seq = s.spool.nextSeq;
    SpoolAppend(s.spool, SPOOL_BLOCKS, s.topics[TOPIC_BLOCKS],
                s.chosen.empty()
                    ? FormatBlockMessage(s.config.identity, seq, s.rows, s.config.columns)
                    : FormatChosenBlockMessage(s.config.identity, seq, s.rows, s.config.columns, s.chosen));
    s.rows.clear();
}

// A minute's summary follows its last block's message.
void CloseMinute(PublisherShared& s)
{
    FlushBlocks(s);
    if (s.minute.minuteUtcMs < 0)
        return;
    const std::int64_t seq = s.spool.nextSeq;
    SpoolAppend(s.spool, SPOOL_MINUTES, s.topics[TOPIC_MINUTES],
                FormatMinuteMessage(s.config.identity, seq, s.minute, s.config.columns));
    ResetMinuteSummary(s.minute, s.config.columns.size());
    // The retained status moves on with the minutes: a late subscriber sees the last block's time.
    if (s.connected)
        PublishStatus(s, true);
}

void ComposeBlock(PublisherShared& s, BlockRow&& row)
{
    const std::int64_t utcMs = row.utcMs;
    if (s.minute.minuteUtcMs >= 0 && MinuteStart(utcMs) != s.minute.minuteUtcMs)
        CloseMinute(s);
    s.rows.push_back(std::move(row));
    AddToMinute(s.minute, utcMs, s.rows.back().fields);
    s.lastBlockUtcMs = utcMs;
    if (static_cast<int>(s.rows.size()) >= s.config.blocksPerMessage)
        FlushBlocks(s);
}

void HandOut(PublisherShared& s)
{
    while (s.inFlight.size() < IN_FLIGHT) {
        const SpoolMessage* m = NextToHand(s.spool);
        if (!m)
            return;
        int id = 0;
        const int rc = mosquitto_publish(s.client, &id, m->topic.c_str(), static_cast<int>(m->payload.size()),
                                         m->payload.data(), QOS, false);
        if (rc != MOSQ_ERR_SUCCESS)
            return;  // the connection went: the next one goes on from here
        s.inFlight[id] = m->seq;
        MarkHanded(s.spool, m->seq);
    }
}

// What the sending thread takes from the receiver in one go.
struct Batch {
    std::vector<BlockRow> blocks;
    std::int64_t minuteEnd = -1;
    bool closing = false;
};

// Waits up to `waitMs` for a full batch (0: takes what there is).
Batch TakeBatch(PublisherShared& s, std::vector<BlockRow>& spare, int waitMs)
{
    std::unique_lock lock(s.mutex);
    if (waitMs > 0)
        s.wake.wait_for(lock, std::chrono::milliseconds(waitMs),
                        [&s] { return s.incoming.size() >= WAKE_BLOCKS || s.closing; });
    Batch b;
    spare.clear();
    std::swap(spare, s.incoming);
    b.blocks = std::move(spare);
    std::swap(b.minuteEnd, s.minuteEndUtcMs);
    b.closing = s.closing;
    return b;
}

// The connection, made and mended by the sending thread itself: the
// library's calls that wait on the network (connect, read, write) never
// wait long, and a broker that is away is tried again 1, 2, 4 and then every
// RETRY_MAX_SECONDS seconds.
constexpr double RETRY_MAX_SECONDS = 8.0;

struct Connection {
    bool started = false;     // the first attempt was made
    bool socketOpen = false;  // a connection is being made or is up
    Clock::time_point retryAt = Clock::now();
    double backoffSeconds = 1.0;  // the wait before the next attempt [s]
};

void ScheduleRetry(Connection& c)
{
    c.socketOpen = false;
    c.retryAt =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(c.backoffSeconds));
    c.backoffSeconds = std::min(2 * c.backoffSeconds, RETRY_MAX_SECONDS);
}

// Sends what is queued, reads the acknowledgements, keeps the connection
// alive, for up to `waitMs`; connects again when the time has come.
void ServiceNetwork(PublisherShared& s, Connection& c, int waitMs)
{
    if (!c.socketOpen) {
        if (Clock::now() < c.retryAt)
            return;
        // A name lookup may take a while, here and never in the receiver.
        const int rc = c.started ? mosquitto_reconnect_async(s.client)
                                 : mosquitto_connect_async(s.client, s.url.host.c_str(), s.url.port, KEEPALIVE_SECONDS);
        c.started = true;
        c.socketOpen = rc == MOSQ_ERR_SUCCESS;
        if (!c.socketOpen)
            ScheduleRetry(c);
        return;
    }
    // A refusal, a lost connection or a broker silent past the keep-alive end the socket.
    if (mosquitto_loop(s.client, waitMs, 1) != MOSQ_ERR_SUCCESS) {
        OnDisconnect(s.client, &s, 0);
        ScheduleRetry(c);
    } else if (s.connected) {
        c.backoffSeconds = 1.0;
    }
}

// The connection's story for the operator: one line per change, none per retry.
struct ConnectionWatch {
    int seenEvents = 0;
    bool everConnected = false;
    bool wasConnected = false;
    int toldRefusal = 0;
    bool toldNoAnswer = false;
    Clock::time_point downSince = Clock::now();
};

void WatchConnection(PublisherShared& s, ConnectionWatch& w)
{
    if (s.connectionEvents != w.seenEvents) {
        w.seenEvents = s.connectionEvents;
        if (s.connected && !w.wasConnected) {
            if (w.everConnected || w.toldNoAnswer || w.toldRefusal)
                Tell(s, "the broker at " + Where(s) + " answers again; " + std::to_string(PendingCount(s.spool)) +
                            " messages from the spool go out in order");
            w.everConnected = true;
            w.toldRefusal = 0;
            w.toldNoAnswer = false;
            PublishStatus(s, true);
        } else if (!s.connected && w.wasConnected) {
            Tell(s, "lost the broker at " + Where(s) + "; the messages wait in the spool '" + s.config.spoolFolder +
                        "' until it is back");
            w.downSince = Clock::now();
            w.toldNoAnswer = true;  // this line says it already
        }
        w.wasConnected = s.connected;
    }
    if (!s.connected && s.refusal != 0 && s.refusal != w.toldRefusal) {
        w.toldRefusal = s.refusal;
        Tell(s, "the broker at " + Where(s) + " refused the connection (" + mosquitto_connack_string(s.refusal) +
                    (s.url.user.empty() ? "" : " for user '" + s.url.user + "'") +
                    "); the messages wait in the spool '" + s.config.spoolFolder + "'");
    }
    const double down = std::chrono::duration<double>(Clock::now() - w.downSince).count();
    if (!s.connected && !w.toldNoAnswer && !w.toldRefusal && down >= s.config.waitSeconds) {
        w.toldNoAnswer = true;
        Tell(s, "no answer from the broker at " + Where(s) + " in " + std::to_string(static_cast<int>(down)) +
                    " s; the messages wait in the spool '" + s.config.spoolFolder + "' and go out when it answers");
    }
}

void Acknowledge(PublisherShared& s)
{
    for (int id : s.acknowledgedIds) {
        const auto it = s.inFlight.find(id);
        if (it == s.inFlight.end())
            continue;
        if (it->second > 0) {
            SpoolAcknowledged(s.spool, it->second);
            ++s.outcome.acknowledged;
        }
        s.inFlight.erase(it);
    }
    s.acknowledgedIds.clear();
}

// The offline status, acknowledged or not within a second, and the goodbye.
void SayGoodbye(PublisherShared& s, Connection& c)
{
    if (!s.connected)
        return;
    PublishStatus(s, false);
    const auto until = Clock::now() + std::chrono::seconds(1);
    while (s.connected && !s.inFlight.empty() && Clock::now() < until) {
        ServiceNetwork(s, c, 20);
        Acknowledge(s);
    }
    mosquitto_disconnect(s.client);
}

// The sending thread's cadence: a batch of blocks from the receiver, out to
// the network, the acknowledgements in, every 20 ms or WAKE_BLOCKS blocks.
// A thread that looked after every block would cost more than the JSON.
constexpr int BATCH_WAIT_MS = 20;

void SendingThread(PublisherShared& s)
{
    Connection connection;
    ConnectionWatch watch;
    std::vector<BlockRow> spare;
    bool spoolTold = false;
    Clock::time_point closingSince;
    bool closingSeen = false;
    while (true) {
        Batch b = TakeBatch(s, spare, closingSeen ? 0 : BATCH_WAIT_MS);
        for (BlockRow& row : b.blocks)
            ComposeBlock(s, std::move(row));
        spare = std::move(b.blocks);
        if (b.minuteEnd >= 0 && s.minute.minuteUtcMs >= 0 && MinuteStart(b.minuteEnd) > s.minute.minuteUtcMs)
            CloseMinute(s);
        if (b.closing && !closingSeen) {
            closingSeen = true;
            closingSince = Clock::now();
            CloseMinute(s);
        }
        FlushPublishSpool(s.spool);
        if (s.spool.failed && !spoolTold) {
            spoolTold = true;
            Tell(s, s.spool.error);
        }
        if (s.connected)
            HandOut(s);
        // Closing, nothing comes from the receiver: wait for the broker instead.
        ServiceNetwork(s, connection, closingSeen ? BATCH_WAIT_MS : 0);
        Acknowledge(s);
        WatchConnection(s, watch);
        if (closingSeen) {
            const double waited = std::chrono::duration<double>(Clock::now() - closingSince).count();
            // A refused connection will not be accepted in the next seconds either.
            if (PendingCount(s.spool) == 0 || waited >= s.config.waitSeconds || (!s.connected && watch.toldRefusal))
                break;
            if (!connection.socketOpen)
                std::this_thread::sleep_for(std::chrono::milliseconds(BATCH_WAIT_MS));
        }
    }
    SayGoodbye(s, connection);
}

std::string KeptLine(const PublisherShared& s, const PublishOutcome& o)
{
    return std::to_string(o.kept) + " messages not acknowledged by the broker at " + Where(s) + " stay in the spool '" +
           s.config.spoolFolder + "' and go out first at the next run with it";
}

}  // namespace

bool InitBlockPublisher(BlockPublisher& publisher, const PublishConfig& config, std::string& error)
{
    publisher = BlockPublisher{};
    auto s = std::make_unique<PublisherShared>();
    s->config = config;
    if (!CheckPublishConfig(config, s->url, s->password, error))
        return false;
    if (!config.blockColumns.empty() && !ChoosePublishedColumns(config.blockColumns, config.columns, s->chosen, error))
        return false;
    const std::string base = s->url.prefix + "/" + StationTopicLevel(config.identity.station) + "/";
    s->topics[TOPIC_BLOCKS] = base + "blocks";
    s->topics[TOPIC_MINUTES] = base + "minutes";
    s->topics[TOPIC_STATUS] = base + "status";
    if (!OpenPublishSpool(s->spool, config.spoolFolder, config.spoolBytes, error))
        return false;
    ResetMinuteSummary(s->minute, config.columns.size());
    if (!StartClient(*s, error)) {
        if (s->client)
            mosquitto_destroy(s->client);
        ClosePublishSpool(s->spool);
        return false;
    }
    publisher.shared = std::move(s);
    publisher.sender = std::thread(SendingThread, std::ref(*publisher.shared));
    return true;
}

bool Publishing(const BlockPublisher& publisher) { return publisher.shared != nullptr; }

void PublishBlock(BlockPublisher& publisher, std::int64_t utcMs, CsvFields fields)
{
    PublisherShared& s = *publisher.shared;
    std::lock_guard lock(s.mutex);
    s.incoming.push_back(BlockRow{utcMs, std::move(fields)});
    if (s.incoming.size() == WAKE_BLOCKS)
        s.wake.notify_one();
}

void PublishMinute(BlockPublisher& publisher, std::int64_t utcMs)
{
    PublisherShared& s = *publisher.shared;
    std::lock_guard lock(s.mutex);
    s.minuteEndUtcMs = utcMs;
}

std::vector<std::string> TakePublisherNotices(BlockPublisher& publisher)
{
    std::vector<std::string> lines;
    if (!publisher.shared || !publisher.shared->hasNotices)
        return lines;
    PublisherShared& s = *publisher.shared;
    std::lock_guard lock(s.mutex);
    std::swap(lines, s.notices);
    s.hasNotices = false;
    return lines;
}

PublishOutcome CloseBlockPublisher(BlockPublisher& publisher)
{
    if (!publisher.shared)
        return {};
    PublisherShared& s = *publisher.shared;
    {
        std::lock_guard lock(s.mutex);
        s.closing = true;
        s.wake.notify_one();
    }
    publisher.sender.join();
    mosquitto_destroy(s.client);
    PublishOutcome outcome = s.outcome;
    outcome.kept = PendingCount(s.spool);
    outcome.dropped = s.spool.droppedBlocks + s.spool.droppedMinutes;
    ClosePublishSpool(s.spool);
    if (outcome.kept > 0)
        Tell(s, KeptLine(s, outcome));
    if (outcome.dropped > 0)
        Tell(s, std::to_string(outcome.dropped) + " messages were dropped to keep the spool within its size "
                                                  "(the oldest block messages first)");
    return outcome;
}
