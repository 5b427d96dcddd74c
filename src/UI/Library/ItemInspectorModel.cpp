#include "UI/Library/ItemInspectorModel.h"

#include "Data/AppPreferences.h"
#include "Data/EmojiCatalog.h"
#include "Data/L10n.h"
#include "Data/LibraryStoreText.h"
#include "UI/Library/PickerViewModel.h"
#include "UI/Library/UsageStatisticsModel.h"

using namespace Qt::StringLiterals;

namespace pictokey {

ItemInspectorModel::ItemInspectorModel(PickerViewModel& picker, QObject* parent) : QObject(parent), picker_(picker)
{
    for (auto signal :
         {&PickerViewModel::selectedIDChanged, &PickerViewModel::sectionChanged, &PickerViewModel::contentChanged})
        connect(&picker_, signal, this, &ItemInspectorModel::changed);
    connect(&picker_.library(), &LibraryStore::stateChanged, this, &ItemInspectorModel::changed);
    connect(&picker_.library(), &LibraryStore::savedCombosChanged, this, &ItemInspectorModel::changed);
    connect(&picker_.catalog().preferences(), &AppPreferences::stateChanged, this, &ItemInspectorModel::changed);
}

std::optional<EmojiItem> ItemInspectorModel::item() const
{
    const auto& selected = picker_.selectedID();
    if (!selected)
        return std::nullopt;
    for (const EmojiItem& item : picker_.items()) {
        if (item.id == *selected)
            return item;
    }
    return std::nullopt;
}

std::optional<LocalGIF> ItemInspectorModel::gif() const
{
    const auto& selected = picker_.selectedID();
    if (!selected)
        return std::nullopt;
    for (const LocalGIF& gif : picker_.browserGIFs()) {
        if (gif.id == *selected)
            return gif;
    }
    return std::nullopt;
}

std::optional<ItemInspectorModel::KeywordEditor> ItemInspectorModel::keywordEditor() const
{
    if (const auto shown = item())
        return keywordEditor(*shown);
    if (const auto shown = gif())
        return keywordEditor(*shown);
    return std::nullopt;
}

ItemInspectorModel::KeywordEditor ItemInspectorModel::keywordEditor(const EmojiItem& item) const
{
    LibraryStore& library = picker_.library();
    const QList<QString> defaults = item.defaultSearchKeywords();
    const std::optional<EmojiItem> base = picker_.catalog().baseItem(item);
    const QList<QString> inherited = base ? library.removedKeywords(base->id) : QList<QString>();
    return {item.id, defaults, library.activeDefaultKeywords(item.id, defaults, inherited), base,
            !library.isCustom(item.id)};
}

ItemInspectorModel::KeywordEditor ItemInspectorModel::keywordEditor(const LocalGIF& gif) const
{
    return {gif.id, {gif.title}, std::nullopt, std::nullopt, false};
}

int ItemInspectorModel::valuePixelSize(const EmojiItem& item)
{
    return item.kind == EmojiItem::Kind::Emoji ? 76 : 30;
}

bool ItemInspectorModel::valueIsMonospaced(const EmojiItem& item)
{
    return item.kind == EmojiItem::Kind::ASCII;
}

std::optional<QString> ItemInspectorModel::secondaryName(const EmojiItem& item)
{
    if (item.englishName.isEmpty() || item.englishName == PickerViewModel::itemName(item))
        return std::nullopt;
    return item.englishName;
}

QString ItemInspectorModel::usageLabel(const QString& id) const
{
    return UsageStatisticsModel::usageLabel(picker_.library().usage(id));
}

bool ItemInspectorModel::canInsert() const
{
    return picker_.inputs().canInsert;
}

QString ItemInspectorModel::useToolTip() const
{
    if (canInsert())
        return L10n::tr(u"將表情送到目前的文字欄。"_s);
    if (picker_.isPreview())
        return L10n::tr(u"介面預覽不會送出文字。"_s);
    return L10n::tr(u"先在其他 App 點選文字欄，再從選單列開啟 Pictokey。"_s);
}

std::optional<CustomExpression> ItemInspectorModel::ownExpression(const EmojiItem& item) const
{
    return picker_.library().expression(item.id);
}

QString ItemInspectorModel::keywordHeading(const QString& id) const
{
    return picker_.library().isCustom(id) ? L10n::tr(u"名稱與基本搜尋"_s) : L10n::tr(u"預設關鍵字"_s);
}

QList<QString> ItemInspectorModel::shownDefaults(const KeywordEditor& editor)
{
    return editor.activeDefaults.value_or(editor.defaults);
}

QList<QString> ItemInspectorModel::removedDefaults(const KeywordEditor& editor) const
{
    const QList<QString> removed = picker_.library().removedKeywords(editor.id);
    QList<QString> listed;
    for (const QString& keyword : editor.defaults) {
        if (removed.contains(keyword))
            listed.append(keyword);
    }
    return listed;
}

QList<QString> ItemInspectorModel::sharedRemovals(const KeywordEditor& editor) const
{
    if (!editor.inheritedBase)
        return {};
    QList<QString> normalizedDefaults;
    for (const QString& keyword : editor.defaults)
        normalizedDefaults.append(EmojiCatalog::normalize(keyword));
    QList<QString> listed;
    for (const QString& removal : picker_.library().removedKeywords(editor.inheritedBase->id)) {
        const QString needle = EmojiCatalog::normalize(removal);
        if (needle.isEmpty() || listed.contains(removal))
            continue;
        for (const QString& normalized : normalizedDefaults) {
            if (normalized.contains(needle)) {
                listed.append(removal);
                break;
            }
        }
    }
    return listed;
}

QList<QString> ItemInspectorModel::aliases(const QString& id) const
{
    return picker_.library().aliases(id);
}

QString ItemInspectorModel::trigger() const
{
    return picker_.catalog().preferences().triggers().half;
}

QString ItemInspectorModel::aliasNote() const
{
    if (picker_.section() == LibrarySection::GIF)
        return L10n::tr(u"輸入關鍵字後按 Enter，一次加入一個；GIF 在此資料庫內搜尋。"_s);
    if (picker_.isPreview())
        return L10n::tr(u"一次加入一個。預覽資料獨立保存，可在上方搜尋；背景快捷鍵仍使用上一版。"_s);
    return L10n::tr(u"一次加入一個。儲存後可在其他 App 輸入 :關鍵字 叫出這個表情。"_s);
}

bool ItemInspectorModel::canAddAlias() const
{
    return !LibraryText::trimmedWhitespace(picker_.alias()).isEmpty();
}

void ItemInspectorModel::use(const EmojiItem& item)
{
    if (canInsert())
        picker_.inputs().onChoose(item);
}

void ItemInspectorModel::copy(const EmojiItem& item)
{
    picker_.copy(item);
}

void ItemInspectorModel::copyGIF(const LocalGIF& gif)
{
    picker_.setFeedback(picker_.library().copyGIF(gif) ? L10n::tr(u"已複製 GIF，回到目標 App 按 ⌘V 貼上。"_s)
                                                       : L10n::tr(u"無法讀取這個 GIF。"_s));
}

void ItemInspectorModel::edit(const CustomExpression& expression)
{
    picker_.editExpression(expression);
}

void ItemInspectorModel::requestDelete(const CustomExpression& expression)
{
    picker_.requestDelete(expression);
}

void ItemInspectorModel::removeDefaultKeyword(const KeywordEditor& editor, const QString& keyword)
{
    picker_.library().removeDefaultKeyword(keyword, editor.id, editor.defaults);
}

void ItemInspectorModel::restoreDefaultKeyword(const KeywordEditor& editor, const QString& keyword)
{
    picker_.library().restoreDefaultKeyword(keyword, editor.id);
}

void ItemInspectorModel::restoreSharedRemoval(const KeywordEditor& editor, const QString& keyword)
{
    if (editor.inheritedBase)
        picker_.library().restoreDefaultKeyword(keyword, editor.inheritedBase->id);
}

void ItemInspectorModel::removeAlias(const KeywordEditor& editor, const QString& alias)
{
    picker_.library().removeAlias(alias, editor.id);
}

void ItemInspectorModel::addAlias(const KeywordEditor& editor)
{
    const auto refusal = picker_.library().addAlias(picker_.alias(), editor.id, editor.defaults, editor.activeDefaults);
    if (refusal) {
        picker_.setFeedback(refusal);
        return;
    }
    picker_.setAlias(QString());
    picker_.setFeedback(L10n::tr(u"關鍵字已儲存。"_s));
}

} // namespace pictokey
