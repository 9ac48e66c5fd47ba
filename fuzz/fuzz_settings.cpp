// Feeds arbitrary bytes to the settings reader and checks that what the
// writer makes of the result reads back to the same values: the station
// message unchanged for both programs, and the file itself stable from the
// first write on (numbers settle once they are rounded to 15 digits).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/settings_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const Settings settings = ParseReceiverSettings(bytes);
    ParseBeaconSettings(bytes);
    const std::string written = FormatSettingsFile(settings);
    const Settings again = ParseReceiverSettings(written);
    if (again.messageText != settings.messageText)
        std::abort();
    if (ParseBeaconSettings(written).messageText != settings.messageText)
        std::abort();
    if (FormatSettingsFile(again) != written)
        std::abort();
    return 0;
}
