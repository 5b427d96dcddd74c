// Catalog search on the full catalog with a library of 50 own items and 200 aliases.
// Each search benchmark reports the median and the worst single call besides the mean.
#include "Data/AppPreferences.h"
#include "Data/EmojiCatalog.h"
#include "Data/EmojiCatalogTransliteration.h"
#include "Data/LibraryStore.h"
#include "Foundation/Bundle.h"
#include "Foundation/KeyValueStore.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

using namespace pictokey;
using namespace Qt::StringLiterals;

namespace {

struct Library {
    MemoryKeyValueStore defaults;
    std::unique_ptr<LibraryStore> store;
    std::unique_ptr<AppPreferences> preferences;
    int aliasCount = 0;

    Library()
    {
        store = std::make_unique<LibraryStore>(defaults);
        preferences = std::make_unique<AppPreferences>(defaults);
        // 25 own kaomoji and 25 saved combos; the kaomoji checked against the built-in faces only,
        // so that the catalog builds below still start cold.
        {
            const EmojiCatalog faces(*store, *preferences, {}, {});
            for (int i = 0; i < 25; ++i)
                store->saveExpression(std::nullopt, u"我的表情 %1"_s.arg(i), u"(=^・^=)/%1"_s.arg(i),
                                      EmojiItem::Kind::Kaomoji, faces);
        }
        const QList<QString> emoji{u"🙂"_s, u"😂"_s, u"🔥"_s, u"✨"_s, u"🚀"_s, u"🎉"_s};
        for (int i = 0; i < 25; ++i)
            store->addCombo(u"combo%1"_s.arg(i), emoji[i % 6] + emoji[(i / 6 + i + 1) % 6] + emoji[(i / 2) % 6]);
        // 200 aliases spread over the catalog, Latin and Han. The ids come from a plain scan of
        // the resource, so that the first catalog build below starts cold.
        const QByteArray resource = Bundle::main().resourceData(u"emoji-catalog"_s, u"json"_s).value_or(QByteArray());
        static const QRegularExpression idPattern(uR"x("id":"([0-9a-f-]+)")x"_s);
        QStringList ids;
        for (auto it = idPattern.globalMatch(QString::fromUtf8(resource)); it.hasNext();)
            ids.append(it.next().captured(1));
        for (qsizetype i = 0; aliasCount < 200 && i < ids.size(); i += 17) {
            const QString alias = i % 2 ? u"alias%1"_s.arg(i) : u"別名%1"_s.arg(i);
            if (!store->addAlias(alias, ids[i], {}))
                ++aliasCount;
        }
    }
};

Library& library()
{
    static Library instance;
    return instance;
}

int everything(const EmojiCatalog& catalog)
{
    return static_cast<int>(catalog.builtInItems().size() + catalog.library().customItems().size());
}

void report(benchmark::State& state, std::vector<double>& micros)
{
    if (micros.empty())
        return;
    std::sort(micros.begin(), micros.end());
    state.counters["median_us"] = micros[micros.size() / 2];
    // The worst call is at the mercy of the scheduler on a busy machine; the 99.9th percentile is not.
    state.counters["p999_us"] = micros[std::min(micros.size() - 1, micros.size() * 999 / 1000)];
    state.counters["worst_us"] = micros.back();
}

// Building the catalog with all its records, first search included. The first run is the
// process's first catalog: it also reads the resource for the first time and pays for the
// shared tables (symbols, the Han-Latin table) and the growth of the heap.
void BM_BuildCatalog(benchmark::State& state)
{
    Library& lib = library();
    std::vector<double> micros;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        EmojiCatalog catalog(*lib.store, *lib.preferences);
        benchmark::DoNotOptimize(catalog.search(u"a"_s, 5));
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["first_us"] = micros.front();
    report(state, micros);
    state.counters["icu_fallbacks"] = HanLatinTable::shared().icuFallbacks();
    state.counters["aliases"] = lib.aliasCount;
}
BENCHMARK(BM_BuildCatalog)->Unit(benchmark::kMillisecond)->Iterations(10);

EmojiCatalog& warmCatalog()
{
    static EmojiCatalog* catalog = [] {
        Library& lib = library();
        auto* made = new EmojiCatalog(*lib.store, *lib.preferences);
        made->search(u"a"_s, 5);
        return made;
    }();
    return *catalog;
}

void BM_Search(benchmark::State& state, const QString& query, bool all)
{
    EmojiCatalog& catalog = warmCatalog();
    const int limit = all ? everything(catalog) : 5;
    std::vector<double> micros;
    micros.reserve(100000);
    int total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        EmojiSearchResult result = catalog.search(query, limit);
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        total = result.totalCount;
        benchmark::DoNotOptimize(result);
    }
    state.counters["matches"] = total;
    report(state, micros);
}

#define SEARCH(name, text)                                                                                             \
    BENCHMARK_CAPTURE(BM_Search, name##_limit5, u##text##_s, false)->Unit(benchmark::kMicrosecond);                    \
    BENCHMARK_CAPTURE(BM_Search, name##_all, u##text##_s, true)->Unit(benchmark::kMicrosecond)

SEARCH(a, "a");
SEARCH(ca, "ca");
SEARCH(cat, "cat");
SEARCH(face, "face");
SEARCH(heart, "heart");
SEARCH(thumbs, "thumbs");
SEARCH(pinyin_maomi, "maomi");
SEARCH(pinyin_xiao, "xiao");
SEARCH(han_mao, "貓");
SEARCH(han_xiaolian, "笑臉");
SEARCH(alias, "alias1");
SEARCH(combo, "combo1");

// One alias change, then a search: exactly one record is made again.
void BM_SearchAfterAliasChange(benchmark::State& state)
{
    EmojiCatalog& catalog = warmCatalog();
    Library& lib = library();
    const EmojiItem item = catalog.builtInItems().first();
    std::vector<double> micros;
    int rebuilt = 0;
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        lib.store->addAlias(u"toggle%1"_s.arg(n++), item.id, item.defaultSearchKeywords());
        const int before = catalog.statistics().recordsMade;
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(catalog.search(u"smile"_s, 5));
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        rebuilt = catalog.statistics().recordsMade - before;
    }
    state.counters["records_rebuilt"] = rebuilt;
    report(state, micros);
}
BENCHMARK(BM_SearchAfterAliasChange)->Unit(benchmark::kMicrosecond)->Iterations(50);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    library(); // the library's setup is not part of any figure
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
