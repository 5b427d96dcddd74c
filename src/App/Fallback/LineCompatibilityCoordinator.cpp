#include "App/Fallback/LineCompatibilityCoordinator.h"

#include "App/Fallback/UnifiedEventMutations.h"
#include "App/Inline/KeyboardMonitor.h"
#include "Data/AppPreferences.h"
#include "Foundation/Log.h"
#include "Foundation/MainQueue.h"

using namespace Qt::StringLiterals;

namespace pictokey {

namespace {
const Log& log()
{
    static const Log log(u"unified-input"_s);
    return log;
}
} // namespace

LineCompatibilityCoordinator::LineCompatibilityCoordinator(KeyboardMonitor& monitor)
    : LineCompatibilityCoordinator(monitor, Environment())
{ }

LineCompatibilityCoordinator::LineCompatibilityCoordinator(KeyboardMonitor& monitor, Environment environment)
    : monitor_(monitor), mainQueue_(environment.mainQueue ? *environment.mainQueue : MainQueue::shared()),
      preferences_(environment.preferences ? *environment.preferences : AppPreferences::shared())
{ }

LineCompatibilityCoordinator::~LineCompatibilityCoordinator()
{
    stop();
}

bool LineCompatibilityCoordinator::isRunning() const
{
    return timer_ != nullptr;
}

TriggerSet LineCompatibilityCoordinator::triggers() const
{
    return preferences_.triggers();
}

void LineCompatibilityCoordinator::start()
{
    if (timer_)
        return;
    configureNativeQuery();
    std::weak_ptr<int> alive = alive_;
    monitor_.onUnifiedRecovery = [this, alive](const QString&) {
        if (alive.lock())
            discardInterruptedQuery();
    };
    monitor_.onUnifiedState = [this, alive](const std::optional<UnifiedInputState::ViewState>& view,
                                            const std::optional<UnifiedInputState::Request>& request) {
        if (alive.lock())
            receive(view, request);
    };
    timer_ = mainQueue_.scheduleRepeating(pollInterval, [this, alive] {
        if (alive.lock())
            poll();
    });
    poll();
}

void LineCompatibilityCoordinator::stop()
{
    if (!timer_)
        return;
    timer_->invalidate();
    timer_.reset();
    monitor_.pollUnified(std::nullopt, triggers());
    view_.reset();
    request_.reset();
}

void LineCompatibilityCoordinator::configureNativeQuery()
{
    std::weak_ptr<int> alive = alive_;
    // No native query session can be run here: a query the tap opens is abandoned
    // at once, so its capture holds no keys, and its later reports find nothing to settle.
    monitor_.onNativeQueryStart = [this, alive](const LineNativeQueryCapture::Opening& opening) {
        if (!alive.lock())
            return;
        log().write(u"native-query-abandoned"_s, {{u"reason"_s, u"no-session"_s}});
        monitor_.abandonNativeQuery(opening.id, [](bool) {});
    };
    monitor_.onNativeQueryAvailable = [](const QUuid&) {};
    monitor_.onNativeQueryInvalidated = [](const QUuid&, LineNativeQueryCapture::AbortReason) {};
    monitor_.onNativeQueryBackgrounded = [](const QUuid&, const QList<KeyEvent>&) {};
    monitor_.onNativeQueryRetired = [](const QUuid&, const QList<KeyEvent>&) {};
}

std::optional<UnifiedInputState::Context> LineCompatibilityCoordinator::verifiedContext() const
{
    // No destination is verified yet: the tap follows none.
    return std::nullopt;
}

void LineCompatibilityCoordinator::poll()
{
    lastContext_ = verifiedContext();
    monitor_.pollUnified(lastContext_, triggers());
}

void LineCompatibilityCoordinator::receive(const std::optional<UnifiedInputState::ViewState>& view,
                                           const std::optional<UnifiedInputState::Request>& request)
{
    view_ = view;
    request_ = request;
    // No transport delivers here: a request is refused before anything is posted, once.
    if (request && request->id != lastRejectedRequestID_) {
        lastRejectedRequestID_ = request->id;
        monitor_.rejectUnifiedProposal(request->id);
    }
}

void LineCompatibilityCoordinator::discardInterruptedQuery()
{
    monitor_.clearUnifiedRecovery();
    view_.reset();
    request_.reset();
}

void LineCompatibilityCoordinator::keepUnreplayedEvents(UnifiedEventMutations& poster) const
{
    std::weak_ptr<KeyboardMonitor> monitor = monitor_.weak_from_this();
    poster.onUnreplayedEvent = [monitor](const KeyEvent& event) {
        if (auto m = monitor.lock())
            m->retainUnifiedEvents({event});
    };
}

} // namespace pictokey
