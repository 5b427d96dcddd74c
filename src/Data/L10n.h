#pragma once
#include <QString>
#include <QStringList>
#include <concepts>

namespace pictokey {

class Bundle;

// Text lookup: the key is the Traditional Chinese text, with "%@" where an argument goes.
namespace L10n {

void configure(const QString& identifier, const Bundle& bundle);

QString tr(const QString& key);
QString trWithArguments(const QString& key, const QStringList& arguments);

template <typename... Args>
requires(sizeof...(Args) > 0 && (std::convertible_to<const Args&, QString> && ...)) QString
    tr(const QString& key, const Args&... arguments)
{
    return trWithArguments(key, QStringList{QString(arguments)...});
}

// Marks a key kept to be looked up later, in the language of that moment (with tr or
// trWithArguments); returns it unchanged.
inline QString key(const QString& text)
{
    return text;
}

bool isEnglish();
QString identifier();

// "%@" takes the next argument, "%n$@" the n-th, "%%" is one "%"; anything else stays as written.
QString format(const QString& text, const QStringList& arguments);

} // namespace L10n

} // namespace pictokey
