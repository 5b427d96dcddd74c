#pragma once
#include <QList>
#include <QString>
#include <QStringView>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unicode/unistr.h>

namespace pictokey::Text {

// Conversions at the ICU and UTF-8 edges, in one place.
icu::UnicodeString toICU(const QString& text);
QString fromICU(const icu::UnicodeString& text);
std::string toUtf8(const QString& text);
QString fromUtf8(const std::string& text);

// Normalization forms.
QString nfc(const QString& text);
QString nfd(const QString& text);

// Folding, as a locale-independent comparison form.
QString foldCase(const QString& text);       // full case folding
QString foldDiacritics(const QString& text); // drops combining marks (Mn) after NFD, recomposes
QString foldWidth(const QString& text);      // only <wide> and <narrow> compatibility forms
struct FoldOptions {
    bool caseInsensitive = true;
    bool diacriticInsensitive = true;
    bool widthInsensitive = true;
};
QString fold(const QString& text, FoldOptions options = {});

// Grapheme clusters (extended), with their UTF-16 offsets.
int graphemeCount(const QString& text);
QList<QString> graphemes(const QString& text);
QList<int> graphemeBoundaries(const QString& text); // 0, ..., text.size()
// Calls `visit(start, end)` for each cluster from the last one back to the first, until it
// returns false; text before the last cluster visited is not looked at.
void forEachGraphemeBackward(QStringView text, const std::function<bool(qsizetype start, qsizetype end)>& visit);

// "Han-Latin; Latin-ASCII" (the to-Latin transform without tone marks).
QString transliterateToLatin(const QString& text);

// Scalars of a text (code points, surrogates paired).
QList<char32_t> scalars(const QString& text);
QString fromScalars(const QList<char32_t>& scalars);

// Unicode properties of one scalar.
int generalCategory(char32_t c); // UCharCategory value (U_UPPERCASE_LETTER, ...)
bool isEmoji(char32_t c);
bool isEmojiPresentation(char32_t c);
bool isWhitespace(char32_t c);   // White_Space (includes U+3000, newlines)
bool isAlphanumeric(char32_t c); // letters, marks and numbers (L*, M*, N*)
bool isControl(char32_t c);      // Cc and Cf
bool isLetter(char32_t c);
bool isPunctuation(char32_t c);    // P*
QString characterName(char32_t c); // Unicode name, "" when none

// ICU regular expressions (their \b and \s semantics).
class Regex {
public:
    struct Match {
        int start = 0; // UTF-16 offsets
        int length = 0;
        QList<QString> groups; // group 0 is the whole match; an unmatched group is a null QString
    };
    explicit Regex(const QString& pattern, bool caseInsensitive = false);
    ~Regex();
    Regex(Regex&&) noexcept;
    Regex& operator=(Regex&&) noexcept;
    bool isValid() const;
    bool matches(const QString& text) const;  // the whole text
    bool contains(const QString& text) const; // anywhere
    std::optional<Match> firstMatch(const QString& text) const;
    QList<Match> allMatches(const QString& text) const;
    QString replaceAll(const QString& text, const QString& replacement) const; // ICU "$1" syntax

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

} // namespace pictokey::Text
