#pragma once
#include "Foundation/MainQueue.h"
#include "Platform/LoginItems.h"
#include "Platform/Mail.h"
#include "Platform/OpenPanel.h"
#include "Platform/Processes.h"
#include "Platform/SavePanel.h"
#include "Platform/Sound.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <deque>
#include <mutex>

namespace pictokey {

class SimDesktop;

// Open panels answer what the test queued (cancelled when nothing is queued).
class SimOpenPanel final : public OpenPanel {
public:
    std::optional<QStringList> runModal(const OpenPanelRequest& request) override;
    std::optional<ApplicationInfo> applicationInfo(const QString& path) override;

    void enqueueChoice(const QStringList& paths) { answers_.push_back(paths); }
    void enqueueCancel() { answers_.push_back(std::nullopt); }
    const QList<OpenPanelRequest>& requests() const { return requests_; }
    // An application bundle on disk that the panel can choose.
    void installApplication(const QString& path, const ApplicationInfo& info) { apps_.insert(path, info); }

private:
    std::deque<std::optional<QStringList>> answers_;
    QList<OpenPanelRequest> requests_;
    QHash<QString, ApplicationInfo> apps_;
};

// Save panels wait for the test's answer: answer() or cancel() completes the oldest open panel; a queued
// answer completes the next panel on the main queue.
class SimSavePanel final : public SavePanel {
public:
    explicit SimSavePanel(MainQueue& queue) : queue_(queue) { }
    void begin(const SavePanelRequest& request, Completion completion) override;

    void enqueueAnswer(const std::optional<QString>& path) { queued_.push_back(path); }
    bool answer(const QString& path) { return finish(path); }
    bool cancel() { return finish(std::nullopt); }
    int openCount() const { return int(open_.size()); }
    const QList<SavePanelRequest>& requests() const { return requests_; }

private:
    bool finish(const std::optional<QString>& path);
    MainQueue& queue_;
    std::deque<std::optional<QString>> queued_;
    std::deque<Completion> open_;
    QList<SavePanelRequest> requests_;
};

// A desktop whose mail program the test sets: the links it was handed are recorded.
class SimMail final : public Mail {
public:
    explicit SimMail(MainQueue& queue) : queue_(queue) { }
    void compose(const MailDraft& draft, Completion completion) override;

    void setHasHandler(bool has) { hasHandler_ = has; }
    void setRefuses(bool refuses) { refuses_ = refuses; }
    // A mail program that takes attachments: a draft with one is answered AttachAsked.
    void setTakesAttachments(bool takes) { takesAttachments_ = takes; }
    const QList<QUrl>& openedURLs() const { return opened_; }
    const QList<MailDraft>& drafts() const { return drafts_; }

private:
    MainQueue& queue_;
    bool hasHandler_ = true;
    bool refuses_ = false;
    bool takesAttachments_ = false;
    QList<QUrl> opened_;
    QList<MailDraft> drafts_;
};

class SimLoginItems final : public LoginItems {
public:
    Status status() override { return status_; }
    std::optional<QString> registerMainApp() override;
    std::optional<QString> unregisterMainApp() override;

    void setStatus(Status status) { status_ = status; }
    // Registering then leaves the item waiting for the user's approval.
    void setRequiresApproval(bool required) { requiresApproval_ = required; }
    void setRegisterError(std::optional<QString> description) { registerError_ = std::move(description); }
    void setUnregisterError(std::optional<QString> description) { unregisterError_ = std::move(description); }
    int registerCalls() const { return registers_; }
    int unregisterCalls() const { return unregisters_; }

private:
    Status status_ = Status::NotRegistered;
    bool requiresApproval_ = false;
    std::optional<QString> registerError_;
    std::optional<QString> unregisterError_;
    int registers_ = 0;
    int unregisters_ = 0;
};

class SimSound final : public Sound {
public:
    void beep() override { ++beeps_; }
    bool play(const QString& name) override;
    int beepCount() const { return beeps_; }
    const QStringList& played() const { return played_; }

private:
    int beeps_ = 0;
    QStringList played_;
};

// Programs the test installs, run on the virtual clock.
class SimProcesses final : public Processes {
public:
    // What one run of a program does: it exits with this after the duration
    // (never, when it hangs: only terminate() ends it).
    struct Run {
        ProcessExit exit;
        double duration = 0.01;
        bool hangs = false;
    };
    using Program = std::function<Run(const QStringList& arguments)>;
    struct Launch {
        QString executable;
        QStringList arguments;
        bool operator==(const Launch&) const = default;
    };

    SimProcesses(SimDesktop& desktop, MainQueue& queue);
    ~SimProcesses() override;

    bool isExecutableFile(const QString& path) override;
    std::shared_ptr<ProcessHandle> launch(const QString& executable, const QStringList& arguments,
                                          ExitCallback onExit) override;

    void installProgram(const QString& path, Program program) { programs_[path] = std::move(program); }
    void removeProgram(const QString& path) { programs_.remove(path); }
    // The program is installed but cannot be started.
    void setLaunchFails(const QString& path, bool fails);
    QList<Launch> launches() const;
    int runningCount() const;

private:
    struct State;
    SimDesktop& desktop_;
    MainQueue& queue_;
    QHash<QString, Program> programs_;
    QSet<QString> failing_;
    std::shared_ptr<State> state_;
};

} // namespace pictokey
