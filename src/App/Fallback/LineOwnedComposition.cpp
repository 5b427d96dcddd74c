#include "App/Fallback/LineOwnedComposition.h"

#include <algorithm>

namespace pictokey {

namespace {

bool isReturnKey(int64_t code)
{
    return code == KeyCode::Return || code == KeyCode::KeypadEnter;
}

bool isKeywordCharacter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

} // namespace

const QList<QString>& LineOwnedComposition::Messages::all()
{
    static const QList<QString> messages{typeKeyword, notReady,
                                         verifying,   updating,
                                         focusMoved,  shortcutOrSourceSwitch,
                                         unknownKey,  shortcut,
                                         leftLine,    verificationExpired,
                                         cancelled,   navigation,
                                         limit,       notKeyword,
                                         retired};
    return messages;
}

bool LineOwnedComposition::Candidate::safe(const QString& value)
{
    for (const char32_t scalar : value.toUcs4()) {
        if (scalar < 0x20 || (scalar >= 0x7F && scalar <= 0x9F) || scalar == 0x2028 || scalar == 0x2029)
            return false;
    }
    return true;
}

bool LineOwnedComposition::isPermittedSource(const QString& sourceID)
{
    return sourceID == QStringLiteral("com.apple.keylayout.ABC")
        || sourceID == QStringLiteral("com.apple.keylayout.US");
}

bool LineOwnedComposition::receive(const Event& event, int32_t pid, double now)
{
    switch (event.kind) {
    case Event::Kind::KeyUp: {
        const bool held = heldEnterCodes.remove(event.keyCode);
        const bool swallowed = swallowedKeyUps.remove(event.keyCode);
        return held || swallowed;
    }
    case Event::Kind::PointerDown:
        if (!event.inOwnProcess)
            retain(Messages::focusMoved, false, false);
        return false;
    case Event::Kind::FlagsChanged: retain(Messages::shortcutOrSourceSwitch, false, false); return false;
    case Event::Kind::KeyDown: return keyDown(event, pid, now);
    }
    return false;
}

bool LineOwnedComposition::isEditingFor(int32_t pid) const
{
    return session_ && session_->phase == Phase::Editing && session_->origin.pid == pid;
}

bool LineOwnedComposition::destinationHolds(double now) const
{
    const Context& origin = session_->origin;
    return context && origin.pid > 0 && context->pid == origin.pid && context->windowID == origin.windowID
        && context->sourceID == origin.sourceID && isPermittedSource(context->sourceID) && !(context->expiresAt < now);
}

bool LineOwnedComposition::keyDown(const Event& event, int32_t pid, double now)
{
    const int64_t code = event.keyCode;
    if (isReturnKey(code) && !heldEnterCodes.isEmpty()) {
        heldEnterCodes.insert(code);
        return true;
    }
    if (code > 127) {
        retain(Messages::unknownKey, false, false);
        return false;
    }
    if (event.shortcut) {
        retain(Messages::shortcut, false, false);
        return false;
    }
    if (session_ && session_->origin.pid != pid) {
        retain(Messages::leftLine, false, false);
        return false;
    }
    const bool colon = !event.unreadable && event.character == ':' && !event.autorepeat;
    if (session_ && session_->phase == Phase::Posted) {
        if (!colon)
            return false;
        session_.reset();
    }
    if (!session_) {
        if (!colon || !context || context->pid != pid || context->pid <= 0 || !isPermittedSource(context->sourceID)
            || context->expiresAt < now)
            return false;
        Session opened;
        opened.epoch = QUuid::createUuid();
        opened.origin = *context;
        opened.original = QStringLiteral(":");
        opened.message = Messages::typeKeyword;
        opened.protectsEnter = true;
        session_ = opened;
        swallowedKeyUps.insert(code);
        return true;
    }

    Session& s = *session_;
    if (isReturnKey(code)) {
        if (s.phase == Phase::Editing) {
            heldEnterCodes.insert(code);
            const bool ready = !s.pending && destinationHolds(now) && s.acknowledgedRevision == s.revision
                && now - s.acknowledgedAt <= acknowledgementAge && s.selectedIndex >= 0
                && s.selectedIndex < s.candidates.size();
            if (ready) {
                const Candidate& chosen = s.candidates[s.selectedIndex];
                s.pending = Commit{QUuid::createUuid(), s.epoch,   s.revision,        s.origin,
                                   chosen.value,        chosen.id, now + commitWindow};
                s.message = Messages::verifying;
            } else {
                s.message = Messages::notReady;
            }
            swallowedKeyUps.insert(code);
            return true;
        }
        if (s.phase == Phase::Retained && s.protectsEnter) {
            heldEnterCodes.insert(code);
            s.message = Messages::notReady;
            swallowedKeyUps.insert(code);
            return true;
        }
        return false;
    }
    if (s.phase != Phase::Editing)
        return false; // typing goes to the destination again

    if (!destinationHolds(now)) {
        retain(Messages::verificationExpired, true, false);
        return false;
    }
    s.pending.reset();
    switch (code) {
    case KeyCode::DownArrow:
    case KeyCode::UpArrow: {
        const int last = std::max(0, int(s.candidates.size()) - 1);
        s.selectedIndex = std::clamp(s.selectedIndex + (code == KeyCode::DownArrow ? 1 : -1), 0, last);
        ++s.revision;
        s.acknowledgedRevision.reset();
        swallowedKeyUps.insert(code);
        return true;
    }
    case KeyCode::Delete:
        s.original.chop(1); // trigger and printable ASCII: one unit each
        ++s.revision;
        s.acknowledgedRevision.reset();
        if (s.original.isEmpty())
            session_.reset();
        swallowedKeyUps.insert(code);
        return true;
    case KeyCode::Escape:
        retain(Messages::cancelled, false, false);
        swallowedKeyUps.insert(code);
        return true;
    default: break;
    }
    if (event.unreadable || event.character < 0x20 || event.character > 0x7E) {
        retain(Messages::navigation, false, false);
        return false;
    }
    if (s.original.size() >= maximumOriginalLength) {
        retain(Messages::limit, true, false);
        return false;
    }
    s.original.append(QLatin1Char(event.character));
    if (isKeywordCharacter(event.character)) {
        ++s.revision;
        s.acknowledgedRevision.reset();
        s.selectedIndex = 0;
        s.candidates.clear();
        s.message = Messages::updating;
    } else {
        retain(Messages::notKeyword, true, false);
    }
    swallowedKeyUps.insert(code);
    return true;
}

SwallowableKeys LineOwnedComposition::swallowableKeys() const
{
    SwallowableKeys keys;
    if (session_ && session_->phase == Phase::Editing) {
        keys.allKeys = true;
        return keys;
    }
    QList<int64_t> taken;
    for (int64_t code : heldEnterCodes)
        taken.append(code);
    for (int64_t code : swallowedKeyUps)
        taken.append(code);
    if (!heldEnterCodes.isEmpty() || (session_ && session_->phase == Phase::Retained && session_->protectsEnter))
        taken << KeyCode::Return << KeyCode::KeypadEnter;
    if (!taken.isEmpty())
        keys.add(SwallowableKeys::withAnyModifiers(taken));
    // The ":" that opens a session, on the layouts a session may open on.
    if ((!session_ || session_->phase == Phase::Posted) && context && context->pid > 0
        && isPermittedSource(context->sourceID))
        keys.add(SwallowableKeys::of({KeyCode::Semicolon}, {EventFlag::Shift}));
    return keys;
}

void LineOwnedComposition::acknowledge(const QUuid& epoch, int revision, const QList<Candidate>& candidates, double now)
{
    if (!session_ || session_->phase != Phase::Editing || session_->epoch != epoch || session_->revision != revision)
        return;
    session_->candidates = candidates;
    session_->acknowledgedRevision = revision;
    session_->acknowledgedAt = now;
}

void LineOwnedComposition::retain(const QString& message, bool protectsEnter, bool postingFailure)
{
    if (!session_ || (session_->phase == Phase::Posted && !postingFailure))
        return;
    session_->phase = Phase::Retained;
    session_->message = message;
    session_->pending.reset();
    session_->acknowledgedRevision.reset();
    session_->protectsEnter = protectsEnter;
    ++session_->revision;
}

void LineOwnedComposition::retire()
{
    if (session_) {
        if (session_->phase == Phase::Posted)
            session_.reset();
        else
            retain(Messages::retired, false, false);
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
    s.query = session_->original.mid(1);
    s.phase = session_->phase;
    s.selectedIndex = session_->selectedIndex;
    s.candidates = session_->candidates;
    s.message = session_->message;
    s.pendingCommit = session_->pending;
    return s;
}

} // namespace pictokey
