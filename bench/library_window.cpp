// The library window on the full catalog: from a change of the search text to the grid model
// holding the new list. Reports the median and the 95th percentile of single updates.
#include "Data/AppLocalization.h"
#include "Data/AppPreferences.h"
#include "Data/EmojiCatalog.h"
#include "Data/LibraryStore.h"
#include "Foundation/Clock.h"
#include "Foundation/KeyValueStore.h"
#include "Foundation/MainQueue.h"
#include "Platform/Sim/SimDesktop.h"
#include "Platform/Sim/SimPasteboard.h"
#include "Platform/Sim/SimServices.h"
#include "UI/Library/LibraryGrids.h"
#include "UI/Library/PickerView.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

using namespace pictokey;
using namespace Qt::StringLiterals;

namespace {

struct Window {
    MemoryKeyValueStore defaults;
    ManualClock clock;
    VirtualMainQueue queue{clock};
    SimDesktop desktop{clock, queue};
    AppPreferences preferences{defaults};
    AppLocalization localization;
    std::unique_ptr<LibraryStore> library;
    std::unique_ptr<EmojiCatalog> catalog;
    std::unique_ptr<PickerView> view;

    Window()
    {
        LibraryStore::Environment environment;
        environment.clock = &clock;
        environment.pasteboard = desktop.platform()->facilities().pasteboard;
        library = std::make_unique<LibraryStore>(defaults, environment);
        catalog = std::make_unique<EmojiCatalog>(*library, preferences);
        PickerViewModel::Environment env;
        env.library = library.get();
        env.catalog = catalog.get();
        env.pasteboard = &desktop.pasteboard();
        env.processes = &desktop.processes();
        env.queue = &queue;
        env.reduceMotion = true;
        view = std::make_unique<PickerView>(env, PickerViewModel::Inputs{}, localization);
        view->resize(940, 610);
        view->show();
        QApplication::processEvents();
    }
};

Window& window()
{
    static Window instance;
    return instance;
}

void BM_QueryToGrid(benchmark::State& state, LibrarySection::Value section)
{
    Window& w = window();
    PickerViewModel& model = w.view->model();
    model.setSection(section);
    model.openSearch();
    w.view->refreshNow();
    const QStringList queries{u"c"_s, u"ca"_s, u"cat"_s, u"貓"_s, u"heart"_s, u"笑"_s, u"arrow"_s, u""_s};
    std::vector<double> micros;
    qsizetype next = 0;
    int rows = 0;
    for (auto _ : state) {
        const QString& query = queries[next++ % queries.size()];
        const auto start = std::chrono::steady_clock::now();
        model.setQuery(query);
        w.view->refreshNow();
        rows = w.view->itemGridModel().rowCount();
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        benchmark::DoNotOptimize(rows);
    }
    std::sort(micros.begin(), micros.end());
    state.counters["median_us"] = micros[micros.size() / 2];
    state.counters["p95_us"] = micros[std::min(micros.size() - 1, micros.size() * 95 / 100)];
    model.closeSearch();
}

} // namespace

BENCHMARK_CAPTURE(BM_QueryToGrid, recent, LibrarySection::Recent)->Unit(benchmark::kMicrosecond)->Iterations(80);
BENCHMARK_CAPTURE(BM_QueryToGrid, emoji, LibrarySection::Emoji)->Unit(benchmark::kMicrosecond)->Iterations(80);
BENCHMARK_CAPTURE(BM_QueryToGrid, kaomoji, LibrarySection::Kaomoji)->Unit(benchmark::kMicrosecond)->Iterations(80);
BENCHMARK_CAPTURE(BM_QueryToGrid, symbols, LibrarySection::Symbols)->Unit(benchmark::kMicrosecond)->Iterations(80);

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
