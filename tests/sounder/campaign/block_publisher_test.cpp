// The publisher's configuration and its behaviour with no broker to talk to;
// the real broker's tests are in publish_broker_test.py.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "sounder/campaign/block_publisher.h"
#include "sounder/app/command_line.h"

namespace fs = std::filesystem;

namespace {

TEST(PublishUrl, ReadsEveryForm)
{
    struct Case {
        const char* text;
        bool tls;
        const char* user;
        const char* host;
        int port;
        const char* prefix;
    };
    const Case cases[] = {
        {"mqtt://broker.example.org/sounders", false, "", "broker.example.org", 1883, "sounders"},
        {"mqtts://broker.example.org/net/hf", true, "", "broker.example.org", 8883, "net/hf"},
        {"mqtt://station7@10.0.0.2:1884/net/", false, "station7", "10.0.0.2", 1884, "net"},
        {"mqtts://u@[::1]:8884/p", true, "u", "::1", 8884, "p"},
        {"mqtt://[fe80::1]/p", false, "", "fe80::1", 1883, "p"},
    };
    for (const Case& c : cases) {
        PublishUrl url;
        std::string error;
        ASSERT_TRUE(ParsePublishUrl(c.text, url, error)) << c.text << ": " << error;
        EXPECT_EQ(url.tls, c.tls) << c.text;
        EXPECT_EQ(url.user, c.user) << c.text;
        EXPECT_EQ(url.host, c.host) << c.text;
        EXPECT_EQ(url.port, c.port) << c.text;
        EXPECT_EQ(url.prefix, c.prefix) << c.text;
    }
}

TEST(PublishUrl, RefusesBadOnesWithTheReason)
{
    struct Case {
        const char* text;
        const char* reason;
    };
    const Case cases[] = {
        {"http://host/p", "scheme"}, {"mqtt://host", "prefix"},
        {"mqtt://host/", "prefix"},  {"mqtt://host/a/#", "wildcards"},
        {"mqtt://host:0/p", "port"}, {"mqtt://host:99999/p", "port"},
        {"mqtt://host:/p", "port"},  {"mqtt://:1883/p", "host"},
        {"mqtt://@host/p", "user"},  {"mqtt://user:secret@host/p", "no password in the URL"},
    };
    for (const Case& c : cases) {
        PublishUrl url;
        std::string error;
        EXPECT_FALSE(ParsePublishUrl(c.text, url, error)) << c.text;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.text << ": " << error;
        EXPECT_EQ(error.find('\n'), std::string::npos);
    }
}

// The broker's address as the URL holds it and the network tools take it
// (HOST[:PORT]): the port given or left as it was; a bad one refused with its
// reason, the host and port untouched.
TEST(BrokerAddress, ReadsTheFormsAndRefusesBadOnesWithTheReason)
{
    struct Case {
        const char* text;
        const char* host;  // null: refused
        int port;          // or the reason's words
        const char* reason;
    };
    const Case cases[] = {
        {"127.0.0.1", "127.0.0.1", 1999, ""},
        {"broker.example.org:1884", "broker.example.org", 1884, ""},
        {"[::1]:8884", "::1", 8884, ""},
        {"[fe80::1]", "fe80::1", 1999, ""},
        {"host:", nullptr, 0, "the port is 1 to 65535"},
        {"host:65536", nullptr, 0, "the port is 1 to 65535"},
        {"host:18x3", nullptr, 0, "the port is 1 to 65535"},
        {":1883", nullptr, 0, "a host name"},
        {"", nullptr, 0, "a host name"},
        {"[::1", nullptr, 0, "an IPv6 address ends with ']'"},
        {"[::1]1883", nullptr, 0, "a port follows ':'"},
    };
    for (const Case& c : cases) {
        std::string host = "before", why;
        int port = 1999;
        const bool read = ParseBrokerAddress(c.text, host, port, why);
        EXPECT_EQ(read, c.host != nullptr) << c.text;
        EXPECT_EQ(host, c.host ? c.host : "before") << c.text;
        EXPECT_EQ(port, c.host ? c.port : 1999) << c.text;
        EXPECT_EQ(why, c.reason) << c.text;
    }
}

std::vector<std::string> Split(const std::string& text)
{
    std::vector<std::string> args;
    std::string word;
    for (char c : text + ' ')
        if (c == ' ') {
            if (!word.empty())
                args.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    return args;
}

TEST(PublishCommandLine, ReadsTheOptionsBesideTheOthers)
{
    SounderOptions o;
    std::string error;
    ASSERT_TRUE(ParseSounderCommandLine(
        Split("--replay rx.wav --headless --publish mqtts://st@h/net --station G4ABC --locator IO91wm --dial-hz "
              "10144000 --publish-ca ca.pem --publish-password-file pw --publish-spool sp --publish-spool-mb 5 "
              "--publish-wait 3 --publish-columns snr_db,path1_delay_ms --report r.csv"),
        o, error))
        << error;
    EXPECT_EQ(o.publish.url, "mqtts://st@h/net");
    EXPECT_EQ(o.publish.station, "G4ABC");
    EXPECT_EQ(o.publish.locator, "IO91wm");
    EXPECT_EQ(o.publish.dialHz, 10144000);
    EXPECT_EQ(o.publish.caFile, "ca.pem");
    EXPECT_EQ(o.publish.passwordFile, "pw");
    EXPECT_EQ(o.publish.spoolFolder, "sp");
    EXPECT_EQ(o.publish.spoolMegabytes, 5);
    EXPECT_EQ(o.publish.waitSeconds, 3);
    EXPECT_EQ(o.publish.columns, (std::vector<std::string>{"snr_db", "path1_delay_ms"}));
    EXPECT_EQ(o.reportPath, "r.csv");
}

TEST(PublishCommandLine, BadOnesGiveOneLine)
{
    struct Case {
        const char* args;
        const char* error;
    };
    const Case cases[] = {
        {"--publish mqtt://h/p", "--publish needs --station CALLSIGN"},
        {"--station G4ABC", "go with --publish URL"},
        {"--publish-spool-mb 5", "go with --publish URL"},
        {"--publish-columns snr_db", "go with --publish URL"},
        {"--publish mqtt://h/p --station X --publish-columns", "--publish-columns needs a list of column names"},
        {"--publish mqtt://u:pw@h/p --station X", "no password in the URL"},
        {"--publish mqtt://h/p --station X --locator ZZ99", "--locator needs a Maidenhead locator"},
        {"--publish mqtt://h/p --station X --publish-spool-mb 0", "--publish-spool-mb needs a size"},
        {"--publish mqtt://h/p --station X --publish-wait", "--publish-wait needs a time"},
        {"--publish", "--publish needs a URL"},
    };
    for (const Case& c : cases) {
        SounderOptions o;
        std::string error;
        EXPECT_FALSE(ParseSounderCommandLine(Split(c.args), o, error)) << c.args;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.args << ": " << error;
    }
}

PublishConfig Config(const std::string& url, const fs::path& spool)
{
    PublishConfig c;
    c.url = url;
    c.identity.station = "T1EST";
    c.identity.version = "test";
    c.spoolFolder = spool.string();
    c.columns = {"block", "snr_db"};
    c.waitSeconds = 1.0;
    return c;
}

struct Folder {
    fs::path path = fs::temp_directory_path() / ("publisher_test_" + std::to_string(::getpid()));
    Folder()
    {
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~Folder() { fs::remove_all(path); }
};

TEST(BlockPublisher, ConfigurationThatCannotWorkIsRefusedAtStart)
{
    Folder folder;
    struct Case {
        const char* what;
        void (*change)(PublishConfig&);
        const char* error;
    };
    const Case cases[] = {
        {"no station", [](PublishConfig& c) { c.identity.station.clear(); }, "--station"},
        {"password file", [](PublishConfig& c) { c.passwordFile = "/nonexistent/pw"; },
         "cannot read the password file"},
        {"CA without TLS", [](PublishConfig& c) { c.caFile = "/etc/hostname"; }, "mqtts://"},
        {"CA unreadable",
         [](PublishConfig& c) {
             c.url = "mqtts://127.0.0.1/p";
             c.caFile = "/nonexistent/ca.pem";
         },
         "cannot read the certificate file"},
        {"key without certificate",
         [](PublishConfig& c) {
             c.url = "mqtts://127.0.0.1/p";
             c.keyFile = "/etc/hostname";
         },
         "needs its key"},
        {"spool is a file", [](PublishConfig& c) { c.spoolFolder = "/etc/hostname"; }, "spool folder"},
    };
    for (const Case& c : cases) {
        PublishConfig config = Config("mqtt://127.0.0.1:1/p", folder.path / "spool");
        c.change(config);
        BlockPublisher publisher;
        std::string error;
        EXPECT_FALSE(InitBlockPublisher(publisher, config, error)) << c.what;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
        EXPECT_FALSE(Publishing(publisher));
    }
}

// A port that takes connections and never answers them.
struct SilentListener {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int port = 0;
    SilentListener()
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd, 16);
        socklen_t n = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
        port = ntohs(a.sin_port);
    }
    ~SilentListener() { ::close(fd); }
};

TEST(BlockPublisher, SilentBrokerNeitherBlocksNorLosesAnything)
{
    Folder folder;
    SilentListener silent;
    BlockPublisher publisher;
    std::string error;
    ASSERT_TRUE(InitBlockPublisher(
        publisher, Config("mqtt://127.0.0.1:" + std::to_string(silent.port) + "/p", folder.path / "spool"), error))
        << error;
    const std::int64_t t0 = 1765594800000;
    for (int k = 0; k < 2000; ++k)
        PublishBlock(publisher, t0 + 107 * k, SplitCsvFields(std::to_string(k + 1) + ",12.5"));
    // Queueing 2000 blocks waited for no answer: the publisher had not yet
    // given up on the silent broker when the last one was queued.
    EXPECT_TRUE(TakePublisherNotices(publisher).empty()) << "the blocks waited for the broker";
    // The broker's 1 s of silence is told once (the ceiling only ends a wait that would never end).
    std::vector<std::string> notices;
    const auto ceiling = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (notices.empty() && std::chrono::steady_clock::now() < ceiling) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        notices = TakePublisherNotices(publisher);
    }
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("no answer from the broker at 127.0.0.1:" + std::to_string(silent.port)),
              std::string::npos)
        << notices[0];
    const PublishOutcome outcome = CloseBlockPublisher(publisher);
    EXPECT_EQ(outcome.acknowledged, 0);
    EXPECT_EQ(outcome.kept, 2000 + 4);  // the blocks and the summaries of the four minutes they span
    notices = TakePublisherNotices(publisher);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("2004 messages not acknowledged"), std::string::npos) << notices[0];

    // The next run finds them all, in order.
    PublishSpool spool;
    ASSERT_TRUE(OpenPublishSpool(spool, (folder.path / "spool").string(), 64 << 20, error)) << error;
    EXPECT_EQ(PendingCount(spool), 2004);
    EXPECT_EQ(NextToHand(spool)->seq, 1);
    ClosePublishSpool(spool);
}

}  // namespace
