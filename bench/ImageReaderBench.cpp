// What the window's thread spends asking for a stored picture's reader, as a thumbnail or a preview
// does for each image row scrolled to. The reader itself runs on a worker; only the asking is timed.
#include "engine/ClipboardManager.h"
#include "engine/ItemMedia.h"

#include "BenchEngine.h"
#include "BenchImages.h"
#include "BenchSize.h"

#include <benchmark/benchmark.h>

#include <chrono>

using namespace lumra;

namespace {

// With cloud sync on: two store files.
void BM_ImageReaderAskedOnMainThread(benchmark::State& state)
{
    bench::BenchEngine engine;
    engine.openDefaults(true);
    engine.fillHistory(bench::historySize(10'000));
    std::unique_ptr<ClipboardManager> manager = engine.start();
    if (bench::storeNoiseImages(*manager, 1, QSize(64, 64)) < 0) {
        state.SkipWithError("the image could not be stored");
        return;
    }
    const ClipboardItem row = manager->clipboardItems().first();
    if (row.contentType != ClipboardContentType::image || !manager->media().imageReader(row)()) {
        state.SkipWithError("the stored image does not read back");
        return;
    }
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        std::function<std::optional<QByteArray>()> reader = manager->media().imageReader(row);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        benchmark::DoNotOptimize(reader);
    }
}
BENCHMARK(BM_ImageReaderAskedOnMainThread)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The same through the controller: a context for a worker.
void BM_BackgroundContextOnMainThread(benchmark::State& state)
{
    bench::BenchEngine engine;
    engine.fillHistory(bench::historySize(10'000));
    PersistenceController persistence(true, nullptr, engine.storeFolder());
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        std::unique_ptr<store::ManagedObjectContext> context = persistence.newBackgroundContext();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        benchmark::DoNotOptimize(context);
    }
}
BENCHMARK(BM_BackgroundContextOnMainThread)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace
