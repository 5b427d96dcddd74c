// The native query panel on the real desktop with Fcitx 5: begun for the Qt
// editor's Chewing, it takes the keyboard, selects Chewing for its own editor
// and becomes ready; captured keys replayed into it compose with Chewing, one
// Return commits and the rows show, the next chooses; hiding gives the
// keyboard back to the editor. Under the US layout it is refused.
#include <gtest/gtest.h>

#include "App/Fallback/LineNativeQueryEditor.h"
#include "App/Fallback/LineNativeQueryPanel.h"
#include "Desktop/DesktopFixture.h"
#include "FcitxTestSession.h"
#include "Platform/Linux/X11/XkbKeymap.h"
#include "UI/Fallback/LineNativeQueryLiveRuntime.h"
#include "UI/Fallback/LineNativeQueryWidgets.h"
#include "UI/Inline/InlinePickerView.h"

#include <QLabel>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace pictokey::testing {
namespace {

using Panel = LineNativeQueryPanel;

QString chewingSource()
{
    return LinuxInputMethodControl::identifier(u"chewing"_s);
}

KeyEvent keyEvent(EventType type, int64_t keyCode, EventFlags flags, int32_t pid, const QString& text = {})
{
    KeyEvent event;
    event.type = type;
    event.keyCode = keyCode;
    event.flags = flags;
    event.targetPid = pid;
    event.text = text;
    return event;
}

class NativeQueryPanelDesktopTest : public DesktopTest<> {
protected:
    void SetUp() override
    {
        DesktopTest::SetUp();
        if (IsSkipped())
            return;
        QString why;
        fcitx = FcitxTestSession::start(&why);
        ASSERT_TRUE(fcitx) << why.toStdString();
        ASSERT_TRUE(LineNativeQueryRuntimeEnvironment::qtUsesFcitx());
        target = TargetApp::start(Toolkit::Qt, &why);
        ASSERT_TRUE(target) << why.toStdString();
        ASSERT_TRUE(target->focus(u"line"_s));
        ASSERT_TRUE(waitFor(
            [this] {
                return platform->workspace().frontmostApplication().value_or(RunningApplication()).pid == target->pid();
            },
            5.0));
        const auto refocus = [this] {
            if (target->focus(u"area"_s))
                target->focus(u"line"_s);
        };
        ASSERT_TRUE(fcitx->waitForFocusedContextOf(u"pictokey_qt_editor"_s, refocus))
            << "input contexts:\n"
            << fcitx->control().inputContextListing().value_or(u"(no answer)"_s).toStdString();
        targetWindow = platform->workspace().activeWindowNumber();
        ASSERT_TRUE(targetWindow.has_value());
    }

    // The editor's input context types with the named Fcitx input method.
    bool selectForTarget(const QString& name, const QString& identifier)
    {
        return fcitx->control().selectInputMethod(name)
            && waitFor(
                   [&] {
                       const auto source = platform->inputSources().currentKeyboardInputSource();
                       return source && source->identifier == identifier;
                   },
                   5.0);
    }

    Panel::Runtime runtime() { return nativePanelRuntime(*platform, 3.0); }

    std::unique_ptr<Panel> makePanel()
    {
        auto panel = std::make_unique<Panel>(
            [](const QString&) {
                EmojiSearchResult result;
                for (const auto& [id, value] :
                     {std::pair{u"grin"_s, u"😀"_s}, std::pair{u"good"_s, u"👍"_s}, std::pair{u"ok"_s, u"👌"_s}}) {
                    EmojiItem item;
                    item.id = id;
                    item.value = value;
                    item.title = id;
                    result.items.append(item);
                }
                result.totalCount = 3;
                return result;
            },
            runtime());
        panel->focusReturnWindow = targetWindow;
        panel->onReady = [this](const QUuid&) { ++readies; };
        panel->onUpdate = [this](const QUuid&, const Panel::Snapshot& s) { updates.append(s); };
        panel->onChoose = [this](const QUuid&, const Panel::Snapshot&, const Panel::Choice& c) { choices.append(c); };
        panel->onCancel = [this](const QUuid&, const Panel::Snapshot&, Panel::CancelReason r) { cancels.append(r); };
        panel->onUnexpectedResign = [this](const QUuid&, const Panel::Snapshot&) { ++resigns; };
        return panel;
    }

    int deliver(Panel& panel, const QUuid& session, const QList<KeyEvent>& events)
    {
        int handed = -1;
        panel.deliver(session, events, [&handed](int n) { handed = n; });
        return handed;
    }

    std::unique_ptr<FcitxTestSession> fcitx;
    std::unique_ptr<TargetApp> target;
    std::optional<uint32_t> targetWindow;
    int readies = 0;
    int resigns = 0;
    QList<Panel::Snapshot> updates;
    QList<Panel::Choice> choices;
    QList<Panel::CancelReason> cancels;
};

TEST_F(NativeQueryPanelDesktopTest, APanelBegunForChewingComposesWithItAndChoosesWithReturn)
{
    const QString chewing = chewingSource();
    ASSERT_TRUE(selectForTarget(u"chewing"_s, chewing));
    auto panel = makePanel();
    const QUuid session = QUuid::createUuid();
    ASSERT_TRUE(panel->begin(session, Point{300, 400}, TriggerSet{u":"_s, true}, chewing));
    ASSERT_TRUE(waitFor([this] { return readies == 1; }, 5.0))
        << "cancelled: " << (cancels.isEmpty() ? std::string("no") : toString(cancels.last()).toStdString())
        << "; input contexts:\n"
        << fcitx->control().inputContextListing().value_or(u"(no answer)"_s).toStdString();
    EXPECT_TRUE(panel->ownsKeyboard());
    // Fcitx hears of the focus over the bus, possibly after the panel became ready.
    EXPECT_TRUE(waitFor([this] { return fcitx->control().ownsFocusedContext(); }, 5.0));
    EXPECT_EQ(fcitx->control().currentInputMethod(), chewing); // selected for the panel's own editor

    // Shift+semicolon, "c", "l", "3" as the tap captured them from the editor.
    const int32_t pid = target->pid();
    const QList<KeyEvent> keys = {
        keyEvent(EventType::FlagsChanged, KeyCode::Shift, EventFlag::Shift, pid),
        keyEvent(EventType::KeyDown, KeyCode::Semicolon, EventFlag::Shift, pid, u":"_s),
        keyEvent(EventType::KeyUp, KeyCode::Semicolon, EventFlag::Shift, pid, u":"_s),
        keyEvent(EventType::FlagsChanged, KeyCode::Shift, 0, pid),
        keyEvent(EventType::KeyDown, KeyCode::C, 0, pid, u"c"_s),
        keyEvent(EventType::KeyUp, KeyCode::C, 0, pid, u"c"_s),
        keyEvent(EventType::KeyDown, KeyCode::L, 0, pid, u"l"_s),
        keyEvent(EventType::KeyUp, KeyCode::L, 0, pid, u"l"_s),
        keyEvent(EventType::KeyDown, KeyCode::Digit3, 0, pid, u"3"_s),
        keyEvent(EventType::KeyUp, KeyCode::Digit3, 0, pid, u"3"_s),
    };
    EXPECT_EQ(deliver(*panel, session, keys), int(keys.size()));
    ASSERT_TRUE(waitFor(
        [this] {
            return !updates.isEmpty() && updates.last().hasMarkedText && updates.last().literal.size() == 2
                && updates.last().literal.startsWith(u"："_s);
        },
        5.0))
        << (updates.isEmpty() ? std::string("no update") : updates.last().literal.toStdString());
    const QString composed = updates.last().literal;
    EXPECT_TRUE(composed.at(1).script() == QChar::Script_Han) << composed.toStdString();
    auto* content = dynamic_cast<NativeQueryContentView*>(panel->container());
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(content->hintLabel()->text(), u"組字中"_s);
    EXPECT_TRUE(content->rows()->rowWidgets().isEmpty());

    // Return commits what Chewing composed; the rows show.
    const QList<KeyEvent> enter = {keyEvent(EventType::KeyDown, KeyCode::Return, 0, pid),
                                   keyEvent(EventType::KeyUp, KeyCode::Return, 0, pid)};
    EXPECT_EQ(deliver(*panel, session, enter), 2);
    ASSERT_TRUE(waitFor([&] { return !updates.last().hasMarkedText && updates.last().literal == composed; }, 5.0));
    ASSERT_TRUE(waitFor([&] { return content->rows()->rowWidgets().size() == 3; }, 5.0));
    EXPECT_TRUE(choices.isEmpty());
    EXPECT_EQ(content->hintLabel()->text(), u"↑↓ Enter"_s);

    // The second Return chooses the first row, with key 36.
    ASSERT_TRUE(waitFor([&] { return panel->editor()->awaitedCount() == 0; }, 5.0));
    EXPECT_EQ(deliver(*panel, session, {keyEvent(EventType::KeyDown, KeyCode::Return, 0, pid)}), 1);
    ASSERT_EQ(choices.size(), 1);
    EXPECT_EQ(choices[0], (Panel::Choice{u"grin"_s, u"😀"_s, uint16_t(KeyCode::Return)}));

    // Hidden, the panel gives the keyboard back to the editor.
    std::optional<bool> hidden;
    panel->hideAndResign(session, [&hidden](bool h) { hidden = h; });
    ASSERT_TRUE(waitFor([&] { return hidden.has_value(); }, 5.0));
    EXPECT_TRUE(*hidden);
    EXPECT_EQ(platform->workspace().activeWindowNumber(), targetWindow);
    EXPECT_EQ(resigns, 0);
    EXPECT_TRUE(cancels.isEmpty());
    panel->discard(session);
}

TEST_F(NativeQueryPanelDesktopTest, APanelBegunUnderTheUSLayoutIsRefused)
{
    const QString us = u"com.apple.keylayout.US"_s;
    const QString chewing = chewingSource();
    ASSERT_TRUE(selectForTarget(u"keyboard-us"_s, us));
    auto panel = makePanel();
    EXPECT_FALSE(panel->begin(QUuid::createUuid(), Point{300, 400}, TriggerSet(), chewing));
    EXPECT_FALSE(panel->begin(QUuid::createUuid(), Point{300, 400}, TriggerSet(), us));
    EXPECT_FALSE(panel->panel() && dynamic_cast<QWidget*>(panel->panel())->isVisible());
    EXPECT_EQ(platform->workspace().activeWindowNumber(), targetWindow);
    EXPECT_EQ(readies, 0);
}

} // namespace
} // namespace pictokey::testing
