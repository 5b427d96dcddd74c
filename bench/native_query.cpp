// The native query panel on the desktop with Fcitx 5 and Chewing, begun for the
// Qt editor of the desktop tests: from a captured key handed to the panel to
// the update it makes of its editor's new text (the key pressed again at the X
// server, Chewing composing it, the editor changing, the panel searching and
// drawing). The keys alternate between "c" (Chewing adds a symbol) and
// Backspace (it takes it away again). Run under scripts/headless-desktop.sh.
#include "App/Fallback/LineNativeQueryEditor.h"
#include "App/Fallback/LineNativeQueryPanel.h"
#include "Data/AppLocalization.h"
#include "Data/AppPreferences.h"
#include "Data/EmojiCatalog.h"
#include "Data/LibraryStore.h"
#include "Foundation/KeyValueStore.h"
#include "Platform/Linux/LinuxInputMethodControl.h"
#include "Platform/Linux/LinuxPlatform.h"
#include "Platform/Linux/X11/XkbKeymap.h"
#include "UI/Fallback/LineNativeQueryLiveRuntime.h"

#include <QApplication>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include "InlineBenchSupport.h"

using namespace pictokey;
using namespace pictokey::bench;
using namespace Qt::StringLiterals;

namespace {

using Panel = LineNativeQueryPanel;

Panel* panel = nullptr;
QUuid session;
int32_t targetPid = 0;
QList<int64_t> updatedAt; // steady nanoseconds of each update

KeyEvent keyEvent(EventType type, int64_t keyCode, const QString& text = {}, EventFlags flags = 0)
{
    KeyEvent event;
    event.type = type;
    event.keyCode = keyCode;
    event.flags = flags;
    event.targetPid = targetPid;
    event.text = text;
    return event;
}

void BM_DeliveredKeyToUpdate(benchmark::State& state)
{
    QList<double> samples;
    int iteration = 0;
    for (auto _ : state) {
        const bool letter = iteration++ % 2 == 0;
        const int64_t code = letter ? KeyCode::C : KeyCode::Delete;
        const QString text = letter ? u"c"_s : QString();
        const qsizetype before = updatedAt.size();
        const int64_t handed = steadyNanoseconds();
        int count = -1;
        panel->deliver(session, {keyEvent(EventType::KeyDown, code, text), keyEvent(EventType::KeyUp, code, text)},
                       [&count](int n) { count = n; });
        if (count != 2 || !waitUntil([&] { return updatedAt.size() > before; }, 3000)) {
            state.SkipWithError("the key never reached the panel's editor");
            break;
        }
        samples.append(double(updatedAt[before] - handed) / 1e6);
        // The key up reaches the editor too before the next key is handed over.
        waitUntil([] { return panel->editor() && panel->editor()->awaitedCount() == 0; }, 1000);
    }
    if (!samples.isEmpty()) {
        state.counters["median_ms"] = percentile(samples, 0.5);
        state.counters["p95_ms"] = percentile(samples, 0.95);
    }
}
BENCHMARK(BM_DeliveredKeyToUpdate)->Iterations(100)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    const QString helper = qEnvironmentVariable("PICTOKEY_DESKTOP_FCITX");
    if (qEnvironmentVariableIsEmpty("DISPLAY") || helper.isEmpty()) {
        std::puts("native_query: skipped, no desktop with Fcitx (run under scripts/headless-desktop.sh)");
        return 0;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("QT_IM_MODULE", "fcitx"); // before the application: Qt picks its input context then
    QApplication app(argc, argv);
    if (!QFileInfo(editorPath()).isExecutable()) {
        std::printf("native_query: skipped, the Qt editor is not built (%s)\n", qPrintable(editorPath()));
        return 0;
    }
    auto attempt = LinuxPlatform::make();
    if (!attempt.platform) {
        std::printf("native_query: skipped, %s\n", qPrintable(attempt.failureReason));
        return 0;
    }
    Platform& platform = *attempt.platform;

    QTemporaryDir fcitxFolder;
    QProcess fcitx;
    fcitx.setStandardOutputFile(fcitxFolder.filePath(u"fcitx.log"_s));
    fcitx.start(helper, {fcitxFolder.path()});
    auto control = std::make_shared<LinuxInputMethodControl>();
    const QString chewing = LinuxInputMethodControl::identifier(u"chewing"_s);
    const auto stopFcitx = [&fcitx] {
        fcitx.terminate();
        if (!fcitx.waitForFinished(5000))
            fcitx.kill();
    };
    if (!fcitx.waitForStarted(5000) || !waitUntil([&] { return control->canSelect(chewing); }, 20000)) {
        std::printf("native_query: skipped, Fcitx 5 did not come up with Chewing (%s)\n",
                    qPrintable(fcitx.errorString()));
        stopFcitx();
        return 0;
    }

    int status = 1;
    {
        Editor editor;
        // Fcitx's Qt input context may be made after the editor took the focus and then stays
        // unfocused until the focus moves: once it exists, move it away and back now and then.
        QElapsedTimer sinceRefocus;
        const auto editorContextFocused = [&] {
            if (control->focusedContextBelongsTo(u"pictokey_qt_editor"_s))
                return true;
            const bool exists = control->hasContextOf(u"pictokey_qt_editor"_s);
            if (exists && (!sinceRefocus.isValid() || sinceRefocus.elapsed() >= 500)) {
                editor.command("focus area");
                editor.command("focus line");
                sinceRefocus.start();
            }
            return false;
        };
        if (!editor.start(editorPath()) || !editor.command("focus line") || !waitUntil(editorContextFocused, 10000)
            || !control->selectInputMethod(u"chewing"_s)
            || !waitUntil(
                [&] {
                    const auto source = platform.inputSources().currentKeyboardInputSource();
                    return source && source->identifier == chewing;
                },
                5000)) {
            std::puts("native_query: skipped, the Qt editor never typed with Chewing");
            stopFcitx();
            return 0;
        }
        targetPid = int32_t(editor.pid());

        MemoryKeyValueStore defaults;
        AppPreferences preferences(defaults);
        QTemporaryDir media;
        LibraryStore::Environment libraryEnvironment;
        libraryEnvironment.mediaFolder = media.filePath(u"Media"_s);
        LibraryStore library(defaults, libraryEnvironment);
        EmojiCatalog catalog(library, preferences, EmojiCatalog::readCatalogResource());

        LineNativeQueryRuntimeEnvironment environment;
        environment.inputMethods = control;
        environment.inputSources = &platform.inputSources();
        environment.poster = &platform.eventPoster();
        environment.workspace = &platform.workspace();
        environment.ownPid = int32_t(::getpid());
        environment.keyCodeOfScanCode = [](uint32_t scanCode) -> std::optional<int64_t> {
            return LinuxKeyCodes::toKeyCode(scanCode);
        };
        environment.inputContextIsFramework = true;
        Panel nativePanel([&catalog](const QString& query) { return catalog.search(query, 5); },
                          makeLineNativeQueryRuntime(environment));
        panel = &nativePanel;
        bool ready = false;
        nativePanel.onReady = [&ready](const QUuid&) { ready = true; };
        nativePanel.onCancel = [](const QUuid&, const Panel::Snapshot&, Panel::CancelReason reason) {
            std::printf("native_query: the panel was cancelled (%s)\n", qPrintable(toString(reason)));
        };
        nativePanel.onUpdate = [](const QUuid&, const Panel::Snapshot&) { updatedAt.append(steadyNanoseconds()); };
        session = QUuid::createUuid();
        const int64_t begun = steadyNanoseconds();
        // The trigger first, as the capture hands it over: Chewing makes it "：".
        if (!nativePanel.begin(session, Point{300, 400}, TriggerSet{u":"_s, true}, chewing)
            || !waitUntil([&ready] { return ready; }, 5000)) {
            std::puts("native_query: skipped, the panel never became ready");
        } else {
            std::printf("native_query: ready %.1f ms after begin\n", double(steadyNanoseconds() - begun) / 1e6);
            int handed = 0;
            nativePanel.deliver(session,
                                {keyEvent(EventType::FlagsChanged, KeyCode::Shift, QString(), EventFlag::Shift),
                                 keyEvent(EventType::KeyDown, KeyCode::Semicolon, u":"_s, EventFlag::Shift),
                                 keyEvent(EventType::KeyUp, KeyCode::Semicolon, u":"_s, EventFlag::Shift),
                                 keyEvent(EventType::FlagsChanged, KeyCode::Shift)},
                                [&handed](int n) { handed = n; });
            waitUntil([] { return !updatedAt.isEmpty(); }, 3000);
            benchmark::RunSpecifiedBenchmarks();
            status = 0;
        }
        panel = nullptr;
        nativePanel.discard(session);
    }
    stopFcitx();
    benchmark::Shutdown();
    return status;
}
