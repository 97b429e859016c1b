#include "platform/core/BackgroundWork.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QByteArray>
#include <QLocale>

#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

extern char** environ;

// Qt's D-Bus thread keeps libdbus's read buffer until exit; Qt PDF's view keeps its scroller
// registration and its render thread for the process, and drops the parser state of a file that
// fails to load as a PDF. Where GStreamer has its PulseAudio and OpenAL sinks (as on any desktop),
// Qt Multimedia's player keeps the sink's context and GLib's buffers, and OpenAL drops the text of
// the error it prints when no sound device opens. None of them is a leak of ours.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libdbus-1.so\nleak:QScroller::grabGesture\nleak:QPdfPageRenderer\n"
           "leak:QPdfDocumentPrivate::initiateAsyncLoadWithTotalSizeKnown\nleak:libpulse.so\nleak:libglib-2.0.so\n"
           "leak:libopenal.so\nleak:__vasprintf_internal\nleak:gst_device_monitor\n";
}

namespace {

// A test still running after LUMRA_TEST_STACKS_AFTER seconds (default 900) has its threads' stacks
// written to stderr once, through gdb when it is there: a hang on a CI machine then says where it
// hangs instead of only running into ctest's bound. The test goes on; ctest still ends it.
class HangReporter : public ::testing::EmptyTestEventListener {
public:
    HangReporter()
        : m_after(std::chrono::seconds(qEnvironmentVariableIntValue("LUMRA_TEST_STACKS_AFTER") > 0
                                           ? qEnvironmentVariableIntValue("LUMRA_TEST_STACKS_AFTER")
                                           : 900))
    {
        m_watch = std::thread([this] { watch(); });
    }
    ~HangReporter() override
    {
        m_stop = true;
        m_watch.join();
    }

    void OnTestStart(const ::testing::TestInfo& info) override
    {
        const std::lock_guard lock(m_mutex);
        m_name = std::string(info.test_suite_name()) + "." + info.name();
        m_started = std::chrono::steady_clock::now();
        m_running = true;
        m_reported = false;
    }
    void OnTestEnd(const ::testing::TestInfo&) override
    {
        const std::lock_guard lock(m_mutex);
        m_running = false;
    }

private:
    void watch()
    {
        while (!m_stop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            std::string name;
            {
                const std::lock_guard lock(m_mutex);
                if (!m_running || m_reported || std::chrono::steady_clock::now() - m_started < m_after)
                    continue;
                m_reported = true;
                name = m_name;
            }
            std::fprintf(stderr, "\n[ STILL RUNNING ] %s after %lld s; the threads' stacks:\n", name.c_str(),
                         static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(m_after).count()));
            std::fflush(stderr);
            writeStacks();
        }
    }

    static void writeStacks()
    {
        ::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY);
        const std::string pid = std::to_string(::getpid());
        const char* arguments[] = {"gdb", "-p", pid.c_str(), "-batch", "-nx", "-ex", "thread apply all bt 40", nullptr};
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_adddup2(&files, STDERR_FILENO, STDOUT_FILENO);
        pid_t gdb = 0;
        if (posix_spawnp(&gdb, "gdb", &files, nullptr, const_cast<char**>(arguments), environ) == 0) {
            int status = 0;
            ::waitpid(gdb, &status, 0);
        } else {
            std::fputs("(gdb is not installed)\n", stderr);
        }
        posix_spawn_file_actions_destroy(&files);
    }

    const std::chrono::seconds m_after;
    std::mutex m_mutex;
    std::string m_name;
    std::chrono::steady_clock::time_point m_started;
    bool m_running = false;
    bool m_reported = false;
    std::atomic<bool> m_stop = false;
    std::thread m_watch;
};

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Date and locale dependent tests assume these unless they set their own.
    if (qEnvironmentVariableIsEmpty("TZ"))
        qputenv("TZ", "UTC");
    // With no session bus, libdbus starts one for the X display by forking Qt's D-Bus thread, and
    // under the sanitizer that child can wait forever on an allocator lock another thread held at
    // the fork: the first window shown (Qt's accessibility asks for the bus) then never returns.
    // Tests and the Lumras they start see a desktop whose bus is gone instead: the address names
    // nothing and every connection fails at once. Tests that need a bus start their own.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/dev/null");
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    lumra::BackgroundWork work;
    lumra::BackgroundWork::setCurrent(&work);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Lumra"));
    ::testing::InitGoogleTest(&argc, argv);
    auto* hangs = new HangReporter;
    ::testing::UnitTest::GetInstance()->listeners().Append(hangs);
    const int status = RUN_ALL_TESTS();
    delete ::testing::UnitTest::GetInstance()->listeners().Release(hangs);
    return status;
}
