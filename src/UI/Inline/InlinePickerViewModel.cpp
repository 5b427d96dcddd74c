#include "UI/Inline/InlinePickerViewModel.h"

#include "App/Shell/ShortcutStatus.h"
#include "Data/AppLocalization.h"
#include "Data/L10n.h"

using namespace Qt::StringLiterals;

namespace pictokey {

InlinePickerViewModel::InlinePickerViewModel(ShortcutStatus* shortcutStatus, AppLocalization* localization,
                                             QObject* parent)
    : QObject(parent), shortcutStatus_(shortcutStatus)
{
    if (shortcutStatus)
        connect(shortcutStatus, &ShortcutStatus::listenOnlySafetyModeChanged, this, &InlinePickerViewModel::changed);
    if (localization)
        connect(localization, &AppLocalization::localeChanged, this, &InlinePickerViewModel::changed);
}

void InlinePickerViewModel::setContent(const InlinePanel::Content& content)
{
    // Every pass of a session hands the panel its content; most change nothing it shows.
    const bool same = content.query == content_.query && content.queryConcealed == content_.queryConcealed
        && content.selectedIndex == content_.selectedIndex && content.matches == content_.matches
        && content.usesGlobalKeyboard == content_.usesGlobalKeyboard
        && content.keyboardNavigates == content_.keyboardNavigates && content.showsHeader == content_.showsHeader;
    content_ = content;
    if (!same || !shown_) {
        shown_ = true;
        emit changed();
    }
}

bool InlinePickerViewModel::mustClick() const
{
    if (!content_.usesGlobalKeyboard)
        return false;
    return !content_.keyboardNavigates || (shortcutStatus_ && shortcutStatus_->listenOnlySafetyMode());
}

QString InlinePickerViewModel::title() const
{
    // Always ":", whichever trigger is configured.
    if (content_.queryConcealed)
        return u":"_s;
    return content_.query.isEmpty() ? L10n::tr(u"常用表情"_s) : u":"_s + content_.query;
}

QString InlinePickerViewModel::countText() const
{
    // Grouped as the interface language writes numbers, whatever the desktop's locale.
    return AppLocalization::localeForIdentifier(L10n::identifier()).toString(qlonglong(content_.matches.totalCount));
}

QString InlinePickerViewModel::hint() const
{
    return mustClick() ? L10n::tr(u"請點選"_s) : keyboardHint;
}

QString InlinePickerViewModel::closeLabel() const
{
    return L10n::tr(u"關閉建議"_s);
}

QString InlinePickerViewModel::emptyText() const
{
    return L10n::tr(u"沒有符合的表情，繼續輸入或按 Esc"_s);
}

QString InlinePickerViewModel::displayName(const EmojiItem& item)
{
    if (L10n::identifier() == u"en"_s)
        return item.englishName.isEmpty() ? item.title : item.englishName;
    return item.title;
}

InlinePickerViewModel::Row InlinePickerViewModel::row(const EmojiItem& item, bool selected, bool showsReturnSymbol)
{
    Row row;
    row.item = item;
    const bool combo = item.id.startsWith(u"combo-"_s);
    row.valueFontSize = combo ? 14 : (item.kind == EmojiItem::Kind::Emoji ? 18 : 12);
    row.valueWidth = combo ? 100 : 26;
    row.name = displayName(item);
    const bool english = L10n::identifier() == u"en"_s;
    if (!(english && !item.englishName.isEmpty()) && item.englishName != item.title && !item.englishName.isEmpty())
        row.secondName = item.englishName;
    row.selected = selected;
    row.showsReturnSymbol = selected && showsReturnSymbol;
    row.accessibilityLabel = item.value + u", "_s + row.name;
    row.accessibilityValue = selected ? L10n::tr(u"已選取"_s) : L10n::tr(u"未選取"_s);
    return row;
}

QList<InlinePickerViewModel::Row> InlinePickerViewModel::rows() const
{
    QList<Row> rows;
    const QList<EmojiItem>& items = content_.matches.items;
    for (int i = 0; i < items.size(); ++i)
        rows.append(row(items[i], i == content_.selectedIndex, !mustClick()));
    return rows;
}

double InlinePickerViewModel::fittingHeight() const
{
    double height = 2 * padding;
    if (content_.showsHeader)
        height += headerHeight + spacing;
    const auto count = static_cast<double>(content_.matches.items.size());
    height += count == 0 ? emptyMinimumHeight : count * rowHeight + (count - 1) * rowSpacing;
    return height;
}

void InlinePickerViewModel::choose(int row)
{
    const QList<EmojiItem>& items = content_.matches.items;
    if (row < 0 || row >= items.size() || !content_.onChoose)
        return;
    // The action may replace this content; keep the item.
    const EmojiItem item = items[row];
    const auto onChoose = content_.onChoose;
    onChoose(item);
}

void InlinePickerViewModel::close()
{
    if (const auto onClose = content_.onClose)
        onClose();
}

} // namespace pictokey
