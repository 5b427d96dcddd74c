#pragma once
// The owned composition's records (shared by the whole fallback path) and its
// state. In this system nothing supplies the composition a destination
// context, so no session opens and every event passes; the tap keeps its
// state per tap run and hands its final snapshot to the keyboard monitor.
#include "Platform/Keyboard.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>
#include <optional>
#include <variant>

namespace pictokey {

class LineOwnedComposition {
public:
    // A destination as the owned composition and the panel see it.
    struct Context {
        int32_t pid = 0;
        QUuid windowID;
        QString sourceID;
        double expiresAt = 0; // uptime seconds
        bool operator==(const Context&) const = default;
    };

    enum class Phase { Editing, Retained, Posted };

    // One candidate row of every fallback panel and request.
    struct Candidate {
        QString id;
        QString value;
        QString title;
        bool operator==(const Candidate&) const = default;

        // Every scalar at least U+0020, outside U+007F to U+009F, and neither U+2028 nor U+2029.
        static bool safe(const QString& value);
    };

    // A confirmed choice of the owned composition.
    struct Commit {
        QUuid id;
        QUuid epoch;
        int revision = 0;
        Context context;
        QString value;
        std::optional<QString> candidateID;
        double deadline = 0;
        bool operator==(const Commit&) const = default;
    };

    // What a candidate panel shows.
    struct Snapshot {
        QUuid epoch;
        int revision = 0;
        Context context;
        QString original; // the trigger followed by the query, as typed
        QString query;    // original without its first character
        Phase phase = Phase::Editing;
        int selectedIndex = 0;
        QList<Candidate> candidates;
        QString message;
        std::optional<Commit> pendingCommit;
        bool operator==(const Snapshot&) const = default;
    };

    // The state at the end of a tap run: the live snapshot (or none) of the run
    // with that generation, or the last snapshot of a run that stopped.
    struct Delivery {
        struct Live {
            std::optional<Snapshot> snapshot;
            int64_t generation = 0;
            bool operator==(const Live&) const = default;
        };
        struct Retired {
            Snapshot snapshot;
            int64_t generation = 0;
            bool operator==(const Retired&) const = default;
        };
        std::variant<Live, Retired> value;
        bool operator==(const Delivery&) const = default;

        static Delivery live(std::optional<Snapshot> snapshot, int64_t generation)
        {
            return {Live{std::move(snapshot), generation}};
        }
        static Delivery retired(Snapshot snapshot, int64_t generation)
        {
            return {Retired{std::move(snapshot), generation}};
        }
        bool isRetired() const { return std::holds_alternative<Retired>(value); }
    };

    // The tap's classification of one event.
    struct Event {
        enum class Kind { KeyDown, KeyUp, PointerDown, FlagsChanged };
        Kind kind = Kind::KeyDown;
        int64_t keyCode = 0;
        char character = 0;     // a byte 0x20 to 0x7E, or 0
        bool unreadable = true; // not exactly one printable ASCII unit
        bool shortcut = false;
        bool autorepeat = false;
        bool inOwnProcess = false; // pointerDown: the click is in the program's own process
    };

    static inline const QString retiredMessage = QStringLiteral("背景監聽已停止，原文已保留；不會自動補送。");

    std::optional<Context> context; // absent in this system
    QSet<int64_t> swallowedKeyUps;  // keys whose key-down was swallowed
    QSet<int64_t> heldEnterCodes;   // Return and keypad Enter pressed during a session

    // Applies one event for the target process; true when it must be swallowed.
    // Without a session only the key-ups of keys taken earlier are swallowed.
    bool receive(const Event& event, int32_t pid, double now);
    // The tap run is ending: a posted session is dropped, an editing or retained
    // one is kept retained with the retirement message; the context goes.
    void retire();
    bool hasSession() const { return session_.has_value(); }
    // The panel's model of the session; none without one.
    std::optional<Snapshot> snapshot() const;

private:
    struct Session {
        QUuid epoch;
        Context origin;
        int revision = 0;
        QString original;
        Phase phase = Phase::Editing;
        QList<Candidate> candidates;
        int selectedIndex = 0;
        std::optional<int> acknowledgedRevision;
        double acknowledgedAt = 0;
        QString message;
        std::optional<Commit> pending;
        bool protectsEnter = false;
    };
    std::optional<Session> session_;
};

} // namespace pictokey
