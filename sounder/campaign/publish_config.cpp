/*
 * Checks a publishing setup before anything is opened. CheckPublishConfig first parses the URL,
 * with ParseBrokerAddress splitting host from port. It then requires a station, readable and
 * paired certificate files, and TLS for certificates, and reads the password last. Each step
 * returns false with one line in error, and the first failure stops the rest.
 */
#include "sounder/campaign/publish_config.h"

#include <cstdlib>
#include <fstream>

#include <unistd.h>

namespace {

const char* const PASSWORD_VARIABLE = "SOUNDER_PUBLISH_PASSWORD";

// Without a file the password comes from the environment, and an unset variable gives an empty
// password rather than an error. From a file only the first line is taken. An empty file also
// gives an empty password, since getline clears the string before failing.
bool ReadPassword(const PublishConfig& config, std::string& password, std::string& error)
{
    if (config.passwordFile.empty()) {
        const char* value = std::getenv(PASSWORD_VARIABLE);
        password = value ? value : "";
        return true;
    }
    std::ifstream in(config.passwordFile);
    if (!in) {
        error = "cannot read the password file '" + config.passwordFile + "'";
        return false;
    }
    std::getline(in, password);
    // A CRLF line end leaves '\r' after getline; it is dropped.
    if (!password.empty() && password.back() == '\r')
        password.pop_back();
    return true;
}

// An empty path means no such file is used, so it counts as readable.
bool Readable(const std::string& path) { return path.empty() || ::access(path.c_str(), R_OK) == 0; }

}  // namespace

bool ParseBrokerAddress(std::string text, std::string& host, int& port, std::string& why)
{
    const auto bad = [&why](const char* reason) {
        why = reason;
        return false;
    };
    // "[v6 address]:port" or "host:port"
    std::string digits;
    // "[::1]:1884" gives host "::1" and port 1884. "[::1]" keeps the port, while "[::1]x" and
    // "[::1]:" are refused.
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string::npos)
            return bad("an IPv6 address ends with ']'");
        const std::string after = text.substr(close + 1);
        if (!after.empty() && after.front() != ':')
            return bad("a port follows ':'");
        digits = after.empty() ? "" : after.substr(1);
        if (!after.empty() && digits.empty())
            return bad("the port is 1 to 65535");
        text = text.substr(1, close - 1);
    } else if (const std::size_t colon = text.rfind(':'); colon != std::string::npos) {
        digits = text.substr(colon + 1);
        if (digits.empty())
            return bad("the port is 1 to 65535");
        text = text.substr(0, colon);
    }
    // Starting from the caller's port keeps the default when no digits are given.
    int number = port;
    if (!digits.empty()) {
        char* end = nullptr;
        const long n = std::strtol(digits.c_str(), &end, 10);
        // A nonzero *end refuses trailing characters, as in "80a".
        if (*end || n < 1 || n > 65535)
            return bad("the port is 1 to 65535");
        number = static_cast<int>(n);
    }
    if (text.empty())
        return bad("a host name");
    // host and port are written only once every check has passed.
    host = text;
    port = number;
    return true;
}

bool ParsePublishUrl(const std::string& text, PublishUrl& url, std::string& error)
{
    // Resetting restores port 1883. mqtts then sets 8883 before ParseBrokerAddress, which keeps it
    // unless a port is given.
    url = PublishUrl{};
    const auto bad = [&error, &text](const std::string& why) {
        error = "--publish needs mqtt://[user@]host[:port]/PREFIX or mqtts://..., not '" + text + "' (" + why + ")";
        return false;
    };
    std::string rest;
    if (text.rfind("mqtt://", 0) == 0) {
        rest = text.substr(7);
    } else if (text.rfind("mqtts://", 0) == 0) {
        url.tls = true;
        url.port = 8883;
        rest = text.substr(8);
    } else {
        return bad("the scheme is mqtt or mqtts");
    }
    const std::size_t slash = rest.find('/');
    if (slash == std::string::npos || slash + 1 >= rest.size())
        return bad("a topic prefix follows the host");
    std::string authority = rest.substr(0, slash);
    url.prefix = rest.substr(slash + 1);
    // "a/b//" becomes "a/b". A prefix of slashes alone ends up empty and is refused next.
    while (!url.prefix.empty() && url.prefix.back() == '/')
        url.prefix.pop_back();
    if (url.prefix.empty() || url.prefix.find_first_of("+#") != std::string::npos)
        return bad("the prefix has no wildcards");
    // The last '@' splits, so in "a@b@host" the user is "a@b".
    const std::size_t at = authority.rfind('@');
    if (at != std::string::npos) {
        url.user = authority.substr(0, at);
        authority = authority.substr(at + 1);
        // A colon in the user part is user:password, refused with its own message rather than
        // through bad().
        if (url.user.find(':') != std::string::npos) {
            error = "--publish: no password in the URL (every user of the machine sees the command line); "
                    "give it in a file (--publish-password-file) or in " +
                    std::string(PASSWORD_VARIABLE);
            return false;
        }
        if (url.user.empty())
            return bad("an empty user name");
    }
    std::string why;
    if (!ParseBrokerAddress(authority, url.host, url.port, why))
        return bad(why);
    return true;
}

bool CheckPublishConfig(const PublishConfig& config, PublishUrl& url, std::string& password, std::string& error)
{
    if (!ParsePublishUrl(config.url, url, error))
        return false;
    if (config.identity.station.empty()) {
        error = "--publish needs --station CALLSIGN";
        return false;
    }
    for (const std::string* file : {&config.caFile, &config.certFile, &config.keyFile})
        if (!Readable(*file)) {
            error = "cannot read the certificate file '" + *file + "'";
            return false;
        }
    // A key file alone without TLS passes here but is refused by the pairing check below.
    if ((!config.caFile.empty() || !config.certFile.empty()) && !url.tls) {
        error = "certificates go with an mqtts:// URL";
        return false;
    }
    if (config.certFile.empty() != config.keyFile.empty()) {
        error = "a client certificate needs its key, and a key its certificate";
        return false;
    }
    // The password is read last, so a missing password file is reported only once all else passes.
    return ReadPassword(config, password, error);
}
