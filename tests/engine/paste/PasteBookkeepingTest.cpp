#include "PasteTestSupport.h"
#include "platform/keys/EventWait.h"
#include "engine/HistoryFilter.h"

#include "engine/filter/FilteredItems.h"
#include "engine/ItemMedia.h"
#include "model/store/HistoryReader.h"
#include "model/store/ManagedObjectContext.h"
#include "model/store/PersistenceController.h"
#include "platform/image/ImageDecoding.h"

#include <QFile>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <future>

#include <sqlite3.h>

using namespace lumra;
using namespace std::chrono_literals;

namespace {

// After every paste the history in memory, and the list shown from it, must be what a fresh read of
// the store gives: the paste takes its stamped rows into the history instead of reading it all again.
// The list shows pasted items only, so every paste changes what is shown.
class PasteBookkeepingTest : public test::PasteTest {
protected:
    void SetUp() override
    {
        test::PasteTest::SetUp();
        ASSERT_TRUE(files.isValid());
        // The file refresh a start runs must not pick up rows stored below halfway through.
        QSignalSpy startupRefresh(&manager->media(), &ItemMedia::fileBookmarksRefreshed);
        ASSERT_TRUE(startupRefresh.wait(10000));
        const QString path = files.filePath("report.txt");
        QFile(path).open(QIODevice::WriteOnly);

        QImage pixels(8, 6, QImage::Format_RGB32);
        pixels.fill(Qt::darkGreen);
        for (int i = 0; i < 4; ++i)
            texts << addText(QStringLiteral("note %1").arg(i));
        picture = addImage(image::encodePng(pixels).value());
        file = addFiles({bookmark(path)}, {fileUrl(path)});
        older = addText(QStringLiteral("older note"));

        manager->filters().setShowPastedOnly(true);
        expectSameAsFreshLoad("before any paste");
    }

    FilterState shownState() const
    {
        FilterState state;
        state.showPastedOnly = manager->filters().showPastedOnly();
        state.searchText = manager->filters().searchText();
        state.searchMode = manager->searchMode();
        return state;
    }

    void expectSameAsFreshLoad(const std::string& step)
    {
        SCOPED_TRACE(step);
        manager->finishStamps(10s); // the file holds the stamps once their lane wrote them
        HistoryReader reader(*manager->persistence());
        const Result<QList<ClipboardItem>> stored = reader.loadItems();
        ASSERT_TRUE(stored.ok());
        EXPECT_EQ(manager->clipboardItems(), *stored);

        const QList<ClipboardItem> shown = lumra::filteredItems(*stored, shownState(), clock.now(), CalendarSettings::current());
        EXPECT_EQ(manager->filters().filteredItems(), shown);
        ASSERT_EQ(manager->filters().filteredItemCount(), shown.size());
        for (qsizetype i = 0; i < shown.size(); ++i)
            EXPECT_EQ(manager->filters().filteredItemAt(i), shown[i]) << "at " << i;
    }

    // Runs a sequential paste to its end, comparing after each item is written.
    void runSequentialPaste(int items, const std::string& step)
    {
        const auto turn = manager->pasteOnNewLines() ? 550ms : 400ms;
        const qsizetype writes = pasteboard.writes().size();
        for (int i = 0; i < items; ++i) {
            clock.advance(i == 0 ? 0ms : turn - 100ms);
            // A picture's forms are made on a lane.
            ASSERT_TRUE(test::processEventsUntil([&] { return pasteboard.writes().size() > writes + i; }, 10000));
            expectSameAsFreshLoad(step + ", item " + std::to_string(i + 1) + " written");
            clock.advance(100ms); // its Ctrl+V
        }
    }

    QTemporaryDir files;
    QList<ClipboardItem> texts;
    ClipboardItem picture;
    ClipboardItem file;
    ClipboardItem older;
};

} // namespace

TEST_F(PasteBookkeepingTest, SinglePastesOfEachKindMatchAFreshLoad)
{
    struct Case {
        const char* name;
        const ClipboardItem* item;
        bool moveToTop;
    };
    const Case cases[] = {
        {"image kept in place", &picture, false},
        {"file moved to the top", &file, true},
        {"text moved to the top", &older, true},
    };
    for (const Case& c : cases) {
        clock.advance(2s);
        ASSERT_TRUE(test::copyToPasteboard(*manager, *c.item, c.moveToTop)) << c.name;
        expectSameAsFreshLoad(c.name);
        const std::optional<ClipboardItem> now = current(c.item->id);
        ASSERT_TRUE(now);
        EXPECT_EQ(now->lastPastedDate, clock.now()) << c.name;
        EXPECT_EQ(now->dateAdded == clock.now(), c.moveToTop) << c.name;
    }

    clock.advance(2s);
    manager->paste().markPastedAndCount(texts[1]);
    expectSameAsFreshLoad("dragged out");
    EXPECT_EQ(manager->filters().filteredItems().value(0).id, texts[1].id) << "the newest item heads the list";
}

// A stamp overwrites its dates in place: a long text stays in its pages, none of which is written
// anew or left free, whether the dates go from none to whole seconds or to a fraction of one.
TEST_F(PasteBookkeepingTest, StampingALongTextLeavesItsPagesAlone)
{
    const ClipboardItem big = addText(QString(8 << 20, QLatin1Char('y')));
    sql::Database& db = *manager->persistence()->viewContext().database(manager->persistence()->cloudStore());
    auto pragma = [&db](const char* name) { return db.integerPragma(QString::fromLatin1(name)).value(); };
    const qint64 pages = pragma("PRAGMA page_count"), free = pragma("PRAGMA freelist_count");
    for (const auto step : {0ms, 1500ms, 500ms, 1250ms}) {
        clock.advance(step);
        manager->paste().markPastedAndCount(big);
        manager->finishStamps(10s);
        EXPECT_EQ(pragma("PRAGMA freelist_count"), free) << step.count();
        EXPECT_EQ(pragma("PRAGMA page_count"), pages) << step.count();
        EXPECT_EQ(current(big.id).value().lastPastedDate, clock.now());
    }
    expectSameAsFreshLoad("after the stamps");
}

TEST_F(PasteBookkeepingTest, CombinedPasteMatchesAFreshLoad)
{
    manager->setCombineTextsMode("vertical");
    clock.advance(2s);
    manager->paste().pasteItems({texts[2], older, texts[0]});
    expectSameAsFreshLoad("combined paste written");
    clock.advance(100ms);
    EXPECT_EQ(injector.pasteCount(), 1);
    expectSameAsFreshLoad("combined paste sent");
}

TEST_F(PasteBookkeepingTest, SequentialPastesMatchAFreshLoadAtEveryItem)
{
    manager->setCombineTextsMode("off");
    clock.advance(2s);
    manager->paste().pasteItems({texts[3], picture, file, older});
    expectSameAsFreshLoad("selection marked pasted");
    runSequentialPaste(4, "mixed kinds");
    EXPECT_EQ(injector.pasteCount(), 4);

    // Text only but not combined: one after another as well, and a second selection over the first.
    manager->setPasteOnNewLines(false);
    clock.advance(2s);
    manager->paste().pasteItems({texts[0], texts[1]});
    expectSameAsFreshLoad("second selection marked pasted");
    runSequentialPaste(2, "texts");
    EXPECT_EQ(injector.pasteCount(), 6);
}

TEST_F(PasteBookkeepingTest, AnItemDeletedBeforeItsTurnLeavesTheRestMatchingAFreshLoad)
{
    manager->setCombineTextsMode("off");
    clock.advance(2s);
    manager->paste().pasteItems({texts[0], texts[2], older});
    ASSERT_TRUE(manager->deleteItemPermanently(texts[2].id).ok());
    expectSameAsFreshLoad("deleted after the selection was marked");
    runSequentialPaste(3, "with a deleted item");
    EXPECT_FALSE(current(texts[2].id));
}

// A stamp rewrites its whole row, megabytes for a long text: not on the main thread. With the file
// held by another writer, a paste still marks its item at once; the mark reaches the file once it
// is free, and a quit right after keeps it.
TEST_F(PasteBookkeepingTest, APasteMarksItsItemAtOnceAndWritesItsRowOffTheMainThread)
{
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(manager->persistence()->cloudStore()->path).constData(), &other), SQLITE_OK);
    sqlite3_busy_timeout(other, 60000); // the start's own writes may still hold the file
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    clock.advance(2s);
    manager->paste().markPastedAndCount(older);
    const QDateTime pasted = clock.now();
    EXPECT_EQ(current(older.id).value().lastPastedDate, pasted);
    EXPECT_EQ(manager->filters().filteredItems().value(0).id, older.id);
    EXPECT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);

    manager.reset();
    manager = makeManager();
    EXPECT_EQ(current(older.id).value().lastPastedDate, pasted);
}

// A row deleted after its paste, before the stamp's turn came, stays deleted.
TEST_F(PasteBookkeepingTest, AnItemDeletedWhileItsStampWaitsStaysDeleted)
{
    std::promise<void> release;
    ASSERT_TRUE(BackgroundWork::current().start(BackgroundWork::Lane::stamps, [held = release.get_future().share()] { held.wait(); }));
    clock.advance(2s);
    manager->paste().markPastedAndCount(older);
    ASSERT_TRUE(manager->deleteItemPermanently(older.id).ok());
    release.set_value();
    EXPECT_FALSE(current(older.id));
    expectSameAsFreshLoad("stamped, then deleted");
}

// A row pasted while its stamp waits for its lane is as young as the paste for the rules of count and
// age: neither takes it by the date the file still holds.
TEST_F(PasteBookkeepingTest, TheRulesSeeAPastedRowAsYoungWhileItsStampWaits)
{
    ClipboardItem old;
    old.textContent = QStringLiteral("pasted after ten days");
    old.dateAdded = clock.now().addDays(-10);
    old = addItem(old);
    std::promise<void> release;
    ASSERT_TRUE(BackgroundWork::current().start(BackgroundWork::Lane::stamps, [held = release.get_future().share()] { held.wait(); }));
    manager->paste().notePasted({old.id}, true, clock.now());
    manager->setMaxItems(int(manager->clipboardItems().size()) - 1);
    ASSERT_TRUE(manager->enforceMaxItems().ok());
    manager->setRetentionDays(7);
    EXPECT_TRUE(current(old.id));
    release.set_value();
    expectSameAsFreshLoad("pasted, then the rules ran");
    EXPECT_TRUE(current(old.id));
}
