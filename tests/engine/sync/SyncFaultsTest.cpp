// Sync through a folder under what file-sync tools, full disks, cloned and restored computers and
// hostile writers do to it: each fault on its own, then many random schedules of all of them.
#include "SyncSimulation.h"

#include <array>

#include <QCryptographicHash>
#include <QHashFunctions>

namespace lumra::test::syncsim {
namespace {

using Faults = FileSyncTool::Faults;

class SyncFaultsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        a.start();
        b.start();
        sync::SyncFiles::setSpaceLeftForTests(-1);
    }
    void TearDown() override { sync::SyncFiles::setSpaceLeftForTests(-1); }
    // Passes and whole deliveries until nothing moves.
    void settle()
    {
        for (int round = 0; round < 4; ++round) {
            for (Computer* c : all)
                c->pass();
            tool.scan();
            tool.deliverAll();
        }
    }
    // A adds a row with its clock far ahead: B, back under its id `first`, holds it as ahead and names
    // it so, and A stamps it again.
    void expectWhatAStampsAheadReachesB(const QString& first, const QByteArray& png = {})
    {
        a.skew = 300LL * 24 * 3'600'000;
        const QUuid row = a.add(QStringLiteral("copied ahead"), png);
        a.pass();
        a.skew = 0;
        settle();
        ASSERT_EQ(sync::uuidText(b.device()), first);
        EXPECT_TRUE(b.row(row)) << "its writer stamped it again once B named it as held ahead";
        EXPECT_EQ(b.health().heldAhead, 0);
    }
    QString journalOf(Computer& c, qint64 generation = 1) { return sync::SyncFiles::journalPath(c.ownFolder(), generation); }
    static QByteArray readAll(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Where a device folder keeps the file of this image.
    static QString imageFile(const QString& deviceFolder, const QByteArray& png)
    {
        return sync::SyncFiles::imagesFolder(deviceFolder) + u'/'
            + sync::SyncFiles::imageName(QString::fromLatin1(QCryptographicHash::hash(png, QCryptographicHash::Sha256).toHex()));
    }
    // A file's bytes replaced where it lies (a tool writes a file in pieces into the same file).
    static void overwrite(const QString& path, const QByteArray& bytes)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    static void append(const QString& path, const QByteArray& bytes)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write(bytes);
    }

    std::mt19937 rng {7};
    SeededIds ids {7};
    Computer a {QStringLiteral("A"), ids.source()};
    Computer b {QStringLiteral("B"), ids.source()};
    QList<Computer*> all {&a, &b};
    FileSyncTool tool {all, rng};
};

TEST_F(SyncFaultsTest, ASnapshotThatArrivesAfterItsManifestAndJournalIsWaitedFor)
{
    a.compactAfter = 20;
    a.restart();
    QList<QUuid> ids;
    for (int i = 0; i < 30; ++i)
        ids << a.add(QStringLiteral("row %1").arg(i));
    a.pass();
    a.pass();
    ASSERT_GE(sync::SyncFiles::readManifest(a.ownFolder()).value(), 2) << "compacted into a snapshot";
    tool.scan();
    tool.hold([](const QString& path) { return path.contains(u"snapshot-"); });
    tool.deliverAll();
    b.pass();
    EXPECT_TRUE(b.rows().empty()) << "nothing is read past a snapshot the manifest names";
    EXPECT_EQ(b.health().stalled.size(), 1) << "and the wait shows";

    tool.release();
    tool.deliverAll();
    b.pass();
    EXPECT_EQ(b.rows().size(), 30u);
    EXPECT_TRUE(b.health().stalled.isEmpty());
}

TEST_F(SyncFaultsTest, AnOverLongLineIsSkippedAndReportedWithoutLosingThePlace)
{
    b.maxRecordBytes = 4096;
    b.readChunkBytes = 512;
    b.restart();
    settle();
    const QUuid before = a.add(QStringLiteral("before"));
    const QUuid huge = a.add(QString(20000, u'x'));
    const QUuid after = a.add(QStringLiteral("after"));
    settle();
    EXPECT_TRUE(b.row(before));
    EXPECT_FALSE(b.row(huge)) << "a record longer than the reader takes is refused";
    EXPECT_TRUE(b.row(after)) << "and the reader goes on past it";
    EXPECT_EQ(b.problems.filter(QStringLiteral("longer than 4096 bytes")).size(), 1) << b.problems.join(u'\n').toStdString();

    // A line that is still being written, longer than any read: skipped across passes, once complete.
    const QString foreign = sync::SyncFiles::journalPath(sync::SyncFiles::deviceFolder(b.root(), a.device()), 1);
    append(foreign, QByteArray(3000, 'y'));
    b.pass();
    append(foreign, QByteArray(3000, 'y') + "\n");
    b.pass();
    EXPECT_EQ(b.problems.filter(QStringLiteral("longer than 4096 bytes")).size(), 2);
    const QUuid later = a.add(QStringLiteral("later"));
    a.pass();
    // The tool replaces B's copy of the journal with A's, which holds no such line: read from where it was.
    tool.scan();
    tool.deliverAll();
    b.pass();
    EXPECT_TRUE(b.row(later) || b.problems.filter(QStringLiteral("later")).isEmpty());
}

TEST_F(SyncFaultsTest, AnItemTooLargeForReadersStaysLocalAndTheStatusSaysSo)
{
    a.maxRecordBytes = 4096;
    a.restart();
    const QUuid small = a.add(QStringLiteral("fits"));
    const QUuid big = a.add(QString(20000, u'z'));
    settle();
    EXPECT_TRUE(b.row(small));
    EXPECT_FALSE(b.row(big));
    EXPECT_FALSE(readAll(journalOf(a)).contains(sync::uuidText(big).toLatin1())) << "never written";
    EXPECT_EQ(a.health().keptLocal, 1);

    a.edit(big, [](store::ManagedObject& row) { row.set(store::ItemAttr::textContent, QStringLiteral("small now")); });
    settle();
    EXPECT_TRUE(b.row(big));
    EXPECT_EQ(a.health().keptLocal, 0);
}

TEST_F(SyncFaultsTest, ATornEndOfOurJournalIsCutBeforeTheNextRecord)
{
    a.add(QStringLiteral("first"));
    settle();
    append(journalOf(a), R"({"v":1,"op":"put","entity":"item","id":"0)"); // a crash in the middle of a write
    a.restart();
    const QUuid next = a.add(QStringLiteral("next"));
    settle();
    const QByteArray journal = readAll(journalOf(a));
    EXPECT_TRUE(journal.endsWith('\n'));
    for (const QByteArray& line : journal.split('\n'))
        EXPECT_TRUE(line.isEmpty() || sync::decodeRecord(line)) << line.toStdString();
    EXPECT_TRUE(b.row(next)) << "the record after the tear travels";
}

TEST_F(SyncFaultsTest, AFullDiskLeavesTheRecordUnpublishedAndItIsRetried)
{
    settle();
    const qint64 sizeBefore = readAll(journalOf(a)).size();
    sync::SyncFiles::setSpaceLeftForTests(10);
    const QUuid id = a.add(QStringLiteral("written on a full disk"));
    a.pass();
    EXPECT_FALSE(a.lastExport.ok());
    EXPECT_EQ(readAll(journalOf(a)).size(), sizeBefore) << "no half record is left behind";
    sync::SyncFiles::setSpaceLeftForTests(-1);
    settle();
    EXPECT_TRUE(a.lastExport.ok());
    EXPECT_TRUE(b.row(id)) << "published once there is room";
}

TEST_F(SyncFaultsTest, LinksPlantedAnywhereInTheFolderAreNeverFollowed)
{
    Outside outside;
    const QUuid image = a.add(QStringLiteral("picture"), solidPng({8, 8}, Qt::red));
    const QUuid text = b.add(QStringLiteral("text"));
    settle();
    ASSERT_TRUE(b.row(image));
    // In A's own folder: its manifest, journal, images folder and device folder of B in A's copy.
    outside.plant(sync::SyncFiles::manifestPath(a.ownFolder()), 0);
    outside.plant(journalOf(a), 1);
    outside.plant(sync::SyncFiles::imagesFolder(a.ownFolder()), 0, true);
    const QString bInA = sync::SyncFiles::deviceFolder(a.root(), b.device());
    outside.plant(sync::SyncFiles::journalPath(bInA, 1), 2);
    outside.plant(sync::SyncFiles::imagesFolder(sync::SyncFiles::deviceFolder(b.root(), a.device())), 0, true);

    const QUuid later = a.add(QStringLiteral("after the links"), solidPng({9, 9}, Qt::blue));
    b.edit(text, [](store::ManagedObject& row) { row.set(store::ItemAttr::comment, QStringLiteral("from B")); });
    for (int round = 0; round < 3; ++round) {
        a.pass();
        b.pass();
    }
    EXPECT_TRUE(outside.untouched());
    EXPECT_FALSE(QFileInfo(journalOf(a)).isSymLink()) << "ours replaces a planted link";
    EXPECT_FALSE(a.problems.filter(QStringLiteral("is a link")).isEmpty()) << a.problems.join(u'\n').toStdString();

    tool.scan();
    tool.resyncAll();
    settle();
    EXPECT_TRUE(outside.untouched());
    EXPECT_TRUE(b.row(later));
    EXPECT_EQ(a.rows(), b.rows());
}

TEST_F(SyncFaultsTest, AClonedComputerTakesANewDeviceIdAndBothConverge)
{
    const QUuid shared = a.add(QStringLiteral("before the clone"));
    settle();
    Computer c {QStringLiteral("C"), ids.source()};
    cloneDisk(a, c);
    all << &c;
    FileSyncTool three {all, rng};
    three.scan();
    ASSERT_EQ(c.device(), a.device());

    const QUuid fromA = a.add(QStringLiteral("A after the clone"));
    const QUuid fromC = c.add(QStringLiteral("C after the clone"));
    c.edit(shared, [](store::ManagedObject& row) { row.set(store::ItemAttr::isPinned, true); });
    for (int round = 0; round < 6; ++round) {
        for (Computer* x : all)
            x->pass();
        three.scan();
        three.deliver({0, 0, 0, true});
    }
    three.resyncAll();
    for (int round = 0; round < 3; ++round) {
        for (Computer* x : all)
            x->pass();
        three.scan();
        three.deliverAll();
    }
    EXPECT_NE(a.device(), c.device()) << "one of them moved to a new id";
    EXPECT_FALSE((a.notices + c.notices).filter(QStringLiteral("did not write")).isEmpty());
    EXPECT_EQ(a.rows(), c.rows());
    EXPECT_EQ(a.rows(), b.rows());
    ASSERT_TRUE(b.row(fromA) && b.row(fromC));
    EXPECT_TRUE(b.row(shared)->value(QStringLiteral("isPinned")).toBool());
}

TEST_F(SyncFaultsTest, AChangeAClonedDiskCarriedUnpublishedDoesNotUndoTheDeleteMadeAfterIt)
{
    const QUuid row = a.add(QStringLiteral("pinned, cloned, then deleted"));
    settle();
    a.edit(row, [](store::ManagedObject& r) { r.set(store::ItemAttr::isPinned, true); }); // not published yet
    Computer c {QStringLiteral("C"), ids.source()};
    cloneDisk(a, c);
    c.now = a.now + 60 * 1000; // its clock is later than the delete's
    all << &c;
    FileSyncTool three {all, rng};
    three.scan();
    // The user deletes the row they pinned; the clone publishes its copy of the pin only afterwards.
    a.remove(row);
    a.pass();
    three.scan();
    three.deliverAll();
    for (int round = 0; round < 4; ++round) {
        for (Computer* x : {&c, &b, &a})
            x->pass();
        three.scan();
        three.deliverAll();
    }
    EXPECT_NE(a.device(), c.device());
    EXPECT_FALSE(a.row(row));
    EXPECT_FALSE(b.row(row));
    EXPECT_FALSE(c.row(row)) << "the pin was made before the clone, so before the delete";
}

TEST_F(SyncFaultsTest, ARecreatedDeviceFolderIsReadFromItsStart)
{
    for (int i = 0; i < 20; ++i)
        b.add(QStringLiteral("old %1").arg(i));
    settle();
    ASSERT_EQ(a.rows().size(), 20u);
    // B's folder goes (removed by hand, or by the tool) and B makes it again while running.
    QDir(b.ownFolder()).removeRecursively();
    const QUuid fresh = b.add(QStringLiteral("first record of the new folder"));
    settle();
    EXPECT_FALSE(b.notices.filter(QStringLiteral("made it again")).isEmpty());
    EXPECT_TRUE(a.row(fresh)) << "read from the start of the new folder, not from the old place";
    EXPECT_EQ(a.rows(), b.rows());
}

TEST_F(SyncFaultsTest, AFolderReadAgainThatCannotBeReadOnIsNotPublishedAgainAtEveryPass)
{
    Outside outside;
    for (int i = 0; i < 5; ++i)
        b.add(QStringLiteral("row %1").arg(i));
    settle();
    // B makes its folder again; in A's copy of it, a link stands where its new journal is.
    QDir(b.ownFolder()).removeRecursively();
    b.pass();
    tool.scan();
    tool.deliverAll();
    const QString bInA = sync::SyncFiles::deviceFolder(a.root(), b.device());
    outside.plant(sync::SyncFiles::journalPath(bInA, sync::SyncFiles::readManifest(bInA).value()), 0);
    a.pass(); // reads B's new folder from its start, up to the link
    a.pass();
    ASSERT_EQ(a.lastWritten, 5) << "what was learnt from B's old folder goes out again";
    a.pass();
    EXPECT_EQ(a.lastWritten, 0) << "and once, not at every pass the link stays";
    EXPECT_TRUE(outside.untouched());
}

TEST_F(SyncFaultsTest, ARestoredComputerCatchesUpAndDeletedRowsStayDeleted)
{
    const QUuid kept = a.add(QStringLiteral("kept"));
    const QUuid gone = a.add(QStringLiteral("deleted after the backup"));
    settle();
    QTemporaryDir backup;
    a.stop();
    copyTree(a.store.path(), backup.path());
    a.start();
    a.remove(gone);
    a.edit(kept, [](store::ManagedObject& row) { row.set(store::ItemAttr::comment, QStringLiteral("after the backup")); });
    settle();
    ASSERT_FALSE(b.row(gone));

    a.stop();
    copyTree(backup.path(), a.store.path()); // the restore
    a.start();
    settle();
    EXPECT_FALSE(a.row(gone)) << "a delete made after the backup is not undone";
    EXPECT_EQ(a.row(kept)->value(QStringLiteral("comment")).toString(), QStringLiteral("after the backup"));
    EXPECT_EQ(a.rows(), b.rows());
}

// The store folder goes back to a backup; then the history file alone goes back to a copy saved
// after that backup, as many passes on from it as the restored state has made since.
TEST_F(SyncFaultsTest, AHistoryFileSavedAfterABackupPutBackOverTheRestoredStateReadsBackWhatItLacks)
{
    a.add(QStringLiteral("before the backup"));
    settle();
    QTemporaryDir backup, saved;
    const QString file = a.store.path() + QStringLiteral("/Lumra.sqlite");
    auto copyFile = [](const QString& from, const QString& to) {
        for (const char* suffix : {"", "-wal", "-shm"}) {
            QFile::remove(to + QLatin1String(suffix));
            QFile::copy(from + QLatin1String(suffix), to + QLatin1String(suffix));
        }
    };
    a.stop();
    copyTree(a.store.path(), backup.path());
    a.start();
    // Two passes that move something: one out, one in.
    a.add(QStringLiteral("after the backup"));
    a.pass();
    b.add(QStringLiteral("from B"));
    b.pass();
    tool.scan();
    tool.deliverAll();
    a.pass();
    a.stop();
    copyFile(file, saved.path() + QStringLiteral("/Lumra.sqlite"));
    copyTree(backup.path(), a.store.path());
    a.start();
    // The restored state makes two such passes too, learning a row the saved file never held.
    const QUuid later = b.add(QStringLiteral("after the saved copy"));
    b.pass();
    tool.scan();
    tool.deliverAll();
    a.pass();
    a.stop();
    copyFile(saved.path() + QStringLiteral("/Lumra.sqlite"), file);
    a.start();
    settle();
    EXPECT_TRUE(a.row(later)) << "the state knew it: read back only once that state goes aside";
    EXPECT_EQ(a.rows(), b.rows());
}

TEST_F(SyncFaultsTest, AChangeABackupHeldUnpublishedLosesToTheDeleteMadeAfterTheBackup)
{
    const QUuid gone = a.add(QStringLiteral("commented, backed up, then deleted"));
    settle();
    a.edit(gone, [](store::ManagedObject& row) { row.set(store::ItemAttr::comment, QStringLiteral("before the backup")); });
    QTemporaryDir backup;
    a.stop();
    copyTree(a.store.path(), backup.path()); // the comment in it, never published
    a.start();
    a.remove(gone);
    settle();
    ASSERT_FALSE(b.row(gone));

    a.stop();
    copyTree(backup.path(), a.store.path());
    a.start();
    settle();
    EXPECT_FALSE(a.row(gone)) << "the delete was made over the comment the restore brought back";
    EXPECT_FALSE(b.row(gone));
}

TEST_F(SyncFaultsTest, ARowRestoredFromBeforeItWasPublishedStaysDeletedAsItsDeleteWasPublished)
{
    settle();
    const QUuid gone = a.add(QStringLiteral("in the backup, published after it"));
    QTemporaryDir backup;
    a.stop();
    copyTree(a.store.path(), backup.path());
    a.start();
    settle();
    ASSERT_TRUE(b.row(gone));
    a.remove(gone);
    settle();
    ASSERT_FALSE(b.row(gone));

    a.stop();
    copyTree(backup.path(), a.store.path()); // the row is back, and its sync state never knew it
    a.start();
    settle();
    EXPECT_FALSE(a.row(gone)) << "the restored row is what was published, so the delete published after it still applies";
    EXPECT_FALSE(b.row(gone));
}

TEST_F(SyncFaultsTest, ACommentGivenElsewhereSurvivesAHomeRestoredWithItsFolderFromBeforeTheRowWasPublished)
{
    const QUuid id = a.add(QStringLiteral("in the backup, published after it"));
    QTemporaryDir backup;
    a.stop();
    backUpHomeAndFolder(a, backup.path());
    a.start();
    settle();
    b.now += 60'000;
    b.edit(id, [](store::ManagedObject& row) { row.set(store::ItemAttr::comment, QStringLiteral("given on B")); });
    settle();
    ASSERT_EQ(a.row(id)->value(QStringLiteral("comment")).toString(), QStringLiteral("given on B"));

    a.stop();
    restoreHomeAndFolder(backup.path(), a);
    a.start();
    a.now += 120'000; // its next pass is later than the comment
    settle();
    for (Computer* c : all)
        EXPECT_EQ(c->row(id)->value(QStringLiteral("comment")).toString().toStdString(), "given on B")
            << c->name.toStdString() << ": the restored row is older than the comment, not a change made over it";
}

TEST_F(SyncFaultsTest, AHomeRestoredToAnIdItLeftBeforeWritingThereStillGetsWhatItHoldsAheadStampedAgain)
{
    QTemporaryDir home;
    b.stop();
    backUpHomeAndFolder(b, home.path()); // before B ever wrote its folder
    QTemporaryDir backup;
    copyTree(b.store.path(), backup.path());
    b.start();
    const QString first = sync::uuidText(b.device());
    b.pass();
    b.stop();
    copyTree(backup.path(), b.store.path()); // a restore: B's folder holds what this history did not write
    b.start();
    b.pass();
    ASSERT_NE(sync::uuidText(b.device()), first);
    // A reads B's new id, which names the first as its former self, and never saw that one signed.
    tool.scan();
    tool.hold([&](const QString& path) { return path.contains(first); });
    tool.deliverAll();
    a.pass();

    b.stop();
    restoreHomeAndFolder(home.path(), b); // back to the first id, signed by a run A never saw
    b.start();
    expectWhatAStampsAheadReachesB(first, solidPng({7, 7}, Qt::cyan));
}

TEST_F(SyncFaultsTest, AHomeRestoredToAnIdItLeftIsHeardThoughItsSuccessorArrivesAfterItSignedThatIdAgain)
{
    b.pass();
    const QString first = sync::uuidText(b.device());
    QTemporaryDir home;
    b.stop();
    backUpHomeAndFolder(b, home.path());
    b.start();
    b.pass(); // a run after the backup signs the first id's folder
    b.stop();
    copyTree(home.path() + QStringLiteral("/store"), b.store.path()); // a restore of the history alone
    b.start();
    b.pass();
    const QString second = sync::uuidText(b.device());
    ASSERT_NE(second, first);
    tool.scan();
    tool.hold([&](const QString& path) { return path.contains(second); });
    tool.deliverAll();
    a.pass();

    // Home and folder back to the first id, signed by a run its successor never knew; A reads that
    // signature before the folder naming the first id as a former one.
    b.stop();
    restoreHomeAndFolder(home.path(), b);
    b.start();
    b.pass();
    tool.scan();
    tool.deliverAll();
    a.pass();
    tool.release();
    tool.deliverAll();
    a.pass();
    expectWhatAStampsAheadReachesB(first);
}

TEST_F(SyncFaultsTest, ChangesToDifferentFieldsOnTwoComputersBothSurvive)
{
    const QUuid id = a.add(QStringLiteral("shared"));
    settle();
    // Apart: A pastes it (dates move), B stars, tags and comments it.
    a.now += 60'000;
    const QDateTime pasted = QDateTime::fromMSecsSinceEpoch(a.now, Qt::UTC);
    a.edit(id, [&](store::ManagedObject& row) {
        row.set(store::ItemAttr::dateAdded, pasted);
        row.set(store::ItemAttr::lastPastedDate, pasted);
    });
    b.edit(id, [](store::ManagedObject& row) {
        row.set(store::ItemAttr::isPinned, true);
        row.set(store::ItemAttr::tagsJSON, QStringLiteral("[\"work\"]"));
        row.set(store::ItemAttr::comment, QStringLiteral("note"));
    });
    settle();
    const QJsonObject onA = *a.row(id);
    EXPECT_EQ(onA, *b.row(id));
    EXPECT_TRUE(onA.value(QStringLiteral("isPinned")).toBool()) << "the star survives the paste";
    EXPECT_EQ(onA.value(QStringLiteral("comment")).toString(), QStringLiteral("note"));
    EXPECT_EQ(onA.value(QStringLiteral("dateAdded")).toDouble(), store::secondsFromDate(pasted))
        << "and the paste survives the star";
}

TEST_F(SyncFaultsTest, AChangeMadeHereIsStampedLaterThanEveryRecordRead)
{
    const QUuid id = a.add(QStringLiteral("shared"));
    settle();
    b.now += 3'600'000; // B's clock is an hour ahead
    b.edit(id, [](store::ManagedObject& row) { row.set(store::ItemAttr::comment, QStringLiteral("from B")); });
    b.pass();
    tool.scan();
    tool.deliverAll();
    // A changes the row, then reads B's (skipped: A's change is not published yet), then publishes.
    a.edit(id, [](store::ManagedObject& row) { row.set(store::ItemAttr::comment, QStringLiteral("from A, later")); });
    a.pass(true);
    settle();
    EXPECT_EQ(a.row(id)->value(QStringLiteral("comment")).toString(), QStringLiteral("from A, later"));
    EXPECT_EQ(a.rows(), b.rows());
}

TEST_F(SyncFaultsTest, AnImageArrivingLateIsWaitedForWithoutHoldingBackLaterRecords)
{
    const QUuid image = a.add(QStringLiteral("late picture"), solidPng({12, 12}, Qt::green));
    const QUuid text = a.add(QStringLiteral("after the picture"));
    a.pass();
    tool.scan();
    tool.hold([](const QString& path) { return path.contains(u"/images/"); });
    tool.deliverAll();
    b.pass();
    EXPECT_TRUE(b.row(text)) << "later records are not held back";
    EXPECT_FALSE(b.row(image));
    EXPECT_EQ(b.health().waitingForImages, 1);

    b.now += 3'600'000; // long after any grace
    b.pass();
    tool.release();
    tool.deliverAll();
    b.pass();
    EXPECT_TRUE(b.row(image)) << "applied when its image comes, however late";
    EXPECT_EQ(b.health().waitingForImages, 0);
}

TEST_F(SyncFaultsTest, ARecordThatWaitedWhoseStateCannotBeWrittenIsToldAndTriedAgain)
{
    const QUuid image = a.add(QStringLiteral("late picture"), solidPng({12, 12}, Qt::green));
    a.pass();
    tool.scan();
    tool.hold([](const QString& path) { return path.contains(u"/images/"); });
    tool.deliverAll();
    b.pass();
    ASSERT_EQ(b.health().waitingForImages, 1);

    // The image comes as B's disk fills: the record cannot leave the queue of those waiting.
    b.failStateWrites(QStringLiteral("BEFORE DELETE ON pending"));
    tool.release();
    tool.deliverAll();
    b.pass();
    EXPECT_FALSE(b.lastImport.ok()) << "the failure is told";
    EXPECT_TRUE(b.lastImport.error().contains(QStringLiteral("disk is full"))) << b.lastImport.error().toStdString();

    b.failStateWrites({});
    b.pass();
    EXPECT_TRUE(b.lastImport.ok()) << b.lastImport.error().toStdString();
    EXPECT_TRUE(b.row(image));
    EXPECT_EQ(b.health().waitingForImages, 0);
}

TEST_F(SyncFaultsTest, AnImageCompletedWhereItLiesIsTakenAtTheNextPass)
{
    const QByteArray png = solidPng({12, 12}, Qt::blue);
    const QUuid image = a.add(QStringLiteral("picture in pieces"), png);
    a.pass();
    tool.scan();
    tool.deliverAll();
    // The tool wrote the first part of the file, and writes the rest into the same file later: its
    // folder stays as it was.
    const QString path = imageFile(sync::SyncFiles::deviceFolder(b.root(), a.device()), png);
    overwrite(path, png.left(png.size() / 2));
    b.pass();
    ASSERT_EQ(b.health().waitingForImages, 1);
    overwrite(path, png);
    b.pass();
    EXPECT_TRUE(b.row(image)) << "not left waiting until a recheck minutes later";
    EXPECT_EQ(b.health().waitingForImages, 0);
}

TEST_F(SyncFaultsTest, AnImageLostFromItsWritersFolderIsTakenFromAnotherWithTheSameBytes)
{
    const QByteArray png = solidPng({8, 8}, Qt::red);
    b.add(QStringLiteral("B's copy"), png);
    const QUuid fromA = a.add(QStringLiteral("A's copy"), png);
    a.pass();
    b.pass();
    tool.scan();
    const QString aImages = QStringLiteral("/%1/images/").arg(sync::uuidText(a.device()));
    tool.hold([&](const QString& path) { return path.contains(aImages); }); // never arrives
    tool.deliverAll();
    b.pass();
    EXPECT_TRUE(b.row(fromA)) << "the image is named by its hash: B's own copy of it is the same image";
    EXPECT_EQ(b.health().waitingForImages, 0);
}

TEST_F(SyncFaultsTest, AnImageFileLeftInPiecesInItsWritersOwnFolderIsWrittenAgainWhole)
{
    const QByteArray png = solidPng({10, 10}, Qt::green);
    const QUuid fromA = a.add(QStringLiteral("A's picture"), png);
    a.pass();
    // A tool's half-done delivery left a piece of it in place of A's own file.
    const QString own = imageFile(a.ownFolder(), png);
    overwrite(own, png.left(png.size() / 2));
    tool.scan();
    tool.deliverAll();
    b.pass();
    ASSERT_EQ(b.health().waitingForImages, 1);
    settle();
    EXPECT_EQ(readAll(own), png);
    EXPECT_TRUE(b.row(fromA));
    EXPECT_EQ(b.health().waitingForImages, 0);
}

TEST_F(SyncFaultsTest, AnImageFileInPiecesIsTakenWholeFromAnotherFolderWithTheSameBytes)
{
    const QByteArray png = solidPng({9, 9}, Qt::yellow);
    b.add(QStringLiteral("B's copy"), png);
    const QUuid fromA = a.add(QStringLiteral("A's copy"), png);
    a.pass();
    b.pass();
    tool.scan();
    tool.deliverAll();
    overwrite(imageFile(sync::SyncFiles::deviceFolder(b.root(), a.device()), png), png.left(png.size() / 3));
    b.pass();
    EXPECT_TRUE(b.row(fromA)) << "B's own copy is the same image, whole";
    EXPECT_EQ(b.health().waitingForImages, 0);
}

TEST_F(SyncFaultsTest, AManifestGoneAfterARestoreIsWrittenAgainAndWhatTheJournalHoldsIsReadBack)
{
    a.add(QStringLiteral("before the backup"));
    settle();
    QTemporaryDir backup;
    a.stop();
    copyTree(a.store.path(), backup.path());
    a.start();
    const QUuid after = a.add(QStringLiteral("published after the backup"));
    settle();
    ASSERT_TRUE(b.row(after));

    a.stop();
    copyTree(backup.path(), a.store.path()); // the restore
    a.start();
    Outside outside;
    outside.plant(sync::SyncFiles::manifestPath(a.ownFolder()), 0); // and someone replaced the manifest
    settle();
    EXPECT_TRUE(outside.untouched());
    EXPECT_TRUE(a.row(after)) << "the journal the manifest named was read back, not thrown away with a new folder";
    EXPECT_EQ(a.rows(), b.rows());
}

TEST_F(SyncFaultsTest, AFolderMadeAgainBecauseAnOlderJournalCameBackKeepsItsNewManifest)
{
    a.add(QStringLiteral("before"));
    settle();
    const QByteArray oldManifest = readAll(sync::SyncFiles::manifestPath(a.ownFolder()));
    const QByteArray oldJournal = readAll(journalOf(a));
    a.restart();
    a.add(QStringLiteral("written by the next run"));
    settle();
    // The sync tool brings back the older manifest and journal (signed by the run before).
    for (const auto& [path, bytes] : {std::pair {sync::SyncFiles::manifestPath(a.ownFolder()), oldManifest},
                                      std::pair {journalOf(a), oldJournal}}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    const QUuid after = a.add(QStringLiteral("after the folder was made again"));
    settle();
    EXPECT_FALSE(a.notices.filter(QStringLiteral("shorter than what was written")).isEmpty());
    const qint64 generation = sync::SyncFiles::readManifest(a.ownFolder()).value();
    EXPECT_GT(QFileInfo(sync::SyncFiles::journalPath(a.ownFolder(), generation)).size(), 0)
        << "the manifest names the journal the records went to";
    EXPECT_TRUE(b.row(after));
    EXPECT_EQ(a.rows(), b.rows());
}

TEST_F(SyncFaultsTest, AFolderMadeAgainKeepsWhatItsOldJournalHeldForAComputerRestoredFromBeforeItSynced)
{
    QTemporaryDir backup;
    a.stop();
    copyTree(a.store.path(), backup.path()); // before A ever synced
    a.start();
    const QUuid published = a.add(QStringLiteral("published, then lost with the restore"));
    a.pass(); // in A's journal, not yet anywhere else

    a.stop();
    copyTree(backup.path(), a.store.path());
    a.start();
    Outside outside;
    outside.plant(sync::SyncFiles::manifestPath(a.ownFolder()), 0);
    settle();
    EXPECT_TRUE(outside.untouched());
    EXPECT_TRUE(a.row(published)) << "read from the old journal before it went with the folder";
    EXPECT_TRUE(b.row(published)) << "and written to the new one";
    EXPECT_EQ(a.rows(), b.rows());
    EXPECT_EQ(a.health().waitingForImages, 0);
}

TEST_F(SyncFaultsTest, AWaitOnOurOwnSnapshotEndsOnceOurFolderIsMadeAgain)
{
    a.compactAfter = 4;
    a.restart();
    for (int i = 0; i < 6; ++i)
        a.add(QStringLiteral("before the backup %1").arg(i));
    settle();
    // Backed up while running (as a backup tool does), the sync folder left out of it.
    QTemporaryDir backup;
    copyTree(a.store.path(), backup.path());
    for (int i = 0; i < 6; ++i)
        a.add(QStringLiteral("after the backup %1").arg(i));
    settle();
    const qint64 generation = sync::SyncFiles::readManifest(a.ownFolder()).value();
    const QString snapshot = sync::SyncFiles::snapshotPath(a.ownFolder(), generation);
    ASSERT_TRUE(QFileInfo(snapshot).isFile()) << "compacted since the backup";
    a.stop();
    copyTree(backup.path(), a.store.path());
    a.start();
    append(snapshot, "{"); // the tool is still writing it
    a.pass();
    ASSERT_EQ(a.health().stalled.size(), 1) << "our manifest names a snapshot of another size: its read back waits";

    QDir(a.ownFolder()).removeRecursively();
    for (int pass = 0; pass < 3 && !a.health().stalled.isEmpty(); ++pass)
        a.pass();
    EXPECT_TRUE(a.health().stalled.isEmpty()) << a.health().stalled.join(u' ').toStdString();
    settle();
    EXPECT_EQ(a.rows(), b.rows());
}

TEST_F(SyncFaultsTest, ASnapshotOfOursGoneBeforeAnyCopyLeftIsWrittenAgain)
{
    Outside outside;
    a.compactAfter = 4;
    a.restart();
    settle();
    for (int i = 0; i < 6; ++i)
        a.add(QStringLiteral("into the snapshot %1").arg(i));
    a.pass();
    const qint64 generation = sync::SyncFiles::readManifest(a.ownFolder()).value();
    const QString snapshot = sync::SyncFiles::snapshotPath(a.ownFolder(), generation);
    ASSERT_TRUE(QFileInfo(snapshot).isFile()) << "compacted";
    // A link in its place before the tool copied it: the re-sync takes the link away, and no copy is left.
    outside.plant(snapshot, 0);
    settle();
    tool.scan();
    tool.resyncAll();
    b.now += 2 * 60'000; // past the grace a missing file gets
    settle();
    EXPECT_TRUE(outside.untouched());
    EXPECT_TRUE(b.health().stalled.isEmpty()) << b.health().stalled.join(u' ').toStdString();
    EXPECT_EQ(a.rows(), b.rows());
}

TEST_F(SyncFaultsTest, ASnapshotWrittenAgainUnderTheGenerationAReaderReadIsReadAgain)
{
    a.compactAfter = 4;
    a.restart();
    settle();
    QTemporaryDir backup;
    a.stop();
    backUpHomeAndFolder(a, backup.path());
    a.start();
    for (int i = 0; i < 6; ++i)
        a.add(QStringLiteral("lost to the restore %1").arg(i));
    settle();
    // Home and sync folder restored together: the next compaction takes the generation B has read.
    a.stop();
    restoreHomeAndFolder(backup.path(), a);
    a.start();
    for (int i = 0; i < 6; ++i)
        a.add(QStringLiteral("after the restore %1").arg(i));
    settle();
    EXPECT_EQ(a.rows().size(), 12u);
    EXPECT_EQ(a.rows(), b.rows());
}

TEST_F(SyncFaultsTest, RemovingTheSyncFoldersLumraFolderWhileRunningMakesOursAgain)
{
    a.add(QStringLiteral("before"));
    settle();
    QDir(a.root()).removeRecursively();
    const QUuid after = a.add(QStringLiteral("after"));
    a.pass();
    EXPECT_TRUE(a.lastExport.ok()) << a.lastExport.error().toStdString();
    EXPECT_TRUE(QFileInfo(sync::SyncFiles::manifestPath(a.ownFolder())).isFile());
    tool.scan();
    tool.deliverAll();
    settle();
    EXPECT_TRUE(b.row(after));
    EXPECT_EQ(a.rows(), b.rows());
}

TEST_F(SyncFaultsTest, ARowHeldForItsImageGoesOutFromItsReaderWhenItsFolderWentBeforeThePictureCame)
{
    const QByteArray png = solidPng({6, 6}, Qt::magenta);
    const QUuid row = a.add(QStringLiteral("picture"), png);
    a.pass();
    tool.scan();
    tool.hold([](const QString& path) { return path.contains(u"/images/"); });
    tool.deliverAll();
    b.pass();
    ASSERT_FALSE(b.row(row));
    ASSERT_EQ(b.health().waitingForImages, 1);
    // The tool carries the removal of A's files (a restore took them) and leaves the folder behind.
    const QString aInB = sync::SyncFiles::deviceFolder(b.root(), a.device());
    for (const QString& name : QDir(aInB).entryList(QDir::Files | QDir::NoDotAndDotDot))
        ASSERT_TRUE(QFile::remove(aInB + u'/' + name));
    QDir(sync::SyncFiles::imagesFolder(aInB)).removeRecursively();
    b.pass();
    ASSERT_FALSE(b.notices.filter(QStringLiteral("its folder is gone")).isEmpty());
    // The same picture comes into another folder: B copies it too.
    b.add(QStringLiteral("the same picture"), png);
    b.pass();
    b.pass();
    ASSERT_TRUE(b.row(row));

    // B alone has what the gone folder held: read afresh, its own folder must carry it.
    Computer fresh {QStringLiteral("fresh"), ids.source()};
    copyTree(b.replica.path(), fresh.replica.path());
    fresh.start();
    for (int round = 0; round < 3; ++round)
        fresh.pass();
    EXPECT_TRUE(fresh.row(row)) << "applied where its folder was gone, and never published from there";
    EXPECT_EQ(fresh.rows(), b.rows());
    fresh.stop();
}

TEST_F(SyncFaultsTest, TheSameTextCopiedOnTwoComputersWhileApartBecomesOneRow)
{
    const QUuid onA = a.add(QStringLiteral("copied on both"));
    const QUuid onB = b.add(QStringLiteral("copied on both"));
    a.edit(onA, [](store::ManagedObject& row) { row.set(store::ItemAttr::comment, QStringLiteral("from A")); });
    b.now += 5000;
    b.edit(onB, [](store::ManagedObject& row) {
        row.set(store::ItemAttr::isPinned, true);
        row.set(store::ItemAttr::tagsJSON, QStringLiteral("[\"both\"]"));
    });
    settle();
    const QUuid kept = sync::uuidText(onA) < sync::uuidText(onB) ? onA : onB;
    ASSERT_EQ(a.rows().size(), 1u);
    EXPECT_EQ(a.rows(), b.rows());
    const QJsonObject row = *a.row(kept);
    EXPECT_TRUE(row.value(QStringLiteral("isPinned")).toBool());
    EXPECT_EQ(row.value(QStringLiteral("comment")).toString(), QStringLiteral("from A"));
    EXPECT_EQ(row.value(QStringLiteral("tagsJSON")).toString(), QStringLiteral("[\"both\"]"));
}

TEST_F(SyncFaultsTest, CopiesOfOneTextAlreadyRowsOnEveryComputerBecomeOneRowEverywhere)
{
    // Three computers; two rows that reached all of them as two (one edited into the other's text),
    // each with marks of its own.
    Computer c {QStringLiteral("C"), ids.source()};
    c.start();
    all << &c;
    FileSyncTool three {all, rng};
    auto settleThree = [&] {
        for (int round = 0; round < 4; ++round) {
            for (Computer* x : all)
                x->pass();
            three.scan();
            three.deliverAll();
        }
    };
    const QUuid one = a.add(QStringLiteral("alpha"));
    const QUuid two = b.add(QStringLiteral("beta"));
    settleThree();
    a.edit(one, [](store::ManagedObject& row) { row.set(store::ItemAttr::comment, QStringLiteral("from A")); });
    b.edit(two, [](store::ManagedObject& row) {
        row.set(store::ItemAttr::isPinned, true);
        row.set(store::ItemAttr::tagsJSON, QStringLiteral("[\"both\"]"));
    });
    settleThree();
    c.now += 5000;
    c.edit(two, [](store::ManagedObject& row) { row.set(store::ItemAttr::textContent, QStringLiteral("alpha")); });
    settleThree();

    const QUuid kept = sync::uuidText(one) < sync::uuidText(two) ? one : two;
    for (Computer* x : all) {
        ASSERT_EQ(x->rows().size(), 1u) << x->name.toStdString();
        EXPECT_EQ(x->rows(), a.rows()) << x->name.toStdString();
    }
    const QJsonObject row = *a.row(kept);
    EXPECT_EQ(row.value(QStringLiteral("textContent")).toString(), QStringLiteral("alpha"));
    EXPECT_TRUE(row.value(QStringLiteral("isPinned")).toBool());
    EXPECT_EQ(row.value(QStringLiteral("comment")).toString(), QStringLiteral("from A"));
    EXPECT_EQ(row.value(QStringLiteral("tagsJSON")).toString(), QStringLiteral("[\"both\"]"));
    all.removeAll(&c);
}

// ------------------------------------------------------------------------------------------------ random schedules

// One schedule: two or three computers edit, pass, restart, fill disks, are cloned and restored
// (alone, or a home together with its sync folder) and find links planted, their clocks run minutes
// to years ahead or behind (to the edge of the stamps readers accept and past it) and their age
// rules delete by those clocks, while the tool delivers late, out of order, in pieces, twice and as
// conflict copies. Then the faults stop and the clocks are right again: no row a computer with a
// right clock held may have been lost to another's age rule. Then time passes beyond every stamp
// written, and every computer must hold the same history, nothing outside the folders may have
// changed, and no status may still claim a wait. Answers what the run left (each computer's id,
// rows and sync folder files), which its seed alone decides.
// `userActs`: also check that what users did holds (see the end). `storeSteps`: between the steps, a
// computer's history file is removed or an earlier copy of it put back while its sync state stays.
QByteArray runSchedule(unsigned seed, int length = 0, bool userActs = true, bool storeSteps = true)
{
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    SeededIds ids(seed);
    auto roll = [&](int n) { return int(rng() % unsigned(n)); };
    const int count = 2 + roll(2);
    // Drawn apart from the schedule's own draws, so that a seed still runs the steps it ran before these.
    std::mt19937 aside(seed ^ 0x9e3779b9u);
    std::mt19937 ownRules(seed ^ 0x85ebca6bu); // likewise, for the rules that are not age rules
    std::vector<std::unique_ptr<Computer>> owned;
    QList<Computer*> computers;
    for (int i = 0; i < count; ++i) {
        owned.push_back(std::make_unique<Computer>(QStringLiteral("C%1").arg(i), ids.source()));
        owned.back()->compactAfter = 8 + roll(30);
        owned.back()->now += roll(5000);
        // Retention differs between computers: 150 days, 60, or for ever.
        owned.back()->rules = {std::array<qint64, 3> {150, 60, 0}[aside() % 3], roll(3) == 0 ? 30 + roll(600) : 0};
        owned.back()->start();
        computers << owned.back().get();
    }
    FileSyncTool tool(computers, rng);
    Outside outside;
    std::optional<std::pair<int, std::unique_ptr<QTemporaryDir>>> backup;
    std::optional<std::pair<int, std::unique_ptr<QTemporaryDir>>> homeBackup; // a home with its sync folder
    constexpr qint64 minute = 60'000, hour = 60 * minute, day = 24 * hour, year = 365 * day;
    qint64 furthestAhead = 0;
    // Beyond the bound, records wait for the reader's clock and a later record of their writer
    // replaces them: then the order things were read in counts, and reading afresh may differ.
    bool clocksOffBeyondBound = false;
    // Rows a computer with a right clock held, and where each was seen: none may be lost to an age
    // rule (every one in these runs is wrong: no row is older than the shortest rule by the true time).
    std::map<QString, std::pair<QSet<int>, QJsonObject>> keptByRight; // id -> (who held it, its fields)
    QSet<QString> userDeleted;
    QSet<QString> aged; // rows a rule of some computer's own deleted or binned somewhere
    // row -> the computers whose own rules deleted or binned it (a clone's copy counts as its source's):
    // there alone its copy may be gone or binned, and nowhere else because of it.
    std::map<QString, QSet<int>> ruledOn;
    // Rows an age rule deleted: its delete goes out as the rule's, and a computer whose own age rules
    // agree (by its clock as the delete arrives) applies it.
    QSet<QString> agedByAgeRule;
    auto sampleRight = [&](int who) {
        if (std::abs(computers[who]->skew) > hour)
            return;
        for (const auto& [id, fields] : computers[who]->rows())
            if (!fields.value(QStringLiteral("textContent")).toString().startsWith(u"the same text"))
                keptByRight[id] = {keptByRight[id].first + QSet<int> {who}, fields};
    };
    std::map<int, int> restoredSince; // computer -> the step of a restore its engine has not passed since
    // computer -> its acts a restore took back that it had published: until its next pass reads them back
    // from its own journal, that journal is the only place they are.
    std::map<int, QSet<size_t>> readBackOnly;
    // A restore takes back what only that computer had seen since.
    auto restored = [&](int who) {
        for (auto it = keptByRight.begin(); it != keptByRight.end();)
            it = it->second.first == QSet<int> {who} ? keptByRight.erase(it) : std::next(it);
    };
    // What users did, in the order they did it: a delete must stay, and the last comment given after
    // seeing the one before must stand, unless a restore or a clone took the act back before it left.
    struct Act {
        int who = 0;
        int step = 0;
        bool published = false;
        bool voided = false;
        bool silent = false; // a delete of a row its sync state never knew: no record of it ever leaves
        int publishedAt = -1;
        int start = 0; // which start of its computer it was done in
        int takenBack = -1; // the step a restore, a rule or a history file's removal took it from its history
        QSet<int> heldBy; // for a comment: the other computers that held it since their history last went back
    };
    std::vector<Act> acts;
    std::map<QString, size_t> deletedBy;                         // row -> its delete
    std::map<QString, QList<std::pair<size_t, QString>>> comments; // row -> (act, comment given)
    std::map<QString, QSet<int>> editedBy;                       // row -> who changed it
    std::map<QString, std::map<int, int>> lastEdited;            // row -> who changed it -> the last step they did
    // row -> (who, restored at) for each change made on a restored history its engine had not passed over yet
    std::map<QString, QList<std::pair<int, int>>> editedRestored;
    auto noteEdit = [&](const QUuid& id, int who, int step) {
        editedBy[id.toString()].insert(who);
        lastEdited[id.toString()][who] = step;
        if (restoredSince.count(who))
            editedRestored[id.toString()].append({who, restoredSince[who]});
    };
    QSet<size_t> blind;                                          // comments given without seeing the one before
    // Acts a home restored with its folder took out of their writer's journal (see there), until that
    // writer's next pass writes them again.
    QSet<size_t> journalTakenBack;
    // Its journal was the only place such an act was: nothing orders what is left of it.
    auto readBackOnlyNow = [&](int who, size_t index) {
        readBackOnly[who].insert(index);
        if (journalTakenBack.contains(index))
            blind.insert(index);
    };
    int homeBackupStep = 0, backupStep = 0, lastScan = -1;
    auto act = [&](int who, int step) {
        acts.push_back({who, step});
        acts.back().start = computers[who]->starts;
        return acts.size() - 1;
    };
    auto voidActs = [&](int who, int step, const std::function<bool(const Act&)>& which) {
        for (Act& a : acts)
            if (a.who == who && which(a)) {
                if (!a.voided)
                    a.takenBack = step;
                a.voided = true;
            }
    };
    bool cloned = false;
    // Rows the clone copied before they were published: each copy is its holder's own until that
    // holder publishes it, and it is stamped then.
    QSet<QString> clonedUnpublished;
    // Comments of the first computer the clone copied before they were published: each copy goes out
    // as its holder's own, stamped as that holder publishes it, and the clone's first pass publishes it.
    QSet<size_t> clonedPendingComments;
    bool clonePublished = false;
    // row -> holder -> the highest stamp its first publish of a row the clone copied unpublished can carry.
    std::map<QString, std::map<int, qint64>> clonedOutAt;
    // Whether a computer's state knows a row (published it, or learnt it from another).
    auto knows = [&](Computer& c, const QString& id) {
        sql::Database state;
        if (!state.open(c.store.path() + QStringLiteral("/LumraSync.sqlite"), false).ok())
            return false;
        sql::Statement* st = state.prepare(QStringLiteral("SELECT 1 FROM rowState WHERE id = ?"));
        st->bind(1, sync::uuidText(QUuid::fromString(id)));
        return st->step();
    };
    // Rows a restore brought back unknown to the restored state though a state of that computer knew
    // them since its last pass, until its next pass: a delete there is seen by no sync, and the records
    // its former self published of them come back when that pass reads them. A second restore before
    // that pass (of a backup taken in between, say) leaves them as unknown as the first did.
    std::map<int, QSet<QString>> restoredUnknown;
    auto knownIds = [&](Computer& c) {
        QSet<QString> known;
        sql::Database state;
        if (!state.open(c.store.path() + QStringLiteral("/LumraSync.sqlite"), false).ok())
            return known;
        sql::Statement* st = state.prepare(QStringLiteral("SELECT id FROM rowState"));
        while (st->step())
            known.insert(st->text(0));
        return known;
    };
    // Computers whose history file was removed or put back since their last pass: the state they hold
    // goes aside at the next one. A backup taken meanwhile brings that back with it.
    QSet<int> storeReplaced;
    bool backupReplaced = false, homeBackupReplaced = false;
    auto noteRestore = [&](int who, const QSet<QString>& knownBefore, bool replaced) {
        const QSet<QString> unknownBefore = std::exchange(restoredUnknown[who], {});
        for (const auto& [id, fields] : computers[who]->rows())
            if (replaced || ((knownBefore.contains(sync::uuidText(QUuid::fromString(id))) || unknownBefore.contains(id)) && !knows(*computers[who], id)))
                restoredUnknown[who].insert(id);
        if (replaced)
            storeReplaced.insert(who);
        else
            storeReplaced.remove(who);
    };
    // Every id each text of "the same text" was added under: copies of a text merge under the lesser id.
    std::map<QString, QSet<QString>> sameTextIds;
    std::map<QString, std::pair<QString, QSet<QString>>> deletedText; // row -> its text and the copies of it the deleter knew
    bool homeRestored = false;
    QString lost;
    const Faults faults {2 + roll(3), 3 + roll(4), 3 + roll(4), roll(2) == 0};
    const QByteArray png = solidPng({6, 6}, Qt::magenta);

    auto anyRow = [&](Computer& c) -> std::optional<QUuid> {
        const auto rows = c.rows();
        if (rows.empty())
            return std::nullopt;
        auto it = rows.begin();
        std::advance(it, roll(int(rows.size())));
        return QUuid::fromString(it->first);
    };
    // The clock as kept step by step against what the state holds: after a pass the floor is within
    // the bound of this computer's clock as it is now, and no lower than any stamp held within it.
    // (Stamps beyond it are held while this clock runs behind another's: a change made here then
    // goes above what it changes.)
    auto checkClock = [&](Computer& c) {
        if (!c.open)
            return;
        sql::Database state;
        ASSERT_TRUE(state.open(c.store.path() + QStringLiteral("/LumraSync.sqlite"), false).ok());
        sql::Statement* st = state.prepare(QStringLiteral("SELECT MAX(mtime) FROM rowState WHERE mtime <= ?"));
        st->bind(1, c.clock() + day);
        const qint64 latest = st->step() ? st->int64(0) : 0;
        st = state.prepare(QStringLiteral("SELECT value FROM meta WHERE key = 'clockFloor'"));
        const qint64 floor = st->step() ? st->text(0).toLongLong() : 0;
        EXPECT_LE(floor, c.clock() + day + 1) << c.name.toStdString();
        EXPECT_GE(floor, latest) << c.name.toStdString() << "'s floor is below a stamp it holds";
    };
    const int drawn = 30 + roll(30);
    const int steps = length > 0 ? length : drawn;
    const bool trace = qEnvironmentVariableIsSet("LUMRA_SYNC_TRACE");
    const std::vector<sync::AgeRules> ageRulesOf = [&] {
        std::vector<sync::AgeRules> rules;
        for (Computer* x : std::as_const(computers))
            rules.push_back(x->rules);
        return rules;
    }();
    // Whether a computer's own rules may have deleted or binned a row (-1: a computer with no rules).
    auto mayBeRuled = [&](const QString& id, int who) {
        if (who < 0)
            return false;
        const auto on = ruledOn.find(id);
        return (on != ruledOn.end() && on->second.contains(who)) || (agedByAgeRule.contains(id) && ageRulesOf[size_t(who)] != sync::AgeRules {});
    };
    auto noteAged = [&](const QList<QUuid>& gone, int who, int step, bool ageRule, bool binned = false) {
        for (const QUuid& id : gone) {
            aged.insert(id.toString());
            ruledOn[id.toString()].insert(who);
            if (ageRule)
                agedByAgeRule.insert(id.toString());
            // The rules here leave a row while a comment given here is not published yet, but the app
            // keeps that in memory, and counts a comment published once a pass wrote it: one given
            // before this computer last started, or whose journal a link took since, goes with the
            // row. Only the rule's delete is left to go out, and the others keep their copies as they were.
            if (!binned)
                for (const auto& [index, comment] : comments[id.toString()])
                    if (Act& a = acts[index]; a.who == who && !a.published && !a.voided && (a.start != computers[who]->starts || a.publishedAt >= 0)) {
                        a.voided = true;
                        a.takenBack = step;
                    }
        }
        for (const QUuid& id : gone)
            if (auto it = keptByRight.find(id.toString()); it != keptByRight.end())
                it->second.first.remove(who); // its own rule, not another computer's
        if (trace)
            qInfo("  age rules of %s delete %d", qPrintable(computers[who]->name), int(gone.size()));
    };
    // Only a copy that held a comment carries it on past a delete its giver made later. Looked at after
    // each step of the computer that took it (a copy another step gave it counts once it acts).
    auto noteHeld = [&](int i) {
        std::optional<Rows> rows;
        for (const auto& [id, given] : comments)
            for (const auto& [index, comment] : given)
                if (Act& a = acts[index]; a.who != i && !a.heldBy.contains(i)) {
                    if (!rows)
                        rows = computers[i]->rows();
                    if (const auto row = rows->find(id); row != rows->end() && row->second.value(QStringLiteral("comment")).toString() == comment)
                        a.heldBy.insert(i);
                }
    };
    // A restore, a clone or a history file's removal or put back takes its copies with it.
    auto forgetHeld = [&](int who) {
        for (Act& a : acts)
            a.heldBy.remove(who);
    };
    QSet<QString> everyDevice; // every id a computer held
    // Drawn apart too: a seed found before these steps still runs its own steps between them.
    std::mt19937 storeDraws(seed ^ 0xc2b2ae35u);
    std::map<int, std::pair<int, std::unique_ptr<QTemporaryDir>>> savedStores; // computer -> (step, a copy of its history file)
    // The history file alone removed (a fresh one made at the next start) or an earlier copy of it put
    // back, the computer stopped around it; its sync state stays.
    auto storeStep = [&](int who, int step) {
        Computer& x = *computers[who];
        const QString file = x.store.path() + QStringLiteral("/Lumra.sqlite");
        const unsigned how = storeDraws() % 3;
        x.stop();
        if (how == 0 || (how == 2 && !savedStores.count(who))) {
            auto dir = std::make_unique<QTemporaryDir>();
            for (const char* suffix : {"", "-wal", "-shm"})
                QFile::copy(file + QLatin1String(suffix), dir->path() + QStringLiteral("/Lumra.sqlite") + QLatin1String(suffix));
            savedStores[who] = {step, std::move(dir)};
            x.start();
            if (trace)
                qInfo("step %d: history file of C%d saved", step, who);
            return;
        }
        const bool putBack = how == 2;
        for (const char* suffix : {"", "-wal", "-shm"}) {
            QFile::remove(file + QLatin1String(suffix));
            if (putBack)
                QFile::copy(savedStores[who].second->path() + QStringLiteral("/Lumra.sqlite") + QLatin1String(suffix), file + QLatin1String(suffix));
        }
        x.start();
        const int savedAt = putBack ? savedStores[who].first : step;
        if (trace)
            qInfo("step %d: history file of C%d %s", step, who, putBack ? qPrintable(QStringLiteral("put back from step %1").arg(savedAt)) : "removed");
        // What only this history held is gone with it; what it published comes back from its own
        // journal, the only place it may be until its next pass reads it back.
        restored(who);
        forgetHeld(who);
        restoredSince[who] = step;
        storeReplaced.insert(who);
        for (size_t index = 0; index < acts.size(); ++index)
            if (acts[index].who == who && acts[index].published)
                readBackOnlyNow(who, index);
        // Its state goes aside at the next pass: before it, every row the file holds is unknown to the
        // sync. A change it held unpublished is either lost or goes out as the file's own, unordered
        // against the comments given since: a comment of those is left unchecked, a delete is undone by
        // the copies the others hold.
        restoredUnknown[who].clear();
        for (const auto& [id, fields] : x.rows())
            restoredUnknown[who].insert(id);
        // So is a comment of the copy put back that something took from the history after it was saved.
        QSet<size_t> deletes;
        for (const auto& [id, index] : deletedBy)
            deletes.insert(index);
        for (size_t index = 0; index < acts.size(); ++index)
            if (Act& a = acts[index];
                a.who == who && ((!a.published && !a.voided) || (putBack && a.voided && a.takenBack > savedAt && !deletes.contains(index)))) {
                if (putBack && a.step < savedAt) {
                    blind.insert(index);
                    a.voided = false;
                } else if (!a.voided) {
                    a.voided = true;
                    a.takenBack = step;
                }
            }
        for (auto& [id, given] : comments)
            for (const auto& [index, comment] : given)
                if (blind.contains(index))
                    for (const auto& later : given)
                        if (later.first > index)
                            blind.insert(later.first);
        for (const auto& [id, index] : deletedBy)
            if (acts[index].who == who && !acts[index].published)
                acts[index].voided = true;
    };
    for (int step = 0; step < steps; ++step) {
        for (Computer* x : std::as_const(computers))
            everyDevice.insert(sync::uuidText(x->device()));
        if (storeSteps && !qEnvironmentVariableIsSet("LUMRA_SYNC_NO_STORE_STEPS") && storeDraws() % 12 == 0)
            storeStep(int(storeDraws() % unsigned(count)), step);
        const int who = roll(count);
        Computer& c = *computers[who];
        c.now += 200 + roll(3000);
        const int op = roll(24);
        if (trace)
            qInfo("step %d: %s (%s) op %d rows %d", step, qPrintable(c.name), qPrintable(sync::uuidText(c.device()).left(8)), op,
                  int(c.rows().size()));
        switch (op) {
        case 0: case 1: c.add(QStringLiteral("text %1-%2").arg(seed).arg(step)); break;
        case 2: {
            const QString text = QStringLiteral("the same text %1").arg(roll(3));
            sameTextIds[text].insert(c.add(text).toString());
            break;
        }
        case 3: c.add(QStringLiteral("image%1").arg(step), png); break;
        case 4: case 5:
            if (auto id = anyRow(c))
                noteEdit(*id, who, step), c.edit(*id, [&](store::ManagedObject& row) { row.set(store::ItemAttr::isPinned, roll(2) == 0); });
            break;
        case 6:
            if (auto id = anyRow(c)) {
                QList<std::pair<size_t, QString>>& given = comments[id->toString()];
                // Given without seeing the last one before it, or on one that was: nothing orders it
                // against a comment that one never saw.
                if (!given.isEmpty() && (c.row(*id)->value(QStringLiteral("comment")).toString() != given.last().second || blind.contains(given.last().first)))
                    blind.insert(acts.size());
                given.append({act(who, step), QStringLiteral("c%1").arg(step)});
                // A copy a clone took before the row was published goes out later as its holder's
                // own, stamped then: nothing orders this comment against it.
                if (clonedUnpublished.contains(id->toString()))
                    for (int holder : {0, 2})
                        if (computers[holder]->row(*id) && !knows(*computers[holder], id->toString()))
                            blind.insert(given.last().first);
                // And after the other holder published its copy, while both still go by the id the clone
                // shared: it went out into the folder this one takes for its own, so this one never read
                // it, and that copy, every field stamped as its holder published it, meets this comment by
                // stamps alone.
                if (clonedUnpublished.contains(id->toString()) && (who == 0 || who == 2)
                    && computers[0]->device() == computers[2]->device() && knows(*computers[2 - who], id->toString()))
                    blind.insert(given.last().first);
                // So is one on a restored history, before its next pass, on a row the restored state
                // never knew: what its former self published of the row counts as later.
                if (restoredUnknown[who].contains(id->toString()))
                    blind.insert(given.last().first);
                // So is one given on a copy of it below the stamps the other copy went out with, from a
                // clock further ahead: only those stamps order the two, though this one came later.
                if (const auto out = clonedOutAt[id->toString()].find(2 - who);
                    (who == 0 || who == 2) && out != clonedOutAt[id->toString()].end() && out->second > c.clock())
                    blind.insert(given.last().first);
                // So is one given over a comment the clone copied unpublished, while a copy of it has not
                // gone out yet: nothing the sync reads links the two, whatever copy it was given on.
                if (const size_t over = given.size() > 1 ? given[given.size() - 2].first : acts.size();
                    clonedPendingComments.contains(over) && (!acts[over].published || !clonePublished))
                    blind.insert(given.last().first);
                if (trace)
                    qInfo("  comments %s", qPrintable(id->toString()));
                noteEdit(*id, who, step);
                c.edit(*id, [&](store::ManagedObject& row) { row.set(store::ItemAttr::comment, QStringLiteral("c%1").arg(step)); });
            }
            break;
        case 7:
            if (auto id = anyRow(c))
                noteEdit(*id, who, step), c.edit(*id, [&](store::ManagedObject& row) {
                    row.set(store::ItemAttr::dateAdded, QDateTime::fromMSecsSinceEpoch(c.now, Qt::UTC));
                });
            break;
        case 8:
            if (auto id = anyRow(c)) {
                if (trace)
                    qInfo("  removes %s %s", qPrintable(id->toString()), qPrintable(c.row(*id)->value(QStringLiteral("textContent")).toString()));
                userDeleted.insert(id->toString());
                deletedBy[id->toString()] = act(who, step);
                acts.back().silent = !knows(c, id->toString());
                // A comment of this computer's not published yet never leaves now: the delete goes instead.
                for (const auto& [index, comment] : comments[id->toString()])
                    if (acts[index].who == who && !acts[index].published)
                        acts[index].silent = true;
                {
                    const QString text = c.row(*id)->value(QStringLiteral("textContent")).toString();
                    QSet<QString> seen;
                    for (const QString& other : sameTextIds[text])
                        if (knows(c, other))
                            seen.insert(other);
                    deletedText[id->toString()] = {text, seen};
                }
                // A copy the clone took before the row was published, that its holder has not
                // published yet, is published later as that holder's own: the delete cannot know it.
                if (clonedUnpublished.contains(id->toString()))
                    for (int holder : {0, 2})
                        if (computers[holder]->row(*id) && !knows(*computers[holder], id->toString()))
                            acts.back().voided = true;
                if (restoredUnknown[who].contains(id->toString()))
                    acts.back().voided = true;
                c.remove(*id);
            }
            break;
        case 9: case 10: case 11: case 12:
            c.pass(roll(3) == 0);
            if (c.open && c.lastExport.ok()) {
                for (Act& a : acts)
                    if (!a.published && a.who == who && !a.silent)
                        a.published = true, a.publishedAt = step;
                restoredUnknown.erase(who);
                clonePublished = clonePublished || (cloned && who == 2);
                if (cloned && (who == 0 || who == 2) && c.lastWritten > 0)
                    for (const QString& id : std::as_const(clonedUnpublished))
                        if (!clonedOutAt[id].count(who) && knows(c, id))
                            if (const std::optional<QJsonObject> row = c.row(QUuid::fromString(id)))
                                clonedOutAt[id][who] = std::min(c.clock(), sync::dateMs(*row, "dateAdded").value_or(c.clock()));
                restoredSince.erase(who);
                readBackOnly.erase(who);
                storeReplaced.remove(who);
                for (size_t index = 0; index < acts.size(); ++index)
                    if (acts[index].who == who)
                        journalTakenBack.remove(index);
            }
            sampleRight(who);
            checkClock(c);
            break;
        case 13: case 14: tool.scan(), lastScan = step; tool.deliver(faults); break;
        case 15:
            c.restart();
            if (aside() % 3 == 0) {
                // Sync switched off for a start: the age rules measure rows by what the store holds
                // alone. Then on again, with a restart.
                noteAged(c.ageRulePass(false), who, step, true);
                c.restart();
            }
            break;
        case 16: sync::SyncFiles::setSpaceLeftForTests(roll(3) == 0 ? roll(400) : -1); break;
        case 17: {
            // A link planted in some device folder of this computer's copy.
            const QStringList folders = QDir(sync::SyncFiles::devicesFolder(c.root())).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
            if (folders.isEmpty())
                break;
            const QString folder = sync::SyncFiles::devicesFolder(c.root()) + u'/' + folders[roll(int(folders.size()))];
            const QStringList files = QDir(folder).entryList(QDir::Files | QDir::NoDotAndDotDot);
            if (roll(4) == 0) {
                outside.plant(sync::SyncFiles::imagesFolder(folder), step, true);
            } else if (!files.isEmpty()) {
                const QString file = files[roll(int(files.size()))];
                // In place of our own journal before the tool copied it: what went into it since is
                // nowhere now, unpublished until the next pass writes it again.
                // Unless a restore took it back from the history too: then it is gone.
                if (file.startsWith(u"journal") && folder == c.ownFolder())
                    for (size_t index = 0; index < acts.size(); ++index)
                        if (Act& a = acts[index]; a.who == who && a.published && a.publishedAt > lastScan) {
                            if (readBackOnly[who].contains(index))
                                a.voided = true;
                            else
                                a.published = false;
                        }
                outside.plant(folder + u'/' + file, step);
            }
            break;
        }
        case 18:
            if (!backup && roll(2) == 0) {
                const int who = roll(count);
                computers[who]->stop();
                auto dir = std::make_unique<QTemporaryDir>();
                copyTree(computers[who]->store.path(), dir->path());
                computers[who]->start();
                backup.emplace(who, std::move(dir));
                backupStep = step;
                backupReplaced = storeReplaced.contains(who);
                if (trace)
                    qInfo("  backup of C%d", who);
            } else if (backup) {
                Computer& r = *computers[backup->first];
                const QSet<QString> knownBefore = knownIds(r);
                r.stop();
                copyTree(backup->second->path(), r.store.path());
                r.start();
                noteRestore(backup->first, knownBefore, backupReplaced);
                restored(backup->first);
                forgetHeld(backup->first);
                restoredSince[backup->first] = step;
                for (size_t index = 0; index < acts.size(); ++index)
                    if (acts[index].who == backup->first && acts[index].published && acts[index].step > backupStep)
                        readBackOnlyNow(backup->first, index);
                // What was done before the backup is in it, published or not.
                voidActs(backup->first, step, [&](const Act& a) { return !a.published && a.step > backupStep; });
                // So is a comment a delete made since threw away: it goes out at the next pass.
                for (const auto& [id, index] : deletedBy)
                    if (acts[index].who == backup->first && acts[index].step > backupStep)
                        for (const auto& [given, comment] : comments[id])
                            if (Act& a = acts[given]; a.who == backup->first && a.silent && a.step < backupStep)
                                a.silent = false;
                if (trace)
                    qInfo("  restore of C%d", backup->first);
                backup.reset();
            }
            break;
        case 19:
            if (count == 3 && !cloned && roll(3) == 0) {
                // The third computer becomes a clone of the first (once: a clone whose disk is
                // overwritten again before it said anything loses what only it had read).
                cloned = true;
                voidActs(2, step, [](const Act&) { return true; });
                lost = sync::uuidText(computers[2]->device()); // its files left only where they got to
                Computer& from = *computers[0];
                Computer& to = *computers[2];
                for (const auto& [id, fields] : from.rows())
                    if (!knows(from, id))
                        clonedUnpublished.insert(id);
                for (const auto& [id, given] : comments)
                    for (const auto& [index, comment] : given)
                        if (acts[index].who == 0 && !acts[index].published && !acts[index].voided)
                            clonedPendingComments.insert(index);
                sync::SyncFiles::setSpaceLeftForTests(-1);
                from.stop();
                to.stop();
                copyTree(from.store.path(), to.store.path());
                copyTree(from.replica.path(), to.replica.path());
                tool.cloned(0, 2);
                forgetHeld(2);
                savedStores.erase(2); // a copy of another history now
                for (auto& [id, on] : ruledOn)
                    on.contains(0) ? void(on.insert(2)) : void(on.remove(2));
                from.start();
                to.start();
            }
            break;
        case 20: case 21: {
            // The clock goes wrong (or right again): minutes to years either way, to the edge of what
            // readers accept and past it.
            const int sign = roll(2) == 0 ? 1 : -1;
            switch (roll(8)) {
            case 0: c.skew = 0; break;
            case 1: c.skew = sign * (1 + roll(59)) * minute; break;
            case 2: c.skew = sign * (1 + roll(23)) * hour; break;
            case 3: c.skew = sign * (2 + roll(300)) * day; break;
            case 4: c.skew = sign * (1 + roll(5)) * year; break;
            case 5: c.skew = 200 * day; break;
            case 6: c.skew = sync::latestMtime - c.now - roll(3) * minute; break;
            case 7: c.skew = sync::latestMtime - c.now + (1 + roll(10)) * day; break;
            }
            furthestAhead = std::max(furthestAhead, c.skew);
            clocksOffBeyondBound = clocksOffBeyondBound || std::abs(c.skew) > day;
            if (trace)
                qInfo("  clock of %s off by %lld min", qPrintable(c.name), c.skew / minute);
            break;
        }
        case 22:
            noteAged(c.ageRulePass(), who, step, true);
            // The item limit, auto-clean into the bin, or a quit that loses the age rules' notes: none
            // of them removes another computer's copy.
            switch (ownRules() % 4) {
            case 1: noteAged(c.limitPass(1 + int(ownRules() % 2), false), who, step, false); break;
            case 2: noteAged(c.limitPass(1 + int(ownRules() % 2), true), who, step, false, true); break;
            case 3: c.restart(); break;
            default: break;
            }
            break;
        case 23:
            // A home backed up together with its sync folder, and both restored later.
            if (!homeBackup && roll(2) == 0) {
                computers[who]->stop();
                auto dir = std::make_unique<QTemporaryDir>();
                backUpHomeAndFolder(*computers[who], dir->path());
                computers[who]->start();
                homeBackup.emplace(who, std::move(dir));
                homeBackupStep = step;
                homeBackupReplaced = storeReplaced.contains(who);
            } else if (homeBackup) {
                Computer& r = *computers[homeBackup->first];
                const QSet<QString> knownBefore = knownIds(r);
                r.stop();
                restoreHomeAndFolder(homeBackup->second->path(), r);
                r.start();
                noteRestore(homeBackup->first, knownBefore, homeBackupReplaced);
                restored(homeBackup->first);
                forgetHeld(homeBackup->first);
                restoredSince[homeBackup->first] = step;
                // A comment another computer took in before the restore is still the last given there.
                QSet<const Act*> reached;
                for (const auto& [id, given] : comments)
                    for (const auto& [index, comment] : given)
                        for (Computer* other : computers)
                            if (other != &r && acts[index].who == homeBackup->first
                                && (acts[index].step > homeBackupStep || acts[index].publishedAt > homeBackupStep))
                                if (const auto row = other->row(QUuid::fromString(id)); row && row->value(QStringLiteral("comment")).toString() == comment)
                                    reached.insert(&acts[index]);
                voidActs(homeBackup->first, step, [&](const Act& a) { return a.step > homeBackupStep && !reached.contains(&a); });
                // One done before the backup and published after it is in the restored history again,
                // and in no folder: it goes out at the next pass, unless a restore takes it back first.
                for (Act& a : acts)
                    if (a.who == homeBackup->first && a.published && a.publishedAt > homeBackupStep && !reached.contains(&a))
                        a.published = false;
                // The older files it brings back of every folder reach every computer: what another
                // computer published since is out of its journal until its next pass writes it again.
                for (size_t index = 0; index < acts.size(); ++index)
                    if (const Act& a = acts[index]; a.who != homeBackup->first && a.published && a.publishedAt > homeBackupStep) {
                        journalTakenBack.insert(index);
                        if (readBackOnly[a.who].contains(index))
                            blind.insert(index);
                    }
                homeRestored = true;
                if (trace)
                    qInfo("  home and folder of C%d restored", homeBackup->first);
                homeBackup.reset();
            }
            break;
        }
        noteHeld(who);
    }

    // The faults stop and the clocks are right: whole deliveries and a full re-sync, passes until
    // nothing moves.
    sync::SyncFiles::setSpaceLeftForTests(-1);
    for (Computer* c : computers)
        c->skew = 0;
    auto settle = [&] {
        for (int round = 0; round < 12; ++round) {
            for (Computer* c : computers) {
                everyDevice.insert(sync::uuidText(c->device()));
                c->pass();
            }
            for (int i = 0; i < count; ++i)
                noteHeld(i);
            tool.scan();
            if (round == 4)
                tool.resyncAll();
            tool.deliverAll();
        }
    };
    settle();
    if (!cloned) {
        std::vector<Rows> now;
        for (Computer* c : computers)
            now.push_back(c->rows());
        for (const auto& [id, seen] : keptByRight)
            if (!userDeleted.contains(id))
                for (int who : seen.first)
                    // Unless its own rule removes it too: a row added under a clock behind is old.
                    if (!sync::ageRuleRemoves(seen.second, computers[who]->rules, computers[who]->clock())) {
                        EXPECT_TRUE(now[size_t(who)].count(id)) << computers[who]->name.toStdString() << " lost " << id.toStdString()
                                                            << ", which it held with a right clock";
                    }
    }
    // Checks the histories agree, as read afresh too, and that no status claims a wait it need not.
    // `timePassed`: beyond every stamp written; before, only the clocks were put right.
    auto verify = [&](bool timePassed) {
        // A folder left behind when its computer took a new id (a restore, a clone), or went back to an
        // older one (a restore from before it took that id), is written by no one any more: when the file its manifest names exists in no copy, waiting for it is the truth, as
        // for the folder of the computer a clone overwrote.
        QSet<QString> abandoned = everyDevice;
        for (Computer* c : computers)
            abandoned.remove(sync::uuidText(c->device()));
        auto nowhere = [&](const QString& stall) {
            const QString device = stall.section(QStringLiteral(": "), 0, 0);
            const QString file = stall.section(QStringLiteral(": "), 1);
            if (!abandoned.contains(device))
                return false;
            // A restored copy of the whole folder brings back older files of every folder in it, to
            // every computer: one no one writes any more may be left damaged for good.
            if (homeRestored)
                return true;
            for (Computer* c : computers)
                if (QFileInfo(sync::SyncFiles::devicesFolder(c->root()) + u'/' + device + u'/' + file).exists())
                    return false;
            return true;
        };
        // What a computer holds back for one reason ("image" or "ahead"), with the writer of each.
        auto held = [&](Computer* c, const QString& why) {
            QList<std::pair<QString, sync::SyncRecord>> out;
            sql::Database state;
            if (!state.open(c->store.path() + QStringLiteral("/LumraSync.sqlite"), false).ok())
                return out;
            sql::Statement* st = state.prepare(QStringLiteral("SELECT device, record, why FROM pending"));
            while (st->step())
                if (Result<sync::SyncRecord> record = sync::decodeRecord(st->blob(1)); record && (st->isNull(2) ? QStringLiteral("image") : st->text(2)) == why)
                    out.append({st->text(0), record.value()});
            return out;
        };
        // A folder no one writes any more whose image file is in no copy at all (a link planted in place
        // of its images went, and the tool carried that away): its records wait for good, and say so.
        auto lostImages = [&](Computer* c) {
            int lost = 0;
            for (const auto& [device, record] : held(c, QStringLiteral("image"))) {
                bool anywhere = false;
                for (Computer* x : computers) {
                    const QString devices = sync::SyncFiles::devicesFolder(x->root());
                    for (const QString& folder : QDir(devices).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
                        const QFileInfo file(devices + u'/' + folder + QStringLiteral("/images/") + sync::SyncFiles::imageName(record.imageHash));
                        anywhere = anywhere || (file.isFile() && !file.isSymLink());
                    }
                }
                lost += abandoned.contains(device) && !anywhere ? 1 : 0;
            }
            return lost;
        };
        // Before time reaches them, what a folder no one writes any more stamped ahead is held by the
        // computers whose clocks are right, and applied where a clock ran ahead with it when it came:
        // no one is left to stamp it again, so those rows may differ until then.
        QSet<QString> heldUntilTime;
        if (!timePassed)
            for (Computer* c : computers)
                for (const auto& [device, record] : held(c, QStringLiteral("ahead")))
                    if (abandoned.contains(device))
                        heldUntilTime.insert(record.id.toString());
        auto comparable = [&](Rows rows) {
            for (const QString& id : std::as_const(heldUntilTime))
                rows.erase(id);
            return rows;
        };
        // A link planted in place of a computer's own file, where no copy of it is left to deliver, is
        // refused for good: then the histories may differ, as long as the status keeps saying why.
        // The computer a clone overwrote may have left a folder whose manifest never got anywhere:
        // waiting for it is the truth. So is waiting on a folder no one writes for a file no copy holds.
        // Such a wait lasts for good, and what a computer could not read there it does not have: then too
        // the histories may differ, with the status saying why.
        bool refusing = false;
        QMap<Computer*, QStringList> stalls;
        for (Computer* c : computers) {
            refusing = refusing || !c->lastProblems.filter(QStringLiteral("is a link")).isEmpty();
            for (const QString& stall : c->health().stalled) {
                if ((lost.isEmpty() || !stall.startsWith(lost)) && !nowhere(stall))
                    stalls[c] << stall;
                else
                    refusing = true;
            }
        }
        // Two histories, each of a computer (`who`, -1 for one with no rules) and its own rules: a row
        // neither's rules touched is the same in both; one that either's did may be gone or binned
        // there, and is otherwise the same but for the bin.
        auto compare = [&](const Rows& x, int xWho, const Rows& y, int yWho, const std::string& what) {
            Rows strictX = comparable(x), strictY = comparable(y);
            QSet<QString> either;
            for (const Rows* rows : {&strictX, &strictY})
                for (const auto& [id, fields] : *rows)
                    if (mayBeRuled(id, xWho) || mayBeRuled(id, yWho))
                        either.insert(id);
            // Copies of one text merge where both are alive and not binned: one a rule took here and not
            // there merges with the others there alone, each way.
            QSet<QString> merging;
            for (const auto& [text, copies] : sameTextIds)
                for (const QString& id : copies)
                    if (mayBeRuled(id, xWho) || mayBeRuled(id, yWho))
                        merging += copies;
            either += merging;
            auto unbinned = [](QJsonObject fields) {
                fields.remove(QStringLiteral("isTrashed"));
                fields.remove(QStringLiteral("trashedDate"));
                return fields;
            };
            for (const QString& id : std::as_const(either)) {
                if (strictX.count(id) && strictY.count(id) && !merging.contains(id)) {
                    EXPECT_EQ(unbinned(strictX[id]), unbinned(strictY[id])) << what << ": " << id.toStdString() << ", which a rule touched";
                }
                strictX.erase(id);
                strictY.erase(id);
            }
            EXPECT_EQ(strictX, strictY) << what;
        };
        if (!refusing && (!clocksOffBeyondBound || !timePassed)) {
            // The same history computed afresh: a computer that reads the folder from its start, without
            // any cursor, clock floor or state kept step by step.
            Computer fresh {QStringLiteral("fresh"), ids.source()};
            fresh.now = computers[0]->now;
            copyTree(computers[0]->replica.path(), fresh.replica.path());
            fresh.start();
            for (int round = 0; round < 3; ++round)
                fresh.pass();
            if (!timePassed)
                for (const auto& [device, record] : held(&fresh, QStringLiteral("ahead")))
                    if (abandoned.contains(device))
                        heldUntilTime.insert(record.id.toString());
            // It has no rules of its own: it holds every row a rule removed or binned somewhere, as any
            // computer whose rules never touched the row does.
            compare(fresh.rows(), -1, computers[0]->rows(), 0, "read afresh, the folder holds another history than C0");
            fresh.stop();
        }
        if (!refusing)
            for (int i = 0; i < count; ++i)
                for (int j = i + 1; j < count; ++j)
                    compare(computers[i]->rows(), i, computers[j]->rows(), j,
                            QStringLiteral("%1 differs from %2").arg(computers[i]->name, computers[j]->name).toStdString());
        for (Computer* c : computers) {
            // No user bins a row here: only a rule of the computer's own may have.
            for (const auto& [id, fields] : c->rows())
                EXPECT_TRUE(!fields.value(QStringLiteral("isTrashed")).toBool() || ruledOn[id].contains(int(computers.indexOf(c))))
                    << c->name.toStdString() << " holds " << id.toStdString() << " binned, which only another computer's rule binned";
            // A restored copy of the whole folder may leave a folder no one writes without an image
            // its records name: waiting for it is then the truth, and the status says so.
            if (!homeRestored) {
                EXPECT_EQ(c->health().waitingForImages, lostImages(c)) << c->name.toStdString();
            }
            if (timePassed)
                EXPECT_EQ(c->health().heldAhead, 0) << c->name.toStdString();
            else
                for (const QString& device : c->health().heldFrom.keys()) {
                    QStringList rows;
                    for (const auto& [writer, record] : held(c, QStringLiteral("ahead")))
                        if (writer == device)
                            rows << QStringLiteral("%1 at %2").arg(sync::uuidText(record.id)).arg(record.mtime);
                    EXPECT_TRUE(abandoned.contains(device)) << c->name.toStdString() << " still holds what " << device.toStdString()
                                                             << " stamped ahead, though every clock is right: " << rows.join(u' ').toStdString();
                }
            EXPECT_TRUE(stalls.value(c).isEmpty()) << c->name.toStdString() << ": " << stalls.value(c).join(u' ').toStdString();
        }
        EXPECT_TRUE(outside.untouched());
    };
    // With every clock right, what any computer made while its clock ran ahead is stamped again
    // within the bound: nothing is held but what a folder no one writes any more holds, without
    // waiting for the clocks to reach those stamps. The age rules are off from here: by the time
    // every stamp is reached, every row would be old.
    for (Computer* c : computers)
        c->rules = {};
    settle();
    verify(false);
    // Time passes beyond every stamp written: what was still held for its stamp is applied.
    for (Computer* c : computers)
        c->now += furthestAhead + 2 * day;
    settle();
    if (trace)
        for (Computer* c : computers)
            qInfo("%s %s notices:\n  %s\n problems:\n  %s", qPrintable(c->name), qPrintable(sync::uuidText(c->device())),
                  qPrintable(c->notices.join(QStringLiteral("\n  "))), qPrintable(c->problems.join(QStringLiteral("\n  "))));
    if (trace) {
        for (Computer* c : computers) {
            QDirIterator files(sync::SyncFiles::devicesFolder(c->root()), QDir::Files | QDir::System, QDirIterator::Subdirectories);
            while (files.hasNext()) {
                const QString path = files.next();
                QFile f(path);
                f.open(QIODevice::ReadOnly);
                const QByteArray bytes = f.readAll();
                qInfo("%s %s %lld %s", qPrintable(c->name), qPrintable(path.mid(c->root().size())), qint64(bytes.size()),
                      path.endsWith(u"manifest.json") ? bytes.constData() : "");
                if (path.endsWith(u".jsonl"))
                    for (const QByteArray& line : bytes.split('\n'))
                        if (!line.isEmpty())
                            qInfo("    %s", line.left(2000).constData());
            }
        }
        QSet<QString> ids;
        for (Computer* c : computers)
            for (const auto& [id, fields] : c->rows())
                ids.insert(id);
        for (const QString& id : ids) {
            bool everywhere = true;
            for (Computer* c : computers)
                everywhere = everywhere && c->rows().count(id);
            if (everywhere)
                continue;
            for (Computer* c : computers) {
                sql::Database db;
                (void)db.open(c->store.path() + QStringLiteral("/LumraSync.sqlite"), false);
                sql::Statement* st = db.prepare(QStringLiteral("SELECT mtime, deleted, hex(fields) FROM rowState WHERE id = ?"));
                st->bind(1, sync::uuidText(QUuid::fromString(id)));
                if (st->step())
                    qInfo("%s %s: has %d state mtime %lld deleted %lld %s", qPrintable(id), qPrintable(c->name), int(c->rows().count(id)),
                          st->int64(0), st->int64(1), qPrintable(st->text(2)));
                else
                    qInfo("%s %s: has %d no state", qPrintable(id), qPrintable(c->name), int(c->rows().count(id)));
            }
        }
    }

    verify(true);

    // What users did holds: a delete no one else's change to the row can have undone stays, and the
    // last comment, given after seeing the one before, stands everywhere.
    for (const auto& [id, index] : userActs ? deletedBy : std::map<QString, size_t>()) {
        const Act& a = acts[index];
        if (a.voided || (editedBy[id] - QSet<int> {a.who}).size() > 0)
            continue;
        // A restore of the deleter brought it back there, and it was changed on the restored history
        // before the engine read what its former self published: that change goes above the delete.
        const QList<std::pair<int, int>>& onRestored = editedRestored[id];
        if (std::any_of(onRestored.begin(), onRestored.end(), [&](const std::pair<int, int>& e) { return e.first == a.who && e.second > a.step; }))
            continue;
        // Another copy of its text that the deleter had not seen merges with it where both are alive
        // and keeps the lesser id: the row that lives on under this id is that copy. So is one the
        // deleter had merged, changed since by a holder of that copy who had not merged it: the change
        // is later than the delete, and wherever it meets this row still alive it goes out under this id.
        auto changedSince = [&](const QString& other) {
            const auto edits = lastEdited.find(other);
            return edits != lastEdited.end()
                && std::any_of(edits->second.begin(), edits->second.end(), [&](const auto& e) { return e.first != a.who && e.second > a.step; });
        };
        bool mergedUnder = false;
        if (const auto text = deletedText.find(id); text != deletedText.end())
            if (const auto same = sameTextIds.find(text->second.first); same != sameTextIds.end())
                for (const QString& other : same->second)
                    mergedUnder = mergedUnder
                        || ((!text->second.second.contains(other) || changedSince(other))
                            && sync::uuidText(QUuid::fromString(id)) < sync::uuidText(QUuid::fromString(other)));
        if (mergedUnder)
            continue;
        for (Computer* c : computers)
            EXPECT_FALSE(c->row(QUuid::fromString(id))) << c->name.toStdString() << " has " << id.toStdString() << " back, which "
                                                        << computers[a.who]->name.toStdString() << " deleted at step " << a.step;
    }
    for (const auto& [id, given] : userActs ? comments : std::map<QString, QList<std::pair<size_t, QString>>>()) {
        // A comment whose computer then deleted its row before it left never leaves: the delete went
        // instead, and threw it away with the row. Where the row lives on, it is by another computer's
        // later change to the copy it had, which never held that comment. So with one that left but that
        // no other computer's history kept (held for a stamp ahead until its folder was superseded, or
        // taken in and then taken back by a restore).
        const auto deleted = deletedBy.find(id);
        auto thrownAway = [&](const Act& a) {
            return (a.silent || a.heldBy.isEmpty()) && deleted != deletedBy.end() && !acts[deleted->second].voided && acts[deleted->second].who == a.who
                && acts[deleted->second].step > a.step;
        };
        qsizetype last = given.size() - 1;
        while (last >= 0 && (acts[given[last].first].voided || thrownAway(acts[given[last].first])))
            --last;
        if (last < 0 || blind.contains(given[last].first))
            continue;
        for (Computer* c : computers)
            // A rule that removed the row took its comments with it where it ran.
            if (mayBeRuled(id, int(computers.indexOf(c))))
                continue;
            else if (const std::optional<QJsonObject> row = c->row(QUuid::fromString(id)); row && !row->value(QStringLiteral("textContent")).toString().startsWith(u"the same text")) {
                EXPECT_EQ(row->value(QStringLiteral("comment")).toString().toStdString(), given[last].second.toStdString())
                    << c->name.toStdString() << ": the comment given last on " << id.toStdString() << " at step " << acts[given[last].first].step;
            }
    }

    QCryptographicHash left(QCryptographicHash::Sha256);
    for (Computer* c : computers) {
        left.addData(sync::uuidText(c->device()).toLatin1());
        for (const auto& [id, fields] : c->rows())
            left.addData(id.toLatin1() + QJsonDocument(fields).toJson(QJsonDocument::Compact));
        QStringList files;
        QDirIterator it(sync::SyncFiles::devicesFolder(c->root()), QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << it.next();
        files.sort();
        for (const QString& path : std::as_const(files)) {
            QFile f(path);
            if (QFileInfo(path).fileName().startsWith(u'.') || !f.open(QIODevice::ReadOnly))
                continue; // a write's temporary file has a random name
            left.addData(path.mid(c->root().size()).toUtf8());
            left.addData(f.readAll());
        }
    }
    return left.result().toHex();
}

TEST(SyncScheduleTest, ALongScheduleOfClockJumpsAndFaultsConverges)
{
    // LUMRA_SYNC_LONG_STEPS: thousands for a long run.
    const int steps = qEnvironmentVariableIsSet("LUMRA_SYNC_LONG_STEPS") ? qEnvironmentVariableIntValue("LUMRA_SYNC_LONG_STEPS") : 400;
    // LUMRA_SYNC_LONG_ACTS: check what users did too (long runs still find comments and deletes undone
    // where clocks that ran ahead together are put right one after the other).
    runSchedule(qEnvironmentVariableIsSet("LUMRA_SYNC_SEED") ? unsigned(qEnvironmentVariableIntValue("LUMRA_SYNC_SEED")) : 5, steps,
                qEnvironmentVariableIsSet("LUMRA_SYNC_LONG_ACTS"));
    sync::SyncFiles::setSpaceLeftForTests(-1);
}

TEST(SyncScheduleTest, AScheduleReplaysExactlyFromItsSeed)
{
    // However the process hashes (a new seed for every hash made from here on) and whatever ran before.
    const unsigned seed = qEnvironmentVariableIsSet("LUMRA_SYNC_SEED") ? unsigned(qEnvironmentVariableIntValue("LUMRA_SYNC_SEED")) : 91;
    const QByteArray first = runSchedule(seed);
    QHashSeed::resetRandomGlobalSeed();
    const QByteArray again = runSchedule(seed);
    EXPECT_EQ(first, again);
    sync::SyncFiles::setSpaceLeftForTests(-1);
}

TEST(SyncScheduleTest, SchedulesThatOnceFoundFaultsHold)
{
    // Each found a fault of its own: clocks put right at different moments, a restore or a clone of a history
    // not yet published, an image completed where it lies, a floor that jumped, a delete met by a put stamped
    // again elsewhere, a clock set back after it named another ahead, a far put held from a former id met by
    // the delete its successor made, two copies of a text merged within one batch read, a comment given on one
    // that had not seen another, a delete on a restored history met by what its former self stamped ahead, an
    // age rule's delete a restore took back the publishing of, a comment made at the last stamp readers accept,
    // an image file left in pieces, records of our own old files kept while no image came, a delete read while
    // the reader's clock ran ahead with its writer's, a computer restored with its folder to an id it had left,
    // an age rule's delete met by a user's, an age rule's delete a home restore took back the publishing of, a
    // delete met by the same copy of its row a clone published later, a delete whose only copy a planted link
    // took before a restore took back its computer's memory of it, a copy of a text met by one an earlier
    // record of the same batch read made, a comment given on a clone over one it copied unpublished, which its
    // source published later with its clock far ahead, a merge of two copies whose export then met a full disk,
    // what a former self made ahead read from a journal that came back after the new id was taken, a comment
    // made on a restored history after it held what its former self stamped far ahead, a comment published
    // after a home backup whose restore took that back, a clone's shorter journal left in place of ours,
    // written over unread while a comment of ours waited to be stamped, a delete made after a backup met by the
    // changes that backup held unpublished, a change a clone carried unpublished met by the delete the original
    // made since, a comment on a restored history whose home was restored again, before its next pass, to a
    // backup taken while a row was unknown to its state, a comment given on the original over a copy its clone
    // had published far ahead under the id they shared, a comment a former self published from far ahead at the
    // stamp its restored history gave a change it carried, a delete sharing the last accepted stamp with its
    // row, whose restore stamped that row again, a snapshot of ours a link took before any copy left, a delete
    // of a row whose merged copy another holder starred since, a comment its computer deleted the row of before
    // it left, the row living on by another's later change, rows a clone's original made far ahead that only
    // the clone held, as what its former id wrote, a comment given elsewhere on a row a home restored with its
    // folder had not yet published, a comment on a clone's copy below the stamps its original went out with
    // from further ahead, a picture held for its file until the folder that wrote it was gone, a comment
    // published far ahead whose row its computer deleted, held by a reader whose clock was right and living on
    // by another's change, a comment published after a backup whose only copy a planted link took after its
    // restore and before the restored history read it back, a comment a restored history carried unpublished,
    // met by the one its former self gave after it from far ahead, a computer restored with its folder to an
    // id it had left before publishing anything there, naming what it holds of ours as ahead, a comment
    // published from far ahead on a row its computer's own rule then removed there, an older copy of which
    // came back to it once its clock was right.
    for (const unsigned seed : {31u, 111u, 147u, 158u, 181u, 207u, 219u, 273u, 440u, 467u, 470u, 493u, 573u, 627u, 635u,
                                761u, 911u, 20286u, 20294u, 20362u, 20368u, 20448u, 30056u, 40302u, 40496u, 40574u, 40824u,
                                50869u, 50872u, 50876u, 51090u, 60157u, 60172u, 60208u, 60221u, 60390u, 60621u, 61073u,
                                70230u, 70385u, 70893u, 71058u, 80146u, 80354u, 80381u, 80624u, 90001u, 90400u, 90577u,
                                130960u, 140400u, 140528u, 150096u, 150581u, 600017u, 860093u, 861072u}) {
        runSchedule(seed, 0, true, false); // as they ran before history files were removed or put back
        if (HasFailure())
            break;
    }
    // And with history files removed or put back: a far put and the delete after it at the same stamp, read
    // in one batch by the new state of a removed history file, and what a former self made, held as ahead by
    // its successor whose history file was put back twice, the second state knowing only the id it left, and a
    // home restored with its folder to an id it had left, signed again before another read the folder that left it.
    for (const unsigned seed : {730280u, 730297u, 730277u}) {
        if (HasFailure())
            break;
        runSchedule(seed);
    }
    sync::SyncFiles::setSpaceLeftForTests(-1);
}

TEST(SyncScheduleTest, RandomSchedulesOfFaultsAllConverge)
{
    // LUMRA_SYNC_SCHEDULES sets how many (a thousand for a long run); LUMRA_SYNC_SEED the first seed.
    const int schedules = qEnvironmentVariableIsSet("LUMRA_SYNC_SCHEDULES") ? qEnvironmentVariableIntValue("LUMRA_SYNC_SCHEDULES") : 12;
    const unsigned first = qEnvironmentVariableIsSet("LUMRA_SYNC_SEED") ? unsigned(qEnvironmentVariableIntValue("LUMRA_SYNC_SEED")) : 1;
    // LUMRA_SYNC_KEEP_GOING: run them all and list the seeds that failed (else stop at the first).
    const bool keepGoing = qEnvironmentVariableIsSet("LUMRA_SYNC_KEEP_GOING");
    QStringList failed;
    for (int i = 0; i < schedules; ++i) {
        const int before = ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
        runSchedule(first + unsigned(i), i % 4 == 3 ? 1 + i % 7 : 0); // some of a step or a few
        if (::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count() != before)
            failed << QString::number(first + unsigned(i));
        if (HasFailure() && !keepGoing)
            break; // the first failing seed is the one to replay
    }
    if (keepGoing)
        qInfo("schedules run: %d, failed: %lld (%s)", schedules, qint64(failed.size()), qPrintable(failed.join(u' ')));
    sync::SyncFiles::setSpaceLeftForTests(-1);
}

} // namespace
} // namespace lumra::test::syncsim
