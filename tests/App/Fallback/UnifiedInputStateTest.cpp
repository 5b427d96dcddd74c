// The fallback path's typed-query model: what each key does to the query, the
// acknowledgement a Return needs, the request it makes, the destination and
// trigger rules, and the small records and policies around it.
#include "App/Fallback/UnifiedInputState.h"
#include "Platform/Keyboard.h"

#include <gtest/gtest.h>

namespace pictokey::testing {
namespace {

using Context = UnifiedInputState::Context;
using ViewState = UnifiedInputState::ViewState;
using Transport = UnifiedInputState::Transport;
using Candidate = LineOwnedComposition::Candidate;

constexpr int32_t destinationPid = 77;

Context literalReceipt(int32_t pid = destinationPid, double expires = 100)
{
    Context c;
    c.pid = pid;
    c.window = QUuid::createUuid();
    c.source = QStringLiteral("com.apple.keylayout.US");
    c.focus = QUuid::createUuid();
    c.expires = expires;
    c.focusKnown = true;
    c.transport = Transport::LiteralReceipt;
    return c;
}

const QList<Candidate> twoCandidates{Candidate{QStringLiteral("grin"), QStringLiteral("😀"), QStringLiteral("grin")},
                                     Candidate{QStringLiteral("smile"), QStringLiteral("😃"), QStringLiteral("smile")}};

class UnifiedInputStateTest : public ::testing::Test {
public: // the cases' own steps call the helpers
    void SetUp() override { state.update(destination); }

    // A printable key down as the handler reports it: its US key code, its text.
    bool type(QChar character, double now = 1.0, int32_t pid = destinationPid)
    {
        const auto key = UsKeyboardLayout::keyFor(character);
        return state.key(key ? key->keyCode : 0, QString(character), pid, false, now);
    }
    void type(const QString& text, double now = 1.0)
    {
        for (const QChar c : text)
            EXPECT_FALSE(type(c, now)) << "the query's own keys reach the destination";
    }
    bool press(int64_t code, double now = 1.0, bool shortcut = false, const QString& text = {})
    {
        return state.key(code, text, destinationPid, shortcut, now);
    }
    // The panel shows the open view with these candidates.
    void acknowledge(const QList<Candidate>& candidates, double now)
    {
        ViewState shown = *state.view;
        shown.candidates = candidates;
        state.acknowledge(shown, now);
    }

    Context destination = literalReceipt();
    UnifiedInputState state;
};

TEST_F(UnifiedInputStateTest, TheTriggerAndFiveLettersMakeOneViewWithOneEpochAndARevisionPerKey)
{
    EXPECT_FALSE(type(QChar(u':')));
    ASSERT_TRUE(state.view);
    const QUuid epoch = state.view->epoch;
    int revision = state.revision;
    for (const QChar c : QStringLiteral("smile")) {
        EXPECT_FALSE(type(c));
        EXPECT_EQ(state.revision, ++revision);
        EXPECT_EQ(state.view->revision, revision);
        EXPECT_EQ(state.view->epoch, epoch);
    }
    EXPECT_EQ(state.view->literal, QStringLiteral(":smile"));
    EXPECT_EQ(state.view->context, destination);
    EXPECT_TRUE(state.view->candidates.isEmpty());
}

TEST_F(UnifiedInputStateTest, TheFortyFirstCharacterResetsTheQueryAndPasses)
{
    type(QStringLiteral(":") + QString(39, u'a'));
    ASSERT_TRUE(state.view);
    EXPECT_EQ(state.view->literal.size(), 40);
    EXPECT_FALSE(type(QChar(u'a')));
    EXPECT_FALSE(state.view);
}

TEST_F(UnifiedInputStateTest, TextThatCannotBeAQueryResetsIt)
{
    const struct {
        const char* name;
        int64_t code;
        QString text;
    } cases[] = {
        {"a space", KeyCode::Space, QStringLiteral(" ")},
        {"an accented letter", KeyCode::E, QStringLiteral("é")},
        {"input-method text", KeyCode::A, QStringLiteral("你")},
        {"a key without text", KeyCode::Home, QString()},
        {"a function key's character", KeyCode::LeftArrow, QStringLiteral("\uF702")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        type(QStringLiteral(":sm"));
        const int revision = state.revision;
        EXPECT_FALSE(press(c.code, 1.0, false, c.text));
        EXPECT_FALSE(state.view);
        EXPECT_EQ(state.revision, revision + 1);
    }
}

TEST_F(UnifiedInputStateTest, DeleteRemovesOneCharacterAndOnTheTriggerAloneEndsTheQuery)
{
    type(QStringLiteral(":sm"));
    const QUuid epoch = state.view->epoch;
    EXPECT_FALSE(press(KeyCode::Delete));
    EXPECT_EQ(state.view->literal, QStringLiteral(":s"));
    EXPECT_EQ(state.view->epoch, epoch);
    EXPECT_FALSE(press(KeyCode::Delete));
    EXPECT_FALSE(press(KeyCode::Delete)); // the trigger itself
    EXPECT_FALSE(state.view);
}

TEST_F(UnifiedInputStateTest, DownAndUpWrapAroundTheCandidatesAndNeedAFreshAcknowledgement)
{
    type(QStringLiteral(":smi"));
    acknowledge(twoCandidates, 1.0);
    EXPECT_TRUE(press(KeyCode::DownArrow));
    EXPECT_EQ(state.view->selected, 1);
    EXPECT_FALSE(state.ack);
    EXPECT_TRUE(press(KeyCode::DownArrow));
    EXPECT_EQ(state.view->selected, 0);
    EXPECT_TRUE(press(KeyCode::UpArrow));
    EXPECT_EQ(state.view->selected, 1);
}

TEST_F(UnifiedInputStateTest, ReturnChoosesOnlyOnAnAcknowledgementYoungerThanAFifthOfASecond)
{
    const struct {
        double age;
        bool chooses;
    } cases[] = {{0.0, true}, {0.19, true}, {0.2, false}, {0.25, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.age);
        state = UnifiedInputState();
        state.update(destination);
        type(QStringLiteral(":smi"), 0);
        acknowledge(twoCandidates, 0);              // at 0, so that the ages compare exactly
        EXPECT_TRUE(press(KeyCode::Return, c.age)); // swallowed either way
        EXPECT_EQ(state.request.has_value(), c.chooses);
        EXPECT_TRUE(state.held.contains(KeyCode::Return));
        if (c.chooses) {
            EXPECT_EQ(state.request->value, QStringLiteral("😀"));
            EXPECT_EQ(state.request->deadline, c.age + 0.35);
        }
    }
}

TEST_F(UnifiedInputStateTest, AfterAStaleAcknowledgementTheNextReturnChoosesOnceTheViewIsAcknowledgedAgain)
{
    type(QStringLiteral(":smi"));
    acknowledge(twoCandidates, 1.0);
    EXPECT_TRUE(press(KeyCode::Return, 1.25));
    EXPECT_FALSE(state.request);
    EXPECT_TRUE(press(KeyCode::Return, 1.26)); // a repeat of the held key: nothing happens
    EXPECT_FALSE(state.request);
    state.held.clear(); // its key-up (the handler)
    acknowledge(twoCandidates, 1.3);
    EXPECT_TRUE(press(KeyCode::Return, 1.35));
    EXPECT_TRUE(state.request);
}

TEST_F(UnifiedInputStateTest, ReturnOnAnAcknowledgedViewWithoutCandidatesIsTheUsersAndPasses)
{
    // "see you at 10:30" then Return: the panel shows no match, and the message must still go.
    type(QStringLiteral(":30"));
    acknowledge({}, 1.0);
    const int revision = state.revision;
    EXPECT_FALSE(press(KeyCode::Return, 1.05));
    EXPECT_FALSE(state.view);
    EXPECT_FALSE(state.request);
    EXPECT_TRUE(state.held.isEmpty());
    EXPECT_EQ(state.revision, revision + 1);
    EXPECT_FALSE(press(KeyCode::KeypadEnter, 1.1)); // no query is open any more

    // Before the panel has shown the view, a Return is still taken.
    type(QStringLiteral(":30"));
    EXPECT_TRUE(press(KeyCode::KeypadEnter, 1.2));
    EXPECT_TRUE(state.view);
    EXPECT_FALSE(state.request);
}

TEST_F(UnifiedInputStateTest, EscapeIsTakenOnlyWhileAQueryIsOpen)
{
    EXPECT_FALSE(press(KeyCode::Escape));
    type(QStringLiteral(":s"));
    EXPECT_TRUE(press(KeyCode::Escape));
    EXPECT_FALSE(state.view);
}

TEST_F(UnifiedInputStateTest, ASecondTriggerStartsANewEpoch)
{
    type(QStringLiteral(":smi"));
    const QUuid epoch = state.view->epoch;
    EXPECT_FALSE(type(QChar(u':')));
    EXPECT_NE(state.view->epoch, epoch);
    EXPECT_EQ(state.view->literal, QStringLiteral(":"));
}

TEST_F(UnifiedInputStateTest, AShortcutAnotherProcessAnExpiredOrNativeDestinationResetTheQuery)
{
    const struct {
        const char* name;
        std::function<void(UnifiedInputStateTest&)> act;
    } cases[] = {
        {"a shortcut", [](UnifiedInputStateTest& t) { EXPECT_FALSE(t.press(KeyCode::V, 1.0, true, "v")); }},
        {"another process", [](UnifiedInputStateTest& t) { EXPECT_FALSE(t.type(QChar(u'l'), 1.0, 78)); }},
        {"an expired destination", [](UnifiedInputStateTest& t) { EXPECT_FALSE(t.type(QChar(u'l'), 100.01)); }},
        {"no destination",
         [](UnifiedInputStateTest& t) {
             t.state.context.reset();
             EXPECT_FALSE(t.type(QChar(u'l')));
         }},
        {"a native query destination",
         [](UnifiedInputStateTest& t) {
             t.state.context->transport = Transport::LineNativeQuery;
             EXPECT_FALSE(t.press(KeyCode::Return));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        state = UnifiedInputState();
        state.update(destination);
        type(QStringLiteral(":sm"));
        c.act(*this);
        EXPECT_FALSE(state.view);
    }
}

TEST_F(UnifiedInputStateTest, TheRequestCarriesTheOtherTriggerFormOnlyWhenFullWidthIsAllowed)
{
    const QString full = TriggerSet::fullWidth(QStringLiteral(":"));
    const struct {
        bool allowsFullWidth;
        QString literal;
        std::optional<QString> variant;
    } cases[] = {
        {true, full + QStringLiteral("abc"), QStringLiteral(":abc")},
        {true, QStringLiteral(":abc"), full + QStringLiteral("abc")},
        {false, QStringLiteral(":abc"), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.literal.toStdString());
        state = UnifiedInputState();
        state.setTriggers(TriggerSet{QStringLiteral(":"), c.allowsFullWidth});
        state.update(destination);
        type(c.literal);
        ASSERT_TRUE(state.view);
        acknowledge(twoCandidates, 1.0);
        ASSERT_TRUE(press(KeyCode::Return, 1.1));
        ASSERT_TRUE(state.request);
        EXPECT_EQ(state.request->allowedTriggerVariant, c.variant);
        EXPECT_EQ(state.request->view.literal, c.literal);
    }
}

TEST_F(UnifiedInputStateTest, AnUpdateKeepsTheQueryForTheSameDestinationOnly)
{
    type(QStringLiteral(":sm"));
    Context later = destination;
    later.expires += 5;
    later.focusKnown = false;
    state.update(later);
    EXPECT_TRUE(state.view);
    EXPECT_TRUE(destination.matches(later));
    EXPECT_FALSE(destination == later);

    const struct {
        const char* name;
        std::function<void(Context&)> change;
    } changes[] = {
        {"focus", [](Context& c) { c.focus = QUuid::createUuid(); }},
        {"window", [](Context& c) { c.window = QUuid::createUuid(); }},
        {"input source", [](Context& c) { c.source = QStringLiteral("com.apple.keylayout.ABC"); }},
        {"physical epoch", [](Context& c) { c.physicalEpoch = 9; }},
        {"window number", [](Context& c) { c.windowNumber = 3; }},
        {"transport", [](Context& c) { c.transport = Transport::LineTrackedPaste; }},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.name);
        state.update(later);
        type(QStringLiteral(":sm"));
        Context other = later;
        c.change(other);
        EXPECT_FALSE(later.matches(other));
        state.update(other);
        EXPECT_FALSE(state.view);
    }
    state.update(later);
    type(QStringLiteral(":sm"));
    state.update(std::nullopt);
    EXPECT_FALSE(state.view);
}

TEST_F(UnifiedInputStateTest, AcknowledgementsAndSelectionsOfAnotherViewOrDuringARequestAreIgnored)
{
    type(QStringLiteral(":smi"));
    ViewState other = *state.view;
    other.literal = QStringLiteral(":smil");
    other.candidates = twoCandidates;
    state.acknowledge(other, 1.0);
    EXPECT_FALSE(state.ack);
    acknowledge(twoCandidates, 1.0);
    ASSERT_TRUE(press(KeyCode::Return, 1.1));
    const auto request = state.request;
    state.select(1);
    acknowledge(twoCandidates, 1.2);
    EXPECT_EQ(state.request, request);
    EXPECT_EQ(state.view->selected, 0);
    EXPECT_FALSE(state.rejectProposal(QUuid::createUuid()));
    EXPECT_TRUE(state.rejectProposal(request->id));
    EXPECT_FALSE(state.view);
}

TEST_F(UnifiedInputStateTest, ATriggerChangeDropsAQueryThatNoLongerStartsWithAnAcceptedTrigger)
{
    type(QStringLiteral(":sm"));
    state.setTriggers(TriggerSet{QStringLiteral(":"), true});
    EXPECT_TRUE(state.view);
    state.setTriggers(TriggerSet{QStringLiteral(";"), false});
    EXPECT_FALSE(state.view);
}

TEST(UnifiedInputStateRequest, MatchesAFreshSearchThatStillOffersTheChosenValue)
{
    UnifiedInputState::Request request;
    request.view.literal = QStringLiteral(":smi");
    request.view.candidates = twoCandidates;
    request.view.selected = 1;
    request.value = QStringLiteral("😃");
    EXPECT_TRUE(request.matches(QStringLiteral(":smi"), twoCandidates));
    EXPECT_FALSE(request.matches(QStringLiteral(":smil"), twoCandidates));
    EXPECT_FALSE(request.matches(QStringLiteral(":smi"), {twoCandidates[0]}));
    EXPECT_FALSE(
        request.matches(QStringLiteral(":smi"), {Candidate{QStringLiteral("smile"), QStringLiteral("🙂"), {}}}));
    request.view.selected = 2;
    EXPECT_FALSE(request.matches(QStringLiteral(":smi"), twoCandidates));
}

TEST(UnifiedInputStateTransport, FollowsTheApplicationAndTheTypeOfItsInputSource)
{
    const struct {
        std::optional<InputSourceType> type;
        std::optional<Transport> line;
        std::optional<Transport> other;
    } cases[] = {
        {std::nullopt, std::nullopt, std::nullopt},
        {InputSourceType::KeyboardLayout, Transport::LineTrackedPaste, Transport::LiteralReceipt},
        {InputSourceType::KeyboardInputMode, Transport::LineNativeQuery, std::nullopt},
        {InputSourceType::KeyboardInputMethodWithoutModes, Transport::LineNativeQuery, std::nullopt},
        {InputSourceType::KeyboardInputMethodModeEnabled, Transport::LineNativeQuery, std::nullopt},
        {InputSourceType::Other, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UnifiedInputState::fallbackTransport(true, c.type), c.line);
        EXPECT_EQ(UnifiedInputState::fallbackTransport(false, c.type), c.other);
    }
}

TEST(UnifiedFocusObservationPolicy, RenewsTheFocusForANewElementAWindowChangeOrAChangedReadability)
{
    using Focus = UnifiedFocusObservationPolicy::Focus;
    const struct {
        const char* name;
        UnifiedFocusObservationPolicy before;
        bool windowChanged;
        Focus focus;
        bool readable;
        bool renews;
        UnifiedFocusObservationPolicy after;
    } cases[] = {
        {"a new window", {true, true}, true, Focus::Same, true, true, {false, false}},
        {"the element went", {true, true}, false, Focus::None, false, true, {false, false}},
        {"still no element", {false, false}, false, Focus::None, false, false, {false, false}},
        {"the same element", {true, true}, false, Focus::Same, true, false, {true, true}},
        {"the same element, now unreadable", {true, true}, false, Focus::Same, false, true, {true, false}},
        {"an element after none", {false, false}, false, Focus::Same, false, true, {true, false}},
        {"another element", {true, true}, false, Focus::Other, true, true, {true, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UnifiedFocusObservationPolicy policy = c.before;
        EXPECT_EQ(policy.observe(c.windowChanged, c.focus, c.readable), c.renews);
        EXPECT_EQ(policy, c.after);
    }
}

TEST(UnifiedUnknownSelectionMarker, ALateCompletionNeverClosesANewerEpisode)
{
    UnifiedUnknownSelectionMarker marker;
    marker.arm();
    marker.arm(); // an open episode keeps its number
    EXPECT_EQ(marker.pending->load(), 1);
    marker.disarm();
    marker.arm();
    marker.disarm();
    marker.arm();
    EXPECT_EQ(marker.pending->load(), 3);
    const int64_t third = marker.pending->load();
    marker.disarm();
    marker.arm(); // episode 4 opens before episode 3's clean-up completes
    EXPECT_FALSE(marker.disarmIfCurrent(third));
    EXPECT_TRUE(marker.isPending());
    EXPECT_EQ(marker.pending->load(), 4);
    EXPECT_TRUE(marker.disarmIfCurrent(4));
    EXPECT_FALSE(marker.isPending());
}

TEST(LineOwnedCompositionRecords, ACandidateIsSafeWithoutControlOrSeparatorCharacters)
{
    const struct {
        QString value;
        bool safe;
    } cases[] = {
        {QString(), true},
        {QStringLiteral("👩\u200D💻\uFE0F"), true},
        {QStringLiteral("(＾▽＾)"), true},
        {QStringLiteral("a\tb"), false},
        {QStringLiteral("a\nb"), false},
        {QStringLiteral("a\u007Fb"), false},
        {QStringLiteral("a\u0085b"), false},
        {QStringLiteral("a\u2028b"), false},
        {QStringLiteral("a\u2029b"), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Candidate::safe(c.value), c.safe) << c.value.toStdString();
    EXPECT_NE((Candidate{"a", "v", "t"}), (Candidate{"a", "v", "u"}));
}

} // namespace
} // namespace pictokey::testing
