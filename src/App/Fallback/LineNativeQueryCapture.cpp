#include "App/Fallback/LineNativeQueryCapture.h"

#include "App/Fallback/UnifiedInputTap.h"

using namespace Qt::StringLiterals;

namespace pictokey {

QString toString(LineNativeQueryCapture::AbortReason reason)
{
    using R = LineNativeQueryCapture::AbortReason;
    switch (reason) {
    case R::ContextChanged: return u"contextChanged"_s;
    case R::ForeignInput: return u"foreignInput"_s;
    case R::Overflow: return u"overflow"_s;
    case R::TapDisabled: return u"tapDisabled"_s;
    case R::Timeout: return u"timeout"_s;
    case R::DeliveryFailed: return u"deliveryFailed"_s;
    }
    return {};
}

int LineNativeQueryCapture::count() const
{
    return int(events.size()) + (inFlight ? int(inFlight->events.size()) : 0);
}

void LineNativeQueryCapture::track(EventType type, const KeyEvent& event)
{
    const int64_t code = event.integerValueField(EventField::KeyboardEventKeycode);
    if (type == EventType::KeyUp)
        held.remove(code);
    else if (type == EventType::KeyDown)
        held.insert(code);
}

bool LineNativeQueryCapture::append(EventType type, const KeyEvent& event, int32_t ownPID)
{
    if (!opening || phase == Phase::Retained || count() >= capacity)
        return false;
    track(type, event);
    if (event.integerValueField(EventField::EventTargetUnixProcessID) == ownPID)
        observedOwnTarget = true;
    events.append(event.copy());
    return true;
}

bool LineNativeQueryCapture::appendRetained(EventType type, const KeyEvent& event)
{
    if (!opening || phase != Phase::Retained || !retainedOwnCapture || count() >= capacity)
        return false;
    track(type, event);
    events.append(event.copy());
    return true;
}

std::optional<LineNativeQueryCapture::Drain> LineNativeQueryCapture::take(const QUuid& sessionID, bool panelReady)
{
    if (!isOpen(sessionID))
        return std::nullopt;
    if (panelReady)
        ready = true;
    if (phase == Phase::Closing || phase == Phase::Retained)
        return Drain{std::nullopt, false, true};
    if (ready && !inFlight) {
        if (!events.isEmpty()) {
            Batch batch{sessionID, QUuid::createUuid(), events};
            events.clear();
            inFlight = batch;
            phase = Phase::Draining;
            return Drain{batch, false, false};
        }
        if (observedOwnTarget)
            phase = Phase::Live;
    }
    return Drain{std::nullopt, phase == Phase::Live, false};
}

bool LineNativeQueryCapture::acknowledge(const QUuid& batchID, int processed)
{
    if (!inFlight || inFlight->id != batchID || processed < 0 || processed > inFlight->events.size())
        return false;
    for (int i = 0; i < processed; ++i) {
        const KeyEvent& event = inFlight->events[i];
        const int64_t code = event.integerValueField(EventField::KeyboardEventKeycode);
        if (event.type == EventType::KeyUp)
            ownedHeld.remove(code);
        else if (event.type == EventType::KeyDown)
            ownedHeld.insert(code);
    }
    deliveredCount += processed;
    QList<KeyEvent> rest = inFlight->events.mid(processed);
    rest.append(events);
    events = std::move(rest);
    inFlight.reset();
    return true;
}

std::optional<LineNativeQueryCapture::Closing> LineNativeQueryCapture::close(const QUuid& sessionID)
{
    if (!isOpen(sessionID) || inFlight)
        return std::nullopt;
    phase = Phase::Closing;
    QList<KeyEvent> tail;
    for (const KeyEvent& event : std::as_const(events)) {
        const int64_t code = event.integerValueField(EventField::KeyboardEventKeycode);
        const bool key = event.type == EventType::KeyDown || event.type == EventType::KeyUp;
        if (key && ownedHeld.contains(code)) {
            if (event.type == EventType::KeyUp)
                ownedHeld.remove(code);
            continue;
        }
        tail.append(event);
    }
    events.clear();
    return Closing{*opening, tail, ownedHeld, deliveredCount};
}

std::optional<QList<KeyEvent>> LineNativeQueryCapture::finishOrTakeTail(const QUuid& sessionID)
{
    if (!isOpen(sessionID) || inFlight || phase != Phase::Closing)
        return std::nullopt;
    if (!events.isEmpty()) {
        QList<KeyEvent> taken = std::move(events);
        events.clear();
        return taken;
    }
    *this = LineNativeQueryCapture();
    return QList<KeyEvent>();
}

void LineNativeQueryCapture::finish(const QUuid& sessionID, bool retain)
{
    if (!isOpen(sessionID))
        return;
    if (retain) {
        phase = Phase::Retained;
        retainedOwnCapture = false;
    } else {
        *this = LineNativeQueryCapture();
    }
}

QList<KeyEvent> LineNativeQueryCapture::pendingEvents() const
{
    QList<KeyEvent> all = inFlight ? inFlight->events : QList<KeyEvent>();
    all.append(events);
    return all;
}

// The tail policy

LineNativeTailPolicy::Action LineNativeTailPolicy::plan(const QList<KeyEvent>& tail, const TriggerSet& triggers,
                                                        bool allowRearm)
{
    if (tail.isEmpty())
        return Action::empty();
    if (allowRearm) {
        for (qsizetype i = 0; i < tail.size(); ++i) {
            if (UnifiedInputTap::isNativeTrigger(tail[i], triggers))
                return i == 0 ? Action::rearm() : Action::replay(int(i));
        }
    }
    return Action::replay(int(tail.size()));
}

bool LineNativeTailPolicy::acknowledge(QList<KeyEvent>& tail, int submitted, int processed)
{
    if (submitted < 0 || submitted > tail.size() || processed < 0 || processed > submitted)
        return false;
    tail.remove(0, processed);
    return submitted == processed;
}

} // namespace pictokey
