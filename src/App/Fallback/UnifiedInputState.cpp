#include "App/Fallback/UnifiedInputState.h"

namespace pictokey {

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

} // namespace pictokey
