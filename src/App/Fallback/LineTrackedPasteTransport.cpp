#include "App/Fallback/LineTrackedPasteTransport.h"

#include "App/Fallback/LineOwnedComposition.h"
#include "App/Fallback/LineOwnedLifecycleGate.h"
#include "App/Fallback/UnifiedEventMutations.h"
#include "App/OwnEventMarkers.h"
#include "Foundation/Clock.h"
#include "Foundation/Log.h"
#include "Foundation/MainQueue.h"
#include "Foundation/Semaphore.h"
#include "Foundation/Text.h"
#include "Platform/EventPoster.h"
#include "Platform/InputSources.h"
#include "Platform/Platform.h"

#include <atomic>

using namespace Qt::StringLiterals;

namespace pictokey {

LineTrackedPasteTransport::Driver LineTrackedPasteTransport::Driver::system(std::shared_ptr<EventPoster> poster)
{
    return Driver{
        [poster](const KeyEvent& event, EventTapLocation location) { return poster && poster->post(location, event); }};
}

struct LineTrackedPasteTransport::Run {
    UnifiedInputState::Request request;
    Pasteboard* board = nullptr;
    Prepared prepared;
    std::shared_ptr<UnifiedEventMutations> mutations;
    RunOptions options;
    std::function<void(const Result&)> completion;
    int toErase = 0;
    uint16_t pasteKey = 0;
    int deleteDowns = 0;
    bool pasteDownPosted = false;
    bool read = false;         // the destination read the pasted value
    bool awaitingRead = false; // both paste events went out; the read decides the outcome
    bool finished = false;
    std::shared_ptr<Timer> confirmationTimeout;
    // The change count as the main thread last saw it, for the checks on the poster's queue
    // (the clipboard is main-thread state).
    std::shared_ptr<std::atomic<int64_t>> seenCount = std::make_shared<std::atomic<int64_t>>(0);
    std::shared_ptr<Timer> countWatch;

    bool cancelled() const { return mutations->isCancelled(); }
    void refreshCount() { seenCount->store(board->changeCount()); }
};

LineTrackedPasteTransport::LineTrackedPasteTransport() : LineTrackedPasteTransport(Environment()) { }

LineTrackedPasteTransport::LineTrackedPasteTransport(Environment environment)
    : mainQueue_(environment.mainQueue ? *environment.mainQueue : MainQueue::shared()),
      poster_(environment.poster          ? environment.poster
                  : Platform::hasShared() ? Platform::shared().facilities().eventPoster
                                          : nullptr),
      inputSources_(environment.inputSources    ? environment.inputSources
                        : Platform::hasShared() ? &Platform::shared().inputSources()
                                                : nullptr)
{ }

LineTrackedPasteTransport::~LineTrackedPasteTransport() = default;

double LineTrackedPasteTransport::now() const
{
    return mainQueue_.clock().uptime();
}

std::optional<LineTrackedPasteTransport::Prepared> LineTrackedPasteTransport::capture(Pasteboard& board)
{
    if (active_)
        return std::nullopt;
    if (pending_ && pending_->board && pending_->board->name() == board.name()
        && board.changeCount() == pending_->owned) {
        // Our value is still on the clipboard: the user's clipboard is the one saved for it.
        pending_->token = QUuid::createUuid();
        return Prepared{pending_->original, board.changeCount(), pending_->token};
    }
    auto image = ClipboardImage::capture(board);
    if (!image)
        return std::nullopt;
    return Prepared{*image, image->generation, std::nullopt};
}

void LineTrackedPasteTransport::release(const Prepared& prepared)
{
    if (!prepared.suspendedRestore || !pending_ || pending_->token != *prepared.suspendedRestore)
        return;
    restorePendingClipboard();
    if (pending_ && pending_->token == *prepared.suspendedRestore)
        pending_.reset(); // the clipboard moved on: nothing of ours to give back
}

bool LineTrackedPasteTransport::restorePendingClipboard()
{
    if (!pending_ || !pending_->board)
        return false;
    Pasteboard& board = *pending_->board;
    const int64_t count = board.changeCount();
    if (count != pending_->owned)
        return false;
    const ClipboardImage original = pending_->original;
    pending_.reset();
    original.restore(board, count);
    return true;
}

std::optional<LineTrackedPasteTransport::ClipboardImage> LineTrackedPasteTransport::takePendingRestore()
{
    if (!pending_)
        return std::nullopt;
    const ClipboardImage original = pending_->original;
    pending_.reset();
    return original;
}

std::optional<LineTrackedPasteTransport::ClipboardImage>
LineTrackedPasteTransport::originalSnapshotIfOwned(Pasteboard& board, int64_t generation) const
{
    if (!pending_ || !pending_->board || pending_->board->name() != board.name() || generation != pending_->owned
        || board.changeCount() != generation)
        return std::nullopt;
    return pending_->original;
}

bool LineTrackedPasteTransport::gate(const std::shared_ptr<Run>& r, Reason* why) const
{
    const QString& value = r->request.value;
    const bool valueOk = !value.isEmpty() && value.size() <= UnifiedEventMutations::maximumUnicodeLength
        && LineOwnedComposition::Candidate::safe(value);
    const bool interrupted = r->options.interrupted && r->options.interrupted();
    const double at = now();
    if (valueOk && r->options.valid && r->options.valid() && !interrupted && !r->cancelled()
        && at <= r->request.deadline)
        return true;
    if (at > r->request.deadline)
        *why = Reason::Expired;
    else if (interrupted || r->cancelled())
        *why = Reason::Interrupted;
    else
        *why = Reason::InvalidContext;
    return false;
}

void LineTrackedPasteTransport::run(const UnifiedInputState::Request& request, Pasteboard& board,
                                    const Prepared& prepared, std::shared_ptr<UnifiedEventMutations> mutations,
                                    RunOptions options, std::function<void(const Result&)> completion)
{
    if (active_ || !mutations) {
        release(prepared);
        if (completion)
            completion(
                Result{Outcome::CancelledBeforeMutation, active_ ? Reason::Busy : Reason::InvalidContext, 0, false});
        return;
    }
    active_ = true;
    auto r = std::make_shared<Run>();
    r->request = request;
    r->board = &board;
    r->prepared = prepared;
    r->mutations = std::move(mutations);
    r->options = std::move(options);
    r->completion = std::move(completion);
    if (!r->options.driver.post)
        r->options.driver = Driver::system(poster_);
    r->refreshCount();

    const UnifiedInputState::Transport transport = request.view.context.transport;
    if (r->options.operation == Operation::NativePaste) {
        if (transport != UnifiedInputState::Transport::LineNativeQuery || request.value.isEmpty()
            || request.value.size() > maximumNativeValue)
            return finish(r, Reason::InvalidContext);
    } else {
        const int characters = Text::graphemeCount(request.view.literal);
        if (transport != UnifiedInputState::Transport::LineTrackedPaste || characters < 1
            || characters > maximumTrackedLiteral)
            return finish(r, Reason::InvalidContext);
        r->toErase = characters;
    }
    Reason why = Reason::Posted;
    if (!gate(r, &why))
        return finish(r, why);
    const auto pasteKey = r->options.pasteKey ? r->options.pasteKey()
        : inputSources_ ? UnifiedLiteralTransport::layoutKey(*inputSources_, u'v', ModifierKeyState::Command)
                        : std::nullopt;
    if (!pasteKey || !poster_)
        return finish(r, Reason::EventUnavailable);
    r->pasteKey = *pasteKey;
    if (prepared.original.boardName != board.name() || prepared.baseline != board.changeCount())
        return finish(r, Reason::ClipboardCompetition);
    // The poster's queue checks the clipboard through what the main thread saw last.
    std::weak_ptr<int> alive = alive_;
    r->countWatch = mainQueue_.scheduleRepeating(readPoll, [alive, r] {
        if (!alive.expired() && !r->finished)
            r->refreshCount();
    });
    if (onPhase)
        onPhase(Phase::Deleting, 0);
    erase(r);
}

void LineTrackedPasteTransport::erase(const std::shared_ptr<Run>& r)
{
    Reason why = Reason::Posted;
    if (!gate(r, &why))
        return finish(r, why);
    r->refreshCount();
    if (r->board->changeCount() != r->prepared.baseline)
        return finish(r, Reason::ClipboardCompetition);
    std::weak_ptr<int> alive = alive_;
    if (r->deleteDowns == r->toErase) {
        if (onPhase)
            onPhase(Phase::WaitingForPaste, r->toErase);
        mainQueue_.postAfter(pasteDelay, [this, alive, r] {
            if (!alive.expired())
                paste(r);
        });
        return;
    }
    const auto source = poster_->createSource(EventSourceStateID::HIDSystem);
    auto down = source ? poster_->createKeyboardEvent(source, KeyCode::Delete, true) : std::nullopt;
    auto up = source ? poster_->createKeyboardEvent(source, KeyCode::Delete, false) : std::nullopt;
    if (!down || !up)
        return finish(r, Reason::EventUnavailable);
    for (KeyEvent* event : {&*down, &*up}) {
        event->flags = 0;
        event->setIntegerValueField(EventField::EventSourceUserData, OwnEventMarker::synthesized);
    }
    const int64_t baseline = r->prepared.baseline;
    r->mutations->trackedPair(
        *down, *up, EventTapLocation::HID, r->options.driver.post,
        [seen = r->seenCount, baseline] { return seen->load() == baseline; }, finalCheck(r),
        [this, alive, r](bool downPosted, bool upPosted) {
            if (alive.expired())
                return;
            if (downPosted)
                ++r->deleteDowns;
            if (downPosted && upPosted)
                erase(r);
            else
                finish(r, Reason::PostRejected);
        });
}

std::function<bool()> LineTrackedPasteTransport::finalCheck(const std::shared_ptr<Run>& r) const
{
    // Called on the poster's queue: the clock, and the caller's checks that are safe on any thread.
    const Clock& clock = mainQueue_.clock();
    return [&clock, deadline = r->request.deadline, interrupted = r->options.interrupted,
            finalValid = r->options.finalValid] {
        return clock.uptime() <= deadline && !(interrupted && interrupted()) && (!finalValid || finalValid());
    };
}

void LineTrackedPasteTransport::paste(const std::shared_ptr<Run>& r)
{
    if (r->finished)
        return;
    Pasteboard& board = *r->board;
    Reason why = Reason::Posted;
    if (!gate(r, &why))
        return finish(r, why);
    if (board.changeCount() != r->prepared.baseline)
        return finish(r, Reason::ClipboardCompetition);
    const auto source = poster_->createSource(EventSourceStateID::CombinedSession);
    auto down = source ? poster_->createKeyboardEvent(source, r->pasteKey, true) : std::nullopt;
    auto up = source ? poster_->createKeyboardEvent(source, r->pasteKey, false) : std::nullopt;
    if (!down || !up)
        return finish(r, Reason::EventUnavailable);
    down->flags = EventFlag::Command;
    up->flags = 0;
    for (KeyEvent* event : {&*down, &*up})
        event->setIntegerValueField(EventField::EventSourceUserData, OwnEventMarker::synthesized);

    if (onPhase)
        onPhase(Phase::WritingClipboard, r->deleteDowns);
    const auto written = board.setString(r->request.value);
    if (!written) {
        r->prepared.original.restore(board, board.changeCount()); // the failed write left our own mark
        return finish(r, Reason::ClipboardUnavailable);
    }
    if (board.changeCount() != *written)
        return finish(r, Reason::ClipboardCompetition); // another application wrote: its content stays
    const double writtenAt = now();
    pending_ = Pending{QUuid::createUuid(), r->prepared.original, &board, *written};
    std::weak_ptr<int> alive = alive_;
    watchRead(pending_->token, r->request.view.context.pid, writtenAt, [this, alive, r] {
        if (alive.expired())
            return;
        r->read = true;
        if (r->awaitingRead)
            finish(r, Reason::Posted);
    });

    if (!gate(r, &why) || board.changeCount() != *written)
        return finish(r, Reason::ClipboardCompetition);
    if (onPhase)
        onPhase(Phase::PostingPaste, r->deleteDowns);
    r->refreshCount();
    const int64_t owned = *written;
    r->mutations->trackedPair(
        *down, *up, EventTapLocation::Session, r->options.driver.post,
        [seen = r->seenCount, owned] { return seen->load() == owned; }, finalCheck(r),
        [this, alive, r, writtenAt](bool downPosted, bool upPosted) {
            if (alive.expired())
                return;
            r->pasteDownPosted = downPosted;
            if (!(downPosted && upPosted))
                return finish(r, Reason::PostRejected);
            // Read by the destination within the window: confirmed; else posted, unverified.
            const double left = writtenAt + confirmationWindow - now();
            if (r->read || left <= 0)
                return finish(r, Reason::Posted);
            r->awaitingRead = true;
            r->confirmationTimeout = mainQueue_.postAfter(left, [this, alive, r] {
                if (!alive.expired())
                    finish(r, Reason::Posted);
            });
        });
}

void LineTrackedPasteTransport::watchRead(const QUuid& token, int32_t pid, double writtenAt,
                                          std::function<void()> onRead)
{
    std::weak_ptr<int> alive = alive_;
    watched_ = token;
    auto timer = std::make_shared<std::shared_ptr<Timer>>();
    *timer = mainQueue_.scheduleRepeating(readPoll, [this, alive, token, pid, writtenAt, onRead, timer] {
        auto stop = [this, alive, token, timer] {
            if (!alive.expired() && watched_ == token)
                watched_.reset();
            if (*timer) {
                (*timer)->invalidate();
                timer->reset();
            }
        };
        if (alive.expired() || !pending_ || pending_->token != token)
            return stop(); // given back, taken over by a capture, or released
        const bool read = pending_->board && pending_->board->wasReadBy(pid, pending_->owned);
        if (!read && now() < writtenAt + restoreDeadline)
            return;
        restorePendingClipboard();
        if (pending_ && pending_->token == token)
            pending_.reset(); // another write replaced ours: nothing to give back
        stop();
        if (read && onRead)
            onRead();
    });
}

void LineTrackedPasteTransport::finish(const std::shared_ptr<Run>& r, Reason reason)
{
    if (r->finished)
        return;
    r->finished = true;
    if (r->countWatch)
        r->countWatch->invalidate();
    std::weak_ptr<int> alive = alive_;
    auto body = [this, alive, r, reason] {
        if (alive.expired())
            return;
        if (r->confirmationTimeout)
            r->confirmationTimeout->invalidate();
        active_ = false;
        release(r->prepared);
        if (onPhase)
            onPhase(Phase::Finished, r->deleteDowns);
        Result result{Outcome::CancelledBeforeMutation, reason, r->deleteDowns, r->pasteDownPosted};
        if (r->pasteDownPosted)
            result.outcome = r->read && reason == Reason::Posted ? Outcome::Confirmed : Outcome::PostedUnverified;
        else if (r->deleteDowns > 0)
            result.outcome = Outcome::PartialMutation;
        if (r->completion)
            r->completion(result);
    };
    r->mutations->afterTrackedDrain(body);
}

QString toString(LineTrackedPasteTransport::Phase phase)
{
    using Phase = LineTrackedPasteTransport::Phase;
    switch (phase) {
    case Phase::Deleting: return u"deleting"_s;
    case Phase::WaitingForPaste: return u"waitingForPaste"_s;
    case Phase::WritingClipboard: return u"writingClipboard"_s;
    case Phase::PostingPaste: return u"postingPaste"_s;
    case Phase::Finished: return u"finished"_s;
    }
    return {};
}

QString toString(LineTrackedPasteTransport::Outcome outcome)
{
    using Outcome = LineTrackedPasteTransport::Outcome;
    switch (outcome) {
    case Outcome::PostedUnverified: return u"postedUnverified"_s;
    case Outcome::Confirmed: return u"confirmed"_s;
    case Outcome::CancelledBeforeMutation: return u"cancelledBeforeMutation"_s;
    case Outcome::PartialMutation: return u"partialMutation"_s;
    }
    return {};
}

QString toString(LineTrackedPasteTransport::Reason reason)
{
    using Reason = LineTrackedPasteTransport::Reason;
    switch (reason) {
    case Reason::Posted: return u"posted"_s;
    case Reason::Busy: return u"busy"_s;
    case Reason::InvalidContext: return u"invalidContext"_s;
    case Reason::Expired: return u"expired"_s;
    case Reason::ClipboardUnavailable: return u"clipboardUnavailable"_s;
    case Reason::ClipboardCompetition: return u"clipboardCompetition"_s;
    case Reason::EventUnavailable: return u"eventUnavailable"_s;
    case Reason::PostRejected: return u"postRejected"_s;
    case Reason::Interrupted: return u"interrupted"_s;
    }
    return {};
}

// Context policy

namespace LineTrackedContextPolicy {

std::optional<uint32_t> currentWindow(Platform& platform, int32_t frontPID, std::optional<uint32_t> excludingWindow)
{
    const auto windows = platform.windowList().onScreenWindows();
    if (!windows)
        return std::nullopt;
    for (const WindowInfo& window : *windows) {
        if (excludingWindow && window.number == *excludingWindow)
            continue;
        if (window.layer != WindowLayer::normal)
            continue;
        // The frontmost ordinary window decides: it must be the front process's.
        if (window.ownerPid == frontPID && window.number != 0)
            return window.number;
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<RunningApplication> frontApplication(Platform& platform, std::optional<uint32_t> excludingWindow)
{
    if (!excludingWindow)
        return platform.workspace().frontmostApplication();
    const auto windows = platform.windowList().onScreenWindows();
    if (!windows)
        return std::nullopt;
    for (const WindowInfo& window : *windows) {
        if (window.number == *excludingWindow || window.layer != WindowLayer::normal)
            continue;
        return platform.workspace().runningApplication(window.ownerPid);
    }
    return std::nullopt;
}

std::optional<Identity> currentIdentity(Platform& platform, std::optional<uint32_t> excludingWindow)
{
    if (platform.inputSources().isSecureEventInputEnabled())
        return std::nullopt;
    const auto front = frontApplication(platform, excludingWindow);
    if (!front || front->bundleIdentifier != lineBundleIdentifier)
        return std::nullopt;
    const auto window = currentWindow(platform, front->pid, excludingWindow);
    if (!window)
        return std::nullopt;
    const auto source = currentSourceIdentifier(platform);
    if (!source)
        return std::nullopt;
    return Identity{front->pid, *window, *source};
}

std::optional<QString> currentSourceIdentifier(Platform& platform)
{
    const auto source = platform.inputSources().currentKeyboardInputSource();
    if (!source || source->identifier.isEmpty())
        return std::nullopt;
    return source->identifier;
}

bool evaluateOnMainQueue(MainQueue& mainQueue, std::function<bool()> body, double deadline)
{
    Q_ASSERT(!mainQueue.isMainThread());
    if (mainQueue.isMainThread()) {
        // Waiting here would wait for itself until the deadline.
        Log(u"unified-input"_s).write(u"main-queue-question-on-main-thread"_s);
        return false;
    }
    struct Answer {
        Semaphore done;
        LineOwnedLifecycleGate claimed; // the body runs, or the waiter gave up: whichever comes first
        std::atomic<bool> value{false};
    };
    auto answer = std::make_shared<Answer>();
    mainQueue.post([answer, body = std::move(body)] {
        if (!answer->claimed.claim())
            return; // asked too late: the waiter counted it as false
        answer->value = body && body();
        answer->done.signal();
    });
    const double wait = deadline - mainQueue.clock().uptime();
    if (wait > 0 && answer->done.waitFor(wait))
        return answer->value.load();
    answer->claimed.claim(); // a late turn of the main queue answers nobody
    return false;
}

} // namespace LineTrackedContextPolicy

} // namespace pictokey
