#pragma once
// The owned composition's records (shared by the whole fallback path) and its
// state machine: a trigger typed into the destination it is given opens a
// session that keeps the trigger and the keyword instead of letting them
// through, shows them with candidates, and turns Return into a commit. Nothing
// in the program gives it a destination (context), so no session opens and
// every event passes; the tap keeps its state per tap run and hands its final
// snapshot to the keyboard monitor.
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

    // The panel's status lines: text lookup keys, looked up where they are shown.
    struct Messages {
        static inline const QString typeKeyword = QStringLiteral("輸入關鍵字，候選就緒後按 Enter。");
        static inline const QString notReady =
            QStringLiteral("候選尚未就緒或沒有符合項目；請再選擇，或使用「輸入原文」。");
        static inline const QString verifying = QStringLiteral("正在核對 LINE 視窗…");
        static inline const QString updating = QStringLiteral("候選更新中…");
        static inline const QString focusMoved = QStringLiteral("已移動焦點，原文已保留。");
        static inline const QString shortcutOrSourceSwitch =
            QStringLiteral("快捷鍵或輸入法切換已中止本次輸入，原文已保留。");
        static inline const QString unknownKey = QStringLiteral("無法辨識的按鍵已中止候選，原文已保留。");
        static inline const QString shortcut = QStringLiteral("快捷鍵已中止本次輸入，原文已保留。");
        static inline const QString leftLine = QStringLiteral("已離開 LINE，原文已保留。");
        static inline const QString verificationExpired =
            QStringLiteral("視窗核對已逾時，原文已保留；後續輸入交給 LINE，請先處理原文。");
        static inline const QString cancelled = QStringLiteral("已取消候選，原文已保留。");
        static inline const QString navigation = QStringLiteral("導航或非英文輸入已中止候選，原文已保留。");
        static inline const QString limit = QStringLiteral("已達 40 字上限，原文已保留；後續輸入交給 LINE。");
        static inline const QString notKeyword =
            QStringLiteral("非關鍵字的原文已保留；請明確選擇輸入原文、複製或捨棄。");
        static inline const QString retired = QStringLiteral("背景監聽已停止，原文已保留；不會自動補送。");
        static const QList<QString>& all();
    };

    // The sources a session may open on: the US and ABC layouts.
    static bool isPermittedSource(const QString& sourceID);
    static constexpr int maximumOriginalLength = 40;
    static constexpr double acknowledgementAge = 0.18; // a Return on an older acknowledgement makes no commit
    static constexpr double commitWindow = 0.12;       // from the Return to the commit's deadline

    std::optional<Context> context; // absent in this system
    QSet<int64_t> swallowedKeyUps;  // keys whose key-down was swallowed
    QSet<int64_t> heldEnterCodes;   // Return and keypad Enter pressed during a session

    // Applies one event for the target process; true when it must be swallowed.
    bool receive(const Event& event, int32_t pid, double now);
    // The panel shows the session's revision with these candidates (ignored for another epoch or
    // revision, or a session no longer editing).
    void acknowledge(const QUuid& epoch, int revision, const QList<Candidate>& candidates, double now);
    // The tap run is ending: a posted session is dropped, an editing or retained
    // one is kept retained with the retirement message; the context goes.
    void retire();
    // The keys receive may swallow next, to be declared to the tap.
    SwallowableKeys swallowableKeys() const;
    bool hasSession() const { return session_.has_value(); }
    // A session is being typed into process pid.
    bool isEditingFor(int32_t pid) const;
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
    // Stops the session with a message, keeping the original text (a posted one only for a posting failure).
    void retain(const QString& message, bool protectsEnter, bool postingFailure);
    // The destination the session started on is still the published, unexpired one.
    bool destinationHolds(double now) const;
    bool keyDown(const Event& event, int32_t pid, double now);

    std::optional<Session> session_;
};

} // namespace pictokey
