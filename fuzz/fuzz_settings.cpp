// Feeds arbitrary bytes to the settings reader and checks that what the
// writer makes of the result reads back to the same file.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "settings_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    Settings settings = ParseReceiverSettings(bytes);
    ParseBeaconSettings(bytes);
    // A message with a comma, a quote, a CR or an LF is not written so that it
    // reads back (the file format has no escapes); keep the round trip to the rest.
    if (settings.messageText.find_first_of(",\"\r\n\t\x1A") != std::string::npos || 
        (!settings.messageText.empty() && settings.messageText.front() == ' '))
        settings.messageText.clear();
    const std::string written = FormatSettingsFile(settings);
    const Settings again = ParseReceiverSettings(written);
    if (FormatSettingsFile(again) != written)
        std::abort();
    return 0;
}
