#pragma once
// Private to the catalog: the search records and the structures that make one query a
// single pass over distinct terms. Included only by EmojiCatalog*.cpp.
#include "Data/EmojiCatalog.h"

#include <QHash>
#include <QList>
#include <QString>

#include <array>
#include <cstdint>
#include <vector>

namespace pictokey {

// The distinct normalised terms of the built-in records in one buffer, and for each term the
// records that have it. A term's mask has one bit per Latin letter and digit (other characters
// share bits): a term can contain a query only when its mask holds the query's mask, so most
// terms are passed over without a comparison.
class CatalogTermIndex {
public:
    int intern(QStringView term); // the term's id, adding it when new
    int size() const { return static_cast<int>(masks_.size()); }
    QStringView term(int id) const
    {
        return QStringView(text_).mid(start_[static_cast<size_t>(id)],
                                      start_[static_cast<size_t>(id) + 1] - start_[static_cast<size_t>(id)]);
    }
    uint64_t mask(int id) const { return masks_[static_cast<size_t>(id)]; }
    // The terms whose mask holds every bit of the given one: all that can contain that text.
    void termsWithMask(uint64_t mask, std::vector<int>& ids) const;
    static uint64_t maskOf(QStringView text);
    int find(QStringView term) const; // the term's id, or -1
    // The bit of a Latin small letter or digit, which no other character shares; -1 otherwise.
    static int exclusiveBit(QChar c)
    {
        const char16_t u = c.unicode();
        if (u >= u'a' && u <= u'z')
            return u - u'a';
        if (u >= u'0' && u <= u'9')
            return 26 + (u - u'0');
        return -1;
    }

    // Lays out the posting lists of the records' terms at once; later changes go to add/remove.
    void build(const std::vector<std::vector<int>>& recordTerms);
    void add(int term, int record);
    void remove(int term, int record);

    template <typename F> void forEachRecord(int term, F&& f) const
    {
        const size_t t = static_cast<size_t>(term);
        if (t + 1 < postingStart_.size()) {
            for (uint32_t i = postingStart_[t]; i < postingStart_[t + 1]; ++i) {
                if (postings_[i] >= 0)
                    f(postings_[i]);
            }
        }
        if (t < extra_.size()) {
            for (int record : extra_[t])
                f(record);
        }
    }

private:
    bool equals(int id, QStringView term) const { return this->term(id) == term; }
    void grow();

    QString text_;
    std::vector<qsizetype> start_{0};
    std::vector<uint64_t> masks_;
    std::vector<int> slots_; // open addressing by hash: term id + 1, 0 when free
    std::vector<uint32_t> postingStart_;
    std::vector<int> postings_; // -1 where a record gave the term up
    std::vector<std::vector<int>> extra_;
};

struct EmojiCatalog::Index {
    // Per built-in item, in builtInItems order. The records' terms live in `terms`.
    std::vector<Record> records;
    std::vector<std::vector<int>> recordTerms; // term ids of each record
    // Per record, over its terms, the exclusive bits (letters and digits) that a term contains,
    // starts with, or consists of: they answer a one-letter query without looking at a term.
    struct LetterMasks {
        uint64_t contains = 0;
        uint64_t starts = 0;
        uint64_t whole = 0;
    };
    std::vector<LetterMasks> letterMasks;
    // What scoring reads of a record, kept small and together: its kind and variant flag, and
    // the terms of its normalised value, title and English name (when they are keywords) and
    // of its first name word, or -1.
    struct Traits {
        EmojiItem::Kind kind = EmojiItem::Kind::Emoji;
        bool isVariant = false;
        int valueTerm = -1;
        int titleTerm = -1;
        int englishNameTerm = -1;
        int firstNameWordTerm = -1;
    };
    std::vector<Traits> traits;
    std::vector<QList<QString>> defaults;      // defaultSearchKeywords
    std::vector<QList<QString>> plainKeywords; // the effective keywords without any user change
    std::vector<int> family;                   // tone family of the item's value, or -1
    std::vector<int> base;                     // base record of a variant, or -1
    std::vector<int> valueId;                  // interned value
    std::vector<int> categoryId;
    std::vector<int> nextWithSameId; // the next record with the same id, or -1
    CatalogTermIndex terms;

    QHash<QString, int> firstRecordWithId;
    QHash<QString, int> valueIds;      // every distinct built-in value
    std::vector<int> valueFirstRecord; // value id -> first record with that value
    QHash<QString, int> categoryIds;

    struct Family {
        QList<int> members;                 // record indices, catalog order
        std::array<int, 6> memberForTone{}; // by SkinTone; -1 when no member has only that tone
    };
    std::vector<Family> families;
    QHash<QString, int> familyByKey;

    // Records of the library's own items, kept while item and keywords stay the same.
    struct OwnRecord {
        EmojiItem item;
        Record record;
        qint64 revision = -1;
    };
    std::vector<OwnRecord> ownRecords; // in the library's order
    QHash<QString, int> ownRecordById;

    // The user's aliases, normalised, for the revision they were read at.
    qint64 aliasRevision = -2;
    QHash<QString, QList<QString>> normalizedAliases;

    // Scratch space of one search, stamped instead of cleared.
    uint32_t epoch = 0;
    std::vector<uint32_t> matchStamp;
    std::vector<int> match;
    std::vector<uint32_t> usageStamp;
    std::vector<int64_t> uses;
    std::vector<uint32_t> recentStamp;
    std::vector<int> recency;
    std::vector<uint32_t> aliasStamp;
    std::vector<uint32_t> valueStamp;

    // Moves a record's terms into the term index (the record keeps none).
    std::vector<int> internTerms(Record& record);
    LetterMasks letterMasksOf(const std::vector<int>& termIds) const;
    // Fills recordTerms, letterMasks and traits of a record (the record gives up its terms).
    void describe(int index);
    void replaceRecord(int index, Record record);
    // The family member whose value a record offers in a tone, or -1 for its own value.
    int preferredMember(int record, int tone) const
    {
        const size_t r = static_cast<size_t>(record);
        const Traits& t = traits[r];
        if (tone == 0 || t.kind != EmojiItem::Kind::Emoji || t.isVariant || family[r] < 0)
            return -1;
        return families[static_cast<size_t>(family[r])].memberForTone[static_cast<size_t>(tone)];
    }
    int preferredValueId(int record, int tone) const
    {
        const int member = preferredMember(record, tone);
        return valueId[static_cast<size_t>(member < 0 ? record : member)];
    }
    EmojiItem preferredItem(int record, int tone) const;
    void nextEpoch();
};

} // namespace pictokey
