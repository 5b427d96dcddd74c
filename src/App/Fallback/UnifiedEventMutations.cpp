#include "App/Fallback/UnifiedEventMutations.h"

#include "App/Fallback/LineOwnedComposition.h"
#include "App/OwnEventMarkers.h"
#include "Foundation/MainQueue.h"
#include "Foundation/Semaphore.h"
#include "Foundation/SerialQueue.h"
#include "Platform/EventPoster.h"
#include "Platform/Platform.h"

#include <map>
#include <set>

namespace pictokey {

// Everything the queued work needs: it holds the core, so an item queued
// before the object went away still runs against live state.
struct UnifiedEventMutations::Core {
    int32_t pid = 0;
    Validity destinationValid;
    Validity fresh;
    Validity cleanupValid;
    KeyPoster postKey;
    UnicodePoster postUnicode;
    PhysicalPoster postPhysical;
    MainQueue* mainQueue = nullptr;
    std::function<void(const KeyEvent&)> onUnreplayedEvent = [](const KeyEvent&) {};

    const LifecycleGatePtr cancellation = std::make_shared<LineOwnedLifecycleGate>();
    const LifecycleGatePtr pendingReplay = std::make_shared<LineOwnedLifecycleGate>();
    const LifecycleGatePtr recipientCleanup = std::make_shared<LineOwnedLifecycleGate>();
    const LifecycleGatePtr cleanup = std::make_shared<LineOwnedLifecycleGate>();
    const LifecycleGatePtr postedChords = std::make_shared<LineOwnedLifecycleGate>();
    const LifecycleGatePtr postedTexts = std::make_shared<LineOwnedLifecycleGate>();

    // Touched on the queue only.
    // The Shift+Left presses posted since the selection last changed otherwise; one that was
    // refused may still have selected, and the extent is then unknown.
    int selectionExtent = 0;
    bool extentUnknown = false;
    // Keys a replay pressed whose key up it has not posted: the desktop keeps them down until the same
    // device lets them go, and the user's own key up is no such thing.
    std::map<int64_t, KeyEvent> heldReleases; // key code -> its prepared key up
    std::set<int64_t> releasedEarly;          // codes whose key up went out before the user's came

    // Declared last: destroyed first, so the thread ends before the state it works on.
    std::unique_ptr<SerialQueue> queue;

    bool cancelled() const { return cancellation->load() != 0; }

    void async(std::function<void()> work) { queue->async(std::move(work)); }

    void toMain(std::function<void()> work) const { mainQueue->post(std::move(work)); }

    bool selectionPosted() const { return selectionExtent > 0 || extentUnknown; }

    // Takes back the Shift+Left presses one by one, so the caret stands where the selection began (the
    // token's or the value's end) in every editor: some move a collapsing Right Arrow from the caret,
    // not to the selection's end. An unknown extent gets one Right Arrow. A refused post leaves the
    // rest marked, so a later clean-up tries again.
    void collapseSelection()
    {
        if (extentUnknown) {
            if (postKey(KeyCode::RightArrow, 0, pid)) {
                extentUnknown = false;
                selectionExtent = 0;
            }
            return;
        }
        while (selectionExtent > 0 && postKey(KeyCode::RightArrow, EventFlag::Shift, pid))
            --selectionExtent;
    }

    void selectionReplaced()
    {
        selectionExtent = 0;
        extentUnknown = false;
    }

    // The user's key up (or modifier release) of a key whose key up this object posted already.
    bool releasedBefore(const KeyEvent& event)
    {
        const std::optional<bool> press = pressOf(event);
        return press && !*press && !heldReleases.contains(event.keyCode) && releasedEarly.erase(event.keyCode) > 0;
    }

    // Follows what a posted copy of a user's event left down.
    void notePosted(const KeyEvent& copy)
    {
        const std::optional<bool> press = pressOf(copy);
        if (!press)
            return;
        if (*press) {
            heldReleases[copy.keyCode] = releaseOf(copy);
            releasedEarly.erase(copy.keyCode);
        } else {
            heldReleases.erase(copy.keyCode);
            releasedEarly.erase(copy.keyCode);
        }
    }

    // Gives a user's event back to its destination; a refused one goes to onUnreplayedEvent. A key up
    // that was refused still went out wherever the focus is (see postPhysical): the key is not held.
    void replay(const KeyEvent& event)
    {
        if (releasedBefore(event))
            return;
        KeyEvent copy = event.copy();
        copy.setIntegerValueField(EventField::EventSourceUserData, OwnEventMarker::synthesized);
        const bool posted = postPhysical(copy, pid);
        if (posted || pressOf(copy) == false)
            notePosted(copy);
        if (!posted)
            onUnreplayedEvent(event);
    }

    // A user's key up that may not be replayed still lets go of the key a replay pressed.
    void releaseOnly(const KeyEvent& event)
    {
        auto it = heldReleases.find(event.keyCode);
        if (pressOf(event) != false || it == heldReleases.end())
            return;
        const KeyEvent release = it->second;
        heldReleases.erase(it);
        postPhysical(release, pid);
    }

    // Posts the key ups of the keys replays left down, in ascending code order. The user's own key
    // ups, when they come later, are then not posted a second time.
    void releaseHeldKeys()
    {
        while (!heldReleases.empty()) {
            auto it = heldReleases.begin();
            const int64_t code = it->first;
            const KeyEvent release = it->second;
            heldReleases.erase(it);
            postPhysical(release, pid);
            releasedEarly.insert(code);
        }
    }

    // The clean-up at the recipient: collapse a posted selection, once.
    void recipientStep()
    {
        if (recipientCleanup->load() == 1) {
            if (selectionPosted())
                collapseSelection();
            recipientCleanup->store(2);
        }
    }

    // Counts a queued clean-up or replay as done; true for the one that leaves nothing queued. The last
    // one first lets go of every key the replays pressed: a user's key up that comes after it passes by
    // itself, so it never reaches the device the replays pressed on.
    bool finishPending()
    {
        if (pendingReplay->load() == 1)
            releaseHeldKeys();
        return pendingReplay->add(-1) == 0;
    }

    int replayTail(const QList<KeyEvent>& events, const Validity& finalValid);

    static std::optional<bool> pressOf(const KeyEvent& event);
    static KeyEvent releaseOf(const KeyEvent& press);
};

namespace {

bool isKeyEvent(const KeyEvent& event)
{
    return event.type == EventType::KeyDown || event.type == EventType::KeyUp;
}

// The modifier a modifier key holds while down (none for Caps Lock, which toggles).
EventFlags modifierRole(int64_t keyCode)
{
    switch (keyCode) {
    case KeyCode::Shift:
    case KeyCode::RightShift: return EventFlag::Shift;
    case KeyCode::Control:
    case KeyCode::RightControl: return EventFlag::Control;
    case KeyCode::Option:
    case KeyCode::RightOption: return EventFlag::Option;
    case KeyCode::Command:
    case KeyCode::RightCommand: return EventFlag::Command;
    case KeyCode::Function: return EventFlag::SecondaryFn;
    default: return 0;
    }
}

} // namespace

// Whether the event presses its key (true) or lets it go (false); nothing for other events.
std::optional<bool> UnifiedEventMutations::Core::pressOf(const KeyEvent& event)
{
    if (event.type == EventType::KeyDown)
        return true;
    if (event.type == EventType::KeyUp)
        return false;
    if (event.type == EventType::FlagsChanged) {
        if (const EventFlags role = modifierRole(event.keyCode))
            return (event.flags & role) != 0;
    }
    return std::nullopt;
}

// The event that lets go of what the given press holds down.
KeyEvent UnifiedEventMutations::Core::releaseOf(const KeyEvent& press)
{
    KeyEvent release = press;
    release.text.clear();
    release.autorepeat = false;
    if (press.type == EventType::KeyDown)
        release.type = EventType::KeyUp;
    else
        release.flags &= ~modifierRole(press.keyCode);
    return release;
}

namespace {

// The delivery's own checks fail when missing; a caller's extra check holds when it gave none.
bool passes(const UnifiedEventMutations::Validity& check)
{
    return check && check();
}
bool passesExtra(const UnifiedEventMutations::Validity& check)
{
    return !check || check();
}

} // namespace

int UnifiedEventMutations::Core::replayTail(const QList<KeyEvent>& events, const Validity& finalValid)
{
    int consumed = 0;
    for (const KeyEvent& event : events) {
        if (cancelled() || !passes(fresh) || cancelled() || !passesExtra(finalValid) || cancelled())
            break;
        if (event.flags & EventFlag::Chord)
            break; // a shortcut and everything after it stay with the user
        if (isKeyEvent(event) && (event.keyCode == KeyCode::Return || event.keyCode == KeyCode::KeypadEnter)) {
            ++consumed;
            continue;
        }
        if (releasedBefore(event)) {
            ++consumed; // its key up went out already
            continue;
        }
        KeyEvent copy = event.copy();
        copy.setIntegerValueField(EventField::EventSourceUserData, OwnEventMarker::synthesized);
        if (!postPhysical(copy, pid))
            break; // the desktop refused it: it and what follows were not replayed
        notePosted(copy);
        ++consumed;
    }
    releaseHeldKeys();
    return consumed;
}

UnifiedEventMutations::UnifiedEventMutations(int32_t pid, const Validity& destinationValid, Validity fresh,
                                             const Validity& cleanupValid)
    : UnifiedEventMutations(pid, destinationValid, std::move(fresh), cleanupValid, Environment())
{ }

UnifiedEventMutations::UnifiedEventMutations(int32_t pid, const Validity& destinationValid, Validity fresh,
                                             const Validity& cleanupValid, Environment environment)
    : UnifiedEventMutations(std::make_shared<Core>())
{
    Core& c = *core_;
    c.pid = pid;
    c.destinationValid = destinationValid;
    c.fresh = std::move(fresh);
    c.cleanupValid = cleanupValid ? cleanupValid : destinationValid;
    c.mainQueue = environment.mainQueue ? environment.mainQueue : &MainQueue::shared();
    std::shared_ptr<EventPoster> poster = environment.poster;
    if (!poster && Platform::hasShared())
        poster = Platform::shared().facilities().eventPoster;
    c.postKey = environment.postKey ? std::move(environment.postKey)
                                    : KeyPoster([poster](uint16_t code, EventFlags flags, int32_t target) {
                                          return poster && postKey(*poster, code, flags, target);
                                      });
    c.postUnicode = environment.postUnicode ? std::move(environment.postUnicode)
                                            : UnicodePoster([poster](const QString& text, int32_t target) {
                                                  return poster && postUnicode(*poster, text, target);
                                              });
    c.postPhysical = environment.postPhysical ? std::move(environment.postPhysical)
                                              : PhysicalPoster([poster](const KeyEvent& event, int32_t target) {
                                                    return poster && postPhysical(*poster, event, target);
                                                });
    c.queue = std::make_unique<SerialQueue>(QStringLiteral("Pictokey.unified-mutations"));
}

UnifiedEventMutations::UnifiedEventMutations(std::shared_ptr<Core> core)
    : onUnreplayedEvent(core->onUnreplayedEvent), cancellation(core->cancellation), pendingReplay(core->pendingReplay),
      recipientCleanup(core->recipientCleanup), cleanup(core->cleanup), postedChords(core->postedChords),
      postedTexts(core->postedTexts), core_(std::move(core))
{ }

UnifiedEventMutations::~UnifiedEventMutations() = default;

int32_t UnifiedEventMutations::pid() const
{
    return core_->pid;
}

bool UnifiedEventMutations::destinationValid() const
{
    return passes(core_->destinationValid);
}

bool UnifiedEventMutations::fresh() const
{
    return passes(core_->fresh);
}

bool UnifiedEventMutations::cleanupValid() const
{
    return passes(core_->cleanupValid);
}

bool UnifiedEventMutations::key(uint16_t keyCode, EventFlags flags, bool takesSelection)
{
    if (isCancelled())
        return false;
    core_->async([core = core_, keyCode, flags, takesSelection] {
        if (core->cancelled())
            return;
        const bool valid = keyCode == KeyCode::RightArrow ? passes(core->destinationValid) : passes(core->fresh);
        if (!valid)
            return;
        const bool extends = keyCode == KeyCode::LeftArrow;
        if (!core->postKey(keyCode, flags, core->pid)) {
            if (extends)
                core->extentUnknown = true; // a refused one may still have selected
            return;
        }
        if (extends && (flags & EventFlag::Shift))
            ++core->selectionExtent;
        else if (extends || keyCode == KeyCode::RightArrow || takesSelection)
            core->selectionReplaced();
        if (flags & EventFlag::Command)
            core->postedChords->add(1);
    });
    return true;
}

bool UnifiedEventMutations::unicode(const QString& text)
{
    if (isCancelled())
        return false;
    core_->async([core = core_, text] {
        if (!core->cancelled() && passes(core->fresh) && core->postUnicode(text, core->pid)) {
            core->selectionReplaced(); // the text took the selection's place, or stands at the caret
            core->postedTexts->add(1);
        }
    });
    return true;
}

bool UnifiedEventMutations::prepareComposition(uint16_t backward, uint16_t forward)
{
    if (isCancelled())
        return false;
    core_->async([core = core_, backward, forward] {
        if (core->cancelled() || !(passes(core->fresh)))
            return;
        if (core->postKey(backward, EventFlag::Control, core->pid) && passes(core->cleanupValid))
            core->postKey(forward, EventFlag::Control, core->pid);
    });
    return true;
}

void UnifiedEventMutations::trackedPair(const KeyEvent& down, const KeyEvent& up, EventTapLocation location,
                                        LocationPoster post, Validity additionalValid, Validity finalValid,
                                        std::function<void(bool, bool)> completion)
{
    core_->async([core = core_, down, up, location, post = std::move(post),
                  additionalValid = std::move(additionalValid), finalValid = std::move(finalValid),
                  completion = std::move(completion)] {
        auto report = [&](bool downPosted, bool upPosted) {
            if (completion)
                core->toMain([completion, downPosted, upPosted] { completion(downPosted, upPosted); });
        };
        const bool allowed = !core->cancelled() && passes(core->fresh) && passesExtra(additionalValid)
            && !core->cancelled() && passesExtra(finalValid) && !core->cancelled();
        if (!allowed || !post || !post(down, location)) {
            report(false, false);
            return;
        }
        report(true, post(up, location));
    });
}

void UnifiedEventMutations::afterTrackedDrain(std::function<void()> body)
{
    core_->async([core = core_, body = std::move(body)] {
        if (body)
            core->toMain(body);
    });
}

void UnifiedEventMutations::replayNativeTail(const QList<KeyEvent>& events, Validity finalValid,
                                             std::function<void(int)> completion)
{
    core_->async([core = core_, events, finalValid = std::move(finalValid), completion = std::move(completion)] {
        const int consumed = core->replayTail(events, finalValid);
        if (completion)
            core->toMain([completion, consumed] { completion(consumed); });
    });
}

void UnifiedEventMutations::cancelForContextChange(bool allowCleanup)
{
    cancellation->store(1);
    core_->async([core = core_, allowCleanup] {
        core->releaseHeldKeys();
        if (allowCleanup && passes(core->cleanupValid) && core->cleanup->load() == 0 && core->selectionPosted())
            core->collapseSelection();
        core->cleanup->store(1);
    });
}

bool UnifiedEventMutations::cancelTrackedAndReplay(const std::optional<KeyEvent>& event)
{
    cancellation->store(1);
    if (!event || core_->pid <= 0 || event->targetPid != core_->pid)
        return false;
    pendingReplay->add(1);
    core_->async([core = core_, copy = event->copy()] {
        core->replay(copy);
        core->cleanup->store(1);
        core->finishPending();
    });
    return true;
}

bool UnifiedEventMutations::enqueueReplay(const KeyEvent& event, Validity valid)
{
    if (cleanup->load() != 0 && pendingReplay->load() == 0)
        return false; // the clean-up is over and nothing waits: the event passes by itself
    pendingReplay->add(1);
    core_->async([core = core_, copy = event.copy(), valid = std::move(valid)] {
        if (passes(valid)) {
            if (core->cleanup->load() == 0 && core->selectionPosted())
                core->collapseSelection();
            core->replay(copy);
        } else if (Core::pressOf(copy) == false) {
            core->releaseOnly(copy); // nothing to give back, but a key a replay pressed still goes up
        } else {
            core->onUnreplayedEvent(copy);
        }
        core->cleanup->store(1);
        core->finishPending();
    });
    return true;
}

bool UnifiedEventMutations::replayWithRecipientFailsafe(const KeyEvent& event, std::function<void()> completion)
{
    cancellation->store(1);
    if (core_->pid <= 0 || event.targetPid != core_->pid)
        return false;
    if (recipientCleanup->load() == 2 && pendingReplay->load() == 0) {
        if (completion)
            completion();
        return false;
    }
    recipientCleanup->compareAndSwap(0, 1);
    pendingReplay->add(1);
    core_->async([core = core_, copy = event.copy(), completion = std::move(completion)] {
        core->recipientStep();
        core->replay(copy);
        if (core->finishPending() && completion)
            completion();
    });
    return true;
}

void UnifiedEventMutations::cleanupAtReliableRecipient(std::function<void()> completion)
{
    cancellation->store(1);
    recipientCleanup->compareAndSwap(0, 1);
    pendingReplay->add(1);
    core_->async([core = core_, completion = std::move(completion)] {
        core->recipientStep();
        if (core->finishPending() && completion)
            completion();
    });
}

bool UnifiedEventMutations::waitUntilQueuedWorkRan(double seconds) const
{
    auto done = std::make_shared<Semaphore>(0);
    core_->async([done] { done->signal(); });
    return done->waitFor(seconds);
}

bool UnifiedEventMutations::postKey(EventPoster& poster, uint16_t keyCode, EventFlags flags, int32_t pid)
{
    const auto source = poster.createSource(EventSourceStateID::Private);
    if (!source)
        return false;
    auto down = poster.createKeyboardEvent(source, keyCode, true);
    auto up = poster.createKeyboardEvent(source, keyCode, false);
    if (!down || !up)
        return false;
    for (KeyEvent* event : {&*down, &*up}) {
        event->flags = flags;
        event->setIntegerValueField(EventField::EventSourceUserData, OwnEventMarker::synthesized);
    }
    if (!poster.postToPid(pid, *down))
        return false;
    if (!poster.postToPid(pid, *up))
        poster.post(EventTapLocation::Session, *up); // the focus moved between the two: never leave the key down
    return true;
}

bool UnifiedEventMutations::postUnicode(EventPoster& poster, const QString& text, int32_t pid)
{
    if (text.isEmpty() || text.size() > maximumUnicodeLength || !LineOwnedComposition::Candidate::safe(text))
        return false;
    const auto source = poster.createSource(EventSourceStateID::Private);
    if (!source)
        return false;
    auto down = poster.createKeyboardEvent(source, KeyCode::A, true);
    auto up = poster.createKeyboardEvent(source, KeyCode::A, false);
    if (!down || !up)
        return false;
    down->keyboardSetUnicodeString(text); // the text rides on the key down only
    for (KeyEvent* event : {&*down, &*up})
        event->setIntegerValueField(EventField::EventSourceUserData, OwnEventMarker::synthesized);
    if (!poster.postToPid(pid, *down))
        return false;
    if (!poster.postToPid(pid, *up))
        poster.post(EventTapLocation::Session, *up); // as for a key: never leave it down
    return true;
}

bool UnifiedEventMutations::postPhysical(EventPoster& poster, const KeyEvent& event, int32_t pid)
{
    KeyEvent copy = event.copy();
    copy.text.clear(); // by key code: the destination's layout and input method make the text again
    copy.setIntegerValueField(EventField::EventSourceUserData, OwnEventMarker::synthesized);
    if (poster.postToPid(pid, copy))
        return true;
    if (copy.type == EventType::KeyUp)
        poster.post(EventTapLocation::Session, copy);
    return false;
}

} // namespace pictokey
