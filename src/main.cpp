#include "App/Fallback/LineNativeQueryPanel.h"
#include "App/Inline/ObsidianCompositionProbe.h"
#include "App/Shell/AppDelegate.h"
#include "App/Shell/BuildFlavour.h"
#include "App/Shell/InstanceGuard.h"
#include "App/Shell/LaunchOptions.h"
#include "App/Shell/TerminationSignals.h"
#include "App/Shell/ShortcutStatus.h"
#include "Data/AppLocalization.h"
#include "Data/L10n.h"
#include "Data/AppPreferences.h"
#include "Data/EmojiCatalog.h"
#include "Data/Feedback/FeedbackArchiveStaging.h"
#include "Data/LibraryStore.h"
#include "Data/StorageNotice.h"
#include "Foundation/Bundle.h"
#include "Foundation/CrashReporter.h"
#include "Foundation/Files.h"
#include "Foundation/KeyValueStore.h"
#include "Foundation/LogFile.h"
#include "Foundation/MainQueue.h"
#include "Platform/Platform.h"
#include "UI/Common/OpenPanelDialog.h"
#include "UI/Common/QtTranslations.h"
#include "UI/Fallback/LineNativeQueryLiveRuntime.h"
#include "UI/Feedback/FeedbackCrashRelaunchCoordinator.h"
#include "UI/Feedback/FeedbackWindowController.h"
#include "UI/Fallback/FallbackRecoveryNoticeWindow.h"
#include "UI/Inline/InlineCandidatePanel.h"
#include "UI/Shell/KeyablePanel.h"
#include "UI/Shell/QtApplicationControl.h"
#include "UI/Shell/UpdateOfferDialog.h"
#include "Platform/Linux/LinuxInputMethodControl.h"
#include "Platform/Linux/LinuxPlatform.h"
#include "Platform/Linux/LinuxSavePanel.h"
#include "Platform/Linux/LinuxServices.h"
#include "Platform/Linux/LinuxWindowHints.h"
#include "Platform/Linux/X11/XkbKeymap.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QIcon>
#include <QTextStream>
#include <QWidget>

#include <cstdio>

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

// A Wayland session: the program sees and types into the X applications it runs (XWayland) only.
bool waylandSession()
{
    return qEnvironmentVariable("XDG_SESSION_TYPE").compare(QStringLiteral("wayland"), Qt::CaseInsensitive) == 0
        || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

// Whether Qt is about to use the X display: the xcb platform, named or chosen by default.
bool usesXDisplay()
{
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (platform.isEmpty())
        return !qEnvironmentVariableIsEmpty("DISPLAY");
    return platform.startsWith("xcb");
}

// Qt ends the process with an abort (and so a crash report) when it cannot open the display it
// was told of: the program opens it first and says why it cannot start instead.
bool displayOpens()
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    XCloseDisplay(display);
    return true;
}

// What the program says of the keyboard: one line, printed when it changes.
QString keyboardStatusLine(bool active, bool secureInput, bool listenAccess, bool controlAccess)
{
    if (active) {
        return waylandSession()
            ? QStringLiteral("keyboard: watched, in X applications only: this is a Wayland session, and only "
                             "applications that run on X (XWayland) are served")
            : QStringLiteral("keyboard: watched");
    }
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

// What the program serves on the clipboard (the user's own clipboard given back after a replacement
// included) would die with it: a clipboard manager that runs keeps it, asked with a bounded wait.
void handClipboardToManager(Platform& platform)
{
    constexpr double managerWait = 1.0;
    platform.pasteboard().handToClipboardManager(managerWait);
}

} // namespace

// The program starts its model and platform layer and reports what it found. With a search it
// answers it and exits; otherwise, on a desktop, it watches the keyboard and offers candidates
// where the trigger and a keyword are typed.
int main(int argc, char** argv)
{
    // First of all, so that a crash during start-up is reported too; a failure is said once the log is open.
    QString crashReportsWhyNot;
    const bool crashReports = CrashReporter::install(CrashReporter::Identity::of(Bundle::main()),
                                                     CrashReporter::reportsFolder(), &crashReportsWhyNot);
    // Without any display a search or the help still runs; anything else says why it cannot start.
    // (A Wayland display alone is no help: the program works over X.)
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // Its panels are placed and its keys read over X: on a Wayland session it is an X client too.
    if (!qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && waylandSession())
        qputenv("QT_QPA_PLATFORM", "xcb");
    if (usesXDisplay() && !displayOpens()) {
        QStringList given;
        for (int i = 0; i < argc; ++i)
            given << QString::fromLocal8Bit(argv[i]);
        if (LaunchOptions::parse(given).printsAndExits()) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        } else {
            const QByteArray display = qgetenv("DISPLAY");
            if (display.isEmpty())
                std::fputs("Pictokey needs an X11 display: DISPLAY is not set\n", stderr);
            else
                std::fprintf(stderr,
                             "Pictokey cannot open the X11 display %s: no X server answers there, or this user may "
                             "not connect to it\n",
                             display.constData());
            return 1;
        }
    }
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Pictokey"));
    QCoreApplication::setApplicationVersion(Bundle::main().version());
    // One icon for every window and the guide: the one the desktop entry names when installed.
    QApplication::setWindowIcon(QIcon(QtApplicationControl::programIconPath));
    QGuiApplication::setDesktopFileName(Bundle::releaseBundleIdentifier());

    MainQueue::shared(); // the main queue lives on this thread

    QTextStream out(stdout);
    QTextStream err(stderr);
    const LaunchOptions options = LaunchOptions::parse(QCoreApplication::arguments());
    if (options.help) {
        out << LaunchOptions::helpText();
        return 0;
    }
    if (options.version) {
        out << "Pictokey " << Bundle::main().version() << "\n";
        return 0;
    }
    // The diagnostic lines go to the log; the terminal gets the summary, the keyboard's state and
    // failures (or everything, with the switch).
    const QString logPath = Files::logsFolder(Bundle::main().bundleIdentifier()) + QStringLiteral("/pictokey.log");
    QString logWhyNot;
    // Kept to the end of the process: records written while static objects go still land in it.
    LogFile* logFile = LogFile::open({logPath, LogFile::echoRequested()}, &logWhyNot).release();
    if (logFile)
        Log::setSink(logFile->sink());
    else
        err << "Pictokey: the log cannot be written (" << logPath << ": " << logWhyNot
            << "); its lines go to the terminal" << Qt::endl;
    options.logIgnored();
    if (!crashReports) {
        err << "Pictokey: crash reports cannot be written (" << CrashReporter::reportsFolder() << ": "
            << crashReportsWhyNot << "); a crash will leave no report" << Qt::endl;
        Log(QStringLiteral("crash-reporter"))
            .write(
                QStringLiteral("install-failed"),
                {{QStringLiteral("level"), QStringLiteral("warning")}, {QStringLiteral("reason"), crashReportsWhyNot}});
    }
    if (!options.search && qEnvironmentVariableIsEmpty("DISPLAY")) {
        err << "Pictokey needs an X11 display: DISPLAY is not set\n";
        return 1;
    }

    // One running copy per launch kind, settled before any preference is read: a second
    // launch of this version asks the first to show itself and ends here.
    std::unique_ptr<InstanceGuard> guard;
    if (!options.search) {
        const QString bundleID = Bundle::main().bundleIdentifier();
        guard = std::make_unique<InstanceGuard>(
            InstanceGuard::Identity{bundleID, Bundle::main().version(), QCoreApplication::applicationFilePath(),
                                    options.arguments},
            options.launchKind(BuildFlavours::isLibraryOnly(bundleID, QCoreApplication::arguments())),
            InstanceGuard::Environment{});
        const InstanceGuard::Result claimed = guard->claimAndWait();
        if (claimed.shouldExit()) {
            if (claimed.exitCode() != 0)
                err << "Pictokey: " << claimed.reason << "\n";
            else
                out << "Pictokey is already running: it was asked to show itself\n";
            return claimed.exitCode();
        }
    }
    // The taskbar rule on X11: the skip-taskbar state of the program's own windows.
    QtApplicationControl application(
        [](QWidget* window, bool skip) { linuxwindows::setSkipTaskbar(quintptr(window->winId()), skip); });
    // SIGTERM, SIGINT and SIGHUP quit through the event loop, so the shutdown runs.
    TerminationSignals quitOnSignal([&application](int) { application.terminate(); });
    if (guard) {
        guard->onQuitRequested = [&application] { application.terminate(); };
        // A feedback-only launch asks what this copy knows of the keyboard.
        guard->onKeyboardStateRequested = [] {
            ShortcutStatus& status = ShortcutStatus::shared();
            return InstanceGuard::KeyboardState{status.listenAccess() == PermissionAuthorization::Granted,
                                                status.controlAuthorized(), status.keyboardReady()};
        };
    }

    Bundle& bundle = Bundle::main();
    const QString identifier = bundle.bundleIdentifier();
    out << "Pictokey " << bundle.version() << " (" << identifier << "), data in "
        << Files::applicationSupportFolder(identifier) << "\n"
        << "log: " << (logFile ? logPath : QStringLiteral("this terminal"))
        << (LogFile::echoRequested() ? QString() : QStringLiteral(" (PICTOKEY_VERBOSE=1 prints it here too)")) << "\n";
    out.flush();
    Log startupLog(QStringLiteral("startup"));
    startupLog.write(QStringLiteral("folders"),
                     {{QStringLiteral("temporary"), Files::temporaryFolder()},
                      {QStringLiteral("logs"), Files::logsFolder(identifier)}});

    LinuxOpenPanel::setRunner(runOpenPanelDialog);
    LinuxSavePanel::setRunner(runSavePanelDialog);
    LinuxPlatform::registerBackend();
    QStringList reasons;
    if (auto platform = Platform::chooseBackend(&reasons)) {
        Platform::setShared(platform);
        startupLog.write(QStringLiteral("desktop"), {{QStringLiteral("backend"), platform->backendName()}});
    } else {
        out << "desktop: none, so the keyboard cannot be watched (" << reasons.join(QStringLiteral("; ")) << ")\n";
    }

    CrashReporter::refreshImages(); // Qt's plugins and the desktop's libraries are loaded by now
    CrashReporter::prune();
    // Diagnostics archives an earlier run left: handed to e-mail then, or left behind when it ended abruptly.
    for (const QString& folder : {FeedbackArchiveStaging::folder(), Files::temporaryFolder()})
        FeedbackArchiveStaging::sweep(folder);

    LibraryStore& library = LibraryStore::shared();
    EmojiCatalog& catalog = EmojiCatalog::shared();
    // The preferences are stored once read: a file left alone or copied aside is known by now.
    const KeyValueStore& defaults = AppPreferences::shared().defaults();
    if (const auto refusal = defaults.refusal())
        err << StorageNotice::terminalLine(*refusal) << Qt::endl;
    if (const auto copy = defaults.formatErrorCopy())
        err << "Pictokey: " << defaults.location() << " had lines that are not settings; it was copied to " << *copy
            << " before it was written again" << Qt::endl;
    const QString catalogSummary = QStringLiteral("catalog: %1 built-in items, %2 own items")
                                       .arg(catalog.builtInItems().size())
                                       .arg(library.customItems().size());

    if (options.search) {
        out << catalogSummary << "\n";
        const auto result = catalog.search(*options.search, 5);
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

    // No window open ends nothing: the full program stays in the tray, and a feedback-only copy keeps
    // its window's draft for the next launch, which reopens it through the instance socket.
    QApplication::setQuitOnLastWindowClosed(false);

    // Qt's own dialogs and buttons speak the interface language too, and switch with it.
    QtTranslations qtTranslations(AppLocalization::shared());

    AppEnvironment environment;
    environment.application = &application;
    environment.arguments = options.arguments;
    environment.bundleIdentifier = identifier;
    environment.feedbackWindow = &FeedbackWindowController::shared();
    environment.crashChecking = &FeedbackCrashRelaunchCoordinator::shared();
    if (options.feedbackOnly) {
        const QString fullCopy = InstanceGuard::socketFolder() + u'/'
            + InstanceGuard::socketName(identifier, InstanceGuard::LaunchKind::Full, qEnvironmentVariable("DISPLAY"));
        environment.askRunningCopy = [fullCopy](auto done) {
            InstanceGuard::askKeyboardState(fullCopy, MainQueue::shared(), 1.0, std::move(done));
        };
    }
    const bool translucent = compositorRunning();
    environment.makeInlinePanel = [translucent]() -> std::unique_ptr<InlinePanel> {
        return std::make_unique<InlineCandidatePanel>(&ShortcutStatus::shared(), &AppLocalization::shared(),
                                                      translucent);
    };
    // The native query panel types with the destination's input method (Fcitx 5 only).
    LineNativeQueryRuntimeEnvironment nativeQuery;
    nativeQuery.inputMethods = std::make_shared<LinuxInputMethodControl>();
    nativeQuery.inputSources = &Platform::shared().inputSources();
    nativeQuery.poster = &Platform::shared().eventPoster();
    nativeQuery.workspace = &Platform::shared().workspace();
    nativeQuery.ownPid = Platform::shared().workspace().ownPid();
    nativeQuery.keyCodeOfScanCode = [](uint32_t scanCode) -> std::optional<int64_t> {
        return LinuxKeyCodes::toKeyCode(scanCode);
    };
    nativeQuery.inputContextIsFramework = LineNativeQueryRuntimeEnvironment::qtUsesFcitx();
    nativeQuery.translucent = translucent;
    nativeQuery.shortcutStatus = &ShortcutStatus::shared();
    nativeQuery.localization = &AppLocalization::shared();
    LineNativeQueryPanel::Runtime::setLive(makeLineNativeQueryRuntime(nativeQuery));
    environment.makeMainPanel = []() -> std::unique_ptr<MainPanelWindow> {
        return std::make_unique<KeyablePanel>(KeyablePanel::Environment::running());
    };
    UpdateOfferDialog updateOffer;
    environment.updateOfferWindow = &updateOffer;
    FallbackRecoveryNoticeWindow recoveryNotice;
    environment.recoveryNoticeWindow = &recoveryNotice;
    // The composition probe's editor, wherever this desktop installed it.
    environment.obsidianExecutable = ObsidianCompositionProbe::locateExecutable(
        qEnvironmentVariable("PATH").split(u':'), QDir::homePath(),
        [](const QString& path) { return Platform::shared().processes().isExecutableFile(path); });
    startupLog.write(QStringLiteral("composition-probe"),
                     {{QStringLiteral("editor"),
                       environment.obsidianExecutable ? QStringLiteral("found") : QStringLiteral("none")}});
    const std::shared_ptr<AppDelegate> delegate = AppDelegate::create(std::move(environment));

    // What the program says of the keyboard: one line whenever it changes.
    Platform& platform = Platform::shared();
    ShortcutStatus& status = ShortcutStatus::shared();
    QString lastStatus;
    bool stopped = false;
    const std::weak_ptr<AppDelegate> weakDelegate = delegate;
    auto printStatus = [&platform, &status, weakDelegate, &lastStatus, &stopped] {
        const auto self = weakDelegate.lock();
        if (!self || stopped || self->startupPath() != AppDelegate::StartupPath::Full)
            return;
        const bool secure = platform.inputSources().isSecureEventInputEnabled();
        const QString line =
            keyboardStatusLine(self->keyboardMonitor().isActive(), secure,
                               status.listenAccess() == PermissionAuthorization::Granted, status.controlAuthorized());
        if (line != lastStatus) {
            lastStatus = line;
            QTextStream(stdout) << line << Qt::endl;
        }
    };
    // The lines stop with main: the status outlives it.
    QObject statusLines;
    QObject::connect(&status, &ShortcutStatus::keyboardReadyChanged, &statusLines, printStatus);
    QObject::connect(&status, &ShortcutStatus::listenAccessChanged, &statusLines, printStatus);
    QObject::connect(&status, &ShortcutStatus::controlAuthorizedChanged, &statusLines, printStatus);
    // A browser that shows none of its pages is named once, with its fix, beside the keyboard's lines.
    QObject::connect(&status, &ShortcutStatus::browserHintChanged, &statusLines, [&status] {
        if (status.browserHint())
            QTextStream(stdout) << status.browserHint()->terminalLine() << Qt::endl;
    });

    delegate->applicationWillFinishLaunching();
    delegate->applicationDidFinishLaunching();
    if (guard) {
        guard->onReopen = [weak = std::weak_ptr(delegate)](const QStringList& arguments) {
            if (auto self = weak.lock())
                self->receiveReopenApplication(arguments);
        };
    }
    out << catalogSummary << "; language: " << L10n::identifier() << "\n";
    if (delegate->startupPath() == AppDelegate::StartupPath::FeedbackOnly)
        out << "feedback window shown\n";
    out.flush();
    printStatus();

    // A clean stop: the shutdown steps (the tap retired as "stopped"), the tap's thread gone, the user's
    // clipboard back.
    auto stop = [&] {
        if (stopped)
            return;
        stopped = true;
        // First: a launch made while this copy ends takes over rather than being answered by it.
        if (guard)
            guard->resign();
        delegate->applicationWillTerminate();
        QElapsedTimer waited;
        waited.start();
        while (delegate->keyboardMonitor().status().hasWorker && waited.elapsed() < 3000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        delegate->inlineTextReplacer().restorePendingClipboard();
        handClipboardToManager(platform);
    };
    QObject::connect(&app, &QCoreApplication::aboutToQuit, stop);
    return app.exec();
}
