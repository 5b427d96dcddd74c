#include "App/Shell/AppDelegate.h"

#include "App/Fallback/LineCompatibilityCoordinator.h"
#include "App/Inline/BrowserContextResolver.h"
#include "App/Inline/ObsidianCompositionProbe.h"
#include "App/Shell/ApplicationControl.h"
#include "App/Shell/PermissionFlow.h"
#include "App/Shell/ShortcutStatus.h"
#include "App/Shell/Updater.h"
#include "Data/AppPreferences.h"
#include "Data/EmojiCatalog.h"
#include "Data/LibraryStore.h"
#include "Foundation/Clock.h"
#include "Foundation/Log.h"
#include "Foundation/MainQueue.h"
#include "Platform/Platform.h"

#include <mutex>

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
    env.mainQueue = &queueOf(environment);
    env.clock = environment.clock ? environment.clock : &queueOf(environment).clock();
    return KeyboardMonitor::create(env, AppDelegate::keyboardStartupTimeout);
}

} // namespace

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
    return std::make_shared<AppDelegate>(Private{}, std::move(environment));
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
    updateOfferWindow_ = environment.updateOfferWindow;
    infoBundle_ = environment.infoBundle;
    launchArguments_ = std::move(environment.arguments);
    feedbackWindow_ = environment.feedbackWindow;
    PermissionFlow::Environment flowEnvironment;
    flowEnvironment.status = shortcutStatus_;
    flowEnvironment.platform = platform_;
    flowEnvironment.mainQueue = &mainQueue_;
    flowEnvironment.defaults = &preferences_.defaults();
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
    keyboardMonitor_->onStateChanged = nullptr;
}

void AppDelegate::applicationDidFinishLaunching()
{
    const std::weak_ptr<AppDelegate> weak = weak_from_this();

    // Keyword changes close an open session: its matches may no longer be found.
    QObject::connect(&library_, &LibraryStore::keywordsDidChange, connections_.get(), [weak] {
        if (auto self = weak.lock())
            self->dismissInline(true);
    });

    // The trigger hand-over, now and after each change of the preferences (asynchronously,
    // as the preferences may still be changing when they announce it).
    syncTriggers(false);
    QObject::connect(&preferences_, &AppPreferences::stateChanged, connections_.get(), [weak, this] {
        mainQueue_.post([weak] {
            if (auto self = weak.lock())
                self->syncTriggers(true);
        });
    });

    if (const auto front = platform_->workspace().frontmostApplication())
        lastFrontmostPID_ = front->pid;
    frontmostObserver_ = platform_->workspace().addObserver(
        WorkspaceNotification::ApplicationActivated,
        [weak](WorkspaceNotification, const std::optional<RunningApplication>& application) {
            if (auto self = weak.lock())
                self->frontmostApplicationChanged(application);
        });

    keyboardMonitor_->onKeyDown = [weak](const KeyboardMonitor::KeyInput& input) {
        if (auto self = weak.lock())
            self->handleKeyDown(input);
    };
    // The fallback road asks the same exclusions before it offers anything.
    if (!fallbackCoordinator_) {
        LineCompatibilityCoordinator::Environment fallbackEnvironment;
        fallbackEnvironment.mainQueue = &mainQueue_;
        fallbackEnvironment.preferences = &preferences_;
        fallbackCoordinator_ = std::make_unique<LineCompatibilityCoordinator>(*keyboardMonitor_, fallbackEnvironment);
        fallbackCoordinator_->permits = [weak](int32_t pid, const AXElement& focused) {
            auto self = weak.lock();
            return self && self->canSuggest(pid, focused);
        };
        fallbackCoordinator_->start();
    }

    keyboardMonitor_->onSessionInvalidated = [weak] {
        if (auto self = weak.lock())
            self->dismissInline(true);
    };
    keyboardMonitor_->onStateChanged = [weak] {
        auto self = weak.lock();
        if (!self)
            return;
        const KeyboardMonitor::Status status = self->keyboardMonitor_->status();
        self->shortcutStatus_->setListenOnlySafetyMode(status.enabled && status.listenOnly);
    };
}

void AppDelegate::applicationWillTerminate()
{
    if (fallbackCoordinator_)
        fallbackCoordinator_->stop();
    frontmostObserver_.remove();
    dismissInline(true);
    std::lock_guard lock(keyboardMonitor_->lock());
    keyboardMonitor_->setDesiredWhileLocked(false);
    keyboardMonitor_->retireWhileLocked(QStringLiteral("stopped"));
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
    if (application->pid != platform_->workspace().ownPid())
        lastExternalPID_ = application->pid;
    dismissInline(true);
}

double AppDelegate::uptime() const
{
    return clock_.uptime();
}

} // namespace pictokey
