#pragma once
// The program's own small panel into which the keystrokes captured after a
// trigger are replayed when the destination composes text with an input
// method: the same input method composes the query in the panel's one-line
// text view, the panel searches the catalog for it, lists up to five
// candidates and reports the choice or the cancellation to the coordinator's
// native session. It reaches the window system only through `Runtime`; the
// widgets are the views' (UI implements the three interfaces below). Main
// thread only.
#include "App/Shell/InlinePanel.h"
#include "Data/EmojiItem.h"
#include "Data/TriggerSet.h"
#include "Foundation/Json.h"
#include "Platform/Accessibility.h"
#include "Platform/Geometry.h"
#include "Platform/Keyboard.h"

#include <QList>
#include <QString>
#include <QUuid>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace pictokey {

class MainQueue;

class LineNativeQueryPanel {
public:
    // The text view at one moment.
    struct Snapshot {
        int revision = 0;
        QString literal;          // the whole text, marked (uncommitted) text included
        QString committedLiteral; // the text without the marked range
        QString retainedOwnText;  // what the session counts as its own
        bool hasMarkedText = false;
        bool operator==(const Snapshot&) const = default;
    };

    // A chosen candidate and the key that confirmed it (none for a click).
    struct Choice {
        QString id;
        QString value;
        std::optional<uint16_t> confirmKeyCode;
        bool operator==(const Choice&) const = default;
    };

    struct LateCapturedEvent {
        uint64_t sequence = 0;
        KeyEvent event;
        bool operator==(const LateCapturedEvent&) const = default;
    };

    // Why a session was cancelled; the coordinator logs its stored value.
    enum class CancelReason {
        Escrow, // never raised by the panel itself
        UserEscape,
        CloseButton,
        TriggerRemoved,
        NoCandidates,
        LostFocus,
        Overflow,
        SourceChanged,
        DeliveryFailed,
    };

    // The navigation and confirmation commands the text view forwards.
    enum class Selector {
        InsertNewline,   // Return, keypad Enter
        MoveDown,        // Down Arrow
        MoveUp,          // Up Arrow
        CancelOperation, // Escape
        DeleteBackward,  // Backspace
        Other,           // anything else the key produces (a caret move, a shortcut)
    };

    // One row of the ledger kept in the team-test build.
    struct Diagnostic {
        enum class Kind {
            KeyDown = 10,
            KeyUp = 11,
            FlagsChanged = 12,
            InsertText = 100,
            SetMarkedText = 101,
            UnmarkText = 102
        };
        enum class EventType { None = 0, KeyDown = 10, KeyUp = 11, FlagsChanged = 12 };
        // How a change reached the text view: a replayed captured key, a key the window
        // system handed it by itself, or the input method acting on its own.
        enum class Ingress { Fifo = 1, UnexpectedCocoa = 2, AsynchronousNative = 3 };

        uint64_t sequence = 0;
        uint64_t deliverySequence = 0;
        Kind kind = Kind::KeyDown;
        EventType eventType = EventType::None;
        Ingress ingress = Ingress::AsynchronousNative;
        bool insideDelivery = false;
        int beforeUTF16Count = 0;
        int afterUTF16Count = 0;
        bool markedBefore = false;
        bool markedAfter = false;
        bool terminalBefore = false;
        bool terminalAfter = false;
        bool operator==(const Diagnostic&) const = default;

        // Keys equal to the field names, the enumerations as their numbers.
        JsonValue toJson() const;
        static std::optional<Diagnostic> fromJson(const JsonValue& json);
    };

    // What the text view notes before it acts, and hands its ledger sink afterwards.
    struct DiagnosticStart {
        uint64_t deliverySequence = 0;
        Diagnostic::Kind kind = Diagnostic::Kind::KeyDown;
        Diagnostic::EventType eventType = Diagnostic::EventType::None;
        Diagnostic::Ingress ingress = Diagnostic::Ingress::AsynchronousNative;
        bool insideDelivery = false;
        int beforeUTF16Count = 0;
        bool markedBefore = false;
        bool terminalBefore = false;
        bool operator==(const DiagnosticStart&) const = default;
    };
    struct DiagnosticFrame {
        uint64_t deliverySequence = 0;
        Diagnostic::Kind kind = Diagnostic::Kind::KeyDown;
        Diagnostic::EventType eventType = Diagnostic::EventType::None;
        Diagnostic::Ingress ingress = Diagnostic::Ingress::AsynchronousNative;
        bool insideDelivery = false;
        int beforeUTF16Count = 0;
        int afterUTF16Count = 0;
        bool markedBefore = false;
        bool markedAfter = false;
        bool terminalBefore = false;
        bool terminalAfter = false;
        bool operator==(const DiagnosticFrame&) const = default;
    };

    class Editor;

    // The one-line text view under the Editor: a platform text widget whose marked
    // text is the input method's composition. It reports to its Editor.
    class TextView {
    public:
        virtual ~TextView() = default;
        // Where the view reports keys, commands and input-method calls (none: nowhere).
        virtual void setEditor(Editor* editor) = 0;
        // The whole text, marked text included, and the marked range in it (UTF-16).
        virtual QString string() const = 0;
        virtual std::optional<TextRange> markedRange() const = 0;
        virtual void setString(const QString& text) = 0;
        virtual void setEditable(bool editable) = 0;
        // The platform's delete-backward.
        virtual void deleteBackward() = 0;
        // The platform's own handling of a key replayed into the view: hands it to the
        // system (the input method first, then the view). False when it could not.
        virtual bool handleKey(const KeyEvent& event) = 0;
        // Whether the answer to a handed key (the input method's calls, the key reaching
        // the view) comes after handleKey returned, through the Editor.
        virtual bool answersLater() const = 0;
    };

    // The content view: the query line (text view, count, hint, close button) over
    // the candidate list.
    class NativeContent {
    public:
        virtual ~NativeContent() = default;
        virtual void setClose(std::function<void()> close) = 0;
        virtual void setCount(const QString& text) = 0;
        virtual void setHint(const QString& text) = 0;
        // The candidate list (the inline road's list view); disabled lists take no click.
        virtual void setRows(const InlinePanel::Content& content, bool enabled) = 0;
        virtual double preferredHeight() const = 0;
        virtual void setPreferredHeight(double height) = 0;
        virtual void setNeedsLayout() = 0;
    };

    // The panel window: a floating window that takes the keyboard.
    class NativePanel {
    public:
        virtual ~NativePanel() = default;
        // It can become key exactly while this holds.
        virtual bool acceptsNativeKey() const = 0;
        virtual void setAcceptsNativeKey(bool accepts) = 0;
        // The window delegate's two notifications.
        virtual void setKeyObservers(std::function<void()> becameKey, std::function<void()> resignedKey) = 0;
        // Null removes the content.
        virtual void setContentView(const std::shared_ptr<NativeContent>& content) = 0;
        // Screen coordinates, origin at the bottom-left of the primary screen.
        virtual Rect frame() const = 0;
        virtual void setContentSize(Size size) = 0;
        virtual void setFrameOrigin(Point origin) = 0;
        // The visible frame of the window's screen, else of the main screen; none without either.
        virtual std::optional<Rect> screenVisibleFrame() const = 0;
        // The window system's number of the window; none before it has one.
        virtual std::optional<uint32_t> windowNumber() const = 0;
        // The window that gets the keyboard back when this one is hidden.
        virtual void setFocusReturnWindow(std::optional<uint32_t> windowNumber) = 0;
    };

    // The platform operations, all called on the main thread, so that another runtime can be injected.
    struct Runtime {
        // The identifier of the system's current keyboard input source.
        std::function<std::optional<QString>()> currentSource = [] { return std::nullopt; };
        // The identifier of the source selected in the text view's input context; none without one.
        std::function<std::optional<QString>(TextView&)> contextSource = [](TextView&) { return std::nullopt; };
        // Whether the wanted source is the system's and can be the text view's.
        std::function<bool(TextView&, const QString&)> prepareSource = [](TextView&, const QString&) { return false; };
        // Focuses the text view, makes the panel key and brings it to the front.
        std::function<void(NativePanel&, TextView&)> present = [](NativePanel&, TextView&) {};
        // The panel is the key window and the text view has its focus.
        std::function<bool(NativePanel&, TextView&)> ownsKeyboard = [](NativePanel&, TextView&) { return false; };
        std::function<void(NativePanel&)> hide = [](NativePanel&) {};
        // Neither visible nor key (and, where it says so, the keyboard is back where it was).
        std::function<bool(NativePanel&)> isHidden = [](NativePanel&) { return true; };
        // Offers a key to the input method; true when it took it (used with fallbackEvent only).
        std::function<bool(TextView&, const KeyEvent&)> handleIME = [](TextView&, const KeyEvent&) { return false; };
        // When present, the text view routes keys itself instead of the platform's key handling.
        std::optional<std::function<void(TextView&, const KeyEvent&)>> fallbackEvent;

        // The widgets of one session; null when they cannot be made.
        std::function<std::shared_ptr<TextView>()> makeTextView = [] { return nullptr; };
        std::function<std::shared_ptr<NativeContent>(TextView&)> makeContent = [](TextView&) { return nullptr; };
        std::function<std::shared_ptr<NativePanel>(const Rect& contentRect)> makePanel = [](const Rect&) {
            return nullptr;
        };
        // How long the window system may take to move the keyboard after a request: 0 when it
        // does so at once (the panel then looks one main-queue turn later).
        double focusSettleTime = 0;

        // The running program's runtime (one that refuses every session until the views set it).
        static Runtime live();
        static void setLive(Runtime runtime);
    };

    using Search = std::function<EmojiSearchResult(const QString& query)>;

    struct Environment {
        MainQueue* mainQueue = nullptr;          // MainQueue::shared() when empty
        std::optional<QString> bundleIdentifier; // the main bundle's when empty
        std::optional<double> focusSettleTime;   // the runtime's when empty
    };

    static constexpr double contentWidth = 248;
    static constexpr double initialHeight = 66;
    static constexpr double emptyHeight = 59;
    static constexpr double rowHeight = 29;
    static constexpr double rowsBase = 30;
    static constexpr double screenMargin = 12;
    static constexpr int maximumLength = 40; // characters while nothing is marked
    static constexpr int maximumCandidates = 5;
    static constexpr int maximumValueLength = 1024;                        // UTF-16 units
    static inline const QString composingHint = QStringLiteral("組字中");  // never translated
    static inline const QString keyboardHint = QStringLiteral("↑↓ Enter"); // never translated

    // With the running program's runtime (Runtime::live()) when none is given. Own it through a
    // shared_ptr or keep it alive until its callbacks have returned.
    explicit LineNativeQueryPanel(Search search);
    LineNativeQueryPanel(Search search, Runtime runtime);
    LineNativeQueryPanel(Search search, Runtime runtime, Environment environment);
    ~LineNativeQueryPanel();
    LineNativeQueryPanel(const LineNativeQueryPanel&) = delete;
    LineNativeQueryPanel& operator=(const LineNativeQueryPanel&) = delete;

    // Set by the coordinator before begin; each carries the session identifier.
    std::function<void(const QUuid&)> onReady = [](const QUuid&) {};
    std::function<void(const QUuid&, const Snapshot&)> onUpdate = [](const QUuid&, const Snapshot&) {};
    std::function<void(const QUuid&, const Snapshot&, const Choice&)> onChoose = [](const QUuid&, const Snapshot&,
                                                                                    const Choice&) {};
    std::function<void(const QUuid&, const Snapshot&, CancelReason)> onCancel = [](const QUuid&, const Snapshot&,
                                                                                   CancelReason) {};
    std::function<void(const QUuid&, const Snapshot&)> onUnexpectedResign = [](const QUuid&, const Snapshot&) {};
    // True: the receiver has taken the late event.
    std::function<bool(const QUuid&, const KeyEvent&, uint64_t sequence)> onLateCapturedEvent =
        [](const QUuid&, const KeyEvent&, uint64_t) { return false; };
    std::function<void(const QUuid&, const Snapshot&)> onLateNativeSnapshot = [](const QUuid&, const Snapshot&) {};
    // The panel takes captured events again after holding them back (see holdsBack).
    std::function<void(const QUuid&)> onDeliverable = [](const QUuid&) {};

    // The window that gets the keyboard back when the panel hides (the destination's).
    std::optional<uint32_t> focusReturnWindow;

    // Opens a session at the anchor (screen coordinates, bottom-left origin); false when
    // refused or when the input source cannot be prepared.
    bool begin(const QUuid& sessionID, Point anchor, const TriggerSet& triggers, const QString& originSourceID);
    // Replays captured key events into the text view; the completion, always made before it
    // returns, gets the number handed over.
    void deliver(const QUuid& sessionID, const QList<KeyEvent>& events, const std::function<void(int)>& completion);
    // Decides the session if it is not yet and hides the window; true once it is hidden.
    void hideAndResign(const QUuid& sessionID, const std::function<void(bool)>& completion);
    // Ends the session for good and releases the text view and the content view.
    void discard(const QUuid& sessionID);
    // A session, its window and its text view exist, and the panel has the keyboard.
    bool ownsKeyboard() const;
    // A delivery stopped behind a Return or Escape the input method has not answered yet: what
    // follows it would reach the text view after a decision the key may make, so it stays with
    // the capture (and goes into the destination after the decision). onDeliverable tells when
    // the key was answered, or after answerWait when the input method kept it without a word.
    bool holdsBack() const { return heldBack_; }
    static constexpr double answerWait = 0.25;

    // The window delegate's notifications for the panel window.
    void windowDidBecomeKey();
    void windowDidResignKey();

    // What the coordinator and the tests read.
    const std::optional<QUuid>& sessionID() const { return sessionID_; }
    NativePanel* panel() const { return panel_.get(); }
    Editor* editor() const { return editor_.get(); }
    NativeContent* container() const { return container_.get(); }
    std::optional<uint32_t> windowNumber() const;
    bool isReady() const { return ready_; }
    bool isTerminal() const { return terminal_; }
    int revision() const { return revision_; }
    int selected() const { return selected_; }
    const EmojiSearchResult& matches() const { return matches_; }
    const std::optional<Snapshot>& frozenSnapshot() const { return frozenSnapshot_; }
    const std::optional<Snapshot>& retainedSnapshot() const { return retainedSnapshot_; }
    const QList<LateCapturedEvent>& lateEscrow() const { return lateEscrow_; }
    const QList<KeyEvent>& unconvertedLateEvents() const { return unconvertedLateEvents_; }
    uint64_t lateSequence() const { return lateSequence_; }
    uint64_t diagnosticSequence() const { return diagnosticSequence_; }
    uint64_t diagnosticDeliverySequence() const { return diagnosticDeliverySequence_; }
    // Only in the team-test build (the whole bundle identifier compared).
    bool diagnosticsEnabled() const;
    const Runtime& runtime() const { return runtime_; }

    // The query after a trigger when it is plain ASCII letters, digits, "_" and "-".
    std::optional<QString> asciiQuery(const QString& text) const;

private:
    void tryReady(const QUuid& id);
    bool sourceMatches() const;
    // Logs why begin refused (a step word) and answers false.
    bool refuse(const QString& step) const;
    Snapshot freeze();
    void cancel(CancelReason reason);
    Snapshot nativeSnapshot() const;
    void captureLate(const KeyEvent& event, bool carriesSystemEvent, const QUuid& sessionID);
    void lateText();
    void installEditorClosures(const QUuid& id);
    bool editorIsCurrent(const std::weak_ptr<Editor>& editor, const QUuid& id) const;
    void emitDiagnostic(const DiagnosticFrame& frame);
    void resign();
    void finishHide(const QUuid& id, const std::function<void(bool)>& completion, double deadline);
    bool awaitsDecidingKey() const;
    void holdBack(const QUuid& id);
    void releaseHold(const QUuid& id);

    // Matching and choice.
    void textChanged();
    void render();
    void resize(double height);
    void command(Selector selector, std::optional<uint16_t> key);
    void choose(int index, std::optional<uint16_t> key);
    std::function<void()> asciiMarkedReturnIntent(uint16_t key, const std::function<bool()>& stillCurrent);
    std::optional<QString> triggerAtStart(const QString& text) const;

    MainQueue& mainQueue_;
    std::optional<QString> bundleIdentifier_;
    Runtime runtime_;
    Search search_;
    double focusSettleTime_ = 0;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0); // deferred steps and closures check it

    uint64_t diagnosticSequence_ = 0;
    uint64_t diagnosticDeliverySequence_ = 0;
    std::shared_ptr<NativePanel> panel_;
    std::shared_ptr<Editor> editor_;
    std::shared_ptr<NativeContent> container_;
    std::optional<QUuid> sessionID_;
    QString originSourceID_;
    TriggerSet triggers_;
    int revision_ = 0;
    bool ready_ = false;
    bool terminal_ = false;
    bool intentionalHide_ = false;
    std::optional<Snapshot> frozenSnapshot_;
    std::optional<Snapshot> retainedSnapshot_;
    EmojiSearchResult matches_;
    int selected_ = 0;
    bool delivering_ = false;
    bool hasSeenTrigger_ = false;
    bool updatingText_ = false;
    uint64_t lateSequence_ = 0;
    bool heldBack_ = false;
    uint64_t waitedOut_ = 0; // deciding keys up to this one were waited for long enough
    QList<LateCapturedEvent> lateEscrow_;
    QList<KeyEvent> unconvertedLateEvents_;
};

QString toString(LineNativeQueryPanel::CancelReason reason);

} // namespace pictokey
