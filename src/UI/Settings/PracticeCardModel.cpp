#include "UI/Settings/PracticeCardModel.h"

#include "App/Shell/ShortcutStatus.h"
#include "Data/AppPreferences.h"
#include "Data/EmojiCatalog.h"
#include "Data/L10n.h"
#include "Foundation/Clock.h"

#include <cmath>

using namespace Qt::StringLiterals;

namespace pictokey {

PracticeCardModel::PracticeCardModel(Environment environment, QObject* parent)
    : QObject(parent), preferences_(*environment.preferences), catalog_(*environment.catalog),
      status_(*environment.status), clock_(*environment.clock), isPreview_(environment.isPreview)
{
    connect(&preferences_, &AppPreferences::stateChanged, this, &PracticeCardModel::changed);
    connect(&status_, &ShortcutStatus::keyboardReadyChanged, this, &PracticeCardModel::changed);
    connect(&status_, &ShortcutStatus::triggerDetectedAtChanged, this, &PracticeCardModel::changed);
    connect(&status_, &ShortcutStatus::listenOnlySafetyModeChanged, this, &PracticeCardModel::changed);
}

PracticeCardModel::Found PracticeCardModel::find() const
{
    Found found;
    auto token = InlineToken::find(text_, caret_, preferences_.triggers());
    if (!token || (dismissedLocation_ && token->range.location == *dismissedLocation_))
        return found;
    if (!lastSearch_ || lastSearch_->first != token->query)
        lastSearch_ = std::pair(token->query, catalog_.search(token->query, matchLimit));
    EmojiSearchResult matches = lastSearch_->second;
    if (matches.items.size() > matchLimit)
        matches.items.resize(matchLimit);
    // A full-width trigger is typed in passing while composing Chinese; it opens a list only for a query that
    // found something.
    const bool fullWidth = !token->trigger.isEmpty() && token->trigger.front().unicode() >= 0xFF01;
    if (fullWidth && (token->query.isEmpty() || matches.items.isEmpty()))
        return found;
    found.token = std::move(token);
    found.matches = std::move(matches);
    return found;
}

std::optional<InlineToken> PracticeCardModel::token() const
{
    return find().token;
}

EmojiSearchResult PracticeCardModel::matches() const
{
    return find().matches;
}

bool PracticeCardModel::showsList() const
{
    return find().token.has_value();
}

bool PracticeCardModel::showsFullWidthHint() const
{
    return InlineToken::hasFullWidthAttempt(text_, caret_, preferences_.triggers());
}

QString PracticeCardModel::half() const
{
    return preferences_.triggers().half;
}

QString PracticeCardModel::fullWidthHint() const
{
    return L10n::tr(u"目前未啟用全形「%@」。請輸入半形 %@，或在上方勾選「全形符號也能觸發」"_s,
                    TriggerSet::fullWidth(half()), half());
}

PracticeCardModel::DetectionLine PracticeCardModel::detectionLine(double now) const
{
    if (isPreview_)
        return {L10n::tr(u"預覽版不啟用背景快捷鍵，這裡只能練習操作。"_s), u"info.circle"_s, LineColour::Secondary};
    if (!status_.keyboardReady()) {
        return {L10n::tr(u"背景快捷鍵還沒啟用：這裡可以先練習，但其他 App 不會跳出候選。請先完成上方權限。"_s),
                u"exclamationmark.triangle"_s, LineColour::Orange};
    }
    if (!typedTriggerAt_) {
        return {L10n::tr(u"打一個 %@ 試試，Pictokey 會順便確認背景快捷鍵有收到按鍵。"_s, half()), u"keyboard"_s,
                LineColour::Secondary};
    }
    const auto detected = status_.triggerDetectedAt();
    if (detected && std::abs(*detected - *typedTriggerAt_) < detectionWindow) {
        return {L10n::tr(u"背景快捷鍵有收到你的 %@，在其他 App 打 %@ 也會跳出候選。"_s, half(), half()),
                u"checkmark.circle.fill"_s, LineColour::Green};
    }
    if (now - *typedTriggerAt_ < detectionWindow)
        return {L10n::tr(u"確認背景快捷鍵中…"_s), u"hourglass"_s, LineColour::Secondary};
    return {L10n::tr(u"這次沒收到 %@ 的按鍵訊號。請按上方「重新啟用」，或從選單列結束 Pictokey 後重新開啟。"_s, half()),
            u"exclamationmark.triangle"_s, LineColour::Orange};
}

int PracticeCardModel::triggerCount(const QString& text) const
{
    const QStringList forms = preferences_.triggers().forms();
    int count = 0;
    for (const QChar c : text) {
        if (forms.contains(QString(c)))
            ++count;
    }
    return count;
}

void PracticeCardModel::edit(const QString& text, int caret)
{
    if (text == text_ && caret == caret_)
        return;
    if (triggerCount(text) > triggerCount(text_))
        typedTriggerAt_ = clock_.uptime();
    const auto before = token();
    text_ = text;
    caret_ = caret;
    if (dismissedLocation_) {
        const auto fresh = InlineToken::find(text_, caret_, preferences_.triggers());
        if (!fresh || fresh->range.location != *dismissedLocation_)
            dismissedLocation_.reset();
    }
    const auto after = token();
    const std::optional<QString> beforeQuery = before ? std::optional(before->query) : std::nullopt;
    const std::optional<QString> afterQuery = after ? std::optional(after->query) : std::nullopt;
    if (beforeQuery != afterQuery)
        selectedIndex_ = 0;
    emit changed();
}

bool PracticeCardModel::handle(PracticeTextField::Command command)
{
    const Found found = find();
    if (!found.token || found.matches.items.isEmpty())
        return false;
    const int count = int(found.matches.items.size());
    switch (command) {
    case PracticeTextField::Command::Up:
        selectedIndex_ = std::max(selectedIndex_ - 1, 0);
        emit changed();
        return true;
    case PracticeTextField::Command::Down:
        selectedIndex_ = std::min(selectedIndex_ + 1, std::max(count - 1, 0));
        emit changed();
        return true;
    case PracticeTextField::Command::Enter:
        if (selectedIndex_ < 0 || selectedIndex_ >= count)
            return false;
        insert(found.matches.items[selectedIndex_], *found.token);
        return true;
    case PracticeTextField::Command::Escape:
        // The field keeps focus, so no focus request.
        dismissedLocation_ = found.token->range.location;
        emit changed();
        return true;
    }
    return false;
}

void PracticeCardModel::insert(const EmojiItem& item, const InlineToken& token)
{
    text_.replace(token.range.location, token.range.length, item.value);
    caret_ = int(token.range.location + item.value.size());
    selectedIndex_ = 0;
    dismissedLocation_.reset();
    ++focusRequest_;
    emit changed();
}

void PracticeCardModel::closeList()
{
    if (const auto current = token())
        dismissedLocation_ = current->range.location;
    ++focusRequest_;
    emit changed();
}

void PracticeCardModel::clear()
{
    text_.clear();
    caret_ = 0;
    selectedIndex_ = 0;
    dismissedLocation_.reset();
    typedTriggerAt_.reset();
    ++focusRequest_;
    emit changed();
}

QString PracticeCardModel::subtitle() const
{
    return L10n::tr(u"在這裡練習，和在其他 App 打 %@ 的操作一樣。"_s, half());
}

QStringList PracticeCardModel::steps() const
{
    return {L10n::tr(u"1　點下方輸入框，保留目前的輸入法"_s),
            L10n::tr(u"2　輸入 %@rocket，或用目前輸入法輸入 %@火箭"_s, half(), half()),
            L10n::tr(u"3　↑↓ 選擇、Enter 換成表情，也可以直接點選；Esc 關閉候選"_s)};
}

QString PracticeCardModel::placeholder() const
{
    return L10n::tr(u"在這裡輸入 %@rocket"_s, half());
}

} // namespace pictokey
