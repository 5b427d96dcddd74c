#include "Platform/Linux/LinuxMail.h"

#include "Foundation/Log.h"
#include "Foundation/MainQueue.h"
#include "Platform/Processes.h"
#include "Platform/Workspace.h"

#include <QStandardPaths>

using namespace Qt::StringLiterals;

namespace pictokey {

namespace {

// One composition's answer: given once, whichever way comes first.
struct Answer {
    Mail::Completion completion;
    bool given() const { return !completion; }
    void give(MailComposeResult result)
    {
        if (auto finish = std::exchange(completion, nullptr))
            finish(result);
    }
};

QStringList xdgEmailArguments(const MailDraft& draft)
{
    // "--utf8": the texts are UTF-8 already, whatever the locale.
    QStringList arguments{u"--utf8"_s, u"--subject"_s, draft.subject,   u"--body"_s,
                          draft.body,  u"--attach"_s,  draft.attachment};
    arguments += draft.recipients;
    return arguments;
}

} // namespace

LinuxMail::LinuxMail(std::weak_ptr<Workspace> workspace, std::weak_ptr<Processes> processes, Tools tools,
                     MainQueue* queue)
    : workspace_(std::move(workspace)), processes_(std::move(processes)), tools_(std::move(tools)),
      queue_(queue ? queue : &MainQueue::shared())
{
    if (tools_.xdgMime.isEmpty())
        tools_.xdgMime = QStandardPaths::findExecutable(u"xdg-mime"_s);
    if (tools_.xdgEmail.isEmpty())
        tools_.xdgEmail = QStandardPaths::findExecutable(u"xdg-email"_s);
}

void LinuxMail::compose(const MailDraft& draft, Completion completion)
{
    const auto answer = std::make_shared<Answer>(Answer{std::move(completion)});
    const auto openLink = [workspace = workspace_, url = Mail::mailtoURL(draft), answer] {
        if (answer->given())
            return;
        auto ws = workspace.lock();
        answer->give(ws && ws->openURL(url) ? MailComposeResult::Opened : MailComposeResult::Refused);
    };
    const auto handOver = [processes = processes_, tools = tools_, queue = queue_, draft, answer, openLink] {
        auto launcher = processes.lock();
        std::shared_ptr<ProcessHandle> running;
        if (launcher && !tools.xdgEmail.isEmpty() && !draft.attachment.isEmpty()) {
            running =
                launcher->launch(tools.xdgEmail, xdgEmailArguments(draft), [answer, openLink](const ProcessExit& exit) {
                    if (exit.succeeded())
                        answer->give(MailComposeResult::AttachAsked);
                    else
                        openLink();
                });
        }
        if (!running) {
            openLink();
            return;
        }
        queue->postAfter(tools.handOverSeconds, [answer, running] {
            if (running->isRunning())
                answer->give(MailComposeResult::AttachAsked);
        });
    };

    const auto processes = processes_.lock();
    const auto query = processes
        ? processes->launch(tools_.xdgMime, {u"query"_s, u"default"_s, u"x-scheme-handler/mailto"_s},
                            [answer, handOver](const ProcessExit& exit) {
                                if (!exit.succeeded() || exit.standardOutput.trimmed().isEmpty())
                                    answer->give(MailComposeResult::NoHandler);
                                else
                                    handOver();
                            })
        : nullptr;
    if (!query) {
        queue_->post([answer] { answer->give(MailComposeResult::NoHandler); });
        return;
    }
    queue_->postAfter(tools_.handlerQuerySeconds, [answer, query] {
        if (!query->isRunning())
            return;
        Log(u"mail"_s).write(u"handler-query-unanswered"_s, {{u"level"_s, u"warning"_s}});
        query->terminate();
        answer->give(MailComposeResult::NoHandler);
    });
}

} // namespace pictokey
