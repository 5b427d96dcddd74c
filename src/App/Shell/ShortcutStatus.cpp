#include "App/Shell/ShortcutStatus.h"

#include "Foundation/BuildConfig.h"
#include "Foundation/MainQueue.h"
#include "Foundation/SerialQueue.h"
#include "Platform/Platform.h"

#include <mutex>

using namespace Qt::StringLiterals;

namespace pictokey {

QString toString(PermissionAuthorization authorization)
{
    switch (authorization) {
    case PermissionAuthorization::Granted: return u"granted"_s;
    case PermissionAuthorization::Denied: return u"denied"_s;
    case PermissionAuthorization::Unknown: break;
    }
    return u"unknown"_s;
}

PermissionQueryReader::PermissionQueryReader(Query listenQuery, Query controlQuery)
    : listen(std::move(listenQuery)), control(std::move(controlQuery))
{ }

PermissionAccessSnapshot PermissionAccessSnapshot::orLastKnown(bool controlAuthorized) const
{
    PermissionAccessSnapshot known = *this;
    if (control == PermissionAuthorization::Unknown)
        known.control = controlAuthorized ? PermissionAuthorization::Granted : PermissionAuthorization::Denied;
    return known;
}

PermissionAccessSnapshot PermissionQueryReader::snapshot() const
{
    PermissionAccessSnapshot snapshot;
    snapshot.listen = listen();
    snapshot.control = control();
    return snapshot;
}

namespace LivePermission {

PermissionAuthorization listenAccess(Platform& platform)
{
    return platform.eventTaps().preflightListenEventAccess() ? PermissionAuthorization::Granted
                                                             : PermissionAuthorization::Denied;
}

PermissionAuthorization controlAccess(Platform& platform)
{
    switch (platform.accessibility().processTrust()) {
    case AXTrust::Trusted: return PermissionAuthorization::Granted;
    case AXTrust::NotTrusted: return PermissionAuthorization::Denied;
    case AXTrust::Unknown: break;
    }
    return PermissionAuthorization::Unknown;
}

std::shared_ptr<PermissionQueryReader> reader()
{
    auto read = [](PermissionAuthorization (*query)(Platform&)) {
        return [query] {
            const auto platform = Platform::sharedPointer();
            return platform ? query(*platform) : PermissionAuthorization::Denied;
        };
    };
    return std::make_shared<PermissionQueryReader>(read(&listenAccess), read(&controlAccess));
}

} // namespace LivePermission

bool PermissionReadiness::requiredMissing() const
{
    return control != PermissionAuthorization::Granted
        || (requiresInputMonitoring && listen != PermissionAuthorization::Granted);
}

namespace {

std::mutex& sharedMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<ShortcutStatus>& sharedStatus()
{
    static std::shared_ptr<ShortcutStatus> status;
    return status;
}

SerialQueue& preflightQueue()
{
    static SerialQueue queue(ShortcutStatus::preflightQueueLabel());
    return queue;
}

} // namespace

ShortcutStatus::ShortcutStatus() : ShortcutStatus(Environment{}) { }

ShortcutStatus::ShortcutStatus(Environment environment)
    : reader_(environment.reader ? std::move(environment.reader) : LivePermission::reader()),
      preflight_(std::move(environment.preflight)), mainQueue_(environment.mainQueue), alive_(std::make_shared<int>(0))
{
    if (!preflight_)
        preflight_ = [](std::function<void()> work) { preflightQueue().async(std::move(work)); };
    const PermissionAccessSnapshot first = reader_->snapshot();
    listenAccess_ = first.listen;
    controlAuthorized_ = first.control == PermissionAuthorization::Granted;
}

ShortcutStatus::~ShortcutStatus() = default;

ShortcutStatus& ShortcutStatus::shared()
{
    return *sharedPointer();
}

std::shared_ptr<ShortcutStatus> ShortcutStatus::sharedPointer()
{
    std::lock_guard lock(sharedMutex());
    auto& status = sharedStatus();
    if (!status)
        status = std::make_shared<ShortcutStatus>();
    return status;
}

void ShortcutStatus::setShared(std::shared_ptr<ShortcutStatus> status)
{
    std::lock_guard lock(sharedMutex());
    sharedStatus() = std::move(status);
}

QString ShortcutStatus::preflightQueueLabel()
{
    // One fixed label for every flavour.
    return QStringLiteral(PICTOKEY_RELEASE_BUNDLE_ID ".tcc-preflight");
}

void ShortcutStatus::setListenAccess(PermissionAuthorization access)
{
    listenAccess_ = access;
    emit listenAccessChanged();
}

void ShortcutStatus::setControlAuthorized(bool authorized)
{
    controlAuthorized_ = authorized;
    emit controlAuthorizedChanged();
}

void ShortcutStatus::setKeyboardReady(bool ready)
{
    keyboardReady_ = ready;
    emit keyboardReadyChanged();
}

void ShortcutStatus::setListenOnlySafetyMode(bool safe)
{
    listenOnlySafetyMode_ = safe;
    emit listenOnlySafetyModeChanged();
}

void ShortcutStatus::setRequiresInputMonitoring(bool required)
{
    requiresInputMonitoring_ = required;
    emit requiresInputMonitoringChanged();
}

void ShortcutStatus::setRecoveryMessage(const QString& message)
{
    recoveryMessage_ = message;
    emit recoveryMessageChanged();
}

void ShortcutStatus::setTriggerDetectedAt(std::optional<double> uptime)
{
    triggerDetectedAt_ = uptime;
    emit triggerDetectedAtChanged();
}

bool ShortcutStatus::noteBrowserHint(const BrowserAccessibilityHint& hint)
{
    if (browserHint_)
        return false;
    browserHint_ = hint;
    emit browserHintChanged();
    return true;
}

void ShortcutStatus::refresh(Action completion)
{
    if (completion)
        refreshCompletions_.push_back(std::move(completion));
    if (refreshInFlight_)
        return;
    refreshInFlight_ = true;

    MainQueue* queue = mainQueue_;
    std::weak_ptr<int> alive = alive_;
    // The read touches no field: it carries the reader and hands its answer to the main thread.
    preflight_([reader = reader_, queue, alive, self = this] {
        const PermissionAccessSnapshot snapshot = reader->snapshot();
        if (alive.expired())
            return;
        (queue ? *queue : MainQueue::shared()).post([snapshot, alive, self] {
            if (alive.expired())
                return;
            self->apply(snapshot);
        });
    });
}

void ShortcutStatus::apply(const PermissionAccessSnapshot& snapshot)
{
    refreshInFlight_ = false;
    if (listenAccess_ != snapshot.listen)
        setListenAccess(snapshot.listen);
    // A read that failed is no news: the last known state stays.
    const bool control = snapshot.orLastKnown(controlAuthorized_).control == PermissionAuthorization::Granted;
    if (controlAuthorized_ != control)
        setControlAuthorized(control);
    // Completions added while they run wait for the next read.
    std::vector<Action> waiting;
    waiting.swap(refreshCompletions_);
    for (const Action& done : waiting)
        done();
}

PermissionReadiness ShortcutStatus::readiness() const
{
    PermissionReadiness readiness;
    readiness.listen = listenAccess_;
    readiness.control = controlAuthorized_ ? PermissionAuthorization::Granted : PermissionAuthorization::Denied;
    readiness.requiresInputMonitoring = requiresInputMonitoring_;
    readiness.keyboardReady = keyboardReady_;
    return readiness;
}

} // namespace pictokey
