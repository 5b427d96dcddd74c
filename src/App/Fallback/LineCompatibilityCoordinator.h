#pragma once
// The main-thread owner of the fallback ("unified") input path. Every 0.03 s,
// and at once when another application becomes active or the input source
// changes, it verifies the frontmost destination, publishes it to the lease
// the delivery queues read and hands it, with the preferences' triggers, to the
// keyboard monitor's tap. It shows the candidates of the query the tap follows
// near the pointer, and settles what the tap hands back: recovery text (shown
// to the user in the recovery notice), native queries and requests.
#include "App/Fallback/LineNativeQueryCapture.h"
#include "App/Fallback/LineNativeQueryPanel.h"
#include "App/Fallback/LineOwnedPanel.h"
#include "App/Fallback/LineTrackedPasteTransport.h"
#include "App/Fallback/UnifiedDestinationLease.h"
#include "App/Fallback/UnifiedInputState.h"
#include "App/Fallback/UnifiedLiteralTransport.h"
#include "Data/TriggerSet.h"
#include "Platform/Accessibility.h"
#include "Platform/Workspace.h"

#include <QUuid>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace pictokey {

class AppPreferences;
class EmojiCatalog;
class FallbackRecoveryNotice;
class KeyboardMonitor;
class MainQueue;
class Platform;
class Timer;
class UnifiedEventMutations;

class LineCompatibilityCoordinator {
public:
    struct Environment {
        MainQueue* mainQueue = nullptr;              // MainQueue::shared() when empty
        const AppPreferences* preferences = nullptr; // AppPreferences::shared() when empty
        std::shared_ptr<Platform> platform;          // the shared platform when empty
        EmojiCatalog* catalog = nullptr;             // EmojiCatalog::shared() when empty
        LineOwnedPanel::Factory makePanel;           // the candidate panel's window; none is shown without it
        // Where text the user typed that reached no application is shown; without it it is only dropped.
        FallbackRecoveryNotice* recoveryNotice = nullptr;
    };

    // Why the last verification gave no destination; the log prints the words of toString.
    enum class ContextReason {
        None,
        Inactive,
        ListenOnly,
        SecureInput,
        NoForeground,
        OwnApplication,
        Terminal, // a terminal: its Control+C interrupts, its prompts hide typing, its editors take ":"
        Editor,   // an editor whose Control+C and Control+X begin commands: no copy chord ever answers
        NoSource,
        NoSourceID,
        UnsupportedSource,
        WindowQuery,
        WindowType,
        WindowOwner,
        WindowOwnerMismatch,
        WindowRole,
        WindowRoleMismatch,
        SecureField,
        NativeCaret,
        Excluded,
    };

    // Starts nothing. The monitor must outlive the coordinator.
    explicit LineCompatibilityCoordinator(KeyboardMonitor& monitor);
    LineCompatibilityCoordinator(KeyboardMonitor& monitor, Environment environment);
    ~LineCompatibilityCoordinator(); // stops
    LineCompatibilityCoordinator(const LineCompatibilityCoordinator&) = delete;
    LineCompatibilityCoordinator& operator=(const LineCompatibilityCoordinator&) = delete;

    // Set by the owner before start(): whether suggestions are allowed for the
    // process and its focused element (a null element when none was read); and
    // the fallback panel begins to show candidates. Until set, no destination is
    // permitted and taking over does nothing.
    std::function<bool(int32_t pid, const AXElement& focused)> permits = [](int32_t, const AXElement&) {
        return false;
    };
    std::function<void()> onBeganOwnership = [] {};
    // Set by the owner: the inline road serves the process's focused field now (its session or its
    // replacement). The poll then reads nothing of it and refuses it as a field with its own caret.
    std::function<bool(int32_t pid)> inlineRoadServes = [](int32_t) { return false; };

    // Takes over the monitor's fallback callbacks, the clipboard hook and the
    // transports' logs; polls at once, then every pollInterval, on activation and
    // on an input-source change.
    void start();
    // Stops polling, takes the destination away from the tap and hides the panel; the user's
    // clipboard is put back over the program's own writes still pending (a paste not read yet, a
    // chord whose receipt never came). The last published destination lapses by itself.
    void stop();
    bool isRunning() const;
    // One round: verify, publish to the lease, hand to the tap (whose view and
    // request come back through the monitor).
    void poll();
    // Events the poster cannot give back to their destination become the monitor's recovery text.
    void keepUnreplayedEvents(UnifiedEventMutations& poster) const;

    // A fresh verification of the frontmost destination. requireFallback refuses
    // a focused element whose caret the inline road can use.
    std::optional<UnifiedInputState::Context> verifiedContext(bool requireFallback);

    // What the tap reported last (nothing after a discarded query or a stop).
    const std::optional<UnifiedInputState::ViewState>& view() const { return view_; }
    const std::optional<UnifiedInputState::Request>& request() const { return request_; }
    const std::optional<UnifiedInputState::Context>& lastContext() const { return lastContext_; }
    // The view shown in the panel, with its candidates.
    const std::optional<UnifiedInputState::ViewState>& displayedCandidates() const { return displayedCandidates_; }
    LineOwnedPanelModel& model() { return model_; }
    bool isPanelVisible() const { return panel_.isVisible(); }
    const UnifiedDestinationLease& lease() const { return lease_; }
    UnifiedLiteralTransport& literalTransport() { return transport_; }
    LineTrackedPasteTransport& trackedTransport() { return lineTransport_; }

    // The last verification's outcome and what explains it.
    struct Diagnostics {
        ContextReason reason = ContextReason::None;
        int32_t axError = -1;             // behind windowQuery, windowOwner, windowRole
        int32_t focusQueryError = -1;     // the focused-element query's result; -1 when not made
        int32_t focusRoleError = -1;      // the focused element's role query; -1 when not made
        int windowQueryMilliseconds = -1; // the focused-window query's duration; -1 when not made
        int transactionWindowQueryMaximum = 0;
        bool operator==(const Diagnostics&) const = default;
    };
    const Diagnostics& diagnostics() const { return diagnostics_; }
    // A delivery transaction is under way (its request id); set by the delivery and cleared by its end.
    const std::optional<QUuid>& handled() const { return handled_; }
    void setHandled(const std::optional<QUuid>& id);

    // A duration in seconds as whole milliseconds, halves away from zero, within 0 to 60,000.
    static int milliseconds(double seconds);

    static constexpr double pollInterval = 0.03;
    static constexpr double contextLifetime = 0.2;
    static constexpr double windowQueryTimeout = 0.05;
    static constexpr double queryTimeout = 0.01;
    // How long an application whose window query timed out is not asked again.
    static constexpr double unresponsiveRest = 0.5;
    // How long after a window's focused field showed its caret a text there without a caret is
    // taken for one between two states (not a destination without a caret).
    static constexpr double caretSettle = 0.5;
    static constexpr int searchLimit = 5;
    static constexpr qsizetype maximumValueLength = 1024;

    // Native query sessions (LINE under an input method): the tap captures the keys after the
    // trigger, the program's own panel composes the query with the same input method, and the
    // choice (or the committed text) is pasted into LINE, the keys typed meanwhile after it.
    // Tests replace the panel and the origin check; by default a panel on the live runtime.
    std::function<std::shared_ptr<LineNativeQueryPanel>()> injectedNativePanelFactory;
    std::function<bool(const LineNativeQueryCapture::Opening&, int64_t generation, bool allowPanel)>
        injectedNativeOriginValidator;
    // The running session's identifier and panel (none between sessions).
    std::optional<QUuid> nativeSessionID() const;
    std::shared_ptr<LineNativeQueryPanel> nativePanel() const;
    static constexpr double nativeTimeout = 30;       // from the panel's opening to a decision
    static constexpr double nativeCloseWindow = 0.35; // from each confirmed step of a closing to the next

private:
    struct NativeSession;
    void beginNative(const LineNativeQueryCapture::Opening& opening);
    void drainNative(const QUuid& id);
    void configureNativePanel(LineNativeQueryPanel& panel);
    void decideNative(const QUuid& id, const LineNativeQueryPanel::Snapshot& snapshot, const QString& text,
                      const QString& word);
    void closeNative(const std::shared_ptr<NativeSession>& session);
    void replayUnadmittedNative(const std::shared_ptr<NativeSession>& session);
    void replayNativeTail(const std::shared_ptr<NativeSession>& session,
                          const std::shared_ptr<UnifiedEventMutations>& mutations, const std::function<bool()>& valid,
                          bool allowRearm);
    void discardNative(const QUuid& id, const QString& reason);
    // The poll's look at the session: LINE still behind the panel.
    // A native session has begun closing and was not discarded.
    bool nativeSessionClosing() const;
    void pollNative();
    void recoverNativeEvents(const QUuid& id, const QList<KeyEvent>& events);
    bool nativeOriginValid(const std::shared_ptr<NativeSession>& session, bool allowPanel);
    // The first check the origin fails, as a word; empty when it holds.
    QString nativeOriginMismatch(const std::shared_ptr<NativeSession>& session, bool allowPanel);
    // The closing's checks hold for a short window, moved on after each confirmed step; answers its end.
    double renewNativeWindow(const std::shared_ptr<NativeSession>& session) const;
    std::function<bool()> nativeTailValid(const std::shared_ptr<NativeSession>& session) const;
    std::function<bool()> nativeDestinationValid(const std::shared_ptr<NativeSession>& session,
                                                 const std::function<bool()>& tailValid, bool requireTrigger);
    std::shared_ptr<UnifiedEventMutations> nativeMutations(const std::shared_ptr<NativeSession>& session,
                                                           const std::function<bool()>& tailValid,
                                                           const std::function<bool()>& destinationValid) const;
    // The native panel's window while it has the keyboard: every question of which window is in
    // front looks past it (on X11 it is the active window then).
    std::optional<uint32_t> nativePanelWindow() const;
    std::optional<RunningApplication> frontApplication() const;
    std::optional<InputSource> nativePanelSource() const;

private:
    // Where a request was refused before any event was posted, and why.
    enum class RejectionPhase { Candidate, ClipboardCapture, BeginTransaction };
    enum class RejectionReason { StaleCandidate, Unavailable, RequestOrGenerationRejected };
    struct Delivery;
    using DeliveryPtr = std::shared_ptr<const Delivery>;

    void configureNativeQuery();
    void receive(const std::optional<UnifiedInputState::ViewState>& view,
                 const std::optional<UnifiedInputState::Request>& request);
    void display(const UnifiedInputState::ViewState& view, const QList<LineOwnedComposition::Candidate>& candidates,
                 const EmojiSearchResult& matches);
    void rejectBeforeTransport(const UnifiedInputState::Request& request, RejectionPhase phase, RejectionReason reason);
    // Delivery transactions (LineCompatibilityCoordinatorDelivery.cpp).
    void startTransaction(const UnifiedInputState::Request& request);
    // The user's clipboard, read in the background while a query is shown (a picture may take
    // another application seconds to make), so a delivery need not wait on it.
    void precaptureClipboard();
    void startLiteral(const UnifiedInputState::Request& request);
    void receiveTracked(const UnifiedInputState::Request& request);
    DeliveryPtr captureDelivery() const;
    std::shared_ptr<UnifiedEventMutations> makeMutations(int32_t pid, std::function<bool()> destinationValid,
                                                         std::function<bool()> fresh,
                                                         std::function<bool()> cleanupValid) const;
    void admitLiteral(const UnifiedInputState::Request& request, const DeliveryPtr& delivery,
                      const UnifiedLiteralTransport::ClipboardImage& image,
                      const std::shared_ptr<UnifiedEventMutations>& mutations, std::optional<int64_t> generation);
    bool transactionValid(const Delivery& delivery, bool& invalidLogged) const;
    bool transactionInterrupted() const;
    void completeLiteral(const UnifiedInputState::Request& request, const Delivery& delivery, bool confirmed,
                         bool recovery);
    void completeTracked(const UnifiedInputState::Request& request, const LineTrackedPasteTransport::Result& result);
    // A value the user chose whose insertion is not confirmed goes to the notice, with what left the destination.
    void reportNotInserted(const QString& value, const QString& erased = QString());
    void reportMayNotBeInserted(const QString& value, const QString& erased = QString());
    void settlePendingClipboards();
    void settleClipboardsForQuit();
    void confirmCandidate(const LineOwnedComposition::Candidate& candidate, const QUuid& epoch, int revision);
    void closeCandidates();
    void discardInterruptedQuery();
    void hidePanel();
    void logContextChange(const std::optional<UnifiedInputState::Context>& previous,
                          const std::optional<UnifiedInputState::Context>& current) const;
    std::optional<UnifiedInputState::Context> refuse(ContextReason reason, int32_t axError = -1);
    std::optional<UnifiedInputState::Context> lineContext(int32_t pid, const QString& source,
                                                          UnifiedInputState::Transport transport);
    std::optional<UnifiedInputState::Context> accessibilityContext(int32_t pid, const QString& source,
                                                                   UnifiedInputState::Transport transport,
                                                                   bool requireFallback);
    // A destination with the current identities, valid from now; focus unknown.
    UnifiedInputState::Context destination(int32_t pid, const QString& source,
                                           UnifiedInputState::Transport transport) const;
    bool secureInput() const;
    TriggerSet triggers() const;
    double now() const;
    template <typename F> std::function<void()> guarded(F work) const;

    KeyboardMonitor& monitor_;
    MainQueue& mainQueue_;
    const AppPreferences& preferences_;
    std::shared_ptr<Platform> platform_;
    EmojiCatalog& catalog_;
    FallbackRecoveryNotice* recoveryNotice_;
    LineOwnedPanelModel model_;
    LineOwnedPanel panel_;
    UnifiedDestinationLease lease_;
    UnifiedLiteralTransport transport_;
    LineTrackedPasteTransport lineTransport_;
    std::shared_ptr<Timer> timer_;
    ObserverToken observer_;
    ObserverToken sourceObserver_;

    // Identities of the destination (see verifiedContext).
    AXElement currentWindow_;
    UnifiedFocusObservationPolicy focusObservation_;
    AXElement currentFocus_;
    bool focusReadTimedOut_ = false; // the last poll's focused-element read timed out
    std::optional<uint32_t> trackedWindow_;
    std::optional<int32_t> trackedPID_;
    QUuid windowID_ = QUuid::createUuid();
    QUuid focusID_ = QUuid::createUuid();

    std::optional<std::pair<int32_t, double>> unresponsive_; // process, uptime until which it is not asked
    struct CaretSighting {
        int32_t pid = 0;
        AXElement window;
        double at = 0;
    };
    std::optional<CaretSighting> caretSeen_; // the last focused field found with a caret of its own
    std::optional<UnifiedInputState::Context> lastContext_;
    // The key typing the trigger on the current layout, found again when the layout or the trigger changes.
    struct TriggerKey {
        QString layout;
        QString trigger;
        std::optional<UsKeyboardLayout::Key> key;
    };
    std::optional<TriggerKey> nativeTriggerKey_;
    std::optional<UsKeyboardLayout::Key> nativeTriggerKey();
    Diagnostics diagnostics_;
    std::optional<QUuid> handled_;
    std::optional<UnifiedLiteralTransport::ClipboardImage> precaptured_;
    std::optional<int64_t> precapturing_;                       // the change count a background capture is reading
    std::optional<UnifiedInputState::Request> awaitingCapture_; // a delivery that waits for it
    std::optional<QUuid> lastRejectedRequestID_;
    // The tap reports its request until it has ended the transaction: a finished one never starts again.
    std::optional<QUuid> lastFinishedRequestID_;
    std::optional<UnifiedInputState::ViewState> displayedCandidates_;
    std::optional<UnifiedInputState::ViewState> view_;
    std::optional<UnifiedInputState::Request> request_;
    std::shared_ptr<NativeSession> nativeSession_;
    std::optional<QUuid> lastDiscardedNativeID_;
    // The last secure-input reading of the main thread, for checks made on a delivery's queue.
    std::shared_ptr<std::atomic<bool>> secureInputSeen_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<int> alive_ = std::make_shared<int>(0); // every callback handed out checks it
};

QString toString(LineCompatibilityCoordinator::ContextReason reason);

} // namespace pictokey
