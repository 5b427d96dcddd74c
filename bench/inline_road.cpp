// The inline road as the user feels it, against the Qt editor of the desktop
// tests on a live X11 session (scripts/headless-desktop.sh): a key typed into
// a field until the candidate panel shows the new query, and a commit until
// the field holds the value: Return on the paste route, a click on the direct
// route (an input method stood in). Each figure is also given less the fixed
// waits the road takes on purpose (0.04 s before a pass after a key, 0.06 s
// after the selection is written). The ends are taken where they happen, not
// by polling: the panel when it is ordered front with the new query, the field
// by the editor's own report of its change, stamped with the steady clock.
// With PICTOKEY_INLINE_ROAD_EDITOR=gtk3-menu-bar the target is the desktop
// tests' GTK3 editor with a menu bar of a few thousand objects: the focus is
// never searched for through it on a key's or a commit's path.
// Also the program as scripts/run.sh builds it: start until its status line
// says the keyboard is watched, and its resident memory then and once settled.
// Beside the times, the calls made into AT-SPI in each phase (the median per
// sample): a figure the machine's load does not change.
// Skips with a message without a desktop.
#include "App/Shell/AppDelegate.h"
#include "App/Shell/ShortcutStatus.h"
#include "Data/AppLocalization.h"
#include "Data/AppPreferences.h"
#include "Data/EmojiCatalog.h"
#include "Data/LibraryStore.h"
#include "Foundation/KeyValueStore.h"
#include "Foundation/Log.h"
#include "Foundation/StepTimes.h"
#include "Platform/Linux/LinuxAccessibility.h"
#include "Platform/Linux/LinuxInputSources.h"
#include "Platform/Linux/LinuxPlatform.h"
#include "Platform/Linux/LinuxWorkspace.h"
#include "UI/Inline/InlineCandidatePanel.h"
#include "UI/Inline/InlinePickerView.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

// After Qt: it brings in X11, whose macros clash with Qt's names.
#include "DelegateBenchSupport.h"
#include "InlineBenchSupport.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <csignal>

using namespace pictokey;

namespace {

using bench::steadyNanoseconds;

// The program's own input sources, or an input method standing in for them.
class SwitchableInputSources final : public InputSources {
public:
    explicit SwitchableInputSources(std::shared_ptr<InputSources> real) : real_(std::move(real)) { }
    bool inputMethod = false;

    std::optional<InputSource> currentKeyboardInputSource() override
    {
        if (inputMethod)
            return InputSource{QStringLiteral("org.fcitx.inputmethod.chewing"), InputSourceType::KeyboardInputMode,
                               QStringLiteral("Chewing"), false};
        return real_->currentKeyboardInputSource();
    }
    std::optional<InputSource> currentASCIICapableKeyboardLayout() override
    {
        return real_->currentASCIICapableKeyboardLayout();
    }
    std::optional<QString> translateKey(uint16_t keyCode, uint32_t modifiers,
                                        const std::optional<InputSource>& layout) override
    {
        return real_->translateKey(keyCode, modifiers, layout);
    }
    bool isSecureEventInputEnabled() override { return real_->isSecureEventInputEnabled(); }
    std::optional<bool> isInputMethodActive() override
    {
        return inputMethod ? std::nullopt : real_->isInputMethodActive();
    }
    QStringList preferredLanguages() override { return real_->preferredLanguages(); }

private:
    std::shared_ptr<InputSources> real_;
};

// The calls made into AT-SPI so far.
uint64_t atspiCalls()
{
    return LinuxAccessibility::callCount();
}

std::shared_ptr<LinuxWorkspace> linuxWorkspace;
std::shared_ptr<LinuxInputSources> linuxInputSources;

// The requests the program's workspace and input sources made on their X connections so far.
uint64_t xRequestCount()
{
    return (linuxWorkspace ? linuxWorkspace->requestCount() : 0)
        + (linuxInputSources ? linuxInputSources->requestCount() : 0);
}

// The program's poster, noting the calls made into AT-SPI when it first posts after a mark.
class CountingPoster final : public EventPoster {
public:
    explicit CountingPoster(std::shared_ptr<EventPoster> real) : real_(std::move(real)) { }
    std::optional<uint64_t> callsAtFirstPost; // reset to nothing to take the next one
    int64_t lastPostedAt = 0;                 // steady nanoseconds when the last post returned

    std::optional<EventSource> createSource(EventSourceStateID stateID) override
    {
        return real_->createSource(stateID);
    }
    std::optional<KeyEvent> createKeyboardEvent(const std::optional<EventSource>& source, int64_t keyCode,
                                                bool keyDown) override
    {
        return real_->createKeyboardEvent(source, keyCode, keyDown);
    }
    bool post(EventTapLocation location, const KeyEvent& event) override
    {
        note();
        const bool posted = real_->post(location, event);
        lastPostedAt = steadyNanoseconds();
        return posted;
    }
    bool postAll(EventTapLocation location, const QList<KeyEvent>& events) override
    {
        note();
        const bool posted = real_->postAll(location, events);
        lastPostedAt = steadyNanoseconds();
        return posted;
    }
    bool postToPid(int32_t pid, const KeyEvent& event) override
    {
        note();
        const bool posted = real_->postToPid(pid, event);
        lastPostedAt = steadyNanoseconds();
        return posted;
    }

private:
    void note()
    {
        if (!callsAtFirstPost)
            callsAtFirstPost = atspiCalls();
    }
    std::shared_ptr<EventPoster> real_;
};

// The real panel, noting also the accessibility calls and X requests made until it showed.
class CountingPanel final : public bench::TimedPanel {
public:
    using TimedPanel::TimedPanel;

    uint64_t callsWhenShown = 0;
    uint64_t xRequestsWhenShown = 0;

private:
    void shown() override
    {
        callsWhenShown = atspiCalls();
        xRequestsWhenShown = xRequestCount();
    }
};

std::shared_ptr<Platform> platform;
std::shared_ptr<SwitchableInputSources> inputSources;
std::shared_ptr<CountingPoster> poster;
std::shared_ptr<AppDelegate> delegate;
CountingPanel* panel = nullptr;
QProcess* target = nullptr;
Display* display = nullptr;

// The step times as the program logs them, step name to milliseconds: of the passes after a key
// ("key-pass") and of the commits by Return ("commit").
using Steps = QList<std::pair<QString, double>>;
QList<Steps> keyPasses;
QList<Steps> commits;

void noteStepTimes(const Log::Record& record)
{
    if (record.category != QStringLiteral("step-times"))
        return;
    QList<Steps>* into = nullptr;
    if (record.message.contains(QStringLiteral("work=key-pass")))
        into = &keyPasses;
    else if (record.message.contains(QStringLiteral("work=commit")))
        into = &commits;
    if (!into)
        return;
    Steps steps;
    for (const QString& field : record.message.split(u' ', Qt::SkipEmptyParts)) {
        const qsizetype equals = field.indexOf(u'=');
        if (equals <= 0)
            continue;
        bool ok = false;
        const double value = field.mid(equals + 1).toDouble(&ok);
        if (ok)
            steps.append({field.left(equals), value});
    }
    into->append(steps);
}

// The editor's lines: answers to commands, and its unasked reports of changes.
QList<QByteArray> answers;
using Change = bench::EditorChange;
QList<Change> changes;

void readEditor()
{
    bench::readEditorLines(*target, changes, answers);
}

// Reads the editor's answers and reports while it waits.
bool waitUntil(const std::function<bool()>& condition, int milliseconds)
{
    return bench::waitUntil(condition, milliseconds, readEditor);
}

void pauseFor(int milliseconds)
{
    waitUntil([] { return false; }, milliseconds);
}

void pressKey(KeySym sym, bool shift = false)
{
    const unsigned shiftCode = XKeysymToKeycode(display, XK_Shift_L);
    if (shift)
        XTestFakeKeyEvent(display, shiftCode, True, CurrentTime);
    const unsigned code = XKeysymToKeycode(display, sym);
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    if (shift)
        XTestFakeKeyEvent(display, shiftCode, False, CurrentTime);
    XFlush(display);
}

void typeText(const char* text)
{
    for (const char* c = text; *c; ++c) {
        if (*c == ':')
            pressKey(XK_colon, true);
        else if (*c == ' ')
            pressKey(XK_space);
        else
            pressKey(XStringToKeysym(QByteArray(1, *c).constData()));
        pauseFor(30);
    }
}

bool command(const QByteArray& line)
{
    answers.clear();
    target->write(line + '\n');
    return waitUntil([] { return !answers.isEmpty(); }, 2000) && answers.first().startsWith("ok");
}

// Clears the field and types the token until the panel shows it.
bool openPanel()
{
    delegate->dismissInline(true);
    if (!command("set line -"))
        return false;
    pauseFor(50);
    typeText("ci :smi");
    return waitUntil(
        [] {
            return delegate->inlineSession() && delegate->inlineSession()->query == QStringLiteral("smi") && panel
                && panel->isVisible();
        },
        3000);
}

// When the field first read as expected at or after the moment, in steady nanoseconds.
std::optional<int64_t> changedTo(const QString& expected, int64_t since)
{
    for (const Change& change : changes) {
        if (change.at >= since && change.text == expected)
            return change.at;
    }
    return std::nullopt;
}

double median(const QList<double>& values)
{
    return values.isEmpty() ? 0 : bench::percentile(values, 0.5);
}

void report(benchmark::State& state, QList<double> samples, double fixedWait)
{
    if (samples.isEmpty())
        return;
    const double median = bench::percentile(samples, 0.5);
    const double p95 = bench::percentile(samples, 0.95);
    state.counters["median_ms"] = median * 1000;
    state.counters["p95_ms"] = p95 * 1000;
    state.counters["median_less_waits_ms"] = (median - fixedWait) * 1000;
    state.counters["p95_less_waits_ms"] = (p95 - fixedWait) * 1000;
}

// Where the time of the samples went, step by step: median and p95 of each.
void printSteps(const char* title, const QList<Steps>& passes)
{
    if (passes.isEmpty())
        return;
    QStringList order;
    for (const Steps& pass : passes) {
        for (const auto& [name, value] : pass) {
            if (name.endsWith(QStringLiteral("_ms")) && !order.contains(name))
                order.append(name);
        }
    }
    std::printf("%s, per step over %lld samples (ms): median p95\n", title, (long long)passes.size());
    for (const QString& key : std::as_const(order)) {
        QList<double> values;
        for (const Steps& pass : passes) {
            double value = 0;
            for (const auto& [name, ms] : pass) {
                if (name == key)
                    value = ms;
            }
            values.append(value);
        }
        std::printf("  %-24s %8.3f %8.3f\n", qPrintable(key.chopped(3)), bench::percentile(values, 0.5),
                    bench::percentile(values, 0.95));
    }
}

void BM_KeystrokeToPanel(benchmark::State& state)
{
    inputSources->inputMethod = false;
    QList<double> samples;
    QList<double> calls;
    QList<Steps> passes;
    QList<double> xRequests;
    for (auto _ : state) {
        state.PauseTiming();
        if (!openPanel()) {
            state.SkipWithError("the panel never opened");
            break;
        }
        state.ResumeTiming();
        const uint64_t callsBefore = atspiCalls();
        const uint64_t requestsBefore = xRequestCount();
        keyPasses.clear();
        const int64_t pressed = steadyNanoseconds();
        pressKey(XK_l);
        const bool shown =
            waitUntil([&] { return panel->shownQuery == QStringLiteral("smil") && panel->shownAt >= pressed; }, 3000);
        if (!shown) {
            state.SkipWithError("the panel never followed the key");
            break;
        }
        samples.append(double(panel->shownAt - pressed) / 1e9);
        calls.append(double(panel->callsWhenShown - callsBefore));
        xRequests.append(double(panel->xRequestsWhenShown - requestsBefore));
        // The pass that showed the new query: the key's own.
        if (!keyPasses.isEmpty())
            passes.append(keyPasses.first());
    }
    report(state, samples, AppDelegate::observedKeyRefreshDelay);
    printSteps("keystroke -> panel", passes);
    state.counters["atspi_calls_to_panel"] = median(calls);
    state.counters["x_requests_to_panel"] = median(xRequests);
}
BENCHMARK(BM_KeystrokeToPanel)->Iterations(50)->Unit(benchmark::kMillisecond);

void BM_ReturnToReplaced(benchmark::State& state)
{
    constexpr double selectionSettle = InlineReplacementFlow<SystemInlineReplacementHost>::selectionSettleDelay;
    inputSources->inputMethod = false;
    QList<double> samples;
    QList<double> toPaste;
    QList<double> toReplaced;
    QList<Steps> steps;
    // The commit split where the paste chord is posted: the program's part (less the settle wait) and the
    // destination's (the keys' delivery, the clipboard transfer and the edit).
    QList<double> programPart;
    QList<double> destinationPart;
    for (auto _ : state) {
        state.PauseTiming();
        if (!openPanel()) {
            state.SkipWithError("the panel never opened");
            break;
        }
        const QString expected = QStringLiteral("ci ") + delegate->inlineSession()->matches.items.first().value;
        // As a person would: the tap takes the keys the lease allows once it holds them, a moment later.
        pauseFor(100);
        state.ResumeTiming();
        const uint64_t callsBefore = atspiCalls();
        commits.clear();
        const int64_t pressed = steadyNanoseconds();
        pressKey(XK_Return); // the test's own connection: not the program's poster
        poster->callsAtFirstPost.reset();
        poster->lastPostedAt = 0;
        const bool replaced = waitUntil([&] { return changedTo(expected, pressed).has_value(); }, 3000);
        if (!replaced) {
            std::printf("expected: %s, last failure: %s\n", qPrintable(expected),
                        qPrintable(delegate->inlineTextReplacer().lastFailure()));
            state.SkipWithError("the field was never replaced");
            break;
        }
        samples.append(double(*changedTo(expected, pressed) - pressed) / 1e9);
        toReplaced.append(double(atspiCalls() - callsBefore));
        if (poster->callsAtFirstPost)
            toPaste.append(double(*poster->callsAtFirstPost - callsBefore));
        if (!commits.isEmpty())
            steps.append(commits.first());
        if (const int64_t posted = poster->lastPostedAt; posted > pressed) {
            programPart.append(double(posted - pressed) / 1e6 - selectionSettle * 1000);
            destinationPart.append(double(*changedTo(expected, pressed) - posted) / 1e6);
        }
        state.PauseTiming();
        pauseFor(1000); // the clipboard comes back, the Return hold ends
        changes.clear();
        state.ResumeTiming();
    }
    report(state, samples, selectionSettle);
    printSteps("Return -> the flow's selection written", steps);
    for (const auto& [name, values] :
         {std::pair{"program_to_posted_less_waits", programPart}, std::pair{"posted_to_replaced", destinationPart}}) {
        if (values.isEmpty())
            continue;
        state.counters[std::string(name) + "_median_ms"] = bench::percentile(values, 0.5);
        state.counters[std::string(name) + "_p95_ms"] = bench::percentile(values, 0.95);
    }
    state.counters["atspi_calls_to_paste"] = median(toPaste);
    state.counters["atspi_calls_to_replaced"] = median(toReplaced);
}
BENCHMARK(BM_ReturnToReplaced)->Iterations(50)->Unit(benchmark::kMillisecond);

void BM_ClickToReplacedDirectly(benchmark::State& state)
{
    inputSources->inputMethod = true;
    QList<double> samples;
    QList<double> calls;
    for (auto _ : state) {
        state.PauseTiming();
        if (!openPanel()) {
            state.SkipWithError("the panel never opened");
            break;
        }
        const QString expected = QStringLiteral("ci ") + delegate->inlineSession()->matches.items.first().value;
        pauseFor(100);
        // Taken right before the click: the panel may have drawn its list anew meanwhile.
        const QPointer<QWidget> row = panel->real().view()->rowWidgets().value(0);
        if (!row || !row->isVisible()) {
            state.SkipWithError("the panel has no rows");
            break;
        }
        state.ResumeTiming();
        const uint64_t callsBefore = atspiCalls();
        const int64_t clicked = steadyNanoseconds();
        QTest::mouseClick(row.data(), Qt::LeftButton);
        const bool replaced = waitUntil([&] { return changedTo(expected, clicked).has_value(); }, 3000);
        if (!replaced) {
            std::printf("expected: %s, last failure: %s\n", qPrintable(expected),
                        qPrintable(delegate->inlineTextReplacer().lastFailure()));
            state.SkipWithError("the field was never replaced");
            break;
        }
        samples.append(double(*changedTo(expected, clicked) - clicked) / 1e9);
        calls.append(double(atspiCalls() - callsBefore));
        state.PauseTiming();
        pauseFor(600); // the checks end
        changes.clear();
        state.ResumeTiming();
    }
    inputSources->inputMethod = false;
    report(state, samples, InlineReplacementFlow<SystemInlineReplacementHost>::selectionSettleDelay);
    state.counters["atspi_calls_to_replaced"] = median(calls);
}
BENCHMARK(BM_ClickToReplacedDirectly)->Iterations(50)->Unit(benchmark::kMillisecond);

using bench::programPath;
using bench::residentMegabytes;

// The program as scripts/run.sh builds it, with a home and XDG folders of its own each time.
void BM_ProgramStartToWatched(benchmark::State& state)
{
    QList<double> starts;
    double atWatched = 0, settled = 0, peak = 0;
    for (auto _ : state) {
        QTemporaryDir home;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home.path());
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
            environment.insert(QString::fromLatin1(name), home.filePath(QString::fromLatin1(name).toLower()));
        QProcess program;
        program.setProcessEnvironment(environment);
        program.setProcessChannelMode(QProcess::MergedChannels);
        QByteArray output;
        QElapsedTimer started;
        started.start();
        program.start(programPath(), {});
        const bool watched = program.waitForStarted(5000)
            && waitUntil(
                                 [&] {
                                     output += program.readAll();
                                     return output.contains("keyboard: watched");
                                 },
                                 15000);
        const double startSeconds = started.nsecsElapsed() / 1e9;
        if (!watched) {
            std::printf("%s\n", output.constData());
            program.kill();
            program.waitForFinished(3000);
            state.SkipWithError("the program never said the keyboard is watched");
            break;
        }
        starts.append(startSeconds);
        state.PauseTiming();
        atWatched = std::max(atWatched, residentMegabytes(program.processId()));
        pauseFor(3000);
        settled = std::max(settled, residentMegabytes(program.processId()));
        peak = std::max(peak, residentMegabytes(program.processId(), "VmHWM:"));
        ::kill(pid_t(program.processId()), SIGTERM);
        const bool stopped =
            program.waitForFinished(10000) && program.exitStatus() == QProcess::NormalExit && program.exitCode() == 0;
        state.ResumeTiming();
        if (!stopped) {
            program.kill();
            program.waitForFinished(3000);
            state.SkipWithError("the program did not stop cleanly on SIGTERM");
            break;
        }
    }
    if (starts.isEmpty())
        return;
    std::sort(starts.begin(), starts.end());
    state.counters["start_to_watched_median_ms"] = starts[starts.size() / 2] * 1000;
    state.counters["start_to_watched_max_ms"] = starts.last() * 1000;
    state.counters["rss_at_watched_mb"] = atWatched;
    state.counters["rss_settled_mb"] = settled;
    state.counters["rss_peak_mb"] = peak;
}
BENCHMARK(BM_ProgramStartToWatched)->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::puts("inline_road: skipped, no X11 display (run under scripts/headless-desktop.sh)");
        return 0;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    // PICTOKEY_INLINE_ROAD_EDITOR=gtk3-menu-bar: the GTK3 editor with a full menu bar ahead of its fields.
    const bool gtkMenuBar = qEnvironmentVariable("PICTOKEY_INLINE_ROAD_EDITOR") == QStringLiteral("gtk3-menu-bar");
    const QString testsDir = QCoreApplication::applicationDirPath() + QStringLiteral("/../tests/");
    const QString editor = gtkMenuBar
        ? qEnvironmentVariable("PICTOKEY_GTK_EDITOR", testsDir + QStringLiteral("pictokey_gtk_editor"))
        : qEnvironmentVariable("PICTOKEY_QT_EDITOR", testsDir + QStringLiteral("pictokey_qt_editor"));
    const char* editorName = gtkMenuBar ? "GTK3 editor" : "Qt editor";
    if (!QFileInfo(editor).isExecutable() || !QFileInfo(programPath()).isExecutable()) {
        std::printf("inline_road: skipped, the %s or the program is not built (%s, %s)\n", editorName,
                    qPrintable(editor), qPrintable(programPath()));
        return 0;
    }
    auto attempt = LinuxPlatform::make();
    if (!attempt.platform) {
        std::printf("inline_road: skipped, %s\n", qPrintable(attempt.failureReason));
        return 0;
    }
    Platform::setShared(attempt.platform);
    StepTimes::setEnabled(true);
    // The step times are read here; every other line goes on as before.
    const auto previousSink = std::make_shared<Log::Sink>();
    *previousSink = Log::setSink([previousSink](const Log::Record& record) {
        if (record.category == QStringLiteral("step-times"))
            noteStepTimes(record);
        else if (*previousSink)
            (*previousSink)(record);
    });
    Platform::Facilities facilities = attempt.platform->facilities();
    linuxWorkspace = std::dynamic_pointer_cast<LinuxWorkspace>(facilities.workspace);
    linuxInputSources = std::dynamic_pointer_cast<LinuxInputSources>(facilities.inputSources);
    inputSources = std::make_shared<SwitchableInputSources>(facilities.inputSources);
    facilities.inputSources = inputSources;
    poster = std::make_shared<CountingPoster>(facilities.eventPoster);
    facilities.eventPoster = poster;
    platform = std::make_shared<Platform>(attempt.platform->backendName(), facilities);
    display = XOpenDisplay(nullptr);

    bench::DelegateStores stores;

    QProcess editorProcess;
    target = &editorProcess;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    if (gtkMenuBar)
        env.insert(QStringLiteral("PICTOKEY_EDITOR_MENU_BAR"), QStringLiteral("1"));
    editorProcess.setProcessEnvironment(env);
    editorProcess.start(editor, {});
    if (!editorProcess.waitForStarted(5000) || !waitUntil([] { return !answers.isEmpty(); }, 10000)) {
        std::printf("inline_road: skipped, the %s did not start\n", editorName);
        return 0;
    }

    delegate = stores.launch(platform, [&stores]() -> std::unique_ptr<InlinePanel> {
        auto made = std::make_unique<CountingPanel>(
            std::make_unique<InlineCandidatePanel>(&stores.status, &AppLocalization::shared(), false));
        panel = made.get();
        return made;
    });
    if (!delegate->keyboardMonitor().start(false) || !command("focus line") || !command("watch line")) {
        std::puts("inline_road: skipped, the keyboard cannot be watched or the editor not focused");
        return 0;
    }
    pauseFor(500);

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    delegate->applicationWillTerminate();
    waitUntil([] { return !delegate->keyboardMonitor().status().hasWorker; }, 3000);
    delegate.reset();
    editorProcess.write("quit\n");
    if (!editorProcess.waitForFinished(2000))
        editorProcess.kill();
    XCloseDisplay(display);
    return 0;
}
