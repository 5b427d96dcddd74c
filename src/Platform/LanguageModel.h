#pragma once
#include <QString>
#include <functional>
#include <optional>

namespace pictokey {

// The on-device language model: whether the system offers one at all, whether it is ready,
// and one fresh exchange per call (no conversation is carried between calls). Main thread only.
class LanguageModel {
public:
    struct Availability {
        bool available = false;
        QString reason; // why it is unavailable, for logs; empty when available

        bool operator==(const Availability&) const = default;
    };

    // The answer text, or the model's error described for people.
    struct Response {
        std::optional<QString> content;
        QString errorDescription;

        bool operator==(const Response&) const = default;
    };
    using Completion = std::function<void(const Response& response)>;

    virtual ~LanguageModel() = default;

    virtual bool isSupported() const = 0;
    virtual Availability availability() const = 0;
    // Starts one exchange with the instructions and the prompt; the completion runs once,
    // later, on the main queue.
    virtual void respond(const QString& instructions, const QString& prompt, Completion completion) = 0;
};

} // namespace pictokey
