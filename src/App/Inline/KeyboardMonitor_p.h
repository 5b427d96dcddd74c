#pragma once
// The keyboard monitor's per-session records, shared by its source files.
#include "App/Fallback/LineOwnedCompositionTap.h"
#include "App/Fallback/UnifiedInputTap.h"
#include "App/Inline/KeyboardMonitor.h"
#include "Foundation/RunLoopThread.h"
#include "Foundation/Semaphore.h"

#include <atomic>

namespace pictokey {

// One tap session's context, made on its tap thread: the tap's callback holds it.
struct KeyboardMonitor::TapContext : std::enable_shared_from_this<TapContext> {
    TapContext(std::shared_ptr<KeyboardMonitor> monitor, int64_t generation, std::shared_ptr<RunLoopThread> runLoop);

    const std::shared_ptr<KeyboardMonitor> monitor;
    const int64_t generation;
    const std::shared_ptr<RunLoopThread> runLoop;
    UnifiedInputTap unified;
    LineOwnedCompositionTap ownedLINE;
    // Tap thread only: the tap, the keys declared to it, and the lease's part of them.
    std::shared_ptr<KeyboardTapConnection> tap;
    SwallowableKeys appliedKeys;
    SwallowableKeys leaseKeys;
    bool narrowingQueued = false; // a declaration without keys no longer wanted is queued
    uint64_t everyKeyTakings = 0; // how often the tap began to take every key
};

// One tap thread, from start() until its teardown has run.
struct KeyboardMonitor::Worker {
    QUuid id;
    int64_t generation = 0;
    bool listenOnly = false;
    std::shared_ptr<RunLoopThread> thread;
    std::shared_ptr<Semaphore> started = std::make_shared<Semaphore>(0);
    // Set on the tap thread.
    std::shared_ptr<TapContext> context;
    std::shared_ptr<KeyboardTapConnection> tap;
    std::atomic<bool> loopEndRequested{false};
    std::atomic<bool> tornDown{false};
};

// The running tap and the worker whose loop services it.
struct KeyboardMonitor::ActiveTap {
    std::shared_ptr<KeyboardTapConnection> connection;
    std::weak_ptr<Worker> worker;
};

} // namespace pictokey
