#include "platform/x11/X11Connection.h"

#include <QGuiApplication>
#include <QLoggingCategory>
#include <QMutex>
#include <QSocketNotifier>
#include <QTimer>

#include "platform/core/Allocator.h"
#include "platform/core/Clock.h"

#include <poll.h>
#include <cerrno>
#include <cstdlib>

// Before X11Includes.h, which takes back the Xlib macros this header uses.
#include <X11/Xlib.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlibint.h>
#include <X11/extensions/XRes.h>
#include <xcb/xcb.h>

#include "platform/x11/X11Includes.h"

Q_LOGGING_CATEGORY(lcX11, "lumra.x11")

namespace lumra {

using namespace x11;

namespace {

// Xlib's error handler is process-wide: errors on our connections are recorded, others go to
// whatever handler was installed before ours.
struct Errors {
    int first = 0;
    std::vector<X11Connection::Error> all;
};

struct ErrorRegistry {
    QMutex mutex;
    QHash<Display*, Errors> errors;
    XErrorHandler previous = nullptr;
    XIOErrorHandler previousIO = nullptr;
    bool installed = false;
};

ErrorRegistry& registry()
{
    static ErrorRegistry instance;
    return instance;
}

int handleError(Display* display, XErrorEvent* event)
{
    ErrorRegistry& errors = registry();
    XErrorHandler previous = nullptr;
    {
        QMutexLocker lock(&errors.mutex);
        auto it = errors.errors.find(display);
        if (it != errors.errors.end()) {
            if (it->first == 0)
                it->first = event->error_code;
            if (it->all.size() >= size_t(X11Connection::maxKeptErrors))
                it->all.erase(it->all.begin());
            it->all.push_back({event->serial, event->error_code});
            return 0;
        }
        previous = errors.previous;
    }
    return previous ? previous(display, event) : 0;
}

// The handler for a broken connection is process-wide too, and Qt's (like Xlib's own) ends the
// process. Ours return, and the connection's exit handler notes the breakage instead of exiting.
int handleIOError(Display* display)
{
    ErrorRegistry& errors = registry();
    XIOErrorHandler previous = nullptr;
    {
        QMutexLocker lock(&errors.mutex);
        if (errors.errors.contains(display))
            return 0;
        previous = errors.previousIO;
    }
    return previous ? previous(display) : _XDefaultIOError(display);
}

} // namespace

std::unique_ptr<X11Connection> X11Connection::open(Watch watch)
{
    auto* x11App = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11App || !x11App->display())
        return nullptr;
    Display* display = XOpenDisplay(XDisplayString(x11App->display()));
    if (!display) {
        qCWarning(lcX11) << "cannot open a connection to the X display";
        return nullptr;
    }
    return std::unique_ptr<X11Connection>(new X11Connection(display, watch));
}

std::optional<qint64> X11Connection::qtLargestRequestBytes()
{
    if (!qGuiApp || QGuiApplication::platformName() != QLatin1String("xcb"))
        return std::nullopt;
    auto* x11App = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    Display* display = x11App ? x11App->display() : nullptr;
    if (!display)
        return 65535 * 4; // the core protocol's limit, which holds without BIG-REQUESTS
    long words = XExtendedMaxRequestSize(display);
    if (words <= 0)
        words = XMaxRequestSize(display);
    return qint64(words) * 4;
}

X11Connection::X11Connection(Display* display, Watch watch)
    : m_display(display)
{
    {
        ErrorRegistry& errors = registry();
        QMutexLocker lock(&errors.mutex);
        errors.errors.insert(display, Errors {});
        if (!errors.installed) {
            errors.previous = XSetErrorHandler(handleError);
            errors.previousIO = XSetIOErrorHandler(handleIOError);
            errors.installed = true;
        }
    }
    XSetIOErrorExitHandler(display, &X11Connection::brokeUnder, this);
    if (watch == Watch::unwatched) {
        // Before any request of Xlib's: it asks XCB to keep the errors of its requests for their
        // replies only when it takes the socket after this. Otherwise a request that fails (a
        // window already gone, say) leaves Xlib a reply that never comes, which it takes for a
        // broken connection. A request sent through XCB takes the socket back from Xlib, should
        // opening the display have left it there.
        XSetEventQueueOwner(display, XCBOwnsEventQueue);
        m_xcb = XGetXCBConnection(display);
        xcb_no_operation(m_xcb);
    }
    // Made up front: a round trip during a flood would take in the flood.
    m_markAtom = atom("LUMRA_DRAINED");
    XSetWindowAttributes attributes {};
    attributes.event_mask = PropertyChangeMask;
    m_markWindow = XCreateWindow(display, DefaultRootWindow(display), -1, -1, 1, 1, 0, CopyFromParent, InputOnly,
                                 nullptr, CWEventMask, &attributes);
    if (watch == Watch::unwatched) {
        int errorBase = 0;
        if (!XFixesQueryExtension(display, &m_xfixesEventBase, &errorBase))
            m_xfixesEventBase = 0;
        return;
    }
    m_notifier = new QSocketNotifier(ConnectionNumber(display), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &X11Connection::dispatchPending);
}

X11Connection::~X11Connection()
{
    m_burstEnd.reset();
    delete m_notifier;
    XCloseDisplay(m_display);
    ErrorRegistry& errors = registry();
    QMutexLocker lock(&errors.mutex);
    errors.errors.remove(m_display);
}

unsigned long X11Connection::rootWindow() const { return DefaultRootWindow(m_display); }

bool X11Connection::isBroken() const
{
    // XCB sees it first on a connection whose events it reads: Xlib hears of it at its next reply.
    return m_broken.load() || xcb_connection_has_error(XGetXCBConnection(m_display)) != 0;
}

// Called by Xlib, on the thread that found the connection broken, instead of ending the process.
void X11Connection::brokeUnder(Display*, void* connection)
{
    auto* self = static_cast<X11Connection*>(connection);
    if (self->m_broken.exchange(true))
        return;
    // XCB's code is 0 where Xlib alone decided it (a reply it waited for did not come).
    const int saved = errno;
    qCWarning(lcX11).nospace() << "a connection of Lumra's to the X display broke (XCB's code "
                               << xcb_connection_has_error(XGetXCBConnection(self->m_display)) << ", "
                               << qt_error_string(saved) << ")";
    if (!self->m_notifier)
        return;
    // A watched connection is used on the main thread only, where this runs too: its owner hears
    // of it once the call that found it has returned.
    QMetaObject::invokeMethod(
        self,
        [self] {
            self->m_notifier->setEnabled(false); // the socket reads as ready from now on
            emit self->broken();
        },
        Qt::QueuedConnection);
}

bool X11Connection::awaitEvent()
{
    while (!isBroken() && XEventsQueued(m_display, QueuedAfterReading) == 0) {
        pollfd fd {ConnectionNumber(m_display), POLLIN, 0};
        if (::poll(&fd, 1, -1) < 0 && errno != EINTR)
            return false;
    }
    return !isBroken();
}

void X11Connection::dispatchPending()
{
    m_dispatchQueued = false;
    // A bounded batch, so that a client flooding us with requests cannot hold the main thread:
    // the rest waits for the next turn of the event loop. Xlib's queue is looked at before the
    // socket, which is read only once the queue is empty.
    int costly = 0;
    int handled = 0;
    bool marked = false;
    for (;;) {
        if (isBroken())
            break;
        if (XEventsQueued(m_display, QueuedAlready) == 0) {
            // More than a batch is a burst: it is taken in whole, up to the bound, though the server
            // may not have sent all of it yet. As far as a mark, a piece at a time: XSync would hold
            // all of it in Xlib's queue before its reply.
            if (handled >= maxEventsPerDispatch && !marked) {
                marked = true;
                sendMark();
            }
            if (!(marked && m_markPending) && !XPending(m_display))
                break;
        }
        if (costly == maxEventsPerDispatch || handled == maxCheapEventsPerDispatch) {
            dispatchLater();
            break;
        }
        if (!awaitEvent()) // waits only for the mark
            break;
        XEvent event;
        XNextEvent(m_display, &event);
        ++handled;
        if (takeMark(event))
            continue;
        if (!m_isCheap || !m_isCheap(event))
            ++costly;
        if (m_handler)
            m_handler(event);
    }
    if (handled >= burstEvents && m_notifier)
        m_burstEnd = Clock::shared().start(burstQuiet, false, [this] { releaseBurstMemory(); });
}

bool X11Connection::pollEvent(XEvent* out)
{
    if (!m_xcb) {
        if (!XPending(m_display))
            return false;
        XNextEvent(m_display, out);
        return true;
    }
    // Xlib's own reading takes in all the socket holds, and the server refills it as it goes. The
    // events are made here from XCB's, not by Xlib's converters: those keep Xlib's count of the
    // requests it has read, which only Xlib's own reading may move.
    while (xcb_generic_event_t* received = xcb_poll_for_event(m_xcb)) {
        const unsigned long serial = serialOf(received->full_sequence);
        const int type = received->response_type & 0x7f;
        const bool sent = (received->response_type & 0x80) != 0;
        *out = XEvent {};
        bool made = true;
        if (type == 0) {
            const auto* error = reinterpret_cast<const xcb_generic_error_t*>(received);
            XErrorEvent event {};
            event.display = m_display;
            event.resourceid = error->resource_id;
            event.serial = serial;
            event.error_code = error->error_code;
            event.request_code = error->major_code;
            event.minor_code = error->minor_code;
            handleError(m_display, &event);
            made = false;
        } else if (type == XCB_PROPERTY_NOTIFY) {
            const auto* wire = reinterpret_cast<const xcb_property_notify_event_t*>(received);
            out->xproperty.window = wire->window;
            out->xproperty.atom = wire->atom;
            out->xproperty.time = wire->time;
            out->xproperty.state = wire->state;
        } else if (type == XCB_SELECTION_NOTIFY) {
            const auto* wire = reinterpret_cast<const xcb_selection_notify_event_t*>(received);
            out->xselection.requestor = wire->requestor;
            out->xselection.selection = wire->selection;
            out->xselection.target = wire->target;
            out->xselection.property = wire->property;
            out->xselection.time = wire->time;
        } else if (m_xfixesEventBase > 0 && type == m_xfixesEventBase + XFixesSelectionNotify) {
            // The extension's selection event, as its protocol lays it out.
            struct Wire {
                uint8_t type;
                uint8_t subtype;
                uint16_t sequence;
                uint32_t window;
                uint32_t owner;
                uint32_t selection;
                uint32_t timestamp;
                uint32_t selectionTimestamp;
            };
            const auto* wire = reinterpret_cast<const Wire*>(received);
            auto& notify = reinterpret_cast<XFixesSelectionNotifyEvent&>(*out);
            notify.subtype = wire->subtype;
            notify.window = wire->window;
            notify.owner = wire->owner;
            notify.selection = wire->selection;
            notify.timestamp = wire->timestamp;
            notify.selection_timestamp = wire->selectionTimestamp;
        } else {
            made = false; // nothing Lumra asked for on such a connection
        }
        std::free(received);
        if (made) {
            out->xany.type = type;
            out->xany.serial = serial;
            out->xany.send_event = sent;
            out->xany.display = m_display;
            return true;
        }
    }
    return false;
}

unsigned long X11Connection::serialOf(unsigned int sequence) const
{
    // XCB tells the low 32 bits; the request it answers is the latest sent with them.
    const unsigned long last = NextRequest(m_display) - 1;
    unsigned long serial = (last & ~0xffffffffUL) | sequence;
    if (serial > last && serial >= 0x100000000UL)
        serial -= 0x100000000UL;
    return serial;
}

bool X11Connection::drain(QDeadlineTimer deadline)
{
    sendMark();
    // What is queued up to now is finite: a thread asking the waiter to stop does not stop this.
    const int wakeFd = std::exchange(m_wakeFd, -1);
    XEvent event;
    const bool drained = waitFor([this](const XEvent& e) { return isMark(e) && !m_markPending; }, deadline, &event);
    m_wakeFd = wakeFd;
    return drained;
}

void X11Connection::sendMark()
{
    m_markSerial = NextRequest(m_display);
    m_markPending = true;
    XChangeProperty(m_display, m_markWindow, m_markAtom, XA_INTEGER, 32, PropModeAppend, nullptr, 0);
    XFlush(m_display);
}

bool X11Connection::isMark(const XEvent& event) const
{
    return event.type == PropertyNotify && event.xproperty.window == m_markWindow;
}

bool X11Connection::takeMark(const XEvent& event)
{
    if (!isMark(event))
        return false;
    if (event.xproperty.serial >= m_markSerial)
        m_markPending = false;
    return true;
}

void X11Connection::releaseBurstMemory()
{
    XLockDisplay(m_display);
    while (_XQEvent* spare = m_display->qfree) {
        m_display->qfree = spare->next;
        std::free(spare); // Xlib allocates them with malloc()
    }
    XUnlockDisplay(m_display);
    releaseFreedMemory();
}

void X11Connection::dispatchLater()
{
    // Replies read by Xlib can leave events in its queue with nothing left on the socket, so
    // the notifier would not fire for them.
    if (!m_notifier || m_dispatchQueued || XEventsQueued(m_display, QueuedAlready) == 0)
        return;
    m_dispatchQueued = true;
    QTimer::singleShot(0, this, &X11Connection::dispatchPending);
}

bool X11Connection::waitFor(const std::function<bool(const XEvent&)>& match, QDeadlineTimer deadline, XEvent* out)
{
    const auto finish = [this](bool found) {
        dispatchLater();
        return found;
    };
    for (;;) {
        if (isBroken())
            return finish(false);
        XEvent event;
        while (pollEvent(&event)) {
            const bool mark = takeMark(event);
            if (match(event)) {
                *out = event;
                return finish(true);
            }
            if (m_handler && !mark)
                m_handler(event);
        }
        const qint64 remaining = deadline.remainingTime();
        if (remaining == 0)
            return finish(false);
        pollfd fds[2] {{ConnectionNumber(m_display), POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        const int ready = ::poll(fds, m_wakeFd >= 0 ? 2 : 1, remaining < 0 ? -1 : int(qMin<qint64>(remaining, 60000)));
        if (ready < 0 && errno != EINTR)
            return finish(false);
        if (ready > 0 && (fds[0].revents & (POLLERR | POLLHUP)))
            return finish(false);
        if (ready > 0 && m_wakeFd >= 0 && fds[1].revents)
            return finish(false);
    }
}

unsigned long X11Connection::serverTime(unsigned long window, QDeadlineTimer deadline)
{
    const Atom stamp = atom("LUMRA_TIMESTAMP");
    XChangeProperty(m_display, window, stamp, XA_INTEGER, 32, PropModeAppend, nullptr, 0);
    XFlush(m_display);
    XEvent event;
    const bool stamped = waitFor(
        [&](const XEvent& e) {
            return e.type == PropertyNotify && e.xproperty.window == window && e.xproperty.atom == stamp;
        },
        deadline, &event);
    return stamped ? event.xproperty.time : XCurrentTime;
}

unsigned long X11Connection::atom(const char* name)
{
    auto it = m_atoms.constFind(QByteArray(name));
    if (it != m_atoms.constEnd())
        return *it;
    const Atom value = XInternAtom(m_display, name, XFalse);
    m_atoms.insert(QByteArray(name), value);
    return value;
}

QString X11Connection::atomName(unsigned long value)
{
    char* name = XGetAtomName(m_display, value);
    if (!name)
        return QString();
    QString result = QString::fromUtf8(name);
    XFree(name);
    return result;
}

int X11Connection::takeError()
{
    ErrorRegistry& errors = registry();
    QMutexLocker lock(&errors.mutex);
    Errors& mine = errors.errors[m_display];
    mine.all.clear();
    return std::exchange(mine.first, 0);
}

std::vector<X11Connection::Error> X11Connection::takeErrors()
{
    ErrorRegistry& errors = registry();
    QMutexLocker lock(&errors.mutex);
    Errors& mine = errors.errors[m_display];
    mine.first = 0;
    return std::exchange(mine.all, {});
}

unsigned long X11Connection::nextRequest() const { return NextRequest(m_display); }

unsigned long X11Connection::lastRequestHandled() const { return LastKnownRequestProcessed(m_display); }

unsigned long X11Connection::clientOf(unsigned long resource) const
{
    // Xlib keeps the resource-id mask the server gave at connection setup in this field; the
    // server gives every client the same mask, so the other bits name the client.
    const XID mask = reinterpret_cast<_XPrivDisplay>(m_display)->private4;
    return resource & ~mask;
}

qint64 X11Connection::processOf(unsigned long window)
{
    if (m_hasResExtension < 0) {
        int eventBase = 0;
        int errorBase = 0;
        m_hasResExtension = XResQueryExtension(m_display, &eventBase, &errorBase) ? 1 : 0;
    }
    qint64 pid = 0;
    if (m_hasResExtension) {
        XResClientIdSpec spec {window, XRES_CLIENT_ID_PID_MASK};
        long count = 0;
        XResClientIdValue* ids = nullptr;
        if (XResQueryClientIds(m_display, 1, &spec, &count, &ids) == XSuccess) {
            for (long i = 0; i < count && pid <= 0; ++i)
                pid = XResGetClientPid(&ids[i]);
            XResClientIdsDestroy(count, ids);
        }
    }
    if (pid <= 0) {
        // Set by the program itself, so only where the server cannot tell.
        Atom type = 0;
        int format = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char* value = nullptr;
        pid = 0;
        const int status = XGetWindowProperty(m_display, window, atom("_NET_WM_PID"), 0, 1, XFalse, XA_CARDINAL, &type,
                                              &format, &items, &after, &value);
        if (status == XSuccess && value) {
            if (type == XA_CARDINAL && format == 32 && items == 1)
                pid = qint64(*reinterpret_cast<const unsigned long*>(value));
            XFree(value);
        }
    }
    takeError(); // a window already gone
    return pid > 0 ? pid : 0;
}

} // namespace lumra
