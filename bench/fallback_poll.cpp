// The fallback coordinator's poll on a live X11 session (scripts/headless-desktop.sh):
// one verification of the frontmost destination through the accessibility road (the
// canvas of the desktop tests' Qt editor, a field with no accessible text), its median
// and p95, and what polling every 0.03 s costs the main thread per second, against the
// same loop without the coordinator. Skips with a message without a desktop.
#include "App/Fallback/LineCompatibilityCoordinator.h"
#include "App/Inline/KeyboardMonitor.h"
#include "Data/AppPreferences.h"
#include "Data/EmojiCatalog.h"
#include "Data/LibraryStore.h"
#include "Foundation/KeyValueStore.h"
#include "Foundation/MainQueue.h"
#include "Platform/Linux/LinuxAccessibility.h"
#include "Platform/Linux/LinuxPlatform.h"

#include "InlineBenchSupport.h"

#include <QGuiApplication>
#include <QTemporaryDir>

#include <cstdio>
#include <ctime>

using namespace pictokey;
using namespace pictokey::bench;

namespace {

double threadCpuMilliseconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1000.0 + double(t.tv_nsec) / 1e6;
}

// Main-thread CPU milliseconds per second while the event loop runs for the time given.
double mainThreadLoad(int milliseconds)
{
    const double before = threadCpuMilliseconds();
    QElapsedTimer wall;
    wall.start();
    waitUntil([] { return false; }, milliseconds);
    return (threadCpuMilliseconds() - before) * 1000.0 / double(wall.elapsed());
}

int skip(const char* why)
{
    std::printf("fallback_poll: skipped, %s\n", why);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return skip("no X11 display (run under scripts/headless-desktop.sh)");
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    auto attempt = LinuxPlatform::make();
    if (!attempt.platform)
        return skip(qPrintable(attempt.failureReason));
    std::shared_ptr<Platform> platform = attempt.platform;
    Platform::setShared(platform);

    Editor editor;
    if (!editor.start(editorPath()) || !editor.command("focus canvas") || !editor.command("set canvas 6f6b20"))
        return skip("the Qt editor did not start");
    if (!waitUntil(
            [&] {
                const auto front = platform->workspace().frontmostApplication();
                return front && front->pid == editor.pid();
            },
            10000))
        return skip("the editor never became the active window");

    KeyboardMonitor::Environment monitorEnvironment;
    monitorEnvironment.eventTaps = platform->facilities().eventTaps;
    monitorEnvironment.eventPoster = platform->facilities().eventPoster;
    monitorEnvironment.diagnostics = std::make_shared<KeyboardMonitorDiagnostics>(false);
    auto monitor = KeyboardMonitor::create(monitorEnvironment, 1.0);
    if (!monitor->start(false))
        return skip("the keyboard tap did not start");

    QTemporaryDir home;
    MemoryKeyValueStore defaults;
    AppPreferences preferences(defaults);
    LibraryStore::Environment libraryEnvironment;
    libraryEnvironment.mediaFolder = home.filePath(QStringLiteral("Media"));
    LibraryStore library(defaults, libraryEnvironment);
    EmojiCatalog catalog(library, preferences, {});
    const double idle = mainThreadLoad(2000);
    {
        LineCompatibilityCoordinator::Environment environment;
        environment.preferences = &preferences;
        environment.platform = platform;
        environment.catalog = &catalog;
        LineCompatibilityCoordinator coordinator(*monitor, environment);
        coordinator.permits = [](int32_t, const AXElement&) { return true; };

        if (!waitUntil([&] { return coordinator.verifiedContext(true).has_value(); }, 10000)) {
            std::printf("fallback_poll: skipped, the canvas was never a destination (%s)\n",
                        qPrintable(toString(coordinator.diagnostics().reason)));
            return 0;
        }
        QList<double> polls;
        const uint64_t callsBefore = LinuxAccessibility::callCount();
        for (int i = 0; i < 300; ++i) {
            const int64_t start = steadyNanoseconds();
            const bool verified = coordinator.verifiedContext(true).has_value();
            polls.append(double(steadyNanoseconds() - start) / 1e6);
            if (!verified) {
                std::printf("fallback_poll: a poll found no destination (%s)\n",
                            qPrintable(toString(coordinator.diagnostics().reason)));
                return 1;
            }
            QCoreApplication::processEvents();
        }
        const double calls = double(LinuxAccessibility::callCount() - callsBefore) / double(polls.size());
        std::printf("fallback_poll: one poll (accessibility road, Qt canvas): median %.3f ms, p95 %.3f ms over %lld, "
                    "%.1f AT-SPI calls\n",
                    percentile(polls, 0.5), percentile(polls, 0.95), static_cast<long long>(polls.size()), calls);

        coordinator.start();
        const double polling = mainThreadLoad(3000);
        coordinator.stop();
        std::printf("fallback_poll: main thread while polling every %.0f ms: %.2f ms per second (idle loop: %.2f)\n",
                    LineCompatibilityCoordinator::pollInterval * 1000, polling, idle);
    }
    {
        std::lock_guard lock(monitor->lock());
        monitor->setDesiredWhileLocked(false);
        monitor->retireWhileLocked(QStringLiteral("stopped"));
    }
    waitUntil([&] { return !monitor->status().hasWorker; }, 5000);
    return 0;
}
