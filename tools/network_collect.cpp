// The network's messages into one file a UTC day, FOLDER/YYYY-MM-DD.txt, a
// line per message, "TIME TOPIC PAYLOAD" (TIME the arrival, ISO 8601 UTC to
// the second), as scripts/publish-collect writes them, with one difference
// that matters: stopped (SIGTERM, SIGINT), it disconnects first and writes
// every message it took until the broker has let it go. The broker's client
// library acknowledges a QoS 1 message as it hands it over; a subscriber
// that drops what comes after its stop signal (as mosquitto_sub does) loses
// those messages for good, though the broker had kept them for its session.
//
//   network-collect FOLDER HOST[:PORT] CLIENT_ID TOPIC...
//
// The session is persistent (clean session off, QoS 1). A lost broker is
// tried again every second. Exit status 0; 2 for bad arguments, a folder
// that cannot be made, or a day's file that cannot be written.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <mosquitto.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sounder/campaign/publish_config.h"

namespace {

constexpr int KEEPALIVE_SECONDS = 30;
constexpr int LOOP_MS = 100;

std::atomic<bool> stopAsked{false};

void AskStop(int) { stopAsked = true; }

struct Collector {
    std::string folder;
    std::vector<std::string> topics;
    std::string day;  // of the open file
    int fd = -1;
    bool connected = false;
    bool failed = false;
    long long written = 0;
};

// The day's file for a message arriving at `now`, opened when the day changes.
bool DayFile(Collector& c, std::time_t now, std::string& stamp)
{
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S+0000", &utc);
    stamp = text;
    const std::string day = stamp.substr(0, 10);
    if (day == c.day && c.fd >= 0)
        return true;
    if (c.fd >= 0)
        ::close(c.fd);
    const std::string path = c.folder + "/" + day + ".txt";
    c.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    c.day = day;
    if (c.fd < 0)
        std::fprintf(stderr, "network-collect: cannot write '%s': %s\n", path.c_str(), std::strerror(errno));
    return c.fd >= 0;
}

void OnMessage(struct mosquitto*, void* data, const struct mosquitto_message* m)
{
    auto& c = *static_cast<Collector*>(data);
    std::string line;
    if (c.failed || !DayFile(c, std::time(nullptr), line)) {
        c.failed = true;
        return;
    }
    line += ' ';
    line += m->topic;
    line += ' ';
    line.append(static_cast<const char*>(m->payload), static_cast<std::size_t>(m->payloadlen));
    line += '\n';
    // One write a line: the file always ends on a whole line.
    if (::write(c.fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
        std::fprintf(stderr, "network-collect: cannot write the day's file for %s: %s\n", c.day.c_str(),
                     std::strerror(errno));
        c.failed = true;
        return;
    }
    ++c.written;
}

void OnConnect(struct mosquitto* client, void* data, int code)
{
    auto& c = *static_cast<Collector*>(data);
    if (code != 0) {
        std::fprintf(stderr, "network-collect: the broker refused the connection (%s)\n",
                     mosquitto_connack_string(code));
        return;
    }
    c.connected = true;
    for (const std::string& topic : c.topics)
        mosquitto_subscribe(client, nullptr, topic.c_str(), 1);
}

void OnDisconnect(struct mosquitto*, void* data, int) { static_cast<Collector*>(data)->connected = false; }

// Takes messages until asked to stop, then disconnects and takes what the
// broker still hands over before it lets the session go.
void Collect(struct mosquitto* client, Collector& c)
{
    bool disconnecting = false;
    while (!c.failed) {
        if (stopAsked && !disconnecting) {
            disconnecting = true;
            if (mosquitto_disconnect(client) != MOSQ_ERR_SUCCESS)
                return;  // not connected: nothing more can come
        }
        if (mosquitto_loop(client, LOOP_MS, 1) != MOSQ_ERR_SUCCESS) {
            if (disconnecting)
                return;
            std::this_thread::sleep_for(std::chrono::seconds(1));
            mosquitto_reconnect(client);
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    std::string host;
    int port = 1883;
    if (argc < 5) {
        std::fprintf(stderr, "usage: network-collect FOLDER HOST[:PORT] CLIENT_ID TOPIC...\n");
        return 2;
    }
    std::string why;
    if (!ParseBrokerAddress(argv[2], host, port, why)) {
        std::fprintf(stderr, "network-collect: the broker '%s' (%s)\n", argv[2], why.c_str());
        return 2;
    }
    Collector c;
    c.folder = argv[1];
    c.topics.assign(argv + 4, argv + argc);
    if (::mkdir(c.folder.c_str(), 0755) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "network-collect: cannot make the folder '%s': %s\n", c.folder.c_str(),
                     std::strerror(errno));
        return 2;
    }
    std::signal(SIGINT, AskStop);
    std::signal(SIGTERM, AskStop);
    mosquitto_lib_init();
    struct mosquitto* client = mosquitto_new(argv[3], false, &c);
    mosquitto_int_option(client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_connect_callback_set(client, OnConnect);
    mosquitto_disconnect_callback_set(client, OnDisconnect);
    mosquitto_message_callback_set(client, OnMessage);
    const int rc = mosquitto_connect(client, host.c_str(), port, KEEPALIVE_SECONDS);
    if (rc != MOSQ_ERR_SUCCESS)
        std::fprintf(stderr, "network-collect: cannot reach the broker at %s:%d: %s\n", host.c_str(), port,
                     mosquitto_strerror(rc));
    else
        Collect(client, c);
    mosquitto_destroy(client);
    mosquitto_lib_cleanup();
    if (c.fd >= 0)
        ::close(c.fd);
    std::fprintf(stderr, "network-collect: %lld messages written\n", c.written);
    return rc != MOSQ_ERR_SUCCESS || c.failed ? 2 : 0;
}
