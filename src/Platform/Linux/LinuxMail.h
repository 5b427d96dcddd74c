#pragma once
#include "Platform/Mail.h"

#include <memory>

namespace pictokey {

class MainQueue;
class Processes;
class Workspace;

struct LinuxMailTools {
    QString xdgMime;  // looked up on the PATH when empty
    QString xdgEmail; // looked up on the PATH when empty; none found: links only
    // xdg-email may run the mail program in its own foreground: still running after this long, it has handed the
    // draft over.
    double handOverSeconds = 3;
    // "xdg-mime query" reads the desktop's settings, and a desktop tool it asks can hang: unanswered after this
    // long, it is stopped and the desktop counts as having no mail program.
    double handlerQuerySeconds = 5;
};

// A "mailto:" link opened through the workspace, when the desktop names a handler for it (asked of
// "xdg-mime query default x-scheme-handler/mailto"). A draft with an attachment goes through "xdg-email --attach"
// instead where that tool exists; should it fail, the link is opened. Both run with argument lists, never through
// a shell.
class LinuxMail final : public Mail {
public:
    using Tools = LinuxMailTools;

    // `queue` times the tools (the shared main queue when null).
    LinuxMail(std::weak_ptr<Workspace> workspace, std::weak_ptr<Processes> processes, Tools tools = {},
              MainQueue* queue = nullptr);
    void compose(const MailDraft& draft, Completion completion) override;

private:
    std::weak_ptr<Workspace> workspace_;
    std::weak_ptr<Processes> processes_;
    Tools tools_;
    MainQueue* queue_;
};

} // namespace pictokey
