#pragma once
#include <QString>
#include <QUuid>
#include <array>
#include <cstdint>
#include <optional>

namespace pictokey {

// The most recent trigger key whose candidates have not been shown yet: the
// probing cycle it started, and the process it was typed into.
struct InitialInlineTrigger {
    // A Return an input method used to commit text: a pass given one accepts
    // only the token that this commit produced.
    struct FullWidthCommit {
        QString symbol;                  // the full-width trigger form expected
        std::optional<int64_t> location; // where the trigger must be in the field, when known
        QString previousQuery;           // the query before the commit
        bool operator==(const FullWidthCommit&) const = default;
    };

    std::optional<QUuid> currentID;
    std::optional<int32_t> currentPID;
    // Until when a Return may still commit a full-width trigger typed through an input method.
    std::optional<double> commitDeadline;

    bool operator==(const InitialInlineTrigger&) const = default;

    bool isCurrent(const QUuid& id, int32_t pid) const { return currentID == id && currentPID == pid; }

    // The probing attempts after a trigger key, in seconds after it.
    static constexpr std::array<double, 6> delays{0.04, 0.12, 0.24, 0.45, 0.6, 0.8};
};

} // namespace pictokey
