// The fallback path's coordinator over the keyboard monitor's tap thread on
// the simulated desktop: its poll and timer, how it verifies the frontmost
// destination, shows the tap's query, and settles what the tap reports back.
#include "LineCompatibilityCoordinatorTestSupport.h"

namespace pictokey::testing {
namespace {

using Reason = LineCompatibilityCoordinator::ContextReason;

// Polling

TEST_F(LineCompatibilityCoordinatorTest, EveryPollPublishesTheVerifiedCanvasToTheLeaseAndTheTap)
{
    ASSERT_EQ(preferences.setTriggerSymbol(u";"_s), std::nullopt);
    start(); // polls once
    deliverReports();
    const std::optional<Context> published = coordinator->lastContext();
    ASSERT_TRUE(published.has_value()) << toString(coordinator->diagnostics().reason).toStdString();
    EXPECT_EQ(published->pid, editor.app->pid());
    EXPECT_EQ(published->transport, Transport::LiteralReceipt);
    EXPECT_TRUE(published->focusKnown);
    EXPECT_DOUBLE_EQ(published->expires, world.clock.uptime() + 0.2);
    EXPECT_EQ(coordinator->lease().previous(), published) << "the lease has it before the tap";

    std::optional<Context> handed;
    TriggerSet installed;
    ASSERT_TRUE(onTap([&](UnifiedInputTap& tap) {
        handed = tap.state.context;
        installed = tap.state.triggers();
    }));
    EXPECT_EQ(handed, published);
    EXPECT_EQ(installed.half, u";"_s);

    const int before = reports;
    world.queue.advance(0.1); // three ticks
    EXPECT_TRUE(settle([&] { return reports == before + 3; }));
    EXPECT_TRUE(coordinator->lastContext()->matches(*published)) << "the same destination, renewed";
    EXPECT_TRUE(unifiedLines().isEmpty()) << "nothing is logged while nothing is in progress";
}

TEST_F(LineCompatibilityCoordinatorTest, ActivationAndASourceChangePollAtOnce)
{
    start();
    deliverReports();
    const int before = reports;
    auto other = world.sim.openTextEditor(u"x"_s, u"com.example.Other"_s, u"Other"_s);
    world.queue.runUntilIdle(); // no timer tick: the clock stays
    deliverReports();
    EXPECT_EQ(reports, before + 1);
    EXPECT_EQ(coordinator->diagnostics().reason, Reason::NativeCaret) << "its text field has a caret";

    world.sim.activate(editor.app->pid());
    world.queue.runUntilIdle();
    deliverReports();
    EXPECT_EQ(reports, before + 2);
    ASSERT_TRUE(coordinator->lastContext().has_value());

    world.sim.system().addInputSource(
        {InputSource{u"com.example.Dvorak"_s, InputSourceType::KeyboardLayout, u"Dvorak"_s, true},
         SimSystem::dvorakLayout});
    ASSERT_TRUE(world.sim.system().selectInputSource(u"com.example.Dvorak"_s));
    world.queue.runUntilIdle();
    deliverReports();
    EXPECT_EQ(reports, before + 3);
    EXPECT_EQ(coordinator->lastContext()->source, u"com.example.Dvorak"_s);
}

TEST_F(LineCompatibilityCoordinatorTest, AnInactiveMonitorGivesNoDestinationAndLogsNothing)
{
    start();
    deliverReports();
    ASSERT_TRUE(coordinator->lastContext().has_value());
    {
        std::lock_guard lock(monitor->lock());
        monitor->setDesiredWhileLocked(false);
        monitor->retireWhileLocked(u"stopped"_s);
    }
    ASSERT_TRUE(waitForTeardown());
    for (int i = 0; i < 3; ++i) {
        coordinator->poll();
        EXPECT_EQ(coordinator->lastContext(), std::nullopt);
        EXPECT_EQ(coordinator->diagnostics().reason, Reason::Inactive);
    }
    EXPECT_FALSE(coordinator->isPanelVisible());
    EXPECT_TRUE(unifiedLines().isEmpty());
}

TEST_F(LineCompatibilityCoordinatorTest, AReadableCaretIsRefusedWhileIdleAndKeptWhileAQueryIsShown)
{
    editor.app->focus(editor.field);
    start();
    deliverReports();
    EXPECT_EQ(coordinator->lastContext(), std::nullopt);
    EXPECT_EQ(coordinator->diagnostics().reason, Reason::NativeCaret);

    editor.field->faults.latency[AX::SelectedTextRange] = 0.02; // a caret read that times out is no proof
    coordinator->poll();
    EXPECT_EQ(coordinator->diagnostics().reason, Reason::NativeCaret);
    editor.field->faults = {};

    coordinator->model().snapshot = LineOwnedComposition::Snapshot{}; // a query is shown
    coordinator->poll();
    EXPECT_TRUE(coordinator->lastContext().has_value()) << "the field keeps its destination";
    coordinator->model().snapshot.reset();
    coordinator->setHandled(QUuid::createUuid()); // a delivery is under way
    coordinator->poll();
    EXPECT_TRUE(coordinator->lastContext().has_value());
}

// LibreOffice's paragraph has no caret for a moment after Return or its autocorrection, and a KDE
// editor's document list announces its item focused while the program holds the keyboard: the
// trigger typed then belongs to the inline road, not to this path.
TEST_F(LineCompatibilityCoordinatorTest, AFieldWithoutItsCaretForAMomentIsNoDestinationUntilItStaysSo)
{
    editor.app->focus(editor.field);
    start();
    deliverReports();
    ASSERT_EQ(coordinator->diagnostics().reason, Reason::NativeCaret);

    // A busy moment: its focus read times out.
    editor.app->element()->faults.readErrors[AX::FocusedUIElement] = AXError::CannotComplete;
    world.clock.advance(0.1);
    coordinator->poll();
    EXPECT_EQ(coordinator->lastContext(), std::nullopt) << "a focus read that timed out proves nothing";
    EXPECT_EQ(coordinator->diagnostics().reason, Reason::NativeCaret);
    editor.app->element()->faults = {};

    const auto list = editor.window->addElement(AX::GroupRole, Rect(0, 0, 100, 300));
    struct Moment {
        const char* name;
        std::function<void()> begin;
    };
    const Moment moments[] = {
        {"the field without its caret",
         [&] { editor.field->faults.readErrors[AX::SelectedTextRange] = AXError::NoValue; }},
        {"a list item of the window focused", [&] { editor.app->reportFocusAs(list); }},
        {"nothing focused", [&] { editor.app->focus(nullptr); }},
    };
    for (const Moment& moment : moments) {
        SCOPED_TRACE(moment.name);
        editor.app->focus(editor.field);
        coordinator->poll();
        ASSERT_EQ(coordinator->diagnostics().reason, Reason::NativeCaret);
        moment.begin();
        world.clock.advance(0.2);
        coordinator->poll();
        EXPECT_EQ(coordinator->lastContext(), std::nullopt) << "the caret was there 0.2 s ago";
        EXPECT_EQ(coordinator->diagnostics().reason, Reason::NativeCaret);

        world.clock.advance(0.4); // no caret since 0.6 s: a window without one
        coordinator->poll();
        EXPECT_TRUE(coordinator->lastContext().has_value())
            << toString(coordinator->diagnostics().reason).toStdString();
        editor.field->faults = {};
        editor.app->reportFocusAs(nullptr);
    }

    // Another application's field without a caret, never seen with one: a destination at once.
    editor.app->focus(editor.field);
    coordinator->poll();
    ASSERT_EQ(coordinator->diagnostics().reason, Reason::NativeCaret);
    auto other = world.sim.openTextEditor(u"x"_s, u"com.example.Other"_s, u"Other"_s);
    other.field->faults.readErrors[AX::SelectedTextRange] = AXError::NoValue;
    world.sim.activate(other.app->pid());
    coordinator->poll();
    ASSERT_TRUE(coordinator->lastContext().has_value()) << toString(coordinator->diagnostics().reason).toStdString();
    EXPECT_EQ(coordinator->lastContext()->pid, other.app->pid());
}

// The panel

TEST_F(LineCompatibilityCoordinatorTest, TheTapsQueryIsShownWithSafeCandidatesAndAcknowledged)
{
    int ownerships = 0;
    coordinator->onBeganOwnership = [&] { ++ownerships; };
    start();
    deliverReports();
    const ViewState shown = typedQuery(u":smile"_s);
    ASSERT_TRUE(coordinator->displayedCandidates().has_value());
    const QList<Candidate>& candidates = coordinator->displayedCandidates()->candidates;
    ASSERT_FALSE(candidates.isEmpty());
    EXPECT_EQ(candidates.first(), (Candidate{u"smile-0"_s, u"😀"_s, u"笑臉0"_s}));
    for (const Candidate& candidate : candidates)
        EXPECT_NE(candidate.id, u"smile-unsafe"_s) << "a value with a line separator is never offered";
    EXPECT_TRUE(coordinator->isPanelVisible());
    EXPECT_GE(ownerships, 1);
    ASSERT_TRUE(coordinator->model().snapshot.has_value());
    EXPECT_EQ(coordinator->model().snapshot->query, u"smile"_s);
    EXPECT_EQ(panel->contents.last().matches.items.size(), candidates.size());

    std::optional<ViewState> acknowledged;
    ASSERT_TRUE(onTap([&](UnifiedInputTap& tap) { acknowledged = tap.state.ack; }));
    ASSERT_TRUE(acknowledged.has_value()) << "acknowledged once shown";
    EXPECT_EQ(acknowledged->epoch, shown.epoch);
    EXPECT_EQ(acknowledged->candidates, candidates);

    // A view for another destination hides the panel; the snapshot stays until the tap's view follows.
    editor.app->focus(editor.window->addElement(AX::GroupRole, Rect(220, 360, 600, 40)));
    pollAndDeliver();
    EXPECT_FALSE(coordinator->isPanelVisible());
}

TEST_F(LineCompatibilityCoordinatorTest, AQueryTypedWhereTheFocusIsUnknownIsNeverDrawn)
{
    // A password with the trigger in it, typed where the focused element may be a password field
    // the program cannot see: the candidates follow, the typed text is not drawn.
    struct Case {
        const char* name;
        std::function<void()> focus;
        bool concealed;
    };
    const Case cases[] = {
        {"a field whose role is readable", [] {}, false},
        {"an element whose role cannot be read",
         [this] { canvas->faults.readErrors[AX::Role] = AXError::CannotComplete; }, true},
        {"a window without a focused element", [this] { editor.app->focus(nullptr); }, true},
    };
    start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        canvas->faults.readErrors.remove(AX::Role);
        editor.app->focus(canvas);
        c.focus();
        pollAndDeliver();
        ASSERT_TRUE(coordinator->lastContext().has_value()) << "still a destination";
        EXPECT_EQ(coordinator->lastContext()->focusKnown, !c.concealed);
        panel->contents.clear();
        ASSERT_TRUE(typeUntilShown(u"pa:smile"_s));
        ASSERT_FALSE(panel->contents.isEmpty());
        const InlinePanel::Content& shown = panel->contents.last();
        EXPECT_FALSE(shown.matches.items.isEmpty());
        EXPECT_EQ(shown.queryConcealed, c.concealed);
        EXPECT_EQ(shown.query, c.concealed ? QString() : u"smile"_s);
        expectNothingLogged({u"smile"_s, u"pa:"_s});
        world.sim.press(KeyCode::Escape);
        drive([&] { return !coordinator->isPanelVisible(); });
    }
}

TEST_F(LineCompatibilityCoordinatorTest, ClicksOnAChangedViewOrDuringADeliveryDoNothing)
{
    start();
    deliverReports();
    const ViewState shown = typedQuery(u":smile"_s);
    ASSERT_TRUE(coordinator->displayedCandidates().has_value());
    const Candidate second = coordinator->displayedCandidates()->candidates[1];
    struct Row {
        const char* name;
        Candidate candidate;
        QUuid epoch;
        int revision;
        bool pending;
    };
    const Row rows[] = {
        {"another revision", second, shown.epoch, shown.revision + 1, false},
        {"another epoch", second, QUuid::createUuid(), shown.revision, false},
        {"a row no longer shown", Candidate{u"gone"_s, u"😿"_s, u"t"_s}, shown.epoch, shown.revision, false},
        {"a delivery under way", second, shown.epoch, shown.revision, true},
    };
    for (const Row& row : rows) {
        coordinator->setHandled(row.pending ? std::optional<QUuid>(QUuid::createUuid()) : std::nullopt);
        coordinator->model().confirmCandidate(row.candidate, row.epoch, row.revision);
        EXPECT_EQ(tapRequest(), std::nullopt) << row.name;
    }
    coordinator->setHandled(std::nullopt);
}

TEST_F(LineCompatibilityCoordinatorTest, ClosingThePanelDismissesTheQueryButKeepsItDuringADelivery)
{
    start();
    deliverReports();
    typedQuery(u":smile"_s);
    ASSERT_TRUE(coordinator->isPanelVisible());

    coordinator->setHandled(QUuid::createUuid());
    coordinator->model().closeCandidates();
    EXPECT_EQ(coordinator->displayedCandidates(), std::nullopt);
    EXPECT_TRUE(coordinator->isPanelVisible()) << "the delivery's end hides it";
    EXPECT_TRUE(coordinator->model().snapshot.has_value());
    std::optional<ViewState> tapView = ViewState{};
    ASSERT_TRUE(onTap([&](UnifiedInputTap& tap) { tapView = tap.state.view; }));
    EXPECT_EQ(tapView, std::nullopt) << "the tap dropped its view";
    EXPECT_TRUE(unifiedLines().contains(u"event=candidate-dismissed source=user-close transaction_pending=1"_s))
        << unifiedLines().join(u'\n').toStdString();

    coordinator->setHandled(std::nullopt);
    coordinator->model().closeCandidates();
    EXPECT_FALSE(coordinator->isPanelVisible());
    EXPECT_EQ(coordinator->model().snapshot, std::nullopt);
    EXPECT_TRUE(unifiedLines().contains(u"event=candidate-dismissed source=user-close transaction_pending=0"_s));
}

// Destination changes

TEST_F(LineCompatibilityCoordinatorTest, DestinationChangesAreLoggedOnlyWhileSomethingIsInProgress)
{
    start();
    deliverReports();
    const Context first = *coordinator->lastContext();
    world.clock.advance(0.05);
    coordinator->poll();
    EXPECT_TRUE(coordinator->lastContext()->matches(first)) << "a new expiry alone";
    EXPECT_GT(coordinator->lastContext()->expires, first.expires);

    permitted = false; // the destination goes while idle
    coordinator->poll();
    EXPECT_EQ(coordinator->diagnostics().reason, Reason::Excluded);
    EXPECT_TRUE(unifiedLines().isEmpty());
    permitted = true;
    coordinator->poll();

    coordinator->setHandled(QUuid::createUuid());
    editor.app->focus(editor.window->addElement(AX::GroupRole, Rect(220, 360, 600, 40)));
    coordinator->poll();
    permitted = false;
    coordinator->poll();
    coordinator->poll();
    const QStringList lines = unifiedLines().filter(u"event=context-change"_s);
    ASSERT_EQ(lines.size(), 2) << lines.join(u'\n').toStdString();
    EXPECT_TRUE(lines[0].contains(u"transaction_pending=1"_s));
    EXPECT_TRUE(lines[0].contains(u" available=1"_s));
    EXPECT_TRUE(lines[0].contains(u"pid_same=1 window_same=1 source_same=1 focus_same=0"_s)) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].contains(u"previous_available=1 available=0 reason=excluded"_s)) << lines[1].toStdString();
}

TEST_F(LineCompatibilityCoordinatorTest, AfterStopNothingPollsAndTheLeaseLapsesByItself)
{
    start();
    deliverReports();
    typedQuery(u":smile"_s);
    ASSERT_TRUE(coordinator->isPanelVisible());
    const int64_t identity = coordinator->lease().identityGate->load();
    ASSERT_TRUE(coordinator->lease().fresh(identity));

    coordinator->stop();
    EXPECT_FALSE(coordinator->isRunning());
    EXPECT_FALSE(coordinator->isPanelVisible());
    EXPECT_EQ(coordinator->displayedCandidates(), std::nullopt);
    std::optional<Context> handed = Context{};
    ASSERT_TRUE(onTap([&](UnifiedInputTap& tap) { handed = tap.state.context; }));
    EXPECT_EQ(handed, std::nullopt) << "the tap holds no destination";
    EXPECT_TRUE(coordinator->lease().fresh(identity)) << "stop leaves the lease alone";
    deliverReports(); // the stop's own report
    const int before = reports;
    world.queue.advance(0.19);
    EXPECT_TRUE(coordinator->lease().fresh(identity));
    world.queue.advance(0.02);
    EXPECT_FALSE(coordinator->lease().fresh(identity)) << "0.2 s after the last poll";
    deliverReports();
    EXPECT_EQ(reports, before) << "no poll after stop";

    world.sim.activate(world.sim.openTextEditor(u""_s, u"com.example.Other"_s, u"Other"_s).app->pid());
    world.queue.runUntilIdle();
    deliverReports();
    EXPECT_EQ(reports, before) << "nor on activation";
}

// Recovery

TEST_F(LineCompatibilityCoordinatorTest, ARecoveryShowsTheTypedTextRestoresClipboardsAndPublishesAgain)
{
    start();
    deliverReports();
    typedQuery(u":smile"_s);
    ASSERT_TRUE(coordinator->isPanelVisible());

    UnifiedEventMutations poster(
        editor.app->pid(), [] { return true; }, [] { return true; });
    coordinator->keepUnreplayedEvents(poster);
    poster.onUnreplayedEvent(typed(u"q"_s));
    poster.onUnreplayedEvent(typed(u"z"_s));
    EXPECT_EQ(monitor->unifiedRecoveryBarrier->load(), 1);
    coordinator->poll();
    std::optional<Context> handed = Context{};
    ASSERT_TRUE(onTap([&](UnifiedInputTap& tap) { handed = tap.state.context; }));
    EXPECT_EQ(handed, std::nullopt) << "no destination while the recovery is unresolved";

    world.queue.runUntilIdle(); // both recoveries arrive
    EXPECT_EQ(notice.texts(), (QList<FallbackRecoveryNotice::Text>{{FallbackRecoveryNotice::Kind::Typed, u"qz"_s}}))
        << "once, whole";
    EXPECT_EQ(monitor->unifiedRecovery(), QString());
    EXPECT_EQ(monitor->unifiedRecoveryBarrier->load(), 0);
    EXPECT_FALSE(coordinator->isPanelVisible());
    EXPECT_EQ(coordinator->model().snapshot, std::nullopt);
    for (const Log::Record& record : sink.records())
        EXPECT_FALSE(record.message.contains(u"qz"_s)) << record.message.toStdString();

    pollAndDeliver();
    ASSERT_TRUE(onTap([&](UnifiedInputTap& tap) { handed = tap.state.context; }));
    EXPECT_TRUE(handed.has_value()) << "the next poll publishes again";

    // A coordinator that is gone settles nothing.
    coordinator.reset();
    monitor->retainUnifiedEvents({typed(u"y"_s)});
    world.queue.runUntilIdle();
    EXPECT_EQ(monitor->unifiedRecovery(), u"y"_s);
}

// What the kept keys typed reaches the notice as the user saw it typed: control keys and chords type
// nothing, a Backspace takes back the character before it.
TEST_F(LineCompatibilityCoordinatorTest, TheRecoveryTextIsWhatTheKeysTypedWithBackspaceApplied)
{
    start();
    deliverReports();
    const auto key = [&](uint16_t code, const QString& text, EventFlags flags = 0) {
        KeyEvent event = typed(text);
        event.keyCode = code;
        event.flags = flags;
        return event;
    };
    const KeyEvent backspace = key(KeyCode::Delete, u"\x7f"_s);
    const KeyEvent backspaceAsBS = key(KeyCode::Delete, u"\b"_s);
    struct Case {
        const char* name;
        QList<KeyEvent> events;
        QString shown; // empty: no notice
    };
    const Case cases[] = {
        {"a Backspace takes back the character before it",
         {typed(u"a"_s), typed(u"b"_s), backspace, typed(u"c"_s)},
         u"ac"_s},
        {"a Backspace reported as BS", {typed(u"a"_s), typed(u"b"_s), backspaceAsBS}, u"a"_s},
        {"a Backspace takes a whole emoji", {typed(u"x"_s), typed(u"👍🏽"_s), backspace}, u"x"_s},
        {"a Backspace with nothing before it", {backspace, typed(u"q"_s)}, u"q"_s},
        {"Return, Escape and Tab type nothing",
         {typed(u"a"_s), key(KeyCode::Return, u"\r"_s), key(KeyCode::Escape, u"\x1b"_s), key(KeyCode::Tab, u"\t"_s),
          typed(u"b"_s)},
         u"ab"_s},
        {"chords type nothing",
         {typed(u"a"_s), key(KeyCode::C, u"\x03"_s, EventFlag::Control), key(KeyCode::V, u"v"_s, EventFlag::Command),
          typed(u"b"_s)},
         u"ab"_s},
        {"only keys that typed nothing", {key(KeyCode::Return, u"\r"_s), backspace}, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        notice.dismiss();
        monitor->retainUnifiedEvents(c.events);
        world.queue.runUntilIdle();
        if (c.shown.isEmpty())
            EXPECT_TRUE(notice.texts().isEmpty());
        else
            EXPECT_EQ(notice.texts(),
                      (QList<FallbackRecoveryNotice::Text>{{FallbackRecoveryNotice::Kind::Typed, c.shown}}));
        EXPECT_EQ(monitor->unifiedRecovery(), QString());
    }
}

TEST_F(LineCompatibilityCoordinatorTest, ANativeQueryOnADestinationThatIsNotLineIsAbandoned)
{
    start();
    deliverReports();
    const QUuid id = QUuid::createUuid();
    const LineNativeQueryCapture::Opening opening{id, *coordinator->lastContext(), world.clock.uptime()};
    ASSERT_TRUE(onTap([&](UnifiedInputTap& tap) {
        tap.nativeQuery.opening = opening;
        tap.nativeQuery.events = {typed(u":"_s)};
    }));
    monitor->onNativeQueryStart(opening); // as the tap reports it
    bool open = true;
    ASSERT_TRUE(settle([&] {
        EXPECT_TRUE(onTap([&](UnifiedInputTap& tap) { open = tap.nativeQuery.isOpen(id); }));
        return !open;
    }));
}

// Verification

TEST(LineCompatibilityCoordinatorTimes, AWindowQueryIsRecordedInWholeMilliseconds)
{
    const std::pair<double, int> rows[] = {
        {0.37, 370}, {0.0004, 0}, {0.0005, 1}, {-0.2, 0}, {61.0, 60000}, {0.05, 50},
    };
    for (const auto& [seconds, expected] : rows)
        EXPECT_EQ(LineCompatibilityCoordinator::milliseconds(seconds), expected) << seconds;
}

class DestinationVerificationTest : public LineCompatibilityCoordinatorTest {
protected:
    std::optional<Context> verify(bool requireFallback = true) { return coordinator->verifiedContext(requireFallback); }
    Reason reason() const { return coordinator->diagnostics().reason; }
    SimApplication& launch(const QString& bundleIdentifier)
    {
        SimApplication& app = world.sim.launchApplication({0, bundleIdentifier, u"App"_s, QString(), QString()});
        auto window = app.addWindow(u"w"_s, Rect(100, 100, 400, 300));
        app.focus(window->addElement(AX::GroupRole, Rect(110, 110, 300, 100)));
        world.sim.activate(app.pid());
        return app;
    }
    void useInputMethod()
    {
        world.sim.system().addInputSource(
            {InputSource{SimSystem::zhuyinMethod, InputSourceType::KeyboardInputMode, u"Zhuyin"_s, false},
             SimSystem::usLayout, true});
        ASSERT_TRUE(world.sim.system().selectInputSource(SimSystem::zhuyinMethod));
    }
    void showLineWindow(int32_t pid, uint32_t number)
    {
        world.sim.system().setOnScreenWindows(QList<WindowInfo>{{number, pid, 0, 1, Rect(0, 0, 400, 300)}});
    }
};

TEST_F(DestinationVerificationTest, TheTransportFollowsTheApplicationAndItsInputSource)
{
    SimApplication& line = launch(u"jp.naver.line.mac"_s);
    showLineWindow(line.pid(), 77);
    auto context = verify();
    ASSERT_TRUE(context.has_value()) << toString(reason()).toStdString();
    EXPECT_EQ(context->transport, Transport::LineTrackedPaste);
    EXPECT_EQ(context->windowNumber, 77u);
    EXPECT_FALSE(context->focusKnown);
    EXPECT_TRUE(line.element()->readLog.isEmpty()) << "LINE is never asked through accessibility";

    SimApplication& unnamed = launch(QString());
    showLineWindow(unnamed.pid(), 78);
    context = verify();
    ASSERT_TRUE(context.has_value());
    EXPECT_EQ(context->transport, Transport::LiteralReceipt) << "no bundle identifier is not LINE";
    EXPECT_EQ(context->windowNumber, std::nullopt);

    useInputMethod();
    EXPECT_EQ(verify(), std::nullopt);
    EXPECT_EQ(reason(), Reason::UnsupportedSource);
    world.sim.activate(line.pid());
    showLineWindow(line.pid(), 77);
    context = verify();
    ASSERT_TRUE(context.has_value());
    EXPECT_EQ(context->transport, Transport::LineNativeQuery);
    coordinator->poll();
    ASSERT_TRUE(coordinator->lastContext().has_value()) << "published for the tap's native capture";
    EXPECT_EQ(coordinator->lastContext()->transport, Transport::LineNativeQuery);
}

TEST_F(DestinationVerificationTest, EachRefusalHasItsReason)
{
    SimApplication& other = launch(u"com.example.Other"_s);
    struct Row {
        const char* name;
        std::function<void()> arrange;
        Reason reason;
        int32_t axError;
    };
    auto focusedWindow = [&] { return other.focusedWindow(); };
    const Row rows[] = {
        {"the program's own window", [&] { world.sim.activate(SimDesktop::ownPid); }, Reason::OwnApplication, -1},
        {"a terminal", [&] { world.sim.activate(launch(u"xterm"_s).pid()); }, Reason::Terminal, -1},
        {"an editor whose Control+C begins a command", [&] { world.sim.activate(launch(u"Emacs"_s).pid()); },
         Reason::Editor, -1},
        {"Vim's own window", [&] { world.sim.activate(launch(u"gvim"_s).pid()); }, Reason::Editor, -1},
        {"no suggestions here", [&] { permitted = false; }, Reason::Excluded, -1},
        {"no window", [&] { other.element()->faults.readErrors[AX::FocusedWindow] = AXError::NoValue; },
         Reason::WindowQuery, toInt(AXError::NoValue)},
        {"a window value that is no element",
         [&] { other.element()->faults.overrides[AX::FocusedWindow] = AXValue::string(u"w"_s); }, Reason::WindowType,
         -1},
        {"another process's window",
         [&] {
             other.element()->faults.overrides[AX::FocusedWindow] =
                 AXValue::element(world.sim.handleFor(editor.window));
         },
         Reason::WindowOwnerMismatch, -1},
        {"an unreadable owner", [&] { focusedWindow()->faults.pidError = AXError::InvalidUIElement; },
         Reason::WindowOwner, toInt(AXError::InvalidUIElement)},
        {"an unreadable role", [&] { focusedWindow()->faults.readErrors[AX::Role] = AXError::CannotComplete; },
         Reason::WindowRole, toInt(AXError::CannotComplete)},
        {"a sheet", [&] { focusedWindow()->faults.overrides[AX::Role] = AXValue::string(u"AXSheet"_s); },
         Reason::WindowRoleMismatch, -1},
        {"a password field", [&] { other.focusedElement()->subrole = AX::SecureTextFieldSubrole; }, Reason::SecureField,
         -1},
        {"a password field under secure input",
         [&] {
             other.focusedElement()->subrole = AX::SecureTextFieldSubrole;
             world.sim.setSecureEventInput(true);
         },
         Reason::SecureInput, -1},
    };
    for (const Row& row : rows) {
        world.sim.activate(other.pid());
        other.element()->faults = {};
        focusedWindow()->faults = {};
        other.focusedElement()->subrole.clear();
        world.sim.setSecureEventInput(false);
        permitted = true;
        ASSERT_TRUE(verify().has_value()) << row.name;
        row.arrange();
        EXPECT_EQ(verify(), std::nullopt) << row.name;
        EXPECT_EQ(reason(), row.reason) << row.name << ": " << toString(reason()).toStdString();
        EXPECT_EQ(coordinator->diagnostics().axError, row.axError) << row.name;
    }
    world.sim.activate(SimDesktop::ownPid);
    world.sim.ownApplication().element()->readLog.clear();
    verify();
    EXPECT_TRUE(world.sim.ownApplication().element()->readLog.isEmpty()) << "refused before any accessibility work";
}

// While the inline road serves an application's field (its panel, its replacement), the poll asks that
// application nothing: every read there would add to the wait of the keys typed into it.
TEST_F(DestinationVerificationTest, AnApplicationWhoseFieldTheInlineRoadServesIsAskedNothing)
{
    SimApplication& other = launch(u"com.example.Other"_s);
    int32_t served = other.pid();
    coordinator->inlineRoadServes = [&](int32_t pid) { return pid == served; };
    const auto readsSoFar = [&] {
        return other.element()->readLog.size() + other.focusedWindow()->readLog.size()
            + other.focusedElement()->readLog.size();
    };
    const qsizetype before = readsSoFar();
    EXPECT_EQ(verify(), std::nullopt);
    EXPECT_EQ(reason(), Reason::NativeCaret);
    EXPECT_EQ(readsSoFar(), before) << "refused before any accessibility work";
    EXPECT_TRUE(verify(false).has_value()) << "a delivery under way verifies as ever";
    served = 0;
    EXPECT_TRUE(verify().has_value()) << "once the inline road is done there";
}

TEST_F(DestinationVerificationTest, UntilThePermissionTestIsSetEveryDestinationIsExcluded)
{
    LineCompatibilityCoordinator fresh(*monitor,
                                       {&world.queue, &preferences, world.platform, catalog.get(), {}, nullptr});
    EXPECT_EQ(fresh.verifiedContext(true), std::nullopt);
    EXPECT_EQ(fresh.diagnostics().reason, Reason::Excluded);
    EXPECT_TRUE(verify().has_value()) << "the one whose test is set";
}

TEST_F(DestinationVerificationTest, IdentitiesAreKeptUntilTheWindowOrTheFocusChanges)
{
    SimApplication& app = launch(u"com.example.Other"_s);
    const auto first = verify();
    ASSERT_TRUE(first.has_value());
    const auto again = verify();
    ASSERT_TRUE(again.has_value());
    EXPECT_TRUE(again->matches(*first));

    auto window = app.focusedWindow();
    auto other = window->addElement(AX::GroupRole, Rect(110, 220, 300, 40));
    app.focus(other);
    const auto moved = verify();
    EXPECT_EQ(moved->window, first->window);
    EXPECT_NE(moved->focus, first->focus);

    other->faults.readErrors[AX::Role] = AXError::CannotComplete; // the same element, its role unreadable
    const auto unreadable = verify();
    EXPECT_NE(unreadable->focus, moved->focus);
    EXPECT_FALSE(unreadable->focusKnown);
    EXPECT_EQ(coordinator->diagnostics().focusRoleError, toInt(AXError::CannotComplete));

    app.focus(nullptr); // a window without a focused element is still a destination
    const auto none = verify();
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->focusKnown);
    EXPECT_NE(none->focus, unreadable->focus);
    EXPECT_EQ(verify()->focus, none->focus);

    auto second = app.addWindow(u"w2"_s, Rect(500, 100, 300, 300));
    app.focus(second->addElement(AX::GroupRole, Rect(510, 110, 200, 40)));
    const auto newWindow = verify();
    EXPECT_NE(newWindow->window, first->window);

    // LINE: the same window number keeps both identities, a new one renews both.
    SimApplication& line = launch(u"jp.naver.line.mac"_s);
    showLineWindow(line.pid(), 5);
    const auto lineFirst = verify();
    EXPECT_EQ(verify()->window, lineFirst->window);
    showLineWindow(line.pid(), 6);
    const auto lineMoved = verify();
    EXPECT_NE(lineMoved->window, lineFirst->window);
    EXPECT_NE(lineMoved->focus, lineFirst->focus);
    showLineWindow(editor.app->pid(), 7); // another process's window in front
    EXPECT_EQ(verify(), std::nullopt);
    EXPECT_EQ(reason(), Reason::WindowQuery);
    EXPECT_EQ(coordinator->diagnostics().axError, -1);
}

TEST_F(DestinationVerificationTest, SlowWindowQueriesAreMeasuredAndTheLongestKeptPerDelivery)
{
    SimApplication& app = launch(u"com.example.Other"_s);
    app.element()->faults.latency[AX::FocusedWindow] = 0.04;
    ASSERT_TRUE(verify().has_value());
    EXPECT_EQ(coordinator->diagnostics().windowQueryMilliseconds, 40);
    EXPECT_EQ(coordinator->diagnostics().transactionWindowQueryMaximum, 0) << "only during a delivery";

    coordinator->setHandled(QUuid::createUuid());
    verify();
    app.element()->faults.latency[AX::FocusedWindow] = 0.2; // cut off by the 0.05 s time-out
    EXPECT_EQ(verify(), std::nullopt);
    EXPECT_EQ(reason(), Reason::WindowQuery);
    EXPECT_EQ(coordinator->diagnostics().windowQueryMilliseconds, 50);
    EXPECT_EQ(coordinator->diagnostics().transactionWindowQueryMaximum, 50) << "a failed slow query counts";
    app.element()->faults.latency[AX::FocusedWindow] = 0.01;
    world.clock.advance(LineCompatibilityCoordinator::unresponsiveRest);
    verify();
    EXPECT_EQ(coordinator->diagnostics().transactionWindowQueryMaximum, 50);
    coordinator->setHandled(QUuid::createUuid());
    EXPECT_EQ(coordinator->diagnostics().transactionWindowQueryMaximum, 0) << "each delivery starts afresh";
}

TEST_F(DestinationVerificationTest, OneTimedOutFocusReadKeepsTheFocusASecondInARowDoesNot)
{
    SimApplication& app = launch(u"com.example.Other"_s);
    const auto first = verify();
    ASSERT_TRUE(first.has_value());
    ASSERT_TRUE(first->focusKnown);

    app.element()->faults.readErrors[AX::FocusedUIElement] = AXError::CannotComplete; // a busy moment
    const auto busy = verify();
    ASSERT_TRUE(busy.has_value());
    EXPECT_TRUE(busy->matches(*first)) << "the destination did not change";
    EXPECT_TRUE(busy->focusKnown);
    EXPECT_EQ(coordinator->diagnostics().focusQueryError, toInt(AXError::CannotComplete));

    app.element()->faults = {};
    ASSERT_TRUE(verify().has_value());
    EXPECT_TRUE(verify()->matches(*first)) << "answering again, the same focus";

    app.element()->faults.readErrors[AX::FocusedUIElement] = AXError::CannotComplete;
    ASSERT_TRUE(verify()->matches(*first));
    const auto stillBusy = verify();
    ASSERT_TRUE(stillBusy.has_value());
    EXPECT_NE(stillBusy->focus, first->focus) << "a second time-out in a row is no focus";
    EXPECT_FALSE(stillBusy->focusKnown);
}

TEST_F(DestinationVerificationTest, AnApplicationThatTimedOutIsLeftAloneForAWhile)
{
    SimApplication& app = launch(u"com.example.Other"_s);
    app.element()->faults.latency[AX::FocusedWindow] = 0.2; // hung
    EXPECT_EQ(verify(), std::nullopt);
    EXPECT_EQ(coordinator->diagnostics().windowQueryMilliseconds, 50);
    app.element()->faults = {}; // answering again
    const qsizetype asked = app.element()->readLog.size();
    world.clock.advance(LineCompatibilityCoordinator::unresponsiveRest - 0.1);
    EXPECT_EQ(verify(), std::nullopt);
    EXPECT_EQ(reason(), Reason::WindowQuery);
    EXPECT_EQ(coordinator->diagnostics().axError, toInt(AXError::CannotComplete));
    EXPECT_EQ(coordinator->diagnostics().windowQueryMilliseconds, -1) << "not asked";
    EXPECT_EQ(app.element()->readLog.size(), asked);

    world.sim.activate(editor.app->pid()); // another application is asked at once
    EXPECT_TRUE(verify().has_value());
    world.sim.activate(app.pid());
    world.clock.advance(0.1);
    EXPECT_TRUE(verify().has_value()) << "asked again after the rest";
}

} // namespace
} // namespace pictokey::testing
