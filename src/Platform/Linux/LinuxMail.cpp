#include "Platform/Linux/LinuxMail.h"

#include "Foundation/MainQueue.h"
#include "Platform/Processes.h"
#include "Platform/Workspace.h"

#include <QStandardPaths>

namespace pictokey {

LinuxMail::LinuxMail(std::weak_ptr<Workspace> workspace, std::weak_ptr<Processes> processes, QString xdgMime)
    : workspace_(std::move(workspace)), processes_(std::move(processes)), xdgMime_(std::move(xdgMime))
{
    if (xdgMime_.isEmpty())
        xdgMime_ = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
}

void LinuxMail::compose(const MailDraft& draft, Completion completion)
{
    const QUrl url = Mail::mailtoURL(draft);
    auto shared = std::make_shared<Completion>(std::move(completion));
    auto finish = [shared](MailComposeResult result) {
        if (*shared)
            (*shared)(result);
    };
    auto processes = processes_.lock();
    std::shared_ptr<ProcessHandle> query;
    if (processes) {
        query = processes->launch(
            xdgMime_, {QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("x-scheme-handler/mailto")},
            [workspace = workspace_, url, finish](const ProcessExit& exit) {
                if (!exit.succeeded() || exit.standardOutput.trimmed().isEmpty()) {
                    finish(MailComposeResult::NoHandler);
                    return;
                }
                auto ws = workspace.lock();
                finish(ws && ws->openURL(url) ? MailComposeResult::Opened : MailComposeResult::Refused);
            });
    }
    if (!query)
        MainQueue::shared().post([finish] { finish(MailComposeResult::NoHandler); });
}

} // namespace pictokey
