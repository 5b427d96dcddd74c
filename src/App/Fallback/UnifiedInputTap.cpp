#include "App/Fallback/UnifiedInputTap.h"

#include "App/OwnEventMarkers.h"

#include <unistd.h>

namespace pictokey {

namespace {

using Transport = UnifiedInputState::Transport;
using AbortReason = LineNativeQueryCapture::AbortReason;
using Phase = LineNativeQueryCapture::Phase;

bool isReturnKey(int64_t code)
{
    return code == KeyCode::Return || code == KeyCode::KeypadEnter;
}

bool isKeyEvent(EventType type)
{
    return type == EventType::KeyDown || type == EventType::KeyUp || type == EventType::FlagsChanged;
}

// Keys that move the caret or the focus.
bool isNavigationKey(int64_t code)
{
    switch (code) {
    case KeyCode::Tab:
    case KeyCode::Home:
    case KeyCode::PageUp:
    case KeyCode::ForwardDelete:
    case KeyCode::End:
    case KeyCode::PageDown: return true;
    default: return isArrowKey(code);
    }
}

// Keys whose Shift form is a command rather than text.
bool isShiftSensitive(int64_t code)
{
    return isReturnKey(code) || code == KeyCode::Escape || code == KeyCode::DownArrow || code == KeyCode::UpArrow;
}

// A shortcut: an arrow with a command modifier, Tab, or any other key with a chord modifier.
bool isChord(int64_t code, EventFlags flags)
{
    if (isArrowKey(code))
        return flags & EventFlag::CommandOptionControl;
    return code == KeyCode::Tab || (flags & EventFlag::Chord);
}

} // namespace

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

// The router

UnifiedInputTap::Decision UnifiedInputTap::receive(EventType type, const KeyEvent& event, double now,
                                                   const SwallowableKeys* declared)
{
    // 1. The tap was disabled.
    if (isTapDisabled(type)) {
        tapDisabled();
        return {};
    }
    // 2. The program's own events.
    if (event.integerValueField(EventField::EventSourceUserData) == OwnEventMarker::synthesized)
        return {};
    // 3.
    const int64_t code = event.integerValueField(EventField::KeyboardEventKeycode);
    const auto pid = static_cast<int32_t>(event.integerValueField(EventField::EventTargetUnixProcessID));
    const bool covered = !declared || declared->covers(event);
    // A key the tap does not hold has reached its destination: it is owned and passed, never taken.
    const auto taken = [covered](bool consume) { return Decision{consume && covered, true}; };

    // 4. Armed releases of a native capture.
    if ((type == EventType::KeyDown || type == EventType::KeyUp) && nativeReleaseCodes.contains(code)) {
        if (type == EventType::KeyDown)
            return taken(true);
        nativeReleaseCodes.remove(code);
        nativeQuery.held.remove(code);
        nativeQuery.ownedHeld.remove(code);
        if (const int64_t bit = latchBit(code)) {
            returnLatch->clearBit(bit);
            state.held.remove(code);
        }
        return taken(true);
    }

    // 5. The Return latch, and the key-ups of keys the model took.
    const int64_t bit = latchBit(code);
    if (bit && (returnLatch->load() & bit)) {
        if (type == EventType::KeyUp) {
            returnLatch->clearBit(bit);
            state.held.remove(code);
            nativeQuery.held.remove(code);
            nativeQuery.ownedHeld.remove(code);
            return taken(true);
        }
        if (type == EventType::KeyDown)
            return taken(true);
    }
    if (type == EventType::KeyUp && state.held.remove(code))
        return taken(true);

    // 6. The native query capture.
    if (auto decision = receiveNative(type, event, pid, code, now, covered))
        return *decision;

    // 7. Physical interruption.
    notePhysicalInterruption(type, event, pid, code, now);

    // 8. The delivery guard: it decides every event of a running delivery.
    if (activeTransaction || episodeOpen()) {
        if (auto decision = guard(type, event, pid, code, covered))
            return *decision;
    }

    // 9. No transaction.
    if (isMouseDown(type)) {
        if (pid != ownPID)
            state.reset();
        return {};
    }
    if (type == EventType::FlagsChanged) {
        if (event.flags & EventFlag::Chord)
            state.reset();
        return {};
    }
    if (type != EventType::KeyDown)
        return {};
    // 10.
    return typedKey(event, pid, code, now, covered);
}

void UnifiedInputTap::notePhysicalInterruption(EventType type, const KeyEvent& event, int32_t pid, int64_t code,
                                               double now)
{
    bool interrupts = false;
    if (type == EventType::KeyDown) {
        const EventFlags flags = event.flags;
        const auto& context = state.context;
        const bool navigatesCandidates = !activeTransaction && (code == KeyCode::DownArrow || code == KeyCode::UpArrow)
            && !(flags & (EventFlag::CommandOptionControl | EventFlag::Shift)) && context && context->pid == pid
            && !(context->expires < now) && state.view && !state.view->candidates.isEmpty();
        interrupts = !navigatesCandidates && (isNavigationKey(code) || (flags & EventFlag::Chord));
    } else if (isMouseDown(type)) {
        interrupts = pid != ownPID;
    }
    if (!interrupts)
        return;
    physicalContextEpoch->add(1);
    // The tracked paste deletes the typed literal key by key: a moved caret would delete other text.
    if (state.context && state.context->transport == Transport::LineTrackedPaste)
        state.reset();
}

UnifiedInputTap::Decision UnifiedInputTap::typedKey(const KeyEvent& event, int32_t pid, int64_t code, double now,
                                                    bool covered)
{
    const bool viewBefore = state.view.has_value();
    QString text;
    if (state.context && state.context->pid == pid) {
        const auto typed = event.keyboardGetUnicodeString(8);
        if (typed.actualLength <= 8)
            text = typed.text;
    }
    const EventFlags flags = event.flags;
    bool shortcut = false;
    if (isArrowKey(code))
        shortcut = flags & EventFlag::CommandOptionControl;
    else if (code == KeyCode::Tab)
        shortcut = true;
    else
        shortcut = flags & EventFlag::Chord;
    if (!shortcut && isShiftSensitive(code))
        shortcut = flags & EventFlag::Shift;

    // Only Return, keypad Enter, Escape and the vertical arrows can be taken by the model. One the
    // tap does not hold has reached the destination already: the query is dropped as for a
    // shortcut, nothing is chosen and nothing latched.
    if (!covered && isShiftSensitive(code)) {
        UnifiedInputState trial = state;
        if (trial.key(code, text, pid, shortcut, now)) {
            state.reset();
            return {false, true};
        }
    }
    const bool consumed = state.key(code, text, pid, shortcut, now);
    if (const int64_t bit = latchBit(code); bit && consumed)
        returnLatch->setBit(bit);
    return {consumed, viewBefore || state.view.has_value()};
}

SwallowableKeys UnifiedInputTap::swallowableKeys() const
{
    SwallowableKeys keys;
    const bool captureTakes =
        nativeQuery.opening && (nativeQuery.phase != Phase::Retained || nativeQuery.retainedOwnCapture);
    if (activeTransaction || episodeOpen() || captureTakes) {
        keys.allKeys = true;
        return keys;
    }
    if (state.view) {
        keys.add(SwallowableKeys::of({KeyCode::Return, KeyCode::KeypadEnter, KeyCode::Escape}));
        if (!state.view->candidates.isEmpty())
            keys.add(SwallowableKeys::of({KeyCode::DownArrow, KeyCode::UpArrow}));
    }
    QList<int64_t> heldCodes;
    for (int64_t code : state.held)
        heldCodes.append(code);
    const int64_t latch = returnLatch->load();
    if (latch & returnBit)
        heldCodes.append(KeyCode::Return);
    if (latch & keypadEnterBit)
        heldCodes.append(KeyCode::KeypadEnter);
    for (auto it = nativeReleaseCodes.cbegin(); it != nativeReleaseCodes.cend(); ++it)
        heldCodes.append(it.key());
    if (!heldCodes.isEmpty())
        keys.add(SwallowableKeys::withAnyModifiers(heldCodes));
    // A trigger typed into a native query destination opens a capture.
    const auto& context = state.context;
    if (context && context->transport == Transport::LineNativeQuery
        && (!nativeQuery.opening || nativeQuery.phase == Phase::Retained)) {
        const QString half = state.triggers().half;
        std::optional<UsKeyboardLayout::Key> key = nativeTriggerKey;
        if (!key && half.size() == 1)
            key = UsKeyboardLayout::keyFor(half[0]);
        if (key)
            keys.add(SwallowableKeys::of({key->keyCode}, {key->shift ? EventFlag::Shift : EventFlags(0)}));
    }
    return keys;
}

// Native query

std::optional<UnifiedInputTap::Decision> UnifiedInputTap::receiveNative(EventType type, const KeyEvent& event,
                                                                        int32_t pid, int64_t code, double now,
                                                                        bool covered)
{
    const auto& context = state.context;
    const bool nativeDestination = context && context->transport == Transport::LineNativeQuery && context->pid == pid;

    // A. No capture: a trigger typed into a live native query destination opens one. A trigger
    // the tap does not hold has reached the destination: no capture could give it back.
    if (!nativeQuery.opening) {
        if (type != EventType::KeyDown || !nativeDestination || context->expires < now || !covered
            || !isNativeTrigger(event, state.triggers()))
            return std::nullopt;
        LineNativeQueryCapture opened;
        opened.retainedOwnCapture = nativeQuery.retainedOwnCapture;
        opened.opening = LineNativeQueryCapture::Opening{QUuid::createUuid(), *context, now};
        opened.events = {event.copy()};
        opened.held = {code};
        nativeQuery = std::move(opened);
        state.reset();
        onNativeQueryStart(*nativeQuery.opening);
        return Decision{true, true};
    }

    const QUuid id = nativeQuery.opening->id;
    // B. A retained capture.
    if (nativeQuery.phase == Phase::Retained) {
        if (isKeyEvent(type) && pid == ownPID && nativeQuery.retainedOwnCapture)
            return Decision{covered && nativeQuery.appendRetained(type, event), true};
        if (!nativeDestination)
            return std::nullopt;
        if (context->expires < now || event.integerValueField(EventField::KeyboardEventAutorepeat) != 0 || !covered
            || !isNativeTrigger(event, state.triggers()))
            return Decision{false, true};
        // A new trigger into the destination puts the retained capture in the background.
        const QList<KeyEvent> events = nativeQuery.pendingEvents();
        if (!abandonNativeQuery(id))
            return Decision{false, true};
        onNativeQueryBackgrounded(id, events);
        return receiveNative(type, event, pid, code, now, covered);
    }

    // C. An open capture.
    if (isMouseDown(type)) {
        if (pid != ownPID) {
            physicalContextEpoch->add(1);
            invalidateNative(AbortReason::ForeignInput);
        }
        return Decision{false, true};
    }
    if (!isKeyEvent(type))
        return Decision{false, true};
    if (pid != ownPID && pid != nativeQuery.opening->context.pid) {
        invalidateNative(AbortReason::ForeignInput);
        if (episodeOpen() && origin && origin->pid == pid)
            return std::nullopt;
        return Decision{false, true};
    }
    const EventFlags flags = event.flags;
    if (type == EventType::FlagsChanged && pid != ownPID && (flags & EventFlag::Chord)) {
        physicalContextEpoch->add(1);
        invalidateNative(AbortReason::ForeignInput);
        return Decision{false, true};
    }
    if (type == EventType::KeyDown && pid != ownPID
        && (isChord(code, flags) || (isShiftSensitive(code) && (flags & EventFlag::Shift)))) {
        physicalContextEpoch->add(1);
        invalidateNative(AbortReason::ForeignInput);
        return Decision{false, true};
    }
    // Capture. After the decision, Return and keypad Enter are held back, never replayed.
    if (nativeQuery.phase == Phase::Closing && isReturnKey(code) && type != EventType::FlagsChanged) {
        if (type == EventType::KeyDown) {
            nativeQuery.held.insert(code);
            armNativeReleases({code}, id);
        } else {
            nativeQuery.held.remove(code);
        }
        return Decision{covered, true};
    }
    // A key the tap does not hold went on to its destination: it is not the capture's to give back.
    if (!covered)
        return Decision{false, true};
    if (nativeQuery.append(type, event, ownPID)) {
        onNativeQueryAvailable(id);
        return Decision{true, true};
    }
    Decision result{false, true};
    if (type == EventType::KeyUp && nativeQuery.held.contains(code)) {
        result.consume = true;
        nativeQuery.held.remove(code);
        nativeQuery.ownedHeld.remove(code);
    }
    invalidateNative(AbortReason::Overflow);
    return result;
}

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
    if (isShiftSensitive(code) && (flags & EventFlag::Shift))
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

void UnifiedInputTap::invalidateNative(AbortReason reason)
{
    if (!nativeQuery.opening || nativeQuery.phase == Phase::Retained)
        return;
    const QUuid id = nativeQuery.opening->id;
    nativeQuery.phase = Phase::Retained;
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
    if (!nativeQuery.isOpen(id) || nativeQuery.phase != Phase::Closing)
        return false;
    const auto& context = state.context;
    if (!context || context->transport != Transport::LineNativeQuery || !context->matches(nativeQuery.opening->context)
        || context->expires < now)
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

// The delivery guard

std::optional<UnifiedInputTap::Decision> UnifiedInputTap::guard(EventType type, const KeyEvent& event, int32_t pid,
                                                                int64_t code, bool covered)
{
    const bool keyEvent = isKeyEvent(type);
    const bool mouseDown = isMouseDown(type);
    const int64_t bit = latchBit(code);
    const auto interrupt = [this] {
        interrupted = true;
        interruption->store(1);
    };
    // A key the tap did not hold reached the destination in the middle of the delivery: nothing
    // may be replayed after it, and the delivery must not go on around it.
    const auto reachedDuringDelivery = [&] {
        interrupt();
        if (mutations) {
            mutations->cancellation->store(1);
            mutations->cancelForContextChange(false);
        }
        return Decision{false, true};
    };
    // Replays the user's key after the delivery, unless its destination is no longer to be trusted.
    const auto replayUnlessRevoked = [&]() -> Decision {
        const bool revoked = destinationRevoked->load() != 0;
        mutations->cancellation->store(1);
        if (revoked) {
            mutations->cancelForContextChange(false);
            return {false, true};
        }
        std::weak_ptr<UnifiedEventMutations> weak = mutations;
        return {mutations->enqueueReplay(event,
                                         [weak] {
                                             auto poster = weak.lock();
                                             return poster && poster->destinationValid();
                                         }),
                true};
    };

    // G1. A tracked paste: every key into the destination before its clean-up cancels it and is replayed after it.
    if (activeTransaction && origin && origin->transport == Transport::LineTrackedPaste) {
        if (!keyEvent && !mouseDown)
            return Decision{false, true};
        if (mutations && mutations->cleanup->load() != 0 && mutations->pendingReplay->load() == 0)
            return Decision{false, true};
        interrupt();
        state.reset();
        if (keyEvent && transactionPID == pid) {
            if (!mutations)
                return Decision{false, true};
            if (!covered)
                return reachedDuringDelivery();
            return Decision{mutations->cancelTrackedAndReplay(event), true};
        }
        destinationRevoked->store(1);
        if (mutations)
            mutations->cancellation->store(1);
        return Decision{false, true};
    }

    // G2. An unknown-selection episode: the origin's next keys go through a clean-up at the recipient.
    const int64_t episode = unknownMarker.pending->load();
    if (episode != 0 && origin && keyEvent && pid == origin->pid) {
        if (!covered)
            return Decision{false, true};
        auto closeEpisode = [pending = unknownMarker.pending, episode] { pending->compareAndSwap(episode, 0); };
        if (bit) {
            latchReturnDown(type, bit);
            if (mutations)
                mutations->cleanupAtReliableRecipient(closeEpisode);
            return Decision{true, true};
        }
        if (!mutations)
            return Decision{false, true};
        return Decision{mutations->replayWithRecipientFailsafe(event, closeEpisode), true};
    }

    // G3. Any other delivery.
    if (!activeTransaction)
        return std::nullopt;
    if (type == EventType::FlagsChanged && pid == transactionPID) {
        if (!covered)
            return reachedDuringDelivery();
        interrupt();
        if (!mutations)
            return Decision{false, true};
        return replayUnlessRevoked();
    }
    if ((type == EventType::KeyDown || type == EventType::KeyUp) && (bit || pid == transactionPID)) {
        // The cancelled delivery has cleaned up: a Return goes through again.
        if (bit && mutations && mutations->isCancelled()
            && (mutations->cleanupFinished() || mutations->recipientCleanupFinished()))
            return Decision{false, true};
        if (pid == transactionPID) {
            if (!covered)
                return reachedDuringDelivery();
            if (bit) {
                latchReturnDown(type, bit);
                return Decision{true, true};
            }
            interrupt();
            if (!mutations)
                return Decision{false, true};
            if (sourceCleanupOnly) {
                std::weak_ptr<UnifiedEventMutations> weak = mutations;
                return Decision{mutations->enqueueReplay(event,
                                                         [weak] {
                                                             auto poster = weak.lock();
                                                             return poster && poster->cleanupValid();
                                                         }),
                                true};
            }
            return replayUnlessRevoked();
        }
    }
    // Another process, a click, anything else.
    if (type != EventType::KeyDown && !mouseDown)
        return Decision{false, true};
    interrupt();
    destinationRevoked->store(1);
    state.reset();
    if (mutations) {
        mutations->cancellation->store(1);
        mutations->cancelForContextChange(false);
    }
    return Decision{false, true};
}

void UnifiedInputTap::latchReturnDown(EventType type, int64_t bit)
{
    // Only a key down latches: a key-up whose key down came before would leave the
    // bit set, and the next Return would be swallowed for nothing.
    if (type == EventType::KeyDown)
        returnLatch->setBit(bit);
}

void UnifiedInputTap::openEpisodeUnlessCleanedUp()
{
    if (mutations && mutations->recipientCleanup->load() == 2 && mutations->pendingReplay->load() == 0)
        unknownMarker.disarm();
    else
        unknownMarker.arm();
}

void UnifiedInputTap::revokeDestination()
{
    interrupted = true;
    interruption->store(1);
    destinationRevoked->store(1);
}

void UnifiedInputTap::updateContext(const std::optional<UnifiedInputState::Context>& context)
{
    // 1. A native capture belongs to the destination it opened on. Until the coordinator takes it up,
    // only the window counts: the input source it reads then decides (right after a session the
    // input method may name another one for a moment), and the trigger must not be dropped here.
    if (nativeQuery.opening && (!context || !context->matches(nativeQuery.opening->context))) {
        const UnifiedInputState::Context& opened = nativeQuery.opening->context;
        const bool awaitingOpening = nativeQuery.phase == Phase::Opening && context && context->pid == opened.pid
            && context->window == opened.window && context->focus == opened.focus
            && context->physicalEpoch == opened.physicalEpoch && context->windowNumber == opened.windowNumber;
        if (!awaitingOpening)
            invalidateNative(AbortReason::ContextChanged);
    }
    // 2. A running delivery.
    if (activeTransaction && origin && (!context || !context->matches(*origin))) {
        revokeDestination();
        sourceCleanupOnly = context && context->pid == origin->pid && context->window == origin->window
            && context->focus == origin->focus;
        // A literal receipt may have left a selection where the user types next.
        const bool selectionUnknown = origin->transport == Transport::LiteralReceipt
            && (!context
                || (!sourceCleanupOnly && context->pid == origin->pid && context->window == origin->window
                    && !context->focusKnown));
        if (selectionUnknown)
            openEpisodeUnlessCleanedUp();
        else
            unknownMarker.disarm();
        if (mutations)
            mutations->cancelForContextChange(sourceCleanupOnly);
    }
    // 3. An episode ends once a known focus elsewhere is published.
    if (!activeTransaction && episodeOpen() && context && context->focusKnown && origin
        && (context->pid != origin->pid || context->window != origin->window || context->focus != origin->focus)) {
        unknownMarker.disarm();
        mutations.reset();
        origin.reset();
    }
    // 4.
    state.update(context);
}

void UnifiedInputTap::tapDisabled()
{
    invalidateNative(AbortReason::TapDisabled);
    revokeDestination();
    if (activeTransaction && origin && origin->transport == Transport::LiteralReceipt)
        openEpisodeUnlessCleanedUp();
    else
        unknownMarker.disarm();
    if (mutations)
        mutations->cancelForContextChange(false);
    state.reset();
}

QList<KeyEvent> UnifiedInputTap::finish()
{
    invalidateNative(AbortReason::TapDisabled);
    activeTransaction.reset();
    transactionPID.reset();
    if (!episodeOpen()) {
        mutations.reset();
        origin.reset();
    }
    state.reset();
    return {};
}

void UnifiedInputTap::dismissByUser()
{
    state.reset();
    if (!activeTransaction)
        return;
    interrupted = true;
    interruption->store(1);
    if (mutations)
        mutations->cancelForContextChange(true); // the user's own dismissal still lets the poster clean up
}

void UnifiedInputTap::rejectBeforeTransport(const QUuid& requestID)
{
    state.rejectProposal(requestID);
    if (activeTransaction != requestID)
        return;
    if (mutations)
        mutations->cancelForContextChange(false);
    activeTransaction.reset();
    transactionPID.reset();
    mutations.reset();
    origin.reset();
    sourceCleanupOnly = false;
    unknownMarker.disarm();
}

bool UnifiedInputTap::begin(const UnifiedInputState::Request& request, double now)
{
    if (activeTransaction || state.request != request || request.deadline < now)
        return false;
    activeTransaction = request.id;
    transactionPID = request.view.context.pid;
    origin = request.view.context;
    sourceCleanupOnly = false;
    unknownMarker.disarm(); // a new delivery closes any open episode
    interrupted = false;
    interruption->store(0);
    destinationRevoked->store(0);
    return true;
}

bool UnifiedInputTap::finishLegacy(const QUuid& requestID)
{
    if (activeTransaction != requestID)
        return false;
    activeTransaction.reset();
    transactionPID.reset();
    if (!episodeOpen()) {
        mutations.reset();
        origin.reset();
    }
    if (state.request && state.request->id == requestID)
        state.reset();
    return true;
}

} // namespace pictokey
