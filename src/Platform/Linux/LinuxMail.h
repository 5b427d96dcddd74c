#pragma once
#include "Platform/Mail.h"

#include <memory>

namespace pictokey {

class Processes;
class Workspace;

// A "mailto:" link opened through the workspace, when the desktop names a handler for it (asked of
// "xdg-mime query default x-scheme-handler/mailto", run with an argument list, never through a shell).
class LinuxMail final : public Mail {
public:
    // An empty `xdgMime` is looked up on the PATH.
    LinuxMail(std::weak_ptr<Workspace> workspace, std::weak_ptr<Processes> processes, QString xdgMime = {});
    void compose(const MailDraft& draft, Completion completion) override;

private:
    std::weak_ptr<Workspace> workspace_;
    std::weak_ptr<Processes> processes_;
    QString xdgMime_;
};

} // namespace pictokey
