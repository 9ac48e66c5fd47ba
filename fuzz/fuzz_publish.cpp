// Feeds arbitrary bytes to what --publish reads from outside: the first line
// as a URL, the rest as report rows (a recording's station message reaches
// them). Nothing may crash; a URL taken has a host, a port from 1 to 65535
// and a prefix without wildcards, a refused one a one-line reason; every
// message is printable ASCII (all else escaped), so that any subscriber
// reads it as JSON.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "sounder/campaign/block_message.h"
#include "sounder/campaign/block_publisher.h"

namespace {

void CheckPrintable(const std::string& json)
{
    for (unsigned char c : json)
        if (c < 0x20 || c > 0x7e)
            std::abort();
    if (json.empty() || json.front() != '{' || json.back() != '}')
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t newline = input.find('\n');
    const std::string first = input.substr(0, newline);
    PublishUrl url;
    std::string error;
    if (ParsePublishUrl(first, url, error)) {
        if (url.host.empty() || url.port < 1 || url.port > 65535 || url.prefix.empty() ||
            url.prefix.find_first_of("+#") != std::string::npos)
            std::abort();
    } else if (error.empty() || error.find('\n') != std::string::npos) {
        std::abort();
    }
    if (newline == std::string::npos)
        return 0;
    const std::vector<std::string> names = {"block", "time_s", "message", "bits", "snr_db", "extra"};
    StationIdentity id;
    id.station = first;
    id.version = "fuzz";
    std::vector<BlockRow> rows;
    MinuteSummary minute;
    ResetMinuteSummary(minute, names.size());
    std::size_t start = newline + 1;
    while (start <= input.size() && rows.size() < 64) {
        std::size_t end = input.find('\n', start);
        if (end == std::string::npos)
            end = input.size();
        const auto utcMs = static_cast<std::int64_t>(rows.size()) * 107;
        rows.push_back(BlockRow{utcMs, SplitCsvFields(input.substr(start, end - start))});
        AddToMinute(minute, rows.back().utcMs, rows.back().fields);
        start = end + 1;
    }
    CheckPrintable(FormatBlockMessage(id, 1, rows, names));
    CheckPrintable(FormatMinuteMessage(id, 2, minute, names));
    CheckPrintable(FormatStatusMessage(id, true, 0, -1, {{first, first}}, names));
    return 0;
}
