// The keyboard monitor on the tap thread: classification of every event, the
// lease and the Return hold, the keys declared to the tap, the trigger test,
// and the reports to the main queue.
#include "App/Inline/KeyboardMonitor.h"

#include "App/Inline/KeyboardMonitor_p.h"
#include "App/OwnEventMarkers.h"
#include "Foundation/Clock.h"
#include "Foundation/Log.h"
#include "Foundation/MainQueue.h"
#include "Foundation/SerialQueue.h"
#include "Foundation/Text.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace pictokey {

namespace {

bool isReturnKey(int64_t code)
{
    return code == KeyCode::Return || code == KeyCode::KeypadEnter;
}

// The keys a shown panel takes: they are the session's, never typing.
bool isPanelKey(int64_t code)
{
    return isReturnKey(code) || code == KeyCode::Escape || code == KeyCode::UpArrow || code == KeyCode::DownArrow;
}

// A key down that ends the inline session.
bool endsSession(int64_t code, EventFlags flags)
{
    if (code == KeyCode::Tab || (flags & EventFlag::CommandOptionControl))
        return true;
    // Arrow keys carry the Fn flag by themselves.
    if (!isArrowKey(code) && (flags & EventFlag::SecondaryFn))
        return true;
    return (flags & EventFlag::Shift)
        && (isReturnKey(code) || code == KeyCode::Escape || code == KeyCode::DownArrow || code == KeyCode::UpArrow);
}

const Log& holdLog()
{
    static const Log log(u"keyboard-monitor"_s);
    return log;
}

// Extra seconds after a deadline before the declared keys are recomputed: the lease
// is still fresh at its expiry instant itself.
constexpr double deadlineSlack = 0.001;

// The text with ill-formed UTF-16 (a lone surrogate) repaired to U+FFFD.
QString repaired(const QString& units)
{
    QString text;
    text.reserve(units.size());
    for (qsizetype i = 0; i < units.size(); ++i) {
        const QChar c = units[i];
        if (c.isHighSurrogate() && i + 1 < units.size() && units[i + 1].isLowSurrogate()) {
            text += c;
            text += units[++i];
        } else if (c.isSurrogate()) {
            text += QChar(QChar::ReplacementCharacter);
        } else {
            text += c;
        }
    }
    return text;
}

} // namespace

// The tap callback

TapAnswer KeyboardMonitor::tapCallback(TapContext& context, const KeyEvent& event)
{
    const double now = clock_.uptime();
    const bool swallow =
        receive(event.type, event, now, context.generation, &context.ownedLINE, &context.unified, &context.appliedKeys);
    // The key hold the key just taken started is taken before the next key, not after the blocks
    // already queued on this thread.
    if (std::exchange(keyHoldStartedHere_, false)) {
        std::lock_guard guard(declaredMutex_);
        if (declaredKeys_.allKeys)
            context.leaseKeys = declaredKeys_;
    }
    // The fallback handlers may take other keys now: declared before the next key is typed.
    declareKeys(context, true);
    return swallow ? TapAnswer::Swallow : TapAnswer::Pass;
}

bool KeyboardMonitor::receive(EventType type, const KeyEvent& event, double now,
                              std::optional<int64_t> lifecycleGeneration, LineOwnedCompositionTap* ownedLINE,
                              UnifiedInputTap* unified, const SwallowableKeys* declared)
{
    // What the user holds down: a key posted back while its user's key is down reaches nothing.
    if ((type == EventType::KeyDown || type == EventType::KeyUp) && !OwnEventMarker::isOwn(event))
        noteUserKey(type, event.integerValueField(EventField::KeyboardEventKeycode), now);
    const bool swallow = classify(type, event, now, lifecycleGeneration, ownedLINE, unified, declared);
    // Counted whatever passed it (a busy lock, a fallback handler, a key that ends the session):
    // a key taken before it can no longer go back in order.
    if (type == EventType::KeyDown && !swallow && !OwnEventMarker::isOwn(event))
        keysPassed_.fetch_add(1);
    return swallow;
}

bool KeyboardMonitor::classify(EventType type, const KeyEvent& event, double now,
                               std::optional<int64_t> lifecycleGeneration, LineOwnedCompositionTap* ownedLINE,
                               UnifiedInputTap* unified, const SwallowableKeys* declared)
{
    // 1. Tap disabled: a failure of the tap's generation, handled on the failure queue.
    if (isTapDisabled(type)) {
        if (unified)
            unified->tapDisabled();
        const FailureReason reason =
            type == EventType::TapDisabledByTimeout ? FailureReason::Timeout : FailureReason::UserInput;
        std::weak_ptr<KeyboardMonitor> weak = weak_from_this();
        failureQueue_->async([weak, lifecycleGeneration, reason] {
            if (auto monitor = weak.lock())
                monitor->disableAfterFailure(lifecycleGeneration, reason);
        });
        return false;
    }
    // 2. The program's own events pass, unseen by anyone.
    if (OwnEventMarker::isOwn(event))
        return false;

    const int64_t code = event.integerValueField(EventField::KeyboardEventKeycode);
    const auto pid = static_cast<int32_t>(event.integerValueField(EventField::EventTargetUnixProcessID));
    const EventFlags flags = event.flags;
    // A key that reached its window before the tap took it is seen, never kept.
    const bool held = !event.alreadyDelivered && (!declared || declared->covers(event));
    const auto generationMatches = [&] { return !lifecycleGeneration || *lifecycleGeneration == generation_; };

    // 3. The Return hold.
    if (type == EventType::KeyDown && isReturnKey(code) && !(flags & EventFlag::CommandOptionControl)) {
        std::unique_lock guard(lock_, std::try_to_lock);
        if (guard.owns_lock() && generationMatches() && enabled_ && !listenOnly_ && returnHold_) {
            const ReturnHold hold = *returnHold_;
            guard.unlock();
            // A key typed since is kept, not passed: the Return behind it is no second
            // press of the first, and is kept in its turn.
            if (pid == hold.pid && !(hold.until < now) && held && !keysHeldBehind(pid))
                return true;
        }
    }

    // 3b. The key hold of a running replacement.
    if (const auto kept = classifyDuringKeyHold(type, event, pid, now, held))
        return *kept;

    // 4. The fallback handler: its answer is final when it owns the event.
    if (lifecycleGeneration && unified && !event.alreadyDelivered) {
        const int64_t owned = ownedLifecycle->load();
        if (owned > 0 && owned == *lifecycleGeneration) {
            if (unifiedRecoveryBarrier->load() > 0)
                unified->updateContext(std::nullopt);
            const UnifiedInputTap::Decision decision = unified->receive(type, event, now, declared);
            if (decision.ownsHint)
                return decision.consume;
        }
    }
    // A key of the delivery's process that went past the grab at admission is in the field: the
    // guard sees it as a key it did not hold, so the delivery stops rather than erase it.
    if (lifecycleGeneration && unified && event.alreadyDelivered && unified->activeTransaction
        && unified->transactionPID == pid) {
        const int64_t owned = ownedLifecycle->load();
        if (owned > 0 && owned == *lifecycleGeneration) {
            static const SwallowableKeys noneHeld;
            if (unified->receive(type, event, now, &noneHeld).ownsHint)
                return false;
        }
    }

    // 5. The owned-composition handler.
    {
        const int64_t owned = ownedLifecycle->load();
        if (owned > 0 && ownedRecoveryBarrier->load() == 0 && ownedLINE && !event.alreadyDelivered
            && (!lifecycleGeneration || *lifecycleGeneration == owned)) {
            if (ownedLINE->receive(type, event, now))
                return true;
        }
    }

    // 6. Keys that end the inline session pass.
    if (type == EventType::KeyDown && endsSession(code, flags)) {
        std::unique_lock guard(lock_, std::try_to_lock);
        if (!guard.owns_lock())
            return false;
        if (generationMatches())
            invalidateSessionWhileLocked();
        return false;
    }

    // 7. Everything else needs the lock; a busy lock lets the event pass unobserved.
    std::unique_lock guard(lock_, std::try_to_lock);
    if (!guard.owns_lock())
        return false;
    if (lifecycleGeneration && *lifecycleGeneration != generation_)
        return false;

    // 8. By type.
    if (isMouseDown(type)) {
        if (pid == ownPID_) {
            snapshot_.reset();
            panelKeys_.reset();
            ++revision_;
            leaseChangedWhileLocked();
        } else {
            invalidateSessionWhileLocked();
        }
        return false;
    }
    if (type == EventType::FlagsChanged) {
        if (flags & EventFlag::Chord) {
            invalidateSessionWhileLocked();
        } else {
            snapshot_.reset();
            leaseChangedWhileLocked();
        }
        return false;
    }
    if (type != EventType::KeyDown)
        return false;

    // 9. Key down.
    if (!enabled_)
        return false;
    if (pid <= 0 || pid == ownPID_) {
        snapshot_.reset();
        panelKeys_.reset();
        leaseChangedWhileLocked();
        if (pid == ownPID_ && isTrigger(event)) {
            const int64_t noted = generation_;
            guard.unlock();
            postMain([noted](KeyboardMonitor& m) {
                {
                    std::lock_guard relock(m.lock_);
                    if (!m.enabled_ || m.generation_ != noted)
                        return;
                }
                if (m.onOwnTrigger)
                    m.onOwnTrigger();
            });
        }
        return false;
    }
    const bool leasePresent = snapshot_.has_value();
    const bool fresh = snapshot_ && snapshot_->pid == pid && !(snapshot_->expiresAt < now);
    // A key typed just before consumed the lease: the shown panel's keys still hold.
    const bool acrossKeys = !fresh && panelKeys_ && panelKeys_->pid == pid && !(panelKeys_->expiresAt < now);
    const std::optional<Snapshot> keys = fresh ? snapshot_ : acrossKeys ? panelKeys_ : std::nullopt;
    Action action = Action::Observe;
    if (keys && !listenOnly_) {
        if (code == KeyCode::UpArrow && keys->canNavigate)
            action = Action::Up;
        else if (code == KeyCode::DownArrow && keys->canNavigate)
            action = Action::Down;
        else if (code == KeyCode::Escape && keys->canNavigate)
            action = Action::Escape;
        else if (isReturnKey(code) && keys->canEnter)
            action = Action::Enter;
    }
    // A key the tap does not hold yet goes to the application: never both act on one key.
    if (action != Action::Observe && !held)
        action = Action::Observe;
    snapshot_.reset(); // consumed by every key down aimed at another process
    // A typed key leaves the panel's keys in place; a key the tap took, a key of the panel's own
    // that passed, or a key aimed elsewhere ends them.
    if (action != Action::Observe || isPanelKey(code) || (panelKeys_ && panelKeys_->pid != pid))
        panelKeys_.reset();
    const int64_t keyRevision = ++revision_;
    if (action == Action::Enter)
        returnHold_ = ReturnHold{pid, now + returnHoldAfterEnter};
    else
        returnHold_.reset();
    leaseChangedWhileLocked();
    const bool trigger = isTrigger(event);
    if (!(isReturnKey(code) || code == KeyCode::Escape || trigger || leasePresent || action != Action::Observe))
        return false;
    if (pendingDelivery_ > maximumPendingDeliveries - 1)
        return false; // back-pressure: neither reported nor swallowed
    ++pendingDelivery_;
    const bool keptAcross = acrossKeys && action != Action::Observe;
    // Until the session has had its say on it, the keys typed behind it wait, so that it can still
    // go back to the application ahead of them.
    if (keptAcross) {
        holdKeysWhileLocked(pid, now + keyTakenAcrossWait, true);
        keyHoldStartedHere_ = true;
    }
    const int64_t noted = generation_;
    guard.unlock();

    KeyInput input{pid, code, flags, trigger, action, fresh, keyRevision, now, keptAcross};
    input.keysPassedBefore = keysPassed_.load();
    postMain([noted, input](KeyboardMonitor& m) { m.deliver(noted, input); });
    return action != Action::Observe;
}

void KeyboardMonitor::deliver(int64_t noted, const KeyInput& input)
{
    bool stale = false;
    {
        std::lock_guard relock(lock_);
        --pendingDelivery_;
        if (!enabled_ || generation_ != noted)
            return;
        stale = input.action != Action::Observe && revision_ != input.revision;
    }
    const double age = clock_.uptime() - input.receivedAt;
    if (stale || age > deliveryMaximumAge) {
        if (input.action != Action::Observe)
            holdLog().write(u"taken-key-undelivered"_s,
                            {{u"action"_s, toString(input.action)},
                             {u"reason"_s, stale ? u"stale"_s : u"late"_s},
                             {u"ageMs"_s, QString::number(qRound(age * 1000))}});
        // Taken only because a letter came just before it, for a session that has moved on
        // since: the application gets it as if there had been no panel, rather than nobody, and
        // the keys typed behind it after it.
        if (input.keptAcrossKeys) {
            handBack(input);
            releaseKeyHold();
        }
        return;
    }
    if (onKeyDown)
        onKeyDown(input);
}

void KeyboardMonitor::invalidateSessionWhileLocked()
{
    snapshot_.reset();
    panelKeys_.reset();
    ++revision_;
    returnHold_.reset();
    queueInvalidationWhileLocked();
    leaseChangedWhileLocked();
}

void KeyboardMonitor::queueInvalidationWhileLocked()
{
    if (invalidationQueued_)
        return;
    invalidationQueued_ = true;
    const int64_t noted = generation_;
    postMain([noted](KeyboardMonitor& m) {
        int64_t current = 0;
        {
            std::lock_guard relock(m.lock_);
            m.invalidationQueued_ = false;
            current = m.generation_;
        }
        if (current == noted && m.onSessionInvalidated)
            m.onSessionInvalidated();
    });
}

bool KeyboardMonitor::mayCommitObservedComposition(int64_t inputRevision) const
{
    std::lock_guard guard(lock_);
    return enabled_ && !listenOnly_ && revision_ == inputRevision && isActiveWhileLocked();
}

bool KeyboardMonitor::missingCompositionIsClear(AXError native, AXError web, bool isKeyboardLayout)
{
    const auto tolerated = [](AXError e) {
        return e == AXError::Success || e == AXError::NoValue || e == AXError::AttributeUnsupported;
    };
    if (!tolerated(native) || !tolerated(web))
        return false;
    if (native == AXError::NoValue || web == AXError::NoValue)
        return true;
    if (native == AXError::AttributeUnsupported && web == AXError::AttributeUnsupported)
        return isKeyboardLayout;
    return false;
}

// The lease, the hold and the keys declared to the tap

void KeyboardMonitor::setSnapshotWhileLocked(const std::optional<Snapshot>& lease)
{
    snapshot_ = lease;
    leaseChangedWhileLocked();
}

void KeyboardMonitor::setPanelKeysWhileLocked(const std::optional<Snapshot>& keys)
{
    panelKeys_ = keys;
    leaseChangedWhileLocked();
}

void KeyboardMonitor::setReturnHoldWhileLocked(const std::optional<ReturnHold>& hold)
{
    returnHold_ = hold;
    leaseChangedWhileLocked();
}

SwallowableKeys KeyboardMonitor::swallowableKeysWhileLocked() const
{
    SwallowableKeys keys;
    if (!enabled_ || listenOnly_)
        return keys;
    const double now = clock_.uptime();
    for (const auto& lease : {snapshot_, panelKeys_}) {
        if (!lease || lease->expiresAt < now)
            continue;
        if (lease->canNavigate)
            keys.add(SwallowableKeys::of({KeyCode::UpArrow, KeyCode::DownArrow, KeyCode::Escape}));
        if (lease->canEnter)
            keys.add(SwallowableKeys::of({KeyCode::Return, KeyCode::KeypadEnter}));
    }
    if (returnHold_ && !(returnHold_->until < now))
        keys.add(SwallowableKeys::of({KeyCode::Return, KeyCode::KeypadEnter}, {0, EventFlag::Shift}));
    {
        std::lock_guard hold(holdMutex_);
        if (keyHoldActiveWhileHeld(now))
            keys.allKeys = true;
    }
    return keys;
}

void KeyboardMonitor::leaseChangedWhileLocked()
{
    const SwallowableKeys keys = swallowableKeysWhileLocked();
    bool changed = false;
    {
        std::lock_guard guard(declaredMutex_);
        if (!(keys == declaredKeys_)) {
            declaredKeys_ = keys;
            changed = true;
        }
    }
    if (changed && ownedContext_) {
        std::weak_ptr<KeyboardMonitor> weak = weak_from_this();
        std::weak_ptr<TapContext> context = ownedContext_;
        ownedContext_->runLoop->perform([weak, context] {
            auto monitor = weak.lock();
            auto ctx = context.lock();
            if (monitor && ctx)
                monitor->applyDeclaredKeys(*ctx);
        });
    }

    // Recompute when the earliest deadline that holds a key passes.
    std::optional<double> deadline;
    if (!keys.keys.isEmpty()) {
        const double now = clock_.uptime();
        for (const auto& lease : {snapshot_, panelKeys_}) {
            if (lease && (lease->canNavigate || lease->canEnter) && !(lease->expiresAt < now))
                deadline = deadline ? std::min(*deadline, lease->expiresAt) : lease->expiresAt;
        }
        if (returnHold_ && !(returnHold_->until < now))
            deadline = deadline ? std::min(*deadline, returnHold_->until) : returnHold_->until;
        std::lock_guard hold(holdMutex_);
        if (keyHold_ && heldKeys_.isEmpty() && !(keyHold_->until < now))
            deadline = deadline ? std::min(*deadline, keyHold_->until) : keyHold_->until;
    }
    if (deadline == declaredDeadline_)
        return;
    if (declaredTimer_) {
        declaredTimer_->invalidate();
        declaredTimer_.reset();
    }
    declaredDeadline_ = deadline;
    if (!deadline)
        return;
    std::weak_ptr<KeyboardMonitor> weak = weak_from_this();
    declaredTimer_ = mainQueue_.postAfter(*deadline - clock_.uptime() + deadlineSlack, [weak] {
        if (auto monitor = weak.lock()) {
            std::lock_guard guard(monitor->lock_);
            monitor->declaredDeadline_.reset();
            monitor->declaredTimer_.reset();
            monitor->leaseChangedWhileLocked();
        }
    });
}

void KeyboardMonitor::applyDeclaredKeys(TapContext& context)
{
    // Tap thread, without the monitor's lock: the newest declared set wins.
    {
        std::lock_guard guard(declaredMutex_);
        context.leaseKeys = declaredKeys_;
    }
    declareKeys(context, false);
    if (context.appliedKeys.allKeys && context.tap)
        confirmKeyHold(context);
}

void KeyboardMonitor::confirmKeyHold(TapContext& context)
{
    // Keys the tap read before it took every key may have reached the application: once they
    // are seen (and counted against the replacement), the hold is in place.
    const uint64_t taking = context.everyKeyTakings;
    std::weak_ptr<KeyboardMonitor> weak = weak_from_this();
    std::weak_ptr<TapContext> weakContext = context.weak_from_this();
    context.tap->afterEventsSoFar([weak, weakContext, taking] {
        auto monitor = weak.lock();
        auto ctx = weakContext.lock();
        if (!monitor || !ctx || !ctx->appliedKeys.allKeys || ctx->everyKeyTakings != taking)
            return;
        std::lock_guard hold(monitor->holdMutex_);
        if (monitor->keyHold_)
            monitor->keyHold_->inPlace = true;
    });
}

void KeyboardMonitor::declareKeys(TapContext& context, bool insideCallback)
{
    if (!context.tap)
        return;
    SwallowableKeys wanted = context.leaseKeys;
    wanted.add(context.unified.swallowableKeys());
    wanted.add(context.ownedLINE.swallowableKeys());
    if (wanted == context.appliedKeys)
        return;
    if (insideCallback) {
        // Inside the callback a key is only ever added: the key being answered was taken under
        // the set it came with, and a desktop reads that set with the answer. What is no longer
        // wanted goes once the callback has returned.
        SwallowableKeys grown = context.appliedKeys;
        grown.add(wanted);
        if (!(grown == context.appliedKeys))
            applyToTap(context, grown);
        if (!(wanted == grown) && !context.narrowingQueued) {
            context.narrowingQueued = true;
            std::weak_ptr<KeyboardMonitor> weak = weak_from_this();
            std::weak_ptr<TapContext> weakContext = context.weak_from_this();
            context.runLoop->perform([weak, weakContext] {
                auto monitor = weak.lock();
                auto ctx = weakContext.lock();
                if (!monitor || !ctx)
                    return;
                ctx->narrowingQueued = false;
                monitor->declareKeys(*ctx, false);
            });
        }
        return;
    }
    applyToTap(context, wanted);
}

void KeyboardMonitor::applyToTap(TapContext& context, const SwallowableKeys& keys)
{
    const bool taking = keys.allKeys && !context.appliedKeys.allKeys;
    const bool leaving = !keys.allKeys && context.appliedKeys.allKeys;
    context.tap->setSwallowableKeys(keys);
    context.appliedKeys = keys;
    if (taking)
        ++context.everyKeyTakings;
    if (leaving) {
        std::lock_guard hold(holdMutex_);
        if (keyHold_)
            keyHold_->inPlace = false;
    }
    std::lock_guard guard(declaredMutex_);
    tapKeys_ = keys;
    tapKeysGeneration_ = context.generation;
}

// The key hold

bool KeyboardMonitor::keysHeldBehind(int32_t pid) const
{
    std::lock_guard hold(holdMutex_);
    return keyHold_ && keyHold_->pid == pid && !heldKeys_.isEmpty();
}

bool KeyboardMonitor::keyHoldActiveWhileHeld(double now) const
{
    // Past its end a hold still keeps keys behind the ones it has: order first.
    return keyHold_ && (!(keyHold_->until < now) || !heldKeys_.isEmpty());
}

void KeyboardMonitor::holdKeysWhileLocked(int32_t pid, double until, bool behindKey)
{
    if (!eventPoster_)
        return; // kept keys could never go back
    {
        std::lock_guard hold(holdMutex_);
        if (keyHold_ && keyHold_->pid == pid) {
            // A replacement takes the keys kept behind its Return over; a hold that no longer
            // holds anything is as good as none.
            keyHold_->behindKey = behindKey && (keyHold_->behindKey || !keyHoldActiveWhileHeld(clock_.uptime()));
            keyHold_->until = std::max(keyHold_->until, until);
            keyHold_->draining = false;
        } else if (!keyHold_) {
            keyHold_ = KeyHold{pid, until};
            keyHold_->behindKey = behindKey;
        } else
            return; // another process's keys are still kept: its release comes first
        holdReleaseQueued_ = false;
    }
    leaseChangedWhileLocked();
    std::weak_ptr<KeyboardMonitor> weak = weak_from_this();
    mainQueue_.postAfter(until - clock_.uptime() + deadlineSlack, [weak] {
        if (auto monitor = weak.lock())
            monitor->expireKeyHold();
    });
}

std::optional<KeyboardMonitor::KeyHold> KeyboardMonitor::keyHold() const
{
    std::lock_guard hold(holdMutex_);
    return keyHold_;
}

bool KeyboardMonitor::keysHeldFor(int32_t pid) const
{
    {
        std::lock_guard guard(lock_);
        if (!enabled_ || listenOnly_)
            return true;
    }
    std::lock_guard hold(holdMutex_);
    return !keyHold_ || keyHold_->pid != pid || keyHold_->inPlace;
}

int KeyboardMonitor::heldKeyCount() const
{
    std::lock_guard hold(holdMutex_);
    return int(heldKeys_.size());
}

std::optional<bool> KeyboardMonitor::classifyDuringKeyHold(EventType type, const KeyEvent& event, int32_t pid,
                                                           double now, bool declared)
{
    if (type != EventType::KeyDown && type != EventType::FlagsChanged && !isMouseDown(type))
        return std::nullopt;
    {
        std::lock_guard hold(holdMutex_);
        if (!keyHold_)
            return std::nullopt;
        if (pid == keyHold_->pid) {
            // A modifier goes to the application at once and ends nothing: the
            // replacement goes on, and the keys it modifies are kept with their flags.
            if (type == EventType::FlagsChanged)
                return false;
            // A click in the destination is the session's business.
            if (type != EventType::KeyDown || !declared || !keyHoldActiveWhileHeld(now))
                return std::nullopt;
            heldKeys_.append(event);
            return true;
        }
        // A key or click aimed elsewhere: the frontmost application changed. The
        // kept keys go back at once, while their application may still have the focus.
        if (type == EventType::FlagsChanged || holdReleaseQueued_)
            return std::nullopt;
        holdReleaseQueued_ = true;
    }
    postMain([](KeyboardMonitor& m) { m.releaseKeyHold(); });
    return std::nullopt;
}

void KeyboardMonitor::expireKeyHold()
{
    {
        std::lock_guard hold(holdMutex_);
        if (!keyHold_ || !(keyHold_->until < clock_.uptime()))
            return;
    }
    releaseKeyHold();
}

void KeyboardMonitor::releaseKeyHold()
{
    {
        // A taken key still waits for the user's release: the keys kept behind it follow it.
        std::lock_guard hold(holdMutex_);
        if (!pendingHandBacks_.isEmpty()) {
            releaseAfterHandBack_ = true;
            return;
        }
    }
    const Replayed replayed = replayHeldKeys();
    std::unique_lock guard(lock_);
    // The tap lets the kept keys pass unseen: a trigger among them is reported now, so that
    // the token typed during the replacement is probed as if typed after it. Keys kept behind a
    // key taken across typed keys are typed keys of the session: they consume its lease, and the
    // last is reported so that the session follows them.
    std::optional<KeyEvent> reported = replayed.lastTrigger;
    if (replayed.behindKey && replayed.last) {
        snapshot_.reset();
        if (!reported)
            reported = replayed.last;
    }
    leaseChangedWhileLocked();
    if (!reported || !enabled_ || listenOnly_)
        return;
    const int64_t noted = generation_;
    const KeyInput input{reported->targetPid, reported->keyCode,
                         reported->flags,     replayed.lastTrigger.has_value(),
                         Action::Observe,     false,
                         ++revision_,         clock_.uptime()};
    guard.unlock();
    postMain([noted, input](KeyboardMonitor& m) {
        {
            std::lock_guard relock(m.lock_);
            if (!m.enabled_ || m.generation_ != noted)
                return;
        }
        if (m.onKeyDown)
            m.onKeyDown(input);
    });
}

// The user's keys

void KeyboardMonitor::noteUserKey(EventType type, int64_t keyCode, double now)
{
    bool awaited = false;
    {
        std::lock_guard hold(holdMutex_);
        if (type == EventType::KeyDown) {
            userKeysDown_.insert(keyCode, now);
            return;
        }
        userKeysDown_.remove(keyCode);
        awaited = (replayWaitsFor_ && replayWaitsFor_->first == keyCode)
            || std::any_of(pendingHandBacks_.cbegin(), pendingHandBacks_.cend(),
                           [&](const auto& pending) { return pending.first.keyCode == keyCode; });
    }
    if (awaited)
        postMain([](KeyboardMonitor& m) { m.userKeyReleased(); });
}

bool KeyboardMonitor::userHoldsKeyWhileHeld(int64_t keyCode, double now) const
{
    // A release the tap never saw (it was off a moment) is forgotten after a while; a key held on
    // repeats, each seen as a press.
    const auto found = userKeysDown_.constFind(keyCode);
    return found != userKeysDown_.cend() && now - *found < userReleaseWait;
}

bool KeyboardMonitor::userHoldsKey(int64_t keyCode) const
{
    std::lock_guard hold(holdMutex_);
    return userHoldsKeyWhileHeld(keyCode, clock_.uptime());
}

bool KeyboardMonitor::replayWaitsForWhileHeld(int64_t keyCode, double now) const
{
    if (!userHoldsKeyWhileHeld(keyCode, now))
        return false;
    return !replayWaitsFor_ || replayWaitsFor_->first != keyCode || now - replayWaitsFor_->second < userReleaseWait;
}

void KeyboardMonitor::userKeyReleased()
{
    const double now = clock_.uptime();
    QList<KeyInput> due;
    bool release = false;
    bool replay = false;
    {
        std::lock_guard hold(holdMutex_);
        while (!pendingHandBacks_.isEmpty()) {
            const auto& [input, since] = pendingHandBacks_.first();
            if (userHoldsKeyWhileHeld(input.keyCode, now) && now - since < userReleaseWait)
                break;
            due.append(input);
            pendingHandBacks_.removeFirst();
        }
        if (pendingHandBacks_.isEmpty())
            release = std::exchange(releaseAfterHandBack_, false);
        if (replayWaitsFor_ && !replayWaitsForWhileHeld(replayWaitsFor_->first, now)) {
            replayWaitsFor_.reset();
            replay = true;
        }
    }
    for (const KeyInput& input : std::as_const(due))
        postHandBack(input);
    if (release || replay)
        releaseKeyHold();
}

bool KeyboardMonitor::handBack(const KeyInput& input)
{
    if (isReturnKey(input.keyCode)) {
        // The hold this Return set would swallow the user's next one unreported.
        std::lock_guard guard(lock_);
        if (returnHold_ == ReturnHold{input.pid, input.receivedAt + returnHoldAfterEnter})
            setReturnHoldWhileLocked(std::nullopt);
    }
    const double now = clock_.uptime();
    bool waits = false;
    {
        std::lock_guard hold(holdMutex_);
        // Behind another that waits, or while the user's own key is still down.
        waits = !pendingHandBacks_.isEmpty() || userHoldsKeyWhileHeld(input.keyCode, now);
        if (waits && keysPassed_.load() == input.keysPassedBefore && eventPoster_ && input.pid > 0)
            pendingHandBacks_.append({input, now});
        else
            waits = false;
    }
    if (!waits)
        return postHandBack(input);
    // The keys typed until the release wait behind it, in order.
    {
        std::lock_guard guard(lock_);
        holdKeysWhileLocked(input.pid, now + userReleaseWait, true);
    }
    holdLog().write(u"key-hand-back-waits"_s, {{u"keyCode"_s, QString::number(input.keyCode)}});
    std::weak_ptr<KeyboardMonitor> weak = weak_from_this();
    mainQueue_.postAfter(userReleaseWait + deadlineSlack, [weak] {
        if (auto monitor = weak.lock())
            monitor->userKeyReleased();
    });
    return true;
}

bool KeyboardMonitor::postHandBack(const KeyInput& input)
{
    const auto refuse = [&](const QString& reason) {
        holdLog().write(u"key-not-handed-back"_s,
                        {{u"keyCode"_s, QString::number(input.keyCode)},
                         {u"reason"_s, reason},
                         {u"count"_s, QString::number(++keysNotHandedBack_)}});
        return false;
    };
    // A key typed after it reached the application first: posted now, it would land after that one.
    if (keysPassed_.load() != input.keysPassedBefore)
        return refuse(u"later-key"_s);
    if (!eventPoster_ || input.pid <= 0)
        return refuse(u"no-poster"_s);
    KeyEvent down;
    down.type = EventType::KeyDown;
    down.keyCode = input.keyCode;
    down.flags = input.flags;
    down.targetPid = input.pid;
    down.setIntegerValueField(EventField::EventSourceUserData, OwnEventMarker::synthesized);
    KeyEvent up = down;
    up.type = EventType::KeyUp;
    // Never in the middle of kept keys going back.
    std::lock_guard replay(replayMutex_);
    if (!eventPoster_->postToPid(input.pid, down))
        return refuse(u"not-posted"_s);
    eventPoster_->postToPid(input.pid, up);
    holdLog().write(u"key-handed-back"_s, {{u"keyCode"_s, QString::number(input.keyCode)}});
    return true;
}

KeyboardMonitor::Replayed KeyboardMonitor::replayHeldKeys()
{
    Replayed replayed;
    std::lock_guard replay(replayMutex_);
    int posted = 0;
    int refused = 0;
    int32_t refusedPid = 0;
    QString undelivered; // what the refused keys would have typed
    bool drain = false;
    for (;;) {
        QList<KeyEvent> keys;
        int32_t pid = 0;
        {
            std::lock_guard hold(holdMutex_);
            if (!keyHold_)
                break;
            if (heldKeys_.isEmpty()) {
                const double now = clock_.uptime();
                if (posted > 0 && !keyHold_->draining) {
                    keyHold_->draining = true;
                    keyHold_->until = now + keyHoldDrain;
                    drain = true;
                    break;
                }
                if (keyHold_->draining && !(keyHold_->until < now))
                    break;
                // Nothing is left behind: from here on keys go straight through.
                keyHold_.reset();
                holdReleaseQueued_ = false;
                break;
            }
            keys.swap(heldKeys_);
            pid = keyHold_->pid;
            replayed.behindKey = keyHold_->behindKey;
        }
        bool waits = false;
        for (qsizetype i = 0; i < keys.size(); ++i) {
            const KeyEvent& kept = keys[i];
            // The user still holds this key down: posted now it would reach nothing. It and the
            // keys behind it wait for the release.
            if (refused == 0) {
                const double now = clock_.uptime();
                std::lock_guard hold(holdMutex_);
                if (keyHold_ && replayWaitsForWhileHeld(kept.keyCode, now)) {
                    heldKeys_ = keys.mid(i) + heldKeys_;
                    if (!replayWaitsFor_ || replayWaitsFor_->first != kept.keyCode) {
                        replayWaitsFor_ = {kept.keyCode, now};
                        std::weak_ptr<KeyboardMonitor> weak = weak_from_this();
                        mainQueue_.postAfter(userReleaseWait + deadlineSlack, [weak] {
                            if (auto monitor = weak.lock())
                                monitor->userKeyReleased();
                        });
                    }
                    waits = true;
                    break;
                }
            }
            KeyEvent down = kept;
            down.type = EventType::KeyDown;
            down.autorepeat = false;
            down.targetPid = pid;
            down.setIntegerValueField(EventField::EventSourceUserData, OwnEventMarker::synthesized);
            // A chord or a control character is pressed by its key: text would type it without its modifiers.
            const bool printable =
                std::all_of(down.text.cbegin(), down.text.cend(), [](QChar c) { return c.isPrint(); });
            if ((down.flags & EventFlag::Chord) || !printable)
                down.text.clear();
            KeyEvent up = down;
            up.type = EventType::KeyUp;
            // Only to the process the keys were typed into: once it has lost the keyboard, none of
            // them (nor any behind a refused one) goes anywhere else.
            const bool sent = refused == 0 && eventPoster_ && eventPoster_->postToPid(pid, down);
            if (sent) {
                eventPoster_->postToPid(pid, up);
                ++posted;
                keysPassed_.fetch_add(1); // a key taken before these can no longer go back in order
                replayed.last = kept;
                replayed.last->targetPid = pid;
            } else {
                ++refused;
                refusedPid = pid;
                undelivered += down.text;
            }
            if (sent && isTrigger(kept)) {
                replayed.lastTrigger = kept;
                replayed.lastTrigger->targetPid = pid;
            }
        }
        if (waits)
            break;
    }
    if (drain) {
        std::weak_ptr<KeyboardMonitor> weak = weak_from_this();
        mainQueue_.postAfter(keyHoldDrain + deadlineSlack, [weak] {
            if (auto monitor = weak.lock())
                monitor->expireKeyHold();
        });
    }
    if (posted || refused)
        holdLog().write(u"held-keys-posted"_s,
                        {{u"count"_s, QString::number(posted)}, {u"refused"_s, QString::number(refused)}});
    if (refused > 0) {
        postMain([refusedPid, undelivered](KeyboardMonitor& m) {
            if (m.onUndeliveredKeys)
                m.onUndeliveredKeys(refusedPid, undelivered);
        });
    }
    return replayed;
}

// Trigger keys

KeyboardMonitor::TriggerKeys& KeyboardMonitor::triggerKeys()
{
    static TriggerKeys* shared = new TriggerKeys(); // never destroyed
    return *shared;
}

void KeyboardMonitor::setTriggerKeys(const TriggerSet& triggers)
{
    TriggerKeys& keys = triggerKeys();
    std::lock_guard guard(keys.lock);
    keys.value = triggers;
}

QString KeyboardMonitor::characters(const KeyEvent& event)
{
    const auto typed = event.keyboardGetUnicodeString(4);
    return repaired(typed.text.left(std::min(typed.actualLength, 4)));
}

bool KeyboardMonitor::isTrigger(const KeyEvent& event)
{
    TriggerSet triggers;
    {
        TriggerKeys& keys = triggerKeys();
        std::lock_guard guard(keys.lock);
        triggers = keys.value;
    }
    if (triggers.forms().contains(characters(event)))
        return true;
    // The physical key, whatever the layout or input method reports.
    const int64_t code = event.integerValueField(EventField::KeyboardEventKeycode);
    const bool shift = event.flags & EventFlag::Shift;
    if (triggers.half == u":"_s)
        return code == KeyCode::Semicolon && shift;
    if (triggers.half == u"'"_s)
        return code == KeyCode::Quote && !shift;
    if (triggers.half == u"`"_s)
        return code == KeyCode::Grave && !shift;
    return false;
}

// Recovery text of the fallback path

void KeyboardMonitor::applyTyped(QString& text, const QList<KeyEvent>& events)
{
    for (const KeyEvent& event : events) {
        if (event.type != EventType::KeyDown || (event.flags & (EventFlag::Command | EventFlag::Control)))
            continue;
        const auto typed = event.keyboardGetUnicodeString(8);
        const QString units = repaired(typed.text.left(std::min(typed.actualLength, 8)));
        const bool backspace = event.integerValueField(EventField::KeyboardEventKeycode) == KeyCode::Delete
            || units == u"\b"_s || units == u"\x7f"_s;
        if (backspace) {
            qsizetype start = text.size();
            Text::forEachGraphemeBackward(text, [&](qsizetype from, qsizetype) {
                start = from;
                return false;
            });
            text.truncate(start);
            continue;
        }
        for (const QChar c : units) {
            if (c.isPrint() || c.isSurrogate())
                text += c;
        }
    }
}

void KeyboardMonitor::retainUnifiedEvents(const QList<KeyEvent>& events)
{
    if (events.isEmpty())
        return;
    unifiedRecoveryBarrier->store(1);
    QString whole;
    {
        std::lock_guard guard(lock_);
        applyTyped(unifiedRecovery_, events);
        whole = unifiedRecovery_;
    }
    postMain([whole](KeyboardMonitor& m) {
        if (m.onUnifiedRecovery)
            m.onUnifiedRecovery(whole);
    });
}

void KeyboardMonitor::clearUnifiedRecovery()
{
    std::lock_guard guard(lock_);
    unifiedRecovery_.clear();
    unifiedRecoveryBarrier->store(0);
}

QString KeyboardMonitor::unifiedRecovery() const
{
    std::lock_guard guard(lock_);
    return unifiedRecovery_;
}

QString KeyboardMonitor::takeUnifiedRecovery()
{
    std::lock_guard guard(lock_);
    unifiedRecoveryBarrier->store(0);
    return std::exchange(unifiedRecovery_, QString());
}

bool KeyboardMonitor::isListenOnly() const
{
    std::lock_guard guard(lock_);
    return enabled_ && listenOnly_;
}

int64_t KeyboardMonitor::unifiedPhysicalEpoch() const
{
    std::shared_ptr<TapContext> context;
    {
        std::lock_guard guard(lock_);
        context = ownedContext_;
    }
    // The tap thread advances it: read outside the lock.
    return context ? context->unified.physicalContextEpoch->load() : 0;
}

std::optional<KeyboardMonitor::UnifiedTapGates> KeyboardMonitor::unifiedTapGates() const
{
    std::lock_guard guard(lock_);
    if (!ownedContext_)
        return std::nullopt;
    const UnifiedInputTap& tap = ownedContext_->unified;
    return UnifiedTapGates{tap.interruption, tap.destinationRevoked, tap.physicalContextEpoch};
}

} // namespace pictokey
