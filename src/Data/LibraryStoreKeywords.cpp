#include "Data/AppLocalization.h"
#include "Data/L10n.h"
#include "Data/EmojiCatalog.h"
#include "Data/LibraryStore.h"
#include "Data/LibraryStoreText.h"

#include "Foundation/Text.h"

using namespace Qt::StringLiterals;

namespace pictokey {

QList<QString> LibraryStore::aliases(const QString& id) const
{
    return state_.aliases.value(id);
}

QList<QString> LibraryStore::removedKeywords(const QString& id) const
{
    return state_.removedDefaultKeywords.value(id);
}

QList<QString> LibraryStore::activeDefaultKeywords(const QString& id, const QList<QString>& defaults,
                                                   const QList<QString>& inheritedRemovals) const
{
    QList<QString> removals; // normalised: own removals, then the inherited ones
    for (const QString& removed : removedKeywords(id))
        removals.append(EmojiCatalog::normalize(removed));
    QList<QString> inherited;
    for (const QString& removed : inheritedRemovals) {
        const QString normalized = EmojiCatalog::normalize(removed);
        removals.append(normalized);
        if (!normalized.isEmpty())
            inherited.append(normalized);
    }
    if (removals.isEmpty())
        return defaults;

    QList<QString> active;
    active.reserve(defaults.size());
    for (const QString& keyword : defaults) {
        const QString normalized = EmojiCatalog::normalize(keyword);
        if (removals.contains(normalized))
            continue;
        // A removal made on the base item also takes away every longer keyword built on it.
        bool inheritedMatch = false;
        for (const QString& removal : inherited) {
            if (normalized.contains(removal)) {
                inheritedMatch = true;
                break;
            }
        }
        if (!inheritedMatch)
            active.append(keyword);
    }
    return active;
}

std::optional<QString> LibraryStore::addAlias(const QString& typed, const QString& id, const QList<QString>& defaults,
                                              const std::optional<QList<QString>>& activeDefaults)
{
    const Change change(*this);
    const QString keyword = LibraryText::cleanedKeyword(typed);
    if (keyword.isEmpty() || Text::graphemeCount(keyword) > 64 || LibraryText::containsWhitespace(keyword)
        || keyword.contains(u':') || keyword.contains(u'：'))
        return L10n::tr(u"請輸入 1–64 個字的關鍵字，不含空白或冒號。"_s);

    const QString normalized = EmojiCatalog::normalize(keyword);
    if (normalized.isEmpty())
        return L10n::tr(u"關鍵字需要包含可搜尋的文字。"_s);

    QList<QString> known = activeDefaults ? *activeDefaults : activeDefaultKeywords(id, defaults, {});
    known.append(aliases(id));
    for (const QString& existing : known) {
        if (EmojiCatalog::normalize(existing) == normalized)
            return L10n::tr(u"這個關鍵字已經存在。"_s);
    }

    // Typing a removed default keyword again brings that keyword back instead of adding a copy.
    for (const QString& removed : removedKeywords(id)) {
        if (EmojiCatalog::normalize(removed) == normalized) {
            restoreDefaultKeyword(keyword, id);
            return std::nullopt;
        }
    }

    state_.aliases[id].append(keyword);
    libraryDidChange();
    announceKeywordChange();
    return std::nullopt;
}

void LibraryStore::removeAlias(const QString& alias, const QString& id)
{
    const Change change(*this);
    const auto it = state_.aliases.find(id);
    if (it != state_.aliases.end())
        it->removeAll(alias);
    libraryDidChange();
    announceKeywordChange();
}

void LibraryStore::removeDefaultKeyword(const QString& keyword, const QString& id, const QList<QString>& defaults)
{
    const Change change(*this);
    if (!defaults.contains(keyword))
        return;
    const QString normalized = EmojiCatalog::normalize(keyword);
    for (const QString& removed : removedKeywords(id)) {
        if (EmojiCatalog::normalize(removed) == normalized)
            return;
    }
    state_.removedDefaultKeywords[id].append(keyword);
    libraryDidChange();
    announceKeywordChange();
}

void LibraryStore::restoreDefaultKeyword(const QString& keyword, const QString& id)
{
    const Change change(*this);
    const auto it = state_.removedDefaultKeywords.find(id);
    if (it != state_.removedDefaultKeywords.end()) {
        const QString normalized = EmojiCatalog::normalize(keyword);
        it->removeIf([&](const QString& removed) { return EmojiCatalog::normalize(removed) == normalized; });
    }
    libraryDidChange();
    announceKeywordChange();
}

} // namespace pictokey
