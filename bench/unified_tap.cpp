// The fallback path's tap side on the keyboard tap's hot path: for each event
// of a 1,000-key script typed into a published destination, the router
// (`UnifiedInputTap::receive`) plus the keys it declares for the next event
// (`swallowableKeys`), as the monitor runs them inside the tap callback. The
// script mixes plain words, queries the panel acknowledges with candidates,
// Down and Return choosing one (its repeats and key-up held back), queries
// without candidates, Escape and the caret moved by an arrow. Reports the
// median and the p95 per event, in nanoseconds.
#include "App/Fallback/UnifiedInputTap.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

using namespace pictokey;

namespace {

using Context = UnifiedInputState::Context;
using Candidate = LineOwnedComposition::Candidate;

constexpr int32_t destinationPid = 4242;

// One step of the script: an event, or the panel acknowledging the open view.
struct Step {
    std::optional<KeyEvent> event;
    bool acknowledge = false;
    bool withCandidates = false;
};

KeyEvent key(EventType type, int64_t code, const QString& text, EventFlags flags = 0, bool repeat = false)
{
    KeyEvent e;
    e.type = type;
    e.keyCode = code;
    e.text = text;
    e.flags = flags;
    e.autorepeat = repeat;
    e.targetPid = destinationPid;
    return e;
}

void stroke(std::vector<Step>& script, int64_t code, const QString& text, EventFlags flags = 0)
{
    script.push_back({key(EventType::KeyDown, code, text, flags)});
    script.push_back({key(EventType::KeyUp, code, text, flags)});
}

void typeWord(std::vector<Step>& script, const QString& word)
{
    for (const QChar c : word) {
        const auto position = UsKeyboardLayout::keyFor(c);
        if (position)
            stroke(script, position->keyCode, QString(c), position->shift ? EventFlag::Shift : 0);
    }
}

// 1,000 key strokes (2,000 events besides the repeats).
std::vector<Step> script()
{
    std::vector<Step> steps;
    int strokes = 0;
    const auto count = [&] {
        strokes = int(std::count_if(steps.begin(), steps.end(), [](const Step& s) {
            return s.event && s.event->type == EventType::KeyDown && !s.event->autorepeat;
        }));
    };
    while (strokes < 1000) {
        typeWord(steps, QStringLiteral("see you at 10:30 "));
        typeWord(steps, QStringLiteral(":smile"));
        steps.push_back({std::nullopt, true, true});
        stroke(steps, KeyCode::DownArrow, QString());
        steps.push_back({std::nullopt, true, true});
        steps.push_back({key(EventType::KeyDown, KeyCode::Return, QStringLiteral("\r"))});
        for (int i = 0; i < 3; ++i)
            steps.push_back({key(EventType::KeyDown, KeyCode::Return, QStringLiteral("\r"), 0, true)});
        steps.push_back({key(EventType::KeyUp, KeyCode::Return, QStringLiteral("\r"))});
        typeWord(steps, QStringLiteral(" :nothing"));
        steps.push_back({std::nullopt, true, false});
        stroke(steps, KeyCode::Escape, QString());
        stroke(steps, KeyCode::LeftArrow, QString());
        count();
    }
    return steps;
}

Context destination(double now)
{
    Context c;
    c.pid = destinationPid;
    c.window = QUuid::createUuid();
    c.source = QStringLiteral("com.apple.keylayout.US");
    c.focus = QUuid::createUuid();
    c.expires = now + 1e9;
    c.focusKnown = true;
    return c;
}

const QList<Candidate> smileys{Candidate{QStringLiteral("grin"), QStringLiteral("😀"), QStringLiteral("grin")},
                               Candidate{QStringLiteral("smile"), QStringLiteral("😃"), QStringLiteral("smile")}};

void BM_ReceiveAndDeclare(benchmark::State& state)
{
    const std::vector<Step> steps = script();
    std::vector<double> nanos;
    nanos.reserve(steps.size() * state.max_iterations);
    int declared = 0;
    for (auto _ : state) {
        UnifiedInputTap tap(std::make_shared<LineOwnedLifecycleGate>(), 1);
        double now = 1000;
        tap.updateContext(destination(now));
        SwallowableKeys keys = tap.swallowableKeys();
        for (const Step& step : steps) {
            now += 0.01;
            if (step.acknowledge) {
                if (tap.state.view) {
                    auto shown = *tap.state.view;
                    shown.candidates = step.withCandidates ? smileys : QList<Candidate>();
                    tap.state.acknowledge(shown, now);
                }
                // A request made by Return is over before the next step: the delivery finished.
                keys = tap.swallowableKeys();
                continue;
            }
            const auto start = std::chrono::steady_clock::now();
            const auto decision = tap.receive(step.event->type, *step.event, now, &keys);
            keys = tap.swallowableKeys();
            const auto end = std::chrono::steady_clock::now();
            nanos.push_back(double(std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count()));
            benchmark::DoNotOptimize(decision);
            declared += keys.keys.size() > 0 ? 1 : 0;
            if (tap.state.request)
                tap.rejectBeforeTransport(tap.state.request->id);
        }
    }
    std::sort(nanos.begin(), nanos.end());
    if (!nanos.empty()) {
        state.counters["events"] = double(nanos.size()) / double(state.iterations());
        state.counters["median_ns"] = nanos[nanos.size() / 2];
        state.counters["p95_ns"] = nanos[std::min(nanos.size() - 1, nanos.size() * 95 / 100)];
        state.counters["declaring_share"] = double(declared) / double(nanos.size());
    }
}
BENCHMARK(BM_ReceiveAndDeclare)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
