#include "sound_server_retry.h"

#include <atomic>
#include <cstdio>

#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <QPointer>
#include <QString>

namespace {

// The toolkit's names: its connection object's class, the slot that connects,
// and the warning printed when a connection fails without a further try.
constexpr const char* CONNECTION_CLASS = "QPulseAudioEngine";
constexpr const char* CONNECT_SLOT = "prepare()";
constexpr const char* GAVE_UP_TEXT = "pa_context_connect() failed";

struct SoundServerWatch {
    QPointer<QObject> connection;        // the toolkit's connection object, once seen
    std::atomic<bool> gaveUp{false};     // it failed to connect and will not try again
    QtMessageHandler earlierHandler = nullptr;
    bool running = false;
};

SoundServerWatch& Watch()
{
    static SoundServerWatch watch;
    return watch;
}

// The toolkit tells its connection object of a loss through a queued call;
// any event to it on the GUI thread identifies it.
class ConnectionSpotter : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* target, QEvent* event) override
    {
        SoundServerWatch& watch = Watch();
        if (!watch.connection && event->type() == QEvent::MetaCall &&
            qstrcmp(target->metaObject()->className(), CONNECTION_CLASS) == 0 &&
            target->metaObject()->indexOfMethod(CONNECT_SLOT) >= 0)
            watch.connection = target;
        return false;
    }
};

// May run on any thread.
void NoteMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    SoundServerWatch& watch = Watch();
    if (text.contains(QLatin1String(GAVE_UP_TEXT)))
        watch.gaveUp = true;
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
    if (!watch.connection || !watch.gaveUp.exchange(false))
        return false;
    // Connects at once; a server still away fails it again (and sets gaveUp).
    return QMetaObject::invokeMethod(watch.connection, "prepare", Qt::DirectConnection);
}

bool SoundServerReconnectable()
{
    return !Watch().connection.isNull();
}
