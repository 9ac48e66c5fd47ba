#include "sound_server_retry.h"

#include <array>
#include <cstdio>
#include <mutex>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <QPointer>
#include <QString>

namespace {

// The toolkit's names: its connection objects' class, the slot that connects,
// the class of its delayed calls (its own try 3 s after a loss is one), and
// what it prints when a try fails.
constexpr const char* CONNECTION_CLASS = "QPulseAudioEngine";
constexpr const char* CONNECT_SLOT = "prepare()";
constexpr const char* DELAYED_CALL_CLASS = "QSingleShotTimer";
constexpr const char* GAVE_UP_TEXT = "pa_context_connect() failed";  // no further try follows
constexpr const char* TRY_AGAIN_TEXT = "Connection failure";         // a try follows in 3 s

// Two in Qt Multimedia 6.4 (the device lists' and the streams'); room to spare.
constexpr int MAX_CONNECTIONS = 4;

enum class Link {
    Up,       // connected (or connecting on its own)
    TryDue,   // lost; the toolkit's own try is due
    Down,     // lost and no try due: ours to ask
};

struct Connection {
    QPointer<QObject> object;  // the toolkit's connection object
    Link link = Link::Up;
};

struct SoundServerWatch {
    std::mutex lock;                  // links and `asking`: messages may come on any thread
    std::array<Connection, MAX_CONNECTIONS> connections;
    int count = 0;                    // connections seen so far
    int asking = -1;                  // the connection asked to connect right now, or -1
    QtMessageHandler earlierHandler = nullptr;
    bool running = false;
};

SoundServerWatch& Watch()
{
    static SoundServerWatch watch;
    return watch;
}

bool IsConnectionObject(const QObject* target)
{
    return qstrcmp(target->metaObject()->className(), CONNECTION_CLASS) == 0 &&
           target->metaObject()->indexOfMethod(CONNECT_SLOT) >= 0;
}

// The toolkit reports a loss to a connection object through a queued call,
// which then has its own try made 3 s later.
void NoteLoss(SoundServerWatch& watch, QObject* object)
{
    std::lock_guard guard(watch.lock);
    for (int i = 0; i < watch.count; ++i)
        if (watch.connections[i].object == object) {
            watch.connections[i].link = Link::TryDue;
            return;
        }
    if (watch.count < MAX_CONNECTIONS)
        watch.connections[watch.count++] = Connection{object, Link::TryDue};
}

// The toolkit's own try is cancelled as its delay ends, and the connection is
// ours to ask from then on: which connection a failed try belongs to is then
// always known (the toolkit's message does not say), so none is forgotten.
// (The objects are only touched on the GUI thread, this one.)
void TakeOverTry(SoundServerWatch& watch, QObject* delayedCall)
{
    for (int i = 0; i < watch.count; ++i) {
        Connection& connection = watch.connections[i];
        if (connection.object &&
            QObject::disconnect(delayedCall, SIGNAL(timeout()), connection.object, SLOT(prepare()))) {
            std::lock_guard guard(watch.lock);
            connection.link = Link::Down;
        }
    }
}

class ConnectionSpotter : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* target, QEvent* event) override
    {
        if (event->type() == QEvent::MetaCall && IsConnectionObject(target))
            NoteLoss(Watch(), target);
        else if (event->type() == QEvent::Timer && target->parent() == QAbstractEventDispatcher::instance() &&
                 qstrcmp(target->metaObject()->className(), DELAYED_CALL_CLASS) == 0)
            TakeOverTry(Watch(), target);
        return false;
    }
};

// A try has failed: the one asked now, or else (a toolkit whose own tries
// could not be taken over) any whose try was due.
void NoteFailedTry(SoundServerWatch& watch, Link link)
{
    std::lock_guard guard(watch.lock);
    if (watch.asking >= 0) {
        watch.connections[watch.asking].link = link;
        return;
    }
    if (link == Link::Down)
        for (int i = 0; i < watch.count; ++i)
            if (watch.connections[i].link == Link::TryDue)
                watch.connections[i].link = Link::Down;
}

// May run on any thread.
void NoteMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    SoundServerWatch& watch = Watch();
    if (text.contains(QLatin1String(GAVE_UP_TEXT)))
        NoteFailedTry(watch, Link::Down);
    else if (text.contains(QLatin1String(TRY_AGAIN_TEXT)))
        NoteFailedTry(watch, Link::TryDue);
    if (watch.earlierHandler)
        watch.earlierHandler(type, context, text);
    else
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
}

}  // namespace

void WatchSoundServerConnection()
{
    SoundServerWatch& watch = Watch();
    if (watch.running || !QCoreApplication::instance())
        return;
    watch.running = true;
    QCoreApplication::instance()->installEventFilter(new ConnectionSpotter(QCoreApplication::instance()));
    watch.earlierHandler = qInstallMessageHandler(NoteMessage);
}

bool ReconnectSoundServer()
{
    SoundServerWatch& watch = Watch();
    bool asked = false;
    for (int i = 0; i < watch.count; ++i) {
        QPointer<QObject> object;
        {
            std::lock_guard guard(watch.lock);
            if (watch.connections[i].link != Link::Down || !watch.connections[i].object)
                continue;
            object = watch.connections[i].object;
            watch.connections[i].link = Link::Up;  // unless the try says otherwise
            watch.asking = i;
        }
        // Connects at once (the lock is free: a failure's message comes
        // back on this thread); a server still away fails it again.
        QMetaObject::invokeMethod(object, "prepare", Qt::DirectConnection);
        std::lock_guard guard(watch.lock);
        watch.asking = -1;
        asked = true;
    }
    return asked;
}

bool SoundServerReconnectable()
{
    SoundServerWatch& watch = Watch();
    std::lock_guard guard(watch.lock);
    return watch.count > 0;
}
