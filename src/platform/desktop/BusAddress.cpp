#include "platform/desktop/BusAddress.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace lumra::bus {

namespace {

std::string unescaped(std::string_view value)
{
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '%' && i + 2 < value.size() && std::isxdigit(static_cast<unsigned char>(value[i + 1])) && std::isxdigit(static_cast<unsigned char>(value[i + 2]))) {
            out += char(std::strtol(std::string(value.substr(i + 1, 2)).c_str(), nullptr, 16));
            i += 2;
        } else {
            out += value[i];
        }
    }
    return out;
}

struct Entry {
    std::string transport;
    std::vector<std::pair<std::string, std::string>> keys;
    std::string get(std::string_view key) const
    {
        for (const auto& [k, v] : keys)
            if (k == key)
                return v;
        return {};
    }
};

std::vector<Entry> parse(std::string_view address)
{
    std::vector<Entry> entries;
    while (!address.empty()) {
        const size_t end = address.find(';');
        const std::string_view text = address.substr(0, end);
        address = end == std::string_view::npos ? std::string_view() : address.substr(end + 1);
        const size_t colon = text.find(':');
        if (colon == std::string_view::npos)
            continue;
        Entry entry {std::string(text.substr(0, colon)), {}};
        std::string_view rest = text.substr(colon + 1);
        while (!rest.empty()) {
            const size_t comma = rest.find(',');
            const std::string_view pair = rest.substr(0, comma);
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
            const size_t equals = pair.find('=');
            if (equals != std::string_view::npos)
                entry.keys.emplace_back(std::string(pair.substr(0, equals)), unescaped(pair.substr(equals + 1)));
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

int connectUnix(const std::string& name, bool abstract)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const size_t offset = abstract ? 1 : 0;
    if (name.empty() || name.size() + offset >= sizeof address.sun_path)
        return -1;
    std::memcpy(address.sun_path + offset, name.data(), name.size());
    const socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + offset + name.size() + (abstract ? 0 : 1));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int connectTcp(const Entry& entry)
{
    addrinfo hints {};
    hints.ai_socktype = SOCK_STREAM;
    const std::string family = entry.get("family");
    hints.ai_family = family == "ipv4" ? AF_INET : family == "ipv6" ? AF_INET6 : AF_UNSPEC;
    std::string host = entry.get("host");
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.empty() ? "localhost" : host.c_str(), entry.get("port").c_str(), &hints, &found) != 0)
        return -1;
    int fd = -1;
    for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd >= 0 && ::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ::freeaddrinfo(found);
    return fd;
}

} // namespace

int connectToBus(std::string_view address, const std::string& runtime)
{
    for (const Entry& entry : parse(address)) {
        int fd = -1;
        if (entry.transport == "unix") {
            if (const std::string path = entry.get("path"); !path.empty())
                fd = connectUnix(path, false);
            else if (const std::string name = entry.get("abstract"); !name.empty())
                fd = connectUnix(name, true);
            else if (entry.get("runtime") == "yes" && !runtime.empty())
                fd = connectUnix(runtime + "/bus", false);
        } else if (entry.transport == "tcp") {
            fd = connectTcp(entry);
        }
        if (fd >= 0)
            return fd;
    }
    return -1;
}

Answer whetherBusAnswers(std::string_view address, const std::string& runtime, std::chrono::milliseconds bound)
{
    const int fd = connectToBus(address, runtime);
    if (fd < 0)
        return Answer::unreachable;
    std::string hello(1, '\0');
    hello += "AUTH EXTERNAL ";
    for (const char c : std::to_string(::getuid())) {
        static const char digits[] = "0123456789abcdef";
        hello += digits[(unsigned char)c >> 4];
        hello += digits[(unsigned char)c & 15];
    }
    hello += "\r\n";
    Answer answer = Answer::answers; // a bus that takes nothing will not hold a library either
    if (::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL) == ssize_t(hello.size())) {
        const auto until = std::chrono::steady_clock::now() + bound;
        answer = Answer::silent;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            pollfd watched {fd, POLLIN, 0};
            const int ready = ::poll(&watched, 1, int(std::max<std::chrono::milliseconds::rep>(left.count(), 0)));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready > 0)
                answer = Answer::answers;
            break;
        }
    }
    ::close(fd);
    return answer;
}

} // namespace lumra::bus
