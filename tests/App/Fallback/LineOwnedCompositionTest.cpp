// The owned composition with a destination supplied by the test (nothing in
// the program supplies one): the session a ":" opens in LINE, what it keeps,
// when Return commits, every way it stops, and what it declares to the tap.
#include "App/Fallback/LineOwnedCompositionTap.h"
#include "App/OwnEventMarkers.h"
#include "Data/L10n.h"
#include "Foundation/Bundle.h"

#include <gtest/gtest.h>

namespace pictokey::testing {
namespace {

using Candidate = LineOwnedComposition::Candidate;
using Messages = LineOwnedComposition::Messages;
using Phase = LineOwnedComposition::Phase;

constexpr int32_t ownPid = 4000;
constexpr int32_t linePid = 90;

KeyEvent keyEvent(EventType type, int64_t code, const QString& text = {}, EventFlags flags = 0, int32_t pid = linePid)
{
    KeyEvent event;
    event.type = type;
    event.keyCode = code;
    event.text = text;
    event.flags = flags;
    event.targetPid = pid;
    return event;
}

class LineOwnedCompositionTest : public ::testing::Test {
public: // the cases' own steps call the helpers
    LineOwnedCompositionTest() { supply(); }

    void supply(double expiresAt = 100)
    {
        tap.linePID = linePid;
        tap.state.context =
            LineOwnedComposition::Context{linePid, window, QStringLiteral("com.apple.keylayout.US"), expiresAt};
    }
    // Key down of the character's US key; its result.
    bool down(QChar character, double now = 1.0, int32_t pid = linePid)
    {
        const auto key = UsKeyboardLayout::keyFor(character);
        return tap.receive(
            EventType::KeyDown,
            keyEvent(EventType::KeyDown, key->keyCode, QString(character), key->shift ? EventFlag::Shift : 0, pid),
            now);
    }
    bool press(int64_t code, double now = 1.0, EventFlags flags = 0, const QString& text = {})
    {
        return tap.receive(EventType::KeyDown, keyEvent(EventType::KeyDown, code, text, flags), now);
    }
    bool release(int64_t code, double now = 1.0)
    {
        return tap.receive(EventType::KeyUp, keyEvent(EventType::KeyUp, code), now);
    }
    void typeKeyword(const QString& text)
    {
        for (const QChar c : text) {
            EXPECT_TRUE(down(c)) << "the session keeps its keyword";
            release(UsKeyboardLayout::keyFor(c)->keyCode);
        }
    }
    LineOwnedComposition::Snapshot snapshot() const { return *tap.state.snapshot(); }
    void acknowledge(const QList<Candidate>& candidates, double now)
    {
        const auto s = snapshot();
        tap.state.acknowledge(s.epoch, s.revision, candidates, now);
    }

    QUuid window = QUuid::createUuid();
    LineOwnedCompositionTap tap{ownPid};
};

const QList<Candidate> twoCandidates{Candidate{QStringLiteral("grin"), QStringLiteral("😀"), QStringLiteral("grin")},
                                     Candidate{QStringLiteral("smile"), QStringLiteral("😃"), QStringLiteral("smile")}};

TEST_F(LineOwnedCompositionTest, AColonTypedIntoTheDestinationOpensASessionAndItsKeyUpIsSwallowed)
{
    EXPECT_TRUE(down(QChar(u':')));
    const auto s = snapshot();
    EXPECT_EQ(s.phase, Phase::Editing);
    EXPECT_EQ(s.original, QStringLiteral(":"));
    EXPECT_EQ(s.query, QString());
    EXPECT_EQ(s.message, Messages::typeKeyword);
    EXPECT_EQ(s.context, *tap.state.context);
    EXPECT_TRUE(release(KeyCode::Semicolon));
    EXPECT_FALSE(release(KeyCode::Semicolon)); // once
}

TEST_F(LineOwnedCompositionTest, NoSessionOpensWithoutAUsableDestination)
{
    const struct {
        const char* name;
        std::function<void(LineOwnedCompositionTest&)> arrange;
        double now;
    } cases[] = {
        {"no LINE process named", [](LineOwnedCompositionTest& t) { t.tap.linePID.reset(); }, 1.0},
        {"no destination",
         [](LineOwnedCompositionTest& t) {
             t.tap.linePID.reset();
             t.tap.state.context.reset();
         },
         1.0},
        {"another layout",
         [](LineOwnedCompositionTest& t) {
             t.tap.state.context->sourceID = QStringLiteral("com.apple.keylayout.Dvorak");
         },
         1.0},
        {"an expired destination", [](LineOwnedCompositionTest&) {}, 100.5},
        {"another process",
         [](LineOwnedCompositionTest& t) {
             t.tap.linePID = 91;
             t.tap.state.context->pid = 91;
         },
         1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        supply();
        c.arrange(*this);
        EXPECT_FALSE(down(QChar(u':'), c.now));
        EXPECT_FALSE(tap.state.hasSession());
        EXPECT_FALSE(release(KeyCode::Semicolon));
    }
}

TEST_F(LineOwnedCompositionTest, ThirtyNineKeywordCharactersFillTheOriginalAndTheFortiethIsLeftToLine)
{
    down(QChar(u':'));
    typeKeyword(QString(39, u'a'));
    EXPECT_EQ(snapshot().original.size(), 40);
    EXPECT_EQ(snapshot().message, Messages::updating);
    EXPECT_FALSE(down(QChar(u'a')));
    EXPECT_EQ(snapshot().phase, Phase::Retained);
    EXPECT_EQ(snapshot().message, Messages::limit);
    EXPECT_EQ(snapshot().original.size(), 40);
    // Return is protected: LINE must not send the half-typed keyword.
    EXPECT_TRUE(press(KeyCode::Return));
    EXPECT_EQ(snapshot().message, Messages::notReady);
}

TEST_F(LineOwnedCompositionTest, ASpaceIsKeptAndStopsTheSessionWithReturnProtected)
{
    down(QChar(u':'));
    typeKeyword(QStringLiteral("ab"));
    EXPECT_TRUE(down(QChar(u' ')));
    EXPECT_EQ(snapshot().original, QStringLiteral(":ab "));
    EXPECT_EQ(snapshot().phase, Phase::Retained);
    EXPECT_EQ(snapshot().message, Messages::notKeyword);
    EXPECT_TRUE(press(KeyCode::Return));
    EXPECT_EQ(snapshot().message, Messages::notReady);
    EXPECT_TRUE(release(KeyCode::Return));
    EXPECT_FALSE(down(QChar(u'x'))); // typing goes to LINE again
}

TEST_F(LineOwnedCompositionTest, ReturnCommitsOnlyWithinTheAcknowledgementWindow)
{
    const struct {
        double age;
        bool commits;
    } cases[] = {{0.0, true}, {0.18, true}, {0.2, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.age);
        tap.state = LineOwnedComposition();
        supply();
        down(QChar(u':'));
        typeKeyword(QStringLiteral("smi"));
        acknowledge(twoCandidates, 0.9);
        press(KeyCode::DownArrow);
        acknowledge(twoCandidates, 1.0);
        EXPECT_TRUE(press(KeyCode::Return, 1.0 + c.age));
        const auto s = snapshot();
        EXPECT_EQ(s.pendingCommit.has_value(), c.commits);
        EXPECT_EQ(s.phase, Phase::Editing);
        if (c.commits) {
            EXPECT_EQ(s.message, Messages::verifying);
            EXPECT_EQ(s.pendingCommit->value, QStringLiteral("😃"));
            EXPECT_EQ(s.pendingCommit->candidateID, QStringLiteral("smile"));
            EXPECT_EQ(s.pendingCommit->epoch, s.epoch);
            EXPECT_EQ(s.pendingCommit->revision, s.revision);
            EXPECT_DOUBLE_EQ(s.pendingCommit->deadline, 1.0 + c.age + 0.12);
        } else {
            EXPECT_EQ(s.message, Messages::notReady);
        }
        // A second Return while the first is held changes nothing.
        EXPECT_TRUE(press(KeyCode::Return, 1.05 + c.age));
        EXPECT_EQ(snapshot(), s);
        EXPECT_TRUE(release(KeyCode::Return));
    }
}

TEST_F(LineOwnedCompositionTest, TheArrowsMoveTheSelectionWithoutWrappingAround)
{
    down(QChar(u':'));
    typeKeyword(QStringLiteral("smi"));
    acknowledge(twoCandidates, 1.0);
    EXPECT_TRUE(press(KeyCode::UpArrow));
    EXPECT_EQ(snapshot().selectedIndex, 0);
    acknowledge(twoCandidates, 1.0);
    EXPECT_TRUE(press(KeyCode::DownArrow));
    EXPECT_TRUE(press(KeyCode::DownArrow));
    EXPECT_EQ(snapshot().selectedIndex, 1);
}

TEST_F(LineOwnedCompositionTest, DeleteAfterTheColonAloneEndsTheSession)
{
    down(QChar(u':'));
    typeKeyword(QStringLiteral("a"));
    EXPECT_TRUE(press(KeyCode::Delete));
    EXPECT_EQ(snapshot().original, QStringLiteral(":"));
    EXPECT_TRUE(press(KeyCode::Delete));
    EXPECT_FALSE(tap.state.hasSession());
    EXPECT_TRUE(release(KeyCode::Delete));
}

TEST_F(LineOwnedCompositionTest, EveryInterruptionKeepsTheTypedTextWithItsReason)
{
    const struct {
        const char* name;
        std::function<bool(LineOwnedCompositionTest&)> act;
        bool swallowed;
        QString message;
        bool protectsReturn;
    } cases[] = {
        {"Escape", [](LineOwnedCompositionTest& t) { return t.press(KeyCode::Escape); }, true, Messages::cancelled,
         false},
        {"a click elsewhere",
         [](LineOwnedCompositionTest& t) {
             return t.tap.receive(EventType::LeftMouseDown, keyEvent(EventType::LeftMouseDown, 0, {}, 0, 55), 1.0);
         },
         false, Messages::focusMoved, false},
        {"a modifier change",
         [](LineOwnedCompositionTest& t) {
             return t.tap.receive(EventType::FlagsChanged,
                                  keyEvent(EventType::FlagsChanged, KeyCode::Command, {}, EventFlag::Command), 1.0);
         },
         false, Messages::shortcutOrSourceSwitch, false},
        {"a shortcut", [](LineOwnedCompositionTest& t) { return t.press(KeyCode::V, 1.0, EventFlag::Command, "v"); },
         false, Messages::shortcut, false},
        {"Tab", [](LineOwnedCompositionTest& t) { return t.press(KeyCode::Tab, 1.0, 0, "\t"); }, false,
         Messages::shortcut, false},
        {"an unknown key", [](LineOwnedCompositionTest& t) { return t.press(130); }, false, Messages::unknownKey,
         false},
        {"another process", [](LineOwnedCompositionTest& t) { return t.down(QChar(u'a'), 1.0, 55); }, false,
         Messages::leftLine, false},
        {"a navigation key", [](LineOwnedCompositionTest& t) { return t.press(KeyCode::Home); }, false,
         Messages::navigation, false},
        {"input-method text", [](LineOwnedCompositionTest& t) { return t.press(KeyCode::A, 1.0, 0, "你"); }, false,
         Messages::navigation, false},
        {"an expired destination", [](LineOwnedCompositionTest& t) { return t.down(QChar(u'a'), 100.5); }, false,
         Messages::verificationExpired, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tap.state = LineOwnedComposition();
        supply();
        down(QChar(u':'));
        typeKeyword(QStringLiteral("ab"));
        const int revision = snapshot().revision;
        EXPECT_EQ(c.act(*this), c.swallowed);
        const auto s = snapshot();
        EXPECT_EQ(s.phase, Phase::Retained);
        EXPECT_EQ(s.message, c.message);
        EXPECT_EQ(s.original, QStringLiteral(":ab"));
        EXPECT_EQ(s.revision, revision + 1);
        EXPECT_EQ(press(KeyCode::Return, 1.0), c.protectsReturn);
        release(KeyCode::Return);
    }
}

TEST_F(LineOwnedCompositionTest, AClickInTheProgramsOwnPanelChangesNothing)
{
    down(QChar(u':'));
    const auto before = snapshot();
    EXPECT_FALSE(tap.receive(EventType::LeftMouseDown, keyEvent(EventType::LeftMouseDown, 0, {}, 0, ownPid), 1.0));
    EXPECT_EQ(snapshot(), before);
}

TEST_F(LineOwnedCompositionTest, RetiringKeepsTheTextAndForgetsTheDestination)
{
    down(QChar(u':'));
    typeKeyword(QStringLiteral("smi"));
    tap.receive(EventType::TapDisabledByTimeout, keyEvent(EventType::TapDisabledByTimeout, 0), 1.0);
    const auto s = snapshot();
    EXPECT_EQ(s.phase, Phase::Retained);
    EXPECT_EQ(s.original, QStringLiteral(":smi"));
    EXPECT_EQ(s.message, Messages::retired);
    EXPECT_FALSE(tap.state.context);
    EXPECT_FALSE(press(KeyCode::Return)); // not protected after the run
}

TEST_F(LineOwnedCompositionTest, EventsWithTheOwnedCompositionMarkerPassUntouched)
{
    KeyEvent marked = keyEvent(EventType::KeyDown, KeyCode::Semicolon, QStringLiteral(":"), EventFlag::Shift);
    marked.sourceUserData = OwnEventMarker::ownedComposition;
    EXPECT_FALSE(tap.receive(EventType::KeyDown, marked, 1.0));
    EXPECT_FALSE(tap.state.hasSession());
}

TEST_F(LineOwnedCompositionTest, DeclaresTheKeysItMayTakeNext)
{
    // The ":" of the layouts a session opens on.
    EXPECT_TRUE(tap.swallowableKeys().contains(KeyCode::Semicolon, EventFlag::Shift));
    EXPECT_FALSE(tap.swallowableKeys().allKeys);
    down(QChar(u':'));
    EXPECT_TRUE(tap.swallowableKeys().allKeys); // the keyword is kept whatever is typed
    typeKeyword(QStringLiteral("a"));
    down(QChar(u' '));
    const SwallowableKeys retained = tap.swallowableKeys();
    EXPECT_FALSE(retained.allKeys);
    EXPECT_TRUE(retained.contains(KeyCode::Return, 0));
    EXPECT_TRUE(retained.contains(KeyCode::Space, EventFlag::Shift)); // its key-up is still owed
    tap.state = LineOwnedComposition();
    EXPECT_EQ(tap.swallowableKeys(), SwallowableKeys());
}

TEST(LineOwnedCompositionMessages, EveryStatusLineHasAnEnglishRow)
{
    const QString language = L10n::identifier();
    L10n::configure(QStringLiteral("en"), Bundle::main());
    for (const QString& key : Messages::all())
        EXPECT_NE(L10n::tr(key), key) << key.toStdString();
    L10n::configure(language, Bundle::main());
}

} // namespace
} // namespace pictokey::testing
