// Crash reports at their size limit: parsing one report of 5 MiB, and the relaunch scan of 30 such reports of
// which none qualifies (the scan's worst case: every file read and parsed). Each reports its median and 95th
// percentile besides the mean.
#include "Data/Feedback/FeedbackCrashRelaunch.h"
#include "Data/Feedback/FeedbackCrashReport.h"
#include "Foundation/Bundle.h"
#include "Foundation/Json.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

using namespace pictokey;
using namespace Qt::StringLiterals;

namespace {

const QString& bundleID()
{
    static const QString identifier = Bundle::releaseBundleIdentifier() + u".team-test"_s;
    return identifier;
}

// A report of exactly 5 MiB: 128 frames, 256 images, and a long thread list making up the rest, as a crash of
// a program with many threads does. `worthOffering` false makes it an uninteresting kind (SIGKILL).
QByteArray largeReport(bool worthOffering)
{
    const std::string identifier = bundleID().toStdString();
    JsonValue frames = JsonValue::array();
    for (int i = 0; i < 128; ++i)
        frames.push_back({{"imageIndex", i % 256}, {"imageOffset", 4096 + 16 * i}});
    JsonValue images = JsonValue::array();
    for (int i = 0; i < 256; ++i)
        images.push_back({{"uuid", "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9"}, {"arch", "x86_64"}});
    JsonValue threads = JsonValue::array({{{"frames", frames}}});
    JsonValue body{{"procName", "Pictokey"},
                   {"bundleInfo", {{"CFBundleIdentifier", identifier}, {"CFBundleShortVersionString", "1.4.0"}}},
                   {"exception", {{"type", "EXC_BAD_ACCESS"}, {"signal", worthOffering ? "SIGSEGV" : "SIGKILL"}}},
                   {"faultingThread", 0},
                   {"usedImages", images}};
    const QByteArray header = Json::compact(JsonValue{{"bundleID", identifier}}) + '\n';
    const auto size = [&] { return header.size() + Json::compact(body).size(); };
    body["threads"] = threads;
    const qsizetype perThread = Json::compact(threads[0]).size() + 1; // and its comma
    for (qsizetype more = (5242880 - 8192 - size()) / perThread; more > 0; --more)
        threads.push_back(threads[0]);
    body["threads"] = threads;
    body["padding"] = "";
    body["padding"] = std::string(size_t(5242880 - size()), 'p');
    return header + Json::compact(body);
}

void report(benchmark::State& state, std::vector<double>& millis)
{
    if (millis.empty())
        return;
    std::sort(millis.begin(), millis.end());
    state.counters["median_ms"] = millis[millis.size() / 2];
    state.counters["p95_ms"] = millis[std::min(millis.size() - 1, millis.size() * 95 / 100)];
}

template <typename Work> void timed(benchmark::State& state, Work work)
{
    std::vector<double> millis;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        work();
        millis.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    report(state, millis);
}

void BM_ParseLargeReport(benchmark::State& state)
{
    const QByteArray bytes = largeReport(true);
    state.counters["bytes"] = double(bytes.size());
    timed(state, [&] { benchmark::DoNotOptimize(FeedbackDiagnostics::crash(bytes, bundleID())); });
}
BENCHMARK(BM_ParseLargeReport)->Unit(benchmark::kMillisecond)->Iterations(40);

// The files are written once; later runs read them from the page cache, as a relaunch soon after a crash does.
void BM_ScanThirtyLargeReports(benchmark::State& state)
{
    QTemporaryDir folder;
    const QByteArray bytes = largeReport(false);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < 30; ++i) {
        QFile file(folder.filePath(u"Pictokey-%1.ips"_s.arg(i)));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
            state.SkipWithError("cannot write the reports");
            return;
        }
        file.flush();
        file.setFileTime(now.addSecs(qint64(-60) * i), QFileDevice::FileModificationTime);
    }
    timed(state,
          [&] { benchmark::DoNotOptimize(FeedbackCrashRelaunchScanner::offer(folder.path(), bundleID(), {}, now)); });
}
BENCHMARK(BM_ScanThirtyLargeReports)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
