// Many stations publishing at once, for loading a broker: each station is the
// receiver's own publisher (the code behind `sounder --publish`: its sending
// thread, its spool, its client) fed one block every 1024/9600 s with the
// rows of a real report, stamped with the clock's time as a live receiver
// stamps its log rows. One process holds them all, so that a hundred stations
// cost a hundred publishers and not a hundred receive chains.
//
//   network-stations URL REPORT.csv SPOOL_FOLDER --stations N --seconds S
//
// REPORT.csv is a headless replay's report (`sounder --replay rx.wav
// --headless --report REPORT.csv`); each block publishes the live log's row
// (utc, the report's columns, lost_bytes 0). Stations are named NAME001...
// (--name NAME, default L), their spools SPOOL_FOLDER/NAME001...; --columns
// LIST publishes the compact block message (sounder --publish-columns). At the end
// each station's line goes to standard output:
//   STATION blocks=B acknowledged=A kept=K dropped=D
// Exit status 0 when every station's messages were acknowledged, 1 when some
// stayed in a spool, 2 for bad arguments.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/program_version.h"
#include "common/settings_file.h"
#include "common/utc_time.h"
#include "sounder/app/command_line.h"
#include "sounder/app/headless_replay.h"
#include "sounder/campaign/block_publisher.h"
#include "sounder/campaign/campaign.h"
#include "sounder/receiver/report_row.h"

namespace {

using Clock = std::chrono::steady_clock;

// One block of 256 symbols of 4 samples at 9600 Hz: 9.375 blocks a second.
constexpr double BLOCK_SECONDS = 1024.0 / 9600.0;

std::atomic<bool> stopAsked{false};

void AskStop(int) { stopAsked = true; }

struct LoadOptions {
    std::string url, reportPath, spoolFolder;
    std::string name = "L";
    std::vector<std::string> columns;  // --columns: the block messages' columns; empty: every one
    int stations = 0;
    double seconds = 0;
};

struct Station {
    BlockPublisher publisher;
    std::string name;
    std::int64_t blocks = 0;
    PublishOutcome outcome;
};

bool Fail(const std::string& line)
{
    std::fprintf(stderr, "network-stations: %s\n", line.c_str());
    return false;
}

bool ParseNumber(const std::string& text, double& value)
{
    std::size_t used = 0;
    try {
        value = std::stod(text, &used);
    } catch (...) {
        return false;
    }
    return used == text.size() && value > 0;
}

bool ParseArguments(int argc, char** argv, LoadOptions& o)
{
    std::vector<std::string> plain;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        double v = 0;
        if (a == "--stations" && hasValue && ParseNumber(argv[i + 1], v) && v == static_cast<int>(v)) {
            o.stations = static_cast<int>(v);
            ++i;
        } else if (a == "--seconds" && hasValue && ParseNumber(argv[i + 1], v)) {
            o.seconds = v;
            ++i;
        } else if (a == "--name" && hasValue) {
            o.name = argv[++i];
        } else if (a == "--columns" && hasValue) {
            o.columns = SplitCsvLine(argv[++i]);
        } else if (a.rfind("--", 0) == 0) {
            return Fail("'" + a + "' is no option, or its value is missing or not a positive number");
        } else {
            plain.push_back(a);
        }
    }
    if (plain.size() != 3 || o.stations <= 0 || o.seconds <= 0)
        return Fail("usage: network-stations URL REPORT.csv SPOOL_FOLDER --stations N --seconds S [--name NAME] "
                    "[--columns LIST]");
    o.url = plain[0];
    o.reportPath = plain[1];
    o.spoolFolder = plain[2];
    return true;
}

// The report's rows, after checking that its columns are the receiver's
// (the log's row is utc, these, lost_bytes).
bool ReadReportRows(const std::string& path, std::vector<std::string>& rows)
{
    std::ifstream in(path);
    if (!in)
        return Fail("cannot read the report '" + path + "'");
    std::vector<std::string> columns = CampaignPublishColumns();
    columns.erase(columns.begin());
    columns.pop_back();
    std::string line;
    bool headerSeen = false;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        if (!headerSeen) {
            if (SplitCsvFields(line).text != columns)
                return Fail("'" + path + "' does not have the report's columns (a headless replay's --report)");
            headerSeen = true;
            continue;
        }
        rows.push_back(line);
    }
    if (rows.empty())
        return Fail("the report '" + path + "' has no rows");
    return true;
}

std::string StationName(const LoadOptions& o, int index)
{
    char digits[16];
    std::snprintf(digits, sizeof digits, "%03d", index + 1);
    return o.name + digits;
}

bool StartStations(const LoadOptions& o, std::vector<Station>& stations)
{
    const std::vector<std::pair<std::string, std::string>> settings = PublishedSettings(Settings{}, SounderOptions{});
    stations.resize(o.stations);
    for (int i = 0; i < o.stations; ++i) {
        Station& s = stations[i];
        s.name = StationName(o, i);
        PublishConfig config;
        config.url = o.url;
        config.identity.station = s.name;
        config.identity.locator = "JO" + std::to_string(10 + i % 90) + "aa";
        config.identity.dialHz = 10144000;
        config.identity.version = PROGRAM_VERSION;
        config.spoolFolder = o.spoolFolder + "/" + s.name;
        config.columns = CampaignPublishColumns();
        config.blockColumns = o.columns;
        config.settings = settings;
        std::string error;
        if (!InitBlockPublisher(s.publisher, config, error))
            return Fail(s.name + ": " + error);
    }
    return true;
}

void TellNotices(Station& s)
{
    for (const std::string& line : TakePublisherNotices(s.publisher))
        std::fprintf(stderr, "network-stations: %s: %s\n", s.name.c_str(), line.c_str());
}

// How well the stations kept their pace: a machine that cannot carry them
// publishes late.
struct Pace {
    double latestSeconds = 0;     // the largest delay of a block after its time
    std::int64_t lateBlocks = 0;  // blocks published more than a block's time late
};

// Every station publishes a block every BLOCK_SECONDS, the stations spread
// evenly over the period, each starting at a row of its own.
void RunStations(const LoadOptions& o, const std::vector<std::string>& rows, std::vector<Station>& stations, Pace& pace)
{
    const auto period = std::chrono::duration<double>(BLOCK_SECONDS);
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.seconds));
    const std::size_t n = stations.size();
    std::int64_t minute = MinuteStart(UtcNowMs());
    for (std::int64_t k = 0; !stopAsked; ++k) {
        for (std::size_t i = 0; i < n && !stopAsked; ++i) {
            const auto due = start + std::chrono::duration_cast<Clock::duration>(period * (k + double(i) / n));
            if (due >= end)
                return;
            std::this_thread::sleep_until(due);
            const double late = std::chrono::duration<double>(Clock::now() - due).count();
            pace.latestSeconds = std::max(pace.latestSeconds, late);
            pace.lateBlocks += late > BLOCK_SECONDS;
            Station& s = stations[i];
            const std::int64_t utc = UtcNowMs();
            const std::string& row = rows[(i * 97 + k) % rows.size()];
            PublishBlock(s.publisher, utc, SplitCsvFields(FormatUtcIso(utc) + ',' + row + ",0"));
            ++s.blocks;
        }
        // As a live receiver's timer does: the minute is over even if no block follows.
        const std::int64_t now = UtcNowMs();
        if (MinuteStart(now) != minute) {
            minute = MinuteStart(now);
            for (Station& s : stations)
                PublishMinute(s.publisher, now);
        }
        if (k % 10 == 0)
            for (Station& s : stations)
                TellNotices(s);
    }
}

// All at once: each waits for its last acknowledgements.
void CloseStations(std::vector<Station>& stations)
{
    std::vector<std::thread> closing;
    for (Station& s : stations)
        closing.emplace_back([&s] { s.outcome = CloseBlockPublisher(s.publisher); });
    for (std::thread& t : closing)
        t.join();
}

}  // namespace

int main(int argc, char** argv)
{
    LoadOptions o;
    std::vector<std::string> rows;
    if (!ParseArguments(argc, argv, o) || !ReadReportRows(o.reportPath, rows))
        return 2;
    std::vector<Station> stations;
    if (!StartStations(o, stations)) {
        CloseStations(stations);
        return 2;
    }
    std::signal(SIGINT, AskStop);
    std::signal(SIGTERM, AskStop);
    Pace pace;
    RunStations(o, rows, stations, pace);
    CloseStations(stations);
    std::fprintf(stderr,
                 "network-stations: pace: the latest block %.0f ms after its time, %lld blocks later than %.0f ms\n",
                 pace.latestSeconds * 1000, static_cast<long long>(pace.lateBlocks), BLOCK_SECONDS * 1000);
    bool allSent = true;
    for (Station& s : stations) {
        TellNotices(s);
        std::printf("%s blocks=%lld acknowledged=%lld kept=%lld dropped=%lld\n", s.name.c_str(),
                    static_cast<long long>(s.blocks), static_cast<long long>(s.outcome.acknowledged),
                    static_cast<long long>(s.outcome.kept), static_cast<long long>(s.outcome.dropped));
        allSent = allSent && s.outcome.kept == 0 && s.outcome.dropped == 0;
    }
    return allSent ? 0 : 1;
}
