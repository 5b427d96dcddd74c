#pragma once
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace pictokey {

class LanguageModel;

// Short strings of emoji that express a phrase.
class EmojiComboGenerator {
public:
    // The combos of one generation (1 to 3, distinct), or the message to show.
    struct Result {
        QStringList combos;
        std::optional<QString> errorMessage;

        bool operator==(const Result&) const = default;
    };
    using Completion = std::function<void(const Result& result)>;

    static constexpr int phraseLimit = 120;
    static constexpr int comboLimit = 3;
    static const QString instructions;
    static const QString promptPrefix; // "Phrase: "

    EmojiComboGenerator() = delete;

    // Checks the trimmed phrase, then asks the model in a fresh exchange. A refusal before
    // the model is asked completes at once; the model's answer completes on the main queue.
    // Model errors arrive unchanged; the refusal texts are looked up when raised.
    static void generate(const QString& phrase, LanguageModel& model, Completion completion);

    // The first three valid, distinct combos among the answer's trimmed lines.
    static QStringList parse(const QString& answer);

    // 2 to 8 characters, each an emoji: a presentation scalar (or a keycap or VS16) in it, and
    // nothing but emoji scalars, ZWJ, keycap, VS16 and tag characters. No trimming.
    static bool isValidCombo(const QString& text);
};

} // namespace pictokey
