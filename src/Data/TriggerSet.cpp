#include "Data/TriggerSet.h"

#include "Foundation/Text.h"

using namespace Qt::StringLiterals;

namespace pictokey {

namespace {
bool isPrintableAsciiScalar(const QString& text)
{
    return text.size() == 1 && text[0].unicode() >= 0x21 && text[0].unicode() <= 0x7E;
}
} // namespace

QString TriggerSet::fullWidth(const QString& text)
{
    if (!isPrintableAsciiScalar(text))
        return text;
    return QString(QChar(char16_t(text[0].unicode() + 0xFEE0)));
}

bool TriggerSet::isValidCustom(const QString& text)
{
    return isPrintableAsciiScalar(text) && !Text::isAlphanumeric(text[0].unicode());
}

const QStringList& TriggerSet::presets()
{
    static const QStringList list{u":"_s, u"'"_s, u"`"_s};
    return list;
}

QStringList TriggerSet::forms() const
{
    QStringList result{half};
    if (allowsFullWidth)
        result << fullWidth(half);
    return result;
}

} // namespace pictokey
