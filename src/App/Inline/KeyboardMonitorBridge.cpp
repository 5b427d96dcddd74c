// The fallback path's bridge: work posted from the main thread to the tap
// thread's loop, and one-shot answers back on the main queue.
#include "App/Inline/KeyboardMonitor.h"

#include "App/Fallback/UnifiedEventMutations.h"
#include "App/Fallback/UnifiedInputTap.h"
#include "App/Inline/KeyboardMonitor_p.h"
#include "Foundation/Clock.h"
#include "Foundation/MainQueue.h"
#include "Foundation/RunLoopThread.h"

#include <algorithm>

namespace pictokey {

// One beginUnified call: the deadline timer and the tap thread race to resolve it.
struct KeyboardMonitor::UnifiedAdmission {
    UnifiedAdmission(MainQueue& queue, std::function<void(std::optional<int64_t>)> completion)
        : queue(queue), completion(std::move(completion))
    { }

    // False when it was already resolved (the value is dropped).
    bool resolve(std::optional<int64_t> generation)
    {
        if (!claimed.claim())
            return false;
        queue.post([completion = std::move(completion), generation] {
            if (completion)
                completion(generation);
        });
        return true;
    }

    LineOwnedLifecycleGate claimed;
    MainQueue& queue;
    std::function<void(std::optional<int64_t>)> completion;
};

// One reply-bearing call: the first resolve wins, on the main queue.
template <typename T> struct KeyboardMonitor::NativeReply {
    NativeReply(MainQueue& queue, std::function<void(std::optional<T>)> completion)
        : queue(queue), completion(std::move(completion))
    { }

    bool resolve(std::optional<T> value)
    {
        if (!claimed.claim())
            return false;
        queue.post([completion = std::move(completion), value = std::move(value)] {
            if (completion)
                completion(value);
        });
        return true;
    }

    LineOwnedLifecycleGate claimed;
    MainQueue& queue;
    std::function<void(std::optional<T>)> completion;
};

namespace {

// Rides in a posted block that has no time-out: a loop that ends before the
// block runs destroys it unrun, and the reply then gets its fallback answer.
template <typename Reply, typename Value> struct AnswerIfDropped {
    AnswerIfDropped(std::shared_ptr<Reply> reply, Value fallback) : reply(std::move(reply)), fallback(fallback) { }
    ~AnswerIfDropped() { reply->resolve(fallback); }
    AnswerIfDropped(const AnswerIfDropped&) = delete;
    AnswerIfDropped& operator=(const AnswerIfDropped&) = delete;

    const std::shared_ptr<Reply> reply;
    const Value fallback;
};

} // namespace

bool KeyboardMonitor::isCurrent(const TapContext& context) const
{
    return ownedLifecycle->load() == context.generation && ownedRecoveryBarrier->load() == 0;
}

void KeyboardMonitor::performOwnedLINE(std::function<void(UnifiedInputTap&)> work)
{
    std::shared_ptr<TapContext> context;
    {
        std::lock_guard guard(lock_);
        if (retiredOwnedRecovery_)
            return;
        context = ownedContext_;
    }
    if (!context)
        return;
    std::weak_ptr<KeyboardMonitor> weak = weak_from_this();
    // A loop that has ended refuses the block: it is dropped like a stale one.
    context->runLoop->perform([weak, context, work = std::move(work)] {
        auto monitor = weak.lock();
        if (monitor && monitor->isCurrent(*context)) {
            work(context->unified);
            monitor->declareKeys(*context, false);
        }
    });
}

template <typename T>
void KeyboardMonitor::performNativeReply(std::function<std::optional<T>(UnifiedInputTap&)> work,
                                         std::function<void(std::optional<T>)> completion)
{
    auto reply = std::make_shared<NativeReply<T>>(mainQueue_, std::move(completion));
    std::shared_ptr<TapContext> context;
    {
        std::lock_guard guard(lock_);
        if (!retiredOwnedRecovery_)
            context = ownedContext_;
    }
    if (!context) {
        reply->resolve(std::nullopt);
        return;
    }
    const TimerHandle timeout = mainQueue_.postAfter(nativeReplyTimeout, [reply] { reply->resolve(std::nullopt); });
    std::weak_ptr<KeyboardMonitor> weak = weak_from_this();
    const bool queued = context->runLoop->perform([weak, reply, context, work = std::move(work)] {
        auto monitor = weak.lock();
        if (reply->claimed.load() == 0 && monitor && monitor->isCurrent(*context)) {
            reply->resolve(work(context->unified));
            monitor->declareKeys(*context, false);
        } else {
            reply->resolve(std::nullopt);
        }
    });
    if (!queued) {
        timeout->invalidate();
        reply->resolve(std::nullopt);
    }
}

void KeyboardMonitor::postUnifiedState(const std::optional<UnifiedInputState::ViewState>& view,
                                       const std::optional<UnifiedInputState::Request>& request)
{
    postMain([view, request](KeyboardMonitor& m) {
        if (m.onUnifiedState)
            m.onUnifiedState(view, request);
    });
}

// The works below run only inside performOwnedLINE's block, which holds the
// monitor for as long as they run.

void KeyboardMonitor::pollUnified(const std::optional<UnifiedInputState::Context>& context, const TriggerSet& triggers,
                                  const std::optional<UsKeyboardLayout::Key>& nativeTriggerKey)
{
    performOwnedLINE([this, context, triggers, nativeTriggerKey](UnifiedInputTap& tap) {
        tap.state.setTriggers(triggers);
        tap.nativeTriggerKey = nativeTriggerKey;
        bool heldBack = false;
        {
            std::lock_guard guard(lock_);
            heldBack = !unifiedRecovery_.isEmpty() || unifiedRecoveryBarrier->load() != 0;
        }
        // Text the user typed is still owed to a destination: the fallback path stays idle until it is settled.
        tap.updateContext(heldBack ? std::nullopt : context);
        postUnifiedState(tap.state.view, tap.state.request);
    });
}

void KeyboardMonitor::acknowledgeUnified(const UnifiedInputState::ViewState& shown)
{
    performOwnedLINE([this, shown](UnifiedInputTap& tap) { tap.state.acknowledge(shown, clock_.uptime()); });
}

void KeyboardMonitor::selectUnified(int index)
{
    performOwnedLINE([index](UnifiedInputTap& tap) { tap.state.select(index); });
}

void KeyboardMonitor::chooseUnified(int index, const UnifiedInputState::ViewState& displayed)
{
    performOwnedLINE([this, index, displayed](UnifiedInputTap& tap) {
        if (tap.state.chooseDisplayedCandidate(index, displayed, clock_.uptime()))
            postUnifiedState(tap.state.view, tap.state.request);
    });
}

void KeyboardMonitor::dismissUnified()
{
    performOwnedLINE([](UnifiedInputTap& tap) { tap.dismissByUser(); });
}

void KeyboardMonitor::rejectUnifiedProposal(const QUuid& requestID)
{
    performOwnedLINE([requestID](UnifiedInputTap& tap) { tap.rejectBeforeTransport(requestID); });
}

void KeyboardMonitor::beginUnified(const UnifiedInputState::Request& request,
                                   const std::shared_ptr<UnifiedEventMutations>& mutations,
                                   std::function<void(std::optional<int64_t>)> completion)
{
    auto admission = std::make_shared<UnifiedAdmission>(mainQueue_, std::move(completion));
    std::shared_ptr<TapContext> context;
    {
        std::lock_guard guard(lock_);
        if (!retiredOwnedRecovery_)
            context = ownedContext_;
    }
    if (!context) {
        admission->resolve(std::nullopt);
        return;
    }
    const double wait = std::clamp(request.deadline - clock_.uptime(), 0.0, admissionWaitLimit);
    const TimerHandle deadline = mainQueue_.postAfter(wait, [admission] { admission->resolve(std::nullopt); });
    std::weak_ptr<KeyboardMonitor> weak = weak_from_this();
    const bool queued = context->runLoop->perform([weak, admission, context, request, mutations] {
        auto monitor = weak.lock();
        if (!monitor || admission->claimed.load() != 0) {
            admission->resolve(std::nullopt);
            return;
        }
        const int64_t generation = monitor->ownedLifecycle->load();
        UnifiedInputTap& tap = context->unified;
        if (generation != context->generation || monitor->ownedRecoveryBarrier->load() != 0
            || !tap.begin(request, monitor->clock_.uptime())) {
            admission->resolve(std::nullopt);
            return;
        }
        tap.mutations = mutations;
        // The deadline won while the transaction began: nobody will deliver it, so undo it here.
        if (!admission->resolve(generation))
            tap.rejectBeforeTransport(request.id);
        monitor->declareKeys(*context, false);
    });
    if (!queued) {
        deadline->invalidate();
        admission->resolve(std::nullopt);
    }
}

void KeyboardMonitor::finishUnified(const QUuid& requestID, std::optional<int32_t> replayTo)
{
    Q_UNUSED(replayTo);
    std::shared_ptr<TapContext> context;
    {
        std::lock_guard guard(lock_);
        context = ownedContext_;
    }
    if (!context)
        return;
    std::weak_ptr<KeyboardMonitor> weak = weak_from_this();
    context->runLoop->perform([weak, context, requestID] {
        if (auto monitor = weak.lock()) {
            context->unified.finishLegacy(requestID);
            monitor->declareKeys(*context, false);
        }
    });
}

void KeyboardMonitor::drainNativeQuery(const QUuid& id, bool ready,
                                       std::function<void(std::optional<LineNativeQueryCapture::Drain>)> completion)
{
    performNativeReply<LineNativeQueryCapture::Drain>(
        [id, ready](UnifiedInputTap& tap) { return tap.nativeQuery.take(id, ready); }, std::move(completion));
}

void KeyboardMonitor::acknowledgeNativeQuery(const QUuid& id, const QUuid& batch, int processed,
                                             std::function<void(std::optional<bool>)> completion)
{
    performNativeReply<bool>(
        [id, batch, processed](UnifiedInputTap& tap) -> std::optional<bool> {
            if (!tap.nativeQuery.isOpen(id))
                return std::nullopt;
            return tap.nativeQuery.acknowledge(batch, processed);
        },
        std::move(completion));
}

void KeyboardMonitor::closeNativeQuery(const QUuid& id, const std::shared_ptr<UnifiedEventMutations>& mutations,
                                       std::function<void(std::optional<LineNativeQueryCapture::Closing>)> completion)
{
    performNativeReply<LineNativeQueryCapture::Closing>(
        [id, mutations](UnifiedInputTap& tap) { return tap.closeNativeQuery(id, mutations); }, std::move(completion));
}

void KeyboardMonitor::rearmNativeQuery(const QUuid& id, const QList<KeyEvent>& events,
                                       std::function<void(std::optional<bool>)> completion)
{
    performNativeReply<bool>(
        [this, id, events](UnifiedInputTap& tap) -> std::optional<bool> {
            return tap.rearmNativeQuery(id, events, clock_.uptime());
        },
        std::move(completion));
}

void KeyboardMonitor::finishOrTakeNativeQueryTail(const QUuid& id,
                                                  std::function<void(std::optional<QList<KeyEvent>>)> completion)
{
    performNativeReply<QList<KeyEvent>>([id](UnifiedInputTap& tap) { return tap.finishOrTakeNativeQueryTail(id); },
                                        std::move(completion));
}

void KeyboardMonitor::abandonNativeQuery(const QUuid& id, std::function<void(bool)> completion)
{
    auto reply = std::make_shared<NativeReply<bool>>(mainQueue_,
                                                     [completion = std::move(completion)](std::optional<bool> answer) {
                                                         if (completion)
                                                             completion(answer.value_or(false));
                                                     });
    std::shared_ptr<TapContext> context;
    {
        std::lock_guard guard(lock_);
        context = ownedContext_;
    }
    if (!context) {
        reply->resolve(false);
        return;
    }
    // No time-out and no currentness test: the caller waits for this answer, so a block
    // that a refusing or ending loop drops still answers, with false.
    auto dropped = std::make_shared<AnswerIfDropped<NativeReply<bool>, bool>>(reply, false);
    std::weak_ptr<KeyboardMonitor> weak = weak_from_this();
    context->runLoop->perform([weak, dropped, context, id] {
        dropped->reply->resolve(context->unified.abandonNativeQuery(id));
        if (auto monitor = weak.lock())
            monitor->declareKeys(*context, false);
    });
}

} // namespace pictokey
