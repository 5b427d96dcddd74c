#pragma once
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>

namespace pictokey {

// A new message for the user's mail program to show; nothing is sent by the program.
struct MailDraft {
    QStringList recipients;
    QString subject;
    QString body;       // line breaks as "\n"
    QString attachment; // a file to attach where the mail program can take one; may be empty
    bool operator==(const MailDraft&) const = default;
};

enum class MailComposeResult {
    NoHandler,   // the desktop has no mail program
    Refused,     // there is one, but the draft could not be handed to it
    Opened,      // its compose window was asked to open, without the attachment
    AttachAsked, // its compose window was asked to open with the attachment (which a mail program may still drop)
};

// A "mailto:" link carries no attachment: a file the user should send goes with it by hand, unless the desktop
// offers a way to hand the file over.
class Mail {
public:
    using Completion = std::function<void(MailComposeResult result)>;
    virtual ~Mail() = default;
    // Hands the draft to the desktop's mail program. The completion runs once, later, on the main queue.
    virtual void compose(const MailDraft& draft, Completion completion) = 0;

    // "mailto:" with the recipients, then the subject and the body as percent-encoded query values (only
    // unreserved characters stay as they are; a line break is "%0D%0A"). The attachment is left out.
    static QUrl mailtoURL(const MailDraft& draft);
};

} // namespace pictokey
