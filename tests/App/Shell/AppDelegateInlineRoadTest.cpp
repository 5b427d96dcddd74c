// The inline road from the tap to the personal library on the simulated
// desktop: keys typed by the user reach the started keyboard monitor, whose
// reports drive the probing cycle, the highlight, the commit and the use
// record. The tap runs on its own thread; the rest on the virtual clock.
#include "AppDelegateTestSupport.h"

#include "Platform/Sim/SimKeyboard.h"
#include "Platform/Sim/SimPasteboard.h"
#include "Platform/Sim/SimServices.h"
#include "Platform/Sim/SimSystem.h"

#include <QElapsedTimer>
#include <QThread>

using namespace Qt::StringLiterals;

namespace pictokey::testing {
namespace {

class AppDelegateInlineRoad : public AppDelegateFixture {
protected:
    AppDelegateInlineRoad()
    {
        openEditor(QString());
        EXPECT_TRUE(monitor->start(false));
        drain();
    }
    ~AppDelegateInlineRoad() override
    {
        {
            std::lock_guard lock(monitor->lock());
            monitor->setDesiredWhileLocked(false);
            monitor->retireWhileLocked(u"stopped"_s);
        }
        settle([this] { return !monitor->status().hasWorker; });
    }

    // Runs the virtual queue and lets the tap thread catch up, for a moment of real time.
    bool settle(const std::function<bool()>& condition, double seconds = 5.0)
    {
        return world.settle(condition, seconds);
    }
    void drain(double seconds = 0.03)
    {
        settle([] { return false; }, seconds);
    }

    // Virtual time passes with the tap thread kept in step.
    void wait(double seconds)
    {
        for (double left = seconds; left > 1e-9; left -= 0.01) {
            world.queue.advance(std::min(0.01, left));
            drain(0.002);
        }
    }

    // The user types, one key every 60 ms.
    void type(const QString& text)
    {
        for (const QChar ch : text) {
            world.sim.type(QString(ch));
            drain();
            wait(0.06);
        }
    }
    void press(int64_t keyCode)
    {
        world.sim.press(keyCode);
        drain();
    }

    std::optional<KeyboardMonitor::ReturnHold> returnHold() const
    {
        std::lock_guard lock(monitor->lock());
        return monitor->returnHoldWhileLocked();
    }
};

TEST_F(AppDelegateInlineRoad, DownAndReturnReplaceTheTokenWithTheSecondCandidateAndRecordItsUse)
{
    world.sim.pasteboard().setString(u"the user's clipboard"_s);
    type(u"ci :smi"_s);
    ASSERT_TRUE(delegate->inlineSession());
    EXPECT_FALSE(delegate->initialInlineTrigger().currentID) << "the trigger is disarmed once the panel opened";
    EXPECT_TRUE(panel->visible);
    const EmojiItem second = delegate->inlineSession()->matches.items.at(1);

    press(KeyCode::DownArrow);
    EXPECT_EQ(delegate->inlineSession()->selectedIndex, 1);
    EXPECT_EQ(editor.field->text(), u"ci :smi"_s) << "the field never saw Down";
    press(KeyCode::Return);
    wait(1.0);

    EXPECT_EQ(editor.field->text(), u"ci "_s + second.value);
    EXPECT_EQ(editor.field->selection(), (TextRange{3 + second.value.size(), 0}));
    EXPECT_EQ(world.sim.pasteboard().string(), u"the user's clipboard"_s);
    EXPECT_FALSE(delegate->inlineSession());
    EXPECT_FALSE(panel->visible);
    EXPECT_EQ(library->usage(second.id).insertions, 1);
    EXPECT_EQ(library->recentIDs().value(0), second.id);
    EXPECT_FALSE(returnHold());
    EXPECT_EQ(world.sim.sound().beepCount(), 0);
}

// A browser building its accessible tree on first use answers nothing for a moment: the Return
// waits for it, held, instead of ending the session on what could not be read; one that never
// answers gets its Return back.
TEST_F(AppDelegateInlineRoad, AReturnWhileTheApplicationDoesNotAnswerCommitsOnceItAnswers)
{
    editor.field->options.multiline = true; // a Return the field gets shows as a line break
    struct Silence {
        const char* name;
        std::function<void(bool)> apply;
    };
    const auto unanswered = [this](const QString& name) {
        return [this, name](bool on) {
            if (on)
                editor.field->faults.readErrors.insert(name, AXError::CannotComplete);
            else
                editor.field->faults.readErrors.remove(name);
        };
    };
    const Silence silences[] = {
        {"every read", [this](bool on) { editor.app->latency = on ? 1.0 : 0; }}, // beyond every time-out
        {"the caret", unanswered(AX::SelectedTextRange)},
        {"the text before the caret", unanswered(AX::StringForRange)},
    };
    for (const Silence& silence : silences) {
        for (const bool answersAgain : {true, false}) {
            SCOPED_TRACE(silence.name);
            SCOPED_TRACE(answersAgain ? "answers after a moment" : "never answers");
            editor.field->setText(QString());
            type(u"ci :smi"_s);
            ASSERT_TRUE(delegate->inlineSession());
            const EmojiItem first = delegate->inlineSession()->matches.items.at(0);
            const int used = library->usage(first.id).insertions;
            silence.apply(true);
            if (answersAgain)
                world.queue.postAfter(0.2, [&] { silence.apply(false); });
            press(KeyCode::Return);
            wait(2.0);
            silence.apply(false);
            EXPECT_EQ(editor.field->text(), answersAgain ? u"ci "_s + first.value : u"ci :smi\n"_s);
            EXPECT_EQ(library->usage(first.id).insertions, used + (answersAgain ? 1 : 0));
            EXPECT_FALSE(returnHold());
            delegate->dismissInline(true);
            wait(0.5);
        }
    }
}

// A trigger typed while the destination does not answer (a browser building its accessible tree) still
// opens its panel once the destination answers, after the usual attempts are over.
TEST_F(AppDelegateInlineRoad, ATriggerTypedWhileTheApplicationDoesNotAnswerOpensThePanelOnceItAnswers)
{
    type(u"ci "_s);
    editor.app->latency = 1.0;
    world.queue.postAfter(1.5, [this] { editor.app->latency = 0; });
    type(u":smi"_s);
    wait(2.0);
    ASSERT_TRUE(delegate->inlineSession()) << "the trigger was given up while the application did not answer";
    EXPECT_EQ(delegate->inlineSession()->query, u"smi"_s);
    EXPECT_TRUE(panel->visible);
}

TEST_F(AppDelegateInlineRoad, UnderAnInputMethodTheValueIsWrittenDirectlyAndTheClipboardIsNotTouched)
{
    // An input method that types letters straight through (nothing composing).
    SimInputSourceConfig method;
    method.source =
        InputSource{u"org.example.inputmethod.direct"_s, InputSourceType::KeyboardInputMode, u"Direct"_s, false};
    method.layoutIdentifier = SimSystem::usLayout;
    world.sim.system().addInputSource(method);
    ASSERT_TRUE(world.sim.system().selectInputSource(method.source.identifier));
    world.sim.pasteboard().setString(u"the user's clipboard"_s);
    const int64_t changes = world.sim.pasteboard().changeCount();

    type(u"ci :smi"_s);
    ASSERT_TRUE(delegate->inlineSession());
    const EmojiItem second = delegate->inlineSession()->matches.items.at(1);
    press(KeyCode::DownArrow);
    press(KeyCode::Return);
    wait(1.0);
    EXPECT_EQ(editor.field->text(), u"ci "_s + second.value);
    EXPECT_EQ(editor.field->pasteCount(), 0);
    EXPECT_EQ(world.sim.pasteboard().changeCount(), changes);
    EXPECT_EQ(delegate->inlineTextReplacer().lastSteps(), u"selected-text"_s);
}

TEST_F(AppDelegateInlineRoad, APasswordFieldReportsNoKeyAndShowsNoPanel)
{
    const auto password = editor.window->addTextField(Rect(220, 300, 600, 24));
    password->options.secure = true;
    editor.app->focus(password);
    type(u":smi"_s);
    wait(1.0);
    EXPECT_EQ(password->text(), u":smi"_s);
    EXPECT_FALSE(delegate->initialInlineTrigger().currentID) << "no trigger reached the key handler";
    EXPECT_FALSE(delegate->inlineSession());
    EXPECT_TRUE(panel->contents.isEmpty());
}

TEST_F(AppDelegateInlineRoad, EscapeClosesThePanelAndLeavesTheText)
{
    type(u"ci :smi"_s);
    ASSERT_TRUE(delegate->inlineSession());
    press(KeyCode::Escape);
    EXPECT_FALSE(delegate->inlineSession());
    EXPECT_FALSE(panel->visible);
    wait(0.5);
    EXPECT_EQ(editor.field->text(), u"ci :smi"_s);
}

TEST_F(AppDelegateInlineRoad, AnExcludedApplicationGetsNoPanel)
{
    changePreferences([](AppPreferences::State& state) {
        state.apps = {ExcludedApp{u"org.example.Notes"_s, u"Notes"_s, true}};
    });
    type(u"ci :smi"_s);
    wait(1.0);
    EXPECT_FALSE(delegate->inlineSession());
    EXPECT_TRUE(panel->contents.isEmpty());
}

TEST_F(AppDelegateInlineRoad, AStaleReturnOrAChangedTokenCommitsNothing)
{
    type(u"ci :smi"_s);
    ASSERT_TRUE(delegate->inlineSession());
    const AppDelegate::InlineSession session = *delegate->inlineSession();
    const EmojiItem item = session.matches.items.first();

    EXPECT_FALSE(delegate->replaceInline(item, session, revision() - 1));
    EXPECT_TRUE(delegate->inlineSession()) << "a stale Return changes nothing";

    // Autocorrection changed the token after the panel was shown.
    editor.field->setText(u"ci :smile"_s);
    EXPECT_FALSE(delegate->replaceInline(item, session, revision()));
    panel->contents.last().onChoose(item); // a click goes through the flow's own check
    wait(0.5);
    EXPECT_EQ(editor.field->text(), u"ci :smile"_s);
    EXPECT_EQ(world.sim.sound().beepCount(), 1);
    EXPECT_EQ(library->usage(item.id).insertions, 0);
}

// A password field whose text its toolkit shows anyway (as a GTK 4.8 password entry does).
bool readsText(const SimElement& field)
{
    for (const QString& name : field.readLog) {
        if (name == AX::Value || name == AX::SelectedText || name == AX::SelectedTextRange || name == AX::StringForRange
            || name == AX::NumberOfCharacters)
            return true;
    }
    return false;
}

TEST_F(AppDelegateInlineRoad, ACommitNeverReadsOrWritesAPasswordFieldThatHasTakenTheFocus)
{
    type(u"ci :smi"_s);
    ASSERT_TRUE(delegate->inlineSession());
    const AppDelegate::InlineSession session = *delegate->inlineSession();
    const EmojiItem item = session.matches.items.first();
    const auto password = editor.window->addTextField(Rect(220, 300, 600, 24), u"hunter2"_s);
    password->subrole = AX::SecureTextFieldSubrole;
    editor.app->focus(password);
    password->readLog.clear();

    panel->contents.last().onChoose(item); // a click: no revision, no token check of its own
    wait(1.0);
    EXPECT_FALSE(readsText(*password)) << password->readLog.join(u',').toStdString();
    EXPECT_EQ(password->text(), u"hunter2"_s);
    EXPECT_EQ(editor.field->text(), u"ci :smi"_s);
    EXPECT_EQ(library->usage(item.id).insertions, 0);
    EXPECT_FALSE(delegate->inlineSession());
}

TEST_F(AppDelegateInlineRoad, ATriggerInAnotherFieldOfTheSameProcessIsProbedAfresh)
{
    type(u"ci :smi"_s);
    ASSERT_TRUE(delegate->inlineSession());
    const auto other = editor.window->addTextField(Rect(220, 300, 600, 24));
    editor.app->focus(other);
    type(u" :cat"_s);
    ASSERT_TRUE(delegate->inlineSession());
    EXPECT_EQ(delegate->inlineSession()->query, u"cat"_s);
}

TEST_F(AppDelegateInlineRoad, ACommitWhileAReplacementRunsIsRefusedWithABeep)
{
    world.sim.pasteboard().setString(u"the user's clipboard"_s);
    type(u"ci :smi"_s);
    ASSERT_TRUE(delegate->inlineSession());
    const AppDelegate::InlineSession shown = *delegate->inlineSession();
    press(KeyCode::Return);
    ASSERT_FALSE(delegate->inlineSession());
    ASSERT_TRUE(returnHold()) << "held while the replacement runs";

    // A click on a row of a panel shown meanwhile: the flow is busy.
    EXPECT_TRUE(delegate->replaceInline(shown.matches.items.first(), shown, std::nullopt));
    EXPECT_FALSE(delegate->inlineSession());
    EXPECT_EQ(world.sim.sound().beepCount(), 1);

    // Ending the new session advanced the revision, which interrupts the first replacement
    // too: the token stays, the hold goes, and the user's clipboard comes back.
    wait(1.5);
    EXPECT_EQ(editor.field->text(), u"ci :smi"_s);
    EXPECT_FALSE(returnHold());
    EXPECT_EQ(world.sim.pasteboard().string(), u"the user's clipboard"_s);
}

TEST_F(AppDelegateInlineRoad, ASecondReturnIsHeldBackUntilTheReplacementEnds)
{
    type(u"ci :smi"_s);
    ASSERT_TRUE(delegate->inlineSession());
    press(KeyCode::Return);
    const qsizetype keysBefore = editor.field->receivedKeys().size();
    press(KeyCode::Return);
    EXPECT_EQ(editor.field->receivedKeys().size(), keysBefore) << "the field never saw it";
    wait(3.0);
    EXPECT_FALSE(returnHold());
    press(KeyCode::Return);
    EXPECT_GT(editor.field->receivedKeys().size(), keysBefore) << "later Returns reach the field again";
}

TEST_F(AppDelegateInlineRoad, KeysTypedWhileTheTokenIsSelectedFollowTheValueInOrder)
{
    world.sim.pasteboard().setString(u"the user's clipboard"_s);
    type(u"ci :smi"_s);
    ASSERT_TRUE(delegate->inlineSession());
    const EmojiItem chosen = delegate->inlineSession()->matches.items.at(delegate->inlineSession()->selectedIndex);
    press(KeyCode::Return);
    // Between Return and the paste the token is selected: these would replace it.
    world.sim.type(u"ok"_s);
    world.sim.press(KeyCode::Digit1, EventFlag::Shift);
    world.sim.type(u" "_s);
    drain();
    EXPECT_EQ(editor.field->text(), u"ci :smi"_s);
    wait(1.0);

    EXPECT_EQ(editor.field->text(), u"ci "_s + chosen.value + u"ok! "_s);
    EXPECT_EQ(world.sim.pasteboard().string(), u"the user's clipboard"_s);
    EXPECT_EQ(library->usage(chosen.id).insertions, 1);
    EXPECT_EQ(world.sim.sound().beepCount(), 0);
    EXPECT_FALSE(monitor->keyHold());
    EXPECT_FALSE(returnHold());

    // A trigger typed while the next replacement runs opens its panel once the keys are back.
    press(KeyCode::Return); // a line of its own, so the new token starts a word
    type(u":smi"_s);
    ASSERT_TRUE(delegate->inlineSession());
    press(KeyCode::Return);
    world.sim.type(u" :smi"_s);
    drain();
    wait(1.5);
    ASSERT_TRUE(delegate->inlineSession()) << "the kept trigger was probed";
    EXPECT_EQ(delegate->inlineSession()->query, u"smi"_s);
}

// A fast typist: the last letter consumed the lease, and its pass comes 40 ms later.
TEST_F(AppDelegateInlineRoad, AReturnRightAfterTheLastLetterCommitsTheCandidateOfTheQueryAsTyped)
{
    editor.field->options.multiline = true; // a Return the field got would show as a line break
    const EmojiItem expected = catalog->search(u"smil"_s, 5).items.value(0);
    ASSERT_FALSE(expected.id.isEmpty());
    for (const double gap : {0.0, 0.01, 0.02}) {
        SCOPED_TRACE(gap);
        editor.field->setText(u"ci "_s);
        type(u":smi"_s);
        ASSERT_TRUE(delegate->inlineSession());
        world.sim.type(u"l"_s);
        drain();
        if (gap > 0)
            wait(gap);
        press(KeyCode::Return);
        wait(1.0);
        EXPECT_EQ(editor.field->text(), u"ci "_s + expected.value);
        EXPECT_FALSE(delegate->inlineSession());
        EXPECT_FALSE(returnHold());
    }
    EXPECT_EQ(library->usage(expected.id).insertions, 3);
    EXPECT_EQ(world.sim.sound().beepCount(), 0);
}

// Faster still: a key typed behind that Return before the main thread has heard of it.
TEST_F(AppDelegateInlineRoad, AKeyTypedRightBehindAReturnTakenAcrossALetterLandsAfterIt)
{
    editor.field->options.multiline = true; // a Return the field got would show as a line break
    const EmojiItem expected = catalog->search(u"smil"_s, 5).items.value(0);
    ASSERT_FALSE(expected.id.isEmpty());
    struct Case {
        const char* name;
        QString before; // typed right before Return
        QString text;   // the field afterwards
    };
    const Case cases[] = {{"the Return commits", u"l"_s, u"ci "_s + expected.value + u"x"_s},
                          {"the Return goes back, the token having ended", u" "_s, u"ci :smi \nx"_s}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        editor.field->setText(u"ci "_s);
        type(u":smi"_s);
        ASSERT_TRUE(delegate->inlineSession());
        world.sim.type(c.before);
        world.sim.press(KeyCode::Return);
        world.sim.type(u"x"_s);
        drain();
        wait(1.0);
        EXPECT_EQ(editor.field->text(), c.text);
        EXPECT_FALSE(delegate->inlineSession());
        EXPECT_FALSE(returnHold());
        EXPECT_FALSE(monitor->keyHold());
    }
    EXPECT_EQ(library->usage(expected.id).insertions, 1);
    EXPECT_EQ(world.sim.sound().beepCount(), 0);
}

TEST_F(AppDelegateInlineRoad, DownRightAfterTheLastLetterMovesTheHighlightOfTheQueryAsTyped)
{
    type(u"ci :smi"_s);
    ASSERT_TRUE(delegate->inlineSession());
    world.sim.type(u"l"_s);
    drain();
    press(KeyCode::DownArrow);
    ASSERT_TRUE(delegate->inlineSession());
    EXPECT_EQ(delegate->inlineSession()->query, u"smil"_s);
    EXPECT_EQ(delegate->inlineSession()->selectedIndex, 1);
    EXPECT_EQ(editor.field->text(), u"ci :smil"_s) << "the field never saw Down";
}

TEST_F(AppDelegateInlineRoad, APanelKeyRightAfterAKeyThatEndedTheTokenGoesToTheApplication)
{
    editor.field->options.multiline = true;
    const std::pair<int64_t, QString> cases[] = {{KeyCode::Return, u"ci :smi \n"_s},
                                                 {KeyCode::DownArrow, u"ci :smi "_s}};
    for (const auto& [keyCode, text] : cases) {
        SCOPED_TRACE(keyCode);
        editor.field->setText(u"ci "_s);
        type(u":smi"_s);
        ASSERT_TRUE(delegate->inlineSession());
        world.sim.type(u" "_s); // the token ends here: no session holds
        drain();
        press(keyCode);
        wait(0.5);
        EXPECT_FALSE(delegate->inlineSession());
        EXPECT_FALSE(returnHold());
        EXPECT_EQ(editor.field->text(), text);
        const auto received = editor.field->receivedKeys();
        ASSERT_FALSE(received.isEmpty());
        EXPECT_EQ(received.last().keyCode, keyCode) << "handed back to the field";
    }
    EXPECT_TRUE(library->recentIDs().isEmpty());
}

// The desktop keeps each keyboard's keys apart: a key posted back while the user still holds their own
// down reaches no application. A key that goes back waits for the user to let go of it, and the keys typed
// meanwhile follow it.
TEST_F(AppDelegateInlineRoad, AKeyThatGoesBackIsPostedOnceTheUserLetsGoOfIt)
{
    editor.field->options.multiline = true;
    SimKeyboard& keyboard = world.sim.keyboard();
    struct Case {
        const char* name;
        int64_t keyCode;
        QString typedWhileDown;
        QString text; // the field once the key is let go
    };
    const Case cases[] = {
        {"Return", KeyCode::Return, QString(), u"ci :smi \n"_s},
        {"Down", KeyCode::DownArrow, QString(), u"ci :smi "_s},
        {"a letter typed while Return is still down follows it", KeyCode::Return, u"x"_s, u"ci :smi \nx"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        editor.field->setText(u"ci "_s);
        type(u":smi"_s);
        ASSERT_TRUE(delegate->inlineSession());
        world.sim.type(u" "_s); // the token ends here: no session holds
        drain();
        editor.field->clearReceivedKeys();
        keyboard.keyDown(c.keyCode);
        drain();
        wait(0.1);
        if (!c.typedWhileDown.isEmpty()) {
            world.sim.type(c.typedWhileDown);
            drain();
            wait(0.1);
        }
        EXPECT_EQ(editor.field->text(), u"ci :smi "_s) << "nothing goes back while the key is down";
        keyboard.keyUp(c.keyCode);
        drain();
        wait(0.1);
        EXPECT_EQ(editor.field->text(), c.text);
        ASSERT_FALSE(editor.field->receivedKeys().isEmpty());
        EXPECT_EQ(editor.field->receivedKeys().first().keyCode, c.keyCode) << "handed back to the field, first";
        EXPECT_FALSE(delegate->inlineSession());
        EXPECT_FALSE(returnHold());
        EXPECT_FALSE(monitor->keyHold());
    }
    EXPECT_EQ(keyboard.postsLostToHeldKeys(), 0);
}

// The same for a key kept while the value goes in: the user still holds it when the replacement ends.
TEST_F(AppDelegateInlineRoad, AKeyKeptDuringTheReplacementAndStillDownFollowsTheValueOnceLetGo)
{
    SimKeyboard& keyboard = world.sim.keyboard();
    type(u"ci :smi"_s);
    ASSERT_TRUE(delegate->inlineSession());
    const QString value = delegate->inlineSession()->matches.items.at(0).value;
    press(KeyCode::Return);
    keyboard.keyDown(KeyCode::X, u"x"_s);
    drain();
    wait(0.6);
    EXPECT_EQ(editor.field->text(), u"ci "_s + value) << "the value is in; the kept key waits for its release";
    keyboard.keyUp(KeyCode::X);
    drain();
    wait(0.2);
    EXPECT_EQ(editor.field->text(), u"ci "_s + value + u"x"_s);
    EXPECT_FALSE(monitor->keyHold());
    EXPECT_EQ(keyboard.postsLostToHeldKeys(), 0);
    EXPECT_EQ(world.sim.sound().beepCount(), 0);
}

TEST_F(AppDelegateInlineRoad, AReturnDuringCompositionCommitsOnlyIfTheFieldIsClearAMomentLater)
{
    for (const bool letterBetween : {false, true}) {
        SCOPED_TRACE(letterBetween ? "a letter typed in between" : "nothing in between");
        editor.field->setText(QString());
        type(u"ci :smi"_s);
        ASSERT_TRUE(delegate->inlineSession());
        // An input method composes the query; the session sees it marked.
        editor.field->setMarkedRange(TextRange{4, 3});
        ASSERT_TRUE(pass(true));
        ASSERT_EQ(delegate->inlineSession()->compositionState, AppDelegate::CompositionState::Marked);
        const EmojiItem first = delegate->inlineSession()->matches.items.first();

        KeyboardMonitor::KeyInput input;
        input.pid = editor.app->pid();
        input.keyCode = KeyCode::Return;
        input.action = KeyboardMonitor::Action::Observe;
        input.sessionWasFresh = true;
        input.revision = revision();
        input.receivedAt = world.clock.uptime();
        delegate->handleKeyDown(input);
        editor.field->setMarkedRange(std::nullopt); // the input method committed
        if (letterBetween) {
            std::lock_guard lock(monitor->lock());
            monitor->advanceRevisionWhileLocked(); // what the tap does for a key it counts
        }
        world.queue.advance(0.19);
        wait(0.6);
        const QString expected = letterBetween ? u"ci :smi"_s : u"ci "_s + first.value;
        EXPECT_EQ(editor.field->text(), expected);
        delegate->dismissInline(true);
    }
}

// A rich-text editor (Gecko's HTML editors) reports its document focused: one U+FFFC per paragraph, the
// caret at the paragraph that holds it. The road follows the embedded object at the caret down to the
// paragraph, and types, checks and replaces there.
TEST_F(AppDelegateInlineRoad, InARichTextDocumentTheParagraphAtTheCaretIsTheField)
{
    struct Case {
        const char* name;
        int paragraphs;
        int caretIn;
        bool nested; // the paragraphs sit in a section, itself embedded in the document
    };
    const Case cases[] = {
        {"the only paragraph", 1, 0, false},
        {"the third of three", 3, 2, false},
        {"a paragraph inside a section", 2, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto document = std::make_shared<SimHypertextDocument>(Rect(220, 200, 600, 300));
        editor.window->addChild(document);
        std::shared_ptr<SimElement> parent = document;
        if (c.nested)
            parent = document->addChild(std::make_shared<SimHypertextDocument>(Rect(220, 200, 600, 300)));
        QList<std::shared_ptr<SimTextField>> paragraphs;
        for (int i = 0; i < c.paragraphs; ++i)
            paragraphs.append(parent->addTextField(Rect(220, 200 + 24 * i, 600, 24), u"line %1"_s.arg(i)));
        editor.app->focus(paragraphs.at(c.caretIn));
        editor.app->reportFocusAs(document);
        QString typed = u"line %1 "_s.arg(c.caretIn);
        paragraphs.at(c.caretIn)->setText(typed);

        type(u":smi"_s);
        ASSERT_TRUE(delegate->inlineSession()) << "no session in the paragraph";
        EXPECT_TRUE(panel->visible);
        const EmojiItem first = delegate->inlineSession()->matches.items.first();
        press(KeyCode::Return);
        wait(1.0);
        EXPECT_EQ(paragraphs.at(c.caretIn)->text(), typed + first.value)
            << delegate->inlineTextReplacer().lastFailure().toStdString();
        for (int i = 0; i < c.paragraphs; ++i) {
            if (i != c.caretIn) {
                EXPECT_EQ(paragraphs.at(i)->text(), u"line %1"_s.arg(i));
            }
        }
        EXPECT_EQ(world.sim.sound().beepCount(), 0);
        document->remove();
        editor.app->reportFocusAs(nullptr);
        editor.app->focus(editor.field);
    }
}

// --- Library insertion -------------------------------------------------------------------------

class AppDelegateLibraryInsertion : public AppDelegateFixture {
protected:
    AppDelegateLibraryInsertion()
    {
        openEditor(u"ab"_s);
        item.id = u"smile-1"_s;
        item.value = u"😃"_s;
    }
    EmojiItem item;
    QList<bool> completions;
    std::function<void(bool)> record()
    {
        return [this](bool ok) { completions.append(ok); };
    }
};

TEST_F(AppDelegateLibraryInsertion, AWritableTargetIsWrittenAndVerified)
{
    delegate->setInsertionTarget(world.sim.handleFor(editor.field));
    delegate->insert(item, editor.app->pid(), record());
    EXPECT_EQ(editor.field->text(), u"ab😃"_s);
    EXPECT_FALSE(delegate->insertionTarget()) << "used once";
    world.queue.advance(0.24);
    EXPECT_TRUE(completions.isEmpty());
    world.queue.advance(0.01);
    EXPECT_EQ(completions, (QList<bool>{true}));
}

TEST_F(AppDelegateLibraryInsertion, AFieldRefusingTheWriteGetsTheValueTypedThenVerified)
{
    editor.field->faults.writeErrors.insert(AX::SelectedText, AXError::AttributeUnsupported);
    delegate->setInsertionTarget(world.sim.handleFor(editor.field));
    delegate->insert(item, editor.app->pid(), record());
    EXPECT_EQ(editor.field->text(), u"ab"_s);
    world.queue.advance(0.115);
    EXPECT_EQ(editor.field->text(), u"ab"_s);
    world.queue.advance(0.01);
    EXPECT_EQ(editor.field->text(), u"ab😃"_s);
    ASSERT_FALSE(editor.field->receivedKeys().isEmpty());
    EXPECT_EQ(editor.field->receivedKeys().last().sourceUserData, 0) << "typed as the user would, unmarked";
    world.queue.advance(0.24);
    EXPECT_TRUE(completions.isEmpty());
    world.queue.advance(0.01);
    EXPECT_EQ(completions, (QList<bool>{true}));
}

TEST_F(AppDelegateLibraryInsertion, WithoutATargetTheValueIsTypedButNotConfirmed)
{
    delegate->insert(item, editor.app->pid(), record());
    world.queue.advance(0.5);
    EXPECT_EQ(editor.field->text(), u"ab😃"_s);
    EXPECT_EQ(completions, (QList<bool>{false}));
}

TEST_F(AppDelegateLibraryInsertion, APasswordFieldIsNeitherReadNorWrittenNorTypedInto)
{
    // Its toolkit shows the plain text over accessibility (as a GTK 4.8 password entry does).
    const auto password = editor.window->addTextField(Rect(220, 300, 600, 24), u"hunter2"_s);
    password->subrole = AX::SecureTextFieldSubrole;
    editor.app->focus(password);
    delegate->setInsertionTarget(world.sim.handleFor(password));
    password->readLog.clear();
    delegate->insert(item, editor.app->pid(), record());
    world.queue.advance(1.0);
    EXPECT_EQ(completions, (QList<bool>{false}));
    EXPECT_EQ(password->text(), u"hunter2"_s);
    EXPECT_TRUE(password->receivedKeys().isEmpty());
    EXPECT_FALSE(readsText(*password)) << password->readLog.join(u',').toStdString();

    // No target, and secure input is on where the value would be typed: nothing is typed.
    completions.clear();
    password->options.secure = true;
    editor.app->focus(editor.field);
    editor.app->focus(password);
    delegate->insert(item, editor.app->pid(), record());
    world.queue.advance(1.0);
    EXPECT_EQ(completions, (QList<bool>{false}));
    EXPECT_EQ(password->text(), u"hunter2"_s);
    EXPECT_TRUE(password->receivedKeys().isEmpty());
}

TEST_F(AppDelegateLibraryInsertion, ProcessZeroOnlyClosesThePanel)
{
    // The panel's closing itself is shown where there is a panel (the presentation tests).
    delegate->setInsertionTarget(world.sim.handleFor(editor.field));
    delegate->insert(item, 0, record());
    world.queue.advance(1.0);
    EXPECT_FALSE(delegate->insertionTarget());
    EXPECT_EQ(editor.field->text(), u"ab"_s);
    EXPECT_TRUE(completions.isEmpty());
}

TEST_F(AppDelegateLibraryInsertion, ALeftoverTargetOfAnotherProcessIsNotWritten)
{
    const SimDesktop::Editor earlier = editor;
    delegate->setInsertionTarget(world.sim.handleFor(earlier.field));
    const SimDesktop::Editor destination = openEditor(u"xy"_s, u"org.example.Other"_s);
    delegate->insert(item, destination.app->pid(), record());
    world.queue.advance(0.5);
    EXPECT_EQ(earlier.field->text(), u"ab"_s);
    EXPECT_EQ(destination.field->text(), u"xy😃"_s);
    EXPECT_EQ(completions, (QList<bool>{false})) << "typed, so not confirmed";
}

TEST_F(AppDelegateLibraryInsertion, TheExpectedTextReplacesTheSelection)
{
    const AXElement field = world.sim.handleFor(editor.field);
    editor.field->setSelection({0, 1});
    EXPECT_EQ(delegate->expectedTextAfterInsertion(u"😃"_s, field), u"😃b"_s);
    editor.field->setSelection({2, 0});
    EXPECT_EQ(delegate->expectedTextAfterInsertion(u"😃"_s, field), u"ab😃"_s);
    editor.field->faults.overrides.insert(AX::SelectedTextRange, AXValue::range({1, 5}));
    EXPECT_FALSE(delegate->expectedTextAfterInsertion(u"😃"_s, field));
}

} // namespace
} // namespace pictokey::testing
