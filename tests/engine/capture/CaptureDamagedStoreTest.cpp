#include "CaptureFixture.h"

#include "model/store/Sqlite.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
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

// A history file damaged past its first pages while Lumra runs: it opened without a word, and
// each copy would then fail to save. The first save that finds the damage sets the file aside, as
// a start does, the user is told, and that copy and the next go into the new history, which the
// next start opens.
TEST_F(CaptureTest, AStoreDamagedInUseIsSetAsideAndTheCopiesAfterAreKept)
{
    start();
    const QString folder = manager->persistence()->folder();
    const QString path = folder + QStringLiteral("/Lumra.sqlite");
    QList<ClipboardItem> items;
    for (int i = 0; i < 300; ++i)
        items.append(textItem(QStringLiteral("item %1 ").arg(i).repeated(100), clock.now().addSecs(-1000 + i)));
    storeItems(*manager, items);
    copyText(QStringLiteral("before the damage"));
    ASSERT_EQ(rowsHolding(path, QStringLiteral("before the damage")), 1);

    // Every page is in the file, then the second half of them is overwritten; a write through
    // another connection tells the running one to read its pages again.
    qint64 pageSize = 0;
    {
        sql::Database db;
        ASSERT_TRUE(db.open(path, false).ok());
        ASSERT_TRUE(db.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")).ok());
        pageSize = db.integerPragma(QStringLiteral("PRAGMA page_size")).value();
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    const qint64 pages = file.size() / pageSize;
    ASSERT_GT(pages, 16);
    ASSERT_TRUE(file.seek((pages / 2) * pageSize));
    file.write(QByteArray((pages - pages / 2) * pageSize, '\x5a'));
    file.close();
    {
        sql::Database db;
        ASSERT_TRUE(db.open(path, false).ok());
        ASSERT_TRUE(db.exec(QStringLiteral("PRAGMA user_version=%1").arg(db.userVersion().value())).ok());
    }

    QSignalSpy told(manager.get(), &ClipboardManager::historySetAside);
    copyText(QStringLiteral("copied after the damage"));
    copyText(QStringLiteral("and one more"));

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

} // namespace
