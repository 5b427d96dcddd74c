// Native query sessions on the simulated desktop: LINE under an input method,
// the keyboard monitor's real tap thread capturing the keys after the trigger,
// the coordinator's session feeding them to the native panel (on a scripted
// input method that keeps letters marked until Return), and the paste and the
// tail going back into LINE's field. The panel takes the keyboard the way it
// does on X11: while it is key, the program is the frontmost application and
// its window is in front of LINE's.
#include "App/Fallback/FallbackRecoveryNotice.h"
#include "App/Fallback/LineCompatibilityCoordinator.h"
#include "App/Fallback/LineNativeQueryTestSupport.h"
#include "App/Fallback/UnifiedInputTap.h"
#include "App/Inline/KeyboardMonitorTestSupport.h"
#include "Data/AppPreferences.h"
#include "Data/EmojiCatalog.h"
#include "Data/LibraryStore.h"
#include "Foundation/KeyValueStore.h"
#include "Foundation/Log.h"
#include "Platform/Sim/SimSystem.h"
#include "Platform/Sim/SimTextField.h"
#include "Support/QStringPrinter.h"
#include "Support/RecordingInlinePanel.h"

namespace pictokey::testing {
namespace {

using namespace Qt::StringLiterals;
using Transport = UnifiedInputState::Transport;
using Kind = FallbackRecoveryNotice::Kind;
using Text = FallbackRecoveryNotice::Text;

constexpr uint32_t lineWindow = 5;
constexpr uint32_t panelWindow = 77;

class NativeSessionTest : public KeyboardMonitorTest {
protected:
    void SetUp() override
    {
        KeyboardMonitorTest::SetUp();
        line = world.sim.openTextEditor(QString(), LineTrackedContextPolicy::lineBundleIdentifier, u"LINE"_s);
        world.sim.activate(line.app->pid());
        showWindows(false);
        world.sim.system().addInputSource(
            {InputSource{SimSystem::zhuyinMethod, InputSourceType::KeyboardInputMode, u"Zhuyin"_s, false},
             SimSystem::usLayout, true});
        ASSERT_TRUE(world.sim.system().selectInputSource(SimSystem::zhuyinMethod));
        desktop.systemSource = SimSystem::zhuyinMethod;

        LibraryStore::Environment libraryEnvironment;
        libraryEnvironment.clock = &world.clock;
        libraryEnvironment.mediaFolder = temp.file(u"Media"_s);
        library = std::make_unique<LibraryStore>(defaults, libraryEnvironment);
        catalog = std::make_unique<EmojiCatalog>(*library, preferences, QList<EmojiItem>());
        ASSERT_TRUE(startRunning());

        LineCompatibilityCoordinator::Environment environment;
        environment.mainQueue = &world.queue;
        environment.preferences = &preferences;
        environment.platform = world.platform;
        environment.catalog = catalog.get();
        environment.makePanel = [this] { return std::make_unique<RecordingInlinePanel>(inlinePanel); };
        environment.recoveryNotice = &notice;
        coordinator = std::make_unique<LineCompatibilityCoordinator>(*monitor, environment);
        coordinator->permits = [](int32_t, const AXElement&) { return true; };
        coordinator->injectedNativePanelFactory = [this] { return makePanel(); };
        coordinator->start();
        ASSERT_TRUE(pump([&] {
            const auto& context = coordinator->lastContext();
            return context && context->transport == Transport::LineNativeQuery && tapHasDestination();
        })) << toString(coordinator->diagnostics().reason).toStdString();
    }
    void TearDown() override
    {
        coordinator.reset();
        EXPECT_TRUE(world.sim.keyboard().misuses().isEmpty()) << "a swallow the desktop could not honour";
        KeyboardMonitorTest::TearDown();
    }

    // The native panel on the scripted desktop; on X11 a key panel is the active window.
    std::shared_ptr<Panel> makePanel()
    {
        Panel::Runtime runtime = desktop.runtime();
        runtime.present = [this, present = runtime.present](Panel::NativePanel& p, Panel::TextView& v) {
            present(p, v);
            if (!panelTakesFocus)
                return;
            // The window manager moves the focus after the events already on their way.
            world.queue.postAfter(0, [this] {
                world.sim.activate(SimDesktop::ownPid);
                showWindows(true);
            });
        };
        runtime.hide = [this, hide = runtime.hide](Panel::NativePanel& p) {
            hide(p);
            if (focusBackAfter > 0) {
                // The window manager takes the focus from the panel first, and gives it to LINE a little later.
                world.sim.deactivate();
                showWindows(false);
                world.queue.postAfter(focusBackAfter, [this] { world.sim.activate(line.app->pid()); });
            } else if (lineTakesFocusBack) {
                world.sim.activate(line.app->pid());
                showWindows(false);
            }
        };
        if (focusBackAfter > 0) {
            runtime.isHidden = [this, isHidden = runtime.isHidden](Panel::NativePanel& p) {
                return isHidden(p) && world.sim.frontmostPid() == line.app->pid();
            };
        }
        Panel::Environment environment;
        environment.mainQueue = &world.queue;
        environment.bundleIdentifier = u"org.example.release"_s;
        if (focusBackAfter > 0)
            environment.focusSettleTime = 4 * focusBackAfter;
        ++panelsMade;
        return std::make_shared<Panel>([this](const QString& query) { return fixedSearch(query, items); }, runtime,
                                       environment);
    }
    void showWindows(bool panelInFront)
    {
        QList<WindowInfo> windows;
        if (panelInFront)
            windows.append({panelWindow, SimDesktop::ownPid, WindowLayer::normal, 1, Rect(90, 90, 248, 66)});
        windows.append({lineWindow, line.app->pid(), WindowLayer::normal, 1, Rect(0, 0, 400, 300)});
        world.sim.system().setOnScreenWindows(windows);
    }

    // Runs the virtual queue and lets virtual time pass in small steps while the tap thread works.
    bool pump(const std::function<bool()>& condition, double virtualSeconds = 0.3)
    {
        const double end = world.clock.uptime() + virtualSeconds;
        for (;;) {
            world.queue.runUntilIdle();
            if (condition())
                return true;
            if (world.clock.uptime() >= end)
                return false;
            QThread::usleep(300);
            world.queue.advance(0.0005);
        }
    }
    void pumpFor(double virtualSeconds)
    {
        pump([] { return false; }, virtualSeconds);
    }
    bool tapHasDestination()
    {
        bool has = false;
        onTap([&](UnifiedInputTap& tap) { has = tap.state.context.has_value(); });
        return has;
    }
    bool captureOpen(const QUuid& id)
    {
        bool open = false;
        onTap([&](UnifiedInputTap& tap) { open = tap.nativeQuery.isOpen(id); });
        return open;
    }

    // Types the trigger and waits for the panel to be ready with it.
    QUuid openSession()
    {
        world.sim.type(u":"_s);
        EXPECT_TRUE(pump([&] {
            auto panel = coordinator->nativePanel();
            return panel && panel->isReady() && desktop.view && desktop.view->string() == u":"_s;
        })) << nativeLines().join(u'\n').toStdString();
        return coordinator->nativeSessionID().value_or(QUuid());
    }
    // Types the trigger; once the tap opened its capture, and before the coordinator had a turn, the
    // system names another input source. The capture's identifier.
    QUuid typeTriggerThenSourceMoves(const QString& source)
    {
        world.sim.type(u":"_s);
        std::optional<QUuid> id;
        for (int i = 0; i < 2000 && !id; ++i) {
            onTap([&](UnifiedInputTap& tap) {
                if (tap.nativeQuery.opening)
                    id = tap.nativeQuery.opening->id;
            });
            if (!id)
                QThread::usleep(1000);
        }
        EXPECT_TRUE(id.has_value()) << "the tap opened no capture";
        EXPECT_FALSE(coordinator->nativeSessionID());
        EXPECT_TRUE(world.sim.system().selectInputSource(source));
        return id.value_or(QUuid());
    }
    // The panel shows the text and has acknowledged every batch the tap handed it.
    bool panelShows(const QString& text)
    {
        const bool shows = pump([&] {
            bool idle = false;
            onTap([&](UnifiedInputTap& tap) { idle = !tap.nativeQuery.inFlight && tap.nativeQuery.events.isEmpty(); });
            return idle && desktop.view && desktop.view->string() == text;
        });
        world.queue.runUntilIdle(); // the last acknowledgement
        return shows;
    }
    bool sessionEnded()
    {
        return pump([&] { return !coordinator->nativeSessionID(); }, 1.0);
    }
    QString field() const { return line.field->text(); }

    // The panel's text as the panel would report it now.
    Snapshot shown() const
    {
        const ScriptedTextView& view = *desktop.view;
        return Snapshot{
            coordinator->nativePanel()->revision(), view.string(), view.committed, {}, !view.composition.isEmpty()};
    }

    QStringList nativeLines() const
    {
        QStringList lines;
        const QList<Log::Record> records = sink.records();
        for (qsizetype i = logMark; i < records.size(); ++i) {
            if (records[i].message.startsWith(u"event=line-native "_s))
                lines.append(records[i].message);
        }
        return lines;
    }
    QStringList discards() const { return nativeLines().filter(u"phase=discarded"_s); }

    CapturingLogSink sink;
    qsizetype logMark = 0;
    MemoryKeyValueStore defaults;
    AppPreferences preferences{defaults};
    std::unique_ptr<LibraryStore> library;
    std::unique_ptr<EmojiCatalog> catalog;
    SimDesktop::Editor line;
    ScriptedDesktop desktop;
    bool lineTakesFocusBack = true;
    double focusBackAfter = 0; // seconds without an active window between the panel hiding and LINE's activation
    bool panelTakesFocus = true;
    int panelsMade = 0;
    QList<EmojiItem> items = {item(u"smile"_s, u"😄"_s), item(u"smirk"_s, u"😏"_s), item(u"sob"_s, u"😭"_s)};
    std::shared_ptr<RecordingInlinePanel::Record> inlinePanel = std::make_shared<RecordingInlinePanel::Record>();
    FallbackRecoveryNotice notice{world.sim.pasteboard()};
    std::unique_ptr<LineCompatibilityCoordinator> coordinator;
};

// The main road

TEST_F(NativeSessionTest, AChoiceIsPastedIntoLineAndTheKeysTypedMeanwhileFollowIt)
{
    world.sim.pasteboard().setString(u"mine"_s);
    const QUuid id = openSession();
    EXPECT_EQ(world.sim.frontmostPid(), SimDesktop::ownPid) << "the panel has the keyboard";
    world.sim.type(u"smi"_s);
    ASSERT_TRUE(panelShows(u":smi"_s));

    // While the panel owns the keyboard the polls find LINE behind it: the destination and the capture stay.
    pumpFor(0.2);
    ASSERT_TRUE(coordinator->lastContext().has_value());
    EXPECT_EQ(coordinator->lastContext()->pid, line.app->pid());
    EXPECT_EQ(coordinator->lastContext()->windowNumber, lineWindow);
    EXPECT_EQ(coordinator->nativeSessionID(), id);
    EXPECT_TRUE(captureOpen(id));

    // Return on a marked keyword commits it and chooses the first row; the keys typed at once,
    // before the session had a turn, follow the value (a second Return is held back, never replayed).
    world.sim.press(KeyCode::Return);
    world.sim.press(KeyCode::Return);
    world.sim.type(u"ok"_s);
    ASSERT_TRUE(sessionEnded()) << nativeLines().join(u'\n').toStdString();
    EXPECT_TRUE(pump([&] { return field() == u"😄ok"_s; })) << field().toStdString();
    EXPECT_TRUE(pump([&] { return world.sim.pasteboard().string() == u"mine"_s; }))
        << "the clipboard comes back once LINE read the value";
    EXPECT_TRUE(discards().isEmpty()) << discards().join(u'\n').toStdString();
    const QStringList lines = nativeLines();
    EXPECT_TRUE(lines.filter(u"phase=finished"_s).value(0).contains(u"reason=posted posted=1"_s))
        << lines.join(u'\n').toStdString();
    EXPECT_EQ(lines.last(), u"event=line-native phase=closed retained=false"_s);
    EXPECT_FALSE(captureOpen(id));
    EXPECT_TRUE(notice.texts().isEmpty());

    world.sim.type(u"x"_s);
    EXPECT_TRUE(pump([&] { return field() == u"😄okx"_s; })) << "typing goes on as usual: " << field().toStdString();
}

TEST_F(NativeSessionTest, TheTriggerOpensAPanelOnWhicheverLayoutTheInputMethodTypesThrough)
{
    struct Case {
        QString layout;
        UsKeyboardLayout::Key key; // where ":" is on that layout
    };
    const Case cases[] = {
        {SimSystem::usLayout, {KeyCode::Semicolon, true}},
        {SimSystem::dvorakLayout, {KeyCode::Z, true}},
        {SimSystem::germanLayout, {KeyCode::Period, true}},
        {SimSystem::jisLayout, {KeyCode::Quote, false}},
    };
    QString typed;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layout.toStdString());
        const QString method = u"im.on."_s + c.layout;
        world.sim.system().addInputSource(
            {InputSource{method, InputSourceType::KeyboardInputMode, u"Method"_s, false}, c.layout, true});
        ASSERT_TRUE(world.sim.system().selectInputSource(method));
        desktop.systemSource = method;
        ASSERT_TRUE(pump([&] {
            std::optional<UsKeyboardLayout::Key> declared;
            onTap([&](UnifiedInputTap& tap) { declared = tap.nativeTriggerKey; });
            const auto& context = coordinator->lastContext();
            return context && context->source == method && declared == c.key;
        })) << (coordinator->lastContext() ? coordinator->lastContext()->source.toStdString() : "(none)")
            << " " << toString(coordinator->diagnostics().reason).toStdString();
        const QUuid id = openSession();
        ASSERT_FALSE(id.isNull());
        EXPECT_EQ(field(), typed) << "the trigger never reaches LINE on its own";
        world.sim.press(KeyCode::Escape);
        ASSERT_TRUE(sessionEnded()) << nativeLines().join(u'\n').toStdString();
        typed += u":"_s;
        EXPECT_TRUE(pump([&] { return field() == typed; })) << field().toStdString();
    }
}

TEST_F(NativeSessionTest, KeysTypedBeforeTheDecidingReturnWasAnsweredFollowTheValue)
{
    // On X11 the input method answers a key the panel was handed later; the user may type on meanwhile.
    desktop.answersAfterwards = true;
    const auto answered = [&](const QString& text) {
        return pump([&] {
            if (desktop.view)
                desktop.view->answerPending();
            bool idle = false;
            onTap([&](UnifiedInputTap& tap) { idle = !tap.nativeQuery.inFlight && tap.nativeQuery.events.isEmpty(); });
            return idle && desktop.view && desktop.view->pendingCount() == 0 && desktop.view->string() == text;
        });
    };
    world.sim.type(u":"_s);
    ASSERT_TRUE(answered(u":"_s)) << nativeLines().join(u'\n').toStdString();
    world.sim.type(u"smi"_s);
    ASSERT_TRUE(answered(u":smi"_s)) << nativeLines().join(u'\n').toStdString();
    world.queue.runUntilIdle();

    // Return and "ok" typed before the input method answered the Return: the letters wait in the tap.
    world.sim.press(KeyCode::Return);
    world.sim.type(u"ok"_s);
    ASSERT_TRUE(pump(
        [&] {
            qsizetype buffered = 0;
            onTap(
                [&](UnifiedInputTap& tap) { buffered = tap.nativeQuery.inFlight ? 0 : tap.nativeQuery.events.size(); });
            return buffered >= 4 && coordinator->nativePanel() && coordinator->nativePanel()->holdsBack();
        },
        Panel::answerWait / 2))
        << nativeLines().join(u'\n').toStdString();
    for (const KeyEvent& handed : desktop.view->handed)
        EXPECT_NE(handed.keyCode, KeyCode::O) << "nothing is handed over behind the unanswered Return";

    desktop.view->answerPending();
    ASSERT_TRUE(sessionEnded()) << nativeLines().join(u'\n').toStdString();
    EXPECT_TRUE(pump([&] { return field() == u"😄ok"_s; })) << field().toStdString();
    EXPECT_TRUE(discards().isEmpty()) << discards().join(u'\n').toStdString();
    EXPECT_TRUE(notice.texts().isEmpty());
}

TEST_F(NativeSessionTest, PollsWhileNoWindowIsActiveBetweenThePanelAndLineKeepTheSession)
{
    focusBackAfter = 4 * LineCompatibilityCoordinator::pollInterval;
    openSession();
    world.sim.type(u"smi"_s);
    ASSERT_TRUE(panelShows(u":smi"_s));
    world.sim.press(KeyCode::Return);
    ASSERT_TRUE(pump([&] { return world.sim.frontmostPid() == 0; })) << "the panel hid";
    ASSERT_TRUE(sessionEnded()) << nativeLines().join(u'\n').toStdString();
    EXPECT_TRUE(pump([&] { return field() == u"😄"_s; })) << field().toStdString();
    EXPECT_TRUE(discards().isEmpty()) << discards().join(u'\n').toStdString();
}

TEST_F(NativeSessionTest, EscapeAfterPartOfAKeywordPastesExactlyTheCommittedText)
{
    desktop.inputMethod = ScriptedTextView::InputMethod::None; // letters are committed as typed
    openSession();
    world.sim.type(u"sm"_s);
    ASSERT_TRUE(panelShows(u":sm"_s));
    world.sim.press(KeyCode::Escape);
    world.sim.type(u"!"_s);
    ASSERT_TRUE(sessionEnded()) << nativeLines().join(u'\n').toStdString();
    EXPECT_TRUE(pump([&] { return field() == u":sm!"_s; })) << field().toStdString();
    EXPECT_TRUE(discards().isEmpty());
}

TEST_F(NativeSessionTest, APanelThatRefusesToBeginHandsTheCapturedKeysToLineUnchanged)
{
    desktop.prepares = false;
    world.sim.type(u":a"_s); // both captured before the session had a turn
    ASSERT_TRUE(sessionEnded()) << nativeLines().join(u'\n').toStdString();
    EXPECT_TRUE(pump([&] { return field() == u":a"_s; })) << field().toStdString();
    EXPECT_TRUE(nativeLines().filter(u"phase=rearmed"_s).isEmpty()) << "its trigger opens no new capture";
    EXPECT_TRUE(discards().isEmpty()) << discards().join(u'\n').toStdString();
}

TEST_F(NativeSessionTest, APanelTheWindowManagerNeverActivatesHandsTheCapturedKeysToLineUnchanged)
{
    // Focus-stealing prevention: the panel is shown, LINE keeps the keyboard.
    desktop.presentedBecomesKey = false;
    panelTakesFocus = false;
    world.sim.type(u":sm"_s);
    ASSERT_TRUE(sessionEnded()) << nativeLines().join(u'\n').toStdString();
    EXPECT_TRUE(pump([&] { return field() == u":sm"_s; })) << field().toStdString();
    EXPECT_TRUE(discards().isEmpty()) << discards().join(u'\n').toStdString();
    EXPECT_TRUE(notice.texts().isEmpty()) << "nothing the user typed is lost";
    EXPECT_EQ(world.sim.frontmostPid(), line.app->pid());
    world.sim.type(u"x"_s);
    EXPECT_TRUE(pump([&] { return field() == u":smx"_s; })) << field().toStdString();
}

TEST_F(NativeSessionTest, ATailThatStartsWithTheTriggerOpensTheNextCapture)
{
    const QUuid first = openSession();
    world.sim.type(u"sob"_s);
    ASSERT_TRUE(panelShows(u":sob"_s));
    world.sim.press(KeyCode::Return);
    world.sim.type(u":s"_s);
    ASSERT_TRUE(pump([&] {
        auto id = coordinator->nativeSessionID();
        return id && *id != first && desktop.view && desktop.view->string() == u":s"_s;
    })) << nativeLines().join(u'\n').toStdString();
    EXPECT_TRUE(pump([&] { return field() == u"😭"_s; })) << field().toStdString();
    const QStringList rearmed = nativeLines().filter(u"phase=rearmed"_s);
    ASSERT_EQ(rearmed.size(), 1);
    EXPECT_TRUE(rearmed[0].contains(u"buffered_count="_s));
    EXPECT_EQ(panelsMade, 2);
}

TEST_F(NativeSessionTest, ATailWithALaterTriggerIsReplayedUpToItThenRearms)
{
    const QUuid first = openSession();
    // The simulated desktop delivers a posted key only when it arrives, so a panel taking the focus
    // at once could take the replayed "a" from LINE; on X11 the server orders both.
    panelTakesFocus = false;
    world.sim.type(u"sob"_s);
    ASSERT_TRUE(panelShows(u":sob"_s));
    world.sim.press(KeyCode::Return);
    world.sim.type(u"a:"_s); // a down, a up, then the trigger
    ASSERT_TRUE(pump([&] {
        auto id = coordinator->nativeSessionID();
        return id && *id != first && desktop.view && desktop.view->string() == u":"_s;
    })) << nativeLines().join(u'\n').toStdString();
    EXPECT_TRUE(pump([&] { return field() == u"😭a"_s; })) << field().toStdString();
    EXPECT_EQ(nativeLines().filter(u"phase=rearmed"_s).size(), 1);
}

TEST_F(NativeSessionTest, TheDecidingKeysLateReleaseIsTakenAndAnyOtherLateKeyDiscards)
{
    desktop.inputMethod = ScriptedTextView::InputMethod::None; // letters are committed as typed
    struct Row {
        const char* name;
        KeyEvent late;
        QString field;
        QStringList discards;
    };
    const Row rows[] = {
        {"the release of Return", up(KeyCode::Return), u"😭"_s, {}},
        {"a key down",
         down(KeyCode::A, u"a"_s),
         u"😭"_s,
         {u"event=line-native phase=discarded reason=unexpected-native-ingress"_s}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        logMark = sink.records().size();
        const QUuid id = openSession();
        world.sim.type(u"sob"_s);
        ASSERT_TRUE(panelShows(u":sob"_s));
        auto panel = coordinator->nativePanel();
        panel->onChoose(id, shown(), Choice{u"sob"_s, u"😭"_s, KeyCode::Return});
        // On X11 the key that decided comes back to the panel after the decision, while the closing runs.
        ASSERT_EQ(coordinator->nativeSessionID(), id);
        EXPECT_TRUE(panel->onLateCapturedEvent(id, row.late, 1));
        ASSERT_TRUE(sessionEnded()) << nativeLines().join(u'\n').toStdString();
        EXPECT_TRUE(pump([&] { return field() == row.field; })) << field().toStdString();
        pumpFor(0.05);
        EXPECT_EQ(field(), row.field);
        EXPECT_EQ(discards(), row.discards);
        world.sim.activate(line.app->pid());
        showWindows(false);
        pumpFor(0.05);
    }
}

TEST_F(NativeSessionTest, ADecisionInsideABatchActsOnlyOnceTheTapAcknowledgedTheBatch)
{
    const QUuid id = openSession();
    world.sim.type(u"smi"_s);
    ASSERT_TRUE(panelShows(u":smi"_s));
    // The Return that commits the keyword and chooses its first row arrives in a batch of its own: the
    // tap is held as it reaches the panel, so the batch's acknowledgement waits behind it.
    bool held = false;
    desktop.view->onHanded = [&](const KeyEvent& event) {
        if (!held && event.type == EventType::KeyDown && event.keyCode == KeyCode::Return) {
            held = true;
            holdTap();
        }
    };
    world.sim.press(KeyCode::Return);
    ASSERT_TRUE(pump([&] { return held && coordinator->nativePanel()->isTerminal(); }))
        << nativeLines().join(u'\n').toStdString();
    world.queue.runUntilIdle();
    releaseTap();
    // The tap has answered what was asked of it so far; its answers wait on the main queue.
    LineNativeQueryCapture::Phase phase = LineNativeQueryCapture::Phase::Closing;
    ASSERT_TRUE(onTap([&](UnifiedInputTap& tap) { phase = tap.nativeQuery.phase; }));
    EXPECT_NE(phase, LineNativeQueryCapture::Phase::Closing)
        << "the capture was closed before the batch was acknowledged";
    EXPECT_EQ(coordinator->nativeSessionID(), id);

    ASSERT_TRUE(sessionEnded()) << nativeLines().join(u'\n').toStdString();
    EXPECT_TRUE(pump([&] { return field() == u"😄"_s; })) << field().toStdString();
    EXPECT_TRUE(discards().isEmpty()) << discards().join(u'\n').toStdString();
}

// Starts and stale reports

TEST_F(NativeSessionTest, AnOpeningWhoseLineNoLongerComposesHandsTheCapturedKeysToLineUnchanged)
{
    // Right after a session the input method may name the layout for LINE's window, while the last
    // poll, and the tap's capture, still show the input method; a poll may publish it before the opening.
    for (const bool pollFirst : {false, true}) {
        SCOPED_TRACE(pollFirst ? "a poll first" : "the opening first");
        logMark = sink.records().size();
        line.field->setText(QString());
        world.sim.system().selectInputSource(SimSystem::zhuyinMethod);
        ASSERT_TRUE(pump([&] {
            const auto& context = coordinator->lastContext();
            return context && context->transport == Transport::LineNativeQuery;
        }));
        typeTriggerThenSourceMoves(SimSystem::usLayout);
        if (pollFirst) {
            coordinator->poll();
            ASSERT_TRUE(onTap([](UnifiedInputTap&) {})); // the tap has the new destination
        }
        world.sim.type(u"a"_s);
        ASSERT_TRUE(sessionEnded()) << nativeLines().join(u'\n').toStdString();
        EXPECT_TRUE(pump([&] { return field() == u":a"_s; })) << field().toStdString();
        EXPECT_EQ(desktop.presents, 0) << "no panel was shown";
        EXPECT_TRUE(discards().isEmpty()) << discards().join(u'\n').toStdString();
        EXPECT_TRUE(nativeLines().contains(u"event=line-native phase=origin-mismatch check=source"_s))
            << nativeLines().join(u'\n').toStdString();
    }
}

TEST_F(NativeSessionTest, AnOpeningComposesWithTheInputMethodNamedNow)
{
    const QString other = u"com.example.inputmethod.Pinyin"_s;
    world.sim.system().addInputSource(
        {InputSource{other, InputSourceType::KeyboardInputMode, u"Pinyin"_s, false}, SimSystem::usLayout, true});
    desktop.systemSource = other;
    desktop.inputMethod = ScriptedTextView::InputMethod::None; // letters are committed as typed
    const QUuid id = typeTriggerThenSourceMoves(other);
    ASSERT_TRUE(pump([&] {
        auto panel = coordinator->nativePanel();
        return panel && panel->isReady() && desktop.view && desktop.view->string() == u":"_s;
    })) << nativeLines().join(u'\n').toStdString();
    EXPECT_EQ(coordinator->nativeSessionID(), id);
    // The polls that follow publish the new source: the tap keeps its capture.
    pumpFor(0.2);
    EXPECT_TRUE(captureOpen(id));
    EXPECT_EQ(coordinator->nativeSessionID(), id);
    world.sim.type(u"sm"_s);
    ASSERT_TRUE(panelShows(u":sm"_s));
    world.sim.press(KeyCode::Escape);
    ASSERT_TRUE(sessionEnded()) << nativeLines().join(u'\n').toStdString();
    EXPECT_TRUE(pump([&] { return field() == u":sm"_s; })) << field().toStdString();
    EXPECT_TRUE(discards().isEmpty()) << discards().join(u'\n').toStdString();
}

TEST_F(NativeSessionTest, AStartForTheSameSessionChangesNothingAndANewOneSupersedesIt)
{
    const QUuid id = openSession();
    auto panel = coordinator->nativePanel();
    const LineNativeQueryCapture::Opening same{id, *coordinator->lastContext(), world.clock.uptime()};
    monitor->onNativeQueryStart(same);
    EXPECT_EQ(coordinator->nativePanel(), panel);
    EXPECT_TRUE(discards().isEmpty());

    const LineNativeQueryCapture::Opening other{QUuid::createUuid(), *coordinator->lastContext(), world.clock.uptime()};
    monitor->onNativeQueryStart(other);
    ASSERT_EQ(discards().size(), 1);
    EXPECT_EQ(discards()[0], u"event=line-native phase=discarded reason=superseded-query"_s);
    EXPECT_EQ(coordinator->nativeSessionID(), other.id);
    EXPECT_NE(coordinator->nativePanel(), panel);
    EXPECT_TRUE(pump([&] { return !captureOpen(id); })) << "the tap gave the old capture up";
}

TEST_F(NativeSessionTest, AChoiceThatCannotBeTakenIsDiscardedAndLaterReportsDoNothing)
{
    struct Row {
        const char* name;
        Snapshot snapshot;
        QString reason;
    };
    const Row rows[] = {
        {"marked", Snapshot{3, u":smi"_s, u":"_s, {}, true}, u"marked-confirmation"_s},
        {"trigger gone", Snapshot{3, u"smi"_s, u"smi"_s, {}, false}, u"trigger-removed-at-choice"_s},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        logMark = sink.records().size();
        notice.dismiss();
        const QUuid id = openSession();
        auto panel = coordinator->nativePanel();
        ASSERT_TRUE(panel);
        panel->onChoose(id, row.snapshot, Choice{u"smile"_s, u"😄"_s, KeyCode::Return});
        EXPECT_EQ(discards(), QStringList{u"event=line-native phase=discarded reason="_s + row.reason});
        EXPECT_FALSE(coordinator->nativeSessionID());
        EXPECT_TRUE(pump([&] {
            return notice.texts().contains(Text{Kind::NotInserted, u"😄"_s});
        })) << "the value the user chose";

        // A report for the discarded session changes nothing.
        panel->onChoose(id, Snapshot{4, u":smile"_s, u":smile"_s, {}, false}, Choice{u"smile"_s, u"😄"_s, {}});
        panel->onCancel(id, Snapshot{4, u":sm"_s, u":sm"_s, {}, false}, CancelReason::UserEscape);
        pumpFor(0.6);
        EXPECT_EQ(discards().size(), 1);
        EXPECT_EQ(field(), QString()) << "nothing pasted";
        world.sim.activate(line.app->pid());
        showWindows(false);
        pumpFor(0.05);
    }
}

// Discards and the recovery notice

TEST_F(NativeSessionTest, EveryDiscardHandsTheNoticeWhatTheUserTypedAndTheLogOnlyItsReason)
{
    struct Row {
        const char* name;
        std::function<void(const QUuid&)> end;
        QString reason;
        QList<Text> notice;
    };
    auto cancel = [this](CancelReason reason) {
        return [this, reason](const QUuid& id) { coordinator->nativePanel()->onCancel(id, shown(), reason); };
    };
    // The panel shows ":" with "so" marked; "b" was typed after the panel's last batch.
    const Row rows[] = {
        {"timeout",
         [this](const QUuid&) {
             // In steps: the tap answers each reply meanwhile, as it would in real time.
             for (double waited = 0; waited < LineCompatibilityCoordinator::nativeTimeout; waited += 0.05) {
                 world.queue.runUntilIdle();
                 QThread::usleep(1500);
                 world.queue.advance(0.05);
             }
         },
         u"timeout"_s,
         {{Kind::Typed, u":so"_s}}},
        {"lost focus", cancel(CancelReason::LostFocus), u"lostFocus"_s, {{Kind::Typed, u":so"_s}}},
        {"source changed", cancel(CancelReason::SourceChanged), u"sourceChanged"_s, {{Kind::Typed, u":so"_s}}},
        {"tap retired",
         [this](const QUuid& id) { monitor->onNativeQueryRetired(id, typing(u"bx"_s)); },
         u"tap-retired"_s,
         {{Kind::Typed, u":sobx"_s}}},
        {"fresh search",
         [this](const QUuid& id) { monitor->onNativeQueryBackgrounded(id, typing(u"b"_s)); },
         u"fresh-search"_s,
         {{Kind::Typed, u":sob"_s}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        logMark = sink.records().size();
        notice.dismiss();
        const QUuid id = openSession();
        world.sim.type(u"so"_s);
        ASSERT_TRUE(panelShows(u":so"_s));
        row.end(id);
        ASSERT_TRUE(pump([&] { return !discards().isEmpty() && !notice.texts().isEmpty(); }))
            << nativeLines().join(u'\n').toStdString();
        EXPECT_EQ(discards(), QStringList{u"event=line-native phase=discarded reason="_s + row.reason});
        EXPECT_EQ(notice.texts(), row.notice);
        EXPECT_EQ(field(), QString()) << "nothing pasted";
        for (const Log::Record& record : sink.records())
            EXPECT_FALSE(record.message.contains(u":so"_s)) << record.message.toStdString();
        world.sim.activate(line.app->pid());
        showWindows(false);
        pumpFor(0.05);
    }
}

TEST_F(NativeSessionTest, KeysTheTapStillHeldAndARefusedPasteReachTheNotice)
{
    // Keys captured after the panel's last batch: taken from the tap before it abandons the capture.
    const QUuid id = openSession();
    world.sim.type(u"so"_s);
    ASSERT_TRUE(panelShows(u":so"_s));
    ASSERT_TRUE(onTap([&](UnifiedInputTap& tap) { tap.nativeQuery.events.append(typing(u"bz"_s)); }));
    coordinator->nativePanel()->onCancel(id, shown(), CancelReason::LostFocus);
    ASSERT_TRUE(pump([&] { return !notice.texts().isEmpty(); }));
    EXPECT_EQ(notice.texts(), (QList<Text>{{Kind::Typed, u":sobz"_s}}));

    // A paste the desktop refuses: the value, and what the user typed.
    notice.dismiss();
    logMark = sink.records().size();
    world.sim.activate(line.app->pid());
    showWindows(false);
    pumpFor(0.05);
    openSession();
    world.sim.type(u"smi"_s);
    ASSERT_TRUE(panelShows(u":smi"_s));
    world.sim.keyboard().setEventSourceCreationFails(true);
    world.sim.press(KeyCode::Return);
    ASSERT_TRUE(pump([&] { return !discards().isEmpty() && notice.texts().size() == 2; }))
        << nativeLines().join(u'\n').toStdString();
    world.sim.keyboard().setEventSourceCreationFails(false);
    EXPECT_EQ(discards(), QStringList{u"event=line-native phase=discarded reason=eventUnavailable"_s});
    EXPECT_EQ(notice.texts(), (QList<Text>{{Kind::Typed, u":smi"_s}, {Kind::NotInserted, u"😄"_s}}));
    EXPECT_EQ(field(), QString());
}

TEST_F(NativeSessionTest, APasteLineIsNotSeenReadingGoesToTheNoticeAsOneThatMayNotHaveBeenInserted)
{
    line.field->options.paste = SimTextField::PasteBehavior::Ignore;
    struct Row {
        const char* name;
        ScriptedTextView::InputMethod inputMethod;
        QString query;
        int64_t key;
        QString pasted; // the value, or the text committed in the panel
    };
    const Row rows[] = {
        {"a chosen value", ScriptedTextView::InputMethod::MarkedLatin, u"smi"_s, KeyCode::Return, u"😄"_s},
        {"the committed text on Escape", ScriptedTextView::InputMethod::None, u"sm"_s, KeyCode::Escape, u":sm"_s},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        logMark = sink.records().size();
        notice.dismiss();
        line.field->setText(QString());
        desktop.inputMethod = row.inputMethod;
        openSession();
        world.sim.type(row.query);
        ASSERT_TRUE(panelShows(u":"_s + row.query));
        world.sim.press(row.key);
        world.sim.type(u"ok"_s);
        ASSERT_TRUE(sessionEnded()) << nativeLines().join(u'\n').toStdString();
        EXPECT_TRUE(pump([&] { return field() == u"ok"_s; })) << "the tail follows: " << field().toStdString();
        EXPECT_EQ(notice.texts(), (QList<Text>{{Kind::MayNotBeInserted, row.pasted}}));
        EXPECT_TRUE(nativeLines().filter(u"phase=finished"_s).value(0).contains(u"outcome=postedUnverified"_s))
            << nativeLines().join(u'\n').toStdString();
        EXPECT_TRUE(discards().isEmpty()) << discards().join(u'\n').toStdString();
        world.sim.activate(line.app->pid());
        showWindows(false);
        pumpFor(0.05);
    }
}

TEST_F(NativeSessionTest, ATailThatFailsAfterThePasteLeavesOnlyTheKeysThatDidNotArriveInTheNotice)
{
    // LINE stops being the destination once the paste is done: the tail cannot follow.
    coordinator->injectedNativeOriginValidator = [this](const LineNativeQueryCapture::Opening&, int64_t, bool) {
        return nativeLines().filter(u"phase=finished"_s).isEmpty();
    };
    openSession();
    world.sim.type(u"smi"_s);
    ASSERT_TRUE(panelShows(u":smi"_s));
    world.sim.press(KeyCode::Return);
    world.sim.type(u"ok"_s);
    ASSERT_TRUE(sessionEnded()) << nativeLines().join(u'\n').toStdString();
    EXPECT_EQ(field(), u"😄"_s);
    ASSERT_EQ(discards().size(), 1) << nativeLines().join(u'\n').toStdString();
    ASSERT_TRUE(pump([&] { return !notice.texts().isEmpty(); }));
    EXPECT_EQ(notice.texts(), (QList<Text>{{Kind::Typed, u"ok"_s}})) << "the pasted query is no lost text";
}

TEST_F(NativeSessionTest, StoppingTheCoordinatorDiscardsTheSessionAndKeepsWhatWasTyped)
{
    const QUuid id = openSession();
    auto panel = coordinator->nativePanel();
    world.sim.type(u"so"_s);
    ASSERT_TRUE(panelShows(u":so"_s));
    ASSERT_TRUE(onTap([&](UnifiedInputTap& tap) { tap.nativeQuery.events.append(typing(u"b"_s)); }));
    coordinator->stop();
    EXPECT_FALSE(coordinator->nativeSessionID());
    EXPECT_FALSE(panel->sessionID()) << "the panel is cleared";
    ASSERT_TRUE(pump([&] { return !notice.texts().isEmpty(); }));
    EXPECT_EQ(notice.texts(), (QList<Text>{{Kind::Typed, u":sob"_s}}));
    EXPECT_EQ(discards(), QStringList{u"event=line-native phase=discarded reason=stopped"_s});
    EXPECT_TRUE(pump([&] { return !captureOpen(id); })) << "the tap gave the capture up";
    pumpFor(0.6);
    EXPECT_EQ(field(), QString()) << "nothing pasted";
    EXPECT_EQ(notice.texts().size(), 1);
}

TEST_F(NativeSessionTest, ABareTriggerGivesNoNotice)
{
    const QUuid id = openSession();
    coordinator->nativePanel()->onCancel(id, shown(), CancelReason::LostFocus);
    ASSERT_TRUE(pump([&] { return !discards().isEmpty(); }));
    pumpFor(0.05);
    EXPECT_TRUE(notice.texts().isEmpty());
}

} // namespace
} // namespace pictokey::testing
