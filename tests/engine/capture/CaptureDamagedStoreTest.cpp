#include "CaptureFixture.h"
#include "HeldLane.h"

#include "model/store/Sqlite.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSignalSpy>

using namespace lumra;
using namespace lumra::test;

namespace {

// How many rows of the history file at `path` hold `text`, read by a connection of the test's own.
qint64 rowsHolding(const QString& path, const QString& text)
{
    sql::Database db;
    if (!db.open(path, false))
        return -1;
    sql::Statement* st = db.prepare(QStringLiteral("SELECT count(*) FROM CDClipboardItem WHERE textContent = ?"));
    if (!st)
        return -1;
    st->bind(1, text);
    return st->step() ? st->int64(0) : -1;
}

// The texts, sorted, in one line a failure can show.
std::string sorted(QStringList list)
{
    list.sort();
    return list.join(QStringLiteral(" | ")).toStdString();
}

// Every page of the history file at `path` is put in it, then those from 1/`share` of them on are
// overwritten.
void overwritePagesFrom(const QString& path, qint64 share)
{
    qint64 pageSize = 0;
    {
        sql::Database db;
        ASSERT_TRUE(db.open(path, false).ok());
        // Busy (its first column) while another connection's checkpoint still runs.
        ASSERT_TRUE(QTest::qWaitFor([&] { auto busy = db.integerPragma(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")); return busy && *busy == 0; }, 30000));
        pageSize = db.integerPragma(QStringLiteral("PRAGMA page_size")).value();
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    const qint64 pages = file.size() / pageSize;
    ASSERT_GT(pages, 16);
    ASSERT_TRUE(file.seek((pages - pages / share) * pageSize));
    ASSERT_EQ(file.write(QByteArray((pages / share) * pageSize, '\x5a')), (pages / share) * pageSize);
}

// The warnings logged while it lives.
class Warnings
{
public:
    Warnings() { s_previous = qInstallMessageHandler(handle); }
    ~Warnings() { qInstallMessageHandler(s_previous); }
    static QStringList lines() { return s_lines; }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        if (type == QtWarningMsg)
            s_lines << text;
        if (s_previous)
            s_previous(type, context, text);
    }
    static inline QtMessageHandler s_previous = nullptr;
    static inline QStringList s_lines;
};

// A history file damaged past its first pages while Lumra runs: it opened without a word, and
// each copy would then fail to save. The first save that finds the damage sets the file aside, as
// a start does, the user is told, and that copy and the next go into the new history, which the
// next start opens.
TEST_F(CaptureTest, AStoreDamagedInUseIsSetAsideAndTheCopiesAfterAreKept)
{
    start();
    // The check after the start read the file while it was whole.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !manager->persistence()->checkingStores(); }, 30000));
    const QString folder = manager->persistence()->folder();
    const QString path = folder + QStringLiteral("/Lumra.sqlite");
    QList<ClipboardItem> items;
    for (int i = 0; i < 300; ++i)
        items.append(textItem(QStringLiteral("item %1 ").arg(i).repeated(100), clock.now().addSecs(-1000 + i)));
    storeItems(*manager, items);
    copyText(QStringLiteral("before the damage"));
    ASSERT_EQ(rowsHolding(path, QStringLiteral("before the damage")), 1);

    // The second half of the pages is overwritten; a write through another connection tells the
    // running one to read its pages again.
    overwritePagesFrom(path, 2);
    {
        sql::Database db;
        ASSERT_TRUE(db.open(path, false).ok());
        ASSERT_TRUE(db.exec(QStringLiteral("PRAGMA user_version=%1").arg(db.userVersion().value())).ok());
    }

    QSignalSpy told(manager.get(), &ClipboardManager::historySetAside);
    {
        const Warnings warnings;
        copyText(QStringLiteral("copied after the damage"));
        copyText(QStringLiteral("and one more"));
        EXPECT_TRUE(Warnings::lines().filter(QStringLiteral("Saving a copy failed")).isEmpty()) << "the copy was kept, not lost";
    }

    const std::string kept = "and one more | copied after the damage";
    EXPECT_EQ(sorted(texts()), kept);
    ASSERT_EQ(told.size(), 1) << "the user is told once";
    EXPECT_TRUE(told.first().first().toString().contains(QStringLiteral("Lumra.sqlite.unreadable-")));
    const QStringList aside = QDir(folder).entryList({QStringLiteral("Lumra.sqlite.unreadable-*")}, QDir::Files);
    EXPECT_EQ(aside.filter(QRegularExpression(QStringLiteral("-(wal|shm)$"))).size() + 1, aside.size()) << "the damaged file is kept";

    // The copies are on disk in the new file, which the next start opens with them and without a warning.
    EXPECT_EQ(rowsHolding(path, QStringLiteral("copied after the damage")), 1);
    manager.reset();
    start();
    EXPECT_TRUE(manager->takeStartupWarnings().isEmpty());
    EXPECT_EQ(sorted(texts()), kept);
}

// A history file damaged before the start past the pages opening reads: here the last pages of a
// picture, which neither the start nor a copy reads. The check after the start finds it: the file
// is set aside without waiting for a save, the user is told once, and the copy saved into it while
// the check waited goes into the new file with the copies after.
TEST_F(CaptureTest, AStoreDamagedBeforeTheStartIsSetAsideWithoutACopy)
{
    start();
    const QString folder = manager->persistence()->folder();
    const QString path = folder + QStringLiteral("/Lumra.sqlite");
    QByteArray picture(8 << 20, Qt::Uninitialized);
    QRandomGenerator(7).fillRange(reinterpret_cast<quint32*>(picture.data()), picture.size() / 4);
    ClipboardItem image = textItem({}, clock.now().addSecs(-60));
    image.textContent.reset();
    image.contentType = ClipboardContentType::image;
    image.imageFileName = QStringLiteral("0123456789abcdef0123456789abcdef.png");
    storeItems(*manager, {textItem(QStringLiteral("an older copy"), clock.now().addSecs(-120)), image}, withImageData(picture));
    manager.reset();
    overwritePagesFrom(path, 4);

    std::optional<HeldLane> checkWaits(std::in_place, BackgroundWork::current(), BackgroundWork::Lane::storeChecks);
    start();
    QSignalSpy told(manager.get(), &ClipboardManager::historySetAside);
    copyText(QStringLiteral("copied while the check waits"));
    // On a loaded machine the start's history load may reach the damaged pages before the copy is
    // saved, and that save sets the file aside: the same end, by the older road. Otherwise only the
    // check finds it.
    checkWaits.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return told.size() > 0; }, 60000)) << "the damage is found without a copy";
    EXPECT_TRUE(told.first().first().toString().contains(QStringLiteral("Lumra.sqlite.unreadable-")));
    EXPECT_EQ(QDir(folder).entryList({QStringLiteral("Lumra.sqlite.unreadable-*")}, QDir::Files).filter(QRegularExpression(QStringLiteral("\\d$"))).size(), 1)
        << "the damaged file is kept";
    copyText(QStringLiteral("copied after"));

    EXPECT_EQ(sorted(texts()), "copied after | copied while the check waits");
    EXPECT_EQ(told.size(), 1) << "the user is told once";
    EXPECT_EQ(rowsHolding(path, QStringLiteral("copied while the check waits")), 1);
    EXPECT_EQ(rowsHolding(path, QStringLiteral("copied after")), 1);
}

} // namespace
