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
    QList<FallbackRecoveryNotice::Text> noticeOf(const QString& value, const QString& erased = QString()) const
    {
        QList<FallbackRecoveryNotice::Text> texts{{FallbackRecoveryNotice::Kind::NotInserted, value}};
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

} // namespace
} // namespace pictokey::testing
