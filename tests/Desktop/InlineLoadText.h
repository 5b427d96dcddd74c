#pragma once
// The text a load run types: letters, digits and punctuation; ":" followed by
// words that match nothing, and by words that open the panel and are never
// chosen. The same text every time; it ends on a plain word. Shared by the
// load desktop tests and the load benchmark.
#include <QString>
#include <QStringList>
#include <cstdint>

namespace pictokey::load {

inline QString loadText(int length)
{
    const QStringList plain{"the",  "Quick", "brown", "fox",  "42", "x9",    "jumps", "over", "lazy", "dog",
                            "A1b2", "note",  "(ok)",  "it's", "-",  "well,", "yes!",  "no?",  "a.b",  "semi;colon"};
    const QStringList unmatched{":qzxj", ":xqvw", ":zzqj9", ":", ":?!", ":kqxz"};
    const QStringList opening{":smi", ":hear", ":cat", ":sun"};
    QString text;
    uint32_t seed = 12345;
    auto next = [&seed](qsizetype range) {
        seed = seed * 1103515245u + 12345u;
        return qsizetype((seed >> 16) % uint32_t(range));
    };
    for (int word = 1; text.size() < length - 8; ++word) {
        if (word % 9 == 0)
            text += opening[next(opening.size())];
        else if (word % 5 == 0)
            text += unmatched[next(unmatched.size())];
        else
            text += plain[next(plain.size())];
        text += QLatin1Char(' ');
    }
    while (text.size() < length)
        text += QLatin1Char('z');
    return text;
}

} // namespace pictokey::load
