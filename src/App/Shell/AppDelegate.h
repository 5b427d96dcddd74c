#pragma once
#include "App/Inline/FieldPlace.h"
#include "App/Inline/InitialInlineTrigger.h"
#include "App/Inline/InlineTextReplacer.h"
#include "App/Inline/KeyboardMonitor.h"
#include "App/Inline/SystemInlineReplacementHost.h"
#include "App/Shell/AppEnvironment.h"
#include "App/Shell/PermissionFlowEntries.h"
#include "App/Shell/PickerPanelController.h"
#include "App/Shell/PresentationLifecycle.h"
#include "App/Shell/StatusMenu.h"
#include "Data/EmojiItem.h"
#include "Data/TriggerSet.h"
#include "Foundation/MainQueue.h"
#include "Platform/Accessibility.h"
#include "Platform/Workspace.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace pictokey {

class AppPreferences;
class ApplicationControl;
class BrowserContextResolver;
class FallbackRecoveryNotice;
class LineCompatibilityCoordinator;
class Clock;
class DockPolicy;
enum class AppLanguage;
class FeedbackCrashChecking;
class KeyboardUpkeep;
class Log;
class EmojiCatalog;
class LibraryStore;
class MainQueue;
class ObsidianCompositionProbe;
class FeedbackWindowShowing;
class PermissionFlow;
class Platform;
class ShortcutStatus;
class Updater;
class UpdateOfferWindow;

// The application delegate: made once at start-up and kept for the whole run.
// It owns what the inline road uses (the keyboard monitor, the panel host, the
// replacement flow, the browser lookup, the composition probe), holds the
// inline session, and wires the road to the preferences, the library and the
// workspace. Main thread; delayed work holds it weakly.
class AppDelegate : public std::enable_shared_from_this<AppDelegate> {
    struct Private { };

public:
    using InlineTextReplacer = InlineReplacementFlow<SystemInlineReplacementHost>;

    // The input method's state in the field at a pass.
    enum class CompositionState { Clear, Marked, Unknown };

    // The open inline session.
    struct InlineSession {
        QUuid id; // kept while process, element, query, trigger and range stay the same
        int32_t pid = 0;
        AXElement element;
        QString query;
        QString trigger;            // the form found: half or full width
        TextRange replacementRange; // trigger and query, in the field (UTF-16)
        EmojiSearchResult matches;  // at most five
        int selectedIndex = 0;
        CompositionState compositionState = CompositionState::Unknown;
        double validatedAt = 0; // uptime the confirming pass began
        // Where the element stood when the session took it: a replaced paragraph is still the field.
        std::optional<FieldPlace> place;
        // Uptime the lease runs from: the end of the confirming pass (less the age of an older sample
        // it relied on), so that a slow pass does not leave its shown panel without keys.
        double leaseFrom = 0;

        // A full-width trigger with nothing found after it: leased, never shown.
        bool isTriggerOnly() const;
        // The session's lease lets the tap take Up, Down and Escape.
        bool canNavigate() const;
    };

    // The token before the caret of a field, in field positions.
    struct FieldToken {
        QString query;
        QString trigger;
        TextRange range;
        bool operator==(const FieldToken&) const = default;
    };

    static constexpr double keyboardStartupTimeout = 1.0;
    static constexpr double messagingTimeout = 0.05; // every read of the destination during a pass
    static constexpr double passBudget = 0.4;        // a slower pass ends the session
    static constexpr int heldKeyTokenReads = 3;      // reads of the token when a swallowed key re-validates
    static constexpr double leaseDuration = 0.4;     // after the confirming pass
    static constexpr double triggerOnlyGrace = 3.0;  // a trigger-only session outlives its token this long
    static constexpr double refreshInterval = 0.15;  // while a session is open
    static constexpr int matchLimit = 5;
    static constexpr double fullWidthCommitWindow = 8.0;    // a full-width trigger may be committed by Return
    static constexpr double observedKeyRefreshDelay = 0.04; // the pass after an ordinary key
    static constexpr double compositionCommitDelay = 0.18;  // the check after a Return that may commit composition
    static constexpr double commitReturnHold = 2.5;         // Returns held back during a replacement
    // A taken key whose destination does not answer is handled again this much later, at most this many times.
    static constexpr double unansweredKeyDelay = 0.06;
    static constexpr int unansweredKeyLooks = 8;
    // A key taken across typed keys that finds the token as it was (the field shows them late) is looked
    // at again this many times, unansweredKeyDelay apart.
    static constexpr int typedKeyLooks = 3;
    // A session whose destination does not answer lasts this long.
    static constexpr double unansweredGrace = 1.0;
    // After the last probing attempt of a trigger, attempts go on this often while the destination does
    // not answer, at most this many times.
    static constexpr double unansweredTriggerDelay = 0.1;
    static constexpr int unansweredTriggerLooks = 25;
    static constexpr double libraryTypingDelay = 0.12; // before the value is typed instead of written
    static constexpr double libraryVerificationDelay = 0.25;
    static inline const QString lineBundleIdentifier = QStringLiteral("jp.naver.line.mac");

    static std::shared_ptr<AppDelegate> create(AppEnvironment environment = {});
    AppDelegate(Private, AppEnvironment environment);
    ~AppDelegate();
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    // How start-up ended.
    enum class StartupPath { None, FeedbackOnly, LibraryOnly, Full };

    // Start-up in its numbered steps, each logged ("startup"); it ends in the feedback-only,
    // the library-only or the full path. Once.
    void applicationDidFinishLaunching();
    // Shutdown in its steps: the fallback coordinator stopped, the timers and observers gone,
    // the keyboard monitor undesired and retired ("stopped"), then notified. Once.
    void applicationWillTerminate();
    StartupPath startupPath() const { return startupPath_; }
    // The library window only, without the keyboard: by build or by "--library-only".
    bool isLibraryOnly() const;
    // The desktop's language changed: followed while the preference is the system's.
    void systemLocaleChanged();
    KeyboardUpkeep& keyboardUpkeep() const { return *keyboardUpkeep_; }
    // Made at start-up in the full path; null before and in the other paths.
    DockPolicy* dockPolicy() const { return dockPolicy_.get(); }

    // --- The inline session ---------------------------------------------------------------
    // One validation pass for the process; true when a session was stored and published.
    bool refreshInlineSession(int32_t pid, bool preserveInitialTrigger, std::optional<int64_t> compositionRevision,
                              bool keepsLease, const std::optional<InitialInlineTrigger::FullWidthCommit>& afterCommit);
    // Writes the session lease for the current session (nothing without one).
    // `unconfirmedFrom`: the lease runs from then, for a pass the destination did not answer; the Return
    // hold stays as it is.
    void publishInlineSnapshot(std::optional<double> unconfirmedFrom = std::nullopt);
    // Shows or updates the candidate panel for the current session.
    void showInlineSession();
    // Moves the highlight by +1 or -1, without wrapping.
    void moveInlineSelection(int delta);
    // Ends the session; always advances the monitor's revision.
    void dismissInline(bool cancelInitialTrigger);
    // The focused element of a process, with the short messaging time-out set. `readError`, when
    // given, gets why the focus could not be read (Success when it was).
    std::optional<AXElement> focusedElement(int32_t pid, AXError* readError = nullptr);
    // The session's own field where it still stands, for a key the program swallowed: toolkits report no
    // focus while another client holds the keyboard. With the short messaging time-out set.
    std::optional<AXElement> heldSessionField(const InlineSession& session);
    // Whether suggestions are allowed in that process and field (`focused` may be null). `unanswered`, when
    // given, tells a refusal only because the browser did not answer the page lookup in time.
    bool canSuggest(int32_t pid, const AXElement& focused, bool* unanswered = nullptr);
    CompositionState compositionState(const AXElement& element);
    // The token ending at the caret of the field; none without a plain caret or a token.
    // `readError`, when given, gets why the caret or the text before it could not be read (Success when they were).
    std::optional<FieldToken> inlineToken(const AXElement& element, AXError* readError = nullptr);

    // --- Key handling -------------------------------------------------------------------
    // The consumer of the keyboard monitor's key reports.
    void handleKeyDown(const KeyboardMonitor::KeyInput& input);
    // The same for a taken key looked at again later: the looks it has left and the session it was
    // taken under (none: the current one).
    void handleKeyDown(const KeyboardMonitor::KeyInput& input, int unansweredLooksLeft, int typedKeyLooksLeft = 0,
                       const std::optional<InlineSession>& takenUnder = std::nullopt);
    // Starts a probing cycle for a trigger key.
    void scheduleInitialInlineRefresh(int32_t pid,
                                      const std::optional<InitialInlineTrigger::FullWidthCommit>& afterCommit,
                                      const std::optional<AXElement>& keepingFocus);
    // When the key behind a pass arrived on the tap thread and reached the delegate (uptime
    // nanoseconds): where its time went is logged with the step times.
    struct KeyTimes {
        int64_t receivedAt = 0;
        int64_t handledAt = 0;
    };
    // One pass 0.04 s later, for that session only.
    void scheduleInlineRefresh(int32_t pid, const QUuid& sessionID, std::optional<KeyTimes> key = std::nullopt);

    // --- Commit ---------------------------------------------------------------------------
    // Replaces the session's token by the item. `expectedRevision` is the monitor's revision
    // of the Return (none for a click). True when handled: a replacement started, or it was
    // refused with the alert sound; false when nothing was done.
    // `key`, the Return that commits: when the field turns out to have changed before anything was selected,
    // it goes to the application as if there had been no panel.
    bool replaceInline(const EmojiItem& item, const InlineSession& session, std::optional<int64_t> expectedRevision,
                       const std::optional<KeyboardMonitor::KeyInput>& key = std::nullopt);
    // Whether the replacement first tries writing the selected text directly.
    bool prefersDirectInlineReplacement(const AXElement& element, int32_t pid);
    // The field's text as it should read after inserting the text at its selection.
    std::optional<QString> expectedTextAfterInsertion(const QString& text, const AXElement& element);
    // Inserts an item chosen in the library window or the permission guide at the caret of
    // the process: written through Accessibility, or typed when that fails; the completion
    // says whether the field then reads as expected. Nothing at all for process 0.
    void insert(const EmojiItem& item, int32_t pid, std::function<void(bool)> completion = {});

    // --- Presentation (AppDelegatePresentation.cpp) ---------------------------------------------
    // Shows the library window, on its settings section when asked. A chosen item goes to the
    // field focused in `targetPID` now (0: none, items are copied only); `compact` keeps the
    // insertion target remembered before.
    void openPicker(int32_t targetPID, bool compact = false, bool startInSettings = false);
    // Shows the permission guide on a page; ends a running permission flow and clears where it began.
    void showPermissionGuide(PermissionFlowEntries::GuidePage page);
    // The status menu's "查看啟用引導…": the guide from its first page.
    void showPermissionHelp();
    // The update check, made on first use; null when the bundle names no usable feed, and then
    // the status menu has no "檢查更新…".
    Updater* updater();
    bool hasUpdater() { return updater() != nullptr; }
    // The status menu's "檢查更新…": one check of the feed now, answered in the offer window.
    void checkForUpdates();

    // --- Launch and first presentation (AppDelegateLaunch.cpp) ---------------------------------
    static constexpr double verificationInterval = 0.25; // the insertion probe's watch
    static constexpr double resumeGuideDelay = 0.35;     // a resumed permission guide, after start-up
    // The in-house insertion test application (its windows' class is "pictokey-insertion-probe").
    static inline const QString insertionProbeIdentifier = QStringLiteral("app.pictokey.emoji-insertion-probe");

    // Before start-up: outside the library-only and feedback-only modes, reads the launch kind.
    void applicationWillFinishLaunching();
    // Takes the launch's own open-application event (its arguments; none: nothing to take).
    // Only the first counts; a user launch owes a presentation, made once start-up has ended.
    void captureInitialLaunch(const std::optional<QStringList>& launchArguments);
    // Another launch asked this copy to show itself, with that launch's arguments: in the
    // library-only and feedback-only modes as applicationShouldHandleReopen, else a forwarded
    // "--open-settings" or "--open-library" acts as at first presentation, and anything else
    // presents (or, before start-up has ended, is owed).
    void receiveReopenApplication(const QStringList& arguments);
    // The reopen of the library-only and feedback-only modes; always false.
    bool applicationShouldHandleReopen(const QStringList& arguments);
    void performPresentation(PresentationLifecycle::Effect effect);
    // With "--verify-inline-probe": the 0.25 s watch that refreshes the insertion probe's field.
    void startVerificationWatch();
    // The end of start-up: the launch kind read once more, initialized, the first presentation.
    void finishLaunching();
    const PresentationLifecycle& presentation() const { return presentation_; }
    bool hasVerificationTimer() const { return verificationTimer_ && verificationTimer_->isValid(); }
    // The launch's arguments, after the program name.
    const QStringList& launchArguments() const { return launchArguments_; }

    // --- Status menu (AppDelegateStatusMenu.cpp) ------------------------------------------------
    // The tray icon with its tooltip, then the menu. Once; never in the library-only and
    // feedback-only modes.
    void installStatusItem();
    // Builds the menu for the current state and hands it to the tray (dropped without one).
    void rebuildMenu();
    void installPanelCommands();
    // The menu as data, for the current state.
    StatusMenuModel statusMenuModel();
    void performStatusMenuAction(StatusMenuModel::Action action);
    bool hasStatusItem() const { return statusItemInstalled_; }

    // --- Permission flow ----------------------------------------------------------------------
    // Closing the main panel ends the flow; the grant restarts the shortcut; the flow presents its card.
    void configurePermissionFlow();
    PermissionFlow& permissionFlow() const { return *permissionFlow_; }
    PermissionFlowEntries& permissionFlowEntries() const { return *permissionFlowEntries_; }

    // --- State -----------------------------------------------------------------------------
    const std::optional<InlineSession>& inlineSession() const { return inlineSession_; }
    const InitialInlineTrigger& initialInlineTrigger() const { return initialInlineTrigger_; }
    const std::optional<AXElement>& initialInlineElement() const { return initialInlineElement_; }
    bool hasInlineRefreshTimer() const { return inlineRefreshTimer_ != nullptr; }
    const TriggerSet& syncedTriggers() const { return syncedTriggers_; }
    // The last other application that became frontmost; 0 until one did.
    int32_t lastExternalPID() const { return lastExternalPID_; }
    // The field focused in the target when the library window opened; taken once.
    const std::optional<AXElement>& insertionTarget() const { return insertionTarget_; }
    void setInsertionTarget(std::optional<AXElement> element) { insertionTarget_ = std::move(element); }

    KeyboardMonitor& keyboardMonitor() const { return *keyboardMonitor_; }
    const std::shared_ptr<KeyboardMonitor>& keyboardMonitorPointer() const { return keyboardMonitor_; }
    PickerPanelController& panelController() const { return *panelController_; }
    InlineTextReplacer& inlineTextReplacer() const { return *inlineTextReplacer_; }
    BrowserContextResolver& browserContext() const { return *browserContext_; }
    ObsidianCompositionProbe& obsidianCompositionProbe() const { return *obsidianCompositionProbe_; }
    ShortcutStatus& shortcutStatus() const { return *shortcutStatus_; }
    // The fallback road's coordinator, made at launch; null before.
    LineCompatibilityCoordinator* fallbackCoordinator() const { return fallbackCoordinator_.get(); }
    // Input that reached no application, until the user dismisses it.
    FallbackRecoveryNotice& recoveryNotice() const { return *recoveryNotice_; }

private:
    bool isFeedbackOnlyLaunch() const;
    // Settings as the menu opens them: the flow's back button then leads to the guide.
    void openSettingsSection();
    void showFeedbackWindow();
    void verifyInsertionProbe();

    // Writes a lease that keeps the process's keys flowing without taking any.
    void writeTriggerLease(int32_t pid);
    void clearLease();
    void clearReturnHold();
    int64_t monitorRevision() const;
    // The tap swallows keys now: its grab makes toolkits report their focus lost.
    bool programHoldsKeyboard() const;
    bool isFrontmost(int32_t pid) const;
    // The trigger forms the current preferences accept.
    QStringList triggerForms() const;
    // Password fields: focused, or secure input on. No text is read then.
    bool isSecureField(const AXElement& element) const;
    // Once per application: a Chromium-based program whose pages are not on the bus (no
    // focused element, only its frame) is named in the log, with whether the fallback road
    // may serve it.
    void noteFrameOnlyApplication(int32_t pid);
    void syncTriggers(bool endSession);
    void frontmostApplicationChanged(const std::optional<RunningApplication>& application);
    void observeFrontmostApp();
    void makeKeyboardUpkeep(std::function<void(std::function<void()>)> background);
    void applyLanguage(AppLanguage language);
    void startLibraryOnly();
    void chooseInline(const EmojiItem& item);
    // A pass after a key typed since the panel was confirmed still shows the session the user
    // pressed a panel key for: the same token in the same field, its query as typed since.
    bool continuesAfterTypedKey(const InlineSession& before, const InlineSession& after) const;
    // The same token, longer by letters typed after the pass that confirmed it read the field.
    bool grewByTypedLetters(const InlineSession& before, const InlineSession& after) const;
    // A read of the caret or the text before it that decides nothing: the destination did not answer,
    // or, while a key the program took is checked, answered "attribute unsupported" for a moment.
    bool isUnansweredTokenRead(AXError error) const;
    void scheduleCompositionCommitCheck(const KeyboardMonitor::KeyInput& input, const InlineSession& captured,
                                        const EmojiItem& item);
    void runInitialAttempt(const QUuid& cycle, int32_t pid, int index,
                           const std::optional<InitialInlineTrigger::FullWidthCommit>& afterCommit);
    void probeCompleted(const QString& sessionID, int64_t revision, int32_t pid, const AXElement& element,
                        const QString& query, TextRange range);
    double uptime() const;

    std::shared_ptr<Platform> platform_;
    MainQueue& mainQueue_;
    const Clock& clock_;
    AppPreferences& preferences_;
    LibraryStore& library_;
    EmojiCatalog& catalog_;
    ShortcutStatus* shortcutStatus_;
    ApplicationControl* application_;

    std::shared_ptr<KeyboardMonitor> keyboardMonitor_;
    std::unique_ptr<PickerPanelController> panelController_;
    std::unique_ptr<InlineTextReplacer> inlineTextReplacer_;
    std::unique_ptr<BrowserContextResolver> browserContext_;
    std::unique_ptr<ObsidianCompositionProbe> obsidianCompositionProbe_;
    std::unique_ptr<LineCompatibilityCoordinator> fallbackCoordinator_;
    std::unique_ptr<FallbackRecoveryNotice> recoveryNotice_;

    std::optional<InlineSession> inlineSession_;
    TimerHandle inlineRefreshTimer_;
    InitialInlineTrigger initialInlineTrigger_;
    std::optional<AXElement> initialInlineElement_;
    std::optional<FieldPlace> initialInlinePlace_;
    // A key the program swallowed is being re-validated and acted on.
    bool revalidatingHeldKey_ = false;
    // The last pass could not decide because the destination did not answer a read in time.
    bool lastPassUnanswered_ = false;
    // What the inline session and its keys did: counts, lengths and codes only.
    static const Log& sessionLog();
    QSet<int32_t> frameOnlyApplications_;
    TriggerSet syncedTriggers_;
    int32_t lastExternalPID_ = 0;
    int32_t lastFrontmostPID_ = 0;
    std::optional<AXElement> insertionTarget_;

    std::unique_ptr<PermissionFlow> permissionFlow_;
    std::unique_ptr<PermissionFlowEntries> permissionFlowEntries_;
    QStringList launchArguments_;
    FeedbackWindowShowing* feedbackWindow_ = nullptr;
    std::function<void(std::function<void(std::optional<InstanceGuard::KeyboardState>)>)> askRunningCopy_;
    PresentationLifecycle presentation_;
    TimerHandle verificationTimer_;
    bool statusItemInstalled_ = false;
    bool trayPresent_ = false;      // whether a tray was there when the item was installed
    QStringList forwardedSwitches_; // "--open-settings" or "--open-library" of a reopen before start-up ended

    FeedbackCrashChecking* crashChecking_;
    QString bundleIdentifier_;
    std::shared_ptr<KeyboardUpkeep> keyboardUpkeep_;
    std::unique_ptr<DockPolicy> dockPolicy_;
    StartupPath startupPath_ = StartupPath::None;
    bool terminated_ = false;
    std::unique_ptr<QObject> systemLocaleFilter_;

    UpdateOfferWindow* updateOfferWindow_ = nullptr;
    const Bundle* infoBundle_ = nullptr;
    std::unique_ptr<Updater> updater_;
    bool updaterRead_ = false; // made at most once, also when there is none

    // Receiver of the model's signals; disconnects them when the delegate goes.
    std::unique_ptr<QObject> connections_;
    ObserverToken frontmostObserver_;
};

QString toString(AppDelegate::CompositionState state);
QString toString(AppDelegate::StartupPath path);

} // namespace pictokey
