#include "Data/AppPreferences.h"
#include "Data/EmojiCatalogIndex.h"
#include "Data/LibraryStore.h"
#include "Foundation/Text.h"

#include <QSet>

#include <algorithm>
#include <array>
#include <limits>

using namespace Qt::StringLiterals;

namespace pictokey {

namespace {

constexpr uint32_t notRecent = std::numeric_limits<uint32_t>::max();
constexpr int orderBits = 26;

// Insertions plus copies, held within the integer range.
int64_t usesOf(const ItemUsage& usage)
{
    int64_t sum = 0;
    if (__builtin_add_overflow(usage.insertions, usage.copies, &sum))
        return usage.insertions > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    return sum;
}

// Match value of one term against q: 0 equal, 10 starts with q, 20 has q further in; -1 none.
inline int matchValue(QStringView term, QStringView q)
{
    const qsizetype m = q.size();
    const qsizetype n = term.size();
    if (n < m || m == 0)
        return -1;
    const QChar* t = term.data();
    const QChar* p = q.data();
    const QChar first = p[0];
    auto matchesAt = [&](qsizetype at) {
        for (qsizetype k = 1; k < m; ++k) {
            if (t[at + k] != p[k])
                return false;
        }
        return true;
    };
    if (t[0] == first && matchesAt(0))
        return n == m ? 0 : 10;
    for (qsizetype at = 1; at + m <= n; ++at) {
        if (t[at] == first && matchesAt(at))
            return 20;
    }
    return -1;
}

int matchValue(const QList<QString>& terms, const QString& q)
{
    int best = -1;
    for (const QString& term : terms) {
        const int value = matchValue(QStringView(term), QStringView(q));
        if (value >= 0 && (best < 0 || value < best))
            best = value;
        if (best == 0)
            break;
    }
    return best;
}

} // namespace

// The candidates of one query in ranking order. Candidates the user never used, that are not
// recent and not in the combo set rank by symbol tier, score and order alone: met in catalog
// order, they fall into 64 ordered buckets. The others are few and sorted. The two sequences
// are merged as they are walked.
struct EmojiCatalog::Ranking {
    // `rest` packs recency, symbol tier, score and order, in the significance of the ranking.
    struct Candidate {
        bool inComboSet = false;
        int64_t uses = 0;
        uint64_t rest = 0;
        int valueId = 0; // of the offered (preferred) value

        int order() const { return static_cast<int>(rest & ((uint64_t(1) << orderBits) - 1)); }
        int score() const { return static_cast<int>((rest >> orderBits) & 31) - 8; }
        bool symbolTier() const { return (rest >> 31) & 1; }
        uint32_t recency() const { return static_cast<uint32_t>(rest >> 32); }
    };
    struct Plain {
        int order = 0;
        int valueId = 0;
        int bucket = 0; // symbol tier, then score
    };
    struct RanksBefore {
        bool operator()(const Candidate& a, const Candidate& b) const
        {
            if (a.inComboSet != b.inComboSet)
                return a.inComboSet;
            if (a.uses != b.uses)
                return a.uses > b.uses;
            return a.rest < b.rest;
        }
    };

    std::vector<Candidate> special;
    std::vector<Plain> plain;
    QList<EmojiItem> preferredOwn; // the own items as offered, by their index
    int builtInCount = 0;
    int valueCount = 0; // value ids in use: built-in values, then new own values

    static uint64_t pack(uint32_t recency, bool symbolTier, int score, int order)
    {
        // Scores lie between -8 and 23; orders stay far below 2^26.
        return uint64_t(recency) << 32 | uint64_t(symbolTier ? 1 : 0) << 31 | uint64_t(score + 8) << orderBits
            | uint64_t(std::clamp(order, 0, (1 << orderBits) - 1));
    }

    [[gnu::always_inline]] void add(bool inComboSet, int64_t uses, uint32_t recency, bool symbolTier, int score,
                                    int order, int valueId)
    {
        if (!inComboSet && uses == 0 && recency == notRecent)
            plain.push_back(Plain{order, valueId, (symbolTier ? 32 : 0) + score + 8});
        else
            special.push_back(Candidate{inComboSet, uses, pack(recency, symbolTier, score, order), valueId});
    }

    // Visits the candidates best first until the visitor answers false.
    template <typename F> void walk(F&& visit)
    {
        std::sort(special.begin(), special.end(), RanksBefore());
        std::array<int, 65> start{};
        for (const Plain& p : plain)
            ++start[static_cast<size_t>(p.bucket) + 1];
        for (size_t b = 1; b < start.size(); ++b)
            start[b] += start[b - 1];
        std::vector<int> sorted(plain.size());
        for (size_t i = 0; i < plain.size(); ++i)
            sorted[static_cast<size_t>(start[static_cast<size_t>(plain[i].bucket)]++)] = static_cast<int>(i);

        size_t i = 0;
        size_t k = 0;
        while (i < special.size() || k < sorted.size()) {
            Candidate next;
            if (k < sorted.size()) {
                const Plain& p = plain[static_cast<size_t>(sorted[k])];
                next =
                    Candidate{false, 0, uint64_t(notRecent) << 32 | uint64_t(p.bucket) << orderBits | uint64_t(p.order),
                              p.valueId};
            }
            if (i < special.size() && (k == sorted.size() || RanksBefore()(special[i], next)))
                next = special[i++];
            else
                ++k;
            if (!visit(next))
                return;
        }
    }
};

void EmojiCatalog::rank(const QString& q, std::optional<EmojiItem::Kind> kind, const std::optional<QString>& category,
                        Ranking& ranking)
{
    const QStringList recent = library_.recentIDs();
    refreshRecords();
    const QList<EmojiItem> ownItems = library_.customItems();
    const std::vector<const Record*> own = ownRecords(ownItems);

    Index& index = *index_;
    index.nextEpoch();
    const uint32_t epoch = index.epoch;
    const LibraryStore::State& state = library_.state();
    const int tone = static_cast<int>(preferences_.state().skinTone);
    const int count = static_cast<int>(index.records.size());
    ranking.builtInCount = count;

    auto forEachRecordWithId = [&](const QString& id, auto&& f) {
        const auto first = index.firstRecordWithId.constFind(id);
        if (first == index.firstRecordWithId.constEnd())
            return;
        for (int r = *first; r >= 0; r = index.nextWithSameId[r])
            f(r);
    };

    // Match values of the built-in records.
    if (const int bit = q.size() == 1 ? CatalogTermIndex::exclusiveBit(q.front()) : -1; bit >= 0) {
        // One letter or digit: the records' letter masks say it all.
        const uint64_t flag = uint64_t(1) << bit;
        for (int r = 0; r < count; ++r) {
            const Index::LetterMasks& masks = index.letterMasks[static_cast<size_t>(r)];
            if (!(masks.contains & flag))
                continue;
            index.matchStamp[r] = epoch;
            index.match[r] = masks.whole & flag ? 0 : masks.starts & flag ? 10 : 20;
        }
    } else {
        // Each distinct term is compared once; its match goes to the records that have it.
        const CatalogTermIndex& terms = index.terms;
        std::vector<int> candidates;
        candidates.reserve(1024);
        terms.termsWithMask(CatalogTermIndex::maskOf(q), candidates);
        for (int t : candidates) {
            const int value = matchValue(terms.term(t), q);
            if (value < 0)
                continue;
            terms.forEachRecord(t, [&](int r) {
                if (index.matchStamp[r] != epoch) {
                    index.matchStamp[r] = epoch;
                    index.match[r] = value;
                } else if (value < index.match[r]) {
                    index.match[r] = value;
                }
            });
        }
    }

    // The user's aliases equal to q (read again only after a keyword change).
    if (index.aliasRevision != library_.keywordRevision()) {
        index.normalizedAliases.clear();
        for (auto it = state.aliases.cbegin(); it != state.aliases.cend(); ++it) {
            if (it.value().isEmpty())
                continue;
            QList<QString>& list = index.normalizedAliases[it.key()];
            for (const QString& alias : it.value())
                list.append(normalize(alias));
        }
        index.aliasRevision = library_.keywordRevision();
    }
    QSet<QString> aliasHits;
    for (auto it = index.normalizedAliases.cbegin(); it != index.normalizedAliases.cend(); ++it) {
        if (!it.value().contains(q))
            continue;
        aliasHits.insert(it.key());
        forEachRecordWithId(it.key(), [&](int r) { index.aliasStamp[r] = epoch; });
    }

    // Usage and recency, read per id once rather than per record.
    for (auto it = state.usage.cbegin(); it != state.usage.cend(); ++it) {
        const int64_t uses = usesOf(it.value());
        if (uses == 0)
            continue;
        forEachRecordWithId(it.key(), [&](int r) {
            index.usageStamp[r] = epoch;
            index.uses[r] = uses;
        });
    }
    for (qsizetype position = 0; position < recent.size(); ++position) {
        forEachRecordWithId(recent[position], [&](int r) {
            if (index.recentStamp[r] == epoch)
                return; // an id listed twice counts at its first place
            index.recentStamp[r] = epoch;
            index.recency[r] = static_cast<int>(std::min<qsizetype>(position, notRecent - 1));
        });
    }

    // Score the built-in records, in catalog order.
    ranking.plain.reserve(static_cast<size_t>(count) + own.size());
    const int categoryFilter = category ? index.categoryIds.value(*category, -1) : -1;
    const int queryTerm = index.terms.find(q);
    {
        // Plain pointers: the compiler need not reload them after every write to the ranking.
        const uint32_t* const matchStamp = index.matchStamp.data();
        const int* const match = index.match.data();
        const uint32_t* const aliasStamp = index.aliasStamp.data();
        const uint32_t* const usageStamp = index.usageStamp.data();
        const int64_t* const uses = index.uses.data();
        const uint32_t* const recentStamp = index.recentStamp.data();
        const int* const recency = index.recency.data();
        const int* const categoryIds = index.categoryId.data();
        const Index::Traits* const traitsOf = index.traits.data();
        for (int r = 0; r < count; ++r) {
            if (matchStamp[r] != epoch)
                continue;
            const Index::Traits& traits = traitsOf[r];
            if ((kind && traits.kind != *kind) || (category && categoryIds[r] != categoryFilter))
                continue;
            int score = match[r];
            if (traits.isVariant)
                score += 3;
            if (aliasStamp[r] == epoch)
                score -= 4;
            if (queryTerm >= 0) {
                if (queryTerm == traits.valueTerm || queryTerm == traits.titleTerm
                    || queryTerm == traits.englishNameTerm)
                    score -= 2;
                if (queryTerm == traits.firstNameWordTerm)
                    score -= 2;
            }
            ranking.add(false, usageStamp[r] == epoch ? uses[r] : 0,
                        recentStamp[r] == epoch ? uint32_t(recency[r]) : notRecent,
                        !kind && traits.kind != EmojiItem::Kind::Emoji, score, r, index.preferredValueId(r, tone));
        }
    }

    // The library's own items: few, matched one by one.
    QHash<QString, int> ownValueIds;
    ranking.valueCount = static_cast<int>(index.valueIds.size());
    ranking.preferredOwn.resize(ownItems.size());
    for (size_t j = 0; j < own.size(); ++j) {
        const Record& record = *own[j];
        const EmojiItem& item = record.item;
        if ((kind && item.kind != *kind) || (category && item.category != *category))
            continue;
        const int match = matchValue(record.terms, q);
        if (match < 0)
            continue;
        const bool inComboSet = item.id.startsWith(u"combo-")
            && (normalize(item.title) == q || index.normalizedAliases.value(item.id).contains(q));
        int score = match;
        if (item.isVariant)
            score += 3;
        if (aliasHits.contains(item.id))
            score -= 4;
        if (q == record.normalizedValue || q == record.normalizedTitle || q == record.normalizedEnglishName)
            score -= 2;
        if (!record.nameWords.isEmpty() && record.nameWords.first() == q)
            score -= 2;
        const qsizetype position = recent.indexOf(item.id);
        const uint32_t recency = position < 0 ? notRecent : uint32_t(std::min<qsizetype>(position, notRecent - 1));

        EmojiItem& preferred = ranking.preferredOwn[static_cast<qsizetype>(j)];
        preferred = preferredItem(item);
        int valueId;
        if (const auto known = index.valueIds.constFind(preferred.value); known != index.valueIds.constEnd()) {
            valueId = *known;
        } else {
            auto added = ownValueIds.constFind(preferred.value);
            if (added == ownValueIds.constEnd())
                added = ownValueIds.insert(preferred.value, ranking.valueCount++);
            valueId = *added;
        }
        ranking.add(inComboSet, usesOf(library_.usage(item.id)), recency, !kind && item.kind != EmojiItem::Kind::Emoji,
                    score, record.order, valueId);
    }
}

EmojiSearchResult EmojiCatalog::search(const QString& query, int limit, std::optional<EmojiItem::Kind> kind,
                                       const std::optional<QString>& category)
{
    limit = std::max(limit, 0);
    EmojiSearchResult result;
    auto passes = [&](const EmojiItem& item) {
        return (!kind || item.kind == *kind) && (!category || item.category == *category);
    };

    const QString q = normalize(query);
    if (q.isEmpty()) {
        // Typing an own item's exact title or value finds it even when nothing of it normalises.
        const QString composed = Text::nfc(query);
        QList<EmojiItem> own;
        for (const EmojiItem& item : library_.customItems()) {
            if (passes(item) && (Text::nfc(item.title) == composed || Text::nfc(item.value) == composed))
                own.append(item);
        }
        if (!own.isEmpty()) {
            result.totalCount = static_cast<int>(own.size());
            result.items = own.first(std::min<qsizetype>(limit, own.size()));
            return result;
        }
        QList<EmojiItem> featured;
        for (const EmojiItem& item : featuredItems()) {
            if (passes(item))
                featured.append(item);
        }
        result.totalCount = static_cast<int>(featured.size());
        for (qsizetype i = 0; i < std::min<qsizetype>(limit, featured.size()); ++i)
            result.items.append(preferredItem(featured[i]));
        return result;
    }

    Ranking ranking;
    rank(q, kind, category, ranking);
    Index& index = *index_;
    const int tone = static_cast<int>(preferences_.state().skinTone);

    // The total counts distinct offered values, whatever their rank.
    index.valueStamp.resize(static_cast<size_t>(ranking.valueCount), 0);
    index.nextEpoch();
    const uint32_t counted = index.epoch;
    auto count = [&](int valueId) {
        uint32_t& stamp = index.valueStamp[static_cast<size_t>(valueId)];
        if (stamp == counted)
            return;
        stamp = counted;
        ++result.totalCount;
    };
    for (const Ranking::Candidate& candidate : ranking.special)
        count(candidate.valueId);
    for (const Ranking::Plain& candidate : ranking.plain)
        count(candidate.valueId);

    // Best first; of equal values only the better ranked stays.
    index.nextEpoch();
    const uint32_t seen = index.epoch;
    result.items.reserve(std::min<qsizetype>(limit, result.totalCount));
    ranking.walk([&](const Ranking::Candidate& candidate) {
        if (result.items.size() >= limit)
            return false;
        uint32_t& stamp = index.valueStamp[static_cast<size_t>(candidate.valueId)];
        if (stamp == seen)
            return true;
        stamp = seen;
        const int order = candidate.order();
        if (order >= ranking.builtInCount)
            result.items.append(ranking.preferredOwn[static_cast<qsizetype>(order - ranking.builtInCount)]);
        else if (index.preferredMember(order, tone) < 0)
            result.items.append(index.records[static_cast<size_t>(order)].item);
        else
            result.items.append(index.preferredItem(order, tone));
        return true;
    });
    return result;
}

QList<EmojiCatalog::ScoredCandidate> EmojiCatalog::scoredCandidates(const QString& query,
                                                                    std::optional<EmojiItem::Kind> kind,
                                                                    const std::optional<QString>& category)
{
    const QString q = normalize(query);
    if (q.isEmpty())
        return {};
    Ranking ranking;
    rank(q, kind, category, ranking);
    const std::vector<const Record*> own = ownRecords(library_.customItems());
    QList<ScoredCandidate> candidates;
    ranking.walk([&](const Ranking::Candidate& candidate) {
        const int order = candidate.order();
        const Record& record = order < ranking.builtInCount ? index_->records[static_cast<size_t>(order)]
                                                            : *own[static_cast<size_t>(order - ranking.builtInCount)];
        const uint32_t recency = candidate.recency();
        candidates.append(ScoredCandidate{record.item, candidate.score(), order, candidate.uses,
                                          recency == notRecent ? std::numeric_limits<int>::max() : int(recency),
                                          candidate.symbolTier() ? 1 : 0, candidate.inComboSet});
        return true;
    });
    return candidates;
}

// --- Lists without a query -----------------------------------------------------------

QList<EmojiItem> EmojiCatalog::featuredItems() const
{
    const Index& index = *index_;
    const QList<EmojiItem> own = library_.customItems();
    auto withId = [&](const QString& id) -> const EmojiItem* {
        const auto found = index.firstRecordWithId.constFind(id);
        if (found != index.firstRecordWithId.constEnd())
            return &builtInItems_[*found];
        for (const EmojiItem& item : own) {
            if (item.id == id)
                return &item;
        }
        return nullptr;
    };
    auto withValue = [&](const QString& value) -> const EmojiItem* {
        const auto found = index.valueIds.constFind(value);
        if (found != index.valueIds.constEnd())
            return &builtInItems_[index.valueFirstRecord[static_cast<size_t>(*found)]];
        for (const EmojiItem& item : own) {
            if (item.value == value)
                return &item;
        }
        return nullptr;
    };

    QList<EmojiItem> items;
    QSet<QString> ids;
    auto add = [&](const EmojiItem* item) {
        if (!item || ids.contains(item->id))
            return;
        ids.insert(item->id);
        items.append(*item);
    };
    for (const QString& id : library_.recentIDs())
        add(withId(id));
    for (const QString& value : featuredValues())
        add(withValue(value));
    return items;
}

QList<EmojiItem> EmojiCatalog::items(const QString& category, int limit) const
{
    limit = std::max(limit, 0);
    QList<EmojiItem> result;
    if (category == featuredCategory) {
        const QList<EmojiItem> featured = featuredItems();
        for (qsizetype i = 0; i < std::min<qsizetype>(limit, featured.size()); ++i)
            result.append(preferredItem(featured[i]));
        return result;
    }
    const int tone = static_cast<int>(preferences_.state().skinTone);
    for (qsizetype i = 0; i < builtInItems_.size() && result.size() < limit; ++i) {
        const EmojiItem& item = builtInItems_[i];
        if (item.category == category && !item.isVariant)
            result.append(index_->preferredItem(static_cast<int>(i), tone));
    }
    if (result.size() < limit) {
        for (const EmojiItem& item : library_.customItems()) {
            if (result.size() >= limit)
                break;
            if (item.category == category && !item.isVariant)
                result.append(preferredItem(item));
        }
    }
    return result;
}

QList<EmojiItem> EmojiCatalog::browsingItems() const
{
    const int tone = static_cast<int>(preferences_.state().skinTone);
    QList<EmojiItem> result;
    result.reserve(builtInItems_.size());
    for (qsizetype i = 0; i < builtInItems_.size(); ++i) {
        if (!builtInItems_[i].isVariant)
            result.append(index_->preferredItem(static_cast<int>(i), tone));
    }
    for (const EmojiItem& item : library_.customItems()) {
        if (!item.isVariant)
            result.append(preferredItem(item));
    }
    return result;
}

} // namespace pictokey
