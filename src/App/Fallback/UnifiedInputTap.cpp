#include "App/Fallback/UnifiedInputTap.h"

#include "App/OwnEventMarkers.h"

#include <unistd.h>

namespace pictokey {

int64_t UnifiedInputTap::latchBit(int64_t keyCode)
{
    if (keyCode == KeyCode::Return)
        return returnBit;
    if (keyCode == KeyCode::KeypadEnter)
        return keypadEnterBit;
    return 0;
}

UnifiedInputTap::UnifiedInputTap(LifecycleGatePtr returnLatch, int32_t ownPID)
    : returnLatch(returnLatch ? std::move(returnLatch) : std::make_shared<LineOwnedLifecycleGate>()),
      ownPID(ownPID > 0 ? ownPID : int32_t(::getpid()))
{ }

UnifiedInputTap::Decision UnifiedInputTap::receive(EventType type, const KeyEvent& event, double now)
{
    Q_UNUSED(now);
    if (isTapDisabled(type)) {
        tapDisabled();
        return {};
    }
    if (event.integerValueField(EventField::EventSourceUserData) == OwnEventMarker::synthesized)
        return {};
    // No destination is verified yet (the fallback coordinator publishes them):
    // the fallback path owns nothing and leaves every event to the monitor.
    return {};
}

void UnifiedInputTap::interruptTransaction(bool allowCleanup)
{
    interrupted = true;
    interruption->store(1);
    if (mutations)
        mutations->cancelForContextChange(allowCleanup);
}

void UnifiedInputTap::updateContext(const std::optional<UnifiedInputState::Context>& context)
{
    state.update(context);
    if (nativeQuery.opening && nativeQuery.phase != LineNativeQueryCapture::Phase::Retained
        && (!context || !context->matches(nativeQuery.opening->context)))
        invalidateNative(LineNativeQueryCapture::AbortReason::ContextChanged);
    if (activeTransaction && origin && (!context || !context->matches(*origin))) {
        destinationRevoked->store(1);
        interruptTransaction(false);
    }
}

void UnifiedInputTap::tapDisabled()
{
    invalidateNative(LineNativeQueryCapture::AbortReason::TapDisabled);
    interrupted = true;
    interruption->store(1);
    destinationRevoked->store(1);
    if (mutations)
        mutations->cancelForContextChange(false);
    state.reset();
}

QList<KeyEvent> UnifiedInputTap::finish()
{
    if (activeTransaction) {
        interruptTransaction(false);
        activeTransaction.reset();
        transactionPID.reset();
    }
    invalidateNative(LineNativeQueryCapture::AbortReason::TapDisabled);
    state.reset();
    state.update(std::nullopt);
    return {};
}

void UnifiedInputTap::dismissByUser()
{
    state.reset();
    if (activeTransaction)
        interruptTransaction(true);
}

void UnifiedInputTap::rejectBeforeTransport(const QUuid& requestID)
{
    state.rejectProposal(requestID);
    unknownMarker.disarm();
    if (activeTransaction != requestID)
        return;
    if (mutations)
        mutations->cancelForContextChange(false);
    activeTransaction.reset();
    transactionPID.reset();
    mutations.reset();
    origin.reset();
}

bool UnifiedInputTap::begin(const UnifiedInputState::Request& request, double now)
{
    if (activeTransaction || state.request != request || request.deadline < now)
        return false;
    activeTransaction = request.id;
    transactionPID = request.view.context.pid;
    origin = request.view.context;
    interrupted = false;
    interruption->store(0);
    destinationRevoked->store(0);
    unknownMarker.disarm();
    return true;
}

bool UnifiedInputTap::finishLegacy(const QUuid& requestID)
{
    if (activeTransaction != requestID)
        return false;
    activeTransaction.reset();
    transactionPID.reset();
    if (!unknownMarker.isPending()) {
        mutations.reset();
        origin.reset();
    }
    if (state.request && state.request->id == requestID)
        state.reset();
    return true;
}

// Native query

bool UnifiedInputTap::isNativeTrigger(const KeyEvent& event, const TriggerSet& triggers)
{
    if (event.type != EventType::KeyDown)
        return false;
    const int64_t code = event.integerValueField(EventField::KeyboardEventKeycode);
    if (code == KeyCode::Tab)
        return false;
    const EventFlags flags = event.flags;
    if (isArrowKey(code) ? (flags & EventFlag::CommandOptionControl) : (flags & EventFlag::Chord))
        return false;
    const bool shiftSensitive = code == KeyCode::Return || code == KeyCode::KeypadEnter || code == KeyCode::Escape
        || code == KeyCode::DownArrow || code == KeyCode::UpArrow;
    if (shiftSensitive && (flags & EventFlag::Shift))
        return false;
    const auto typed = event.keyboardGetUnicodeString(8);
    if (typed.actualLength < 1 || typed.actualLength > 8)
        return false;
    return triggers.forms().contains(typed.text);
}

void UnifiedInputTap::armNativeReleases(const QSet<int64_t>& codes, const QUuid& owner)
{
    for (int64_t code : codes) {
        nativeReleaseCodes.insert(code, owner);
        if (const int64_t bit = latchBit(code))
            returnLatch->setBit(bit);
    }
}

void UnifiedInputTap::invalidateNative(LineNativeQueryCapture::AbortReason reason)
{
    if (!nativeQuery.opening || nativeQuery.phase == LineNativeQueryCapture::Phase::Retained)
        return;
    const QUuid id = nativeQuery.opening->id;
    nativeQuery.phase = LineNativeQueryCapture::Phase::Retained;
    nativeQuery.retainedOwnCapture = true;
    armNativeReleases(nativeQuery.held, id);
    if (nativeMutations)
        nativeMutations->cancelForContextChange(false);
    onNativeQueryInvalidated(id, reason);
}

std::optional<LineNativeQueryCapture::Closing>
UnifiedInputTap::closeNativeQuery(const QUuid& id, std::shared_ptr<UnifiedEventMutations> poster)
{
    auto closing = nativeQuery.close(id);
    if (!closing)
        return std::nullopt;
    if (!poster && nativeMutations)
        nativeMutations->cancelForContextChange(false);
    nativeMutations = std::move(poster);
    armNativeReleases(closing->held, id);
    return closing;
}

bool UnifiedInputTap::rearmNativeQuery(const QUuid& id, const QList<KeyEvent>& leading, double now)
{
    if (!nativeQuery.isOpen(id) || nativeQuery.phase != LineNativeQueryCapture::Phase::Closing)
        return false;
    const auto& context = state.context;
    if (!context || context->transport != UnifiedInputState::Transport::LineNativeQuery
        || !context->matches(nativeQuery.opening->context) || context->expires < now)
        return false;
    if (nativeMutations && nativeMutations->isCancelled())
        return false;
    QList<KeyEvent> candidates = leading;
    candidates.append(nativeQuery.pendingEvents());
    if (candidates.isEmpty() || candidates.size() > LineNativeQueryCapture::capacity
        || !isNativeTrigger(candidates.first(), state.triggers()))
        return false;

    LineNativeQueryCapture fresh;
    fresh.opening = LineNativeQueryCapture::Opening{QUuid::createUuid(), *context, now};
    fresh.events = {candidates.first().copy()};
    fresh.held = {candidates.first().integerValueField(EventField::KeyboardEventKeycode)};
    for (qsizetype i = 1; i < candidates.size(); ++i) {
        if (!fresh.append(candidates[i].type, candidates[i], ownPID))
            return false;
    }
    QSet<int64_t> released = nativeQuery.held;
    released.subtract(fresh.held);
    armNativeReleases(released, id);
    nativeQuery = std::move(fresh);
    nativeMutations.reset();
    state.reset();
    onNativeQueryStart(*nativeQuery.opening);
    return true;
}

bool UnifiedInputTap::abandonNativeQuery(const QUuid& id)
{
    if (!nativeQuery.isOpen(id))
        return false;
    for (auto it = nativeReleaseCodes.begin(); it != nativeReleaseCodes.end();) {
        if (it.value() == id && !nativeQuery.held.contains(it.key())) {
            if (const int64_t bit = latchBit(it.key())) {
                returnLatch->clearBit(bit);
                state.held.remove(it.key());
            }
            it = nativeReleaseCodes.erase(it);
        } else {
            ++it;
        }
    }
    armNativeReleases(nativeQuery.held, id);
    if (nativeMutations)
        nativeMutations->cancelForContextChange(false);
    nativeQuery.finish(id, false);
    nativeMutations.reset();
    return true;
}

std::optional<QList<KeyEvent>> UnifiedInputTap::finishOrTakeNativeQueryTail(const QUuid& id)
{
    if (!nativeQuery.isOpen(id))
        return std::nullopt;
    const QSet<int64_t> held = nativeQuery.held;
    auto tail = nativeQuery.finishOrTakeTail(id);
    if (!tail)
        return std::nullopt;
    if (tail->isEmpty()) {
        armNativeReleases(held, id);
        nativeMutations.reset();
    }
    return tail;
}

} // namespace pictokey
