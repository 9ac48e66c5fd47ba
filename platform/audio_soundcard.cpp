#include "platform/audio_soundcard.h"

#include <pulse/pulseaudio.h>

#include <QMetaObject>
#include <QObject>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <utility>

struct SoundCardAudio {
    // Context of the queued deliveries and services: deleted when the card
    // goes (after the loop thread has stopped), so that none of them runs on
    // a dead device.
    QObject* context = nullptr;
    AudioDevice* owner = nullptr;  // the device this card serves, set at open

    pa_threaded_mainloop* loop = nullptr;  // the connection's own thread, while open
    pa_context* server = nullptr;          // the connection, while open
    pa_stream* stream = nullptr;           // the capture or playback stream, while open
    bool corked = false;                   // playback: paused by a reset until the next queue

    // Written by the loop thread, read by the owner thread.
    std::atomic<bool> serviceQueued{false};   // a service of the card waits on the owner thread
    std::atomic<bool> failed{false};          // the connection or the stream has failed
    std::atomic<std::int64_t> underflows{0};  // times the server found the playback stream empty, not yet counted
    bool failureTold = false;                 // the Error of this open was posted
    bool timedOut = false;                    // a wait's limit has passed (loop thread, under the lock)
};

namespace {

constexpr const char* LOST_TEXT = "The connection to the sound server was lost.";
constexpr const char* DEVICE_GONE_TEXT = "The audio device was removed from the sound server.";
constexpr const char* NO_SERVER_TEXT = NO_SOUND_SERVER_TEXT;

// Loop thread: asks the owner thread, once until it has run, to serve the card.
void Wake(SoundCardAudio& card)
{
    if (card.serviceQueued.exchange(true) || !card.context || !card.owner)
        return;
    AudioDevice* device = card.owner;
    QMetaObject::invokeMethod(
        card.context, [device] { SoundCardServe(*device); }, Qt::QueuedConnection);
}

bool ContextGood(pa_context_state_t state) { return PA_CONTEXT_IS_GOOD(state); }

void OnContextState(pa_context* server, void* userdata)
{
    auto& card = *static_cast<SoundCardAudio*>(userdata);
    if (!ContextGood(pa_context_get_state(server))) {
        card.failed = true;
        Wake(card);
    }
    pa_threaded_mainloop_signal(card.loop, 0);
}

void OnStreamState(pa_stream* stream, void* userdata)
{
    auto& card = *static_cast<SoundCardAudio*>(userdata);
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) {
        card.failed = true;
        Wake(card);
    }
    pa_threaded_mainloop_signal(card.loop, 0);
}

void OnStreamData(pa_stream*, std::size_t, void* userdata) { Wake(*static_cast<SoundCardAudio*>(userdata)); }

void OnUnderflow(pa_stream*, void* userdata)
{
    auto& card = *static_cast<SoundCardAudio*>(userdata);
    ++card.underflows;
    Wake(card);
}

void OnTimeLimit(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata)
{
    auto& card = *static_cast<SoundCardAudio*>(userdata);
    card.timedOut = true;
    pa_threaded_mainloop_signal(card.loop, 0);
}

// Owner thread, with the loop locked: waits until `done` holds, or fails
// after SOUND_SERVER_ANSWER_MILLISECONDS.
template <typename Done> bool WaitLocked(SoundCardAudio& card, Done done)
{
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(card.loop);
    timeval limit;
    pa_timeval_add(pa_gettimeofday(&limit), static_cast<pa_usec_t>(SOUND_SERVER_ANSWER_MILLISECONDS) * 1000);
    card.timedOut = false;
    pa_time_event* timer = api->time_new(api, &limit, OnTimeLimit, &card);
    bool ok = false;
    for (;;) {
        if (done(ok))
            break;
        if (card.timedOut)
            break;
        pa_threaded_mainloop_wait(card.loop);
    }
    api->time_free(timer);
    return ok;
}

bool WaitOperation(SoundCardAudio& card, pa_operation* operation)
{
    if (!operation)
        return false;
    const bool ok = WaitLocked(card, [&](bool& result) {
        result = pa_operation_get_state(operation) == PA_OPERATION_DONE;
        return pa_operation_get_state(operation) != PA_OPERATION_RUNNING;
    });
    pa_operation_unref(operation);
    return ok;
}

void SignalLoop(SoundCardAudio& card) { pa_threaded_mainloop_signal(card.loop, 0); }

// Releases the stream, the connection and the loop thread; the card then
// holds nothing of this open.
void ReleaseConnection(SoundCardAudio& card)
{
    if (!card.loop)
        return;
    pa_threaded_mainloop_lock(card.loop);
    if (card.stream) {
        pa_stream_set_state_callback(card.stream, nullptr, nullptr);
        pa_stream_set_write_callback(card.stream, nullptr, nullptr);
        pa_stream_set_read_callback(card.stream, nullptr, nullptr);
        pa_stream_set_underflow_callback(card.stream, nullptr, nullptr);
        if (PA_STREAM_IS_GOOD(pa_stream_get_state(card.stream)))
            pa_stream_disconnect(card.stream);
        pa_stream_unref(std::exchange(card.stream, nullptr));
    }
    if (card.server) {
        pa_context_set_state_callback(card.server, nullptr, nullptr);
        pa_context_disconnect(card.server);
        pa_context_unref(std::exchange(card.server, nullptr));
    }
    pa_threaded_mainloop_unlock(card.loop);
    pa_threaded_mainloop_stop(card.loop);
    pa_threaded_mainloop_free(std::exchange(card.loop, nullptr));
    card.serviceQueued = false;
}

// Owner thread, loop locked: connects to the server; false with the device's
// errorDetail set when none answers.
bool Connect(AudioDevice& device, SoundCardAudio& card)
{
    card.server = pa_context_new(pa_threaded_mainloop_get_api(card.loop), SoundServerClientName());
    if (!card.server)
        return false;
    pa_context_set_state_callback(card.server, OnContextState, &card);
    if (pa_context_connect(card.server, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        device.errorDetail = NO_SERVER_TEXT;
        return false;
    }
    const bool ready = WaitLocked(card, [&](bool& result) {
        const pa_context_state_t state = pa_context_get_state(card.server);
        result = state == PA_CONTEXT_READY;
        return result || !ContextGood(state);
    });
    if (!ready)
        device.errorDetail = NO_SERVER_TEXT;
    return ready;
}

// The server's name of the device whose description (or name) is `wanted`.
struct NameSearch {
    SoundCardAudio* card = nullptr;
    std::string wanted;
    std::string byDescription;
    std::string byName;
};

template <typename Info> void NoteCandidate(const Info* info, int last, void* userdata)
{
    auto& search = *static_cast<NameSearch*>(userdata);
    if (last) {
        SignalLoop(*search.card);
        return;
    }
    if (info->description && search.wanted == info->description && search.byDescription.empty())
        search.byDescription = info->name;
    if (info->name && search.wanted == info->name)
        search.byName = info->name;
}

void OnSinkCandidate(pa_context*, const pa_sink_info* info, int last, void* userdata)
{
    NoteCandidate(info, last, userdata);
}

void OnSourceCandidate(pa_context*, const pa_source_info* info, int last, void* userdata)
{
    NoteCandidate(info, last, userdata);
}

bool FindDevice(AudioDevice& device, SoundCardAudio& card, std::string& serverName)
{
    if (device.deviceName.empty())
        return true;
    NameSearch search;
    search.card = &card;
    search.wanted = device.deviceName;
    pa_operation* listing = device.direction == AudioDirection::Capture
                                ? pa_context_get_source_info_list(card.server, OnSourceCandidate, &search)
                                : pa_context_get_sink_info_list(card.server, OnSinkCandidate, &search);
    WaitOperation(card, listing);
    serverName = search.byDescription.empty() ? search.byName : search.byDescription;
    if (serverName.empty())
        device.errorDetail = "no audio device named '" + device.deviceName + "'";
    return !serverName.empty();
}

std::uint32_t BytesOf(const AudioFormat& format, int milliseconds)
{
    const std::int64_t frameBytes = static_cast<std::int64_t>(format.channels) * 2;
    return static_cast<std::uint32_t>(
        std::max<std::int64_t>(frameBytes, format.sampleRate * milliseconds / 1000 * frameBytes));
}

// Owner thread, loop locked: the stream, connected to `serverName` (empty:
// the default device).
bool ConnectStream(AudioDevice& device, SoundCardAudio& card, const std::string& serverName)
{
    pa_sample_spec sampleFormat;
    sampleFormat.format = PA_SAMPLE_S16LE;
    sampleFormat.rate = static_cast<std::uint32_t>(device.format.sampleRate);
    sampleFormat.channels = static_cast<std::uint8_t>(device.format.channels);
    if (!pa_sample_spec_valid(&sampleFormat))
        return false;
    const bool capture = device.direction == AudioDirection::Capture;
    card.stream = pa_stream_new(card.server, capture ? "capture" : "playback", &sampleFormat, nullptr);
    if (!card.stream)
        return false;
    pa_stream_set_state_callback(card.stream, OnStreamState, &card);
    pa_buffer_attr attr;
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(-1);
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(-1);
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY);
    const char* target = serverName.empty() ? nullptr : serverName.c_str();
    int connected;
    if (capture) {
        attr.fragsize = BytesOf(device.format, device.latencyMilliseconds > 0 ? device.latencyMilliseconds
                                                                              : CAPTURE_FRAGMENT_MILLISECONDS);
        pa_stream_set_read_callback(card.stream, OnStreamData, &card);
        connected = pa_stream_connect_record(card.stream, target, &attr, flags);
    } else {
        attr.tlength = BytesOf(device.format, device.latencyMilliseconds > 0 ? device.latencyMilliseconds
                                                                             : PLAYBACK_LATENCY_MILLISECONDS);
        pa_stream_set_write_callback(card.stream, OnStreamData, &card);
        pa_stream_set_underflow_callback(card.stream, OnUnderflow, &card);
        connected = pa_stream_connect_playback(card.stream, target, &attr, flags, nullptr, nullptr);
    }
    if (connected < 0)
        return false;
    return WaitLocked(card, [&](bool& result) {
        const pa_stream_state_t state = pa_stream_get_state(card.stream);
        result = state == PA_STREAM_READY;
        return result || !PA_STREAM_IS_GOOD(state);
    });
}

AudioResult OpenLocked(AudioDevice& device, SoundCardAudio& card)
{
    if (!Connect(device, card))
        return AUDIO_NO_DEVICE;
    std::string serverName;
    if (!FindDevice(device, card, serverName))
        return AUDIO_NO_DEVICE;
    if (!ConnectStream(device, card, serverName))
        return AUDIO_NO_DEVICE;
    return AUDIO_OK;
}

// Capture, loop locked: the server's fragments into the queued buffers.
void MoveCapturedSamples(AudioDevice& device, SoundCardAudio& card)
{
    for (;;) {
        const void* data = nullptr;
        std::size_t size = 0;
        if (pa_stream_readable_size(card.stream) == 0 || pa_stream_peek(card.stream, &data, &size) < 0 || size == 0)
            return;
        std::size_t taken = 0;
        while (taken < size) {
            const std::size_t left = size - taken;
            if (!device.started || device.queue.empty()) {
                if (device.started)
                    device.lostCaptureBytes += static_cast<std::int64_t>(left);
                break;
            }
            AudioBuffer& buffer = device.buffers[static_cast<std::size_t>(device.queue.front())];
            const std::size_t count =
                std::min(left, static_cast<std::size_t>(buffer.lengthBytes - buffer.recordedBytes));
            // A hole in the server's record (data == nullptr) is silence.
            if (data)
                std::memcpy(buffer.data + buffer.recordedBytes, static_cast<const unsigned char*>(data) + taken, count);
            else
                std::memset(buffer.data + buffer.recordedBytes, 0, count);
            buffer.recordedBytes += static_cast<int>(count);
            taken += count;
            if (buffer.recordedBytes == buffer.lengthBytes)
                AudioCompleteOldest(device);
        }
        pa_stream_drop(card.stream);
    }
}

// Playback, loop locked: the queued buffers, oldest first, as far as the
// server has room, in one write (the beacon's buffers are one symbol each).
void WriteQueuedSamples(AudioDevice& device, SoundCardAudio& card)
{
    std::size_t room = pa_stream_writable_size(card.stream);
    if (device.queue.empty() || room == 0 || room == static_cast<std::size_t>(-1))
        return;
    void* block = nullptr;
    if (pa_stream_begin_write(card.stream, &block, &room) < 0 || !block)
        return;
    auto* out = static_cast<unsigned char*>(block);
    std::size_t filled = 0;
    while (filled < room && !device.queue.empty()) {
        AudioBuffer& buffer = device.buffers[static_cast<std::size_t>(device.queue.front())];
        const std::size_t count =
            std::min(room - filled, static_cast<std::size_t>(buffer.lengthBytes - buffer.recordedBytes));
        std::memcpy(out + filled, buffer.data + buffer.recordedBytes, count);
        filled += count;
        buffer.recordedBytes += static_cast<int>(count);  // bytes taken so far
        if (buffer.recordedBytes == buffer.lengthBytes)
            AudioCompleteOldest(device);
    }
    if (pa_stream_write(card.stream, block, filled, nullptr, 0, PA_SEEK_RELATIVE) < 0)
        return;
    if (card.corked) {
        card.corked = false;
        pa_operation* resume = pa_stream_cork(card.stream, 0, nullptr, nullptr);
        if (resume)
            pa_operation_unref(resume);
    }
}

std::unique_ptr<SoundCardAudio, SoundCardAudioDeleter> NewSoundCard()
{
    std::unique_ptr<SoundCardAudio, SoundCardAudioDeleter> card(new SoundCardAudio);
    card->context = new QObject;
    return card;
}

}  // namespace

void InitSoundCardAudio(AudioDevice& device, const std::string& deviceName)
{
    InitAudioDevice(device, AudioBackend::SoundCard);
    device.deviceName = deviceName;
    device.soundCard = NewSoundCard();
}

void DeliverAudioEventsOnGuiThread(AudioDevice& device)
{
    if (!device.soundCard)
        device.soundCard = NewSoundCard();
    QObject* context = device.soundCard->context;
    device.requestDelivery = [&device, context] {
        QMetaObject::invokeMethod(
            context, [&device] { AudioDeliverEvents(device); }, Qt::QueuedConnection);
    };
}

AudioResult SoundCardOpen(AudioDevice& device)
{
    if (!device.soundCard)
        device.soundCard = NewSoundCard();
    SoundCardAudio& card = *device.soundCard;
    ReleaseConnection(card);
    card.owner = &device;
    card.failed = false;
    card.failureTold = false;
    card.corked = false;
    card.underflows = 0;
    card.loop = pa_threaded_mainloop_new();
    if (!card.loop || pa_threaded_mainloop_start(card.loop) < 0) {
        if (card.loop)
            pa_threaded_mainloop_free(std::exchange(card.loop, nullptr));
        return AUDIO_NO_DEVICE;
    }
    pa_threaded_mainloop_lock(card.loop);
    const AudioResult result = OpenLocked(device, card);
    pa_threaded_mainloop_unlock(card.loop);
    if (result != AUDIO_OK) {
        ReleaseConnection(card);
        return result;
    }
    card.failed = false;  // a stream made ready after all
    return AUDIO_OK;
}

void SoundCardClose(AudioDevice& device)
{
    if (device.soundCard)
        ReleaseConnection(*device.soundCard);
}

void SoundCardReset(AudioDevice& device)
{
    SoundCardAudio* card = device.soundCard.get();
    if (!card || !card->stream || device.direction != AudioDirection::Playback)
        return;
    pa_threaded_mainloop_lock(card->loop);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(card->stream))) {
        // Paused and emptied: the output is silent, not starved, until the next buffer.
        for (pa_operation* operation :
             {pa_stream_cork(card->stream, 1, nullptr, nullptr), pa_stream_flush(card->stream, nullptr, nullptr)})
            if (operation)
                pa_operation_unref(operation);
        card->corked = true;
    }
    pa_threaded_mainloop_unlock(card->loop);
}

void SoundCardBufferQueued(AudioDevice& device)
{
    // Playback: served from the event loop, so that a burst of queued buffers goes out in one write.
    SoundCardAudio* card = device.soundCard.get();
    if (card && card->stream && device.direction == AudioDirection::Playback)
        Wake(*card);
}

void SoundCardServe(AudioDevice& device)
{
    SoundCardAudio* card = device.soundCard.get();
    if (!card || !card->stream)
        return;
    card->serviceQueued = false;
    if (card->failed) {
        if (!card->failureTold) {
            card->failureTold = true;
            // A stream ends with its connection when the server goes; alone, when its device goes.
            pa_threaded_mainloop_lock(card->loop);
            const bool serverUp = PA_CONTEXT_IS_GOOD(pa_context_get_state(card->server));
            pa_threaded_mainloop_unlock(card->loop);
            device.errorDetail = serverUp ? DEVICE_GONE_TEXT : LOST_TEXT;
            AudioPostError(device, device.errorDetail);
        }
        return;
    }
    pa_threaded_mainloop_lock(card->loop);
    if (device.direction == AudioDirection::Capture)
        MoveCapturedSamples(device, *card);
    else
        WriteQueuedSamples(device, *card);
    pa_threaded_mainloop_unlock(card->loop);
    device.playbackUnderruns += card->underflows.exchange(0);
}

void SoundCardAudioDeleter::operator()(SoundCardAudio* card) const
{
    // The loop thread stops first: nothing queues a service any more.
    ReleaseConnection(*card);
    delete std::exchange(card->context, nullptr);
    delete card;
}
