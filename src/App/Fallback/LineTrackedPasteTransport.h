#pragma once
// Delivers a chosen value into LINE, whose text cannot be read: the typed
// token (tracked from key events) is erased with one Backspace per character
// and the value pasted (tracked replacement), or, after the native query
// panel, the value is only pasted (native paste). Nothing is read back from
// the destination; every key pair is posted on the delivery's serial poster
// after its checks (destination, interruption, cancellation, deadline, and a
// clipboard nobody else touched). Main thread.
//
// The user's clipboard, saved before the run, comes back once the destination
// (not a clipboard manager) has read the pasted value: the outcome is then
// `confirmed`. Without such a read within 0.8 s the run ends `postedUnverified`
// and the value stays on the clipboard until it is read or 5 s after the
// write, so a slow destination still pastes the value and never the user's
// previous clipboard. A capture meanwhile takes the saved clipboard over.
#include "App/Fallback/UnifiedLiteralTransport.h"
#include "Platform/Workspace.h"

#include <QUuid>
#include <functional>
#include <memory>
#include <optional>

namespace pictokey {

class EventPoster;
class InputSources;
class MainQueue;
class Platform;
class UnifiedEventMutations;

class LineTrackedPasteTransport {
public:
    using ClipboardImage = UnifiedLiteralTransport::ClipboardImage;

    enum class Phase { Deleting, WaitingForPaste, WritingClipboard, PostingPaste, Finished };
    enum class Outcome { PostedUnverified, Confirmed, CancelledBeforeMutation, PartialMutation };
    enum class Reason {
        Posted,
        Busy,
        InvalidContext,
        Expired,
        ClipboardUnavailable,
        ClipboardCompetition,
        EventUnavailable,
        PostRejected,
        Interrupted,
    };
    struct Result {
        Outcome outcome = Outcome::CancelledBeforeMutation;
        Reason reason = Reason::Posted;
        int deleteDowns = 0; // Backspace key downs posted
        bool pasteDownPosted = false;
        bool operator==(const Result&) const = default;
    };
    // The user's clipboard for one run, from capture() to run() or release().
    struct Prepared {
        ClipboardImage original;
        int64_t baseline = 0;                  // the change count at the capture: the paste needs it unchanged
        std::optional<QUuid> suspendedRestore; // a pending restore this capture took over
        bool operator==(const Prepared&) const = default;
    };
    struct Driver {
        std::function<bool(const KeyEvent& event, EventTapLocation location)> post;
        // Posts at the location through the poster.
        static Driver system(std::shared_ptr<EventPoster> poster);
    };
    enum class Operation { TrackedReplacement, NativePaste };

    struct RunOptions {
        Driver driver;                                     // the system's when empty
        std::function<std::optional<uint16_t>()> pasteKey; // default: the layout key typing "v" under Command
        Operation operation = Operation::TrackedReplacement;
        std::function<bool()> valid;       // main thread: the destination is still current
        std::function<bool()> interrupted; // any thread
        std::function<bool()> finalValid;  // any thread, on the poster's queue just before each pair
    };

    struct Environment {
        MainQueue* mainQueue = nullptr;       // MainQueue::shared() when empty
        std::shared_ptr<EventPoster> poster;  // the running backend's when empty
        InputSources* inputSources = nullptr; // the running backend's when empty
    };
    LineTrackedPasteTransport();
    explicit LineTrackedPasteTransport(Environment environment);
    ~LineTrackedPasteTransport();
    LineTrackedPasteTransport(const LineTrackedPasteTransport&) = delete;
    LineTrackedPasteTransport& operator=(const LineTrackedPasteTransport&) = delete;

    // Progress: the phase and the Backspace key downs posted so far.
    std::function<void(Phase, int)> onPhase = [](Phase, int) {};

    // The user's clipboard for one run: while this transport's pasted value is
    // still on the clipboard, the clipboard it saved (taking that restore over);
    // nothing while a run is active or when the clipboard cannot be captured.
    std::optional<Prepared> capture(Pasteboard& board);
    // A Prepared that will not be run: a restore it took over is applied now
    // (or dropped when the clipboard moved on).
    void release(const Prepared& prepared);
    // completion runs once on the main queue, or at once for a busy transport.
    void run(const UnifiedInputState::Request& request, Pasteboard& board, const Prepared& prepared,
             std::shared_ptr<UnifiedEventMutations> mutations, RunOptions options,
             std::function<void(const Result&)> completion);
    // Applies and clears the pending restore; true only when it was applied
    // (it stays while the clipboard shows another write).
    bool restorePendingClipboard();
    void clearPendingRestore() { pending_.reset(); }
    // Hands the saved clipboard of the pending restore over (to be restored on request) and clears it.
    std::optional<ClipboardImage> takePendingRestore();
    bool hasPendingRestore() const { return pending_.has_value(); }
    // The pending restore still waits for the destination to read the pasted value: given back
    // earlier, a late read would paste the user's previous clipboard.
    bool pendingRestoreAwaitsRead() const { return pending_ && watched_ == pending_->token; }
    // The saved clipboard while the clipboard still shows this transport's
    // write of that change count: the target of the capture hook.
    std::optional<ClipboardImage> originalSnapshotIfOwned(Pasteboard& board, int64_t generation) const;
    bool isActive() const { return active_; }

    static constexpr int maximumTrackedLiteral = 40;     // characters
    static constexpr qsizetype maximumNativeValue = 256; // UTF-16 units
    static constexpr double pasteDelay = 0.1;            // after the last Backspace
    static constexpr double confirmationWindow = 0.8;    // after the write: read by then is `confirmed`
    static constexpr double restoreDeadline = 5.0;       // after the write: the value goes, read or not
    static constexpr double readPoll = 0.005;

private:
    struct Pending {
        QUuid token;
        ClipboardImage original;
        Pasteboard* board = nullptr;
        int64_t owned = 0;
    };
    struct Run;
    void erase(const std::shared_ptr<Run>& run);
    void paste(const std::shared_ptr<Run>& run);
    void finish(const std::shared_ptr<Run>& run, Reason reason);
    void watchRead(const QUuid& token, int32_t pid, double writtenAt, std::function<void()> onRead);
    bool gate(const std::shared_ptr<Run>& run, Reason* why) const;
    std::function<bool()> finalCheck(const std::shared_ptr<Run>& run) const;
    double now() const;

    MainQueue& mainQueue_;
    std::shared_ptr<EventPoster> poster_;
    InputSources* inputSources_;
    std::optional<Pending> pending_;
    std::optional<QUuid> watched_; // the pending restore whose read is being watched
    bool active_ = false;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0); // delayed work checks it
};

QString toString(LineTrackedPasteTransport::Phase phase);
QString toString(LineTrackedPasteTransport::Outcome outcome);
QString toString(LineTrackedPasteTransport::Reason reason);

// How the coordinator recognises LINE's frontmost window and input source,
// and how a delivery's queue asks the main thread a question.
namespace LineTrackedContextPolicy {

inline const QString lineBundleIdentifier = QStringLiteral("jp.naver.line.mac");

struct Window {
    uint32_t id = 0;
    int32_t pid = 0;
    int layer = 0;
    bool operator==(const Window&) const = default;
};
struct Identity {
    int32_t pid = 0;
    uint32_t window = 0;
    QString source;
    bool operator==(const Identity&) const = default;
};

// The number of the frontmost layer-0 window (the excluded one left out) when
// it belongs to frontPID; nothing otherwise.
std::optional<uint32_t> currentWindow(Platform& platform, int32_t frontPID,
                                      std::optional<uint32_t> excludingWindow = std::nullopt);
// The frontmost application; with a window to look past, the owner of the
// frontmost ordinary window behind it (on X11 the program's own panel is the
// active window while it has the keyboard).
std::optional<RunningApplication> frontApplication(Platform& platform,
                                                   std::optional<uint32_t> excludingWindow = std::nullopt);
// LINE's process, window and input source while LINE is frontmost (behind the
// excluded window) and secure input is off; nothing otherwise.
std::optional<Identity> currentIdentity(Platform& platform, std::optional<uint32_t> excludingWindow = std::nullopt);
std::optional<QString> currentSourceIdentifier(Platform& platform);
// Runs body on the main queue and waits for its answer, at most until the
// uptime `deadline`; no answer by then counts as false. Never on the main thread.
bool evaluateOnMainQueue(MainQueue& mainQueue, std::function<bool()> body, double deadline);

} // namespace LineTrackedContextPolicy

} // namespace pictokey
