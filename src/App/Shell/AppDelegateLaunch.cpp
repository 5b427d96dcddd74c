// How a launch decides what to show: the launch kind read from the program's own arguments
// (its open-application event), the reopen requests another launch forwards through the
// instance socket, the end of start-up with its first presentation, and the insertion
// probe's watch.
#include "App/Shell/AppDelegate.h"

#include "App/Feedback/FeedbackWindowShowing.h"
#include "App/Shell/PermissionFlow.h"
#include "App/Shell/PermissionFlowEntries.h"
#include "App/Shell/ShortcutStatus.h"
#include "Data/AppPreferences.h"
#include "Foundation/Clock.h"
#include "Foundation/Log.h"
#include "Platform/Platform.h"

using namespace Qt::StringLiterals;

namespace pictokey {

namespace {

const QString feedbackOnlySwitch = u"--feedback-only"_s;
const QString openSettingsSwitch = u"--open-settings"_s;
const QString openLibrarySwitch = u"--open-library"_s;
const QString verifyInlineProbeSwitch = u"--verify-inline-probe"_s;

Log launchLog()
{
    return Log(u"startup"_s);
}

// What a launch or a reopen showed: none, settings, library, guide or refocus.
void logShown(const QString& cause, const QString& shown)
{
    launchLog().write(u"presentation"_s, {{u"cause"_s, cause}, {u"shown"_s, shown}});
}

} // namespace

bool AppDelegate::isFeedbackOnlyLaunch() const
{
    return launchArguments_.contains(feedbackOnlySwitch);
}

void AppDelegate::applicationWillFinishLaunching()
{
    if (isLibraryOnly() || isFeedbackOnlyLaunch())
        return;
    captureInitialLaunch(launchArguments_);
}

void AppDelegate::captureInitialLaunch(const std::optional<QStringList>& launchArguments)
{
    if (!launchArguments)
        return;
    const PresentationLaunchMetadata metadata{PresentationLaunchMetadata::kindOf(*launchArguments)};
    const bool first = !presentation_.initialEventReceived;
    const PresentationLifecycle::Effect effect = presentation_.receiveInitialLaunch(metadata);
    if (first)
        launchLog().write(u"launch-kind"_s, {{u"kind"_s, toString(metadata.kind)}});
    performPresentation(effect);
}

void AppDelegate::receiveReopenApplication(const QStringList& arguments)
{
    // A copy that is ending shows nothing more: the launch takes over once it has gone.
    if (terminated_)
        return;
    // Counts and flags only: the arguments may carry anything.
    const bool openSettings = arguments.contains(openSettingsSwitch);
    const bool openLibrary = arguments.contains(openLibrarySwitch);
    launchLog().write(u"reopen"_s,
                      {{u"arguments"_s, QString::number(arguments.size())},
                       {u"initialized"_s, presentation_.initialized ? u"1"_s : u"0"_s},
                       {u"openSettings"_s, openSettings ? u"1"_s : u"0"_s},
                       {u"openLibrary"_s, openLibrary ? u"1"_s : u"0"_s}});
    if (isLibraryOnly() || isFeedbackOnlyLaunch()) {
        applicationShouldHandleReopen(arguments);
        return;
    }
    // A second copy the session started at login (this one was started earlier) owes nothing,
    // as a login launch never does: it is no request from the user.
    if (PresentationLaunchMetadata::kindOf(arguments) == PresentationLaunchMetadata::Kind::LoginItem && !openSettings
        && !openLibrary)
        return;
    // Before start-up has ended a forwarded switch waits for the first presentation, as the
    // launch's own switches do.
    if (!presentation_.initialized && (openSettings || openLibrary)) {
        forwardedSwitches_.append(openSettings ? openSettingsSwitch : openLibrarySwitch);
        return;
    }
    if (openSettings) {
        logShown(u"reopen"_s, u"settings"_s);
        openSettingsSection();
        return;
    }
    if (openLibrary) {
        logShown(u"reopen"_s, u"library"_s);
        openPicker(0, false, false);
        return;
    }
    performPresentation(presentation_.receiveReopen(panelController_->isMainPanelVisible()));
}

bool AppDelegate::applicationShouldHandleReopen(const QStringList&)
{
    if (isFeedbackOnlyLaunch()) {
        showFeedbackWindow();
        return false;
    }
    if (isLibraryOnly()) {
        if (panelController_->isMainPanelVisible())
            panelController_->presentMain(true);
        else
            openPicker(0, false, false);
        return false;
    }
    performPresentation(presentation_.receiveReopen(panelController_->isMainPanelVisible()));
    return false;
}

void AppDelegate::performPresentation(PresentationLifecycle::Effect effect)
{
    const QString cause = toString(effect);
    switch (effect) {
    case PresentationLifecycle::Effect::None: return;
    case PresentationLifecycle::Effect::Present:
        if (!shortcutStatus_->keyboardReady()) {
            logShown(cause, u"guide"_s);
            showPermissionGuide(PermissionFlowEntries::GuidePage::Welcome);
            return;
        }
        logShown(cause, u"settings"_s);
        openSettingsSection();
        return;
    case PresentationLifecycle::Effect::Refocus:
        // Brought forward as it stands, not rebuilt.
        if (panelController_->isMainPanelVisible()) {
            logShown(cause, u"refocus"_s);
            panelController_->presentMain(true);
            return;
        }
        logShown(cause, u"settings"_s);
        openSettingsSection();
        return;
    }
}

void AppDelegate::openSettingsSection()
{
    permissionFlowEntries_->fromSettings = false;
    openPicker(lastExternalPID_, false, true);
}

void AppDelegate::showFeedbackWindow()
{
    if (!feedbackWindow_)
        return;
    const bool listen = shortcutStatus_->listenAccess() == PermissionAuthorization::Granted;
    const bool control = shortcutStatus_->controlAuthorized();
    if (!isFeedbackOnlyLaunch() || !askRunningCopy_) {
        feedbackWindow_->show(listen, control, shortcutStatus_->keyboardReady(), std::nullopt);
        return;
    }
    // This copy watches no keyboard: the copy that does says how it stands, and without one nothing
    // listens to the keyboard at all.
    const std::weak_ptr<AppDelegate> weak = weak_from_this();
    askRunningCopy_([weak, listen, control](std::optional<InstanceGuard::KeyboardState> running) {
        auto self = weak.lock();
        if (!self || !self->feedbackWindow_)
            return;
        launchLog().write(u"running-copy"_s,
                          {{u"answered"_s, running ? u"true"_s : u"false"_s},
                           {u"keyboardReady"_s, running && running->keyboardReady ? u"true"_s : u"false"_s}});
        if (running)
            self->feedbackWindow_->show(running->listenAuthorized, running->controlAuthorized, running->keyboardReady,
                                        std::nullopt);
        else
            self->feedbackWindow_->show(listen, control, false, std::nullopt);
    });
}

void AppDelegate::startVerificationWatch()
{
    if (!launchArguments_.contains(verifyInlineProbeSwitch) || hasVerificationTimer())
        return;
    const std::weak_ptr<AppDelegate> weak = weak_from_this();
    verificationTimer_ = mainQueue_.scheduleRepeating(verificationInterval, [weak] {
        if (auto self = weak.lock())
            self->verifyInsertionProbe();
    });
}

void AppDelegate::verifyInsertionProbe()
{
    const std::optional<RunningApplication> front = platform_->workspace().frontmostApplication();
    if (!front || front->bundleIdentifier != insertionProbeIdentifier)
        return;
    refreshInlineSession(front->pid, false, std::nullopt, false, std::nullopt);
    if (inlineSession_ && verificationTimer_) {
        // The watch ends with the first session it produced.
        verificationTimer_->invalidate();
        verificationTimer_.reset();
        launchLog().write(u"probe-watch-ended"_s);
    }
}

void AppDelegate::finishLaunching()
{
    captureInitialLaunch(launchArguments_);
    const PresentationLifecycle::Effect owed = presentation_.finishInitialization();

    const QStringList switches = launchArguments_ + forwardedSwitches_;
    forwardedSwitches_.clear();
    if (switches.contains(openSettingsSwitch)) {
        logShown(u"first"_s, u"settings"_s);
        openSettingsSection();
        return;
    }
    if (switches.contains(openLibrarySwitch)) {
        logShown(u"first"_s, u"library"_s);
        openPicker(0, false, false);
        return;
    }
    if (PermissionFlow::shouldResume(preferences_.defaults(), clock_.wallSeconds())) {
        // An owed presentation is dropped: the guide is what this launch shows.
        logShown(u"first"_s, u"resumed-guide"_s);
        const std::weak_ptr<AppDelegate> weak = weak_from_this();
        mainQueue_.postAfter(resumeGuideDelay, [weak] {
            if (auto self = weak.lock())
                self->showPermissionGuide(PermissionFlowEntries::GuidePage::Welcome);
        });
        return;
    }
    if (owed == PresentationLifecycle::Effect::None)
        logShown(u"first"_s, u"none"_s);
    performPresentation(owed);
}

} // namespace pictokey
