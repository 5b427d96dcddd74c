#include "Foundation/Iso8601.h"

#include <QRegularExpression>
#include <QTimeZone>

namespace pictokey::Iso8601 {

QString format(const QDateTime& date)
{
    return date.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
}

std::optional<QDateTime> parse(const QString& text, bool allowFraction)
{
    static const QRegularExpression pattern(
        QStringLiteral(R"(^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(\.\d{1,9})?(Z|[+-]\d{2}:\d{2})$)"));
    const auto match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    if (!match.captured(7).isEmpty() && !allowFraction)
        return std::nullopt;
    const QDate day(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
    const int hour = match.captured(4).toInt(), minute = match.captured(5).toInt(), second = match.captured(6).toInt();
    if (!day.isValid() || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    int millis = 0;
    if (!match.captured(7).isEmpty()) {
        QString digits = match.captured(7).mid(1).leftJustified(3, u'0').left(3);
        millis = digits.toInt();
    }
    int offsetSeconds = 0;
    const QString zone = match.captured(8);
    if (zone != u"Z") {
        const int hours = zone.mid(1, 2).toInt(), minutes = zone.mid(4, 2).toInt();
        if (hours > 23 || minutes > 59)
            return std::nullopt;
        offsetSeconds = (hours * 3600 + minutes * 60) * (zone.at(0) == u'-' ? -1 : 1);
    }
    QDateTime result(day, QTime(hour, minute, second, millis), Qt::UTC);
    return result.addSecs(-offsetSeconds);
}

} // namespace pictokey::Iso8601
