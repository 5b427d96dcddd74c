#include "Data/EmojiCatalogIndex.h"

#include "Data/AppPreferences.h"
#include "Data/EmojiCatalogTransliteration.h"
#include "Data/LibraryStore.h"
#include "Data/SupplementalSymbols.h"
#include "Foundation/Text.h"

#include <QSet>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace pictokey {

namespace {

bool isToneModifier(char32_t c)
{
    return c >= 0x1F3FB && c <= 0x1F3FF;
}

// The modifier scalar of a tone; 0 for the standard tone.
char32_t modifierOf(int tone)
{
    return tone <= 0 || tone > 5 ? 0 : static_cast<char32_t>(0x1F3FB + tone - 1);
}

// Whether the value has at least one tone modifier and no modifier but the given one.
bool hasOnlyModifier(const QString& value, char32_t modifier)
{
    bool any = false;
    const qsizetype n = value.size();
    for (qsizetype i = 0; i < n; ++i) {
        if (value[i].isHighSurrogate() && i + 1 < n && value[i + 1].isLowSurrogate()) {
            const char32_t c = QChar::surrogateToUcs4(value[i], value[i + 1]);
            ++i;
            if (isToneModifier(c)) {
                if (c != modifier)
                    return false;
                any = true;
            }
        }
    }
    return any;
}

// Words of an English name: maximal runs of letters, marks and digits.
QList<QString> nameWordsOf(const QString& name)
{
    QList<QString> words;
    QString word;
    const qsizetype n = name.size();
    for (qsizetype i = 0; i < n; ++i) {
        char32_t c = name[i].unicode();
        qsizetype length = 1;
        if (name[i].isHighSurrogate() && i + 1 < n && name[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(name[i], name[i + 1]);
            length = 2;
        }
        if (Text::isAlphanumeric(c)) {
            word.append(QStringView(name).mid(i, length));
        } else if (!word.isEmpty()) {
            words.append(EmojiCatalog::normalize(word));
            word.clear();
        }
        i += length - 1;
    }
    if (!word.isEmpty())
        words.append(EmojiCatalog::normalize(word));
    return words;
}

// Repeats dropped by normalised form, the first spelling kept.
QList<QString> withoutNormalizedRepeats(const QList<QString>& keywords);

// Whether the text could normalise to nothing: only when it has no ASCII character that
// survives normalisation and no Han ideograph.
bool mayNormalizeToNothing(const QString& text)
{
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x80) {
            if (u > u' ' && u != u'_' && u != u'-' && u != u':' && u != 0x7F)
                return false;
        } else if (u >= 0x4E00 && u <= 0x9FFF) {
            return false;
        }
    }
    return true;
}

// Default keywords are distinct by normalised form already, except those that normalise to
// nothing (told apart by composed form): only two of those need the full pass.
QList<QString> plainEffectiveKeywords(const QList<QString>& defaults)
{
    int empty = 0;
    for (const QString& keyword : defaults) {
        if (mayNormalizeToNothing(keyword) && EmojiCatalog::normalize(keyword).isEmpty())
            ++empty;
    }
    return empty < 2 ? defaults : withoutNormalizedRepeats(defaults);
}

QList<QString> withoutNormalizedRepeats(const QList<QString>& keywords)
{
    QList<QString> result;
    result.reserve(keywords.size());
    QSet<QString> seen;
    for (const QString& keyword : keywords) {
        const QString key = EmojiCatalog::normalize(keyword);
        if (seen.contains(key))
            continue;
        seen.insert(key);
        result.append(keyword);
    }
    return result;
}

int toneIndex(SkinTone tone)
{
    return static_cast<int>(tone);
}

} // namespace

// --- Fixed tables --------------------------------------------------------------------

const QList<QString>& EmojiCatalog::displayCategories()
{
    static const QList<QString> categories{
        u"常用"_s, u"表情與情緒"_s, u"人物與手勢"_s, u"動物與自然"_s, u"食物與飲料"_s, u"旅行與地點"_s,
        u"活動"_s, u"物品"_s,       u"符號"_s,       u"旗幟"_s,       u"顏文字"_s,
    };
    return categories;
}

const QList<QString>& EmojiCatalog::featuredValues()
{
    static const QList<QString> values = [] {
        static const char32_t scalars[][2] = {
            {0x1F642, 0},     {0x1F602, 0}, {0x1F923, 0}, {0x1F979, 0}, {0x1F62D, 0}, {0x1F44D, 0},
            {0x2764, 0xFE0F}, {0x1F525, 0}, {0x2728, 0},  {0x1F680, 0}, {0x1F389, 0}, {0x1F64F, 0},
            {0x1F914, 0},     {0x1F440, 0}, {0x1F4AF, 0}, {0x1FAE1, 0},
        };
        QList<QString> list;
        for (const auto& value : scalars)
            list.append(QString::fromUcs4(value, value[1] ? 2 : 1));
        return list;
    }();
    return values;
}

QString EmojiCatalog::toneFamilyKey(const QString& value)
{
    QString key;
    key.reserve(value.size());
    const qsizetype n = value.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = value[i];
        if (c.isHighSurrogate() && i + 1 < n && value[i + 1].isLowSurrogate()) {
            if (!isToneModifier(QChar::surrogateToUcs4(c, value[i + 1]))) {
                key.append(c);
                key.append(value[i + 1]);
            }
            ++i;
        } else if (c.unicode() != 0xFE0F) {
            key.append(c);
        }
    }
    return key;
}

// --- Construction --------------------------------------------------------------------

EmojiCatalog::EmojiCatalog(LibraryStore& library, AppPreferences& preferences)
    : EmojiCatalog(library, preferences, readCatalogResource())
{ }

EmojiCatalog::EmojiCatalog(LibraryStore& library, AppPreferences& preferences, QList<EmojiItem> resourceItems)
    : EmojiCatalog(library, preferences, std::move(resourceItems), SupplementalSymbols::supplementalItems())
{ }

EmojiCatalog::EmojiCatalog(LibraryStore& library, AppPreferences& preferences, QList<EmojiItem> resourceItems,
                           const QList<EmojiItem>& symbols)
    : library_(library), preferences_(preferences), index_(std::make_unique<Index>())
{
    // The three built-in sources stay as they are, repeats included; a symbol joins only
    // when neither its id nor its composed value is taken.
    builtInItems_ = std::move(resourceItems);
    const QList<EmojiItem>& kaomoji = builtInKaomoji();
    const QList<EmojiItem>& faces = builtInAsciiFaces();
    builtInItems_.reserve(builtInItems_.size() + kaomoji.size() + faces.size() + symbols.size());
    builtInItems_ << kaomoji << faces;
    QSet<QString> ids;
    QSet<QString> values;
    ids.reserve(builtInItems_.size() + symbols.size());
    values.reserve(builtInItems_.size() + symbols.size());
    for (const EmojiItem& item : std::as_const(builtInItems_)) {
        ids.insert(item.id);
        values.insert(Text::nfc(item.value));
    }
    for (const EmojiItem& symbol : symbols) {
        const QString value = Text::nfc(symbol.value);
        if (ids.contains(symbol.id) || values.contains(value))
            continue;
        ids.insert(symbol.id);
        values.insert(value);
        builtInItems_.append(symbol);
    }

    Index& index = *index_;
    const int count = static_cast<int>(builtInItems_.size());
    index.family.assign(count, -1);
    index.base.assign(count, -1);
    index.valueId.assign(count, -1);
    index.categoryId.assign(count, -1);
    index.nextWithSameId.assign(count, -1);

    // Identity, value and category lookups; repeats of an id are chained in order.
    index.firstRecordWithId.reserve(count);
    index.valueIds.reserve(count);
    index.valueFirstRecord.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        const EmojiItem& item = builtInItems_[i];
        const auto first = index.firstRecordWithId.constFind(item.id);
        if (first == index.firstRecordWithId.constEnd()) {
            index.firstRecordWithId.insert(item.id, i);
        } else {
            int last = *first;
            while (index.nextWithSameId[last] >= 0)
                last = index.nextWithSameId[last];
            index.nextWithSameId[last] = i;
        }
        auto value = index.valueIds.constFind(item.value);
        if (value == index.valueIds.constEnd()) {
            value = index.valueIds.insert(item.value, static_cast<int>(index.valueFirstRecord.size()));
            index.valueFirstRecord.push_back(i);
        }
        index.valueId[i] = *value;
        auto category = index.categoryIds.constFind(item.category);
        if (category == index.categoryIds.constEnd())
            category = index.categoryIds.insert(item.category, static_cast<int>(index.categoryIds.size()));
        index.categoryId[i] = *category;
    }

    // Tone families of the emoji, by value without modifiers and variation selector 16.
    for (int i = 0; i < count; ++i) {
        const EmojiItem& item = builtInItems_[i];
        if (item.kind != EmojiItem::Kind::Emoji)
            continue;
        const QString key = toneFamilyKey(item.value);
        auto family = index.familyByKey.constFind(key);
        if (family == index.familyByKey.constEnd()) {
            family = index.familyByKey.insert(key, static_cast<int>(index.families.size()));
            index.families.emplace_back();
        }
        index.families[*family].members.append(i);
        index.family[i] = *family;
    }
    for (Index::Family& family : index.families) {
        family.memberForTone.fill(-1);
        for (int tone = 1; tone <= 5; ++tone) {
            for (int member : std::as_const(family.members)) {
                if (hasOnlyModifier(builtInItems_[member].value, modifierOf(tone))) {
                    family.memberForTone[tone] = member;
                    break;
                }
            }
        }
        for (int member : std::as_const(family.members)) {
            if (!builtInItems_[member].isVariant)
                continue;
            for (int candidate : std::as_const(family.members)) {
                if (!builtInItems_[candidate].isVariant) {
                    index.base[member] = candidate;
                    break;
                }
            }
        }
    }

    // Records over the default keywords; the first search brings in the user's changes. They
    // are made in slices whose terms move into the term index at once, so that the memory of
    // one slice's texts serves the next.
    index.defaults.reserve(static_cast<size_t>(count));
    index.plainKeywords.reserve(static_cast<size_t>(count));
    index.records.reserve(static_cast<size_t>(count));
    index.recordTerms.resize(static_cast<size_t>(count));
    index.letterMasks.resize(static_cast<size_t>(count));
    index.traits.resize(static_cast<size_t>(count));
    constexpr int slice = 256;
    for (int start = 0; start < count; start += slice) {
        const QList<EmojiItem> items = builtInItems_.mid(start, slice);
        QList<QList<QString>> keywordLists;
        keywordLists.reserve(items.size());
        for (const EmojiItem& item : items) {
            index.defaults.push_back(item.defaultSearchKeywords());
            index.plainKeywords.push_back(plainEffectiveKeywords(index.defaults.back()));
            keywordLists.append(index.defaults.back());
        }
        QList<Record> records = makeRecords(items, start, &keywordLists);
        statistics_.recordsMade += static_cast<int>(records.size());
        for (Record& record : records) {
            index.records.push_back(std::move(record));
            index.describe(static_cast<int>(index.records.size()) - 1);
        }
    }
    index.terms.build(index.recordTerms);

    index.matchStamp.assign(count, 0);
    index.match.assign(count, 0);
    index.usageStamp.assign(count, 0);
    index.uses.assign(count, 0);
    index.recentStamp.assign(count, 0);
    index.recency.assign(count, 0);
    index.aliasStamp.assign(count, 0);
}

EmojiCatalog::~EmojiCatalog() = default;

EmojiCatalog& EmojiCatalog::shared()
{
    static EmojiCatalog* const catalog = new EmojiCatalog(LibraryStore::shared(), AppPreferences::shared());
    return *catalog;
}

// --- Records -------------------------------------------------------------------------

QList<EmojiCatalog::Record> EmojiCatalog::makeRecords(const QList<EmojiItem>& items, int offset,
                                                      const QList<QList<QString>>* keywords)
{
    const HanLatinTable& hanLatin = HanLatinTable::shared();
    QList<Record> records;
    records.reserve(items.size());
    for (qsizetype i = 0; i < items.size(); ++i) {
        const EmojiItem& item = items[i];
        Record record;
        record.item = item;
        record.keywords = keywords ? keywords->value(i) : item.defaultSearchKeywords();
        record.order = offset + static_cast<int>(i);

        // Terms: the keywords, the value, then the Latin letters of every Han keyword. A record
        // has a dozen terms or so: a list finds repeats faster than a set.
        record.terms.reserve(record.keywords.size() + 4);
        auto addTerm = [&](QString term) {
            if (!term.isEmpty() && !record.terms.contains(term))
                record.terms.append(std::move(term));
        };
        bool titleIsKeyword = false;
        bool englishNameIsKeyword = false;
        for (const QString& keyword : std::as_const(record.keywords)) {
            QString term = EmojiCatalog::normalize(keyword);
            if (!titleIsKeyword && keyword == item.title) {
                titleIsKeyword = true;
                record.normalizedTitle = term;
            }
            if (!englishNameIsKeyword && keyword == item.englishName) {
                englishNameIsKeyword = true;
                record.normalizedEnglishName = term;
            }
            addTerm(std::move(term));
        }
        record.normalizedValue = EmojiCatalog::normalize(item.value);
        addTerm(record.normalizedValue);
        for (const QString& keyword : std::as_const(record.keywords)) {
            if (hanLatin.containsHan(keyword))
                addTerm(EmojiCatalog::normalize(hanLatin.transliterate(keyword)));
        }
        if (englishNameIsKeyword)
            record.nameWords = nameWordsOf(item.englishName);
        records.append(std::move(record));
    }
    return records;
}

QList<QString> EmojiCatalog::effectiveSearchKeywords(const EmojiItem& item) const
{
    const QList<QString> defaults = item.defaultSearchKeywords();
    QList<QString> inherited;
    if (const auto base = baseItem(item))
        inherited = library_.removedKeywords(base->id);
    QList<QString> keywords = library_.activeDefaultKeywords(item.id, defaults, inherited);
    keywords.append(library_.aliases(item.id));
    return withoutNormalizedRepeats(keywords);
}

void EmojiCatalog::refreshRecords()
{
    const qint64 revision = library_.keywordRevision();
    if (keywordRevision_ == revision)
        return;
    Index& index = *index_;
    const LibraryStore::State& state = library_.state();
    const int count = static_cast<int>(index.records.size());

    // Nearly every item is untouched by the user, and its keywords are known already: only
    // items with aliases or removals, and the variants of a base with removals, are worked out.
    std::vector<char> touched(static_cast<size_t>(count), 0);
    auto touch = [&](const QString& id, bool withVariants) {
        const auto first = index.firstRecordWithId.constFind(id);
        for (int r = first == index.firstRecordWithId.constEnd() ? -1 : *first; r >= 0; r = index.nextWithSameId[r]) {
            touched[static_cast<size_t>(r)] = 1;
            if (!withVariants || index.family[r] < 0)
                continue;
            for (int member : std::as_const(index.families[static_cast<size_t>(index.family[r])].members)) {
                if (index.base[member] == r)
                    touched[static_cast<size_t>(member)] = 1;
            }
        }
    };
    for (auto it = state.aliases.cbegin(); it != state.aliases.cend(); ++it) {
        if (!it.value().isEmpty())
            touch(it.key(), false);
    }
    for (auto it = state.removedDefaultKeywords.cbegin(); it != state.removedDefaultKeywords.cend(); ++it) {
        if (!it.value().isEmpty())
            touch(it.key(), true);
    }

    for (int i = 0; i < count; ++i) {
        Record& record = index.records[i];
        QList<QString> keywords;
        if (!touched[static_cast<size_t>(i)]) {
            keywords = index.plainKeywords[i];
        } else {
            const QString& id = record.item.id;
            const int base = index.base[i];
            const QList<QString> inherited =
                base >= 0 ? library_.removedKeywords(builtInItems_[base].id) : QList<QString>();
            keywords = library_.activeDefaultKeywords(id, index.defaults[i], inherited);
            keywords.append(library_.aliases(id));
            keywords = withoutNormalizedRepeats(keywords);
        }
        if (keywords == record.keywords)
            continue;
        const QList<QList<QString>> lists{keywords};
        QList<Record> made = makeRecords({record.item}, record.order, &lists);
        ++statistics_.recordsMade;
        index.replaceRecord(i, std::move(made.first()));
    }
    keywordRevision_ = revision;
    ++statistics_.refreshes;
}

std::vector<const EmojiCatalog::Record*> EmojiCatalog::ownRecords(const QList<EmojiItem>& items)
{
    Index& index = *index_;
    const qint64 revision = library_.keywordRevision();
    const int offset = static_cast<int>(builtInItems_.size());
    std::vector<const Record*> records;
    records.reserve(static_cast<size_t>(items.size()));

    // Usually nothing changed since the last search.
    bool unchanged = index.ownRecords.size() == static_cast<size_t>(items.size());
    for (size_t j = 0; unchanged && j < index.ownRecords.size(); ++j) {
        const Index::OwnRecord& own = index.ownRecords[j];
        unchanged = own.revision == revision && own.item == items[static_cast<qsizetype>(j)];
    }
    if (unchanged) {
        for (const Index::OwnRecord& own : index.ownRecords)
            records.push_back(&own.record);
        return records;
    }

    std::vector<Index::OwnRecord> next;
    next.reserve(static_cast<size_t>(items.size()));
    QHash<QString, int> nextById;
    for (qsizetype j = 0; j < items.size(); ++j) {
        const EmojiItem& item = items[j];
        const int order = offset + static_cast<int>(j);
        const auto previous = index.ownRecordById.constFind(item.id);
        Index::OwnRecord* reusable =
            previous != index.ownRecordById.constEnd() && index.ownRecords[*previous].item == item
            ? &index.ownRecords[*previous]
            : nullptr;
        if (reusable && reusable->revision != revision) {
            // A keyword change elsewhere leaves this record as it was.
            if (effectiveSearchKeywords(item) == reusable->record.keywords)
                reusable->revision = revision;
            else
                reusable = nullptr;
        }
        if (reusable) {
            Index::OwnRecord own = *reusable;
            own.record.order = order;
            next.push_back(std::move(own));
        } else {
            const QList<QList<QString>> lists{effectiveSearchKeywords(item)};
            QList<Record> made = makeRecords({item}, order, &lists);
            ++statistics_.recordsMade;
            next.push_back(Index::OwnRecord{item, std::move(made.first()), revision});
        }
        if (!nextById.contains(item.id))
            nextById.insert(item.id, static_cast<int>(j));
    }
    index.ownRecords = std::move(next);
    index.ownRecordById = std::move(nextById);
    for (const Index::OwnRecord& own : index.ownRecords)
        records.push_back(&own.record);
    return records;
}

// --- Tone families -------------------------------------------------------------------

QList<EmojiItem> EmojiCatalog::toneFamily(const QString& key) const
{
    QList<EmojiItem> members;
    const auto family = index_->familyByKey.constFind(key);
    if (family != index_->familyByKey.constEnd()) {
        for (int member : std::as_const(index_->families[*family].members))
            members.append(builtInItems_[member]);
    }
    return members;
}

std::optional<EmojiItem> EmojiCatalog::baseItem(const EmojiItem& item) const
{
    if (!item.isVariant)
        return std::nullopt;
    const auto family = index_->familyByKey.constFind(toneFamilyKey(item.value));
    if (family == index_->familyByKey.constEnd())
        return std::nullopt;
    for (int member : std::as_const(index_->families[*family].members)) {
        if (!builtInItems_[member].isVariant)
            return builtInItems_[member];
    }
    return std::nullopt;
}

EmojiItem EmojiCatalog::preferredItem(const EmojiItem& item) const
{
    if (item.kind != EmojiItem::Kind::Emoji || item.isVariant)
        return item;
    const int tone = toneIndex(preferences_.state().skinTone);
    if (tone == 0)
        return item;
    const auto family = index_->familyByKey.constFind(toneFamilyKey(item.value));
    if (family == index_->familyByKey.constEnd())
        return item;
    const int member = index_->families[*family].memberForTone[tone];
    if (member < 0)
        return item;
    EmojiItem preferred = item;
    preferred.value = builtInItems_[member].value;
    preferred.isVariant = false;
    return preferred;
}

// --- Index ---------------------------------------------------------------------------

uint64_t CatalogTermIndex::maskOf(QStringView text)
{
    uint64_t bits = 0;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        int bit;
        if (u >= u'a' && u <= u'z')
            bit = u - u'a';
        else if (u >= u'0' && u <= u'9')
            bit = 26 + (u - u'0');
        else if (u < 0x80)
            bit = 36 + (u & 3);
        else
            bit = 40 + static_cast<int>((static_cast<uint32_t>(u) * 2654435761u >> 16) % 24);
        bits |= uint64_t(1) << bit;
    }
    return bits;
}

int CatalogTermIndex::intern(QStringView term)
{
    if (slots_.size() < masks_.size() * 2 + 2)
        grow();
    const size_t mask = slots_.size() - 1;
    for (size_t slot = qHash(term) & mask;; slot = (slot + 1) & mask) {
        const int entry = slots_[slot];
        if (entry == 0) {
            const int id = size();
            text_.append(term);
            start_.push_back(text_.size());
            masks_.push_back(maskOf(term));
            slots_[slot] = id + 1;
            return id;
        }
        if (equals(entry - 1, term))
            return entry - 1;
    }
}

void CatalogTermIndex::termsWithMask(uint64_t mask, std::vector<int>& ids) const
{
    // A loop of its own: kept apart from the matching, it stays a few instructions long.
    const uint64_t* masks = masks_.data();
    const size_t n = masks_.size();
    for (size_t t = 0; t < n; ++t) {
        if ((masks[t] & mask) == mask)
            ids.push_back(static_cast<int>(t));
    }
}

int CatalogTermIndex::find(QStringView term) const
{
    if (slots_.empty())
        return -1;
    const size_t mask = slots_.size() - 1;
    for (size_t slot = qHash(term) & mask;; slot = (slot + 1) & mask) {
        const int entry = slots_[slot];
        if (entry == 0)
            return -1;
        if (equals(entry - 1, term))
            return entry - 1;
    }
}

void CatalogTermIndex::grow()
{
    const size_t capacity = std::max<size_t>(4096, slots_.size() * 2);
    slots_.assign(capacity, 0);
    for (int id = 0; id < size(); ++id) {
        size_t slot = qHash(term(id)) & (capacity - 1);
        while (slots_[slot] != 0)
            slot = (slot + 1) & (capacity - 1);
        slots_[slot] = id + 1;
    }
    if (text_.capacity() < 1 << 18)
        text_.reserve(1 << 18);
}

void CatalogTermIndex::build(const std::vector<std::vector<int>>& recordTerms)
{
    postingStart_.assign(static_cast<size_t>(size()) + 1, 0);
    for (const std::vector<int>& ids : recordTerms) {
        for (int id : ids)
            ++postingStart_[static_cast<size_t>(id) + 1];
    }
    for (size_t t = 1; t < postingStart_.size(); ++t)
        postingStart_[t] += postingStart_[t - 1];
    postings_.assign(postingStart_.back(), -1);
    std::vector<uint32_t> fill(postingStart_.begin(), postingStart_.end() - 1);
    for (size_t r = 0; r < recordTerms.size(); ++r) {
        for (int id : recordTerms[r])
            postings_[fill[static_cast<size_t>(id)]++] = static_cast<int>(r);
    }
    extra_.clear();
}

void CatalogTermIndex::add(int term, int record)
{
    const size_t t = static_cast<size_t>(term);
    if (extra_.size() <= t)
        extra_.resize(t + 1);
    extra_[t].push_back(record);
}

void CatalogTermIndex::remove(int term, int record)
{
    const size_t t = static_cast<size_t>(term);
    if (t + 1 < postingStart_.size()) {
        for (uint32_t i = postingStart_[t]; i < postingStart_[t + 1]; ++i) {
            if (postings_[i] == record)
                postings_[i] = -1;
        }
    }
    if (t < extra_.size())
        extra_[t].erase(std::remove(extra_[t].begin(), extra_[t].end(), record), extra_[t].end());
}

std::vector<int> EmojiCatalog::Index::internTerms(Record& record)
{
    std::vector<int> ids;
    ids.reserve(static_cast<size_t>(record.terms.size()));
    for (const QString& term : std::as_const(record.terms))
        ids.push_back(terms.intern(term));
    record.terms = QList<QString>();
    return ids;
}

EmojiCatalog::Index::LetterMasks EmojiCatalog::Index::letterMasksOf(const std::vector<int>& termIds) const
{
    constexpr uint64_t exclusive = (uint64_t(1) << 36) - 1;
    LetterMasks masks;
    for (int id : termIds) {
        const QStringView term = terms.term(id);
        masks.contains |= terms.mask(id) & exclusive;
        const int first = CatalogTermIndex::exclusiveBit(term.front());
        if (first >= 0) {
            masks.starts |= uint64_t(1) << first;
            if (term.size() == 1)
                masks.whole |= uint64_t(1) << first;
        }
    }
    return masks;
}

void EmojiCatalog::Index::describe(int index)
{
    const size_t r = static_cast<size_t>(index);
    Record& record = records[r];
    recordTerms[r] = internTerms(record);
    letterMasks[r] = letterMasksOf(recordTerms[r]);
    Traits& t = traits[r];
    t.kind = record.item.kind;
    t.isVariant = record.item.isVariant;
    auto termOf = [&](const QString& text) { return text.isEmpty() ? -1 : terms.intern(text); };
    t.valueTerm = termOf(record.normalizedValue);
    t.titleTerm = termOf(record.normalizedTitle);
    t.englishNameTerm = termOf(record.normalizedEnglishName);
    // A name word need not be a term of the record; interned, it is compared by id all the same.
    t.firstNameWordTerm = record.nameWords.isEmpty() ? -1 : termOf(record.nameWords.first());
}

void EmojiCatalog::Index::replaceRecord(int index, Record record)
{
    const size_t r = static_cast<size_t>(index);
    for (int id : recordTerms[r])
        terms.remove(id, index);
    records[r] = std::move(record);
    describe(index);
    for (int id : recordTerms[r])
        terms.add(id, index);
}

EmojiItem EmojiCatalog::Index::preferredItem(int record, int tone) const
{
    const EmojiItem& item = records[record].item;
    const int member = preferredMember(record, tone);
    if (member < 0)
        return item;
    EmojiItem preferred = item;
    preferred.value = records[member].item.value;
    preferred.isVariant = false;
    return preferred;
}

void EmojiCatalog::Index::nextEpoch()
{
    if (++epoch != 0)
        return;
    // After four billion searches the stamps wrap; start them over.
    std::fill(matchStamp.begin(), matchStamp.end(), 0);
    std::fill(usageStamp.begin(), usageStamp.end(), 0);
    std::fill(recentStamp.begin(), recentStamp.end(), 0);
    std::fill(aliasStamp.begin(), aliasStamp.end(), 0);
    std::fill(valueStamp.begin(), valueStamp.end(), 0);
    epoch = 1;
}

} // namespace pictokey
