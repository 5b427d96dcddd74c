#include "Platform/Mail.h"

#include <QByteArray>

namespace pictokey {

QUrl Mail::mailtoURL(const MailDraft& draft)
{
    QByteArray encoded = "mailto:";
    for (qsizetype i = 0; i < draft.recipients.size(); ++i) {
        if (i > 0)
            encoded += ',';
        encoded += QUrl::toPercentEncoding(draft.recipients[i], "@");
    }
    // Mail links separate lines with CR LF.
    QString body = draft.body;
    body.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\n', QStringLiteral("\r\n"));
    encoded += "?subject=" + QUrl::toPercentEncoding(draft.subject);
    encoded += "&body=" + QUrl::toPercentEncoding(body);
    return QUrl::fromEncoded(encoded, QUrl::StrictMode);
}

} // namespace pictokey
