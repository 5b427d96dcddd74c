#pragma once
// The poster of one fallback delivery's synthesized events, on a serial queue
// of its own ("Pictokey.unified-mutations"). This version holds the delivery's
// destination, its cancellation and clean-up cells and the hook for events it
// could not give back; the posting operations come with the transports.
#include "App/Fallback/LineOwnedLifecycleGate.h"
#include "Platform/Keyboard.h"

#include <QList>
#include <functional>
#include <memory>

namespace pictokey {

class SerialQueue;

class UnifiedEventMutations {
public:
    using Validity = std::function<bool()>;

    // cleanupValid defaults to destinationValid.
    UnifiedEventMutations(int32_t pid, const Validity& destinationValid, Validity fresh,
                          const Validity& cleanupValid = {});
    ~UnifiedEventMutations(); // finishes the queued work
    UnifiedEventMutations(const UnifiedEventMutations&) = delete;
    UnifiedEventMutations& operator=(const UnifiedEventMutations&) = delete;

    int32_t pid() const { return pid_; }
    bool destinationValid() const { return destinationValid_ ? destinationValid_() : false; }
    bool fresh() const { return fresh_ ? fresh_() : false; }
    bool cleanupValid() const { return cleanupValid_ ? cleanupValid_() : false; }

    // Cancels the delivery: nothing more is posted (the cell is never reset).
    void cancelForContextChange(bool allowCleanup);
    bool isCancelled() const { return cancellation->load() != 0; }
    bool recipientCleanupFinished() const { return recipientCleanup->load() == 2 && pendingReplay->load() == 0; }
    bool cleanupFinished() const { return cleanup->load() != 0 && pendingReplay->load() == 0; }

    // Receives every swallowed user key event that could not be given back to
    // its destination (the fallback coordinator hands it to the keyboard monitor).
    std::function<void(const KeyEvent&)> onUnreplayedEvent = [](const KeyEvent&) {};

    const LifecycleGatePtr cancellation = std::make_shared<LineOwnedLifecycleGate>();
    const LifecycleGatePtr pendingReplay = std::make_shared<LineOwnedLifecycleGate>();
    const LifecycleGatePtr recipientCleanup = std::make_shared<LineOwnedLifecycleGate>();
    const LifecycleGatePtr cleanup = std::make_shared<LineOwnedLifecycleGate>();

private:
    const int32_t pid_;
    const Validity destinationValid_;
    const Validity fresh_;
    const Validity cleanupValid_;
    std::unique_ptr<SerialQueue> queue_;
};

} // namespace pictokey
