#include "platform/desktop/PortalBus.h"

#include "platform/core/BackgroundWork.h"
#include "platform/desktop/BusAddress.h"
#include "platform/process/Confinement.h"
#include "platform/process/HelperProcess.h"

#include <QDBusError>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMetaMethod>
#include <QRandomGenerator>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

Q_LOGGING_CATEGORY(lcPortalBus, "lumra.portal")

#ifndef LUMRA_BUS_RELAY_BUILT
#define LUMRA_BUS_RELAY_BUILT ""
#endif

namespace lumra {

namespace {

constexpr std::chrono::milliseconds firstBackOff {1000};
constexpr std::chrono::milliseconds longestBackOff {5 * 60 * 1000};
constexpr std::chrono::minutes settledAfter {1};
// Long enough for a bus busy starting a session.
constexpr std::chrono::milliseconds answerWithin {5000};

// Whether the session bus at `address` (empty: the runtime folder's) answers at all.
bus::Answer sessionBusAnswer(const QString& address)
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    const std::string where = address.isEmpty() ? std::string("unix:runtime=yes") : address.toStdString();
    return bus::whetherBusAnswers(where, runtime.toStdString(), answerWithin);
}

} // namespace

QList<RelayProcess> relayProcesses()
{
    QList<RelayProcess> found;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile children(tasks.filePath(task + QLatin1String("/children")));
        if (!children.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& word : children.readAll().split(' ')) {
            const pid_t pid = pid_t(word.trimmed().toInt());
            QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
            if (pid <= 0 || !stat.open(QIODevice::ReadOnly))
                continue;
            // "<pid> (<name>) <state> ...": the name may hold a ")" itself.
            const QByteArray line = stat.readLine();
            const qsizetype open = line.indexOf('(');
            const qsizetype close = line.lastIndexOf(')');
            if (open > 0 && close > open && line.mid(open + 1, close - open - 1) == "lumra-bus-relay")
                found.append({pid, line.mid(close + 2, 1) == "Z"});
        }
    }
    return found;
}

struct PortalConnection::Attempt {
    QDBusConnection bus {QString()};
    pid_t relay = 0;
    QString error; // empty: the connection is up
};

namespace {

// The relay, started with `listening` as its standard input to take Lumra's connection on it and
// only the settings it needs: 0 when it could not be.
pid_t startRelay(const QString& relay, const QString& address, int listening)
{
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_adddup2(&files, listening, STDIN_FILENO);
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&files, STDERR_FILENO + 1);
    posix_spawnattr_t attributes;
    process::initSpawnAttributes(&attributes, false);
    QByteArray program = QFile::encodeName(relay);
    QByteArray name("lumra-bus-relay");
    QByteArray reach = address.toUtf8();
    char* arguments[] {name.data(), reach.data(), nullptr};
    QList<QByteArray> settings;
    for (const char* kept : {"XDG_RUNTIME_DIR", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
        if (qEnvironmentVariableIsSet(kept))
            settings.append(QByteArray(kept) + '=' + qgetenv(kept));
    }
    std::vector<char*> environment;
    for (QByteArray& setting : settings)
        environment.push_back(setting.data());
    environment.push_back(nullptr);
    pid_t started = 0;
    const int failed = process::spawn(&started, program.constData(), &files, &attributes, arguments, environment.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&files);
    if (failed != 0) {
        qCWarning(lcPortalBus).noquote() << "the relay to the desktop portal could not be started:" << std::strerror(failed);
        return 0;
    }
    return started;
}

// A listening socket of a name no one can guess, held only by the relay once started: Lumra's
// connection then reaches the relay or, should it have ended, nothing. -1 when it cannot be made.
int relaySocket(QByteArray* name)
{
    const int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listening < 0)
        return -1;
    quint64 random[2];
    QRandomGenerator::system()->fillRange(random);
    *name = "lumra-portal-" + QByteArray::number(qint64(::getpid())) + '-' + QByteArray::number(random[0], 16)
            + QByteArray::number(random[1], 16);
    sockaddr_un where {};
    where.sun_family = AF_UNIX;
    std::memcpy(where.sun_path + 1, name->constData(), size_t(name->size())); // abstract: no file to take
    const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name->size());
    if (::bind(listening, reinterpret_cast<sockaddr*>(&where), length) != 0 || ::listen(listening, 4) != 0) {
        ::close(listening);
        return -1;
    }
    return listening;
}

void reap(pid_t child)
{
    ::kill(child, SIGKILL);
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// Runs on the worker: connects through a relay it starts itself, on the lane that starts Lumra's
// programs. D-Bus's own way to start one forks from Qt's D-Bus thread, and a child forked from a
// process with threads may deadlock before it execs, holding every D-Bus use of Lumra's with it.
PortalConnection::Attempt attemptConnection(const QString& address, const QString& relay, const QString& name)
{
    PortalConnection::Attempt attempt;
    // A bus that does not answer would hold Qt's D-Bus thread, and with it the exit, for good; one
    // that takes no connection leaves the relay nothing to do.
    if (const bus::Answer answer = sessionBusAnswer(address); answer != bus::Answer::answers) {
        attempt.error = answer == bus::Answer::silent ? QStringLiteral("the session bus does not answer")
                                                      : QStringLiteral("the session bus takes no connection");
        return attempt;
    }
    QByteArray socketName;
    const int listening = relaySocket(&socketName);
    if (listening < 0) {
        attempt.error = QStringLiteral("no socket for the relay: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return attempt;
    }
    const pid_t started = startRelay(relay, address, listening);
    ::close(listening);
    if (started == 0) {
        attempt.error = QStringLiteral("the relay could not be started");
        return attempt;
    }
    attempt.bus = QDBusConnection::connectToBus(QStringLiteral("unix:abstract=") + QString::fromLatin1(socketName), name);
    if (!attempt.bus.isConnected())
        attempt.error = attempt.bus.lastError().message();
    const bool ended = ::waitpid(started, nullptr, WNOHANG) != 0;
    if (attempt.error.isEmpty() && ended)
        attempt.error = QStringLiteral("the relay ended as it started");
    if (attempt.error.isEmpty()) {
        // Whoever attached to it or its carrier as they started could speak to Lumra as the bus.
        QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(started));
        pid_t tracer = process::strangeTracerOf(started);
        if (tracer == 0 && children.open(QIODevice::ReadOnly))
            tracer = process::strangeTracerOf(pid_t(children.readAll().trimmed().toInt()));
        if (tracer != 0)
            attempt.error = QStringLiteral("process %1 attached to its relay as it started").arg(tracer);
    }
    if (attempt.error.isEmpty()) {
        attempt.relay = started;
        return attempt;
    }
    if (!ended)
        reap(started);
    attempt.bus = QDBusConnection(QString());
    QDBusConnection::disconnectFromBus(name);
    return attempt;
}

} // namespace

void settleSessionBus()
{
    const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    if (address.isEmpty() && qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        return; // nothing to ask: Qt fails at once, or libdbus starts a bus for the X display
    if (sessionBusAnswer(QString::fromUtf8(address)) != bus::Answer::silent)
        return;
    qCWarning(lcPortalBus) << "the session bus does not answer: Lumra goes on without it (the desktop portal is tried"
                              " again later; the tray icon, notifications and the file manager come back when Lumra is next started)";
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/dev/null");
    (void)QDBusConnection::sessionBus();
    // Programs Lumra starts get the address as it was.
    if (address.isNull())
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    else
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
}

PortalConnection& PortalConnection::instance()
{
    static PortalConnection* const connection = new PortalConnection; // for the whole run
    return *connection;
}

PortalConnection::PortalConnection()
    : m_name(QStringLiteral("lumra-portal"))
    , m_bus(QString())
    , m_renewal(new QTimer(this))
{
    m_renewal->setSingleShot(true);
    connect(m_renewal, &QTimer::timeout, this, [this] {
        // Only for those listening; anyone else connects anew at the next use.
        if (isSignalConnected(QMetaMethod::fromSignal(&PortalConnection::renewed)) && !m_bus.isConnected() && m_relay == 0
            && !m_connecting)
            connectAnew();
    });
}

PortalConnection::~PortalConnection()
{
    m_relayEnds.reset();
    if (m_relayHandle >= 0)
        ::close(m_relayHandle);
}

QDBusConnection PortalConnection::bus()
{
    if (!m_tried) {
        m_tried = true;
        QString relay;
        QString address;
        m_direct = !relayTo(&relay, &address);
    }
    if (m_direct)
        return QDBusConnection::sessionBus();
    // A relay's end is seen to first (relayEnded), then the back-off waited out.
    if (!m_bus.isConnected() && m_relay == 0 && !m_connecting && std::chrono::steady_clock::now() >= m_notBefore)
        connectAnew();
    return m_bus;
}

bool PortalConnection::relayTo(QString* relay, QString* address)
{
    *address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    if (address->isEmpty() && QFileInfo::exists(qEnvironmentVariable("XDG_RUNTIME_DIR") + QLatin1String("/bus")))
        *address = QStringLiteral("unix:runtime=yes");
    if (address->isEmpty())
        return false; // no session bus to relay to
    *relay = process::HelperProcess::findProgram("lumra-bus-relay", QStringLiteral(LUMRA_BUS_RELAY_BUILT),
                                                 "the desktop portal (global shortcuts, light or dark) is out of reach");
    return !relay->isEmpty();
}

void PortalConnection::connectAnew()
{
    QString relay;
    QString address;
    m_connecting = relayTo(&relay, &address) && onWorker([this, relay, address, name = m_name] {
        const Attempt attempt = attemptConnection(address, relay, name);
        QMetaObject::invokeMethod(this, [this, attempt] { connected(attempt); }, Qt::QueuedConnection);
    });
    if (!m_connecting)
        holdOff(std::chrono::steady_clock::now());
}

bool PortalConnection::onWorker(std::function<void()> task)
{
    if (!m_worker) {
        BackgroundWork* work = BackgroundWork::currentIfAny();
        if (!work)
            return false;
        m_thread = work->thread("lumra-portal");
        m_worker = new QObject;
        m_worker->moveToThread(m_thread->thread());
    }
    return QMetaObject::invokeMethod(m_worker, std::move(task), Qt::QueuedConnection);
}

void PortalConnection::connected(const Attempt& attempt)
{
    m_connecting = false;
    const auto now = std::chrono::steady_clock::now();
    if (!attempt.error.isEmpty()) {
        qCWarning(lcPortalBus).noquote() << "the desktop portal is out of reach:" << attempt.error;
        holdOff(now);
        return;
    }
    m_bus = attempt.bus;
    m_connectedAt = now;
    if (attempt.relay > 0) {
        // Told when it ends, to reap it and let its connection go.
        m_relayHandle = int(::syscall(SYS_pidfd_open, attempt.relay, 0));
        if (m_relayHandle >= 0) {
            m_relay = attempt.relay;
            m_relayEnds = std::make_unique<QSocketNotifier>(m_relayHandle, QSocketNotifier::Read);
            connect(m_relayEnds.get(), &QSocketNotifier::activated, this, &PortalConnection::relayEnded);
        } else {
            qCWarning(lcPortalBus) << "the relay to the desktop portal cannot be watched:" << std::strerror(errno);
        }
    }
    emit renewed();
}

void PortalConnection::relayEnded()
{
    m_relayEnds.reset();
    ::close(m_relayHandle);
    m_relayHandle = -1;
    int status = 0;
    if (::waitpid(m_relay, &status, WNOHANG) == m_relay)
        qCWarning(lcPortalBus).noquote() << "the relay to the desktop portal ended"
                                         << (WIFSIGNALED(status) ? QStringLiteral("by signal %1").arg(WTERMSIG(status))
                                                                 : QStringLiteral("with status %1").arg(WEXITSTATUS(status)));
    m_relay = 0;
    m_bus = QDBusConnection(QString());
    // On the worker, before the next connection: letting it go waits for one being made.
    onWorker([name = m_name] { QDBusConnection::disconnectFromBus(name); });
    const auto now = std::chrono::steady_clock::now();
    // One that carried for a while ended for a reason of its own time; one that ends soon after
    // it starts would again.
    if (now - m_connectedAt >= settledAfter)
        m_backOff = std::chrono::milliseconds(0);
    holdOff(now);
}

void PortalConnection::holdOff(std::chrono::steady_clock::time_point now)
{
    m_backOff = std::clamp<std::chrono::milliseconds>(2 * m_backOff, firstBackOff, longestBackOff);
    m_notBefore = now + m_backOff;
    m_renewal->start(m_backOff);
}

QDBusConnection portalBus() { return PortalConnection::instance().bus(); }

} // namespace lumra
