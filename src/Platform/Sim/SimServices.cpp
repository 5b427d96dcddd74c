#include "Platform/Sim/SimServices.h"

#include "Platform/Sim/SimDesktop.h"

#include <QSet>

namespace pictokey {

// SimOpenPanel

std::optional<QStringList> SimOpenPanel::runModal(const OpenPanelRequest& request)
{
    requests_.append(request);
    if (answers_.empty())
        return std::nullopt;
    auto answer = answers_.front();
    answers_.pop_front();
    if (answer && !request.allowsMultipleSelection && answer->size() > 1)
        answer = QStringList{answer->first()};
    return answer;
}

std::optional<ApplicationInfo> SimOpenPanel::applicationInfo(const QString& path)
{
    auto it = apps_.constFind(path);
    if (it == apps_.constEnd())
        return std::nullopt;
    return *it;
}

// SimSavePanel

void SimSavePanel::begin(const SavePanelRequest& request, Completion completion)
{
    requests_.append(request);
    open_.push_back(std::move(completion));
    if (!queued_.empty()) {
        auto path = queued_.front();
        queued_.pop_front();
        queue_.post([this, path] { finish(path); });
    }
}

bool SimSavePanel::finish(const std::optional<QString>& path)
{
    if (open_.empty())
        return false;
    Completion completion = std::move(open_.front());
    open_.pop_front();
    if (completion)
        completion(path);
    return true;
}

// SimMail

void SimMail::compose(const MailDraft& draft, Completion completion)
{
    drafts_.append(draft);
    MailComposeResult result = MailComposeResult::NoHandler;
    if (hasHandler_) {
        result = refuses_ ? MailComposeResult::Refused : MailComposeResult::Opened;
        if (!refuses_)
            opened_.append(Mail::mailtoURL(draft));
        if (!refuses_ && takesAttachments_ && !draft.attachment.isEmpty())
            result = MailComposeResult::AttachAsked;
    }
    queue_.post([completion = std::move(completion), result] {
        if (completion)
            completion(result);
    });
}

// SimLoginItems

std::optional<QString> SimLoginItems::registerMainApp()
{
    ++registers_;
    if (registerError_)
        return registerError_;
    status_ = requiresApproval_ ? Status::RequiresApproval : Status::Enabled;
    return std::nullopt;
}

std::optional<QString> SimLoginItems::unregisterMainApp()
{
    ++unregisters_;
    if (unregisterError_)
        return unregisterError_;
    status_ = Status::NotRegistered;
    return std::nullopt;
}

// SimSound

bool SimSound::play(const QString& name)
{
    static const QSet<QString> known = {
        QStringLiteral("Basso"),     QStringLiteral("Blow"),  QStringLiteral("Bottle"), QStringLiteral("Frog"),
        QStringLiteral("Funk"),      QStringLiteral("Glass"), QStringLiteral("Hero"),   QStringLiteral("Morse"),
        QStringLiteral("Ping"),      QStringLiteral("Pop"),   QStringLiteral("Purr"),   QStringLiteral("Sosumi"),
        QStringLiteral("Submarine"), QStringLiteral("Tink"),
    };
    if (!known.contains(name))
        return false;
    played_.append(name);
    return true;
}

// SimProcesses

struct SimProcesses::State {
    std::mutex mutex;
    QList<Launch> launches;
    int running = 0;
};

namespace {

class SimProcessHandle final : public ProcessHandle {
public:
    SimProcessHandle(MainQueue& queue, std::weak_ptr<void> alive) : queue_(queue), alive_(std::move(alive)) { }

    bool isRunning() const override
    {
        std::lock_guard lock(mutex_);
        return running_;
    }

    void terminate() override
    {
        std::lock_guard lock(mutex_);
        if (!running_ || terminating_)
            return;
        terminating_ = true;
        if (timer_)
            timer_->invalidate();
        ProcessExit exit;
        exit.status = 15; // SIGTERM
        exit.crashed = true;
        schedule(0, exit);
    }

    // Caller holds mutex_.
    void schedule(double after, const ProcessExit& exit)
    {
        auto self = self_.lock();
        auto alive = alive_;
        timer_ = queue_.postAfter(after, [self, exit, alive]() {
            if (self && !alive.expired())
                self->finish(exit);
        });
    }

    void start(double duration, bool hangs, const ProcessExit& exit, const std::shared_ptr<SimProcessHandle>& self,
               Processes::ExitCallback onExit, std::function<void()> onEnded)
    {
        std::lock_guard lock(mutex_);
        self_ = self;
        onExit_ = std::move(onExit);
        onEnded_ = std::move(onEnded);
        running_ = true;
        if (!hangs)
            schedule(duration, exit);
    }

private:
    void finish(const ProcessExit& exit)
    {
        Processes::ExitCallback callback;
        std::function<void()> ended;
        {
            std::lock_guard lock(mutex_);
            if (!running_)
                return;
            running_ = false;
            callback = std::move(onExit_);
            ended = std::move(onEnded_);
        }
        if (ended)
            ended();
        if (callback)
            callback(exit);
    }

    MainQueue& queue_;
    std::weak_ptr<void> alive_;
    mutable std::mutex mutex_;
    std::weak_ptr<SimProcessHandle> self_;
    TimerHandle timer_;
    Processes::ExitCallback onExit_;
    std::function<void()> onEnded_;
    bool running_ = false;
    bool terminating_ = false;
};

} // namespace

SimProcesses::SimProcesses(SimDesktop& desktop, MainQueue& queue)
    : desktop_(desktop), queue_(queue), state_(std::make_shared<State>())
{ }

SimProcesses::~SimProcesses() = default;

bool SimProcesses::isExecutableFile(const QString& path)
{
    return programs_.contains(path);
}

void SimProcesses::setLaunchFails(const QString& path, bool fails)
{
    if (fails)
        failing_.insert(path);
    else
        failing_.remove(path);
}

std::shared_ptr<ProcessHandle> SimProcesses::launch(const QString& executable, const QStringList& arguments,
                                                    ExitCallback onExit)
{
    {
        std::lock_guard lock(state_->mutex);
        state_->launches.append({executable, arguments});
    }
    auto program = programs_.constFind(executable);
    if (program == programs_.constEnd() || failing_.contains(executable) || !*program)
        return nullptr;
    const Run run = (*program)(arguments);
    auto handle = std::make_shared<SimProcessHandle>(queue_, desktop_.aliveToken());
    {
        std::lock_guard lock(state_->mutex);
        ++state_->running;
    }
    std::weak_ptr<State> state = state_;
    handle->start(run.duration, run.hangs, run.exit, handle, std::move(onExit), [state]() {
        if (auto s = state.lock()) {
            std::lock_guard lock(s->mutex);
            --s->running;
        }
    });
    return handle;
}

QList<SimProcesses::Launch> SimProcesses::launches() const
{
    std::lock_guard lock(state_->mutex);
    return state_->launches;
}

int SimProcesses::runningCount() const
{
    std::lock_guard lock(state_->mutex);
    return state_->running;
}

} // namespace pictokey
