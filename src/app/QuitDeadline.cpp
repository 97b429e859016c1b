#include "app/QuitDeadline.h"

#include <pthread.h>
#include <semaphore.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <thread>

namespace lumra::QuitDeadline {

namespace {

sem_t g_begun;
std::atomic_bool g_installed = false;
std::atomic_bool g_ended = false;
std::chrono::milliseconds g_bound {};
// Kept for the life of the process: remaining() may read it from any thread.
Watch* g_watch = nullptr;
std::atomic_bool g_watching = false; // g_watch has begun

std::chrono::nanoseconds read(clockid_t clock)
{
    timespec now {};
    if (::clock_gettime(clock, &now) != 0)
        return {};
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

class SystemWatch final : public Watch {
public:
    SystemWatch()
    {
        // A thread's CPU clock can be read from any thread while it lives; the quitting thread
        // lives until the process ends.
        if (::pthread_getcpuclockid(::pthread_self(), &m_thread) != 0)
            m_thread = CLOCK_PROCESS_CPUTIME_ID;
    }
    void begin() override
    {
        m_start = std::chrono::steady_clock::now();
        m_spentBefore = read(m_thread);
    }
    std::chrono::nanoseconds elapsed() const override { return std::chrono::steady_clock::now() - m_start; }
    std::chrono::nanoseconds spent() const override { return read(m_thread) - m_spentBefore; }

private:
    clockid_t m_thread {};
    std::chrono::steady_clock::time_point m_start;
    std::chrono::nanoseconds m_spentBefore {};
};

} // namespace

std::unique_ptr<Watch> systemWatch()
{
    return std::make_unique<SystemWatch>();
}

void install(std::chrono::milliseconds bound, std::chrono::milliseconds hangBound, std::unique_ptr<Watch> watch)
{
    if (g_installed.exchange(true))
        return;
    ::sem_init(&g_begun, 0, 0);
    g_bound = bound;
    g_watch = watch.release();
    // The one thread not made by BackgroundWork: it must outlast it, since it ends the process
    // when BackgroundWork's own shutdown is what is stuck.
    std::thread([bound, hangBound, watch = g_watch] {
        ::pthread_setname_np(::pthread_self(), "lumra-quitwatch");
        while (::sem_wait(&g_begun) != 0 && errno == EINTR) {
        }
        using namespace std::chrono;
        watch->begin();
        g_watching.store(true, std::memory_order_release);
        for (;;) {
            const auto spent = watch->spent();
            const auto wall = watch->elapsed();
            if (g_ended.load())
                return;
            if (spent >= bound || wall >= hangBound)
                break;
            // The quitting thread spends at most as much as passes: a check when the rest of either
            // bound has passed cannot be late.
            const auto untilNext = std::min<nanoseconds>(bound - spent, hangBound - wall);
            std::this_thread::sleep_for(std::clamp<nanoseconds>(untilNext, milliseconds(1), milliseconds(50)));
        }
        static const char message[] = "Lumra: still busy after quitting began; leaving without waiting for its workers.\n";
        [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, message, sizeof message - 1);
        ::_exit(cutShortStatus);
    }).detach();
}

void begin() noexcept
{
    if (g_installed.load())
        ::sem_post(&g_begun);
}

std::chrono::milliseconds remaining() noexcept
{
    using namespace std::chrono;
    if (!g_watching.load(std::memory_order_acquire))
        return g_bound;
    return std::max(g_bound - duration_cast<milliseconds>(g_watch->spent()), milliseconds(0));
}

void end() noexcept
{
    g_ended.store(true);
}

} // namespace lumra::QuitDeadline
