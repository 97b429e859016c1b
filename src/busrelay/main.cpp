// Carries Lumra's messages to the desktop portal. The portal tells who calls it by looking into
// the caller's /proc/<pid>/root, which Lumra, keeping every other process out, does not allow; this
// program connects to the bus in Lumra's place and passes bytes both ways. Lumra's side is its
// standard input and output, or, when standard input is a listening socket, the first connection
// on it that Lumra itself makes (anyone else's is refused).
//
// Whoever could attach to the process holding both sockets could speak to Lumra as the bus, so that
// process keeps others out too and is confined to carrying bytes. The portal looks instead into the
// process that connected, which the bus names as the caller: this program's first process, which
// hands both sockets to the carrier it starts, keeps none, and only waits for the carrier's end.
//
// Usage: lumra-bus-relay <bus address>   (D-Bus address syntax, ';'-separated alternatives)
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop/BusAddress.h"
#include "platform/process/Confinement.h"

#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

constexpr int lumraSide = STDIN_FILENO; // a socket: standard output is the same one

// Takes Lumra's connection on the listening socket at standard input, as standard input and output;
// false when standard input is no listening socket, or on an error.
bool takeLumrasConnection(bool* failed)
{
    int listening = 0;
    socklen_t size = sizeof listening;
    if (::getsockopt(lumraSide, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || !listening)
        return false;
    const pid_t lumra = ::getppid();
    for (;;) {
        const int connection = ::accept4(lumraSide, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0 && (errno == EINTR || errno == ECONNABORTED))
            continue;
        if (connection < 0 && errno == EAGAIN) {
            pollfd waiting {lumraSide, POLLIN, 0};
            ::poll(&waiting, 1, -1);
            continue;
        }
        if (connection < 0) {
            *failed = true;
            return false;
        }
        ucred peer {};
        size = sizeof peer;
        if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.pid == lumra) {
            // The listening socket goes, and with it its name.
            *failed = ::dup2(connection, STDIN_FILENO) < 0 || ::dup2(connection, STDOUT_FILENO) < 0;
            ::close(connection);
            return !*failed;
        }
        ::close(connection);
    }
}

void say(const std::string& what) { std::fprintf(stderr, "lumra-bus-relay: %s\n", what.c_str()); }

bool writeAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= size_t(written);
    }
    return true;
}

// Until the client's BEGIN the conversation is lines of text. Descriptors cannot cross a byte
// relay, so the client's offer to pass them is refused here and never reaches the bus.
class Handshake {
public:
    // Forwards what `data` holds of the handshake, answers what is refused; false on a write error.
    bool take(const char* data, size_t size, int bus)
    {
        if (m_done)
            return writeAll(bus, data, size);
        m_line.append(data, size);
        for (size_t end; !m_done && (end = m_line.find("\r\n")) != std::string::npos;) {
            const std::string line = m_line.substr(0, end + 2);
            m_line.erase(0, end + 2);
            if (line == "NEGOTIATE_UNIX_FD\r\n") {
                if (!writeAll(STDOUT_FILENO, "ERROR\r\n", 7))
                    return false;
                continue;
            }
            if (!writeAll(bus, line.data(), line.size()))
                return false;
            m_done = line == "BEGIN\r\n";
        }
        if (m_done && !m_line.empty()) {
            if (!writeAll(bus, m_line.data(), m_line.size()))
                return false;
            m_line.clear();
        }
        return m_line.size() < 16384; // a handshake line is short
    }

private:
    std::string m_line;
    bool m_done = false;
};

// The first process, once the carrier holds both sockets: it keeps nothing and lets the portal look
// into it, as the caller the bus names, until the carrier ends.
[[noreturn]] void standForTheCarrier(pid_t carrier)
{
    if (::syscall(SYS_close_range, 0u, ~0u, 0u) != 0) {
        for (int fd = 0; fd < 1024; ++fd)
            ::close(fd);
    }
    ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
    if (!lumra::process::confineToCarrying({__NR_wait4}))
        ::kill(carrier, SIGKILL);
    int status = 0;
    while (::waitpid(carrier, &status, 0) < 0 && errno == EINTR) {
    }
    // Its end told as a shell tells it; leaving by _exit, as a leak check at exit may not run here.
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 1);
}

} // namespace

int main(int argc, char** argv)
{
    // Holds Lumra's socket: from the first line no other program of the user's may attach to it.
    lumra::process::keepOtherProcessesOut();
    ::prctl(PR_SET_PDEATHSIG, SIGKILL); // ends with Lumra
    // The portal may look into the first process: of whatever environment it was started with, only
    // the one setting the bus's address may name is kept.
    const char* runtimeSetting = std::getenv("XDG_RUNTIME_DIR");
    const std::string runtime = runtimeSetting ? runtimeSetting : "";
    for (char** setting = environ; setting && *setting; ++setting)
        ::explicit_bzero(*setting, std::strlen(*setting));
    static char* none[] = {nullptr};
    environ = none;
    if (argc != 2) {
        say("usage: lumra-bus-relay <bus address>");
        return 2;
    }
    if (bool failed = false; !takeLumrasConnection(&failed) && failed) {
        say("could not take Lumra's connection");
        return 1;
    }
    const int bus = lumra::bus::connectToBus(argv[1], runtime);
    if (bus < 0) {
        say(std::string("could not reach the bus at ") + argv[1]);
        return 1;
    }
    const pid_t first = ::getpid();
    const pid_t carrier = ::fork();
    if (carrier < 0) {
        say("could not start the carrier");
        return 1;
    }
    if (carrier > 0)
        standForTheCarrier(carrier);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != first)
        ::_exit(1);
    if (!lumra::process::confineToCarrying()) {
        say("could not confine itself");
        ::_exit(3);
    }
    // From here on leaving by _exit: a leak check at exit would start a process it may not.
    Handshake handshake;
    pollfd sides[2] {{lumraSide, POLLIN, 0}, {bus, POLLIN, 0}};
    std::vector<char> buffer(65536);
    for (;;) {
        if (::poll(sides, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            ::_exit(1);
        }
        for (int i = 0; i < 2; ++i) {
            if (!sides[i].revents)
                continue;
            const ssize_t got = ::read(sides[i].fd, buffer.data(), buffer.size());
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                ::_exit(0); // either side gone: the connection ends
            const bool passed = i == 0 ? handshake.take(buffer.data(), size_t(got), bus)
                                       : writeAll(STDOUT_FILENO, buffer.data(), size_t(got));
            if (!passed)
                ::_exit(1);
        }
    }
}
