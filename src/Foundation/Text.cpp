#include "Foundation/Text.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/regex.h>
#include <unicode/translit.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utext.h>
#include <unicode/utf16.h>

#include <mutex>

namespace pictokey::Text {

namespace {

const char16_t* units(const QString& text)
{
    // constData(), not utf16(): utf16() may reallocate a raw-data string behind a const reference.
    return reinterpret_cast<const char16_t*>(text.constData());
}

// A read-only alias of the QString's buffer: no copy; valid while `text` lives unchanged.
icu::UnicodeString alias(const QString& text)
{
    return icu::UnicodeString(false, units(text), static_cast<int32_t>(text.size()));
}

bool allBelow(const QString& text, char16_t limit)
{
    for (QChar ch : text) {
        if (ch.unicode() >= limit)
            return false;
    }
    return true;
}

void appendScalar(QString& out, char32_t c)
{
    if (c > 0xFFFF && c <= 0x10FFFF) {
        out.append(QChar(QChar::highSurrogate(c)));
        out.append(QChar(QChar::lowSurrogate(c)));
    } else if (c <= 0xFFFF) {
        out.append(QChar(static_cast<char16_t>(c)));
    } else {
        out.append(QChar(QChar::ReplacementCharacter));
    }
}

// Calls `visit(scalar)` for each scalar; a lone surrogate is passed as its own code unit.
template <typename Visit> void forEachScalar(const QString& text, Visit visit)
{
    const char16_t* p = units(text);
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n;) {
        char32_t c = p[i];
        if (U16_IS_LEAD(c) && i + 1 < n && U16_IS_TRAIL(p[i + 1])) {
            c = U16_GET_SUPPLEMENTARY(c, p[i + 1]);
            i += 2;
        } else {
            i += 1;
        }
        visit(c);
    }
}

QString normalizeWith(const icu::Normalizer2* normalizer, const QString& text)
{
    if (!normalizer || text.isEmpty())
        return text;
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString source = alias(text);
    if (normalizer->isNormalized(source, status) && U_SUCCESS(status))
        return text;
    status = U_ZERO_ERROR;
    icu::UnicodeString result = normalizer->normalize(source, status);
    if (U_FAILURE(status))
        return text;
    return fromICU(result);
}

// One of ICU's shared normalizers, fetched once; null when ICU cannot provide it.
template <const icu::Normalizer2* (*get)(UErrorCode&)> const icu::Normalizer2* normalizerInstance()
{
    static const icu::Normalizer2* instance = [] {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Normalizer2* n = get(status);
        return U_SUCCESS(status) ? n : nullptr;
    }();
    return instance;
}

const icu::Normalizer2* nfcInstance()
{
    return normalizerInstance<&icu::Normalizer2::getNFCInstance>();
}

const icu::Normalizer2* nfdInstance()
{
    return normalizerInstance<&icu::Normalizer2::getNFDInstance>();
}

const icu::Normalizer2* nfkdInstance()
{
    return normalizerInstance<&icu::Normalizer2::getNFKDInstance>();
}

// No scalar below U+3000 has a <wide> or <narrow> decomposition (the test checks this).
constexpr char16_t firstWidthForm = 0x3000;

bool isWidthForm(char32_t c)
{
    const int type = u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_DECOMPOSITION_TYPE);
    return type == U_DT_WIDE || type == U_DT_NARROW;
}

// Variation selectors choose a presentation; they are not diacritics even though they are Mn.
bool isVariationSelector(char32_t c)
{
    return (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0100 && c <= 0xE01EF) || (c >= 0x180B && c <= 0x180D)
        || c == 0x180F;
}

QString asciiLower(const QString& text)
{
    QString out = text;
    for (QChar& ch : out) {
        const char16_t u = ch.unicode();
        if (u >= u'A' && u <= u'Z')
            ch = QChar(static_cast<char16_t>(u + 32));
    }
    return out;
}

// Break iterators are not thread-safe: one prototype, created once, and a clone per thread.
icu::BreakIterator* graphemeIterator()
{
    static std::mutex prototypeMutex;
    static const std::unique_ptr<icu::BreakIterator> prototype = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> bi(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status))
            bi.reset();
        return bi;
    }();
    thread_local std::unique_ptr<icu::BreakIterator> local = [] {
        std::lock_guard lock(prototypeMutex);
        return std::unique_ptr<icu::BreakIterator>(prototype ? prototype->clone() : nullptr);
    }();
    return local.get();
}

// Calls `visit(offset)` for every grapheme boundary including 0 and text.size().
template <typename Visit> void forEachBoundary(const QString& text, Visit visit)
{
    visit(0);
    if (text.isEmpty())
        return;
    const qsizetype n = text.size();
    // Below U+0300 only CR, LF, Control and Other occur: every unit is a cluster except CR LF.
    if (allBelow(text, 0x300)) {
        const char16_t* p = units(text);
        for (qsizetype i = 1; i < n; ++i) {
            if (!(p[i - 1] == u'\r' && p[i] == u'\n'))
                visit(static_cast<int>(i));
        }
        visit(static_cast<int>(n));
        return;
    }
    icu::BreakIterator* bi = graphemeIterator();
    UErrorCode status = U_ZERO_ERROR;
    UText ut = UTEXT_INITIALIZER;
    utext_openUChars(&ut, units(text), n, &status);
    if (bi && U_SUCCESS(status))
        bi->setText(&ut, status);
    if (!bi || U_FAILURE(status)) {
        // Without ICU data, scalars are the best approximation.
        qsizetype i = 0;
        forEachScalar(text, [&](char32_t c) {
            i += c > 0xFFFF ? 2 : 1;
            visit(static_cast<int>(i));
        });
        utext_close(&ut);
        return;
    }
    bi->first();
    for (int32_t b = bi->next(); b != icu::BreakIterator::DONE; b = bi->next())
        visit(b);
    // Detach from the buffer, which the caller may free.
    utext_openUChars(&ut, u"", 0, &status);
    bi->setText(&ut, status);
    utext_close(&ut);
}

icu::Transliterator* latinTransliterator()
{
    static const std::unique_ptr<icu::Transliterator> instance = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Transliterator> t(
            icu::Transliterator::createInstance(icu::UnicodeString(u"Han-Latin; Latin-ASCII"), UTRANS_FORWARD, status));
        if (U_FAILURE(status))
            t.reset();
        return t;
    }();
    return instance.get();
}

// ICU serializes rule-based transliteration internally anyway, so one shared instance is as fast
// as per-thread clones; this lock makes the sharing explicit rather than relying on that.
std::mutex& transliteratorMutex()
{
    static std::mutex mutex;
    return mutex;
}

} // namespace

icu::UnicodeString toICU(const QString& text)
{
    return icu::UnicodeString(units(text), static_cast<int32_t>(text.size()));
}

QString fromICU(const icu::UnicodeString& text)
{
    if (text.isEmpty())
        return QString();
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

std::string toUtf8(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

QString fromUtf8(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString nfc(const QString& text)
{
    if (allBelow(text, 0x300)) // no composition starts below U+0300
        return text;
    return normalizeWith(nfcInstance(), text);
}

QString nfd(const QString& text)
{
    if (allBelow(text, 0xC0)) // nothing below U+00C0 decomposes
        return text;
    return normalizeWith(nfdInstance(), text);
}

QString foldCase(const QString& text)
{
    if (allBelow(text, 0x80))
        return asciiLower(text);
    QString out(text.size() + 8, Qt::Uninitialized);
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        const int32_t length =
            u_strFoldCase(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()), units(text),
                          static_cast<int32_t>(text.size()), U_FOLD_CASE_DEFAULT, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.resize(length);
            continue;
        }
        if (U_FAILURE(status))
            return text;
        out.resize(length);
        return out;
    }
    return text;
}

QString foldDiacritics(const QString& text)
{
    if (allBelow(text, 0xC0))
        return text;
    const QString decomposed = normalizeWith(nfdInstance(), text);
    QString stripped;
    stripped.reserve(decomposed.size());
    bool changed = false;
    forEachScalar(decomposed, [&](char32_t c) {
        if (u_charType(static_cast<UChar32>(c)) == U_NON_SPACING_MARK && !isVariationSelector(c)) {
            changed = true;
            return;
        }
        appendScalar(stripped, c);
    });
    if (!changed)
        return text; // nothing removed: keep the caller's form untouched
    return normalizeWith(nfcInstance(), stripped);
}

QString foldWidth(const QString& text)
{
    if (allBelow(text, firstWidthForm))
        return text;
    const icu::Normalizer2* nfkd = nfkdInstance();
    if (!nfkd)
        return text;
    QString out;
    out.reserve(text.size());
    bool changed = false;
    char32_t last = 0;
    bool haveLast = false;
    forEachScalar(text, [&](char32_t c) {
        if (c < firstWidthForm || !isWidthForm(c)) {
            appendScalar(out, c);
            last = c;
            haveLast = true;
            return;
        }
        icu::UnicodeString mapping;
        if (!nfkd->getDecomposition(static_cast<UChar32>(c), mapping)) {
            appendScalar(out, c);
            last = c;
            haveLast = true;
            return;
        }
        changed = true;
        const QString mapped = fromICU(mapping);
        forEachScalar(mapped, [&](char32_t m) {
            // Half-width voiced marks become combining marks; join them to their base (ｶﾞ -> ガ).
            if (haveLast && u_getCombiningClass(static_cast<UChar32>(m)) != 0) {
                const UChar32 composed = nfcInstance()
                    ? nfcInstance()->composePair(static_cast<UChar32>(last), static_cast<UChar32>(m))
                    : U_SENTINEL;
                if (composed >= 0) {
                    out.chop(last > 0xFFFF ? 2 : 1);
                    appendScalar(out, static_cast<char32_t>(composed));
                    last = static_cast<char32_t>(composed);
                    return;
                }
            }
            appendScalar(out, m);
            last = m;
            haveLast = true;
        });
    });
    return changed ? out : text;
}

QString fold(const QString& text, FoldOptions options)
{
    if (allBelow(text, 0x80))
        return options.caseInsensitive ? asciiLower(text) : text;
    QString result = text;
    // Width first, so full-width letters then fold like their ASCII forms.
    if (options.widthInsensitive)
        result = foldWidth(result);
    if (options.caseInsensitive)
        result = foldCase(result);
    if (options.diacriticInsensitive)
        result = foldDiacritics(result);
    return result;
}

int graphemeCount(const QString& text)
{
    int count = -1; // the leading boundary 0 is not a cluster
    forEachBoundary(text, [&](int) { ++count; });
    return count;
}

QList<QString> graphemes(const QString& text)
{
    QList<QString> result;
    int previous = 0;
    forEachBoundary(text, [&](int offset) {
        if (offset > previous)
            result.append(text.mid(previous, offset - previous));
        previous = offset;
    });
    return result;
}

QList<int> graphemeBoundaries(const QString& text)
{
    QList<int> result;
    forEachBoundary(text, [&](int offset) { result.append(offset); });
    return result;
}

void forEachGraphemeBackward(QStringView text, const std::function<bool(qsizetype start, qsizetype end)>& visit)
{
    const qsizetype n = text.size();
    if (n == 0)
        return;
    // An iterator of its own: `visit` may use the grapheme functions of this file meanwhile.
    icu::BreakIterator* shared = graphemeIterator();
    const std::unique_ptr<icu::BreakIterator> bi(shared ? shared->clone() : nullptr);
    UErrorCode status = U_ZERO_ERROR;
    UText ut = UTEXT_INITIALIZER;
    utext_openUChars(&ut, reinterpret_cast<const UChar*>(text.utf16()), n, &status);
    if (bi && U_SUCCESS(status))
        bi->setText(&ut, status);
    if (!bi || U_FAILURE(status)) {
        // Without ICU data, scalars are the best approximation.
        for (qsizetype end = n; end > 0;) {
            const qsizetype start =
                end >= 2 && text[end - 1].isLowSurrogate() && text[end - 2].isHighSurrogate() ? end - 2 : end - 1;
            if (!visit(start, end))
                break;
            end = start;
        }
        utext_close(&ut);
        return;
    }
    // Stepping back from the end needs only the text near each boundary, never all of it.
    for (int32_t end = bi->last(), start = bi->previous(); start != icu::BreakIterator::DONE;
         end = start, start = bi->previous()) {
        if (!visit(start, end))
            break;
    }
    utext_close(&ut);
}

QString transliterateToLatin(const QString& text)
{
    if (allBelow(text, 0x80)) // both transforms leave ASCII as it is
        return text;
    icu::Transliterator* transliterator = latinTransliterator();
    if (!transliterator)
        return text;
    icu::UnicodeString buffer = toICU(text);
    {
        std::lock_guard lock(transliteratorMutex());
        transliterator->transliterate(buffer);
    }
    return fromICU(buffer);
}

QList<char32_t> scalars(const QString& text)
{
    QList<char32_t> result;
    result.reserve(text.size());
    forEachScalar(text, [&](char32_t c) { result.append(c); });
    return result;
}

QString fromScalars(const QList<char32_t>& list)
{
    QString out;
    out.reserve(list.size());
    for (char32_t c : list)
        appendScalar(out, c);
    return out;
}

int generalCategory(char32_t c)
{
    return u_charType(static_cast<UChar32>(c));
}

bool isEmoji(char32_t c)
{
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_EMOJI);
}

bool isEmojiPresentation(char32_t c)
{
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_EMOJI_PRESENTATION);
}

bool isWhitespace(char32_t c)
{
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

bool isAlphanumeric(char32_t c)
{
    const uint32_t mask = U_MASK(u_charType(static_cast<UChar32>(c)));
    return (mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

bool isControl(char32_t c)
{
    const uint32_t mask = U_MASK(u_charType(static_cast<UChar32>(c)));
    return (mask & (U_GC_CC_MASK | U_GC_CF_MASK)) != 0;
}

bool isLetter(char32_t c)
{
    return (U_MASK(u_charType(static_cast<UChar32>(c))) & U_GC_L_MASK) != 0;
}

bool isPunctuation(char32_t c)
{
    return (U_MASK(u_charType(static_cast<UChar32>(c))) & U_GC_P_MASK) != 0;
}

QString characterName(char32_t c)
{
    if (c > 0x10FFFF)
        return QString();
    char buffer[256];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = u_charName(static_cast<UChar32>(c), U_UNICODE_CHAR_NAME, buffer, sizeof buffer, &status);
    if (U_FAILURE(status) || length <= 0 || length >= static_cast<int32_t>(sizeof buffer))
        return QString();
    return QString::fromLatin1(buffer, length);
}

// Regex --------------------------------------------------------------------------------------------

struct Regex::Impl {
    // A compiled pattern is immutable; each call makes its own matcher, so a Regex is usable
    // from several threads at once.
    std::unique_ptr<icu::RegexPattern> pattern;

    std::unique_ptr<icu::RegexMatcher> matcher(const icu::UnicodeString& input) const
    {
        if (!pattern)
            return nullptr;
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexMatcher> m(pattern->matcher(input, status));
        if (U_FAILURE(status))
            return nullptr;
        return m;
    }

    // `use` applied to a matcher over `text`, or `fallback` when there is no compiled pattern
    // (a bad one, or a moved-from Regex) or no matcher. The input outlives the matcher reading it.
    template <typename Result, typename Use>
    static Result withMatcher(const Impl* d, const QString& text, Result fallback, Use use)
    {
        if (!d || !d->pattern)
            return fallback;
        const icu::UnicodeString input = alias(text);
        auto m = d->matcher(input);
        if (!m)
            return fallback;
        return use(*m);
    }
};

namespace {

Regex::Match matchOf(icu::RegexMatcher& m, const QString& text)
{
    Regex::Match match;
    UErrorCode status = U_ZERO_ERROR;
    match.start = m.start(status);
    match.length = m.end(status) - match.start;
    const int32_t groups = m.groupCount();
    for (int32_t g = 0; g <= groups; ++g) {
        status = U_ZERO_ERROR;
        const int32_t start = m.start(g, status);
        const int32_t end = m.end(g, status);
        if (U_FAILURE(status) || start < 0) {
            match.groups.append(QString());
        } else if (end == start) {
            match.groups.append(QString(0, QChar())); // matched but empty: not null
        } else {
            match.groups.append(text.mid(start, end - start));
        }
    }
    return match;
}

} // namespace

Regex::Regex(const QString& pattern, bool caseInsensitive) : d_(std::make_unique<Impl>())
{
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    const uint32_t flags = caseInsensitive ? UREGEX_CASE_INSENSITIVE : 0;
    d_->pattern.reset(icu::RegexPattern::compile(toICU(pattern), flags, parseError, status));
    if (U_FAILURE(status))
        d_->pattern.reset();
}

Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

bool Regex::isValid() const
{
    return d_ && d_->pattern;
}

bool Regex::matches(const QString& text) const
{
    return Impl::withMatcher(d_.get(), text, false, [](icu::RegexMatcher& m) {
        UErrorCode status = U_ZERO_ERROR;
        const bool result = m.matches(status);
        return U_SUCCESS(status) && result;
    });
}

bool Regex::contains(const QString& text) const
{
    return Impl::withMatcher(d_.get(), text, false, [](icu::RegexMatcher& m) -> bool { return m.find(); });
}

std::optional<Regex::Match> Regex::firstMatch(const QString& text) const
{
    return Impl::withMatcher(d_.get(), text, std::optional<Match>(), [&](icu::RegexMatcher& m) -> std::optional<Match> {
        if (!m.find())
            return std::nullopt;
        return matchOf(m, text);
    });
}

QList<Regex::Match> Regex::allMatches(const QString& text) const
{
    return Impl::withMatcher(d_.get(), text, QList<Match>(), [&](icu::RegexMatcher& m) {
        QList<Match> result;
        while (m.find())
            result.append(matchOf(m, text));
        return result;
    });
}

QString Regex::replaceAll(const QString& text, const QString& replacement) const
{
    return Impl::withMatcher(d_.get(), text, text, [&](icu::RegexMatcher& m) {
        UErrorCode status = U_ZERO_ERROR;
        const icu::UnicodeString result = m.replaceAll(toICU(replacement), status);
        if (U_FAILURE(status))
            return text; // e.g. "$3" for a pattern with two groups
        return fromICU(result);
    });
}

} // namespace pictokey::Text
