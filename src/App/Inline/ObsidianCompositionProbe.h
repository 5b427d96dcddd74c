#pragma once
#include "Foundation/MainQueue.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace pictokey {

class Processes;
struct ProcessExit;

// Whether an input method is composing in the Obsidian editor, which does not
// say so through Accessibility: samples the editor through its command-line
// program, keeps the latest sample for the current question and trusts it
// briefly. Main thread; one for the whole run. Times are calendar seconds
// since 1970, the clock of the editor's own script.
class ObsidianCompositionProbe {
public:
    static inline const QString bundleIdentifier = QStringLiteral("md.obsidian");
    // Where the editor ships its command-line program (on the system it ships one for).
    static inline const QString standardExecutablePath =
        QStringLiteral("/Applications/Obsidian.app/Contents/MacOS/obsidian");
    static constexpr double freshness = 0.25;      // a sample is trusted this long
    static constexpr double requestSpacing = 0.12; // between process starts
    static constexpr double watchdogDelay = 1.0;   // a process still running then is terminated
    static constexpr qsizetype maximumOutput = 4096;

    // The question a sample answers.
    struct Key {
        int32_t pid = 0;
        int64_t revision = 0; // the keyboard monitor's input revision
        QString sessionID;    // the inline session
        QString query;        // typed after the trigger
        bool operator==(const Key&) const = default;
    };

    // The editor's reply.
    struct Result {
        bool valid = false; // the cursor follows ":" and exactly the query, with the editor focused
        std::optional<bool> composing;
        std::optional<bool> compositionStarted;
        std::optional<double> sampledAt;
        bool operator==(const Result&) const = default;

        // A JSON object with a Boolean `valid`; the other members may be absent or null.
        static std::optional<Result> decode(const QByteArray& json);
        // Valid with all three members present.
        bool isComplete() const { return valid && composing && compositionStarted && sampledAt; }
        bool isFresh(double now) const { return sampledAt && now >= *sampledAt && now - *sampledAt <= freshness; }
    };

    struct Sample {
        Key key;
        Result result;
        bool operator==(const Sample&) const = default;

        // The same clear, fresh sample for the next input revision; nothing otherwise.
        std::optional<Sample> promoted(int64_t revision, double now) const;
    };

    // At most one sample.
    struct Cache {
        std::optional<Sample> sample;

        // Stores the sample only when it belongs to the current key.
        bool accept(const Sample& sample, const std::optional<Key>& current);
        // Carries a fresh clear sample for `key` over to `revision`, or empties the cache.
        void promote(const Key& key, int64_t revision, double now);
    };

    enum class State { Clear, Composing };

    // Without an executable (where the editor's command-line program is not
    // known) no process ever starts and the state stays unknown.
    ObsidianCompositionProbe(Processes& processes, MainQueue& queue, std::optional<QString> executable);
    ~ObsidianCompositionProbe();
    ObsidianCompositionProbe(const ObsidianCompositionProbe&) = delete;
    ObsidianCompositionProbe& operator=(const ObsidianCompositionProbe&) = delete;

    std::optional<State> state(const Key& key) const;
    // Seconds since the sample was taken, when state() has an answer.
    std::optional<double> age(const Key& key) const;
    // Starts one sample unless one is running or the last started less than
    // requestSpacing ago; `completion` runs after a sample for the key that
    // `currentKey` then answers was stored.
    void request(const Key& key, std::function<std::optional<Key>()> currentKey, std::function<void()> completion);

    // The editor's command-line program on this desktop: "obsidian" on the search path
    // (distribution packages, Snap), then where its archives unpack under /opt, then its
    // Flatpak's launcher (the user's installation before the system's). None when no
    // candidate is executable.
    static std::optional<QString> locateExecutable(const QStringList& searchPath, const QString& home,
                                                   const std::function<bool(const QString&)>& isExecutable);

    // The script the editor evaluates, with the query already JSON-encoded.
    static QString script(const QString& encodedQuery);
    // The reply in a finished process's output: the first "=> " line of a successful run.
    static std::optional<Result> parseReply(const ProcessExit& exit);

    Cache cache;

private:
    double now() const;
    void finish(const QString& requestID, const Key& key, const std::optional<Result>& result,
                const std::function<std::optional<Key>()>& currentKey, const std::function<void()>& completion);

    Processes& processes_;
    MainQueue& queue_;
    std::optional<QString> executable_;
    std::optional<QString> inFlight_;
    std::optional<double> lastRequestAt_; // none: the distant past
    TimerHandle watchdog_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0); // replies check it before touching the probe
};

} // namespace pictokey
