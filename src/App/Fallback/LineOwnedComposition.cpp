#include "App/Fallback/LineOwnedComposition.h"

namespace pictokey {

bool LineOwnedComposition::Candidate::safe(const QString& value)
{
    for (const char32_t scalar : value.toUcs4()) {
        if (scalar < 0x20 || (scalar >= 0x7F && scalar <= 0x9F) || scalar == 0x2028 || scalar == 0x2029)
            return false;
    }
    return true;
}

bool LineOwnedComposition::receive(const Event& event, int32_t pid, double now)
{
    Q_UNUSED(pid);
    Q_UNUSED(now);
    switch (event.kind) {
    case Event::Kind::KeyUp: {
        const bool held = heldEnterCodes.remove(event.keyCode);
        const bool swallowed = swallowedKeyUps.remove(event.keyCode);
        return held || swallowed;
    }
    case Event::Kind::KeyDown:
        if ((event.keyCode == KeyCode::Return || event.keyCode == KeyCode::KeypadEnter) && !heldEnterCodes.isEmpty()) {
            heldEnterCodes.insert(event.keyCode);
            return true;
        }
        // A session opens only on a destination context, which nothing in this system supplies.
        return false;
    case Event::Kind::PointerDown:
    case Event::Kind::FlagsChanged: return false;
    }
    return false;
}

void LineOwnedComposition::retire()
{
    if (session_) {
        if (session_->phase == Phase::Posted) {
            session_.reset();
        } else {
            session_->phase = Phase::Retained;
            session_->message = retiredMessage;
            session_->pending.reset();
            session_->acknowledgedRevision.reset();
            session_->protectsEnter = false;
            ++session_->revision;
        }
    }
    context.reset();
}

std::optional<LineOwnedComposition::Snapshot> LineOwnedComposition::snapshot() const
{
    if (!session_)
        return std::nullopt;
    Snapshot s;
    s.epoch = session_->epoch;
    s.revision = session_->revision;
    s.context = session_->origin;
    s.original = session_->original;
    s.query = session_->original.isEmpty() ? QString() : session_->original.mid(1);
    s.phase = session_->phase;
    s.selectedIndex = session_->selectedIndex;
    s.candidates = session_->candidates;
    s.message = session_->message;
    s.pendingCommit = session_->pending;
    return s;
}

} // namespace pictokey
