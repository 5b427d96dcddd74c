#pragma once
// Delivers a chosen value into a destination whose text cannot be read, with
// synthesized keys only, proving each step through the clipboard: the typed
// token (trigger and query) is selected and copied (receipt 1: exactly the
// token), cut (receipt 2: the token again), the value is typed, selected and
// copied (receipt 3: exactly the value); then the selection collapses and the
// user's clipboard comes back. Receipts are polled every 5 ms and must arrive
// before the request's deadline. Main thread.
//
// The user's clipboard is never left behind: every end cancels the delivery's
// poster at once (its clean-up Right Arrow collapses a posted selection), and
// a receipt read after the program's own chord is the program's write, which
// the saved clipboard is written back over, whatever its text. A chord that
// went out without its receipt may still run: a destination that does not read
// its keys (stopped, or busy) runs them once it wakes. Until that destination
// has answered again, a change of the clipboard to the token, the value or a
// text the posted selection could cover is that chord's and the saved
// clipboard is written back over it; the saved clipboard is offered too
// (onClipboardOffered). A cut whose value was not typed lost the destination's
// text: a cut of exactly the token, or one whose receipt never came, gives the
// clipboard back and reports the token (onLostText); any other cut text stays
// on the clipboard for the user and is reported (onMovedText), and the saved
// clipboard is kept for a restore on request.
#include "App/Fallback/UnifiedInputState.h"
#include "Platform/InputSources.h"
#include "Platform/Keyboard.h"
#include "Platform/Pasteboard.h"

#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace pictokey {

class EventPoster;
class MainQueue;
class Timer;
class UnifiedEventMutations;

class UnifiedLiteralTransport {
public:
    // The user's clipboard: every item with every type's bytes, in their order.
    struct ClipboardImage {
        // What the selection that follows selected text (PRIMARY) held at the capture: selecting
        // the token makes the destination take it.
        struct Selection {
            int64_t generation = 0; // the selection's change count at the capture
            QList<PasteboardItem> items;
            bool operator==(const Selection&) const = default;
        };

        ClipboardImage() = default;
        ClipboardImage(int64_t generation, QString boardName, QList<PasteboardItem> items,
                       std::optional<Selection> selection = std::nullopt)
            : generation(generation), boardName(std::move(boardName)), items(std::move(items)),
              selection(std::move(selection))
        { }

        int64_t generation = 0; // the change count at the capture
        QString boardName;
        QList<PasteboardItem> items;
        // Nothing where the desktop has no such selection or it could not be read whole (within
        // what the clipboard left of the byte limit): the delivery goes on without it.
        std::optional<Selection> selection;
        bool operator==(const ClipboardImage&) const = default;

        // Larger clipboards are not captured (and the delivery that needed them does not start).
        static constexpr qsizetype byteLimit = qsizetype(64) * 1024 * 1024;
        // Nothing when access is denied, there is no item list, a type has no
        // data, the bytes pass the limit, or the clipboard changed while it was
        // read. While the tracked paste's value is on the clipboard, the user's
        // clipboard it saved (through the hook below).
        static std::optional<ClipboardImage> capture(Pasteboard& board);
        // The same capture with another application's content read off the main thread where the
        // platform can; done runs on the main thread (or at once).
        static void captureInBackground(Pasteboard& board, std::function<void(std::optional<ClipboardImage>)> done);
        // The selection as it is now, within what the items leave of the byte limit.
        static std::optional<Selection> captureSelection(Pasteboard& board, const QList<PasteboardItem>& items);
        // Writes the image back, only while the change count is still `owned`
        // (the count the program's own last write left); an image without items
        // leaves the clipboard empty.
        void restore(Pasteboard& board, int64_t owned) const;
        // Gives the selection back when it moved since the capture (a selection the program made
        // took it); an empty one is left without content.
        void restoreSelection(Pasteboard& board) const;
    };
    // The process-wide hook through which a capture finds the user's clipboard
    // while the tracked paste's own value is on the clipboard; empty until the
    // fallback coordinator starts. Main thread.
    using OriginalHook = std::function<std::optional<ClipboardImage>(Pasteboard& board, int64_t generation)>;
    static OriginalHook& lineClipboardOriginalIfOwned();

    enum class Phase { Preflight, LiteralSelection, LiteralCopy, CutReceipt, UnicodeReceipt };
    enum class SourceFamily { Zing, Other };
    enum class Outcome {
        Confirmed,
        Busy,
        PendingClipboardRecovery,
        CommandLayoutUnavailable,
        InvalidDestination,
        ExpiredBeforeStart,
        ClipboardUnavailable,
        SelectionPostRejected,
        CopyPostRejected,
        CompositionLayoutUnavailable,
        CompositionPreparationRejected,
        Interrupted,
        LiteralMismatch,
        CutReceiptMismatch,
        UnicodeReceiptMismatch,
        ClipboardChangedDuringRead,
        CutPostRejected,
        UnicodePostRejected,
        LiteralCopyTimeout,
        CutReceiptTimeout,
        UnicodeReceiptTimeout,
    };

    // One per run; counts and flags only.
    struct Diagnostic {
        Phase phase = Phase::Preflight;
        Outcome outcome = Outcome::Busy;
        int elapsedMilliseconds = 0;   // 0 to 60,000
        int literalCharacterCount = 0; // at most 40
        bool selectionIssued = false;
        bool cutIssued = false;
        bool recoveryRequired = false; // the completion's second argument
        SourceFamily sourceFamily = SourceFamily::Other;
        bool preparationApplied = false;
        int copiedCharacterCount = -1; // UTF-16 length of the last receipt (at most 1,000); -1 none or no text
        bool copyEqualsQueryWithoutTrigger = false;
        bool copyEqualsAllowedTriggerVariant = false;
        bool operator==(const Diagnostic&) const = default;
        // key=value pairs for the log.
        QString logLine() const;
    };

    // How the run posts. True means queued (the serial driver) or posted.
    struct Driver {
        std::function<bool(uint16_t keyCode, EventFlags flags, int32_t pid)> key;
        // The cut chord, which takes the selection away; `key` when empty.
        std::function<bool(uint16_t keyCode, EventFlags flags, int32_t pid)> cut;
        std::function<bool(const QString& text, int32_t pid)> unicode;
        std::function<bool(uint16_t backward, uint16_t forward, int32_t pid)> prepareComposition; // may be empty
        // The serial driver's: cancel the poster (collapsing a selection it
        // posted), run work on the main queue once what was queued has run, and
        // how many chords and texts really went out. A driver without them posts
        // at once: the run sends its own Right Arrow and counts what it sent.
        std::function<void()> cancel;
        std::function<void(std::function<void()>)> afterDrain;
        struct Posted {
            int64_t chords = 0;
            int64_t texts = 0;
        };
        std::function<Posted()> posted;

        // Queues every post on the delivery's poster; the pid arguments are
        // ignored (the poster has its own), and a cancelled poster refuses.
        static Driver serial(const std::shared_ptr<UnifiedEventMutations>& mutations);
        // The system's posters (UnifiedEventMutations uses them by default).
        static bool postKey(EventPoster& poster, uint16_t keyCode, EventFlags flags, int32_t pid);
        static bool postUnicode(EventPoster& poster, const QString& text, int32_t pid);
    };

    // What a run may be given besides the request; empty fields take the defaults.
    struct RunOptions {
        std::optional<ClipboardImage> prepared; // captured here when none
        // Default: the layout keys typing "c" and "x" under Command.
        std::function<std::optional<uint16_t>()> copyKey;
        std::function<std::optional<uint16_t>()> cutKey;
        // Default: the layout keys typing "b" and "f" (the input method's commit without moving the caret).
        std::function<std::optional<std::pair<uint16_t, uint16_t>>()> preparationKeys;
        std::function<bool()> valid;       // the destination and the delivery are still current
        std::function<bool()> interrupted; // the tap flagged the delivery
    };
    using Completion = std::function<void(bool confirmed, bool recoveryRequired)>;

    struct Environment {
        MainQueue* mainQueue = nullptr;       // MainQueue::shared() when empty; its clock is the run's
        InputSources* inputSources = nullptr; // the running backend's when empty
    };
    UnifiedLiteralTransport();
    explicit UnifiedLiteralTransport(Environment environment);
    ~UnifiedLiteralTransport();
    UnifiedLiteralTransport(const UnifiedLiteralTransport&) = delete;
    UnifiedLiteralTransport& operator=(const UnifiedLiteralTransport&) = delete;

    // One delivery. completion runs exactly once: before run returns when the
    // run ends before posting anything, otherwise later on the main queue.
    void run(const UnifiedInputState::Request& request, Pasteboard& board, Driver driver, RunOptions options,
             Completion completion);
    // Applies and clears the pending restore; true only when it was applied
    // (it stays while the clipboard shows another write).
    bool restorePendingClipboard();
    bool hasPendingRestore() const { return pendingRestore_.has_value(); }
    void clearPendingRestore() { pendingRestore_.reset(); }
    // Hands the saved clipboard of the pending restore over (to be restored on request) and clears it.
    std::optional<ClipboardImage> takePendingRestore();
    // A run or its clean-up is going on.
    bool isActive() const { return active_; }
    // Chords of an ended run are still watched for (their receipts never came).
    bool isWatchingLateChords() const { return late_ != nullptr; }
    // The destination of a watched run answered a query: the chords it held have run, or will
    // within lateAnswerGrace. Main thread.
    void destinationAnswered(int32_t pid);
    // At quit: the saved clipboard goes back over the program's own writes at once, the late
    // watch ends, and nothing waits any more.
    void settleNow();

    const std::optional<Diagnostic>& lastDiagnostic() const { return lastDiagnostic_; }
    std::function<void(const Diagnostic&)> onDiagnostic = [](const Diagnostic&) {};
    // The destination lost this text (the token was cut and the value never
    // typed): the coordinator shows it so the user can type it again.
    std::function<void(const QString& text)> onLostText = [](const QString&) {};
    // A cut took this text of the destination's beyond the token; it is on the clipboard, which the
    // coordinator's notice may overwrite, so the notice carries it too.
    std::function<void(const QString& text)> onMovedText = [](const QString&) {};
    // A chord went out without its receipt: the user's clipboard, saved before the run, is offered
    // back for as long as the user wants it.
    std::function<void(const ClipboardImage& image)> onClipboardOffered = [](const ClipboardImage&) {};

    // The key code (0 to 127) that types the character (one UTF-16 unit, any
    // case) in the layout (the current ASCII-capable one when none) under the
    // modifier key state; nothing when no key does.
    static std::optional<uint16_t> layoutKey(InputSources& inputSources, QChar character, uint32_t modifierKeyState,
                                             const std::optional<InputSource>& layout = std::nullopt);
    // The key and Shift state that type the character (exactly) on the layout (the current
    // ASCII-capable one when none), a plain key before a shifted one; nothing when no key does.
    static std::optional<UsKeyboardLayout::Key> typingKey(InputSources& inputSources, QChar character,
                                                          const std::optional<InputSource>& layout = std::nullopt);
    // ZingIME's input sources: the only ones the run prepares.
    static bool isZingSource(const QString& identifier);

    static constexpr double tickInterval = 0.005;
    // After the destination answered, its last held chords may still be on their way.
    static constexpr double lateAnswerGrace = 0.5;
    // A destination that never answers again (gone, or left behind) is not watched for ever.
    static constexpr double lateWatchLimit = 30.0;
    // The selection is given back again while the destination's late clean-up keys may take it.
    static constexpr double selectionReturnWatch = 1.0;
    static constexpr double selectionWatchInterval = 0.02;

private:
    struct Run;
    void tick(const std::shared_ptr<Run>& run);
    void end(const std::shared_ptr<Run>& run, Outcome outcome, bool rightArrow);
    void settle(const std::shared_ptr<Run>& run);
    struct LateWatch;
    static bool heldChordText(const Run& run, const std::optional<QString>& copied);
    void watchLateChords(const std::shared_ptr<Run>& run, int64_t known);
    void lateTick();
    void endLateWatch();
    void conclude(const std::shared_ptr<Run>& run, bool unreceipted);
    // Gives the selection back now, and again while the destination's late keys (the clean-up's
    // selections) take it within the watch.
    void giveSelectionBack(Pasteboard& board, const ClipboardImage& image);
    void report(Diagnostic diagnostic, const Completion& completion, bool confirmed, bool recoveryRequired);
    double now() const;

    struct PendingRestore {
        ClipboardImage image;
        Pasteboard* board = nullptr;
        int64_t owned = 0;
    };

    MainQueue& mainQueue_;
    InputSources* inputSources_;
    std::optional<Diagnostic> lastDiagnostic_;
    std::shared_ptr<Timer> timer_;
    std::shared_ptr<Timer> selectionWatch_;
    bool active_ = false;
    std::optional<PendingRestore> pendingRestore_;
    std::shared_ptr<Run> current_; // the run between its first post and its end
    std::shared_ptr<LateWatch> late_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0); // delayed work checks it
};

QString toString(UnifiedLiteralTransport::Phase phase);
QString toString(UnifiedLiteralTransport::SourceFamily family);
QString toString(UnifiedLiteralTransport::Outcome outcome);

} // namespace pictokey
