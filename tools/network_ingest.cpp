// Stations' messages from the broker into PostgreSQL: a table per message
// kind (blocks, minutes, status), and the messages that are none of them, or
// not JSON, kept whole in `rejected` with the database's reason. The database
// reads the JSON itself (jsonb), so this program only hands each payload to
// the statement of its topic's kind; a block's columns stay one jsonb value,
// so that a column added to the report reaches the table with no change here.
// A block and a minute are keyed by station, dial frequency and time, not by
// sequence number: the jobs of a re-analysis publishing for one station each
// number from 1, and a recording analysed again gives the same blocks again.
// A repeated block is dropped; a repeated minute replaces the one before (a
// job cut short may have summed up part of a minute).
//
//   network-ingest HOST[:PORT] TOPIC CLIENT_ID CONNINFO
//   network-ingest 127.0.0.1:1883 'hfnet/#' ingest-1 'host=/run/postgresql dbname=hfnet'
//
// CONNINFO is libpq's (a password goes in ~/.pgpass, never on the command
// line). The session is persistent (clean session off, QoS 1): what arrives
// while the program is away waits at the broker. Messages are committed
// every COMMIT_MS; a duplicate (QoS 1 is at least once) is dropped by the
// primary keys. Ends on SIGINT or SIGTERM after committing.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include <libpq-fe.h>
#include <mosquitto.h>

#include "sounder/campaign/publish_config.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int COMMIT_MS = 200;
constexpr int KEEPALIVE_SECONDS = 30;

const char* const TABLES = R"sql(
CREATE TABLE IF NOT EXISTS blocks (
    station text NOT NULL, seq bigint NOT NULL, n int NOT NULL, utc timestamptz NOT NULL,
    locator text, dial_hz double precision, columns jsonb NOT NULL, received timestamptz NOT NULL DEFAULT now());
CREATE UNIQUE INDEX IF NOT EXISTS blocks_station_utc ON blocks (station, coalesce(dial_hz, 0), utc);
CREATE INDEX IF NOT EXISTS blocks_utc ON blocks (utc);
CREATE TABLE IF NOT EXISTS minutes (
    station text NOT NULL, seq bigint NOT NULL, utc timestamptz NOT NULL, last_block_utc timestamptz,
    blocks int NOT NULL, locator text, dial_hz double precision, columns jsonb NOT NULL, units jsonb,
    received timestamptz NOT NULL DEFAULT now());
CREATE UNIQUE INDEX IF NOT EXISTS minutes_station_utc ON minutes (station, coalesce(dial_hz, 0), utc);
CREATE INDEX IF NOT EXISTS minutes_utc ON minutes (utc);
CREATE TABLE IF NOT EXISTS status (
    station text NOT NULL, utc timestamptz NOT NULL, state text NOT NULL, last_block_utc timestamptz,
    locator text, dial_hz double precision, settings jsonb, message jsonb NOT NULL,
    received timestamptz NOT NULL DEFAULT now(), PRIMARY KEY (station, utc, state));
CREATE OR REPLACE FUNCTION ingest_refuse(reason text) RETURNS jsonb LANGUAGE plpgsql AS
    $$ BEGIN RAISE EXCEPTION '%', reason; END $$;
CREATE TABLE IF NOT EXISTS rejected (
    id bigserial PRIMARY KEY, topic text NOT NULL, payload bytea NOT NULL, reason text NOT NULL, received timestamptz NOT NULL DEFAULT now());
)sql";

// $1: the payload. Each takes only its own schema; another is an error, and rejected.
const char* const INSERT_BLOCKS = R"sql(
INSERT INTO blocks (station, seq, n, utc, locator, dial_hz, columns)
SELECT m->>'station', (m->>'seq')::bigint, b.n, (b.e->>'utc')::timestamptz, m->>'locator',
       (m->>'dial_hz')::double precision, b.e->'columns'
FROM (SELECT CASE WHEN j->>'schema' IN ('psk-sounder/blocks/1', 'psk-sounder/block-columns/1') THEN j
             ELSE ingest_refuse('not a block message: ' || coalesce(j->>'schema', 'no schema')) END AS m
      FROM (SELECT $1::jsonb AS j) AS payload) AS message,
     jsonb_array_elements(m->'blocks') WITH ORDINALITY AS b(e, n)
ON CONFLICT (station, coalesce(dial_hz, 0), utc) DO NOTHING)sql";

const char* const INSERT_MINUTES = R"sql(
INSERT INTO minutes (station, seq, utc, last_block_utc, blocks, locator, dial_hz, columns, units)
SELECT m->>'station', (m->>'seq')::bigint, (m->>'utc')::timestamptz, (m->>'last_block_utc')::timestamptz,
       (m->>'blocks')::int, m->>'locator', (m->>'dial_hz')::double precision, m->'columns', m->'units'
FROM (SELECT CASE WHEN j->>'schema' = 'psk-sounder/minute/1' THEN j
             ELSE ingest_refuse('not a minute summary: ' || coalesce(j->>'schema', 'no schema')) END AS m
      FROM (SELECT $1::jsonb AS j) AS payload) AS message
ON CONFLICT (station, coalesce(dial_hz, 0), utc) DO UPDATE SET seq = excluded.seq,
    last_block_utc = excluded.last_block_utc, blocks = excluded.blocks, locator = excluded.locator,
    columns = excluded.columns, units = excluded.units, received = excluded.received)sql";

const char* const INSERT_STATUS = R"sql(
INSERT INTO status (station, utc, state, last_block_utc, locator, dial_hz, settings, message)
SELECT m->>'station', (m->>'utc')::timestamptz, m->>'state', (m->>'last_block_utc')::timestamptz, m->>'locator',
       (m->>'dial_hz')::double precision, m->'settings', m
FROM (SELECT CASE WHEN j->>'schema' = 'psk-sounder/status/1' THEN j
             ELSE ingest_refuse('not a status message: ' || coalesce(j->>'schema', 'no schema')) END AS m
      FROM (SELECT $1::jsonb AS j) AS payload) AS message
ON CONFLICT DO NOTHING)sql";

const char* const INSERT_REJECTED = "INSERT INTO rejected (topic, payload, reason) VALUES ($1, $2, $3)";

std::atomic<bool> stopAsked{false};

void AskStop(int) { stopAsked = true; }

struct Ingest {
    std::string topic;  // subscribed at every connection
    PGconn* db = nullptr;
    bool inTransaction = false;
    Clock::time_point transactionStart;
    long long stored = 0, rejected = 0;
    bool failed = false;  // the database went away: the program ends
};

bool Run(PGconn* db, const char* sql, std::string& error)
{
    PGresult* r = PQexec(db, sql);
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
    if (!ok)
        error = PQerrorMessage(db);
    PQclear(r);
    return ok;
}

const char* StatementOf(const std::string& topic)
{
    const std::size_t slash = topic.rfind('/');
    const std::string kind = slash == std::string::npos ? topic : topic.substr(slash + 1);
    if (kind == "blocks")
        return "blocks";
    if (kind == "minutes")
        return "minutes";
    if (kind == "status")
        return "status";
    return nullptr;
}

void Reject(Ingest& in, const std::string& topic, const char* payload, int length, const std::string& reason)
{
    const char* values[3] = {topic.c_str(), payload, reason.c_str()};
    const int lengths[3] = {0, length, 0};
    const int binary[3] = {0, 1, 0};
    PGresult* r = PQexecParams(in.db, INSERT_REJECTED, 3, nullptr, values, lengths, binary, 0);
    if (PQresultStatus(r) != PGRES_COMMAND_OK) {
        std::fprintf(stderr, "network-ingest: cannot store a rejected message: %s", PQerrorMessage(in.db));
        in.failed = true;
    }
    PQclear(r);
    ++in.rejected;
}

void Commit(Ingest& in)
{
    if (!in.inTransaction)
        return;
    std::string error;
    if (!Run(in.db, "COMMIT", error)) {
        std::fprintf(stderr, "network-ingest: the database refused the commit: %s", error.c_str());
        in.failed = true;
    }
    in.inTransaction = false;
}

// Each message in a savepoint of the open transaction: a bad one is undone
// alone and kept in `rejected`.
void Store(Ingest& in, const std::string& topic, const char* payload, int length)
{
    std::string error;
    if (!in.inTransaction) {
        if (!Run(in.db, "BEGIN", error)) {
            std::fprintf(stderr, "network-ingest: %s", error.c_str());
            in.failed = true;
            return;
        }
        in.inTransaction = true;
        in.transactionStart = Clock::now();
    }
    const char* statement = StatementOf(topic);
    if (!statement) {
        Reject(in, topic, payload, length, "a topic of no known kind (blocks, minutes, status)");
        return;
    }
    Run(in.db, "SAVEPOINT message", error);
    const std::string text(payload, static_cast<std::size_t>(length));
    const char* values[1] = {text.c_str()};
    PGresult* r = PQexecPrepared(in.db, statement, 1, values, nullptr, nullptr, 0);
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    const std::string reason = ok ? "" : PQresultErrorMessage(r);
    PQclear(r);
    if (ok) {
        Run(in.db, "RELEASE SAVEPOINT message", error);
        ++in.stored;
        return;
    }
    Run(in.db, "ROLLBACK TO SAVEPOINT message", error);
    Reject(in, topic, payload, length, reason.substr(0, reason.find('\n')));
}

void OnMessage(struct mosquitto*, void* data, const struct mosquitto_message* m)
{
    auto& in = *static_cast<Ingest*>(data);
    Store(in, m->topic, static_cast<const char*>(m->payload), m->payloadlen);
}

void OnConnect(struct mosquitto* client, void* data, int code)
{
    auto& in = *static_cast<Ingest*>(data);
    if (code != 0) {
        std::fprintf(stderr, "network-ingest: the broker refused the connection (%s)\n",
                     mosquitto_connack_string(code));
        return;
    }
    mosquitto_subscribe(client, nullptr, in.topic.c_str(), 1);
}

bool Prepare(PGconn* db)
{
    std::string error;
    if (!Run(db, TABLES, error)) {
        std::fprintf(stderr, "network-ingest: cannot make the tables: %s", error.c_str());
        return false;
    }
    const char* names[3] = {"blocks", "minutes", "status"};
    const char* sql[3] = {INSERT_BLOCKS, INSERT_MINUTES, INSERT_STATUS};
    for (int i = 0; i < 3; ++i) {
        PGresult* r = PQprepare(db, names[i], sql[i], 1, nullptr);
        const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
        PQclear(r);
        if (!ok) {
            std::fprintf(stderr, "network-ingest: %s", PQerrorMessage(db));
            return false;
        }
    }
    return true;
}

// Reads and stores until asked to stop; a lost broker is tried again every
// second (it may be restarting), a lost database ends the program.
int Loop(struct mosquitto* client, Ingest& in)
{
    while (!stopAsked && !in.failed) {
        if (mosquitto_loop(client, COMMIT_MS / 2, 1) != MOSQ_ERR_SUCCESS) {
            Commit(in);
            std::this_thread::sleep_for(std::chrono::seconds(1));
            mosquitto_reconnect(client);
            continue;
        }
        const auto open = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - in.transactionStart);
        if (in.inTransaction && open.count() >= COMMIT_MS)
            Commit(in);
    }
    Commit(in);
    return in.failed ? 1 : 0;
}

int Ingesting(Ingest& in, const std::string& host, int port, const char* clientId)
{
    mosquitto_lib_init();
    struct mosquitto* client = mosquitto_new(clientId, false, &in);
    mosquitto_int_option(client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_connect_callback_set(client, OnConnect);
    mosquitto_message_callback_set(client, OnMessage);
    int status = 0;
    const int rc = mosquitto_connect(client, host.c_str(), port, KEEPALIVE_SECONDS);
    if (rc != MOSQ_ERR_SUCCESS) {
        std::fprintf(stderr, "network-ingest: cannot reach the broker at %s:%d: %s\n", host.c_str(), port,
                     mosquitto_strerror(rc));
        status = 2;
    } else {
        status = Loop(client, in);
        mosquitto_disconnect(client);
    }
    mosquitto_destroy(client);
    mosquitto_lib_cleanup();
    std::fprintf(stderr, "network-ingest: %lld messages stored, %lld rejected\n", in.stored, in.rejected);
    return status;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string host;
    int port = 1883;
    if (argc != 5) {
        std::fprintf(stderr, "usage: network-ingest HOST[:PORT] TOPIC CLIENT_ID CONNINFO\n");
        return 2;
    }
    std::string why;
    if (!ParseBrokerAddress(argv[1], host, port, why)) {
        std::fprintf(stderr, "network-ingest: the broker '%s' (%s)\n", argv[1], why.c_str());
        return 2;
    }
    Ingest in;
    in.topic = argv[2];
    in.db = PQconnectdb(argv[4]);
    if (PQstatus(in.db) != CONNECTION_OK) {
        std::fprintf(stderr, "network-ingest: cannot reach the database: %s", PQerrorMessage(in.db));
        PQfinish(in.db);
        return 2;
    }
    if (!Prepare(in.db)) {
        PQfinish(in.db);
        return 2;
    }
    std::signal(SIGINT, AskStop);
    std::signal(SIGTERM, AskStop);
    const int status = Ingesting(in, host, port, argv[3]);
    PQfinish(in.db);
    return status;
}
