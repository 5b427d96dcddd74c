#pragma once
// The state behind LinuxAccessibility that its elements share: the
// applications seen on the bus, the default time-out and what focus events said.
#include "Platform/Linux/Atspi/AtspiBus_p.h"
#include "Platform/Linux/Atspi/AtspiSupport_p.h"
#include "Platform/Linux/Atspi/AtspiMapping.h"
#include "Platform/Linux/LinuxAccessibility.h"
#include "Platform/Linux/X11/XConnection.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QThread>

#include <atomic>
#include <optional>
#include <thread>
#include <unistd.h>

namespace pictokey {

struct LinuxAccessibility::Impl : std::enable_shared_from_this<LinuxAccessibility::Impl> {
    // What is known about one application on the bus.
    struct AppState {
        QString busName;
        int32_t pid = 0;
        atspi::AccPtr root;
        std::optional<QString> toolkit;
        std::optional<linuxax::TextUnits> units; // settled once a text told
        std::optional<bool> windowRelative;      // positions relative to the window (GTK 4)
        atspi::AccPtr lastFocused;               // from focus events or the last search
        // A focused window or document searched for a focused field inside without finding one:
        // not searched again until the focus moves.
        atspi::AccPtr searchedWithin;
        // A non-editable source's focus announcement made while the program held keys: looked at
        // again once the hold is over.
        atspi::AccPtr heldAnnouncement;
    };

    Options options;
    std::thread::id mainThread;
    std::atomic<int> defaultTimeoutMs{2000};
    QHash<QString, std::shared_ptr<AppState>> appsByBus;
    QHash<int32_t, QString> busByPid;
    std::atomic<bool> secureFocus{false};
    // Applications the walk for the active one passes by for a while (main thread).
    atspi::SilentApplications silent;
    QElapsedTimer silentClock;
    int64_t silentNowMs()
    {
        if (!silentClock.isValid())
            silentClock.start();
        return silentClock.elapsed();
    }
    // The connection what is known about applications was learnt on.
    uint64_t generation = 0;

    ~Impl();

    bool onMainThread() const
    {
        if (auto* app = QCoreApplication::instance())
            return QThread::currentThread() == app->thread();
        return std::this_thread::get_id() == mainThread;
    }

    int defaultMs() const { return defaultTimeoutMs.load(); }

    // After the bus came back, nothing learnt before means anything: applications
    // have new names, objects are asked for afresh.
    void followBus();

    // The application an object belongs to (its pid comes from the bus daemon,
    // never from the application itself).
    std::shared_ptr<AppState> appOf(const atspi::Object* object);
    void forget(const std::shared_ptr<AppState>& app);
    // The application with this pid on the bus, or null.
    std::shared_ptr<AppState> appForPid(int32_t pid);
    QString toolkitOf(AppState& app);
    // Whether the application reports every position relative to its window,
    // whatever coordinates are asked for (GTK 4 does).
    bool reportsWindowPositions(AppState& app);
    // Where a window of the process lies on the X root window, by its title and size.
    std::optional<Point> windowOriginOnRoot(int32_t pid, const QString& title, Size size);
    std::unique_ptr<XConnection> x; // opened on first need

    Point origin() const { return options.screenOrigin ? options.screenOrigin() : Point{}; }

    int32_t ownPid() const { return options.ownPid > 0 ? options.ownPid : int32_t(::getpid()); }

    AXElement wrap(const atspi::AccPtr& object);
    AXElement applicationElement(int32_t pid);

    // What a read pass keeps of the objects it read, by object; dropped when
    // the pass ends and whenever anything is written. Only successes are kept.
    struct KeptText {
        QString text;
        int count = 0; // in the toolkit's units
        bool hasSelection = false;
        int selStart = 0, selEnd = 0; // toolkit units
        bool hasCaret = true;
    };
    struct KeptPlacement {
        AtspiCoordType type = ATSPI_COORD_TYPE_SCREEN;
        Point offset;
    };
    struct PassCache {
        QHash<QString, atspi::StatesResult> states;
        QHash<QString, uint32_t> roles;
        QHash<QString, KeptText> texts;
        QHash<QString, atspi::Rect4> extents; // by object and coordinate type
        QHash<QString, KeptPlacement> placements;
        QHash<int32_t, atspi::AccPtr> focus; // by pid
    };
    int passDepth = 0;
    int keyboardHeld = 0;          // scopes in which the program holds the keyboard (no focus search)
    int64_t keysReleasedAtMs = -1; // when the last such scope ended (silentNowMs)
    // Once the program lets the keyboard go, toolkits take a moment to report their focus again.
    static constexpr int64_t releaseSettleMs = 250;
    bool holdsKeys()
    {
        return keyboardHeld > 0 || (keysReleasedAtMs >= 0 && silentNowMs() - keysReleasedAtMs < releaseSettleMs);
    }
    bool heldRecheckScheduled = false;
    // Looks again at the announcements kept during a hold, once it is over.
    void scheduleHeldRecheck();
    int writing = 0; // a write runs: it keeps nothing, and what was kept goes at its first change
    PassCache kept;
    uint64_t passStartCalls = 0;
    uint64_t lastPassCalls = 0;
    QElapsedTimer passTimer;
    bool logsPassCalls = false; // one line per pass with its number of calls

    // Whether what the pass kept may answer a read (kept is empty whenever it must not).
    bool reusing() const { return passDepth > 0; }
    // Whether a read may be kept: not during a write, whose reads must see its own effect.
    bool keeping() const { return passDepth > 0 && writing == 0; }
    void beginPass();
    void endPass();
    void dropKept() { kept = PassCache(); }
    static QString keyOf(const atspi::Object* object);
    // The object's states, kept for the pass.
    atspi::StatesResult statesOf(const atspi::Object* object, int timeoutMs);
    // The object's AT-SPI role, kept for the pass; nullopt with the error when it cannot be read.
    std::optional<uint32_t> roleOf(const atspi::Object* object, AXError* error = nullptr);
    // A focused window or web document of Gecko that is not editable and was not yet searched
    // for a focused field inside it.
    bool mayHideFocusedField(AppState& app, const atspi::AccPtr& focused, const atspi::StatesResult& s);
    // A password field (false when it cannot tell).
    bool isPassword(const atspi::Object* object);

    // Focus events arrive inside a D-Bus dispatch, where no call may be made:
    // they are kept and looked at from the event loop.
    struct FocusChange {
        atspi::AccPtr source;
        bool gained = false;
    };
    QList<FocusChange> pendingFocus;
    bool focusScheduled = false;
    // Registers for focus events (without them, focus is searched for each time).
    void listenForFocus();
    void onFocusEvent(const QByteArray& busName, const QByteArray& path, bool gained);
    void processFocusChanges();
};

} // namespace pictokey
