#include "App/Fallback/UnifiedInputState.h"

#include "Platform/Keyboard.h"

namespace pictokey {

namespace {

bool isReturnKey(int64_t code)
{
    return code == KeyCode::Return || code == KeyCode::KeypadEnter;
}

// Query text: printable ASCII without the space.
bool isQueryText(const QString& text)
{
    if (text.isEmpty())
        return false;
    for (const QChar c : text) {
        if (c.unicode() < 0x21 || c.unicode() > 0x7E)
            return false;
    }
    return true;
}

} // namespace

bool UnifiedInputState::Context::matches(const Context& other) const
{
    return pid == other.pid && window == other.window && source == other.source && focus == other.focus
        && transport == other.transport && physicalEpoch == other.physicalEpoch && windowNumber == other.windowNumber;
}

bool UnifiedInputState::Request::matches(const QString& query,
                                         const QList<LineOwnedComposition::Candidate>& candidates) const
{
    if (view.literal != query || view.selected < 0 || view.selected >= view.candidates.size())
        return false;
    const auto& chosen = view.candidates[view.selected];
    if (chosen.value != value)
        return false;
    for (const auto& row : candidates) {
        if (row.id == chosen.id && row.value == value)
            return true;
    }
    return false;
}

std::optional<UnifiedInputState::Transport>
UnifiedInputState::fallbackTransport(bool isLine, std::optional<InputSourceType> sourceType)
{
    if (!sourceType)
        return std::nullopt;
    switch (*sourceType) {
    case InputSourceType::KeyboardLayout: return isLine ? Transport::LineTrackedPaste : Transport::LiteralReceipt;
    case InputSourceType::KeyboardInputMode:
    case InputSourceType::KeyboardInputMethodWithoutModes:
    case InputSourceType::KeyboardInputMethodModeEnabled:
        if (isLine)
            return Transport::LineNativeQuery;
        return std::nullopt;
    case InputSourceType::Other: return std::nullopt;
    }
    return std::nullopt;
}

bool UnifiedInputState::isTrigger(const QString& text) const
{
    return !text.isEmpty() && triggers_.forms().contains(text);
}

void UnifiedInputState::openView(const QUuid& epoch, const QString& literal)
{
    ++revision;
    view = ViewState{epoch, revision, context.value_or(Context()), literal, 0, {}};
    ack.reset();
    request.reset();
}

bool UnifiedInputState::key(int64_t code, const QString& text, int32_t pid, bool shortcut, double now)
{
    // 1. The repeats of a Return or keypad Enter that made a choice.
    if (isReturnKey(code) && held.contains(code))
        return true;
    if (shortcut) {
        reset();
        return false;
    }
    // Keys into a native query destination belong to its capture.
    if (!context || context->transport == Transport::LineNativeQuery || context->pid != pid || context->expires < now) {
        reset();
        return false;
    }
    if (isReturnKey(code) && view) {
        // An acknowledged view without candidates can never make a request: the Return is the
        // user's (a message sent, a line ended), not a choice.
        if (ack == view && view->candidates.isEmpty()) {
            reset();
            return false;
        }
        held.insert(code);
        const ViewState displayed = *view;
        chooseDisplayedCandidate(displayed.selected, displayed, now);
        return true;
    }
    if (code == KeyCode::Escape) {
        const bool open = view.has_value();
        reset();
        return open;
    }
    if ((code == KeyCode::DownArrow || code == KeyCode::UpArrow) && view && !view->candidates.isEmpty()) {
        const int count = int(view->candidates.size());
        const int step = code == KeyCode::DownArrow ? 1 : count - 1;
        select((view->selected + step) % count);
        return true;
    }
    if (code == KeyCode::Delete && view) {
        // The literal is a trigger and printable ASCII, one UTF-16 unit per character.
        QString literal = view->literal;
        literal.chop(1);
        if (literal.isEmpty()) {
            reset();
        } else {
            const QUuid epoch = view->epoch;
            openView(epoch, literal);
        }
        return false;
    }
    if (isTrigger(text)) {
        openView(QUuid::createUuid(), text);
        return false;
    }
    if (!view)
        return false;
    // Trigger forms and query characters are one UTF-16 unit each, so units count characters.
    if (!isQueryText(text) || view->literal.size() + text.size() > maximumLiteralLength) {
        reset();
        return false;
    }
    const QUuid epoch = view->epoch;
    openView(epoch, view->literal + text);
    return false;
}

void UnifiedInputState::reset()
{
    ++revision;
    view.reset();
    ack.reset();
    request.reset();
}

void UnifiedInputState::setTriggers(const TriggerSet& newTriggers)
{
    const bool changed = newTriggers != triggers_;
    triggers_ = newTriggers;
    if (!changed || !view)
        return;
    for (const QString& form : newTriggers.forms()) {
        if (view->literal.startsWith(form))
            return;
    }
    reset();
}

void UnifiedInputState::update(const std::optional<Context>& newContext)
{
    if (context && (!newContext || !newContext->matches(*context)))
        reset();
    context = newContext;
}

void UnifiedInputState::acknowledge(const ViewState& shown, double now)
{
    if (!view || request)
        return;
    if (shown.epoch != view->epoch || shown.revision != view->revision || shown.literal != view->literal
        || shown.selected != view->selected)
        return;
    view = shown;
    ack = shown;
    ackTime = now;
}

void UnifiedInputState::select(int index)
{
    if (!view || request || index < 0 || index >= view->candidates.size())
        return;
    ++revision;
    view->selected = index;
    view->revision = revision;
    ack.reset();
}

bool UnifiedInputState::chooseDisplayedCandidate(int index, const ViewState& displayed, double now)
{
    if (request || !context || !displayed.context.matches(*context) || context->expires < now)
        return false;
    if (view != displayed || ack != displayed)
        return false;
    if (!(ackTime <= now && now - ackTime < acknowledgementAge))
        return false;
    if (index < 0 || index >= displayed.candidates.size())
        return false;

    ViewState chosen = displayed;
    chosen.selected = index;
    view = chosen;

    std::optional<QString> variant;
    if (triggers_.allowsFullWidth && !displayed.literal.isEmpty()) {
        const QString first = displayed.literal.left(1);
        const QString full = TriggerSet::fullWidth(triggers_.half);
        const QString other = first == triggers_.half ? full : triggers_.half;
        if ((first == triggers_.half || first == full) && other != first)
            variant = other + displayed.literal.mid(1);
    }
    request = Request{QUuid::createUuid(), chosen, displayed.candidates[index].value, now + requestWindow, variant};
    return true;
}

bool UnifiedInputState::rejectProposal(const QUuid& id)
{
    if (!request || request->id != id)
        return false;
    reset();
    return true;
}

bool UnifiedFocusObservationPolicy::observe(bool windowChanged, Focus focus, bool readableNow)
{
    if (windowChanged) {
        *this = {};
        return true;
    }
    switch (focus) {
    case Focus::None: {
        const bool renew = hadElement;
        *this = {};
        return renew;
    }
    case Focus::Same:
        if (hadElement) {
            const bool renew = readable != readableNow;
            readable = readableNow;
            return renew;
        }
        break;
    case Focus::Other: break;
    }
    *this = {true, readableNow};
    return true;
}

} // namespace pictokey
