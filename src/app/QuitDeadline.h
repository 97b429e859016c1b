#pragma once

#include <chrono>
#include <memory>

namespace lumra::QuitDeadline {

// What the guard reads as it watches a quit: the time since quitting began, and the processor time
// the quitting thread has spent since then. Lumra's reads the steady clock and that thread's CPU
// clock; tests script their own.
class Watch {
public:
    virtual ~Watch() = default;
    virtual void begin() = 0; // quitting began: both count from here
    virtual std::chrono::nanoseconds elapsed() const = 0;
    virtual std::chrono::nanoseconds spent() const = 0;
};
// Watches the calling thread, the one that runs the quit.
std::unique_ptr<Watch> systemWatch();

// Starts the guard that ends the process once the quit has cost Lumra `bound` of its own work, or
// `hangBound` has passed since quitting began, whatever still runs by then: a quit that spins, or
// one stuck on a stalled mount or on another program, must not keep Lumra, and the logout or
// restart waiting for it, from ending. Only the quitting thread's processor time counts towards
// `bound`: time it waits for a disk, a worker or a CPU is the machine's, and a loaded machine does
// not cut a quit short. What Lumra stores is on disk by then (each write commits, settings are
// flushed when quitting starts). A process it ends exits with cutShortStatus, so a session manager
// or script sees that work was cut short. Call once, early, on the thread that will quit.
void install(std::chrono::milliseconds bound, std::chrono::milliseconds hangBound,
             std::unique_ptr<Watch> watch = systemWatch());
inline constexpr int cutShortStatus = 70; // EX_SOFTWARE

// Quitting has begun. Safe in a signal handler; later calls change nothing.
void begin() noexcept;

// What is left of the bound now, as the guard counts it: the whole bound before quitting began.
// Lumra's waits at quit take from it, so that together they never reach it.
std::chrono::milliseconds remaining() noexcept;

// Lumra's own teardown is over: what follows (the runtime's exit, a sanitizer's leak check) waits
// for no worker and is not cut short.
void end() noexcept;

} // namespace lumra::QuitDeadline
