#include "audio_soundcard.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QAudioSource>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QIODevice>
#include <QMediaDevices>
#include <QMetaObject>
#include <QPointer>
#include <QThread>

#if defined(__SANITIZE_ADDRESS__)
#define LEAK_CHECK_AT_EXIT 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LEAK_CHECK_AT_EXIT 1
#endif
#endif
#if defined(LEAK_CHECK_AT_EXIT)
#include <sanitizer/lsan_interface.h>
#endif

#include <stdlib.h>  // on_exit

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Serves the queued playback buffers to the sink; a thin adaptor over
// SoundCardPull.
class QueuedBufferReader final : public QIODevice {
public:
    explicit QueuedBufferReader(AudioDevice& device) : device_(device) {}
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    AudioDevice& device_;
};

}  // namespace

struct SoundCardAudio {
    // Context of the queued event deliveries and deferred releases: deleted
    // first when the card goes, so that none of them runs on a dead device.
    QObject* context = nullptr;
    QAudioSink* sink = nullptr;        // playback, while open
    QAudioSource* source = nullptr;    // capture, while open
    QPointer<QIODevice> input;         // the source's push device (the source may delete it when it fails)
    QueuedBufferReader* reader = nullptr;
    // Stopped streams (and the reader) waiting to be deleted from the event
    // loop. A Qt stream's destructor runs the event loop itself, so deleting
    // one from inside an audio event handler would deliver further events,
    // and call the handler again, in the middle of the deletion.
    std::vector<QObject*> retired;
    bool releaseScheduled = false;     // a deferred deletion of `retired` is queued
    bool dry = true;                   // playback: the queue is empty (an underrun is counted once per spell)
    bool everQueued = false;           // playback: a buffer has been served since the open
    bool closing = false;              // our own stop: its state change is no failure
};

namespace {

// Copies queued playback buffers, oldest first, into Qt's request. Returns 0
// when none is queued: the sink then plays nothing until the next request.
qint64 SoundCardPull(AudioDevice& device, char* data, qint64 maxSize)
{
    SoundCardAudio& card = *device.soundCard;
    qint64 copied = 0;
    while (copied < maxSize && !device.queue.empty()) {
        AudioBuffer& buffer = device.buffers[static_cast<std::size_t>(device.queue.front())];
        const qint64 count = std::min<qint64>(maxSize - copied, buffer.lengthBytes - buffer.recordedBytes);
        std::memcpy(data + copied, buffer.data + buffer.recordedBytes, static_cast<std::size_t>(count));
        copied += count;
        buffer.recordedBytes += static_cast<int>(count);  // bytes taken so far
        if (buffer.recordedBytes == buffer.lengthBytes)
            AudioCompleteOldest(device);
    }
    if (copied > 0) {
        card.dry = false;
        card.everQueued = true;
    } else if (!card.dry && card.everQueued) {
        card.dry = true;
        ++device.playbackUnderruns;
    }
    return copied;
}

qint64 QueuedBufferReader::readData(char* data, qint64 maxSize)
{
    return SoundCardPull(device_, data, maxSize);
}

// Moves what the source has captured into the queued buffers, in order.
void SoundCardPush(AudioDevice& device)
{
    SoundCardAudio& card = *device.soundCard;
    if (!card.input)
        return;
    for (;;) {
        if (!device.started || device.queue.empty()) {
            char scratch[4096];
            const qint64 count = card.input->read(scratch, sizeof scratch);
            if (count <= 0)
                return;
            if (device.started)
                device.lostCaptureBytes += count;
            continue;
        }
        AudioBuffer& buffer = device.buffers[static_cast<std::size_t>(device.queue.front())];
        const qint64 count = card.input->read(reinterpret_cast<char*>(buffer.data) + buffer.recordedBytes,
                                              buffer.lengthBytes - buffer.recordedBytes);
        if (count <= 0)
            return;
        buffer.recordedBytes += static_cast<int>(count);
        if (buffer.recordedBytes == buffer.lengthBytes)
            AudioCompleteOldest(device);
    }
}

// Qt Multimedia 6.4 tears its sound-server connections down after main has
// returned, releasing them without holding their loop's lock while the loop's
// thread still runs: now and then a program that has finished everything
// aborts inside the sound library there, its exit status lost. By then every
// file of ours is closed and every stream stopped, so the process ends just
// before that teardown, with the status main returned.
void EndBeforeToolkitAudioTeardown(int status, void*)
{
    std::fflush(nullptr);
#if defined(LEAK_CHECK_AT_EXIT)
    // The sanitizer's own check at exit, and its failing status, come later.
    constexpr int LEAKS_FOUND_STATUS = 23;
    if (__lsan_do_recoverable_leak_check() != 0)
        status = LEAKS_FOUND_STATUS;
#endif
    std::_Exit(status);
}

// Exit handlers run last registered first, and each of the toolkit's two
// connections (the device lists' and the streams') registers its teardown as
// it is made: called once each connection exists, so that ours comes first.
enum class ToolkitConnection { DeviceLists, Streams };

void SkipToolkitAudioTeardown(ToolkitConnection connection)
{
    static bool registered[2] = {false, false};
    bool& done = registered[static_cast<int>(connection)];
    if (!done)
        done = on_exit(EndBeforeToolkitAudioTeardown, nullptr) == 0;
}

template <typename T>
T AfterDeviceLists(T answer)
{
    SkipToolkitAudioTeardown(ToolkitConnection::DeviceLists);
    return answer;
}

QAudioDevice FindDevice(AudioDirection direction, const std::string& name)
{
    const bool capture = direction == AudioDirection::Capture;
    if (name.empty())
        return AfterDeviceLists(capture ? QMediaDevices::defaultAudioInput() : QMediaDevices::defaultAudioOutput());
    const QList<QAudioDevice> devices = AfterDeviceLists(capture ? QMediaDevices::audioInputs() : QMediaDevices::audioOutputs());
    const QString wanted = QString::fromStdString(name);
    for (const QAudioDevice& candidate : devices)
        if (candidate.description() == wanted)
            return candidate;
    for (const QAudioDevice& candidate : devices)
        if (QString::fromUtf8(candidate.id()) == wanted)
            return candidate;
    return {};
}

QAudioFormat QtFormat(const AudioFormat& format)
{
    QAudioFormat qtFormat;
    qtFormat.setSampleRate(format.sampleRate);
    qtFormat.setChannelCount(format.channels);
    qtFormat.setSampleFormat(QAudioFormat::Int16);
    return qtFormat;
}

const char* StreamErrorText(QAudio::Error error)
{
    switch (error) {
    case QAudio::OpenError: return "The audio device cannot be opened.";
    case QAudio::IOError: return "Reading or writing the audio device failed.";
    case QAudio::UnderrunError: return "The audio device ran out of data.";
    case QAudio::FatalError: return "The connection to the sound server was lost.";
    case QAudio::NoError: break;
    }
    return "The audio device failed.";
}

void WatchState(AudioDevice& device, QAudio::State state, QAudio::Error error)
{
    SoundCardAudio& card = *device.soundCard;
    if (card.closing || state != QAudio::StoppedState || error == QAudio::NoError)
        return;
    device.errorDetail = StreamErrorText(error);
    AudioPostError(device, device.errorDetail);
}

// When a stream was last closed; the server's answers follow it.
QElapsedTimer& LastStreamClosed()
{
    static QElapsedTimer clock;
    return clock;
}

void DeleteRetired(SoundCardAudio& card)
{
    card.releaseScheduled = false;
    std::vector<QObject*> retired;
    retired.swap(card.retired);  // a destructor's own event loop may retire more meanwhile
    for (QObject* object : retired)
        delete object;
}

// Stops the streams and hands them to a deferred deletion. The card forgets
// them first, so that a handler called again meanwhile finds nothing to stop.
void ReleaseStreams(SoundCardAudio& card)
{
    QAudioSink* sink = std::exchange(card.sink, nullptr);
    QAudioSource* source = std::exchange(card.source, nullptr);
    QueuedBufferReader* reader = std::exchange(card.reader, nullptr);
    card.input = nullptr;
    card.closing = true;
    if (sink) {
        QObject::disconnect(sink, &QAudioSink::stateChanged, nullptr, nullptr);
        sink->stop();
        card.retired.push_back(sink);
    }
    if (source) {
        QObject::disconnect(source, &QAudioSource::stateChanged, nullptr, nullptr);
        source->stop();
        card.retired.push_back(source);
    }
    if (reader)
        card.retired.push_back(reader);  // after the sink that reads it
    if (sink || source)
        LastStreamClosed().start();
    card.closing = false;
    if (!card.retired.empty() && !card.releaseScheduled && card.context) {
        card.releaseScheduled = true;
        SoundCardAudio* owner = &card;
        QMetaObject::invokeMethod(card.context, [owner] { DeleteRetired(*owner); }, Qt::QueuedConnection);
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
        QMetaObject::invokeMethod(context, [&device] { AudioDeliverEvents(device); }, Qt::QueuedConnection);
    };
}

AudioResult SoundCardOpen(AudioDevice& device)
{
    if (!device.soundCard)
        device.soundCard = NewSoundCard();
    SoundCardAudio& card = *device.soundCard;
    const QAudioDevice target = FindDevice(device.direction, device.deviceName);
    if (target.isNull()) {
        device.errorDetail = device.deviceName.empty() ? "" : "no audio device named '" + device.deviceName + "'";
        return AUDIO_NO_DEVICE;
    }
    const QAudioFormat format = QtFormat(device.format);
    if (!target.isFormatSupported(format))
        return AUDIO_NO_DEVICE;
    card.dry = true;
    card.everQueued = false;
    AudioDevice* owner = &device;
    if (device.direction == AudioDirection::Playback) {
        card.sink = new QAudioSink(target, format);
        // About 100 ms inside the sound server: enough against scheduling
        // jitter, short against the 0.625 s of queued symbol buffers.
        card.sink->setBufferSize(device.format.sampleRate * 2 * device.format.channels / 10);
        QAudioSink* sink = card.sink;
        QObject::connect(sink, &QAudioSink::stateChanged, sink, [owner, sink](QAudio::State state) {
            WatchState(*owner, state, sink->error());
        });
        card.reader = new QueuedBufferReader(device);
        card.reader->open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        card.sink->start(card.reader);
        SkipToolkitAudioTeardown(ToolkitConnection::Streams);
        // A failed start emits no signal: its error is there at once.
        if (card.sink->error() != QAudio::NoError) {
            ReleaseStreams(card);
            return AUDIO_NO_DEVICE;
        }
    } else {
        card.source = new QAudioSource(target, format);
        QAudioSource* source = card.source;
        QObject::connect(source, &QAudioSource::stateChanged, source, [owner, source](QAudio::State state) {
            WatchState(*owner, state, source->error());
        });
        card.input = card.source->start();
        SkipToolkitAudioTeardown(ToolkitConnection::Streams);
        if (!card.input || card.source->error() != QAudio::NoError) {
            ReleaseStreams(card);
            return AUDIO_NO_DEVICE;
        }
        QObject::connect(card.input, &QIODevice::readyRead, card.source, [owner] { SoundCardPush(*owner); });
    }
    return AUDIO_OK;
}

void SoundCardClose(AudioDevice& device)
{
    ReleaseStreams(*device.soundCard);
}

void SoundCardAudioDeleter::operator()(SoundCardAudio* card) const
{
    // No delivery or deferred deletion may run on this card any more.
    delete std::exchange(card->context, nullptr);
    if (QCoreApplication::instance()) {
        ReleaseStreams(*card);
        DeleteRetired(*card);
    }
    delete card;
}

void SettleSoundCardAudio()
{
    const QElapsedTimer& closed = LastStreamClosed();
    if (!QCoreApplication::instance())
        return;
    while (closed.isValid() && closed.elapsed() < SOUND_SERVER_SETTLE_MILLISECONDS) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    QCoreApplication::processEvents();  // deferred deletions of streams closed just now
}

std::vector<std::string> SoundCardListDevices(AudioDirection direction)
{
    const bool capture = direction == AudioDirection::Capture;
    const QList<QAudioDevice> devices = AfterDeviceLists(capture ? QMediaDevices::audioInputs() : QMediaDevices::audioOutputs());
    // Qt 6.4 leaves isDefault() unset on the sound server's default source;
    // the default device it hands out is the right one.
    const QByteArray defaultId = (capture ? QMediaDevices::defaultAudioInput() : QMediaDevices::defaultAudioOutput()).id();
    std::vector<std::string> names;
    for (const QAudioDevice& device : devices) {
        std::string line = device.description().toStdString() + "  [" + device.id().toStdString() + "]";
        if (device.isDefault() || device.id() == defaultId)
            line += "  (default)";
        names.push_back(line);
    }
    return names;
}
