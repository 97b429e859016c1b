#pragma once

// The session bus's address (D-Bus address syntax, ';'-separated alternatives) and a first word
// with it; the C library alone, for the relay program too.

#include <chrono>
#include <string>
#include <string_view>

namespace lumra::bus {

// A socket connected to the first of `address`'s alternatives that takes a connection, -1 when none
// does. `runtime`: the folder "unix:runtime=yes" names.
int connectToBus(std::string_view address, const std::string& runtime);

enum class Answer {
    answers,  // it said something, or ended the connection: a D-Bus library will not wait on it
    silent,   // it took the connection and said nothing within the bound
    unreachable,
};
// Starts authenticating as a D-Bus library does and waits up to `bound` for any word back.
Answer whetherBusAnswers(std::string_view address, const std::string& runtime, std::chrono::milliseconds bound);

} // namespace lumra::bus
