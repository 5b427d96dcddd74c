// The library window on the full catalog: from a change of the search text to the grid model
// holding the new list (the median and the 95th percentile of single updates), and the resident
// memory after 1,000 and after 5,000 searches typed into its search field.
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
#include <QLineEdit>
#include <QTest>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

// X11's headers (in the resident-memory reader's) come after Qt's, whose names their macros clash with.
#include "InlineBenchSupport.h"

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

// One search as a person types it: the field emptied, a word typed key by key, and the window
// brought up to date by its own event loop (deferred deletions included) after every key.
void typeSearch(QLineEdit* field, const QString& word)
{
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    QCoreApplication::processEvents();
    for (const QChar c : word) {
        QTest::keyClicks(field, QString(c));
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

void BM_MemoryAfterSearches(benchmark::State& state)
{
    Window& w = window();
    PickerViewModel& model = w.view->model();
    model.setSection(LibrarySection::Recent);
    model.openSearch();
    w.view->refreshNow();
    const QStringList words{u"cat"_s,  u"heart"_s, u"smile"_s, u"貓"_s,   u"笑臉"_s, u"arrow"_s,
                            u"star"_s, u"fire"_s,  u"dog"_s,   u"moon"_s, u"hand"_s, u"^_^"_s};
    const qint64 pid = QCoreApplication::applicationPid();
    qsizetype next = 0;
    auto search = [&](int count) {
        for (int i = 0; i < count; ++i)
            typeSearch(w.view->searchField(), words[next++ % words.size()]);
    };
    double after1000 = 0;
    double after5000 = 0;
    for (auto _ : state) {
        search(1000);
        after1000 = bench::residentMegabytes(pid);
        search(4000);
        after5000 = bench::residentMegabytes(pid);
    }
    state.counters["rss_1000_mb"] = after1000;
    state.counters["rss_5000_mb"] = after5000;
    state.counters["growth_mb"] = after5000 - after1000;
    model.closeSearch();
}

} // namespace

BENCHMARK(BM_MemoryAfterSearches)->Unit(benchmark::kSecond)->Iterations(1);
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
