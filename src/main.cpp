#include "App/Shell/AppDelegate.h"
#include "App/Shell/ShortcutStatus.h"
#include "Data/AppLocalization.h"
#include "Data/L10n.h"
#include "Data/AppPreferences.h"
#include "Data/EmojiCatalog.h"
#include "Data/LibraryStore.h"
#include "Foundation/Bundle.h"
#include "Foundation/CrashReporter.h"
#include "Foundation/Files.h"
#include "Foundation/MainQueue.h"
#include "Platform/Platform.h"
#include "UI/Common/OpenPanelDialog.h"
#include "UI/Feedback/FeedbackCrashRelaunchCoordinator.h"
#include "UI/Feedback/FeedbackWindowController.h"
#include "UI/Inline/InlineCandidatePanel.h"
#include "Platform/Linux/LinuxPlatform.h"
#include "Platform/Linux/LinuxSavePanel.h"
#include "Platform/Linux/LinuxServices.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QTextStream>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

// X11's headers come after Qt's, whose names their macros clash with.
#include <X11/Xlib.h>

using namespace pictokey;

namespace {

// Whether a compositing manager runs on the display (it owns _NET_WM_CM_S<screen>):
// only then can a window let the desktop show through.
bool compositorRunning()
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(DefaultScreen(display));
    const Atom selection = XInternAtom(display, name.constData(), False);
    const bool running = XGetSelectionOwner(display, selection) != None;
    XCloseDisplay(display);
    return running;
}

// What the program says of the keyboard: one line, printed when it changes.
QString keyboardStatusLine(bool active, bool secureInput, bool listenAccess, bool controlAccess)
{
    if (active)
        return QStringLiteral("keyboard: watched");
    if (!listenAccess)
        return QStringLiteral("keyboard: not watched: the X server offers no RECORD or no XTEST extension, so no "
                              "program may watch or type keys on this display");
    if (!controlAccess)
        return QStringLiteral(
            "keyboard: not watched: accessibility is off. Turn it on with\n"
            "  dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus "
            "org.freedesktop.DBus.Properties.Set string:org.a11y.Status string:IsEnabled variant:boolean:true\n"
            "  and restart the applications that were started before (they only offer their text when it was on)");
    if (secureInput)
        return QStringLiteral("keyboard: paused while a password field has focus");
    return QStringLiteral("keyboard: not watched: the keyboard tap failed; it is tried again");
}

// SIGINT and SIGTERM reach the event loop through a pipe: a signal handler may do nothing else.
int signalPipe[2] = {-1, -1};

void forwardSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}

} // namespace

// The program starts its model and platform layer and reports what it found. With a search it
// answers it and exits; otherwise, on a desktop, it watches the keyboard and offers candidates
// where the trigger and a keyword are typed.
int main(int argc, char** argv)
{
    // First of all, so that a crash during start-up is reported too.
    CrashReporter::install(CrashReporter::Identity::of(Bundle::main()));
    // Without any display the program still starts, so it can say why it cannot watch the keyboard.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Pictokey"));
    QCoreApplication::setApplicationVersion(Bundle::main().version());

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Type emoji, kaomoji, ASCII faces and symbols anywhere."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption searchOption(QStringLiteral("search"),
                                          QStringLiteral("Print the first five items a keyword finds."),
                                          QStringLiteral("keyword"));
    parser.addOption(searchOption);
    // The shell's own switches are accepted so launchers can already pass them.
    for (const char* name :
         {"library-only", "feedback-only", "open-settings", "open-library", "verify-inline-probe", "qa-global-input"}) {
        parser.addOption(QCommandLineOption(QString::fromLatin1(name)));
    }
    parser.process(app);

    MainQueue::shared(); // the main queue lives on this thread

    Bundle& bundle = Bundle::main();
    const QString identifier = bundle.bundleIdentifier();
    QTextStream out(stdout);
    out << "Pictokey " << bundle.version() << "\n"
        << "bundle identifier: " << identifier << "\n"
        << "application support: " << Files::applicationSupportFolder(identifier) << "\n"
        << "logs: " << Files::logsFolder(identifier) << "\n"
        << "temporary: " << Files::temporaryFolder() << "\n";

    LinuxOpenPanel::setRunner(runOpenPanelDialog);
    LinuxSavePanel::setRunner(runSavePanelDialog);
    LinuxPlatform::registerBackend();
    QStringList reasons;
    if (auto platform = Platform::chooseBackend(&reasons)) {
        Platform::setShared(platform);
        out << "desktop: " << platform->backendName() << "\n";
    } else {
        out << "desktop: none, so the keyboard cannot be watched (" << reasons.join(QStringLiteral("; ")) << ")\n";
    }

    CrashReporter::refreshImages(); // Qt's plugins and the desktop's libraries are loaded by now
    CrashReporter::prune();

    // The preferences are read and written back at every launch; the language follows them.
    AppPreferences& preferences = AppPreferences::shared();
    const QString language = resolvedIdentifier(preferences.language(), systemPreferredLanguages());
    L10n::configure(language, bundle);
    AppLocalization::shared().setLocale(AppLocalization::localeForIdentifier(language));
    out << "language: " << language << "\n";

    LibraryStore& library = LibraryStore::shared();
    EmojiCatalog& catalog = EmojiCatalog::shared();
    out << "catalog: " << catalog.builtInItems().size() << " built-in items, " << library.customItems().size()
        << " own items\n";

    if (parser.isSet(searchOption)) {
        const auto result = catalog.search(parser.value(searchOption), 5);
        out << "found " << result.totalCount << ":\n";
        for (const EmojiItem& item : result.items)
            out << "  " << item.value << "  " << item.title << "\n";
        out.flush();
        return 0;
    }
    if (!Platform::hasShared()) {
        out.flush();
        return 1; // the reason was given above
    }

    // Only the feedback window: no keyboard is watched, and closing the window ends the program.
    if (parser.isSet(QStringLiteral("feedback-only"))) {
        const ShortcutStatus& status = ShortcutStatus::shared();
        FeedbackWindowController::shared().show(status.listenAccess() == PermissionAuthorization::Granted,
                                                status.controlAuthorized(), false, std::nullopt);
        out << "feedback window shown\n";
        out.flush();
        return app.exec();
    }

    AppEnvironment environment;
    const bool translucent = compositorRunning();
    environment.makeInlinePanel = [translucent]() -> std::unique_ptr<InlinePanel> {
        return std::make_unique<InlineCandidatePanel>(&ShortcutStatus::shared(), &AppLocalization::shared(),
                                                      translucent);
    };
    const std::shared_ptr<AppDelegate> delegate = AppDelegate::create(std::move(environment));
    delegate->applicationDidFinishLaunching();
    out.flush();

    // A crash the last run left is offered once, in the build that offers crashes; reviewing it opens the
    // feedback window with its summary attached.
    std::weak_ptr<AppDelegate> weakDelegate = delegate;
    FeedbackCrashRelaunchCoordinator::shared().checkIfEnabled([weakDelegate](const FeedbackCrashOffer& offer) {
        const ShortcutStatus& status = ShortcutStatus::shared();
        const auto self = weakDelegate.lock();
        const bool keyboardReady = self && self->keyboardMonitor().isActive();
        FeedbackWindowController::shared().show(status.listenAccess() == PermissionAuthorization::Granted,
                                                status.controlAuthorized(), keyboardReady, offer);
    });

    // The keyboard's upkeep: at launch and every 1.5 s, with the desktop's readings. While
    // accessibility is missing an inactive tap is left alone.
    Platform& platform = Platform::shared();
    QString lastStatus;
    auto upkeep = [&platform, delegate, &lastStatus] {
        KeyboardMonitor& monitor = delegate->keyboardMonitor();
        const bool secure = platform.inputSources().isSecureEventInputEnabled();
        const bool listen = platform.eventTaps().preflightListenEventAccess();
        const bool control = platform.accessibility().isProcessTrusted(false);
        if (control || monitor.isActive())
            monitor.maintain(secure, listen, control);
        const auto status = monitor.status();
        const QString line = keyboardStatusLine(status.active, status.secureInput, listen, control);
        if (line != lastStatus) {
            lastStatus = line;
            QTextStream(stdout) << line << Qt::endl;
        }
    };
    upkeep();
    const TimerHandle upkeepTimer = MainQueue::shared().scheduleRepeating(1.5, upkeep);

    // A clean stop: the tap retired as "stopped", its thread gone, the user's clipboard back.
    bool stopped = false;
    auto stop = [&] {
        if (stopped)
            return;
        stopped = true;
        upkeepTimer->invalidate();
        delegate->applicationWillTerminate();
        QElapsedTimer waited;
        waited.start();
        while (delegate->keyboardMonitor().status().hasWorker && waited.elapsed() < 3000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        delegate->inlineTextReplacer().restorePendingClipboard();
    };
    std::unique_ptr<QSocketNotifier> signalNotifier;
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        signalNotifier = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
        QObject::connect(signalNotifier.get(), &QSocketNotifier::activated, [&] {
            char byte = 0;
            while (::read(signalPipe[0], &byte, 1) > 0) { }
            stop();
            QCoreApplication::exit(0);
        });
        struct sigaction action = {};
        action.sa_handler = forwardSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(SIGINT, &action, nullptr);
        sigaction(SIGTERM, &action, nullptr);
    }
    QObject::connect(&app, &QCoreApplication::aboutToQuit, stop);
    return app.exec();
}
