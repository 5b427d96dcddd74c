#pragma once
#include <QString>
#include <QStringList>

namespace pictokey {

// The symbol that starts a shortcut, and whether its full-width form starts one too.
struct TriggerSet {
    QString half = QStringLiteral(":");
    bool allowsFullWidth = false;

    bool operator==(const TriggerSet&) const = default;

    // One printable ASCII scalar (U+0021 to U+007E) becomes its full-width form (+0xFEE0);
    // any other text comes back unchanged.
    static QString fullWidth(const QString& text);
    // Exactly one printable ASCII scalar that is not a letter or digit.
    static bool isValidCustom(const QString& text);
    // The ready choices of the settings; anything else is a custom trigger.
    static const QStringList& presets();

    // The forms that start a token, in order: `half`, then its full-width form when allowed.
    QStringList forms() const;
};

} // namespace pictokey
