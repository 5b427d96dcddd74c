// The coordinator's delivery transactions on the simulated desktop: the user
// types the trigger and a query into a canvas-like field, chooses with Return
// or a click, and the chosen value is delivered by literal receipt or, in
// LINE, by tracked paste; or the request is refused before anything is posted.
// Whatever was not inserted reaches the recovery notice and never the log.
#include "LineCompatibilityCoordinatorTestSupport.h"

namespace pictokey::testing {
namespace {

class LineCompatibilityDeliveryTest : public LineCompatibilityCoordinatorTest {
protected:
    void SetUp() override
    {
        LineCompatibilityCoordinatorTest::SetUp();
        setUserClipboard();
        start();
        deliverReports();
        ASSERT_TRUE(coordinator->lastContext().has_value())
            << toString(coordinator->diagnostics().reason).toStdString();
    }
    // A view of the published destination, as the tap reports it.
    ViewState viewOf(const QString& literal, int selected = 0)
    {
        return ViewState{QUuid::createUuid(), ++revision, *coordinator->lastContext(), literal, selected, {}};
    }
    // The choice of a row of the displayed view, as the tap makes it.
    Request requestFor(const ViewState& displayed, int index) const
    {
        Request request;
        request.id = QUuid::createUuid();
        request.view = displayed;
        request.view.selected = index;
        request.value = displayed.candidates.value(index).value;
        request.deadline = world.clock.uptime() + UnifiedInputState::requestWindow;
        return request;
    }
    // The tap's report reaches the coordinator, and the panel's acknowledgement its turn.
    void report(const std::optional<ViewState>& view, const std::optional<Request>& request = std::nullopt)
    {
        monitor->onUnifiedState(view, request);
        world.queue.runUntilIdle();
    }
    std::optional<ViewState> tapView()
    {
        std::optional<ViewState> view;
        EXPECT_TRUE(onTap([&](UnifiedInputTap& tap) { view = tap.state.view; }));
        return view;
    }
    // Return on the shown panel; the next poll's report of the request waits on the main queue
    // while the tap thread is held.
    void returnWithTapHeld()
    {
        world.sim.press(KeyCode::Return);
        coordinator->poll();
        EXPECT_TRUE(onTap([](UnifiedInputTap&) {}));
        holdTap();
    }
    // LINE in front, a canvas-like field of its own focused, its window on screen.
    std::shared_ptr<SimTextField> showLine(SimTextField::Options options = {})
    {
        SimApplication& line =
            world.sim.launchApplication({0, u"jp.naver.line.mac"_s, u"LINE"_s, QString(), QString()});
        auto window = line.addWindow(u"LINE"_s, Rect(100, 100, 500, 400));
        options.role = AX::GroupRole;
        auto field = std::make_shared<SimTextField>(Rect(120, 400, 400, 40), u"ok "_s, options);
        window->addChild(field);
        line.focus(field);
        world.sim.activate(line.pid());
        world.sim.system().setOnScreenWindows(QList<WindowInfo>{{41, line.pid(), 0, 1, Rect(100, 100, 500, 400)}});
        pollAndDeliver();
        EXPECT_TRUE(coordinator->lastContext() && coordinator->lastContext()->transport == Transport::LineTrackedPaste)
            << toString(coordinator->diagnostics().reason).toStdString();
        return field;
    }
    int postedKeyDowns() const
    {
        int count = 0;
        for (const SimDelivery& delivery : world.sim.keyboard().deliveries())
            count += delivery.origin != SimDelivery::Origin::User && delivery.event.type == EventType::KeyDown;
        return count;
    }
    QList<FallbackRecoveryNotice::Text>
    noticeOf(const QString& value, const QString& erased = QString(),
             FallbackRecoveryNotice::Kind kind = FallbackRecoveryNotice::Kind::NotInserted) const
    {
        QList<FallbackRecoveryNotice::Text> texts{{kind, value}};
        if (!erased.isEmpty())
            texts.append({FallbackRecoveryNotice::Kind::Typed, erased});
        return texts;
    }

    int revision = 100;
};

TEST_F(LineCompatibilityDeliveryTest, ReturnDeliversTheSelectedValueByLiteralReceiptAndGivesTheClipboardBack)
{
    ASSERT_TRUE(typeUntilShown(u":smi"_s));
    ASSERT_TRUE(chooseWithReturn());
    EXPECT_EQ(canvas->text(), u"ok 😀"_s);
    EXPECT_TRUE(clipboardIsTheUsers());
    EXPECT_EQ(linesWith(u"event=transaction-completed confirmed=1 recovery=0 recovery_barrier=0 same_destination=1"_s),
              1)
        << unifiedLines().join(u'\n').toStdString();
    EXPECT_EQ(coordinator->handled(), std::nullopt);
    EXPECT_FALSE(coordinator->isPanelVisible());
    EXPECT_EQ(coordinator->model().snapshot, std::nullopt);
    EXPECT_FALSE(notice.isShown());
    EXPECT_EQ(runningPoster(), nullptr) << "the tap ended the transaction";
    // The tap may report the finished request again before it has ended it: that starts nothing.
    ASSERT_TRUE(lastRequest.has_value());
    const QStringList before = unifiedLines();
    report(lastRequest->view, lastRequest);
    EXPECT_EQ(unifiedLines(), before);
    EXPECT_FALSE(coordinator->isPanelVisible());

    // The next query is shown as usual, and Down then Return chooses the second row.
    ASSERT_TRUE(typeUntilShown(u" :smi"_s));
    EXPECT_EQ(canvas->text(), u"ok 😀 :smi"_s);
    world.sim.press(KeyCode::DownArrow);
    ASSERT_TRUE(
        drive([&] { return coordinator->model().snapshot && coordinator->model().snapshot->selectedIndex == 1; }));
    ASSERT_TRUE(chooseWithReturn());
    EXPECT_EQ(canvas->text(), u"ok 😀 😃"_s);
    EXPECT_TRUE(clipboardIsTheUsers());
}

// The user's clipboard is read in the background while the query is shown: a picture another
// application takes seconds to make holds up neither the keys nor the delivery that comes later.
TEST_F(LineCompatibilityDeliveryTest, TheClipboardIsReadWhileTheQueryIsShown)
{
    struct Case {
        const char* name;
        double readTakes;   // seconds the clipboard's owner takes to hand it over
        double returnAfter; // seconds from the panel to Return
        bool confirmed;
    };
    const Case cases[] = {
        {"read before Return", 1.5, 1.6, true},
        {"Return while it is read, answered in time", 0.2, 0, true},
        {"answered after the choice's time", 3.0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        canvas->setText(u"ok "_s);
        setUserClipboard();
        world.sim.pasteboard().setBackgroundReadDelay(c.readTakes);
        const int reads = world.sim.pasteboard().backgroundReadCount();
        ASSERT_TRUE(typeUntilShown(u":smi"_s));
        EXPECT_EQ(world.sim.pasteboard().backgroundReadCount(), reads + 1) << "read once the panel shows";
        if (c.returnAfter > 0)
            drive([] { return false; }, c.returnAfter);
        ASSERT_TRUE(chooseWithReturn() || drive([&] { return coordinator->handled() == std::nullopt; }, 4.0));
        drive([&] { return coordinator->handled() == std::nullopt; }, 4.0);
        EXPECT_EQ(canvas->text(), c.confirmed ? u"ok 😀"_s : u"ok :smi"_s);
        EXPECT_TRUE(clipboardIsTheUsers());
        EXPECT_EQ(world.sim.pasteboard().backgroundReadCount(), reads + 1) << "not read again for the delivery";
        notice.dismiss();
    }
    world.sim.pasteboard().setBackgroundReadDelay(std::nullopt);
}

TEST_F(LineCompatibilityDeliveryTest, WhatTheTapReportsIsShownOnlyWhenItMayBe)
{
    EmojiItem longest; // exactly the longest value a candidate may have
    longest.id = u"odd-long"_s;
    longest.value = QString(LineCompatibilityCoordinator::maximumValueLength, u'x');
    longest.keywords = {u"odd"_s};
    EmojiItem tooLong = longest;
    tooLong.id = u"odd-too-long"_s;
    tooLong.value += u'x';
    EmojiItem control = longest;
    control.id = u"odd-control"_s;
    control.value = u"a\u0007"_s;
    EmojiItem separator = longest;
    separator.id = u"odd-separator"_s;
    separator.value = u"b\u2028"_s;
    coordinator.reset();
    catalog =
        std::make_unique<EmojiCatalog>(*library, preferences, QList<EmojiItem>{tooLong, control, separator, longest});
    makeCoordinator();
    start();
    deliverReports();
    const auto shownLiteral = [&] {
        return coordinator->model().snapshot ? coordinator->model().snapshot->original : u"(none)"_s;
    };

    struct Row {
        const char* name;
        std::function<void()> act;
        std::function<void()> expect;
    };
    ViewState shown;
    const Row rows[] = {
        {"only the safe value within the length limit is offered", [&] { report(viewOf(u":odd"_s)); },
         [&] {
             ASSERT_TRUE(coordinator->displayedCandidates().has_value());
             const QList<Candidate>& candidates = coordinator->displayedCandidates()->candidates;
             ASSERT_EQ(candidates.size(), 1);
             EXPECT_EQ(candidates.first().id, u"odd-long"_s);
         }},
        {"no usable item: the empty view, selected 0", [&] { report(viewOf(u":zzz"_s, 3)); },
         [&] {
             EXPECT_TRUE(coordinator->isPanelVisible());
             ASSERT_TRUE(coordinator->displayedCandidates().has_value());
             EXPECT_TRUE(coordinator->displayedCandidates()->candidates.isEmpty());
             EXPECT_EQ(coordinator->displayedCandidates()->selected, 0);
             EXPECT_EQ(coordinator->model().snapshot->selectedIndex, 0);
         }},
        {"a new view while a transaction runs changes nothing on screen",
         [&] {
             report(viewOf(u":odd"_s));
             shown = *coordinator->displayedCandidates();
             coordinator->setHandled(QUuid::createUuid());
             report(viewOf(u":od"_s));
         },
         [&] {
             EXPECT_EQ(coordinator->displayedCandidates(), shown);
             EXPECT_EQ(shownLiteral(), u":odd"_s);
             EXPECT_TRUE(coordinator->isPanelVisible());
             coordinator->setHandled(std::nullopt);
         }},
        {"a request rejected before is ignored, even with a new view",
         [&] {
             report(viewOf(u":odd"_s));
             Request stale = requestFor(*coordinator->displayedCandidates(), 0);
             stale.value = u"gone"_s; // no longer what the search offers
             stale.view.candidates[0].value = u"gone"_s;
             report(viewOf(u":odd"_s), stale);
             ASSERT_EQ(linesWith(u"phase=candidate outcome=stale-candidate"_s), 1);
             report(viewOf(u":zzz"_s), stale);
         },
         [&] {
             EXPECT_EQ(shownLiteral(), u"(none)"_s) << "the rejected choice's view went, the new one never came";
             EXPECT_FALSE(coordinator->isPanelVisible());
             EXPECT_EQ(linesWith(u"phase=candidate outcome=stale-candidate"_s), 1) << "not rejected again";
         }},
        {"a view of another destination hides the panel and keeps the snapshot",
         [&] {
             report(viewOf(u":odd"_s));
             ViewState elsewhere = viewOf(u":zzz"_s);
             elsewhere.context.focus = QUuid::createUuid();
             report(elsewhere);
         },
         [&] {
             EXPECT_FALSE(coordinator->isPanelVisible());
             EXPECT_EQ(shownLiteral(), u":odd"_s);
             EXPECT_EQ(coordinator->displayedCandidates(), std::nullopt);
         }},
        {"a full-width trigger is no trigger while its form is off", [&] { report(viewOf(u"：odd"_s)); },
         [&] {
             EXPECT_FALSE(coordinator->isPanelVisible());
             EXPECT_EQ(coordinator->model().snapshot, std::nullopt);
         }},
        {"a full-width trigger with its form on",
         [&] {
             AppPreferences::State state = preferences.state();
             state.fullWidthTrigger = true;
             preferences.setState(state);
             report(viewOf(u"：odd"_s));
         },
         [&] {
             EXPECT_TRUE(coordinator->isPanelVisible());
             EXPECT_EQ(shownLiteral(), u"：odd"_s);
         }},
        {"an empty literal clears the editing snapshot and dismisses the tap's view",
         [&] {
             report(viewOf(u":odd"_s));
             ASSERT_TRUE(onTap([&](UnifiedInputTap& tap) { tap.state.view = viewOf(u":odd"_s); }));
             report(viewOf(QString()));
         },
         [&] {
             EXPECT_FALSE(coordinator->isPanelVisible());
             EXPECT_EQ(coordinator->model().snapshot, std::nullopt);
             EXPECT_EQ(coordinator->displayedCandidates(), std::nullopt);
             EXPECT_EQ(tapView(), std::nullopt);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        report(std::nullopt); // nothing shown
        row.act();
        row.expect();
    }
    EXPECT_EQ(linesWith(u"transaction-"_s), 1) << "only the one stale request";
    EXPECT_FALSE(notice.isShown()) << "a stale choice is no value to report";
}

TEST_F(LineCompatibilityDeliveryTest, RequestsThatCannotBeServedAreRefusedBeforeAnythingIsPosted)
{
    struct Row {
        const char* name;
        std::function<void()> act;
        QString rejection; // the log line's phase and outcome
        bool noticeOfTheValue;
    };
    ViewState shown;
    const Row rows[] = {
        {"the chosen candidate is gone from the fresh search",
         [&] {
             report(viewOf(u":smi"_s));
             Request stale = requestFor(*coordinator->displayedCandidates(), 1);
             stale.value = u"🙀"_s;
             stale.view.candidates[1].value = u"🙀"_s;
             report(viewOf(u":smi"_s), stale);
         },
         u"phase=candidate outcome=stale-candidate"_s, false},
        {"the clipboard cannot be captured",
         [&] {
             ASSERT_TRUE(typeUntilShown(u":smi"_s));
             world.sim.pasteboard().setAccessBehavior(Pasteboard::AccessBehavior::AlwaysDeny);
             ASSERT_TRUE(chooseWithReturn());
             world.sim.pasteboard().setAccessBehavior(Pasteboard::AccessBehavior::Default);
         },
         u"phase=clipboard-capture outcome=unavailable"_s, true},
        {"the tap admits it under another lifecycle generation",
         [&] {
             ASSERT_TRUE(typeUntilShown(u":smi"_s));
             returnWithTapHeld();
             const int64_t generation = monitor->ownedLifecycle->load();
             monitor->ownedLifecycle->store(generation + 1); // what the delivery captures
             world.queue.runUntilIdle();                     // the request arrives; admission is asked
             ASSERT_TRUE(coordinator->handled().has_value());
             monitor->ownedLifecycle->store(generation); // the tap admits under its own
             releaseTap();
             ASSERT_TRUE(drive([&] { return !coordinator->handled(); }));
         },
         u"phase=begin-transaction outcome=request-or-generation-rejected"_s, true},
        {"no admission within the request's 0.35 s",
         [&] {
             ASSERT_TRUE(typeUntilShown(u":smi"_s));
             returnWithTapHeld();
             world.queue.runUntilIdle();
             ASSERT_TRUE(coordinator->handled().has_value());
             world.queue.advance(UnifiedInputState::requestWindow + 0.01);
             EXPECT_EQ(coordinator->handled(), std::nullopt) << "withdrawn at the deadline";
             releaseTap();
             settleDesktop();
         },
         u"phase=begin-transaction outcome=request-or-generation-rejected"_s, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        report(std::nullopt);
        canvas->setText(u"ok "_s);
        notice.dismiss();
        world.sim.keyboard().clearDeliveries();
        const int before = linesWith(row.rejection);
        row.act();
        EXPECT_EQ(linesWith(row.rejection), before + 1) << unifiedLines().join(u'\n').toStdString();
        EXPECT_EQ(postedKeyDowns(), 0) << "nothing posted";
        EXPECT_TRUE(clipboardIsTheUsers());
        EXPECT_EQ(coordinator->handled(), std::nullopt);
        EXPECT_EQ(tapRequest(), std::nullopt) << "the tap dropped the proposal";
        EXPECT_EQ(runningPoster(), nullptr) << "no transaction stays on the tap";
        if (row.noticeOfTheValue) {
            EXPECT_EQ(canvas->text(), u"ok :smi"_s) << "the typed text stays";
            EXPECT_EQ(notice.texts(), noticeOf(u"😀"_s));
        } else {
            EXPECT_FALSE(notice.isShown());
        }
    }
    expectNothingLogged({u"😀"_s, u"smi"_s});

    // A refusal of an older view than the one shown leaves the panel as it is.
    report(viewOf(u":smi"_s));
    Request older = requestFor(*coordinator->displayedCandidates(), 0);
    older.value = older.view.candidates[0].value = u"🙀"_s;
    const ViewState newer = viewOf(u":smil"_s);
    report(newer);
    report(newer, older);
    EXPECT_TRUE(coordinator->isPanelVisible());
    EXPECT_EQ(coordinator->model().snapshot->revision, newer.revision);
}

TEST_F(LineCompatibilityDeliveryTest, ALetterTypedDuringADeliveryIsGivenBackAfterTheCleanUpInOrder)
{
    world.sim.keyboard().setPostedEventLatency(0.04); // a slow destination
    ASSERT_TRUE(typeUntilShown(u":smi"_s));
    const int before = ends();
    world.sim.press(KeyCode::Return);
    // The token's selection and copy are on their way to the field.
    ASSERT_TRUE(drive([&] {
        const auto poster = runningPoster();
        return poster && poster->postedChords->load() == 1;
    }));
    ASSERT_EQ(canvas->selection().length, 0);
    world.sim.type(u"q"_s); // taken, and given back once the selection has been collapsed
    ASSERT_TRUE(drive([&] { return ends() > before && !coordinator->handled(); }));
    ASSERT_TRUE(drive([&] { return canvas->text() == u"ok :smiq"_s; }, 0.1)) << canvas->text().toStdString();
    world.sim.type(u"w"_s); // the next letter follows it
    EXPECT_EQ(canvas->text(), u"ok :smiqw"_s);
    EXPECT_EQ(canvas->selection().length, 0);
    // The copy held with the letter landed with it: restored over at the watch's next look.
    EXPECT_TRUE(drive([&] { return clipboardIsTheUsers(); }, 0.05));
    EXPECT_EQ(linesWith(u"event=transaction-completed confirmed=0"_s), 1);
    EXPECT_EQ(notice.texts(), noticeOf(u"😀"_s)) << "the value can still be copied";
    expectNothingLogged({u"qw"_s, u"😀"_s});
}

TEST_F(LineCompatibilityDeliveryTest, AnUnconfirmedLiteralReceiptLeavesTheValueAndWhatWasLostInTheNotice)
{
    struct Row {
        const char* name;
        std::function<void()> arrange;
        QString canvasAfter;
        QList<FallbackRecoveryNotice::Text> texts;
        bool offersClipboard;
    };
    const Row rows[] = {
        // The copy went out without its receipt: whenever it lands it is restored over, and the user's
        // clipboard stays offered meanwhile.
        {"the receipts come too late", [&] { world.sim.keyboard().setPostedEventLatency(0.5); }, u"ok :smi"_s,
         noticeOf(u"😀"_s), true},
        // The field cuts its whole text: that text is on the clipboard for the user and in the notice, whose
        // own copy and restore would overwrite the clipboard; the user's clipboard waits in the notice.
        {"a cut of more than the token",
         [&] { canvas->options.cutWholeText = true; },
         QString(),
         {{FallbackRecoveryNotice::Kind::Moved, u"ok :smi"_s}, {FallbackRecoveryNotice::Kind::NotInserted, u"😀"_s}},
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        world.sim.keyboard().setPostedEventLatency(0.001);
        canvas->options.cutWholeText = false;
        canvas->setText(u"ok "_s);
        setUserClipboard();
        notice.dismiss();
        ASSERT_TRUE(typeUntilShown(u":smi"_s));
        row.arrange();
        ASSERT_TRUE(chooseWithReturn());
        world.sim.keyboard().setPostedEventLatency(0.001);
        drive([] { return false; }, 0.6); // what was posted late arrives
        EXPECT_EQ(canvas->text(), row.canvasAfter);
        EXPECT_EQ(notice.texts(), row.texts);
        EXPECT_EQ(notice.offersClipboardRestore(), row.offersClipboard);
        if (!row.canvasAfter.isEmpty()) {
            EXPECT_TRUE(clipboardIsTheUsers());
        } else {
            EXPECT_EQ(world.sim.pasteboard().contentString(), u"ok :smi"_s) << "the cut text stays for the user";
            EXPECT_TRUE(notice.restorePreviousClipboard());
            EXPECT_TRUE(clipboardIsTheUsers());
            EXPECT_TRUE(notice.copy(0)) << "the field's text is still to be had";
            EXPECT_EQ(world.sim.pasteboard().contentString(), u"ok :smi"_s);
            setUserClipboard();
        }
        EXPECT_TRUE(clipboardIsTheUsers());
        EXPECT_FALSE(coordinator->isPanelVisible());
        expectNothingLogged({u"😀"_s, u"smi"_s});
    }
}

// A destination that stops reading its keys and answering queries just after Return runs the held chords once
// it wakes, long after the delivery ended: whenever they land the clipboard is the user's again, the notice
// offers it back meanwhile, and the next delivery captures the user's clipboard, not the held copy. The parameter
// is how long the destination stays stopped, on a fresh desktop each.
class StoppedDestinationTest : public LineCompatibilityDeliveryTest, public ::testing::WithParamInterface<double> { };

TEST_P(StoppedDestinationTest, AfterReturnItsHeldChordsNeverLeaveTheirCopyOnTheClipboard)
{
    const double stopped = GetParam();
    {
        ASSERT_TRUE(typeUntilShown(u":smi"_s));
        const int before = ends();
        const int unconfirmed = linesWith(u"event=transaction-completed confirmed=0"_s);
        const auto earlier = runningPoster();
        world.sim.press(KeyCode::Return);
        // Stopped: the keys posted from now on wait, and once the token's copy went out every window query
        // times out.
        world.sim.keyboard().setPostedEventLatency(UnifiedInputState::requestWindow + stopped);
        ASSERT_TRUE(drive([&] {
            const auto poster = runningPoster();
            return poster && poster != earlier && poster->postedChords->load() == 1;
        }));
        editor.app->element()->faults.latency[AX::FocusedWindow] = 0.2;
        ASSERT_TRUE(drive([&] { return ends() > before && !coordinator->handled(); }))
            << unifiedLines().join(u'\n').toStdString();
        EXPECT_EQ(linesWith(u"event=transaction-completed confirmed=0"_s), unconfirmed + 1);
        EXPECT_TRUE(notice.offersClipboardRestore());
        EXPECT_TRUE(clipboardIsTheUsers());
        const int64_t atTheEnd = world.sim.pasteboard().changeCount();
        ASSERT_TRUE(drive([&] { return world.sim.pasteboard().changeCount() != atTheEnd; }, stopped + 1.0))
            << "the held copy runs once it wakes";
        world.sim.keyboard().setPostedEventLatency(0.001);
        editor.app->element()->faults.latency.remove(AX::FocusedWindow);
        drive([] { return false; },
              LineCompatibilityCoordinator::unresponsiveRest + UnifiedLiteralTransport::lateAnswerGrace + 0.2);
        EXPECT_FALSE(coordinator->literalTransport().isWatchingLateChords()) << "it answered again";
        EXPECT_TRUE(clipboardIsTheUsers()) << "the held copy was restored over";
        EXPECT_EQ(canvas->text(), u"ok :smi"_s) << "the field holds the token";
        EXPECT_TRUE(notice.offersClipboardRestore());
        EXPECT_EQ(notice.texts(), noticeOf(u"😀"_s));
        // What the next delivery saves is the user's clipboard.
        const auto saved = UnifiedLiteralTransport::ClipboardImage::capture(world.sim.pasteboard());
        ASSERT_TRUE(saved.has_value());
        EXPECT_EQ(saved->items, userClipboardItems());
    }
    expectNothingLogged({u"😀"_s, u"smi"_s});
}

INSTANTIATE_TEST_SUITE_P(Seconds, StoppedDestinationTest, ::testing::Values(0.5, 1.5, 5.0));

// Tracked paste

TEST_F(LineCompatibilityDeliveryTest, InLineTheTokenIsErasedAndTheValuePastedThenTheClipboardComesBack)
{
    const auto field = showLine();
    ASSERT_TRUE(typeUntilShown(u":smi"_s));
    ASSERT_TRUE(chooseWithReturn());
    EXPECT_EQ(field->text(), u"ok 😀"_s);
    EXPECT_EQ(linesWith(u"event=line-tracked outcome=confirmed reason=posted delete_downs=4 posted=1 confirmed=1"_s), 1)
        << unifiedLines().join(u'\n').toStdString();
    ASSERT_TRUE(drive([&] { return clipboardIsTheUsers(); })) << "given back once LINE read the value";
    EXPECT_FALSE(notice.isShown());
    EXPECT_FALSE(coordinator->isPanelVisible());
    EXPECT_EQ(runningPoster(), nullptr);

    // After the completion the next query shows as usual.
    ASSERT_TRUE(typeUntilShown(u" :smi"_s));
    EXPECT_TRUE(coordinator->isPanelVisible());
}

TEST_F(LineCompatibilityDeliveryTest, TrackedPasteEdgeCases)
{
    SimTextField::Options ignoring;
    ignoring.paste = SimTextField::PasteBehavior::Ignore;
    const auto field = showLine(ignoring);
    struct Row {
        const char* name;
        std::function<void()> act;
        std::function<void()> expect;
    };
    const Row rows[] = {
        {"without a window number nothing is captured",
         [&] {
             report(viewOf(u":smi"_s));
             Request request = requestFor(*coordinator->displayedCandidates(), 0);
             request.view.context.windowNumber.reset();
             const int64_t count = world.sim.pasteboard().changeCount();
             report(viewOf(u":smi"_s), request);
             EXPECT_EQ(world.sim.pasteboard().changeCount(), count);
         },
         [&] {
             EXPECT_EQ(linesWith(u"phase=clipboard-capture outcome=unavailable"_s), 1);
             EXPECT_EQ(notice.texts(), noticeOf(u"😀"_s));
         }},
        {"a paste LINE never reads: the erased token, and the value as one that may not have been inserted",
         [&] {
             ASSERT_TRUE(typeUntilShown(u":smi"_s));
             ASSERT_TRUE(chooseWithReturn());
         },
         [&] {
             EXPECT_EQ(field->text(), u"ok "_s);
             EXPECT_EQ(linesWith(u"outcome=postedUnverified"_s), 1) << unifiedLines().join(u'\n').toStdString();
             EXPECT_EQ(notice.texts(), noticeOf(u"😀"_s, u":smi"_s, FallbackRecoveryNotice::Kind::MayNotBeInserted));
             EXPECT_EQ(world.sim.pasteboard().contentString(), u"😀"_s) << "kept a while for a late read";
             // A recovery leaves it there until the read watch gives up.
             monitor->retainUnifiedEvents({typed(u"q"_s)});
             world.queue.runUntilIdle();
             EXPECT_EQ(world.sim.pasteboard().contentString(), u"😀"_s);
             ASSERT_TRUE(drive([&] { return clipboardIsTheUsers(); }, LineTrackedPasteTransport::restoreDeadline));
         }},
        {"an admission after the deadline gives back the clipboard it took over, then refuses",
         [&] {
             ASSERT_TRUE(typeUntilShown(u":smi"_s));
             ASSERT_TRUE(chooseWithReturn()); // unread: the value waits on the clipboard
             ASSERT_EQ(world.sim.pasteboard().contentString(), u"😀"_s);
             ASSERT_TRUE(typeUntilShown(u":smi"_s));
             returnWithTapHeld();
             world.queue.runUntilIdle(); // the capture takes the saved clipboard over
             world.queue.advance(UnifiedInputState::requestWindow + 0.01);
             releaseTap();
             settleDesktop();
         },
         [&] {
             EXPECT_EQ(linesWith(u"phase=begin-transaction outcome=request-or-generation-rejected"_s), 1);
             EXPECT_TRUE(clipboardIsTheUsers()) << "released before the refusal";
             EXPECT_EQ(field->text(), u"ok :smi"_s);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        report(std::nullopt);
        field->setText(u"ok "_s);
        notice.dismiss();
        setUserClipboard();
        row.act();
        row.expect();
        EXPECT_EQ(coordinator->handled(), std::nullopt);
    }
    expectNothingLogged({u"😀"_s, u"smi"_s});
}

// A recovery while LINE has not read the paste yet: the value stays on the clipboard for LINE's late read,
// which pastes the value (never the user's previous clipboard), and the user's clipboard comes back after it.
TEST_F(LineCompatibilityDeliveryTest, ARecoveryWaitsForTheReadOfAnUnreadPaste)
{
    SimTextField::Options slow;
    slow.pasteDelay = LineTrackedPasteTransport::confirmationWindow + 0.5;
    const auto field = showLine(slow);
    ASSERT_TRUE(typeUntilShown(u":smi"_s));
    ASSERT_TRUE(chooseWithReturn());
    ASSERT_EQ(linesWith(u"outcome=postedUnverified"_s), 1) << unifiedLines().join(u'\n').toStdString();
    monitor->retainUnifiedEvents({typed(u"q"_s)});
    world.queue.runUntilIdle();
    EXPECT_EQ(notice.texts(), noticeOf(u"😀"_s, u":smiq"_s, FallbackRecoveryNotice::Kind::MayNotBeInserted))
        << "the erased token, then the recovery's letter";
    EXPECT_EQ(world.sim.pasteboard().contentString(), u"😀"_s) << "LINE has not read it yet";
    ASSERT_TRUE(drive([&] { return field->text() != u"ok "_s; }, 1.0));
    EXPECT_EQ(field->text(), u"ok 😀"_s) << "the late read pasted the value";
    ASSERT_TRUE(drive([&] { return clipboardIsTheUsers(); }, 0.1)) << "given back once read";
    expectNothingLogged({u"😀"_s, u"smi"_s});
}

// Quitting puts the user's clipboard back over whatever the program's deliveries still owe it, before a
// clipboard manager takes what the clipboard holds.
TEST_F(LineCompatibilityDeliveryTest, QuittingGivesBackEveryClipboardStillOwed)
{
    struct Row {
        const char* name;
        std::function<void()> arrange; // ends with something owed
    };
    const Row rows[] = {
        {"a tracked paste LINE has not read",
         [&] {
             SimTextField::Options ignoring;
             ignoring.paste = SimTextField::PasteBehavior::Ignore;
             showLine(ignoring);
             ASSERT_TRUE(typeUntilShown(u":smi"_s));
             ASSERT_TRUE(chooseWithReturn());
             ASSERT_EQ(world.sim.pasteboard().contentString(), u"😀"_s);
         }},
        {"a copy whose receipt never came",
         [&] {
             ASSERT_TRUE(typeUntilShown(u":smi"_s));
             world.sim.keyboard().setPostedEventLatency(60);
             ASSERT_TRUE(chooseWithReturn());
             ASSERT_TRUE(coordinator->literalTransport().isWatchingLateChords());
         }},
        {"a delivery under way, the token's copy on the clipboard",
         [&] {
             ASSERT_TRUE(typeUntilShown(u":smi"_s));
             world.sim.keyboard().setPostedEventLatency(0.1);
             world.sim.press(KeyCode::Return);
             ASSERT_TRUE(drive([&] { return world.sim.pasteboard().contentString() == u":smi"_s; }));
             ASSERT_TRUE(coordinator->handled().has_value());
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        row.arrange();
        if (HasFatalFailure())
            return;
        coordinator->stop();
        EXPECT_TRUE(clipboardIsTheUsers());
        EXPECT_FALSE(coordinator->literalTransport().isWatchingLateChords());
        EXPECT_FALSE(coordinator->trackedTransport().hasPendingRestore());
        if (&row == &rows[std::size(rows) - 1])
            break;
        // A new coordinator for the next row, on a fresh field.
        world.sim.keyboard().setPostedEventLatency(0.001);
        coordinator.reset();
        world.sim.activate(editor.app->pid());
        world.sim.system().setOnScreenWindows({});
        canvas->setText(u"ok "_s);
        setUserClipboard();
        notice.dismiss();
        makeCoordinator();
        start();
        deliverReports();
        pollAndDeliver();
        ASSERT_TRUE(coordinator->lastContext().has_value())
            << toString(coordinator->diagnostics().reason).toStdString();
    }
}

TEST_F(LineCompatibilityDeliveryTest, AnInputSourceSwitchBetweenBackspacesKeepsWhatWasErasedInTheNotice)
{
    const auto field = showLine();
    ASSERT_TRUE(typeUntilShown(u":smi"_s));
    const int before = ends();
    world.sim.press(KeyCode::Return);
    ASSERT_TRUE(drive([&] { return field->text() != u"ok :smi"_s; })) << "a Backspace went out";
    ASSERT_TRUE(world.sim.system().selectInputSource(SimSystem::abcLayout));
    ASSERT_TRUE(drive([&] { return ends() > before && !coordinator->handled(); }));
    settleDesktop();
    ASSERT_EQ(linesWith(u"outcome=partialMutation"_s), 1) << unifiedLines().join(u'\n').toStdString();
    const QString left = field->text();
    ASSERT_TRUE(left.startsWith(u"ok "_s));
    const QString erased = QString(u"ok :smi"_s).mid(left.size());
    EXPECT_FALSE(erased.isEmpty());
    EXPECT_EQ(notice.texts(), noticeOf(u"😀"_s, erased)) << "the erased characters can be typed again";
    EXPECT_TRUE(linesWith(u"delete_downs=%1 posted=0 confirmed=0 recovery=1"_s.arg(erased.size())) == 1);
    EXPECT_TRUE(clipboardIsTheUsers());
    EXPECT_FALSE(coordinator->isPanelVisible());
    EXPECT_EQ(coordinator->model().snapshot, std::nullopt);
    expectNothingLogged({u"😀"_s, u"smi"_s});
}

} // namespace
} // namespace pictokey::testing
