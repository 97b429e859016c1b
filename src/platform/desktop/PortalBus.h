#pragma once

#include "platform/core/BackgroundWork.h"

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <sys/types.h>

class QSocketNotifier;
class QTimer;

namespace lumra {

// Lumra keeps every other process out of it from its first line, and the desktop portal tells who
// calls it by looking into the caller's /proc/<pid>/root, which such a process does not allow: the
// portal refuses it. So the portal is spoken to over a connection of its own, carried by a small
// relay program that the portal may look into and that holds nothing else of Lumra's.

// The session bus through the relay; the session bus itself where the relay cannot be started
// (the portal then refuses Lumra, and the log says why). While the relay's connection is being
// made, or a relay that ended waits out its back-off, a connection that is not connected.
QDBusConnection portalBus();

// Qt makes every D-Bus connection on a thread of its own and waits without end on a bus that takes
// the connection and never answers (stopped or hung); whoever asks Qt for the session bus meanwhile
// waits as long, the window's thread at its first accessibility event too. Called once the
// application object exists and before any window: a session bus that does not answer within
// moments is told, and Qt's session connection, which it keeps for the whole run, fails at once.
void settleSessionBus();

struct RelayProcess {
    pid_t pid = 0;
    bool ended = false; // not reaped yet
};
// This process's children that run the relay, known by the name its program gives them.
QList<RelayProcess> relayProcesses();

// The relay's connection behind portalBus(). It is made on a worker, since a bus that does not
// answer holds up whoever connects for as long; renewed() tells when it is up. A relay that ends
// (killed, or its bus gone) is reaped at once and its connection let go; the next use connects
// anew, and so does a renewal for those listening, each no sooner than a back-off that doubles
// while relays end soon after they start. A relay another program attached to as it started is
// ended, as one that failed.
class PortalConnection final : public QObject {
    Q_OBJECT
public:
    static PortalConnection& instance();
    ~PortalConnection() override;

    QDBusConnection bus();
    // The relay's process serving the connection, 0 when none is known.
    pid_t relay() const { return m_relay; }

    // A connection is being made (tests).
    bool connecting() const { return m_connecting; }

    struct Attempt;

signals:
    // A relay's connection is up, the first or a new one after the last ended: those who listen to
    // the portal listen and ask again on portalBus().
    void renewed();

private:
    PortalConnection();
    // The relay program and the bus address it reaches; false when there is nothing to relay to.
    static bool relayTo(QString* relay, QString* address);
    void connectAnew();
    void connected(const Attempt& attempt);
    // Runs `task` on the connection's own thread, after those asked before; false once Lumra's
    // background work is gone.
    bool onWorker(std::function<void()> task);
    void relayEnded();
    // No new connection before the back-off, doubled, has passed; a renewal then.
    void holdOff(std::chrono::steady_clock::time_point now);

    const QString m_name;
    QDBusConnection m_bus; // kept: a look-up by name waits for a connection being made
    bool m_tried = false;
    bool m_direct = false; // the session bus itself: there is nothing to relay to
    bool m_connecting = false;
    pid_t m_relay = 0;
    int m_relayHandle = -1;
    std::unique_ptr<QSocketNotifier> m_relayEnds;
    QTimer* m_renewal = nullptr;
    std::unique_ptr<BackgroundWork::OwnThread> m_thread;
    QObject* m_worker = nullptr; // lives on m_thread
    std::chrono::steady_clock::time_point m_connectedAt {};
    std::chrono::steady_clock::time_point m_notBefore {};
    std::chrono::milliseconds m_backOff {0};
};

} // namespace lumra
