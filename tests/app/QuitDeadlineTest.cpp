#include "app/QuitDeadline.h"
#include "ThisProgram.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace lumra {
namespace {

const char* const cutShortVariable = "LUMRA_QUIT_DEADLINE_CHILD";
const char* const loadedVariable = "LUMRA_QUIT_DEADLINE_LOADED";
const char* const leftVariable = "LUMRA_QUIT_DEADLINE_LEFT";
const char* const spinVariable = "LUMRA_QUIT_DEADLINE_SPIN";
const char* const blockedVariable = "LUMRA_QUIT_DEADLINE_BLOCKED";
constexpr std::chrono::seconds noHang(60);

QProcess::ExitStatus runChild(const char* variable, const char* filter, QProcess& child)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(variable, QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    lumra::test::startThisProgram(child, {QStringLiteral("--gtest_filter=") + QLatin1String(filter)});
    EXPECT_TRUE(child.waitForFinished(30000));
    return child.exitStatus();
}

// Child mode only: a process whose quitting never ends by itself.
TEST(QuitDeadlineProcess, HangsAfterQuitting)
{
    if (!qEnvironmentVariableIsSet(cutShortVariable))
        GTEST_SKIP() << "runs as the child of QuitDeadlineTest";
    QuitDeadline::install(std::chrono::milliseconds(10), std::chrono::milliseconds(100));
    QuitDeadline::begin();
    std::this_thread::sleep_for(std::chrono::seconds(60));
}

// Child mode only: a process whose quitting spins on for good.
TEST(QuitDeadlineProcess, SpinsAfterQuitting)
{
    if (!qEnvironmentVariableIsSet(spinVariable))
        GTEST_SKIP() << "runs as the child of QuitDeadlineTest";
    QuitDeadline::install(std::chrono::milliseconds(50), noHang);
    QuitDeadline::begin();
    for (volatile unsigned long turns = 0;; turns = turns + 1) {
    }
}

// Child mode only: a quit that waits, for five times the bound, on what is not its own work (a
// slow disk, a worker, a CPU busy with other programs), then ends its teardown.
TEST(QuitDeadlineProcess, WaitsLongOnOthers)
{
    if (!qEnvironmentVariableIsSet(blockedVariable))
        GTEST_SKIP() << "runs as the child of QuitDeadlineTest";
    constexpr std::chrono::milliseconds bound(200);
    QuitDeadline::install(bound, noHang);
    QuitDeadline::begin();
    // Blocked in a read, as on a disk, until a thread of the machine's answers.
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    std::thread disk([&] {
        std::this_thread::sleep_for(5 * bound);
        [[maybe_unused]] const ssize_t written = ::write(ends[1], "x", 1);
    });
    char byte = 0;
    EXPECT_EQ(::read(ends[0], &byte, 1), 1);
    disk.join();
    // Runnable but on a CPU that others hold: its own work is a little, spread over a long time.
    cpu_set_t allowed;
    ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
    int cpu = 0;
    while (!CPU_ISSET(cpu, &allowed))
        ++cpu;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    ASSERT_EQ(::pthread_setaffinity_np(::pthread_self(), sizeof one, &one), 0);
    std::atomic_bool stop = false;
    std::vector<std::thread> others;
    for (int i = 0; i < 4; ++i) {
        others.emplace_back([&] {
            ::pthread_setaffinity_np(::pthread_self(), sizeof one, &one);
            while (!stop.load(std::memory_order_relaxed)) {
            }
        });
    }
    const auto start = std::chrono::steady_clock::now();
    timespec own {};
    const auto ownTime = [&] {
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &own);
        return std::chrono::seconds(own.tv_sec) + std::chrono::nanoseconds(own.tv_nsec);
    };
    const auto ownAtStart = ownTime();
    // At most half the bound of its own, however the machine shares its CPU.
    for (;;) {
        const auto own = ownTime() - ownAtStart;
        if (own >= bound / 2 || (own >= bound / 4 && std::chrono::steady_clock::now() - start >= 2 * bound))
            break;
    }
    stop = true;
    for (std::thread& other : others)
        other.join();
    QuitDeadline::end();
}

// A machine so loaded that the quitting thread has waited for a CPU all along, until the test
// takes the load away: from then on all time is its own.
class LoadedMachine final : public QuitDeadline::Watch {
public:
    static inline std::atomic_bool loaded = true;
    void begin() override { m_start = std::chrono::steady_clock::now(); }
    std::chrono::nanoseconds elapsed() const override { return std::chrono::steady_clock::now() - m_start; }
    std::chrono::nanoseconds spent() const override { return loaded ? std::chrono::nanoseconds() : elapsed(); }

private:
    std::chrono::steady_clock::time_point m_start;
};

// Child mode only: twice the bound passes after quitting began, all of it the machine's; then the
// teardown ends, and the exit lingers past the bound with every moment counted.
TEST(QuitDeadlineProcess, QuitsOnALoadedMachine)
{
    if (!qEnvironmentVariableIsSet(loadedVariable))
        GTEST_SKIP() << "runs as the child of QuitDeadlineTest";
    constexpr std::chrono::milliseconds bound(300);
    QuitDeadline::install(bound, noHang, std::make_unique<LoadedMachine>());
    QuitDeadline::begin();
    std::this_thread::sleep_for(2 * bound);
    QuitDeadline::end();
    LoadedMachine::loaded = false;
    std::this_thread::sleep_for(3 * bound);
}

// A quit 700 ms in, 400 of them its own work.
class ScriptedWatch final : public QuitDeadline::Watch {
public:
    void begin() override {}
    std::chrono::nanoseconds elapsed() const override { return std::chrono::milliseconds(700); }
    std::chrono::nanoseconds spent() const override { return std::chrono::milliseconds(400); }
};

// Child mode only: what is left of the bound, before and during a quit.
TEST(QuitDeadlineProcess, TellsWhatIsLeft)
{
    if (!qEnvironmentVariableIsSet(leftVariable))
        GTEST_SKIP() << "runs as the child of QuitDeadlineTest";
    using std::chrono::milliseconds;
    QuitDeadline::install(milliseconds(1000), noHang, std::make_unique<ScriptedWatch>());
    EXPECT_EQ(QuitDeadline::remaining(), milliseconds(1000));
    QuitDeadline::begin();
    // The guard takes the watch up on its own thread.
    for (int i = 0; i < 10000 && QuitDeadline::remaining() == milliseconds(1000); ++i)
        std::this_thread::sleep_for(milliseconds(1));
    EXPECT_EQ(QuitDeadline::remaining(), milliseconds(600));
    QuitDeadline::end();
}

// A process the deadline ends did not finish its work: its status says so to whoever started it.
TEST(QuitDeadlineTest, AQuitCutShortEndsWithAFailureStatus)
{
    QProcess child;
    EXPECT_EQ(runChild(cutShortVariable, "QuitDeadlineProcess.HangsAfterQuitting", child), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), QuitDeadline::cutShortStatus);
    EXPECT_NE(child.exitCode(), 0);
    EXPECT_TRUE(child.readAllStandardError().contains("leaving without waiting for its workers"));
}

// Time spent waiting for a CPU is the machine's, and the exit after Lumra's teardown (a sanitizer's
// leak check) waits for no worker: neither cuts a quit short.
TEST(QuitDeadlineTest, ALoadedMachineAndTheExitAfterTeardownDoNotCount)
{
    QProcess child;
    EXPECT_EQ(runChild(loadedVariable, "QuitDeadlineProcess.QuitsOnALoadedMachine", child), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardError().constData();
}

// Lumra's waits at quit are bounded by what the deadline has left, the machine's time not counted,
// so that together they end before it.
TEST(QuitDeadlineTest, WaitsAtQuitAreToldWhatIsLeftOfTheBound)
{
    QProcess child;
    EXPECT_EQ(runChild(leftVariable, "QuitDeadlineProcess.TellsWhatIsLeft", child), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardOutput().constData();
}

// A quit that waits on a disk, a worker or a busy CPU is not cut short, however long the wait: only
// the quitting thread's own work counts.
TEST(QuitDeadlineTest, TimeBlockedOrWaitingForACpuDoesNotCount)
{
    QProcess child;
    EXPECT_EQ(runChild(blockedVariable, "QuitDeadlineProcess.WaitsLongOnOthers", child), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardError().constData() << child.readAllStandardOutput().constData();
}

// A quit that never ends by its own work is still cut short.
TEST(QuitDeadlineTest, AQuitThatSpinsIsCutShort)
{
    QProcess child;
    EXPECT_EQ(runChild(spinVariable, "QuitDeadlineProcess.SpinsAfterQuitting", child), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), QuitDeadline::cutShortStatus);
}

// The work of Lumra's other threads (a lane that runs on, left to the exit) is not the quit's own.
TEST(QuitDeadlineTest, TheSystemWatchCountsOnlyTheQuittingThreadsWork)
{
    const std::unique_ptr<QuitDeadline::Watch> watch = QuitDeadline::systemWatch();
    watch->begin();
    // The other thread works until its own clock shows 200 ms of work while the watched one only
    // waits for it, blocked.
    timespec otherTime {};
    std::thread other([&] {
        clockid_t own {};
        ::pthread_getcpuclockid(::pthread_self(), &own);
        do
            ::clock_gettime(own, &otherTime);
        while (otherTime.tv_sec == 0 && otherTime.tv_nsec < 200'000'000);
    });
    other.join();
    // The other thread's work is not the watched thread's.
    EXPECT_LT(watch->spent(), std::chrono::seconds(otherTime.tv_sec) + std::chrono::nanoseconds(otherTime.tv_nsec));
    // Its own work does count.
    while (watch->spent() < std::chrono::milliseconds(200)) {
    }
    EXPECT_GE(watch->elapsed(), watch->spent());
}

} // namespace
} // namespace lumra
