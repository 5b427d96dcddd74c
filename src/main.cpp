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
#include "UI/Inline/InlineCandidatePanel.h"
#include "Platform/Linux/LinuxPlatform.h"
#include "Platform/Linux/LinuxServices.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QTextStream>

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
        return 0;
    }

    AppEnvironment environment;
    const bool translucent = compositorRunning();
    environment.makeInlinePanel = [translucent]() -> std::unique_ptr<InlinePanel> {
        return std::make_unique<InlineCandidatePanel>(&ShortcutStatus::shared(), &AppLocalization::shared(),
                                                      translucent);
    };
    const std::shared_ptr<AppDelegate> delegate = AppDelegate::create(std::move(environment));
    delegate->applicationDidFinishLaunching();
    const bool watching = delegate->keyboardMonitor().start(false);
    out << "keyboard: " << (watching ? "watched" : "not watched") << "\n";
    out.flush();
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [delegate] { delegate->applicationWillTerminate(); });
    return app.exec();
}
