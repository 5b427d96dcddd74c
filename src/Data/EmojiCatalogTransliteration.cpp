#include "Data/EmojiCatalogTransliteration.h"

#include "Foundation/Bundle.h"
#include "Foundation/Text.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace pictokey {

namespace {

// No character of the Han script lies below the CJK radicals.
constexpr char32_t firstHanCandidate = 0x2E80;

bool parseHex(QByteArrayView text, char32_t& value)
{
    if (text.isEmpty() || text.size() > 6)
        return false;
    value = 0;
    for (char c : text) {
        int digit = -1;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        if (digit < 0)
            return false;
        value = value * 16 + static_cast<char32_t>(digit);
    }
    return value <= 0x10FFFF;
}

bool parseRange(QByteArrayView text, char32_t& first, char32_t& last)
{
    const qsizetype dash = text.indexOf('-');
    return dash > 0 && parseHex(text.first(dash), first) && parseHex(text.sliced(dash + 1), last) && first <= last;
}

template <typename F> void forEachScalar(const QString& text, F&& f)
{
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < n && text[i + 1].isLowSurrogate()) {
            if (!f(QChar::surrogateToUcs4(c, text[i + 1])))
                return;
            ++i;
        } else if (!f(char32_t(c.unicode()))) {
            return;
        }
    }
}

bool hanByRegex(const QString& text)
{
    static const Text::Regex han(u"[\\p{Han}]"_s);
    return han.contains(text);
}

} // namespace

HanLatinTable::HanLatinTable(const QByteArray& table) : table_(table)
{
    struct Line {
        char32_t c;
        uint32_t offset;
        uint16_t length;
    };
    std::vector<Line> changed;
    std::vector<std::pair<char32_t, char32_t>> hanRanges;
    bool valid = true;

    qsizetype start = 0;
    while (valid && start < table_.size()) {
        qsizetype end = table_.indexOf('\n', start);
        if (end < 0)
            end = table_.size();
        const QByteArrayView line(table_.constData() + start, end - start);
        if (!line.isEmpty() && line[0] != '#') {
            char32_t first = 0, last = 0;
            if (line[0] == '@') {
                valid = parseRange(line.sliced(1), first, last);
                if (valid)
                    ranges_.push_back(Range{first, last, 0});
            } else if (line[0] == '=') {
                valid = parseRange(line.sliced(1), first, last);
                if (valid)
                    hanRanges.emplace_back(first, last);
            } else {
                const qsizetype tab = line.indexOf('\t');
                valid = tab > 0 && parseHex(line.first(tab), first) && line.size() - tab - 1 <= 0xFFFF;
                if (valid)
                    changed.push_back(Line{first, static_cast<uint32_t>(start + tab + 1),
                                           static_cast<uint16_t>(line.size() - tab - 1)});
            }
        }
        start = end + 1;
    }

    std::sort(ranges_.begin(), ranges_.end(), [](const Range& a, const Range& b) { return a.first < b.first; });
    for (size_t i = 1; valid && i < ranges_.size(); ++i)
        valid = ranges_[i - 1].last < ranges_[i].first;
    if (valid) {
        int base = 0;
        for (Range& range : ranges_) {
            range.base = base;
            base += static_cast<int>(range.last - range.first + 1);
        }
        entries_.resize(static_cast<size_t>(base));
        auto mark = [&](char32_t c) -> Entry* {
            Entry* e = const_cast<Entry*>(entry(c));
            valid = valid && e != nullptr;
            return e;
        };
        for (const Line& line : changed) {
            if (Entry* e = mark(line.c)) {
                e->offset = line.offset;
                e->length = line.length;
                e->changed = true;
            }
        }
        for (const auto& [first, last] : hanRanges) {
            for (char32_t c = first; valid && c <= last; ++c) {
                if (Entry* e = mark(c))
                    e->han = true;
            }
        }
    }
    if (!valid) {
        // A damaged table would give wrong terms; ICU answers everything instead.
        ranges_.clear();
        entries_.clear();
    }
}

const HanLatinTable& HanLatinTable::shared()
{
    static const HanLatinTable table(Bundle::main().resourceData(u"han-latin"_s, u"txt"_s).value_or(QByteArray()));
    return table;
}

HanLatinTable HanLatinTable::fromBundle(const Bundle& bundle)
{
    return HanLatinTable(bundle.resourceData(u"han-latin"_s, u"txt"_s).value_or(QByteArray()));
}

const HanLatinTable::Entry* HanLatinTable::entry(char32_t c) const
{
    // upper_bound over the first code points: the range before it is the only candidate.
    auto it = std::upper_bound(ranges_.begin(), ranges_.end(), c,
                               [](char32_t value, const Range& range) { return value < range.first; });
    if (it == ranges_.begin())
        return nullptr;
    --it;
    if (c > it->last)
        return nullptr;
    return &entries_[static_cast<size_t>(it->base) + (c - it->first)];
}

bool HanLatinTable::containsHan(const QString& text) const
{
    bool han = false;
    bool unknown = false;
    forEachScalar(text, [&](char32_t c) {
        if (c < firstHanCandidate)
            return true;
        const Entry* e = entry(c);
        if (!e) {
            unknown = true;
            return false;
        }
        han = han || e->han;
        return !han;
    });
    if (han)
        return true;
    return unknown && hanByRegex(text);
}

QString HanLatinTable::transliterate(const QString& text) const
{
    QString result;
    result.reserve(text.size() * 4);
    bool covered = true;
    forEachScalar(text, [&](char32_t c) {
        if (c < 0x80) {
            result.append(QChar(char16_t(c)));
            return true;
        }
        const Entry* e = entry(c);
        if (!e) {
            covered = false;
            return false;
        }
        if (e->changed)
            result.append(QString::fromUtf8(table_.constData() + e->offset, e->length));
        else
            result.append(QString::fromUcs4(&c, 1));
        return true;
    });
    if (covered)
        return result;
    icuFallbacks_.fetch_add(1, std::memory_order_relaxed);
    return Text::transliterateToLatin(text);
}

} // namespace pictokey
