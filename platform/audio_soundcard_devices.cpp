/*
 * Lists the sound server's playback sinks or capture sources over a short-lived PulseAudio
 * connection driven by a private pa_mainloop on the calling thread. SoundCardListDevices builds a
 * Listing. RunListing connects, waits for the ready state, and then issues the server-info and
 * device-list queries. The callbacks for those queries fill the Listing and count down its pending
 * answers, while Iterate spins the loop until that count reaches zero or the connection goes bad.
 * The connection and the loop are released before the results are formatted, so nothing outlives
 * the call.
 */
#include "platform/audio_soundcard_devices.h"

#include <pulse/pulseaudio.h>

#include <errno.h>  // program_invocation_short_name

#include <utility>

const char* SoundServerClientName()
{
    // Falls back to a fixed name when the process's short invocation name is null or empty, so the
    // server always gets a non-empty client name.
    return program_invocation_short_name && *program_invocation_short_name ? program_invocation_short_name : "sounder";
}

namespace {

// A listing's connection on a loop of the calling thread.
struct Listing {
    pa_mainloop* loop = nullptr;
    pa_context* server = nullptr;
    AudioDirection direction = AudioDirection::Playback;
    std::string defaultName;
    std::vector<std::pair<std::string, std::string>> devices;  // description, name
    int pending = 0;                                           // answers still awaited
};

void OnServerInfo(pa_context*, const pa_server_info* info, void* userdata)
{
    auto& listing = *static_cast<Listing*>(userdata);
    // The server reports separate defaults for sinks and sources; a null default name is stored as
    // an empty string.
    const char* name =
        listing.direction == AudioDirection::Capture ? info->default_source_name : info->default_sink_name;
    listing.defaultName = name ? name : "";
    --listing.pending;
}

template <typename Info> void NoteListed(const Info* info, int last, void* userdata)
{
    auto& listing = *static_cast<Listing*>(userdata);
    // A nonzero last (the end of the list, or an error) counts as the list's one answer and does
    // not touch info.
    if (last) {
        --listing.pending;
        return;
    }
    // A device without a description is listed under its name, so the pair then holds the name
    // twice.
    listing.devices.emplace_back(info->description ? info->description : info->name, info->name);
}

void OnSinkListed(pa_context*, const pa_sink_info* info, int last, void* userdata) { NoteListed(info, last, userdata); }

void OnSourceListed(pa_context*, const pa_source_info* info, int last, void* userdata)
{
    NoteListed(info, last, userdata);
}

// Runs the loop until `done` holds or the server fails; false when it failed.
template <typename Done> bool Iterate(Listing& listing, Done done)
{
    // The state is checked before each blocking iteration, so a failed or terminated connection
    // ends the wait instead of waiting for answers that will not come.
    while (!done()) {
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(listing.server)))
            return false;
        if (pa_mainloop_iterate(listing.loop, 1, nullptr) < 0)
            return false;
    }
    return true;
}

bool RunListing(Listing& listing)
{
    listing.server = pa_context_new(pa_mainloop_get_api(listing.loop), SoundServerClientName());
    // With PA_CONTEXT_NOAUTOSPAWN, a listing does not start a server: when none is running, the
    // connect or the wait for the ready state fails, and so does the listing.
    if (!listing.server || pa_context_connect(listing.server, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return false;
    if (!Iterate(listing, [&] { return pa_context_get_state(listing.server) == PA_CONTEXT_READY; }))
        return false;
    // Two answers are awaited, the server info (for the default) and the end of the device list;
    // each callback decrements pending once.
    listing.pending = 2;
    pa_operation* info = pa_context_get_server_info(listing.server, OnServerInfo, &listing);
    pa_operation* devices = listing.direction == AudioDirection::Capture
                                ? pa_context_get_source_info_list(listing.server, OnSourceListed, &listing)
                                : pa_context_get_sink_info_list(listing.server, OnSinkListed, &listing);
    // If either request could not be issued, the loop is not run; the references on both
    // operations are dropped either way.
    const bool ok = info && devices && Iterate(listing, [&] { return listing.pending == 0; });
    for (pa_operation* operation : {info, devices})
        if (operation)
            pa_operation_unref(operation);
    return ok;
}

}  // namespace

bool SoundCardListDevices(AudioDirection direction, std::vector<std::string>& names, std::string& error)
{
    Listing listing;
    listing.direction = direction;
    listing.loop = pa_mainloop_new();
    const bool ok = listing.loop && RunListing(listing);
    // The context is released before the loop it was created on, and both are released even when
    // the listing failed part way.
    if (listing.server)
        pa_context_unref(listing.server);
    if (listing.loop)
        pa_mainloop_free(listing.loop);
    // names is cleared on failure too, so a failed call leaves no earlier list beside the error.
    names.clear();
    if (!ok) {
        error = NO_SOUND_SERVER_TEXT;
        return false;
    }
    for (const auto& [description, name] : listing.devices) {
        // A device described as "Built-in Audio" with the name "alsa_output.pci" becomes "Built-in
        // Audio  [alsa_output.pci]", with "  (default)" appended when its name equals the server's
        // default.
        std::string line = description + "  [" + name + "]";
        if (name == listing.defaultName)
            line += "  (default)";
        names.push_back(line);
    }
    return true;
}
