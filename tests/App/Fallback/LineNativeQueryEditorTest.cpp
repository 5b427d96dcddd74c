// The native query panel's text view: which keys reach the input method, which
// become the panel's commands, the one Return that commits a marked Latin
// query and chooses, and keys that wait for an input method answering later.
#include "LineNativeQueryTestSupport.h"

namespace pictokey::testing {
namespace {

using namespace Qt::StringLiterals;

// An Editor over the scripted text view, with every closure recorded.
class NativeQueryEditorTest : public ::testing::Test {
protected:
    void make(ScriptedTextView::InputMethod inputMethod, bool answersAfterwards = false)
    {
        view = std::make_shared<ScriptedTextView>();
        view->inputMethod = inputMethod;
        view->answersAfterwards = answersAfterwards;
        editor = std::make_shared<Panel::Editor>(view);
        editor->command = [this](Selector selector, std::optional<uint16_t> key) { commands.append({selector, key}); };
        editor->nativeChanged = [this] { ++changes; };
        editor->isTerminal = [this] { return terminal; };
        editor->lateNativeEvent = [this](const KeyEvent& event, bool) { late.append(event); };
        editor->prepareMarkedReturn = [this](uint16_t key, std::function<bool()> stillCurrent) {
            ++prepared;
            return std::function<void()>([this, key, stillCurrent] {
                actions.append({key, view->string(), view->markedRange().has_value(), stillCurrent()});
            });
        };
    }
    void press(const KeyEvent& event)
    {
        switch (event.type) {
        case EventType::KeyDown: editor->keyDown(event); break;
        case EventType::KeyUp: editor->keyUp(event); break;
        default: editor->flagsChanged(event); break;
        }
    }
    void type(const QString& text)
    {
        for (const KeyEvent& event : typing(text))
            press(event);
    }

    struct Action {
        uint16_t key = 0;
        QString text;
        bool marked = false;
        bool stillCurrent = false;
    };

    std::shared_ptr<ScriptedTextView> view;
    std::shared_ptr<Panel::Editor> editor;
    QList<std::pair<Selector, std::optional<uint16_t>>> commands;
    QList<KeyEvent> late;
    QList<Action> actions;
    int changes = 0;
    int prepared = 0;
    bool terminal = false;
};

TEST_F(NativeQueryEditorTest, ReturnWithNothingMarkedIsTheConfirmationCommandAndNoNewline)
{
    for (const bool later : {false, true}) {
        SCOPED_TRACE(later ? "the input method answers later" : "the input method answers at once");
        make(ScriptedTextView::InputMethod::None, later);
        commands.clear();
        type(u":s"_s);
        view->answerPending();
        press(down(KeyCode::Return));
        press(up(KeyCode::Return));
        press(down(KeyCode::KeypadEnter));
        view->answerPending();
        ASSERT_EQ(commands.size(), 2);
        EXPECT_EQ(commands[0], std::make_pair(Selector::InsertNewline, std::optional<uint16_t>(KeyCode::Return)));
        EXPECT_EQ(commands[1], std::make_pair(Selector::InsertNewline, std::optional<uint16_t>(KeyCode::KeypadEnter)));
        EXPECT_EQ(view->string(), u":s"_s);
        EXPECT_EQ(prepared, 0);
    }
}

TEST_F(NativeQueryEditorTest, AReturnThatBeganWithMarkedTextCommitsThenRunsItsActionAndIsNoCommand)
{
    for (const bool later : {false, true}) {
        SCOPED_TRACE(later ? "the input method answers later" : "the input method answers at once");
        make(ScriptedTextView::InputMethod::MarkedLatin, later);
        actions.clear();
        commands.clear();
        type(u":abc"_s);
        view->answerPending();
        ASSERT_EQ(view->markedRange(), (TextRange{1, 3}));
        press(down(KeyCode::Return));
        if (later) {
            EXPECT_TRUE(actions.isEmpty()); // not before the input method answered
            view->answerPending();
        }
        ASSERT_EQ(actions.size(), 1);
        EXPECT_EQ(actions[0].key, KeyCode::Return);
        EXPECT_EQ(actions[0].text, u":abc"_s);
        EXPECT_FALSE(actions[0].marked);
        EXPECT_TRUE(actions[0].stillCurrent);
        EXPECT_TRUE(commands.isEmpty());
    }
}

TEST_F(NativeQueryEditorTest, AMarkedReturnsActionIsNoLongerCurrentOnceAnotherKeyWasHandled)
{
    make(ScriptedTextView::InputMethod::MarkedLatin, true);
    type(u":ab"_s);
    view->answerPending();
    press(down(KeyCode::Return));
    press(up(KeyCode::Return)); // its own key up does not count
    press(down(KeyCode::X, u"x"_s));
    view->answerPending();
    ASSERT_EQ(actions.size(), 1);
    EXPECT_FALSE(actions[0].stillCurrent);
}

TEST_F(NativeQueryEditorTest, ShiftReturnWhileMarkedPreparesNothingAndStaysTheInputMethods)
{
    make(ScriptedTextView::InputMethod::MarkedLatin);
    type(u":ab"_s);
    press(down(KeyCode::Return, {}, EventFlag::Shift));
    EXPECT_EQ(prepared, 0);
    EXPECT_TRUE(commands.isEmpty());
    EXPECT_EQ(view->markedRange(), (TextRange{1, 2}));
}

TEST_F(NativeQueryEditorTest, RepeatsOfAHeldReturnAndASecondReturnWhileOneIsDownAreSwallowed)
{
    make(ScriptedTextView::InputMethod::None);
    press(down(KeyCode::KeypadEnter));
    KeyEvent repeat = down(KeyCode::KeypadEnter);
    repeat.autorepeat = true;
    press(repeat);
    press(down(KeyCode::Return)); // while keypad Enter is held
    EXPECT_EQ(commands.size(), 1);
    EXPECT_EQ(view->handed.size(), 1);
    EXPECT_EQ(editor->heldReturn, (QSet<uint16_t>{KeyCode::KeypadEnter, KeyCode::Return}));

    press(up(KeyCode::Return));
    press(up(KeyCode::KeypadEnter));
    EXPECT_TRUE(editor->heldReturn.isEmpty());
    press(down(KeyCode::Return));
    EXPECT_EQ(commands.size(), 2);
}

TEST_F(NativeQueryEditorTest, ThePanelHearsOfTextChangesOnlyAndOfEachOnce)
{
    struct Case {
        const char* name;
        KeyEvent key;
        int changes;
        QString text;
    };
    const Case cases[] = {
        {"Backspace deletes one character", down(KeyCode::Delete), 1, u":a"_s},
        {"a caret move changes nothing", down(KeyCode::LeftArrow), 0, u":ab"_s},
        {"Tab means nothing here", down(KeyCode::Tab, u"\t"_s), 0, u":ab"_s},
        {"a letter", down(KeyCode::C, u"c"_s), 1, u":abc"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make(ScriptedTextView::InputMethod::None);
        view->setString(u":ab"_s);
        changes = 0;
        press(c.key);
        EXPECT_EQ(changes, c.changes);
        EXPECT_EQ(view->string(), c.text);
        EXPECT_TRUE(commands.isEmpty());
    }
}

TEST_F(NativeQueryEditorTest, NestedInputMethodCallsReportOneChange)
{
    make(ScriptedTextView::InputMethod::None);
    editor->textInput(Diagnostic::Kind::InsertText, [this] {
        view->commit(u"a"_s);
        view->setMarked(u"b"_s);
    });
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(editor->nativeEditDepth, 0);
}

TEST_F(NativeQueryEditorTest, CommandsWhileComposingAreTheInputMethods)
{
    make(ScriptedTextView::InputMethod::MarkedLatin);
    type(u":ab"_s);
    press(down(KeyCode::DownArrow));
    press(down(KeyCode::Escape)); // clears the composition
    EXPECT_TRUE(commands.isEmpty());
    EXPECT_EQ(view->string(), u":"_s);
    press(down(KeyCode::Escape));
    ASSERT_EQ(commands.size(), 1);
    EXPECT_EQ(commands[0].first, Selector::CancelOperation);
}

TEST_F(NativeQueryEditorTest, KeysAfterTheDecisionAreLateAndNotProcessed)
{
    make(ScriptedTextView::InputMethod::None);
    type(u":a"_s);
    terminal = true;
    const int handed = int(view->handed.size());
    press(down(KeyCode::B, u"b"_s));
    press(up(KeyCode::B, u"b"_s));
    press(key(EventType::FlagsChanged, KeyCode::Shift, {}, EventFlag::Shift));
    EXPECT_EQ(late.size(), 3);
    EXPECT_EQ(view->string(), u":a"_s);
    EXPECT_EQ(view->handed.size(), handed);
}

TEST_F(NativeQueryEditorTest, KeysForAnInputMethodThatAnswersLaterWaitInOrder)
{
    make(ScriptedTextView::InputMethod::MarkedLatin, true);
    type(u":a"_s);
    EXPECT_EQ(view->string(), QString()); // nothing answered yet
    EXPECT_EQ(editor->awaitedCount(), 4);
    view->answerPending();
    EXPECT_EQ(view->string(), u":a"_s);
    EXPECT_EQ(editor->awaitedCount(), 0); // the key up after the letter answered it

    // Return with a composition goes to the input method; with none and nothing on its
    // way it is routed at once.
    press(down(KeyCode::Escape));
    EXPECT_TRUE(commands.isEmpty());
    view->answerPending();
    EXPECT_EQ(view->string(), u":"_s);
    press(up(KeyCode::Escape));
    view->answerPending();
    const int handed = int(view->handed.size());
    press(down(KeyCode::Return));
    ASSERT_EQ(commands.size(), 1);
    EXPECT_EQ(commands[0].second, std::optional<uint16_t>(KeyCode::Return));
    press(up(KeyCode::Return)); // its press never went: nor does its release
    EXPECT_EQ(view->handed.size(), handed);

    // With a key still on its way, Escape takes the same way as that key.
    press(down(KeyCode::B, u"b"_s));
    press(down(KeyCode::Escape));
    EXPECT_EQ(commands.size(), 1);
    EXPECT_EQ(view->handed.size(), handed + 2);
}

TEST_F(NativeQueryEditorTest, AKeyTheSystemCouldNotTakeIsNotWaitedFor)
{
    make(ScriptedTextView::InputMethod::MarkedLatin, true);
    view->refusesKeys = true;
    type(u":a"_s);
    EXPECT_EQ(editor->awaitedCount(), 0);
    EXPECT_EQ(view->handed.size(), 2); // the releases never follow presses that did not go
}

TEST_F(NativeQueryEditorTest, ARoutingViewOffersKeysToItsInputMethodAndRoutesWhatItLeaves)
{
    make(ScriptedTextView::InputMethod::MarkedLatin);
    editor->handleIME = [](Panel::TextView& v, const KeyEvent& event) {
        return static_cast<ScriptedTextView&>(v).offerToInputMethod(event);
    };
    QList<KeyEvent> fallen;
    editor->fallbackEvent = [&fallen](Panel::TextView&, const KeyEvent& event) { fallen.append(event); };
    press(down(KeyCode::A, u"a"_s));
    press(down(KeyCode::Return));
    ASSERT_EQ(actions.size(), 1);
    EXPECT_EQ(actions[0].text, u"a"_s);
    press(down(KeyCode::DownArrow));
    press(down(KeyCode::Semicolon, u":"_s, EventFlag::Shift));
    ASSERT_EQ(commands.size(), 1);
    EXPECT_EQ(commands[0].first, Selector::MoveDown);
    ASSERT_EQ(fallen.size(), 1);
    EXPECT_EQ(fallen[0].text, u":"_s);
    EXPECT_TRUE(view->handed.isEmpty());
}

} // namespace
} // namespace pictokey::testing
