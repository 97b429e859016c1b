#include "model/store/ItemRows.h"
#include "model/sync/AgeRules.h"

#include "BenchEngine.h"
#include "BenchSize.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

#include <algorithm>
#include <ctime>

using namespace lumra;

namespace {

double threadCpuMs()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// A start with sync set up but off and a retention of a week, one copy old enough to go, and
// `state.range(0)` deletes its rules made earlier: as an earlier build left them noted beside the
// store. The main thread's CPU from the start until the start's work is done.
void BM_RetentionDeleteAtStartAfterRuleDeletes(benchmark::State& state)
{
    const int earlier = int(state.range(0));
    for (auto _ : state) {
        bench::BenchEngine e;
        QDir().mkpath(e.storeFolder());
        QDir().mkpath(e.dir.path() + QStringLiteral("/sync"));
        QJsonObject notes;
        for (int i = 0; i < earlier; ++i)
            notes.insert(QUuid::createUuid().toString(QUuid::WithoutBraces), QJsonArray {sync::retentionRule, 7.0 * 86400});
        QFile file(sync::ageRuleLedgerPath(e.storeFolder()));
        if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(notes).toJson(QJsonDocument::Compact)) < 0)
            state.SkipWithError("could not write the notes");
        file.close();
        e.openDefaults(false);
        e.defaults->set(QStringLiteral("syncFolderPath"), e.dir.path() + QStringLiteral("/sync"));
        e.defaults->set(QStringLiteral("retentionDays"), 7);
        {
            // The copy to go, written before the start.
            auto manager = e.start();
            ClipboardItem item;
            item.id = QUuid::createUuid();
            item.textContent = QStringLiteral("copied a month ago");
            item.dateAdded = e.clock.now().addDays(-30);
            populateManagedItem(*manager->persistence()->viewContext().insert(store::EntityKind::item), item);
            if (!manager->persistence()->save())
                state.SkipWithError("could not add the copy");
        }
        const double before = threadCpuMs();
        auto manager = e.start();
        QCoreApplication::processEvents();
        const double spent = threadCpuMs() - before;
        state.SetIterationTime(spent / 1e3);
        if (!manager->clipboardItems().isEmpty())
            state.SkipWithError("the copy was not removed at the start");
        manager.reset();
        QCoreApplication::processEvents();
    }
}
// The short mode only keeps it working: writing 200,000 notes alone takes minutes in a sanitized build.
BENCHMARK(BM_RetentionDeleteAtStartAfterRuleDeletes)
    ->Arg(0)
    ->Arg(bench::shortMode() ? 1'000 : 50'000)
    ->Arg(bench::shortMode() ? 2'000 : 200'000)
    ->Iterations(bench::shortMode() ? 1 : 3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The item limit trimming one row over a 20,000-item history with sync on, while `state.range(0)`
// rows carry a comment no sync pass has published yet (the folder is not reached meanwhile): the
// main thread's CPU for the trim.
void BM_ItemLimitWithUnpublishedEdits(benchmark::State& state)
{
    const int edited = int(state.range(0));
    const int size = bench::shortMode() ? 500 : 20'000;
    for (auto _ : state) {
        bench::BenchEngine e;
        e.fillHistory(size);
        e.openDefaults(true);
        e.defaults->set(QStringLiteral("syncFolderPath"), e.dir.path() + QStringLiteral("/sync"));
        e.defaults->set(QStringLiteral("retentionDays"), 0);
        e.defaults->set(QStringLiteral("maxItems"), 1'000'000);
        QDir().mkpath(e.dir.path() + QStringLiteral("/sync"));
        auto manager = e.start();
        // The oldest rows the limit may take, the edited ones first in its way.
        QList<ClipboardItem> items = manager->clipboardItems();
        items.removeIf([](const ClipboardItem& i) { return i.isTrashed || i.isPinned || i.isPinnedToTop; });
        std::sort(items.begin(), items.end(), [](const ClipboardItem& a, const ClipboardItem& b) { return a.dateAdded < b.dateAdded; });
        for (int i = 0; i < edited && i < items.size(); ++i)
            (void)manager->setItemComment(items.at(i), QStringLiteral("said"));
        (void)manager->setMaxItems(manager->countItemsOverLimit(0)); // full
        // One copy more than the limit, as a capture writes it.
        ClipboardItem copy;
        copy.id = QUuid::createUuid();
        copy.textContent = QStringLiteral("one copy too many");
        copy.dateAdded = e.clock.now();
        populateManagedItem(*manager->persistence()->viewContext().insert(store::EntityKind::item), copy);
        if (!manager->persistence()->save())
            state.SkipWithError("could not add the copy");
        const int over = manager->countItemsOverLimit(0);
        const double before = threadCpuMs();
        const Status trimmed = manager->enforceMaxItems();
        state.SetIterationTime((threadCpuMs() - before) / 1e3);
        if (!trimmed)
            state.SkipWithError("the trim failed");
        // Which rows the trim took: edited ones lose their comment on every other computer.
        auto& context = manager->persistence()->viewContext();
        int editedTaken = 0;
        for (int i = 0; i < edited && i < items.size(); ++i)
            editedTaken += !context.fetchById(store::EntityKind::item, items.at(i).id);
        state.counters["trimmed"] = over - manager->countItemsOverLimit(0);
        state.counters["editedTaken"] = editedTaken;
        manager.reset();
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_ItemLimitWithUnpublishedEdits)
    ->Arg(0)
    ->Arg(bench::shortMode() ? 10 : 1'000)
    ->Arg(bench::shortMode() ? 20 : 10'000)
    ->Iterations(bench::shortMode() ? 1 : 3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
