#pragma once
#include "Platform/LanguageModel.h"

#include <QList>
#include <deque>

namespace pictokey {

class MainQueue;

// A language model that answers what the test scripted, after a delay on the queue, and
// records every exchange. An exchange with nothing scripted stays silent.
class SimLanguageModel final : public LanguageModel {
public:
    struct Exchange {
        QString instructions;
        QString prompt;
        bool operator==(const Exchange&) const = default;
    };

    explicit SimLanguageModel(MainQueue& queue);

    bool isSupported() const override { return supported_; }
    Availability availability() const override { return availability_; }
    void respond(const QString& instructions, const QString& prompt, Completion completion) override;

    void setSupported(bool supported) { supported_ = supported; }
    void setAvailability(Availability availability) { availability_ = std::move(availability); }
    // The next exchanges answer these, in order.
    void enqueueAnswer(const QString& content, double delay = 0.5);
    void enqueueError(const QString& description, double delay = 0.5);
    void enqueueSilence();

    const QList<Exchange>& exchanges() const { return exchanges_; }
    int callCount() const { return int(exchanges_.size()); }

private:
    struct Script {
        std::optional<Response> response; // none: never answers
        double delay = 0;
    };

    MainQueue& queue_;
    bool supported_ = true;
    Availability availability_{true, {}};
    std::deque<Script> scripts_;
    QList<Exchange> exchanges_;
};

} // namespace pictokey
