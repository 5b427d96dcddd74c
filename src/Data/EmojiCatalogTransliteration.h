#pragma once
#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdint>
#include <vector>

namespace pictokey {

class Bundle;

// "Han-Latin; Latin-ASCII" of single characters, from the bundle resource "han-latin.txt"
// (written by tools/generate_han_latin.py). Creating ICU's transliterator takes a tenth of a
// second and each call tens of microseconds; the catalog's keywords transform character by
// character, so a table lookup gives the same text. ICU still answers for any character the
// table does not cover. Immutable after construction; safe to share between threads.
class HanLatinTable {
public:
    // An unreadable or missing table covers nothing: every answer then comes from ICU.
    explicit HanLatinTable(const QByteArray& table);
    static const HanLatinTable& shared(); // the main bundle's table, read on first use
    static HanLatinTable fromBundle(const Bundle& bundle);

    // Whether the text has a character of the Han script (the regular expression "[\p{Han}]").
    bool containsHan(const QString& text) const;
    // The text through "Han-Latin; Latin-ASCII", as Text::transliterateToLatin gives it.
    QString transliterate(const QString& text) const;

    int coveredCount() const { return static_cast<int>(entries_.size()); }
    // How often ICU had to answer (a character outside the table); for tests and benchmarks.
    int icuFallbacks() const { return icuFallbacks_.load(std::memory_order_relaxed); }

private:
    struct Range {
        char32_t first = 0;
        char32_t last = 0;
        int base = 0; // index of `first` in entries_
    };
    struct Entry {
        uint32_t offset = 0; // UTF-8 text in table_, when not the character itself
        uint16_t length = 0;
        bool changed = false;
        bool han = false;
    };

    const Entry* entry(char32_t c) const;

    QByteArray table_;
    std::vector<Range> ranges_;
    std::vector<Entry> entries_;
    mutable std::atomic<int> icuFallbacks_{0};
};

} // namespace pictokey
