#pragma once
#include "Platform/LanguageModel.h"

namespace pictokey {

class MainQueue;

// This desktop has the interface for a local model but no model behind it: every check
// reports it unavailable, and an exchange asked for anyway fails on the main queue.
class LinuxLanguageModel final : public LanguageModel {
public:
    // The queue of the running program when none is given.
    explicit LinuxLanguageModel(MainQueue* queue = nullptr);

    bool isSupported() const override { return true; }
    Availability availability() const override;
    void respond(const QString& instructions, const QString& prompt, Completion completion) override;

private:
    MainQueue* queue_;
};

} // namespace pictokey
