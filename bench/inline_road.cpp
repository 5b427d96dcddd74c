// The inline road as the user feels it, against the Qt editor of the desktop
// tests on a live X11 session (scripts/headless-desktop.sh): a key typed into
// a field until the candidate panel shows the new query, and Return until the
// field holds the value (the paste route). Each figure is also given less the
// fixed waits the road takes on purpose (0.04 s before a pass after a key,
// 0.06 s after the selection is written). Skips with a message without a desktop.
#include "App/Shell/AppDelegate.h"
#include "App/Shell/ShortcutStatus.h"
#include "Data/AppLocalization.h"
#include "Data/AppPreferences.h"
#include "Data/EmojiCatalog.h"
#include "Data/LibraryStore.h"
#include "Foundation/KeyValueStore.h"
#include "Platform/Linux/LinuxPlatform.h"
#include "UI/Inline/InlineCandidatePanel.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cstdio>

using namespace pictokey;

namespace {

std::shared_ptr<Platform> platform;
std::shared_ptr<AppDelegate> delegate;
InlineCandidatePanel* panel = nullptr;
QProcess* target = nullptr;
Display* display = nullptr;

bool pump(const std::function<bool()>& condition, int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > milliseconds)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return true;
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
        pump([] { return false; }, 30);
    }
}

QString fieldText()
{
    target->write("get line\n");
    if (!pump([] { return target->canReadLine() || target->waitForReadyRead(1); }, 2000))
        return QString();
    const QList<QByteArray> parts = target->readLine().trimmed().split(' ');
    return parts.size() > 1 && parts[1] != "-" ? QString::fromUtf8(QByteArray::fromHex(parts[1])) : QString();
}

bool command(const QByteArray& line)
{
    target->write(line + '\n');
    return pump([] { return target->canReadLine() || target->waitForReadyRead(1); }, 2000)
        && target->readLine().startsWith("ok");
}

// Clears the field and types the token until the panel shows it.
bool openPanel()
{
    delegate->dismissInline(true);
    if (!command("set line -"))
        return false;
    pump([] { return false; }, 50);
    typeText("ci :smi");
    return pump(
        [] {
            return delegate->inlineSession() && delegate->inlineSession()->query == QStringLiteral("smi") && panel
                && panel->isVisible();
        },
        3000);
}

void report(benchmark::State& state, QList<double> samples, double fixedWait)
{
    if (samples.isEmpty())
        return;
    std::sort(samples.begin(), samples.end());
    const double median = samples[samples.size() / 2];
    const double p95 = samples[std::min<qsizetype>(samples.size() - 1, qsizetype(samples.size() * 0.95))];
    state.counters["median_ms"] = median * 1000;
    state.counters["p95_ms"] = p95 * 1000;
    state.counters["median_less_waits_ms"] = (median - fixedWait) * 1000;
    state.counters["p95_less_waits_ms"] = (p95 - fixedWait) * 1000;
}

void BM_KeystrokeToPanel(benchmark::State& state)
{
    QList<double> samples;
    for (auto _ : state) {
        state.PauseTiming();
        if (!openPanel()) {
            state.SkipWithError("the panel never opened");
            break;
        }
        state.ResumeTiming();
        QElapsedTimer timer;
        timer.start();
        pressKey(XK_l);
        const bool shown = pump(
            [] {
                return delegate->inlineSession() && delegate->inlineSession()->query == QStringLiteral("smil")
                    && panel->model().content().query == QStringLiteral("smil");
            },
            3000);
        samples.append(timer.nsecsElapsed() / 1e9);
        if (!shown) {
            state.SkipWithError("the panel never followed the key");
            break;
        }
    }
    report(state, samples, AppDelegate::observedKeyRefreshDelay);
}
BENCHMARK(BM_KeystrokeToPanel)->Iterations(50)->Unit(benchmark::kMillisecond);

void BM_ReturnToReplaced(benchmark::State& state)
{
    QList<double> samples;
    for (auto _ : state) {
        state.PauseTiming();
        if (!openPanel()) {
            state.SkipWithError("the panel never opened");
            break;
        }
        const QString expected = QStringLiteral("ci ") + delegate->inlineSession()->matches.items.first().value;
        // As a person would: the tap takes the keys the lease allows once it holds them, a moment later.
        pump([] { return false; }, 100);
        state.ResumeTiming();
        QElapsedTimer timer;
        timer.start();
        pressKey(XK_Return);
        const bool replaced = pump([&] { return fieldText() == expected; }, 3000);
        samples.append(timer.nsecsElapsed() / 1e9);
        if (!replaced) {
            std::printf("field: %s, expected: %s, last failure: %s\n", qPrintable(fieldText()), qPrintable(expected),
                        qPrintable(delegate->inlineTextReplacer().lastFailure()));
            state.SkipWithError("the field was never replaced");
            break;
        }
        state.PauseTiming();
        pump([] { return false; }, 1000); // the clipboard comes back, the Return hold ends
        state.ResumeTiming();
    }
    report(state, samples, InlineReplacementFlow<SystemInlineReplacementHost>::selectionSettleDelay);
}
BENCHMARK(BM_ReturnToReplaced)->Iterations(50)->Unit(benchmark::kMillisecond);

class GrantedPermissions final : public PermissionStatusReading {
public:
    PermissionAccessSnapshot snapshot() const override
    {
        return {PermissionAuthorization::Granted, PermissionAuthorization::Granted};
    }
};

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
    const QString editor = qEnvironmentVariable(
        "PICTOKEY_QT_EDITOR", QCoreApplication::applicationDirPath() + QStringLiteral("/../tests/pictokey_qt_editor"));
    if (!QFileInfo(editor).isExecutable()) {
        std::printf("inline_road: skipped, the Qt editor is not built (%s)\n", qPrintable(editor));
        return 0;
    }
    auto attempt = LinuxPlatform::make();
    if (!attempt.platform) {
        std::printf("inline_road: skipped, %s\n", qPrintable(attempt.failureReason));
        return 0;
    }
    platform = attempt.platform;
    Platform::setShared(platform);
    display = XOpenDisplay(nullptr);

    QTemporaryDir media;
    MemoryKeyValueStore defaults;
    AppPreferences preferences(defaults);
    LibraryStore::Environment libraryEnvironment;
    libraryEnvironment.mediaFolder = media.filePath(QStringLiteral("Media"));
    LibraryStore library(defaults, libraryEnvironment);
    EmojiCatalog catalog(library, preferences, EmojiCatalog::readCatalogResource());
    ShortcutStatus::Environment statusEnvironment;
    statusEnvironment.reader = std::make_shared<GrantedPermissions>();
    statusEnvironment.preflight = [](std::function<void()> work) { work(); };
    ShortcutStatus status(statusEnvironment);

    QProcess editorProcess;
    target = &editorProcess;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    editorProcess.setProcessEnvironment(env);
    editorProcess.start(editor, {});
    if (!editorProcess.waitForStarted(5000)
        || !pump([&] { return editorProcess.canReadLine() || editorProcess.waitForReadyRead(10); }, 10000)) {
        std::puts("inline_road: skipped, the Qt editor did not start");
        return 0;
    }
    editorProcess.readLine();

    AppEnvironment environment;
    environment.platform = platform;
    environment.preferences = &preferences;
    environment.library = &library;
    environment.catalog = &catalog;
    environment.shortcutStatus = &status;
    environment.makeInlinePanel = [&status]() -> std::unique_ptr<InlinePanel> {
        auto made = std::make_unique<InlineCandidatePanel>(&status, &AppLocalization::shared(), false);
        panel = made.get();
        return made;
    };
    delegate = AppDelegate::create(std::move(environment));
    delegate->applicationDidFinishLaunching();
    if (!delegate->keyboardMonitor().start(false) || !command("focus line")) {
        std::puts("inline_road: skipped, the keyboard cannot be watched or the editor not focused");
        return 0;
    }
    pump([] { return false; }, 500);

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    delegate->applicationWillTerminate();
    pump([] { return !delegate->keyboardMonitor().status().hasWorker; }, 3000);
    delegate.reset();
    editorProcess.write("quit\n");
    if (!editorProcess.waitForFinished(2000))
        editorProcess.kill();
    XCloseDisplay(display);
    return 0;
}
