#include "App/Inline/KeyboardMonitor.h"

#include "App/Fallback/LineOwnedCompositionTap.h"
#include "App/Fallback/UnifiedInputTap.h"
#include "App/Inline/KeyboardMonitor_p.h"
#include "Foundation/Clock.h"
#include "Foundation/MainQueue.h"
#include "Foundation/RunLoopThread.h"
#include "Foundation/Semaphore.h"
#include "Foundation/SerialQueue.h"
#include "Platform/Platform.h"

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace pictokey {

// SystemKeyboardTap

std::unique_ptr<SystemKeyboardTap> SystemKeyboardTap::make(EventTapFactory& factory, bool listenOnly,
                                                           EventTap::Callback callback, int32_t ownPID)
{
    EventTapSpec tapSpec;
    tapSpec.location = EventTapLocation::AnnotatedSession;
    tapSpec.placement = EventTapPlacement::TailAppend;
    tapSpec.options = listenOnly ? EventTapOptions::ListenOnly : EventTapOptions::Default;
    tapSpec.mask = EventMasks::KeyboardMonitor;
    auto tap = factory.create(tapSpec, std::move(callback));
    if (!tap)
        return nullptr;
    tap->setEnabled(true);
    std::unique_ptr<SystemKeyboardTap> connection(new SystemKeyboardTap(std::move(tap)));
    connection->hasKeyboardEvents_ = readKeyboardEventCapability(factory, tapSpec.options, ownPID);
    return connection;
}

std::optional<bool> SystemKeyboardTap::readKeyboardEventCapability(EventTapFactory& factory, EventTapOptions options,
                                                                   int32_t ownPID)
{
    const auto list = factory.tapList();
    if (!list || list->isEmpty())
        return std::nullopt;
    std::optional<EventTapInfo> mine;
    int matches = 0;
    for (const EventTapInfo& info : *list) {
        if (info.tappingProcess == ownPID && info.tapPoint == EventTapLocation::AnnotatedSession
            && info.processBeingTapped == 0 && info.options == options && info.enabled) {
            mine = info;
            ++matches;
        }
    }
    if (matches != 1)
        return std::nullopt;
    return (mine->eventsOfInterest & EventMasks::KeyEvents) == EventMasks::KeyEvents;
}

bool SystemKeyboardTap::isValid() const
{
    return tap_->isValid();
}

bool SystemKeyboardTap::isEnabled() const
{
    return tap_->isValid() && tap_->isEnabled();
}

void SystemKeyboardTap::stop()
{
    tap_->setEnabled(false);
}

void SystemKeyboardTap::invalidate()
{
    tap_->setEnabled(false);
    tap_->stop();
}

void SystemKeyboardTap::setSwallowableKeys(const SwallowableKeys& keys)
{
    tap_->setSwallowableKeys(keys);
}

// Construction

std::shared_ptr<KeyboardMonitor> KeyboardMonitor::create()
{
    return create(Environment(), 1.0);
}

std::shared_ptr<KeyboardMonitor> KeyboardMonitor::create(Environment environment, double startupTimeout)
{
    return std::make_shared<KeyboardMonitor>(Private{}, std::move(environment), startupTimeout);
}

KeyboardMonitor::KeyboardMonitor(Private, Environment environment, double startupTimeout)
    : clock_(environment.clock ? *environment.clock : Clock::system()),
      mainQueue_(environment.mainQueue ? *environment.mainQueue : MainQueue::shared()),
      eventTaps_(environment.eventTaps ? environment.eventTaps
                                       : (Platform::hasShared() ? Platform::shared().facilities().eventTaps : nullptr)),
      tapFactory_(std::move(environment.tapFactory)), startupTimeout_(startupTimeout),
      ownPID_(environment.ownPID > 0 ? environment.ownPID : int32_t(::getpid())),
      diagnostics_(environment.diagnostics ? environment.diagnostics
                                           : std::make_shared<KeyboardMonitorDiagnostics>(true)),
      failureQueue_(std::make_unique<SerialQueue>(u"Pictokey.keyboard-failures"_s)),
      eventPoster_(environment.eventPoster
                       ? environment.eventPoster
                       : (Platform::hasShared() ? Platform::shared().facilities().eventPoster : nullptr))
{
    if (!tapFactory_) {
        tapFactory_ = [factory = eventTaps_, pid = ownPID_](
                          bool listenOnly, EventTap::Callback callback) -> std::unique_ptr<KeyboardTapConnection> {
            if (!factory)
                return nullptr;
            return SystemKeyboardTap::make(*factory, listenOnly, std::move(callback), pid);
        };
    }
}

KeyboardMonitor::~KeyboardMonitor()
{
    if (declaredTimer_)
        declaredTimer_->invalidate();
}

void KeyboardMonitor::postMain(std::function<void(KeyboardMonitor&)> work)
{
    std::weak_ptr<KeyboardMonitor> weak = weak_from_this();
    mainQueue_.post([weak, work = std::move(work)] {
        if (auto monitor = weak.lock())
            work(*monitor);
    });
}

KeyboardMonitor::TapContext::TapContext(std::shared_ptr<KeyboardMonitor> owner, int64_t generation,
                                        std::shared_ptr<RunLoopThread> loop)
    : monitor(std::move(owner)), generation(generation), runLoop(std::move(loop)),
      unified(monitor->unifiedReturnLatch, monitor->ownPID_), ownedLINE(monitor->ownPID_)
{
    // The fallback handler's callbacks hop to the main queue; no generation test is made on them.
    std::weak_ptr<KeyboardMonitor> weak = monitor;
    MainQueue* queue = &monitor->mainQueue_;
    unified.onNativeQueryStart = [weak, queue](const LineNativeQueryCapture::Opening& opening) {
        queue->post([weak, opening] {
            if (auto m = weak.lock(); m && m->onNativeQueryStart)
                m->onNativeQueryStart(opening);
        });
    };
    unified.onNativeQueryAvailable = [weak, queue](const QUuid& id) {
        queue->post([weak, id] {
            if (auto m = weak.lock(); m && m->onNativeQueryAvailable)
                m->onNativeQueryAvailable(id);
        });
    };
    unified.onNativeQueryInvalidated = [weak, queue](const QUuid& id, LineNativeQueryCapture::AbortReason reason) {
        queue->post([weak, id, reason] {
            if (auto m = weak.lock(); m && m->onNativeQueryInvalidated)
                m->onNativeQueryInvalidated(id, reason);
        });
    };
    unified.onNativeQueryBackgrounded = [weak, queue](const QUuid& id, const QList<KeyEvent>& events) {
        queue->post([weak, id, events] {
            if (auto m = weak.lock(); m && m->onNativeQueryBackgrounded)
                m->onNativeQueryBackgrounded(id, events);
        });
    };
}

// State

bool KeyboardMonitor::isActiveWhileLocked() const
{
    return enabled_ && activeTap_ && activeTap_->connection->isValid() && activeTap_->connection->isEnabled();
}

bool KeyboardMonitor::isActive() const
{
    std::lock_guard guard(lock_);
    return isActiveWhileLocked();
}

bool KeyboardMonitor::requiresInputMonitoring() const
{
    std::lock_guard guard(lock_);
    return needsListenForKeyboardEvents_ || listenOnly_ || recovery_.requiresStableListenOnly
        || recovery_.listenOnlyUntil > clock_.uptime();
}

bool KeyboardMonitor::mayStartAutomatically() const
{
    std::lock_guard guard(lock_);
    return desired_ && suspensionReasons_.isEmpty() && !secureInput_ && !(clock_.uptime() < recovery_.nextAttemptAt);
}

bool KeyboardMonitor::insertSuspensionReasonWhileLocked(const QString& reason)
{
    if (suspensionReasons_.contains(reason))
        return false;
    suspensionReasons_.insert(reason);
    return true;
}

bool KeyboardMonitor::removeSuspensionReasonWhileLocked(const QString& reason)
{
    return suspensionReasons_.remove(reason);
}

KeyboardMonitor::Status KeyboardMonitor::status() const
{
    std::lock_guard guard(lock_);
    Status s;
    s.enabled = enabled_;
    s.active = isActiveWhileLocked();
    s.failed = failed_;
    s.failureReason = failureReason_;
    s.failureRecordedAt = failureRecordedAt_;
    s.desired = desired_;
    s.suspensionReasons = suspensionReasons_;
    s.secureInput = secureInput_;
    s.listenOnly = listenOnly_;
    s.needsListenForKeyboardEvents = needsListenForKeyboardEvents_;
    s.activeSince = activeSince_;
    s.listenPreflight = listenPreflight_;
    s.controlPreflight = controlPreflight_;
    s.pendingDelivery = pendingDelivery_;
    s.generation = generation_;
    s.revision = revision_;
    s.snapshot = snapshot_;
    s.panelKeys = panelKeys_;
    s.returnHold = returnHold_;
    {
        std::lock_guard hold(holdMutex_);
        s.keyHold = keyHold_;
        s.heldKeys = int(heldKeys_.size());
    }
    {
        std::lock_guard declared(declaredMutex_);
        s.tapKeys = tapKeys_;
    }
    s.recovery = recovery_;
    s.hasWorker = workerID_.has_value();
    s.retiredOwnedRecovery = retiredOwnedRecovery_;
    return s;
}

void KeyboardMonitor::notifyStateChanged()
{
    postMain([](KeyboardMonitor& m) {
        if (m.onStateChanged)
            m.onStateChanged();
    });
}

void KeyboardMonitor::recordWhileLocked(const QString& event)
{
    const double now = clock_.uptime();
    const auto& tap = activeTap_ ? activeTap_->connection : nullptr;
    KeyboardMonitorDiagnostics::Entry entry;
    entry.timestamp = clock_.now();
    entry.uptime = now;
    entry.pid = ownPID_;
    entry.generation = generation_;
    entry.event = event;
    entry.mode = listenOnly_ ? u"listen-only"_s : u"interactive"_s;
    entry.tapValid = tap && tap->isValid();
    entry.tapEnabled = entry.tapValid && tap->isEnabled();
    entry.active = enabled_ && entry.tapEnabled;
    entry.suspended = !suspensionReasons_.isEmpty();
    entry.secureInput = secureInput_;
    entry.listenPreflight = listenPreflight_;
    entry.controlPreflight = controlPreflight_;
    entry.retryAfterSeconds = std::max(0.0, recovery_.nextAttemptAt - now);
    entry.consecutiveFailures = recovery_.consecutiveFailures;
    diagnostics_->record(entry);
}

// Starting

bool KeyboardMonitor::start(bool recoverAfterFailure)
{
    std::unique_lock guard(lock_);
    desired_ = true;
    if (recoverAfterFailure)
        recovery_ = RecoveryBudget();
    const double now = clock_.uptime();
    if (!suspensionReasons_.isEmpty() || secureInput_ || now < recovery_.nextAttemptAt)
        return false;
    if (isActiveWhileLocked())
        return true;
    if (workerID_)
        return false; // an earlier worker has not finished its teardown
    listenOnly_ = recovery_.listenOnlyUntil > now || recovery_.requiresStableListenOnly;
    if ((listenOnly_ || needsListenForKeyboardEvents_) && listenPreflight_ != true)
        return false;

    failed_ = false;
    failureReason_.reset();
    failureRecordedAt_.reset();
    enabled_ = false;
    const int64_t g = ++generation_;
    auto worker = std::make_shared<Worker>();
    worker->id = QUuid::createUuid();
    worker->generation = g;
    worker->listenOnly = listenOnly_;
    recordWhileLocked(u"start-attempt"_s);
    worker->thread = std::make_shared<RunLoopThread>(u"Pictokey.keyboard-events"_s);
    worker_ = worker;
    workerID_ = worker->id;
    guard.unlock();

    auto self = shared_from_this();
    if (!worker->thread->perform([self, worker] { self->runWorker(worker); })) {
        // The thread could not run at all: no teardown will come.
        {
            std::lock_guard relock(lock_);
            if (workerID_ == worker->id) {
                worker_.reset();
                workerID_.reset();
            }
        }
        disableAfterFailure(g, FailureReason::CreateFailed);
        return false;
    }
    if (!worker->started->waitFor(startupTimeout_)) {
        disableAfterFailure(g, FailureReason::StartupTimedOut);
        return false;
    }
    return isActive();
}

bool KeyboardMonitor::workerMayContinueWhileLocked(const Worker& worker) const
{
    return workerID_ == worker.id && generation_ == worker.generation && desired_ && suspensionReasons_.isEmpty();
}

void KeyboardMonitor::runWorker(const std::shared_ptr<Worker>& worker)
{
    const int64_t g = worker->generation;
    auto context = std::make_shared<TapContext>(shared_from_this(), g, worker->thread);
    worker->context = context;
    std::shared_ptr<KeyboardTapConnection> tap = tapFactory_(worker->listenOnly, [context](const KeyEvent& event) {
        return context->monitor->tapCallback(*context, event);
    });
    worker->tap = tap;
    context->tap = tap;

    auto giveUp = [&] {
        worker->started->signal();
        teardown(worker);
    };
    {
        std::unique_lock guard(lock_);
        if (!workerMayContinueWhileLocked(*worker)) {
            guard.unlock();
            giveUp();
            return;
        }
        const std::optional<bool> keys = tap ? tap->hasKeyboardEvents() : std::nullopt;
        if (!failed_ && tap && keys == false && listenPreflight_ != true) {
            // The system stripped key events from the mask: the next start needs Input Monitoring.
            needsListenForKeyboardEvents_ = true;
            recordWhileLocked(u"keyboard-events-filtered"_s);
            guard.unlock();
            giveUp();
            return;
        }
        if (failed_) {
            guard.unlock();
            giveUp();
            return;
        }
        if (!tap || keys != true) {
            guard.unlock();
            disableAfterFailure(g, FailureReason::CreateFailed);
            giveUp();
            return;
        }
    }
    if (!tap->isValid() || !tap->isEnabled()) {
        disableAfterFailure(g, FailureReason::CreateFailed);
        giveUp();
        return;
    }
    {
        std::unique_lock guard(lock_);
        if (!workerMayContinueWhileLocked(*worker) || failed_) {
            guard.unlock();
            giveUp();
            return;
        }
        activeTap_ = std::make_shared<ActiveTap>(ActiveTap{tap, worker});
        enabled_ = true;
        activeSince_ = clock_.uptime();
        ownedContext_ = context;
        ownedLifecycle->store(g);
        recordWhileLocked(u"tap-started"_s);
        leaseChangedWhileLocked();
    }
    worker->started->signal();
    notifyStateChanged();
    // The thread's loop now services the tap until the tap is stopped (endWorkerLoop).
}

void KeyboardMonitor::stopTapWhileLocked()
{
    if (!activeTap_)
        return;
    activeTap_->connection->stop();
    if (auto worker = activeTap_->worker.lock())
        endWorkerLoop(worker);
}

void KeyboardMonitor::endWorkerLoop(const std::shared_ptr<Worker>& worker)
{
    if (worker->loopEndRequested.exchange(true))
        return;
    // The loop "returns": on the tap thread, the run-loop-return failure and then the teardown.
    auto self = shared_from_this();
    worker->thread->perform([self, worker] {
        self->disableAfterFailure(worker->generation, FailureReason::WorkerExited);
        self->teardown(worker);
    });
}

void KeyboardMonitor::scheduleOwnedRetireWhileLocked()
{
    if (!ownedContext_)
        return;
    std::weak_ptr<TapContext> weak = ownedContext_;
    ownedContext_->runLoop->perform([weak] {
        if (auto context = weak.lock()) {
            context->ownedLINE.state.retire();
            context->monitor->declareKeys(*context, false);
        }
    });
}

// Teardown: once per worker, on its thread; then the thread ends.

void KeyboardMonitor::teardown(const std::shared_ptr<Worker>& worker)
{
    if (worker->tornDown.exchange(true))
        return;
    const int64_t g = worker->generation;
    auto context = worker->context;
    auto tap = worker->tap;
    std::optional<LineOwnedComposition::Snapshot> finalSnapshot;
    if (context) {
        retainUnifiedEvents(context->unified.finish());
        const LineNativeQueryCapture& capture = context->unified.nativeQuery;
        if (capture.opening) {
            const QUuid id = capture.opening->id;
            const QList<KeyEvent> events = capture.pendingEvents();
            postMain([id, events](KeyboardMonitor& m) {
                if (m.onNativeQueryRetired)
                    m.onNativeQueryRetired(id, events);
            });
        }
        context->ownedLINE.state.retire();
        finalSnapshot = context->ownedLINE.state.snapshot();
    }
    if (tap)
        tap->invalidate();
    if (context) {
        context->tap.reset();
        std::lock_guard guard(declaredMutex_);
        if (tapKeysGeneration_ == context->generation)
            tapKeys_ = SwallowableKeys();
    }

    std::optional<LineOwnedComposition::Delivery> delivery;
    {
        std::lock_guard guard(lock_);
        if (finalSnapshot && !retiredOwnedRecovery_) {
            retiredOwnedRecovery_ = std::make_pair(*finalSnapshot, g);
            ownedRecoveryBarrier->store(1);
        }
        delivery = retiredOwnedRecovery_
            ? LineOwnedComposition::Delivery::retired(retiredOwnedRecovery_->first, retiredOwnedRecovery_->second)
            : LineOwnedComposition::Delivery::live(std::nullopt, g);
        if (workerID_ == worker->id) {
            worker_.reset();
            workerID_.reset();
            if (ownedContext_ == context)
                ownedContext_.reset();
            if (generation_ == g) {
                activeTap_.reset();
                enabled_ = false;
                snapshot_.reset();
                panelKeys_.reset();
                activeSince_.reset();
                ownedLifecycle->store(0);
                leaseChangedWhileLocked();
            } else if (activeTap_ && activeTap_->connection == tap) {
                activeTap_.reset();
            }
            recordWhileLocked(u"worker-retired"_s);
        }
    }
    postMain([delivery = *delivery](KeyboardMonitor& m) {
        if (m.onOwnedLINEState)
            m.onOwnedLINEState(delivery);
    });
    notifyStateChanged();
    worker->tap.reset();
    worker->thread->stop(); // the loop ends after this block; anything queued behind it is dropped
}

// Stopping

void KeyboardMonitor::disableAfterFailure(std::optional<int64_t> expectedGeneration, FailureReason reason)
{
    std::unique_lock guard(lock_);
    if ((expectedGeneration && *expectedGeneration != generation_) || !desired_ || !suspensionReasons_.isEmpty())
        return;
    const double now = clock_.uptime();
    if (!failed_) {
        ownedLifecycle->store(0);
        enabled_ = false;
        failed_ = true;
        snapshot_.reset();
        panelKeys_.reset();
        ++revision_;
        activeSince_.reset();
        scheduleOwnedRetireWhileLocked();
        failureReason_ = reason;
        failureRecordedAt_ = now;
        recovery_.recordFailure(now, reason);
        stopTapWhileLocked();
        replayHeldKeys(); // no tap is left to keep them
        recordWhileLocked(u"failure-"_s + toString(reason));
        leaseChangedWhileLocked();
        const int64_t noted = generation_;
        guard.unlock();
        postMain([noted](KeyboardMonitor& m) {
            bool stillFailed = false;
            {
                std::lock_guard relock(m.lock_);
                stillFailed = m.generation_ == noted && m.failed_;
            }
            if (stillFailed && m.onFailure)
                m.onFailure();
            if (m.onStateChanged)
                m.onStateChanged();
        });
        return;
    }
    if (!risksKeyboard(reason))
        return;
    if (failureReason_ && risksKeyboard(*failureReason_))
        return;
    if (failureRecordedAt_) {
        recovery_.classifyUnsafeFailure(*failureRecordedAt_, now);
        failureReason_ = reason;
        recordWhileLocked(u"failure-reclassified-"_s + toString(reason));
    }
}

void KeyboardMonitor::retireWhileLocked(const QString& reason)
{
    ownedLifecycle->store(0);
    enabled_ = false;
    snapshot_.reset();
    panelKeys_.reset();
    ++generation_;
    ++revision_;
    scheduleOwnedRetireWhileLocked();
    activeSince_.reset();
    stopTapWhileLocked();
    replayHeldKeys(); // no tap is left to keep them
    recordWhileLocked(reason);
    leaseChangedWhileLocked();
}

// Health check

bool KeyboardMonitor::maintain(bool secureInput, bool listenPreflight, bool controlPreflight)
{
    std::unique_lock guard(lock_);
    const double now = clock_.uptime();
    const bool readingsChanged = secureInput != secureInput_ || !listenPreflight_
        || listenPreflight != *listenPreflight_ || !controlPreflight_ || controlPreflight != *controlPreflight_;
    const bool listenLost = listenPreflight_ == true && !listenPreflight;
    secureInput_ = secureInput;
    listenPreflight_ = listenPreflight;
    controlPreflight_ = controlPreflight;

    const int64_t g = generation_;
    const std::shared_ptr<ActiveTap> tap = activeTap_;
    const bool wasEnabled = enabled_;
    const bool healthy = isActiveWhileLocked();
    bool periodComplete = false;
    bool listenChangedUnderInteractive = false;
    if (healthy) {
        if (activeSince_ && now - *activeSince_ >= healthyRunReset) {
            recovery_.consecutiveFailures = 0;
            recovery_.nextAttemptAt = 0;
            if (listenOnly_ && !(now < recovery_.listenOnlyUntil) && !secureInput)
                periodComplete = true;
        }
        if (listenLost && !listenOnly_ && !needsListenForKeyboardEvents_)
            listenChangedUnderInteractive = true;
    }
    if (readingsChanged || now - lastHealthRecord_ >= healthRecordInterval) {
        recordWhileLocked(secureInput ? u"secure-input-paused-recovery"_s : u"health-check"_s);
        lastHealthRecord_ = now;
    }
    bool retired = false;
    if (periodComplete) {
        recovery_.requiresStableListenOnly = false;
        retireWhileLocked(u"listen-only-period-complete"_s);
        retired = true;
    } else if (listenChangedUnderInteractive) {
        retireWhileLocked(u"listen-access-changed"_s);
        retired = true;
    }
    const bool startWanted = desired_ && suspensionReasons_.isEmpty() && !secureInput_;
    guard.unlock();

    if (!retired && wasEnabled && tap) {
        if (!tap->connection->isValid())
            disableAfterFailure(g, FailureReason::Invalidated);
        else if (!tap->connection->isEnabled())
            disableAfterFailure(g, FailureReason::Disabled);
    }
    if (startWanted && !isActive() && mayStartAutomatically())
        start(false);
    return isActive();
}

QString toString(KeyboardMonitor::Action action)
{
    switch (action) {
    case KeyboardMonitor::Action::Observe: return u"observe"_s;
    case KeyboardMonitor::Action::Escape: return u"escape"_s;
    case KeyboardMonitor::Action::Down: return u"down"_s;
    case KeyboardMonitor::Action::Up: return u"up"_s;
    case KeyboardMonitor::Action::Enter: return u"enter"_s;
    }
    return {};
}

} // namespace pictokey
