#include "App/Shell/AppDelegate.h"

#include "App/Fallback/FallbackRecoveryNotice.h"
#include "App/Fallback/LineCompatibilityCoordinator.h"
#include "App/Inline/BrowserContextResolver.h"
#include "App/Inline/ObsidianCompositionProbe.h"
#include "App/Feedback/FeedbackWindowShowing.h"
#include "App/Shell/ApplicationControl.h"
#include "App/Shell/BuildFlavour.h"
#include "App/Shell/DockPolicy.h"
#include "App/Shell/KeyboardUpkeep.h"
#include "App/Shell/PermissionFlow.h"
#include "App/Shell/ShortcutStatus.h"
#include "App/Shell/Updater.h"
#include "Data/AppLocalization.h"
#include "Data/AppPreferences.h"
#include "Data/EmojiCatalog.h"
#include "Data/L10n.h"
#include "Data/LibraryStore.h"
#include "Foundation/Bundle.h"
#include "Foundation/Clock.h"
#include "Foundation/Log.h"
#include "Foundation/MainQueue.h"
#include "Platform/Platform.h"

#include <QCoreApplication>
#include <QEvent>
#include <mutex>

using namespace Qt::StringLiterals;

namespace pictokey {

namespace {

std::shared_ptr<Platform> platformOf(const AppEnvironment& environment)
{
    return environment.platform ? environment.platform : Platform::sharedPointer();
}

MainQueue& queueOf(const AppEnvironment& environment)
{
    return environment.mainQueue ? *environment.mainQueue : MainQueue::shared();
}

std::shared_ptr<KeyboardMonitor> monitorOf(const AppEnvironment& environment, const std::shared_ptr<Platform>& platform)
{
    if (environment.keyboardMonitor)
        return environment.keyboardMonitor;
    KeyboardMonitor::Environment env;
    env.eventTaps = platform->facilities().eventTaps;
    env.eventPoster = platform->facilities().eventPoster;
    env.mainQueue = &queueOf(environment);
    env.clock = environment.clock ? environment.clock : &queueOf(environment).clock();
    return KeyboardMonitor::create(env, AppDelegate::keyboardStartupTimeout);
}

const Log& startupLog()
{
    static const Log log(u"startup"_s);
    return log;
}

QString flag(bool value)
{
    return value ? u"true"_s : u"false"_s;
}

// One line per step of start-up: its number, its name and flags only.
void logStep(int number, const QString& name, const QList<Log::Field>& flags = {})
{
    QList<Log::Field> fields{{u"number"_s, QString::number(number)}, {u"name"_s, name}};
    fields += flags;
    startupLog().write(u"step"_s, fields);
}

void logShutdownStep(int number, const QString& name, const QList<Log::Field>& flags = {})
{
    QList<Log::Field> fields{{u"number"_s, QString::number(number)}, {u"name"_s, name}};
    fields += flags;
    startupLog().write(u"shutdown-step"_s, fields);
}

// The desktop announces a change of its language to the application object.
class LocaleChangeFilter final : public QObject {
public:
    explicit LocaleChangeFilter(std::function<void()> changed) : changed_(std::move(changed)) { }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == QCoreApplication::instance() && event->type() == QEvent::LocaleChange)
            changed_();
        return false;
    }

private:
    std::function<void()> changed_;
};

const QString feedbackOnlySwitch = u"--feedback-only"_s;

} // namespace

QString toString(AppDelegate::StartupPath path)
{
    switch (path) {
    case AppDelegate::StartupPath::FeedbackOnly: return u"feedback-only"_s;
    case AppDelegate::StartupPath::LibraryOnly: return u"library-only"_s;
    case AppDelegate::StartupPath::Full: return u"full"_s;
    case AppDelegate::StartupPath::None: break;
    }
    return u"none"_s;
}

QString toString(AppDelegate::CompositionState state)
{
    switch (state) {
    case AppDelegate::CompositionState::Clear: return QStringLiteral("clear");
    case AppDelegate::CompositionState::Marked: return QStringLiteral("marked");
    case AppDelegate::CompositionState::Unknown: break;
    }
    return QStringLiteral("unknown");
}

std::shared_ptr<AppDelegate> AppDelegate::create(AppEnvironment environment)
{
    auto background = environment.background; // the permission flow's reads use it too
    auto delegate = std::make_shared<AppDelegate>(Private{}, std::move(environment));
    delegate->makeKeyboardUpkeep(std::move(background));
    return delegate;
}

void AppDelegate::makeKeyboardUpkeep(std::function<void(std::function<void()>)> background)
{
    KeyboardUpkeep::Environment env;
    env.monitor = keyboardMonitor_;
    env.status = shortcutStatus_;
    env.workspace = platform_->facilities().workspace;
    env.inputSources = platform_->facilities().inputSources;
    // The revocation watch reads the desktop the delegate runs on.
    const std::shared_ptr<Platform> platform = platform_;
    env.system =
        std::make_shared<PermissionQueryReader>([platform] { return LivePermission::listenAccess(*platform); },
                                                [platform] { return LivePermission::controlAccess(*platform); });
    env.background = std::move(background);
    env.mainQueue = &mainQueue_;
    env.clock = &clock_;
    const std::weak_ptr<AppDelegate> weak = weak_from_this();
    KeyboardUpkeep::Hooks hooks;
    hooks.dismissInline = [weak](bool cancelInitialTrigger) {
        if (auto self = weak.lock())
            self->dismissInline(cancelInitialTrigger);
    };
    hooks.rebuildMenu = [weak] {
        if (auto self = weak.lock())
            self->rebuildMenu();
    };
    hooks.startPermissionFlowFromSettings = [weak](bool control) {
        if (auto self = weak.lock())
            self->permissionFlowEntries_->startFromSettings(control);
    };
    keyboardUpkeep_ = KeyboardUpkeep::create(std::move(env), std::move(hooks));
}

AppDelegate::AppDelegate(Private, AppEnvironment environment)
    : platform_(platformOf(environment)), mainQueue_(queueOf(environment)),
      clock_(environment.clock ? *environment.clock : mainQueue_.clock()),
      preferences_(environment.preferences ? *environment.preferences : AppPreferences::shared()),
      library_(environment.library ? *environment.library : LibraryStore::shared()),
      catalog_(environment.catalog ? *environment.catalog : EmojiCatalog::shared()),
      shortcutStatus_(environment.shortcutStatus ? environment.shortcutStatus : &ShortcutStatus::shared()),
      application_(environment.application), keyboardMonitor_(monitorOf(environment, platform_)),
      panelController_(std::make_unique<PickerPanelController>(
          std::move(environment.makeInlinePanel),
          PickerPanelController::Environment{&mainQueue_,
                                             &platform_->screens(),
                                             &platform_->accessibility(),
                                             std::move(environment.makeMainPanel),
                                             {}})),
      inlineTextReplacer_(
          std::make_unique<InlineTextReplacer>(std::make_shared<SystemInlineReplacementHost>(platform_, mainQueue_))),
      browserContext_(std::make_unique<BrowserContextResolver>(platform_->accessibility(), clock_)),
      obsidianCompositionProbe_(std::make_unique<ObsidianCompositionProbe>(platform_->processes(), mainQueue_,
                                                                           environment.obsidianExecutable)),
      connections_(std::make_unique<QObject>())
{
    launchArguments_ = std::move(environment.arguments);
    updateOfferWindow_ = environment.updateOfferWindow;
    infoBundle_ = environment.infoBundle;
    feedbackWindow_ = environment.feedbackWindow;
    askRunningCopy_ = environment.askRunningCopy;
    recoveryNotice_ =
        std::make_unique<FallbackRecoveryNotice>(platform_->pasteboard(), environment.recoveryNoticeWindow);
    crashChecking_ = environment.crashChecking;
    bundleIdentifier_ = environment.bundleIdentifier.value_or(Bundle::main().bundleIdentifier());
    PermissionFlow::Environment flowEnvironment;
    flowEnvironment.status = shortcutStatus_;
    flowEnvironment.platform = platform_;
    flowEnvironment.mainQueue = &mainQueue_;
    flowEnvironment.defaults = &preferences_.defaults();
    flowEnvironment.background = environment.background;
    permissionFlow_ = std::make_unique<PermissionFlow>(std::move(flowEnvironment));
    // The entries belong to the delegate and go with it.
    PermissionFlowEntries::Hooks entryHooks;
    entryHooks.openSettingsSection = [this] { openPicker(lastExternalPID_, false, true); };
    entryHooks.showPermissionGuide = [this](PermissionFlowEntries::GuidePage page) { showPermissionGuide(page); };
    permissionFlowEntries_ =
        std::make_unique<PermissionFlowEntries>(*permissionFlow_, *panelController_, std::move(entryHooks));
}

AppDelegate::~AppDelegate()
{
    fallbackCoordinator_.reset();
    // Callbacks still queued by the monitor must not reach a delegate that is gone.
    keyboardMonitor_->onKeyDown = nullptr;
    keyboardMonitor_->onSessionInvalidated = nullptr;
    keyboardMonitor_->onUndeliveredKeys = nullptr;
    keyboardMonitor_->onStateChanged = nullptr;
    keyboardMonitor_->onOwnTrigger = nullptr;
    keyboardMonitor_->onFailure = nullptr;
    if (qApp && systemLocaleFilter_)
        QCoreApplication::instance()->removeEventFilter(systemLocaleFilter_.get());
}

bool AppDelegate::isLibraryOnly() const
{
    return BuildFlavours::isLibraryOnly(bundleIdentifier_, launchArguments_);
}

void AppDelegate::applyLanguage(AppLanguage language)
{
    const QString identifier = resolvedIdentifier(language, systemPreferredLanguages());
    L10n::configure(identifier, Bundle::main());
    AppLocalization::shared().setLocale(AppLocalization::localeForIdentifier(identifier));
}

void AppDelegate::systemLocaleChanged()
{
    if (preferences_.language() != AppLanguage::System)
        return;
    applyLanguage(AppLanguage::System);
    rebuildMenu();
}

void AppDelegate::applicationDidFinishLaunching()
{
    if (startupPath_ != StartupPath::None)
        return;
    const std::weak_ptr<AppDelegate> weak = weak_from_this();

    applyLanguage(preferences_.language());
    installPanelCommands(); // titled in the language just applied
    logStep(1, u"language"_s, {{u"identifier"_s, L10n::identifier()}});

    QObject::connect(&preferences_, &AppPreferences::languageChanged, connections_.get(), [weak](AppLanguage language) {
        if (auto self = weak.lock()) {
            self->applyLanguage(language);
            self->rebuildMenu();
        }
    });
    logStep(2, u"language-observation"_s);

    if (QCoreApplication::instance()) {
        systemLocaleFilter_ = std::make_unique<LocaleChangeFilter>([weak] {
            if (auto self = weak.lock())
                self->systemLocaleChanged();
        });
        QCoreApplication::instance()->installEventFilter(systemLocaleFilter_.get());
    }
    logStep(3, u"system-locale-observation"_s);

    if (application_)
        application_->applyAppearance(preferences_.appearance());
    QObject::connect(&preferences_, &AppPreferences::appearanceChanged, connections_.get(),
                     [weak](AppAppearanceMode mode) {
                         auto self = weak.lock();
                         if (self && self->application_)
                             self->application_->applyAppearance(mode);
                     });
    logStep(4, u"appearance"_s, {{u"mode"_s, toString(preferences_.appearance())}});

    const bool feedbackOnly = launchArguments_.contains(feedbackOnlySwitch);
    logStep(5, u"feedback-only"_s, {{u"active"_s, flag(feedbackOnly)}});
    if (feedbackOnly) {
        if (application_) {
            dockPolicy_ = std::make_unique<DockPolicy>(*application_);
            dockPolicy_->fixAccessory();
        }
        showFeedbackWindow();
        startupPath_ = StartupPath::FeedbackOnly;
        startupLog().write(u"complete"_s, {{u"path"_s, toString(startupPath_)}});
        return;
    }

    if (crashChecking_) {
        crashChecking_->checkIfEnabled([weak](const FeedbackCrashOffer& offer) {
            auto self = weak.lock();
            if (!self || !self->feedbackWindow_)
                return;
            self->feedbackWindow_->show(self->shortcutStatus_->listenAccess() == PermissionAuthorization::Granted,
                                        self->shortcutStatus_->controlAuthorized(),
                                        self->shortcutStatus_->keyboardReady(), offer);
        });
    }
    logStep(6, u"crash-prompt"_s, {{u"checked"_s, flag(crashChecking_ != nullptr)}});

    // Keyword changes close an open session: its matches may no longer be found.
    QObject::connect(&library_, &LibraryStore::keywordsDidChange, connections_.get(), [weak] {
        if (auto self = weak.lock())
            self->dismissInline(true);
    });
    logStep(7, u"keyword-observation"_s);

    // The trigger hand-over, now and after each change of the preferences (asynchronously,
    // as the preferences may still be changing when they announce it).
    syncTriggers(false);
    QObject::connect(&preferences_, &AppPreferences::stateChanged, connections_.get(), [weak, this] {
        mainQueue_.post([weak] {
            if (auto self = weak.lock())
                self->syncTriggers(true);
        });
    });
    logStep(8, u"trigger-sync"_s, {{u"fullWidth"_s, flag(syncedTriggers_.allowsFullWidth)}});

    const bool libraryReview = bundleIdentifier_.endsWith(u".library-review"_s);
    logStep(9, u"library-review"_s, {{u"active"_s, flag(libraryReview)}});

    const bool libraryOnly = isLibraryOnly();
    logStep(10, u"library-only"_s, {{u"active"_s, flag(libraryOnly)}});
    if (libraryOnly) {
        // Older copies of a review build were already asked to quit by the instance check.
        startLibraryOnly();
        startupPath_ = StartupPath::LibraryOnly;
        startupLog().write(u"complete"_s, {{u"path"_s, toString(startupPath_)}});
        return;
    }

    const bool hasFeed = hasUpdater();
    logStep(11, u"updater"_s, {{u"present"_s, flag(hasFeed)}});

    // Older copies were asked to quit before start-up began: the instance check runs before
    // any preference is read.
    logStep(12, u"stop-older-copies"_s, {{u"byInstanceCheck"_s, u"true"_s}});

    if (application_) {
        dockPolicy_ = std::make_unique<DockPolicy>(*application_);
        dockPolicy_->start(preferences_);
    }
    panelController_->onVisibilityChange = [weak](bool visible) {
        auto self = weak.lock();
        if (self && self->dockPolicy_)
            self->dockPolicy_->mainPanelVisibilityChanged(visible);
    };
    logStep(13, u"dock"_s, {{u"alwaysShowInDock"_s, flag(preferences_.alwaysShowInDock())}});

    preferences_.applyLoginPreference();
    logStep(14, u"login-item"_s, {{u"launchAtLogin"_s, flag(preferences_.state().launchAtLogin)}});

    installStatusItem();
    logStep(15, u"status-item"_s, {{u"tray"_s, flag(trayPresent_)}});

    observeFrontmostApp();
    logStep(16, u"frontmost-observer"_s);

    // The fallback road asks the same exclusions before it offers anything.
    if (!fallbackCoordinator_) {
        LineCompatibilityCoordinator::Environment fallbackEnvironment;
        fallbackEnvironment.mainQueue = &mainQueue_;
        fallbackEnvironment.preferences = &preferences_;
        fallbackEnvironment.platform = platform_;
        fallbackEnvironment.catalog = &catalog_;
        fallbackEnvironment.makePanel = panelController_->inlinePanelFactory();
        fallbackEnvironment.recoveryNotice = recoveryNotice_.get();
        fallbackCoordinator_ = std::make_unique<LineCompatibilityCoordinator>(*keyboardMonitor_, fallbackEnvironment);
    }
    fallbackCoordinator_->permits = [weak](int32_t pid, const AXElement& focused) {
        auto self = weak.lock();
        return self && self->canSuggest(pid, focused);
    };
    fallbackCoordinator_->inlineRoadServes = [weak](int32_t pid) {
        auto self = weak.lock();
        return self
            && ((self->inlineSession_ && self->inlineSession_->pid == pid)
                || self->inlineTextReplacer_->targetPID() == pid);
    };
    fallbackCoordinator_->onBeganOwnership = [weak] {
        if (auto self = weak.lock())
            self->dismissInline(true);
    };
    fallbackCoordinator_->start();
    logStep(17, u"fallback-coordinator"_s);

    keyboardMonitor_->onKeyDown = [weak](const KeyboardMonitor::KeyInput& input) {
        if (auto self = weak.lock())
            self->handleKeyDown(input);
    };
    keyboardMonitor_->onSessionInvalidated = [weak] {
        if (auto self = weak.lock())
            self->dismissInline(true);
    };
    // Kept keys whose application lost the keyboard are typed nowhere else: the user can copy them from here.
    keyboardMonitor_->onUndeliveredKeys = [weak](int32_t, const QString& text) {
        if (auto self = weak.lock())
            self->recoveryNotice_->addTyped(text);
    };
    // The trigger typed into the program's own window, the status's three actions, the
    // failure handler and the state mirror.
    keyboardUpkeep_->connectCallbacks();
    logStep(18, u"keyboard-callbacks"_s);

    keyboardUpkeep_->observeKeyboardLifecycle();
    configurePermissionFlow();
    keyboardUpkeep_->startRevocationWatch();
    logStep(19, u"keyboard-lifecycle"_s);

    keyboardUpkeep_->setKeyboardReady(keyboardUpkeep_->maintainKeyboardMonitor());
    logStep(20, u"keyboard-monitor"_s, {{u"ready"_s, flag(keyboardUpkeep_->keyboardReady())}});

    rebuildMenu();
    logStep(21, u"status-menu"_s);

    startVerificationWatch();
    logStep(22, u"insertion-probe-watch"_s, {{u"active"_s, flag(hasVerificationTimer())}});

    keyboardUpkeep_->startPermissionWatch();
    logStep(23, u"permission-watch"_s);

    // The launch kind read once more, initialized, then the first presentation.
    startupPath_ = StartupPath::Full;
    logStep(24, u"launch-kind"_s);
    logStep(25, u"initialized"_s);
    logStep(26, u"first-presentation"_s);
    finishLaunching();
    startupLog().write(u"complete"_s, {{u"path"_s, toString(startupPath_)}});
    // The candidate panel is made once the launch is done, not by the first trigger's pass: making it
    // takes a tenth of a second or more, which would come out of the key lease that pass publishes.
    mainQueue_.postAfter(0, [self = weak_from_this()] {
        if (auto delegate = self.lock())
            delegate->panelController_->ensureInlinePanel();
    });
}

void AppDelegate::startLibraryOnly()
{
    if (application_) {
        dockPolicy_ = std::make_unique<DockPolicy>(*application_);
        dockPolicy_->fixAccessory();
    }
    // Closing the library window quits the program. The visibility callback stays while each
    // showing of the window (a reopen shows it again) sets its own close callback.
    const std::weak_ptr<AppDelegate> weak = weak_from_this();
    panelController_->onVisibilityChange = [weak](bool visible) {
        auto self = weak.lock();
        if (!visible && self && self->application_)
            self->application_->terminate();
    };
    openPicker(0, false, false);
    panelController_->onChoose = [](const EmojiItem&) {};
}

void AppDelegate::observeFrontmostApp()
{
    if (const auto front = platform_->workspace().frontmostApplication())
        lastFrontmostPID_ = front->pid;
    const std::weak_ptr<AppDelegate> weak = weak_from_this();
    frontmostObserver_ = platform_->workspace().addObserver(
        WorkspaceNotification::ApplicationActivated,
        [weak](WorkspaceNotification, const std::optional<RunningApplication>& application) {
            if (auto self = weak.lock())
                self->frontmostApplicationChanged(application);
        });
}

void AppDelegate::applicationWillTerminate()
{
    if (terminated_)
        return;
    terminated_ = true;

    if (fallbackCoordinator_)
        fallbackCoordinator_->stop();
    logShutdownStep(1, u"fallback-coordinator"_s, {{u"present"_s, flag(fallbackCoordinator_ != nullptr)}});

    dismissInline(true);        // also ends the inline refresh timer
    recoveryNotice_->dismiss(); // what it held is forgotten, never stored
    if (verificationTimer_)
        verificationTimer_->invalidate();
    keyboardUpkeep_->stopWatches();
    logShutdownStep(2, u"timers"_s);

    keyboardUpkeep_->removeLifecycleObservers();
    frontmostObserver_.remove();
    if (qApp && systemLocaleFilter_)
        QCoreApplication::instance()->removeEventFilter(systemLocaleFilter_.get());
    logShutdownStep(3, u"observers"_s);

    // The instance socket stays the main program's to close; nothing else listens for reopen here.
    logShutdownStep(4, u"reopen-handlers"_s, {{u"libraryOnly"_s, flag(isLibraryOnly())}});

    keyboardUpkeep_->retireMonitor();
    logShutdownStep(5, u"keyboard-monitor"_s);
    startupLog().write(u"shutdown-complete"_s);
}

void AppDelegate::syncTriggers(bool endSession)
{
    const TriggerSet triggers = preferences_.triggers();
    if (endSession && triggers == syncedTriggers_)
        return;
    syncedTriggers_ = triggers;
    KeyboardMonitor::setTriggerKeys(triggers);
    if (endSession)
        dismissInline(true);
}

void AppDelegate::frontmostApplicationChanged(const std::optional<RunningApplication>& application)
{
    if (!application)
        return;
    // A grabbed key makes some toolkits drop and regain their window's focus, which
    // announces the same application again: only a new process counts.
    if (application->pid == lastFrontmostPID_)
        return;
    lastFrontmostPID_ = application->pid;
    // The program's own windows change no target.
    if (application->pid == platform_->workspace().ownPid())
        return;
    dismissInline(true);
    lastExternalPID_ = application->pid;
    browserContext_->reset();
}

double AppDelegate::uptime() const
{
    return clock_.uptime();
}

} // namespace pictokey
