// How the native query panel's text becomes a query and candidates, how it
// draws, sizes and places itself, and how commands and choices decide a session.
#include "App/Fallback/LineNativeQueryEditor.h"
#include "App/Fallback/LineNativeQueryPanel.h"
#include "App/Fallback/LineOwnedComposition.h"
#include "Foundation/Text.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace pictokey {

namespace {

bool isAsciiQueryCharacter(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'0' && u <= u'9') || (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || u == u'_' || u == u'-';
}

// A value that may be typed into another application.
bool keepsValue(const QString& value)
{
    return !value.isEmpty() && value.size() <= LineNativeQueryPanel::maximumValueLength
        && LineOwnedComposition::Candidate::safe(value);
}

int indexOf(const EmojiSearchResult& matches, const EmojiItem& item)
{
    for (int i = 0; i < matches.items.size(); ++i) {
        if (matches.items[i].id == item.id && matches.items[i].value == item.value)
            return i;
    }
    return -1;
}

} // namespace

std::optional<QString> LineNativeQueryPanel::triggerAtStart(const QString& text) const
{
    for (const QString& form : triggers_.forms()) {
        if (!form.isEmpty() && text.startsWith(form))
            return form;
    }
    return std::nullopt;
}

std::optional<QString> LineNativeQueryPanel::asciiQuery(const QString& text) const
{
    if (Text::graphemeCount(text) > maximumLength)
        return std::nullopt;
    const std::optional<QString> trigger = triggerAtStart(text);
    if (!trigger)
        return std::nullopt;
    const QString rest = text.mid(trigger->size());
    if (rest.isEmpty() || !std::all_of(rest.begin(), rest.end(), isAsciiQueryCharacter))
        return std::nullopt;
    return rest;
}

void LineNativeQueryPanel::textChanged()
{
    if (updatingText_ || !sessionID_ || !editor_)
        return;
    if (terminal_) {
        lateText();
        return;
    }
    updatingText_ = true;
    ++revision_;
    selected_ = 0;
    const Snapshot s = retainedSnapshot_ ? *retainedSnapshot_ : nativeSnapshot();
    if (!s.hasMarkedText && Text::graphemeCount(s.literal) > maximumLength) {
        updatingText_ = false;
        cancel(CancelReason::Overflow);
        return;
    }
    std::optional<QString> query;
    if (const std::optional<QString> trigger = triggerAtStart(s.literal)) {
        hasSeenTrigger_ = true;
        // While the input method composes anything but a plain Latin query, nothing is searched.
        if (!s.hasMarkedText || asciiQuery(s.literal))
            query = s.literal.mid(trigger->size());
    } else if (!s.hasMarkedText && (hasSeenTrigger_ || !s.literal.isEmpty())) {
        updatingText_ = false;
        cancel(CancelReason::TriggerRemoved);
        return;
    }
    matches_ = EmojiSearchResult();
    if (query) {
        const EmojiSearchResult found = search_(*query);
        for (const EmojiItem& item : found.items) {
            if (matches_.items.size() >= maximumCandidates)
                break;
            if (keepsValue(item.value))
                matches_.items.append(item);
        }
        matches_.totalCount = found.totalCount;
    }
    render();
    updatingText_ = false;
    onUpdate(*sessionID_, s);
}

void LineNativeQueryPanel::render()
{
    if (!container_ || !editor_)
        return;
    const bool marked = editor_->hasMarkedText();
    const QString shown = (retainedSnapshot_ ? *retainedSnapshot_ : nativeSnapshot()).literal;
    container_->setCount(QString::number(matches_.totalCount));
    container_->setHint(marked ? composingHint : keyboardHint);

    InlinePanel::Content content;
    content.query = shown;
    content.selectedIndex = selected_;
    content.matches = matches_;
    // A click counts only on the list of the latest text.
    const std::weak_ptr<int> alive = alive_;
    const std::optional<QUuid> session = sessionID_;
    const int revision = revision_;
    content.onChoose = [this, alive, session, revision](const EmojiItem& item) {
        if (!alive.lock() || sessionID_ != session || revision_ != revision)
            return;
        if (const int index = indexOf(matches_, item); index >= 0)
            choose(index, std::nullopt);
    };
    content.onClose = [] {};
    content.usesGlobalKeyboard = false;
    content.showsHeader = false;
    container_->setRows(content, !marked);

    const auto count = double(matches_.items.size());
    const double height = count > 0 ? rowHeight * count + rowsBase : emptyHeight;
    container_->setPreferredHeight(height);
    container_->setNeedsLayout();
    resize(height);
}

void LineNativeQueryPanel::resize(double height)
{
    if (!panel_)
        return;
    const double top = panel_->frame().maxY();
    panel_->setContentSize(Size{contentWidth, height});
    const std::optional<Rect> visible = panel_->screenVisibleFrame();
    if (!visible)
        return; // the size stays changed, the position does not
    // The upper edge stays; the panel grows and shrinks downwards, inside the screen's
    // margins (the lower bound wins where the screen is too small for both).
    double x = panel_->frame().minX();
    double y = top - height;
    x = std::max(visible->minX() + screenMargin, std::min(x, visible->maxX() - contentWidth - screenMargin));
    y = std::max(visible->minY() + screenMargin, std::min(y, visible->maxY() - height - screenMargin));
    panel_->setFrameOrigin(Point{x, y});
}

void LineNativeQueryPanel::command(Selector selector, std::optional<uint16_t> key)
{
    if (!sessionID_ || !ready_ || terminal_ || !editor_ || editor_->hasMarkedText())
        return;
    const int kept = int(matches_.items.size());
    switch (selector) {
    case Selector::InsertNewline: choose(selected_, key.value_or(KeyCode::Return)); break;
    case Selector::MoveDown:
        selected_ = std::min(selected_ + 1, std::max(kept - 1, 0));
        render();
        break;
    case Selector::MoveUp:
        selected_ = std::max(selected_ - 1, 0);
        render();
        break;
    case Selector::CancelOperation: cancel(CancelReason::UserEscape); break;
    case Selector::DeleteBackward:
    case Selector::Other: break;
    }
}

void LineNativeQueryPanel::choose(int index, std::optional<uint16_t> key)
{
    if (!sessionID_ || !ready_ || terminal_ || !editor_)
        return;
    if (editor_->hasMarkedText() || !sourceMatches())
        return;
    if (index < 0 || index >= matches_.items.size()) {
        cancel(CancelReason::NoCandidates);
        return;
    }
    const EmojiItem item = matches_.items[index];
    const Snapshot s = freeze();
    ready_ = false;
    onChoose(*sessionID_, s, Choice{item.id, item.value, key});
}

std::function<void()> LineNativeQueryPanel::asciiMarkedReturnIntent(uint16_t key,
                                                                    const std::function<bool()>& stillCurrent)
{
    if (!sessionID_ || !ready_ || terminal_ || !editor_ || !panel_ || !runtime_.ownsKeyboard(*panel_, editor_->view())
        || !sourceMatches() || selected_ < 0 || selected_ >= matches_.items.size())
        return {};
    const Snapshot before = nativeSnapshot();
    if (!before.hasMarkedText)
        return {};
    const std::optional<QString> query = asciiQuery(before.literal);
    if (!query)
        return {};
    const EmojiItem item = matches_.items[selected_];
    const std::weak_ptr<int> alive = alive_;
    const std::weak_ptr<Editor> weakEditor = editor_;
    const QUuid id = *sessionID_;
    return [this, alive, weakEditor, id, stillCurrent, before, query, item, key] {
        if (!alive.lock() || !editorIsCurrent(weakEditor, id) || !ready_ || terminal_ || !stillCurrent() || !panel_
            || !runtime_.ownsKeyboard(*panel_, editor_->view()) || !sourceMatches())
            return;
        // The input method must have committed exactly the text that was marked.
        const Snapshot after = nativeSnapshot();
        if (after.hasMarkedText || after.literal != before.literal || after.committedLiteral != before.literal)
            return;
        if (asciiQuery(after.literal) != query)
            return;
        // The commit re-ran the search and put the selection back at the top.
        const int index = indexOf(matches_, item);
        if (index >= 0 && stillCurrent())
            choose(index, key);
    };
}

} // namespace pictokey
