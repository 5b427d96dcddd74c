#include "Foundation/Uuid.h"

#include <QUuid>

namespace pictokey::Uuid {

QString make()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

bool isValid(const QString& text)
{
    if (text.size() != 36)
        return false;
    for (int i = 0; i < 36; ++i) {
        const QChar c = text.at(i);
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != u'-')
                return false;
        } else if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'))) {
            return false;
        }
    }
    return true;
}

std::optional<QString> canonical(const QString& text)
{
    if (!isValid(text))
        return std::nullopt;
    return text.toUpper();
}

} // namespace pictokey::Uuid
