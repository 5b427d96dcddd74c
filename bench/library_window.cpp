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

#include "ProcessMemory.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>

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

// A key pressed and released in the field, typing `text`.
void press(QLineEdit* field, int key, const QString& text = {})
{
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, text);
    QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(field, &down);
    QApplication::sendEvent(field, &up);
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// One search as a person types it: the field emptied, a word typed key by key (a Chinese character as
// an input method delivers it), and the window brought up to date by its own event loop after every key.
void typeSearch(QLineEdit* field, const QString& word)
{
    field->selectAll();
    press(field, Qt::Key_Backspace);
    for (const QChar c : word)
        press(field, 0, QString(c));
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
    // PICTOKEY_BENCH_SEARCHES="200,600" takes other counts (a heap profile of two short runs).
    const QStringList counts = qEnvironmentVariable("PICTOKEY_BENCH_SEARCHES", u"1000,5000"_s).split(u',');
    const int first = counts.value(0).toInt();
    const int second = std::max(first, counts.value(1).toInt());
    double afterFirst = 0;
    double afterSecond = 0;
    for (auto _ : state) {
        search(first);
        afterFirst = bench::residentMegabytes(pid);
        search(second - first);
        afterSecond = bench::residentMegabytes(pid);
    }
    state.counters["rss_" + std::to_string(first) + "_mb"] = afterFirst;
    state.counters["rss_" + std::to_string(second) + "_mb"] = afterSecond;
    state.counters["growth_mb"] = afterSecond - afterFirst;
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
