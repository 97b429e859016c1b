// Lumra as its own process, with threads of its own stuck on files that do not answer (a network
// mount whose server went away): the popup still opens at once, and Lumra ends soon after it is
// asked to, so a logout waits for no one.
#include "DesktopTools.h"
#include "HostileOwners.h"
#include "LumraProcess.h"
#include "StalledLumra.h"
#include "StoredTexts.h"
#include "TempDataDir.h"
#include "TestImages.h"
#include "Xclip.h"
#include "model/store/ItemRows.h"
#include "model/store/PersistenceController.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <csignal>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <functional>
#include <memory>
#include <utility>

namespace {

class QuitRoadX11Test : public lumra::test::StalledLumraTest {
protected:
    QString share() const { return dataDir.root() + QStringLiteral("/stalled-share"); }
    void startLumra() { startLumraStalling(QStringLiteral("/stalled-share/")); }
};

TEST_F(QuitRoadX11Test, SigtermEndsLumraByItselfWhileWorkersAreStuck)
{
    ASSERT_TRUE(QDir().mkpath(share()));
    QFile picture(share() + QStringLiteral("/photo.png"));
    ASSERT_TRUE(picture.open(QIODevice::WriteOnly));
    picture.write(lumra::test::solidPng(QSize(64, 64), Qt::blue));
    picture.close();
    QFile notes(share() + QStringLiteral("/notes.txt"));
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.write("minutes\n");
    notes.close();

    startLumra();
    const QByteArray urls = QUrl::fromLocalFile(picture.fileName()).toEncoded() + "\r\n"
        + QUrl::fromLocalFile(notes.fileName()).toEncoded() + "\r\n";
    ASSERT_TRUE(lumra::test::xclipCopy(urls, QStringLiteral("text/uri-list")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return stalled().contains("worker"); }, startTimeoutMs))
        << "no thread of Lumra's reached the stalled files\n" << output().toStdString();
    EXPECT_FALSE(stalled().contains("main")) << "the window's thread waits for a stalled file";

    // A quit that waited for the stalled workers would be cut short by Lumra's own deadline, which
    // says so and ends the process with its own status.
    m_lumra.terminate();
    ASSERT_TRUE(m_lumra.waitForFinished(startTimeoutMs)) << output().toStdString();
    EXPECT_EQ(m_lumra.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(m_lumra.exitCode(), 0) << "the quit waited for the stalled workers\n" << output().toStdString();
}

// Copied pictures on the stalled mount: their rows show the generic icon while the mount hangs,
// the popup opens as fast as ever, a picture elsewhere still shows, and the stalled ones follow
// once the server is back.
TEST_F(QuitRoadX11Test, FilesOnAStalledMountHoldNeitherThePopupNorOtherRowsAndShowOnceTheMountAnswers)
{
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        GTEST_SKIP() << "xdotool is not installed";
    const QColor stalledColour(230, 20, 200);
    const QColor nearColour(20, 200, 40);
    ASSERT_TRUE(QDir().mkpath(share()));
    const auto write = [](const QString& path, const QColor& colour) {
        QFile picture(path);
        EXPECT_TRUE(picture.open(QIODevice::WriteOnly));
        picture.write(lumra::test::solidPng(QSize(64, 64), colour));
        return path;
    };
    // The newest rows come first, so the stalled files are looked at before the one nearby.
    startLumra();
    for (const QString& path : {write(dataDir.root() + QStringLiteral("/near.png"), nearColour),
                                write(share() + QStringLiteral("/other.png"), stalledColour),
                                write(share() + QStringLiteral("/photo.png"), stalledColour)}) {
        ASSERT_TRUE(lumra::test::xclipCopy(QUrl::fromLocalFile(path).toEncoded() + "\r\n", QStringLiteral("text/uri-list")));
        const QByteArray name = QFileInfo(path).fileName().toUtf8();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return lumra::test::storedColumnContains(dataDir.supportFolder(), "fileURLStringsJSON", name.constData()); },
            startTimeoutMs))
            << "the copy was not stored\n" << output().toStdString();
    }

    const auto popupShown = [] {
        return !lumra::test::xdotool({"search", "--onlyvisible", "--name", "^Lumra$"}).isEmpty();
    };
    // The mount answers nothing until the test lets it: a popup that waited for it would not open,
    // however long the wait.
    ASSERT_TRUE(lumra::test::RunningLumra::askToTogglePopup());
    EXPECT_TRUE(QTest::qWaitFor(popupShown, startTimeoutMs)) << "the popup waited for the stalled mount\n"
                                                             << output().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return stalled().contains("worker"); }, startTimeoutMs));
    EXPECT_FALSE(stalled().contains("main")) << "the window's thread waits for a stalled file";
    // A window that is shown but stuck in painting its rows would not close either.
    ASSERT_TRUE(lumra::test::RunningLumra::askToTogglePopup());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !popupShown(); }, startTimeoutMs)) << "the popup did not close";
    ASSERT_TRUE(lumra::test::RunningLumra::askToTogglePopup());
    ASSERT_TRUE(QTest::qWaitFor(popupShown, startTimeoutMs));

    const auto shows = [](const QColor& colour) {
        const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        int near = 0;
        for (int y = 0; y < shot.height(); y += 2) {
            for (int x = 0; x < shot.width(); x += 2) {
                const QColor c = shot.pixelColor(x, y);
                near += std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green())
                        + std::abs(c.blue() - colour.blue()) < 30;
            }
        }
        return near > 50;
    };
    EXPECT_TRUE(QTest::qWaitFor([&] { return shows(nearColour); }, 10000))
        << "the stalled look-ups held up the picture nearby";
    EXPECT_FALSE(shows(stalledColour));
    QFile back(serverBack());
    ASSERT_TRUE(back.open(QIODevice::WriteOnly));
    back.close();
    const bool shown = QTest::qWaitFor([&] { return shows(stalledColour); }, startTimeoutMs);
    const QString folder = qEnvironmentVariable("LUMRA_BUILD_DIR", QDir::currentPath()) + QStringLiteral("/artifacts");
    QDir().mkpath(folder);
    QGuiApplication::primaryScreen()->grabWindow(0).save(folder + QStringLiteral("/popup-stalled-mount-answered.png"));
    EXPECT_TRUE(shown) << "the rows did not show their pictures once the mount answered\n" << output().toStdString();
}

// Files on the stalled mount hold threads of the file checks for good; a folder copied after them
// is still looked at and stored as a folder, and the copies made next are stored too.
TEST_F(QuitRoadX11Test, CopiesAfterFilesOnAStalledMountAreStillLookedAt)
{
    ASSERT_TRUE(QDir().mkpath(share()));
    const QString folder = dataDir.root() + QStringLiteral("/real-folder");
    ASSERT_TRUE(QDir().mkpath(folder));
    startLumra();
    QByteArray stalledFiles;
    for (int i = 0; i < 6; ++i)
        stalledFiles += QUrl::fromLocalFile(share() + QStringLiteral("/file-%1.txt").arg(i)).toEncoded() + "\r\n";
    ASSERT_TRUE(lumra::test::xclipCopy(stalledFiles, QStringLiteral("text/uri-list")));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return lumra::test::storedColumnContains(dataDir.supportFolder(), "fileURLStringsJSON", "file-5.txt"); },
        startTimeoutMs))
        << output().toStdString();
    ASSERT_GE(stalled().count("worker"), 4) << "the checks did not reach the stalled files";

    ASSERT_TRUE(lumra::test::xclipCopy(QUrl::fromLocalFile(folder).toEncoded() + "\r\n", QStringLiteral("text/uri-list")));
    QThread::msleep(300);
    ASSERT_TRUE(lumra::test::xclipCopy("copied after the folder"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return lumra::test::storedTexts(dataDir.supportFolder()).contains("copied after the folder"); },
        startTimeoutMs))
        << output().toStdString();
    EXPECT_TRUE(lumra::test::storedColumnContains(dataDir.supportFolder(), "fileURLStringsJSON", "real-folder/"))
        << "the folder was not looked at\n" << output().toStdString();
}

// Lumra listens to the clipboard before it opens its history; a copy made in between, while it
// is still starting, was not on the clipboard before Lumra and is recorded.
TEST_F(QuitRoadX11Test, ACopyMadeWhileLumraOpensItsHistoryIsRecorded)
{
    launchLumra(QStringLiteral("/Lumra/Lumra.sqlite"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return stalled().contains("main") || m_lumra.state() == QProcess::NotRunning; },
                                startTimeoutMs))
        << "Lumra never opened its history\n" << output().toStdString();
    ASSERT_TRUE(lumra::test::xclipCopy("copied while Lumra started"));
    // xclip takes the clipboard in a process of its own: once it answers, Lumra's stalled thread has the news waiting.
    ASSERT_TRUE(QTest::qWaitFor([] {
        return lumra::test::outputWhileServing("xclip", {"-selection", "clipboard", "-o"}) == "copied while Lumra started";
    }, startTimeoutMs));
    QFile back(serverBack());
    ASSERT_TRUE(back.open(QIODevice::WriteOnly));
    ASSERT_TRUE(QTest::qWaitFor([&] { return output().contains("Lumra started"); }, startTimeoutMs)) << output().toStdString();

    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return lumra::test::storedTexts(dataDir.supportFolder()).contains("copied while Lumra started"); }, 10000))
        << output().toStdString();
}

// Thirty files on the stalled mount hold their look-ups for good; a folder copied after them is
// still looked up at once and stored as a folder, not as a missing file.
TEST_F(QuitRoadX11Test, ThirtyStalledFilesMakeNoFolderCopiedLaterAMissingFile)
{
    ASSERT_TRUE(QDir().mkpath(share()));
    const QString folder = dataDir.root() + QStringLiteral("/later-folder");
    ASSERT_TRUE(QDir().mkpath(folder));
    startLumra();
    for (int copy = 0; copy < 5; ++copy) {
        QByteArray stalledFiles;
        for (int i = 0; i < 6; ++i)
            stalledFiles += QUrl::fromLocalFile(share() + QStringLiteral("/copy-%1-file-%2.txt").arg(copy).arg(i)).toEncoded() + "\r\n";
        ASSERT_TRUE(lumra::test::xclipCopy(stalledFiles, QStringLiteral("text/uri-list")));
        const QByteArray last = QStringLiteral("copy-%1-file-5.txt").arg(copy).toUtf8();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return lumra::test::storedColumnContains(dataDir.supportFolder(), "fileURLStringsJSON", last.constData()); },
            startTimeoutMs))
            << output().toStdString();
    }

    ASSERT_TRUE(lumra::test::xclipCopy(QUrl::fromLocalFile(folder).toEncoded() + "\r\n", QStringLiteral("text/uri-list")));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return lumra::test::storedColumnContains(dataDir.supportFolder(), "fileURLStringsJSON", "later-folder"); },
        startTimeoutMs))
        << output().toStdString();
    EXPECT_TRUE(lumra::test::storedColumnContains(dataDir.supportFolder(), "fileURLStringsJSON", "later-folder/"))
        << "the folder waited behind the stalled look-ups and was stored as a missing file\n" << output().toStdString();
}

// What was read is kept when Lumra is ended: a copy whose files do not answer is stored as named,
// not lost with its look-ups.
TEST_F(QuitRoadX11Test, ACopyWhoseFilesDoNotAnswerIsKeptWhenLumraIsEnded)
{
    ASSERT_TRUE(QDir().mkpath(share()));
    startLumra();
    const QByteArray urls = QUrl::fromLocalFile(share() + QStringLiteral("/kept-1.txt")).toEncoded() + "\r\n"
        + QUrl::fromLocalFile(share() + QStringLiteral("/kept-2.txt")).toEncoded() + "\r\n";
    ASSERT_TRUE(lumra::test::xclipCopy(urls, QStringLiteral("text/uri-list")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return stalled().contains("worker"); }, startTimeoutMs))
        << "no thread of Lumra's reached the stalled files\n" << output().toStdString();
    m_lumra.terminate();
    ASSERT_TRUE(m_lumra.waitForFinished(5000)) << output().toStdString();
    EXPECT_TRUE(lumra::test::storedColumnContains(dataDir.supportFolder(), "fileURLStringsJSON", "kept-2.txt"))
        << "the copy was lost at quit\n" << output().toStdString();
}

// Lumra ended while a paste's forms are still made from a long rich text: the paste is dropped, its
// reader on the lane stops, and a worker still running is never met by the statics the exit
// destroys: the status is 0.
class QuitWhilePastingX11Test : public lumra::test::LumraProcessTest {
protected:
    // One row whose RTF takes seconds to read, stored before Lumra starts.
    void seedLongRichText()
    {
        QByteArray rtf = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Helvetica;}}\\f0 ";
        while (rtf.size() < 8 * 1024 * 1024)
            rtf += "Some {\\b bold} and {\\i italic} words, \\ul underlined\\ulnone  too.\\par\n";
        rtf += "}";
        lumra::PersistenceController persistence(false, nullptr, dataDir.supportFolder());
        lumra::ClipboardItem item;
        item.id = QUuid::createUuid();
        item.textContent = QStringLiteral("a long formatted document");
        item.rtfData = rtf;
        item.dateAdded = QDateTime::currentDateTimeUtc().addSecs(-60);
        lumra::populateManagedItem(*persistence.viewContext().insert(lumra::store::EntityKind::item), item);
        ASSERT_TRUE(persistence.save().ok());
    }

    // Whether one of the process's threads carries `name`, as the lanes name theirs when a task starts.
    bool hasThread(const QByteArray& name) const
    {
        const QString tasks = QStringLiteral("/proc/%1/task").arg(m_lumra.processId());
        for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile comm(tasks + QLatin1Char('/') + task + QStringLiteral("/comm"));
            if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name)
                return true;
        }
        return false;
    }
};

TEST_F(QuitWhilePastingX11Test, SigtermWhileAPastesFormsAreMadeEndsWithStatusZero)
{
    seedLongRichText();
    if (HasFatalFailure())
        return;
    startLumra();
    lumra::test::xdotool({"key", "--clearmodifiers", "ctrl+alt+v"});
    // The popup is in front once the window manager gave it the keyboard focus too.
    ASSERT_TRUE(QTest::qWaitFor(
        [] {
            const QString active = lumra::test::xdotool({"getactivewindow"});
            return !active.isEmpty() && lumra::test::xdotool({"getwindowfocus", "-f"}) == active
                && lumra::test::xdotool({"getwindowname", active}) == QStringLiteral("Lumra");
        },
        startTimeoutMs))
        << "the popup did not take the focus\n" << output().toStdString();
    ASSERT_FALSE(hasThread("lumra-pasteform"));
    lumra::test::xdotool({"key", "Down", "Return"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return hasThread("lumra-pasteform"); }, startTimeoutMs))
        << "the paste's forms were not started on their lane\n" << output().toStdString();

    m_lumra.terminate();
    ASSERT_TRUE(m_lumra.waitForFinished(startTimeoutMs)) << output().toStdString();
    EXPECT_EQ(m_lumra.exitStatus(), QProcess::NormalExit) << output().toStdString();
    EXPECT_EQ(m_lumra.exitCode(), 0) << output().toStdString();
}

} // namespace

namespace {

using lumra::test::xdotool;

// The end of a session while one of Lumra's windows is open: Lumra goes through its own quit and
// ends with status 0, whichever window it is.
class QuitWithAWindowOpenX11Test : public lumra::test::LumraProcessTest {
protected:
    void TearDown() override
    {
        LumraProcessTest::TearDown();
        if (m_tray) {
            m_tray->terminate();
            if (!m_tray->waitForFinished(5000))
                m_tray->kill();
            m_tray->waitForFinished(5000);
        }
    }

    void startWithOneCopy()
    {
        m_output.clear();
        startLumra();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(lumra::test::xclipCopy("what the session leaves behind"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return lumra::test::storedTexts(dataDir.supportFolder()).size() == 1; },
                                    startTimeoutMs))
            << output().toStdString();
    }

    // The window the window manager made active, once it also holds the keyboard focus.
    static QString activeWindowName()
    {
        const QString active = xdotool({"getactivewindow"});
        if (active.isEmpty() || xdotool({"getwindowfocus", "-f"}) != active)
            return {};
        return xdotool({"getwindowname", active});
    }
    static bool inFront(const QString& name)
    {
        return QTest::qWaitFor([&] { return activeWindowName() == name; }, startTimeoutMs);
    }

    void openPopupAtTheCopy()
    {
        xdotool({"key", "--clearmodifiers", "ctrl+alt+v"});
        ASSERT_TRUE(inFront(QStringLiteral("Lumra"))) << "no popup\n" << output().toStdString();
        xdotool({"key", "Down"});
    }
    void openRowMenu()
    {
        xdotool({"key", "Menu"});
        ASSERT_TRUE(QTest::qWaitFor([&] { return lumra::test::popupShownBy(m_lumra.processId()); }, startTimeoutMs))
            << "no menu";
    }

    static QRect trayArea()
    {
        const QString tray = xdotool({"search", "--onlyvisible", "--class", "trayer"}).section(QLatin1Char('\n'), 0, 0);
        QRect area;
        for (const QString& line : xdotool({"getwindowgeometry", "--shell", tray}).split(QLatin1Char('\n'))) {
            const int value = line.section(QLatin1Char('='), 1).toInt();
            if (line.startsWith(QLatin1String("X=")))
                area.moveLeft(value);
            else if (line.startsWith(QLatin1String("Y=")))
                area.moveTop(value);
            else if (line.startsWith(QLatin1String("WIDTH=")))
                area.setWidth(value);
            else if (line.startsWith(QLatin1String("HEIGHT=")))
                area.setHeight(value);
        }
        return area;
    }
    // A tray for Lumra's icon; false when the machine has none to run.
    bool startTray()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("trayer")).isEmpty())
            return false;
        m_tray = std::make_unique<QProcess>();
        m_tray->start(QStringLiteral("trayer"), {"--edge", "top", "--align", "right", "--widthtype", "request",
                                                 "--height", "32", "--SetDockType", "true"});
        if (!m_tray->waitForStarted() || !QTest::qWaitFor([] { return trayArea().isValid(); }, startTimeoutMs))
            return false;
        m_emptyTrayWidth = trayArea().width();
        return true;
    }
    // The tray menu's entry `entry` (1 is the first), by the keyboard.
    void openTrayEntry(int entry)
    {
        // The tray grows by Lumra's icon once it holds it.
        ASSERT_TRUE(QTest::qWaitFor([&] { return trayArea().width() > m_emptyTrayWidth; }, startTimeoutMs))
            << "no icon in the tray";
        const QPoint icon = trayArea().center();
        xdotool({"mousemove", QString::number(icon.x()), QString::number(icon.y())});
        xdotool({"click", "3"});
        ASSERT_TRUE(QTest::qWaitFor([&] { return lumra::test::popupShownBy(m_lumra.processId()); }, startTimeoutMs))
            << "no tray menu";
        for (int i = 0; i < entry; ++i)
            xdotool({"key", "Down"});
        xdotool({"key", "Return"});
    }

    void endsCleanlyWith(const char* window)
    {
        SCOPED_TRACE(window);
        saveScreenshot(QStringLiteral("quit-with-%1-open.png").arg(QString::fromLatin1(window).replace(u' ', u'-')));
        m_lumra.terminate();
        ASSERT_TRUE(m_lumra.waitForFinished(startTimeoutMs)) << output().toStdString();
        EXPECT_EQ(m_lumra.exitStatus(), QProcess::NormalExit) << output().toStdString();
        EXPECT_EQ(m_lumra.exitCode(), 0) << output().toStdString();
    }

    std::unique_ptr<QProcess> m_tray;
    int m_emptyTrayWidth = 0;
};

TEST_F(QuitWithAWindowOpenX11Test, EachWindowOpenAtTheEndOfASessionEndsLumraWithStatusZero)
{
    // A first start offers the walkthrough.
    startLumra(Walkthrough::offered);
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(inFront(QStringLiteral("Welcome to Lumra"))) << "no walkthrough";
    endsCleanlyWith("walkthrough");

    startWithOneCopy();
    if (HasFatalFailure())
        return;
    openPopupAtTheCopy();
    endsCleanlyWith("popup");

    startWithOneCopy();
    openPopupAtTheCopy();
    xdotool({"key", "space"});
    // The preview, named for the kind of item.
    ASSERT_TRUE(QTest::qWaitFor([] {
        const QString name = activeWindowName();
        return !name.isEmpty() && name != QStringLiteral("Lumra");
    }, startTimeoutMs)) << "no preview\n" << output().toStdString();
    endsCleanlyWith("preview");

    startWithOneCopy();
    openPopupAtTheCopy();
    openRowMenu();
    xdotool({"key", "Down", "Down", "Down", "Return"});
    ASSERT_TRUE(inFront(QStringLiteral("Edit Tags"))) << "no tag editor";
    endsCleanlyWith("editor");

    startWithOneCopy();
    openPopupAtTheCopy();
    openRowMenu();
    xdotool({"key", "Up", "Up", "Return"});
    ASSERT_TRUE(inFront(QStringLiteral("Delete this item?"))) << "no confirmation";
    endsCleanlyWith("alert");
    EXPECT_EQ(lumra::test::storedTexts(dataDir.supportFolder()).size(), 1) << "the unanswered alert deleted the item";
}

// The windows the tray opens.
TEST_F(QuitWithAWindowOpenX11Test, SettingsOrAboutOpenAtTheEndOfASessionEndLumraWithStatusZero)
{
    if (!startTray())
        GTEST_SKIP() << "no tray: trayer is not installed or did not start";
    for (const auto& [entry, title] : {std::pair{1, "Lumra Settings"}, std::pair{4, "About Lumra"}}) {
        startWithOneCopy();
        if (HasFatalFailure())
            return;
        openTrayEntry(entry);
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(QTest::qWaitFor([&] {
            return !xdotool({"search", "--onlyvisible", "--name", QStringLiteral("^%1$").arg(QLatin1String(title))}).isEmpty();
        }, startTimeoutMs)) << "no window " << title;
        endsCleanlyWith(title);
    }
}

// A session bus that takes connections and never answers (stopped, or hung) holds up neither the
// start, nor copies, nor the popup, nor the quit: Qt would wait on it without end.
TEST_F(QuitWithAWindowOpenX11Test, ASessionBusThatNeverAnswersHoldsUpNothing)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QByteArray path = QFile::encodeName(folder.filePath(QStringLiteral("bus")));
    const int bus = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()) + 1);
    ASSERT_EQ(::bind(bus, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(bus, 64), 0); // connections wait in the backlog, never accepted
    const QByteArray sessionBus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    const auto restore = qScopeGuard([&] {
        qputenv("DBUS_SESSION_BUS_ADDRESS", sessionBus);
        ::close(bus);
    });
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + path);
    startWithOneCopy();
    qputenv("DBUS_SESSION_BUS_ADDRESS", sessionBus);
    if (HasFatalFailure())
        return;
    openPopupAtTheCopy();
    if (HasFatalFailure())
        return;
    EXPECT_TRUE(output().contains(QStringLiteral("the session bus does not answer"))) << output().toStdString();
    endsCleanlyWith("popup with a silent session bus");
}

// A session may end while Lumra is still starting (loading its libraries, opening the display or its
// history, seconds on a busy machine): it ends Lumra as a quit, never by the signal itself.
TEST_F(QuitWithAWindowOpenX11Test, ASessionEndingWhileLumraStartsEndsItWithStatusZero)
{
    const auto procFile = [&](const char* name) {
        QFile file(QStringLiteral("/proc/%1/%2").arg(m_lumra.processId()).arg(QLatin1String(name)));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    // No program can catch a signal before its first instruction: the earliest is once it does.
    const auto catchesTermination = [&] {
        for (const QByteArray& line : procFile("status").split('\n')) {
            if (line.startsWith("SigCgt:"))
                return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (SIGTERM - 1)) & 1;
        }
        return 0ULL;
    };
    const QString store = dataDir.supportFolder() + QStringLiteral("/Lumra.sqlite");
    const std::pair<const char*, std::function<bool()>> moments[] = {
        {"as soon as it catches signals", [&] { return catchesTermination() != 0; }},
        {"while its application loads", [&] { return procFile("maps").contains("liblumra_application"); }},
        {"while it opens its history", [&] { return QFile::exists(store); }},
    };
    for (const auto& [moment, reached] : moments) {
        SCOPED_TRACE(moment);
        QFile::remove(store);
        m_output.clear();
        launchLumra();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(QTest::qWaitFor([&] { return reached() || m_lumra.state() == QProcess::NotRunning; }, startTimeoutMs));
        ASSERT_EQ(::kill(pid_t(m_lumra.processId()), SIGTERM), 0);
        ASSERT_TRUE(m_lumra.waitForFinished(startTimeoutMs)) << output().toStdString();
        EXPECT_EQ(m_lumra.exitStatus(), QProcess::NormalExit) << "ended by the signal\n" << output().toStdString();
        EXPECT_EQ(m_lumra.exitCode(), 0) << output().toStdString();
    }
    // The history it began is whole: the next start opens it.
    m_output.clear();
    startLumra();
    EXPECT_TRUE(lumra::test::xclipCopy("after the early end"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return lumra::test::storedTexts(dataDir.supportFolder()).size() == 1; },
                                startTimeoutMs))
        << output().toStdString();
}

} // namespace
