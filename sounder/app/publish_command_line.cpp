/*
 * Reads the receiver's MQTT publishing options through a table of option names, expected-value
 * texts and parse functions, checks them against each other once all are read, and builds the
 * publisher's configuration from them. ParsePublishOption looks only at the argument at i and
 * returns 0 for any flag it does not own, so it can sit beside other option parsers.
 * CheckPublishOptions has to run after the last argument, because options such as --station are
 * only an error when --publish never came. PublishConfigOf then copies the checked options,
 * turning the spool bound into bytes.
 */
#include "sounder/app/publish_command_line.h"

#include <cmath>
#include <cstdlib>

#include "common/number_text.h"
#include "sounder/receiver/report_row.h"

namespace {

// One row of the table: the flag as typed, the text that completes "needs ..." in error messages,
// and a parser that stores the value into the options and says whether it is acceptable.
struct PublishOption {
    const char* name;
    const char* expected;
    bool (*parse)(const std::string&, PublishOptions&);
};

// Most parsers store the value before judging it, so a rejected value is still left in the
// options; parsing stops at the first bad value, so nothing goes on with it.
const PublishOption PUBLISH_OPTIONS[] = {
    {"--publish", "a URL mqtt://[user@]host[:port]/PREFIX or mqtts://...",
     [](const std::string& t, PublishOptions& o) {
         // Only whether the URL parses matters here; the parsed form and its reason are dropped,
         // and the raw text is what PublishConfigOf passes on.
         PublishUrl url;
         std::string ignored;
         o.url = t;
         return ParsePublishUrl(t, url, ignored);
     }},
    {"--station", "a callsign",
     [](const std::string& t, PublishOptions& o) {
         o.station = t;
         // A callsign of 1 to 32 characters; its characters are not checked further.
         return !t.empty() && t.size() <= 32;
     }},
    {"--locator", "a Maidenhead locator of 4, 6 or 8 characters",
     [](const std::string& t, PublishOptions& o) {
         o.locator = t;
         return ValidLocator(t);
     }},
    {"--dial-hz", "a frequency in Hz",
     [](const std::string& t, PublishOptions& o) { return ParseNumber(t, o.dialHz) && o.dialHz > 0; }},
    {"--publish-ca", "a file name",
     [](const std::string& t, PublishOptions& o) {
         o.caFile = t;
         return !t.empty();
     }},
    {"--publish-cert", "a file name",
     [](const std::string& t, PublishOptions& o) {
         o.certFile = t;
         return !t.empty();
     }},
    {"--publish-key", "a file name",
     [](const std::string& t, PublishOptions& o) {
         o.keyFile = t;
         return !t.empty();
     }},
    {"--publish-password-file", "a file name",
     [](const std::string& t, PublishOptions& o) {
         o.passwordFile = t;
         return !t.empty();
     }},
    {"--publish-spool", "a folder name",
     [](const std::string& t, PublishOptions& o) {
         o.spoolFolder = t;
         return !t.empty();
     }},
    {"--publish-spool-mb", "a size from 0.01 to 100000 MB",
     [](const std::string& t, PublishOptions& o) {
         // The bounds match the expected text; after PublishConfigOf's multiplication by 1e6, 0.01
         // MB is 10000 bytes.
         return ParseNumber(t, o.spoolMegabytes) && o.spoolMegabytes >= 0.01 && o.spoolMegabytes <= 100000;
     }},
    {"--publish-columns", "a list of column names",
     [](const std::string& t, PublishOptions& o) {
         // The list is split as one CSV line; only an empty argument is rejected.
         o.columns = SplitCsvLine(t);
         return !t.empty();
     }},
    {"--publish-wait", "a time from 0 to 3600 s",
     [](const std::string& t, PublishOptions& o) {
         return ParseNumber(t, o.waitSeconds) && o.waitSeconds >= 0 && o.waitSeconds <= 3600;
     }},
};

}  // namespace

int ParsePublishOption(const std::vector<std::string>& args, std::size_t& i, PublishOptions& options,
                       std::string& error)
{
    // Exact name match only, and the value is always the next argument: a form like --station=X is
    // never one of these options and yields 0.
    for (const PublishOption& option : PUBLISH_OPTIONS) {
        if (args[i] != option.name)
            continue;
        // A flag given as the last argument has no value: args {"--station"} with i 0 gives the
        // error "--station needs a callsign".
        if (i + 1 >= args.size()) {
            error = args[i] + " needs " + option.expected;
            return -1;
        }
        // i now points at the value, so after a return of 1 the caller's next argument is the one
        // past both flag and value.
        const std::string& value = args[++i];
        if (!option.parse(value, options)) {
            // For --publish the table's expected text is too coarse; parsing again fills `error`
            // with ParsePublishUrl's specific reason.
            if (std::string(option.name) == "--publish") {
                PublishUrl url;
                ParsePublishUrl(value, url, error);  // its own reason says what is wrong
            } else {
                // For example "--publish-wait 4000" gives "--publish-wait needs a time from 0 to
                // 3600 s, not '4000'".
                error = std::string(option.name) + " needs " + option.expected + ", not '" + value + "'";
            }
            return -1;
        }
        return 1;
    }
    return 0;
}

bool CheckPublishOptions(const PublishOptions& options, std::string& error)
{
    // Without a URL every other field must still equal its default, taken from a fresh
    // PublishOptions; an option given with exactly its default value, such as --publish-wait 10,
    // cannot be told apart from one not given and passes.
    if (options.url.empty()) {
        const PublishOptions none;
        // dialHz is tested with isnan because its NaN default never compares equal to itself,
        // which would make every run look as if --dial-hz had been given.
        const bool other = options.station != none.station || options.locator != none.locator ||
                           !std::isnan(options.dialHz) || options.caFile != none.caFile ||
                           options.certFile != none.certFile || options.keyFile != none.keyFile ||
                           options.passwordFile != none.passwordFile || options.spoolFolder != none.spoolFolder ||
                           options.spoolMegabytes != none.spoolMegabytes || options.waitSeconds != none.waitSeconds ||
                           !options.columns.empty();
        if (other)
            error = "--station, --locator, --dial-hz and the --publish-... options go with --publish URL";
        return !other;
    }
    // The station names the topics, so publishing without it is refused; locator and dial
    // frequency stay optional.
    if (options.station.empty()) {
        error = "--publish needs --station CALLSIGN (it names the topics)";
        return false;
    }
    return true;
}

// `columns` names every column of the report rows, while options.columns, possibly empty, narrows
// only the block messages.
PublishConfig PublishConfigOf(const PublishOptions& options, const std::vector<std::string>& columns,
                              const std::vector<std::pair<std::string, std::string>>& settings, const char* version)
{
    PublishConfig config;
    config.url = options.url;
    config.identity.station = options.station;
    config.identity.locator = options.locator;
    config.identity.dialHz = options.dialHz;
    config.identity.version = version;
    config.caFile = options.caFile;
    config.certFile = options.certFile;
    config.keyFile = options.keyFile;
    config.passwordFile = options.passwordFile;
    config.spoolFolder = options.spoolFolder;
    // Megabytes are decimal: the 64 MB default becomes 64,000,000 bytes; the cast drops any
    // fraction of a byte.
    config.spoolBytes = static_cast<std::int64_t>(options.spoolMegabytes * 1e6);
    config.columns = columns;
    config.blockColumns = options.columns;
    config.settings = settings;
    config.waitSeconds = options.waitSeconds;
    return config;
}

// The defaults stated in this text repeat those of PublishOptions and are not derived from them.
const char* PublishUsage()
{
    return "\n"
           "Publishing to an MQTT broker (live or replay, window or headless):\n"
           "  --publish URL            mqtt://[user@]host[:port]/PREFIX, or mqtts://... for\n"
           "                           TLS: one JSON message per block on\n"
           "                           PREFIX/STATION/blocks, one per UTC minute on\n"
           "                           PREFIX/STATION/minutes, a retained status on\n"
           "                           PREFIX/STATION/status (QoS 1, numbered; see\n"
           "                           docs/publishing.md)\n"
           "  --station CALLSIGN       the station's callsign (needed with --publish)\n"
           "  --locator LOCATOR        its Maidenhead locator (4, 6 or 8 characters)\n"
           "  --dial-hz HZ             the radio's dial frequency, said in every message\n"
           "  --publish-password-file FILE  the password (first line); without it the\n"
           "                           password is $SOUNDER_PUBLISH_PASSWORD (never in the URL)\n"
           "  --publish-ca FILE        mqtts: the broker's CA certificate (default: the system's)\n"
           "  --publish-cert FILE, --publish-key FILE  mqtts: a client certificate and key\n"
           "  --publish-spool DIR      messages wait here until the broker acknowledges them\n"
           "                           (default publish-spool; kept across runs)\n"
           "  --publish-spool-mb N     the spool's bound (default 64 MB); past it the oldest\n"
           "                           block messages go first, minute summaries last\n"
           "  --publish-columns LIST   only these columns in the block messages, by name, in\n"
           "                           this order (schema psk-sounder/block-columns/1; the\n"
           "                           minute summaries keep every column)\n"
           "  --publish-wait S         tell when the broker has not answered for S seconds,\n"
           "                           and wait up to S seconds at the end for the last\n"
           "                           acknowledgements (default 10)\n";
}
