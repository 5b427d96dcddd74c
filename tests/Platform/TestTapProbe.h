#pragma once
// An event tap on its own RunLoopThread that records what it sees, for tests
// of any backend.
#include "Foundation/RunLoopThread.h"
#include "Foundation/Semaphore.h"
#include "Platform/Keyboard.h"

#include <QList>
#include <functional>
#include <memory>
#include <mutex>

namespace pictokey::testing {

class TapProbe {
public:
    using Decide = std::function<TapAnswer(const KeyEvent&)>;

    TapProbe(EventTapFactory& factory, EventTapSpec tapSpec, Decide decide = {},
             const SwallowableKeys& swallowable = {})
        : thread_(std::make_unique<RunLoopThread>(QStringLiteral("Pictokey.keyboard-events"))),
          state_(std::make_shared<State>())
    {
        state_->decide = std::move(decide);
        Semaphore made;
        auto state = state_;
        thread_->perform([&, state]() {
            tap_ = factory.create(tapSpec, [state](const KeyEvent& event) {
                std::lock_guard lock(state->mutex);
                state->events.append(event);
                return state->decide ? state->decide(event) : TapAnswer::Pass;
            });
            if (tap_)
                tap_->setSwallowableKeys(swallowable);
            made.signal();
        });
        made.waitFor(10.0);
    }

    ~TapProbe()
    {
        if (tap_)
            tap_->stop();
        tap_.reset();
        thread_->stop();
        thread_->join();
    }

    // Swallows the events of one key and passes everything else.
    static Decide swallowing(int64_t keyCode)
    {
        return [keyCode](const KeyEvent& e) { return e.keyCode == keyCode ? TapAnswer::Swallow : TapAnswer::Pass; };
    }

    bool ok() const { return tap_ != nullptr; }
    EventTap& tap() { return *tap_; }
    RunLoopThread& thread() { return *thread_; }

    // Deep copies made under the lock: the tap's thread goes on appending to the list they come from.
    QList<KeyEvent> events() const
    {
        std::lock_guard lock(state_->mutex);
        QList<KeyEvent> copy;
        copy.reserve(state_->events.size());
        for (KeyEvent event : std::as_const(state_->events)) {
            event.text = QString(event.text.constData(), event.text.size());
            copy.append(std::move(event));
        }
        return copy;
    }
    QList<KeyEvent> events(EventType type) const
    {
        QList<KeyEvent> result;
        for (const auto& e : events()) {
            if (e.type == type)
                result.append(e);
        }
        return result;
    }
    void clear()
    {
        std::lock_guard lock(state_->mutex);
        state_->events.clear();
    }

private:
    struct State {
        mutable std::mutex mutex;
        QList<KeyEvent> events;
        Decide decide;
    };
    std::unique_ptr<RunLoopThread> thread_;
    std::shared_ptr<State> state_;
    std::unique_ptr<EventTap> tap_;
};

} // namespace pictokey::testing
