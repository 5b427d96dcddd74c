#pragma once
// The keyboard monitor on the simulated desktop: a real tap thread, the Sim
// keyboard's taps, the virtual main queue, and a diagnostics file in a
// private folder. Every wait is bounded.
#include "App/Fallback/UnifiedInputTap.h"
#include "App/Inline/KeyboardMonitor.h"
#include "Platform/Sim/SimTestFixture.h"
#include "Foundation/Semaphore.h"
#include "Support/TempDir.h"

#include <QThread>
#include <QElapsedTimer>
#include <atomic>

namespace pictokey::testing {

// A tap factory that hands out the Sim's taps and keeps a handle on the last
// one, so a test can turn it off behind the monitor's back, block its
// teardown, or make its creation hang.
struct ObservedTapFactory {
    struct Shared {
        std::mutex mutex;
        SystemKeyboardTap* last = nullptr;
        std::shared_ptr<Semaphore> createGate;     // create() waits for it when set
        std::shared_ptr<Semaphore> invalidateGate; // invalidate() waits for it when set
        std::shared_ptr<Semaphore> keysGate;       // setSwallowableKeys() waits for it when set
        std::atomic<int> created{0};
    };

    class Connection final : public KeyboardTapConnection {
    public:
        Connection(std::unique_ptr<SystemKeyboardTap> tap, std::shared_ptr<Shared> shared)
            : tap_(std::move(tap)), shared_(std::move(shared))
        { }
        ~Connection() override
        {
            std::lock_guard lock(shared_->mutex);
            if (shared_->last == tap_.get())
                shared_->last = nullptr;
        }
        bool isValid() const override { return tap_->isValid(); }
        bool isEnabled() const override { return tap_->isEnabled(); }
        std::optional<bool> hasKeyboardEvents() const override { return tap_->hasKeyboardEvents(); }
        void stop() override { tap_->stop(); }
        void invalidate() override
        {
            std::shared_ptr<Semaphore> gate;
            {
                std::lock_guard lock(shared_->mutex);
                gate = shared_->invalidateGate;
            }
            if (gate)
                gate->waitFor(10.0);
            tap_->invalidate();
        }
        void setSwallowableKeys(const SwallowableKeys& keys) override
        {
            std::shared_ptr<Semaphore> gate;
            {
                std::lock_guard lock(shared_->mutex);
                gate = shared_->keysGate;
            }
            if (gate)
                gate->waitFor(10.0);
            tap_->setSwallowableKeys(keys);
        }
        void afterEventsSoFar(std::function<void()> done) override { tap_->afterEventsSoFar(std::move(done)); }

    private:
        std::unique_ptr<SystemKeyboardTap> tap_;
        std::shared_ptr<Shared> shared_;
    };

    std::shared_ptr<Shared> shared = std::make_shared<Shared>();

    KeyboardMonitor::TapFactory make(EventTapFactory& factory, int32_t ownPID)
    {
        auto state = shared;
        return [state, &factory, ownPID](bool listenOnly,
                                         EventTap::Callback callback) -> std::unique_ptr<KeyboardTapConnection> {
            std::shared_ptr<Semaphore> gate;
            {
                std::lock_guard lock(state->mutex);
                gate = state->createGate;
            }
            if (gate)
                gate->waitFor(10.0);
            auto tap = SystemKeyboardTap::make(factory, listenOnly, std::move(callback), ownPID);
            if (!tap)
                return nullptr;
            ++state->created;
            std::lock_guard lock(state->mutex);
            state->last = tap.get();
            return std::make_unique<Connection>(std::move(tap), state);
        };
    }

    // The Sim tap underneath, turned on or off without the monitor knowing.
    void setTapEnabled(bool enabled)
    {
        std::lock_guard lock(shared->mutex);
        if (shared->last)
            shared->last->tap().setEnabled(enabled);
    }
    void stopTap()
    {
        std::lock_guard lock(shared->mutex);
        if (shared->last)
            shared->last->tap().stop();
    }
};

class KeyboardMonitorTest : public ::testing::Test {
protected:
    using Action = KeyboardMonitor::Action;

    void SetUp() override
    {
        KeyboardMonitor::setTriggerKeys(TriggerSet());
        editor = world.sim.openTextEditor(QString());
        diagnostics =
            std::make_shared<KeyboardMonitorDiagnostics>(true, temp.file(QStringLiteral("keyboard-monitor.json")));
    }

    void TearDown() override
    {
        releaseTap();
        shutDown();
        KeyboardMonitor::setTriggerKeys(TriggerSet());
    }

    // Runs the work on the tap thread through the bridge and waits for it (bounded).
    bool onTap(const std::function<void(UnifiedInputTap&)>& work)
    {
        auto done = std::make_shared<Semaphore>(0);
        monitor->performOwnedLINE([work, done](UnifiedInputTap& tap) {
            work(tap);
            done->signal();
        });
        return done->waitFor(5.0);
    }
    // Keeps the tap thread busy until releaseTap(): what is posted meanwhile waits behind it.
    void holdTap()
    {
        hold = std::make_shared<Semaphore>(0);
        auto entered = std::make_shared<Semaphore>(0);
        monitor->performOwnedLINE([gate = hold, entered](UnifiedInputTap&) {
            entered->signal();
            gate->waitFor(10.0);
        });
        ASSERT_TRUE(entered->waitFor(5.0));
    }
    void releaseTap()
    {
        if (hold)
            hold->signal();
        hold.reset();
    }

    KeyboardMonitor::Environment environment()
    {
        KeyboardMonitor::Environment env;
        env.eventTaps = world.platform->facilities().eventTaps;
        env.eventPoster = world.platform->facilities().eventPoster;
        env.clock = &world.clock;
        env.mainQueue = &world.queue;
        env.diagnostics = diagnostics;
        env.ownPID = SimDesktop::ownPid;
        return env;
    }

    // The monitor with its callbacks counted; observed: through ObservedTapFactory.
    void makeMonitor(double startupTimeout = 1.0, bool observed = true)
    {
        auto env = environment();
        if (observed)
            env.tapFactory = taps.make(world.platform->eventTaps(), SimDesktop::ownPid);
        monitor = KeyboardMonitor::create(env, startupTimeout);
        monitor->onKeyDown = [this](const KeyboardMonitor::KeyInput& input) { keys.append(input); };
        monitor->onFailure = [this] { ++failures; };
        monitor->onStateChanged = [this] { ++stateChanges; };
        monitor->onSessionInvalidated = [this] { ++invalidations; };
        monitor->onOwnTrigger = [this] { ++ownTriggers; };
        monitor->onOwnedLINEState = [this](const LineOwnedComposition::Delivery& d) { deliveries.append(d); };
    }

    // Lets the tap thread and the virtual main queue run until the condition holds (real time).
    bool settle(const std::function<bool()>& condition, double seconds = 5.0)
    {
        return world.settle(condition, seconds);
    }
    // Runs what is queued now, and what the tap thread posts meanwhile, for a moment.
    void drain(double seconds = 0.05)
    {
        settle([] { return false; }, seconds);
    }
    bool waitForTeardown()
    {
        return settle([this] { return !monitor->status().hasWorker; });
    }
    // After a retire inside a health check, whose own start may already have made the next tap.
    bool waitForTeardownOrRestart()
    {
        return settle([this] {
            const auto s = monitor->status();
            return !s.hasWorker || s.active;
        });
    }

    bool startRunning()
    {
        if (!monitor)
            makeMonitor();
        const int changes = stateChanges;
        const bool started = monitor->start(false);
        // The tap thread posts its state change once the tap runs.
        return started && settle([&] { return stateChanges > changes; });
    }

    void shutDown()
    {
        if (!monitor)
            return;
        {
            std::lock_guard lock(monitor->lock());
            monitor->setDesiredWhileLocked(false);
            monitor->retireWhileLocked(QStringLiteral("stopped"));
        }
        {
            std::lock_guard lock(taps.shared->mutex);
            if (taps.shared->createGate)
                taps.shared->createGate->signal();
            if (taps.shared->invalidateGate)
                taps.shared->invalidateGate->signal();
            if (taps.shared->keysGate)
                taps.shared->keysGate->signal();
        }
        EXPECT_TRUE(waitForTeardown());
        world.queue.runUntilIdle();
        // The tap thread goes on with its teardown after it has reported, posting to the
        // queue, and may hold the monitor last: both must be over before the world goes.
        std::weak_ptr<KeyboardMonitor> gone = monitor;
        monitor.reset();
        EXPECT_TRUE(settle([&] { return gone.expired(); }));
    }

    // Three keyboard-risking failures of running taps within 600 s: the next tap is listen-only.
    void failThreeTimesWithTimeouts()
    {
        monitor->maintain(false, true, true); // starts, with Input Monitoring reported
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(monitor->isActive()) << i;
            monitor->disableAfterFailure(monitor->status().generation, KeyboardMonitor::FailureReason::Timeout);
            ASSERT_TRUE(waitForTeardown());
            world.clock.advance(KeyboardMonitor::RecoveryBudget::delayFor(i + 1));
            if (i < 2)
                monitor->maintain(false, true, true);
        }
    }

    void setLease(bool canNavigate, bool canEnter, double seconds = 0.4, int32_t pid = 0)
    {
        std::lock_guard lock(monitor->lock());
        monitor->setReturnHoldWhileLocked(std::nullopt);
        monitor->setSnapshotWhileLocked(KeyboardMonitor::Snapshot{
            pid ? pid : editor.app->pid(), world.clock.uptime() + seconds, canNavigate, canEnter});
    }

    QStringList recordedEvents() const
    {
        QStringList names;
        for (const auto& entry : diagnostics->entries())
            names.append(entry.event);
        return names;
    }

    // The user's key down of the last press of that key, as the desktop delivered it.
    std::optional<SimDelivery> lastKeyDown(int64_t keyCode) const
    {
        const auto all = world.sim.keyboard().deliveries();
        for (auto it = all.rbegin(); it != all.rend(); ++it) {
            if (it->event.type == EventType::KeyDown && it->event.keyCode == keyCode)
                return *it;
        }
        return std::nullopt;
    }
    bool swallowed(int64_t keyCode) const
    {
        const auto delivery = lastKeyDown(keyCode);
        return delivery && delivery->swallowedBy.has_value();
    }

    SimWorld world;
    SimDesktop::Editor editor;
    TempDir temp;
    std::shared_ptr<KeyboardMonitorDiagnostics> diagnostics;
    ObservedTapFactory taps;
    std::shared_ptr<KeyboardMonitor> monitor;
    std::shared_ptr<Semaphore> hold; // holdTap()'s gate
    QList<KeyboardMonitor::KeyInput> keys;
    QList<LineOwnedComposition::Delivery> deliveries;
    int failures = 0;
    int stateChanges = 0;
    int invalidations = 0;
    int ownTriggers = 0;
};

// A monitor already running its tap, over a text editor of the simulated desktop.
class RunningKeyboardMonitorTest : public KeyboardMonitorTest {
protected:
    void SetUp() override
    {
        KeyboardMonitorTest::SetUp();
        ASSERT_TRUE(startRunning());
        pid = editor.app->pid();
    }
    void TearDown() override
    {
        EXPECT_TRUE(world.sim.keyboard().misuses().isEmpty()) << "a swallow the desktop could not honour";
        KeyboardMonitorTest::TearDown();
    }

    int32_t pid = 0;
};

} // namespace pictokey::testing
