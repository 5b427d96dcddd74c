#include "Data/AppLocalization.h"
#include "Data/L10n.h"
#include "Data/EmojiCatalog.h"
#include "Data/EmojiComboGenerator.h"
#include "Data/LibraryStore.h"
#include "Data/LibraryStoreText.h"

#include "Foundation/Text.h"
#include "Foundation/Uuid.h"

#include <unicode/uchar.h>

using namespace Qt::StringLiterals;

namespace pictokey {

namespace {

constexpr char32_t zeroWidthJoiner = 0x200D;

[[noreturn]] void fail(const QString& message)
{
    throw ExpressionValidationError(message);
}

// Line breaks other than a plain line feed, control characters and invisible format
// characters (but the joiner inside emoji sequences) never belong in a title or value.
bool isForbidden(char32_t c, bool allowLineFeed)
{
    if (allowLineFeed && c == U'\n')
        return false;
    switch (Text::generalCategory(c)) {
    case U_CONTROL_CHAR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR: return true;
    case U_FORMAT_CHAR: return c != zeroWidthJoiner;
    default: return false;
    }
}

bool isVisible(char32_t c)
{
    if (LibraryText::isWhitespace(c))
        return false;
    switch (Text::generalCategory(c)) {
    case U_FORMAT_CHAR:
    case U_NON_SPACING_MARK:
    case U_COMBINING_SPACING_MARK:
    case U_ENCLOSING_MARK: return false;
    default: return true;
    }
}

// No forbidden scalar, and at least one visible one.
bool isAllowedAndVisible(const QList<char32_t>& scalars, bool allowLineFeed)
{
    bool visible = false;
    for (const char32_t c : scalars) {
        if (isForbidden(c, allowLineFeed))
            return false;
        visible = visible || isVisible(c);
    }
    return visible;
}

bool isValidTitle(const QString& title, const QList<char32_t>& scalars)
{
    if (title.isEmpty() || scalars.size() > 256 || Text::graphemeCount(title) > 64)
        return false;
    return isAllowedAndVisible(scalars, false);
}

bool isValidValue(const QString& value, const QList<char32_t>& scalars)
{
    if (scalars.size() > 1024 || !isAllowedAndVisible(scalars, true))
        return false;
    const QStringList lines = value.split(u'\n', Qt::KeepEmptyParts);
    if (lines.size() > 16)
        return false;
    for (const QString& line : lines) {
        if (line.size() > 160 && Text::graphemeCount(line) > 160)
            return false;
    }
    return true;
}

// CR LF becomes LF, and line feeds (only those) around the value go; blanks at its ends stay.
QString cleanedValue(const QString& value)
{
    QString text = value;
    text.replace(u"\r\n"_s, u"\n"_s);
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && text.at(start) == u'\n')
        ++start;
    while (end > start && text.at(end - 1) == u'\n')
        --end;
    return text.mid(start, end - start);
}

bool isValidComboKeyword(const QString& keyword)
{
    if (keyword.isEmpty() || Text::graphemeCount(keyword) > 64 || keyword.contains(u':') || keyword.contains(u'：'))
        return false;
    for (const char32_t c : Text::scalars(keyword)) {
        if (LibraryText::isWhitespace(c) || Text::isControl(c))
            return false;
    }
    return !EmojiCatalog::normalize(keyword).isEmpty();
}

} // namespace

bool LibraryStore::isCustom(const QString& id) const
{
    return expression(id).has_value();
}

std::optional<CustomExpression> LibraryStore::expression(const QString& id) const
{
    for (const CustomExpression& expression : state_.expressions) {
        if (expression.id == id)
            return expression;
    }
    return std::nullopt;
}

CustomExpression LibraryStore::validatedExpression(const QString& id, const QString& title, const QString& value,
                                                   EmojiItem::Kind kind, const QList<EmojiItem>& builtInItems) const
{
    if (kind != EmojiItem::Kind::Kaomoji && kind != EmojiItem::Kind::ASCII)
        fail(L10n::tr(u"自己的表情請選顏文字或 ASCII 表情。"_s));

    const QString cleanTitle = LibraryText::trimmedWhitespace(title);
    const QString cleanValue = cleanedValue(value);

    if (!isValidTitle(cleanTitle, Text::scalars(cleanTitle)))
        fail(L10n::tr(u"名稱請填 1–64 個字，不能包含換行或控制字元。"_s));

    const QList<char32_t> scalars = Text::scalars(cleanValue);
    if (!isValidValue(cleanValue, scalars))
        fail(L10n::tr(u"表情不可空白；最多 1,024 個字元、16 行，每行 160 字，不能包含控制字元。"_s));

    if (kind == EmojiItem::Kind::ASCII) {
        for (const char32_t c : scalars) {
            if (c != U'\n' && (c < 0x20 || c > 0x7E))
                fail(L10n::tr(u"ASCII 表情只能包含半形英文字母、數字、標點、空格與換行；Unicode 表情請選顏文字。"_s));
        }
    }

    bool hasSymbol = false;
    for (const char32_t c : scalars) {
        if ((!Text::isAlphanumeric(c) && !LibraryText::isWhitespace(c))
            || (kind == EmojiItem::Kind::Kaomoji && c >= 0x80)) {
            hasSymbol = true;
            break;
        }
    }
    if (!hasSymbol)
        fail(L10n::tr(u"表情需要包含符號，名稱請填在上方。"_s));

    // The item being edited is skipped by its id, so an unchanged value is not its own duplicate.
    const QString composed = Text::nfc(cleanValue);
    const auto isDuplicate = [&](const EmojiItem& item) { return item.id != id && Text::nfc(item.value) == composed; };
    for (const EmojiItem& item : builtInItems) {
        if (isDuplicate(item))
            fail(L10n::tr(u"這個表情已經在資料庫中，請搜尋或編輯原有表情。"_s));
    }
    for (const EmojiItem& item : customItems()) {
        if (isDuplicate(item))
            fail(L10n::tr(u"這個表情已經在資料庫中，請搜尋或編輯原有表情。"_s));
    }

    return CustomExpression{id, cleanTitle, cleanValue, kind};
}

CustomExpression LibraryStore::saveExpression(const std::optional<CustomExpression>& replacing, const QString& title,
                                              const QString& value, EmojiItem::Kind kind, const EmojiCatalog& catalog)
{
    const Change change(*this);
    const QList<EmojiItem>& builtInItems = catalog.builtInItems();
    if (replacing) {
        const auto it = std::find_if(state_.expressions.begin(), state_.expressions.end(),
                                     [&](const CustomExpression& e) { return e.id == replacing->id; });
        if (it == state_.expressions.end())
            fail(L10n::tr(u"只能編輯自己新增的表情。"_s));
        const qsizetype index = it - state_.expressions.begin();
        CustomExpression result = validatedExpression(replacing->id, title, value, kind, builtInItems);
        state_.expressions[index] = result;
        libraryDidChange();
        return result;
    }

    if (state_.expressions.size() >= expressionLimit)
        fail(L10n::tr(u"最多可儲存 500 個自己的表情。"_s));
    CustomExpression result = validatedExpression(u"custom-"_s + Uuid::make(), title, value, kind, builtInItems);
    state_.expressions.append(result);
    libraryDidChange();
    return result;
}

CustomExpression LibraryStore::deleteExpression(const QString& id)
{
    const Change change(*this);
    const auto it = std::find_if(state_.expressions.begin(), state_.expressions.end(),
                                 [&](const CustomExpression& e) { return e.id == id; });
    if (it == state_.expressions.end())
        fail(L10n::tr(u"只能刪除自己新增的表情。"_s));
    CustomExpression removed = *it;
    state_.expressions.erase(it);
    libraryDidChange();
    return removed;
}

void LibraryStore::restoreExpression(const CustomExpression& expression, const EmojiCatalog& catalog)
{
    const Change change(*this);
    if (isCustom(expression.id) || state_.expressions.size() >= expressionLimit)
        fail(L10n::tr(u"無法復原這個表情。"_s));
    CustomExpression result =
        validatedExpression(expression.id, expression.title, expression.value, expression.kind, catalog.builtInItems());
    state_.expressions.append(result);
    libraryDidChange();
}

EmojiCombo LibraryStore::addCombo(const QString& title, const QString& value)
{
    const Change change(*this);
    const QString keyword = LibraryText::cleanedKeyword(title);
    if (!isValidComboKeyword(keyword))
        fail(L10n::tr(u"請輸入 1–64 個字的關鍵字，不含空白或冒號。"_s));
    if (!EmojiComboGenerator::isValidCombo(value))
        fail(L10n::tr(u"組合需包含 2–8 個有效 Emoji。"_s));
    if (savedCombos_.size() >= comboLimit)
        fail(L10n::tr(u"最多收藏 500 組 Emoji 暗號。"_s));

    const QString normalized = EmojiCatalog::normalize(keyword);
    for (const EmojiCombo& combo : savedCombos_) {
        if (combo.value == value || EmojiCatalog::normalize(combo.title) == normalized)
            fail(L10n::tr(u"這個關鍵字或表情組合已經收藏。"_s));
    }

    EmojiCombo combo{u"combo-"_s + Uuid::make(), keyword, value};
    savedCombos_.append(combo);
    combosDidChange();
    announceKeywordChange();
    return combo;
}

void LibraryStore::deleteCombo(const QString& id)
{
    const Change change(*this);
    const qsizetype removed = savedCombos_.removeIf([&](const EmojiCombo& combo) { return combo.id == id; });
    if (removed == 0)
        return;
    state_.aliases.remove(id);
    libraryDidChange();
    combosDidChange();
    announceKeywordChange();
}

} // namespace pictokey
