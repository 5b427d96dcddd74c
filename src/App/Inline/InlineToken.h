#pragma once
#include "Data/TriggerSet.h"

#include <QString>
#include <QtGlobal>
#include <optional>

namespace pictokey {

// The trigger and the query typed after it, ending at the caret.
struct InlineToken {
    // UTF-16 units, relative to the text the token was found in.
    struct Range {
        qsizetype location = 0;
        qsizetype length = 0;
        bool operator==(const Range&) const = default;
    };

    QString query;   // may be empty
    Range range;     // the trigger and the query together
    QString trigger; // the form found: `half` or its full-width form

    bool operator==(const InlineToken&) const = default;

    // Longest query a token may carry, and how far before the caret the trigger is looked for.
    static constexpr qsizetype maximumQueryLength = 32;
    static constexpr qsizetype searchWindow = 40;

    // The token ending at the caret (a UTF-16 offset into the text), if any.
    static std::optional<InlineToken> find(const QString& text, qsizetype caret, const TriggerSet& triggers);
    // The full-width trigger typed while only the half-width one is accepted (the practice field's warning).
    static bool hasFullWidthAttempt(const QString& text, qsizetype caret, const TriggerSet& triggers);
};

} // namespace pictokey
