// The native query panel's widgets offscreen: the editor's marked text is the
// input method's composition, keys that reach it become the panel's commands,
// the content view lays out its query line over the candidate list, and the
// window turns screen coordinates into Qt's. Screenshots in both languages are
// kept for people to look at.
#include "UI/Fallback/LineNativeQueryWidgets.h"

#include "App/Fallback/LineNativeQueryEditor.h"
#include "Data/L10n.h"
#include "Foundation/Bundle.h"
#include "Foundation/Clock.h"
#include "Foundation/MainQueue.h"
#include "Platform/Workspace.h"
#include "UI/Inline/InlineCandidateSurface.h"
#include "UI/Inline/InlinePickerView.h"

#include <QDir>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QLabel>
#include <QScreen>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pictokey::testing {
namespace {

using Panel = LineNativeQueryPanel;
using Selector = Panel::Selector;

QString screenshot(const QString& name)
{
    const QString folder = QDir::current().absoluteFilePath(u"screenshots"_s);
    QDir().mkpath(folder);
    return folder + u"/"_s + name;
}

void compose(QWidget& widget, const QString& preedit, const QString& commit = {})
{
    QInputMethodEvent event(preedit, {});
    if (!commit.isEmpty())
        event.setCommitString(commit);
    QCoreApplication::sendEvent(&widget, &event);
}

EmojiItem row(const QString& id, const QString& value, const QString& title, const QString& english)
{
    EmojiItem item;
    item.id = id;
    item.value = value;
    item.title = title;
    item.englishName = english;
    return item;
}

class NativeQueryWidgetsTest : public ::testing::Test {
protected:
    ~NativeQueryWidgetsTest() override { L10n::configure(u"zh-Hant"_s, Bundle::main()); }
};

TEST_F(NativeQueryWidgetsTest, TheEditorsMarkedTextIsTheInputMethodsComposition)
{
    auto edit = makeNativeQueryLineEdit({});
    auto editor = std::make_shared<Panel::Editor>(edit);
    int changes = 0;
    editor->nativeChanged = [&changes] { ++changes; };
    QList<Panel::DiagnosticFrame> rows;
    editor->diagnostic = [&rows](const Panel::DiagnosticFrame& frame) { rows.append(frame); };

    edit->setString(u":"_s);
    compose(*edit, u"ㄏㄠ"_s);
    EXPECT_EQ(edit->string(), u":ㄏㄠ"_s);
    EXPECT_EQ(edit->markedRange(), (TextRange{1, 2}));
    EXPECT_EQ(edit->text(), u":"_s);
    compose(*edit, QString(), u"好"_s);
    EXPECT_EQ(edit->string(), u":好"_s);
    EXPECT_FALSE(edit->markedRange().has_value());
    compose(*edit, u"ㄅ"_s);
    compose(*edit, QString()); // given up
    EXPECT_EQ(edit->string(), u":好"_s);
    compose(*edit, QString()); // nothing to change: not a change
    EXPECT_EQ(changes, 4);
    ASSERT_EQ(rows.size(), 4);
    EXPECT_EQ(rows[0].kind, Panel::Diagnostic::Kind::SetMarkedText);
    EXPECT_EQ(rows[1].kind, Panel::Diagnostic::Kind::InsertText);
    EXPECT_EQ(rows[3].kind, Panel::Diagnostic::Kind::UnmarkText);
    EXPECT_EQ(rows[3].ingress, Panel::Diagnostic::Ingress::AsynchronousNative);
    EXPECT_FALSE(edit->answersLater()); // nothing to post keys through
    EXPECT_FALSE(edit->handleKey(KeyEvent()));
}

TEST_F(NativeQueryWidgetsTest, KeysThatReachTheEditorBecomeThePanelsCommands)
{
    auto edit = makeNativeQueryLineEdit({});
    auto editor = std::make_shared<Panel::Editor>(edit);
    QList<std::pair<Selector, std::optional<uint16_t>>> commands;
    editor->command = [&commands](Selector s, std::optional<uint16_t> key) { commands.append({s, key}); };
    int changes = 0;
    editor->nativeChanged = [&changes] { ++changes; };
    QWidget other;
    edit->setParent(&other);
    auto* next = new QLineEdit(&other);
    other.show();
    edit->setFocus();
    edit->setString(u":sm"_s);

    QTest::keyClick(edit.get(), Qt::Key_Return);
    QTest::keyClick(edit.get(), Qt::Key_Enter, Qt::KeypadModifier);
    QTest::keyClick(edit.get(), Qt::Key_Down);
    QTest::keyClick(edit.get(), Qt::Key_Up);
    QTest::keyClick(edit.get(), Qt::Key_Escape);
    ASSERT_EQ(commands.size(), 5);
    EXPECT_EQ(commands[0], std::make_pair(Selector::InsertNewline, std::optional<uint16_t>(KeyCode::Return)));
    EXPECT_EQ(commands[1], std::make_pair(Selector::InsertNewline, std::optional<uint16_t>(KeyCode::KeypadEnter)));
    EXPECT_EQ(commands[2].first, Selector::MoveDown);
    EXPECT_EQ(commands[3].first, Selector::MoveUp);
    EXPECT_EQ(commands[4].first, Selector::CancelOperation);
    EXPECT_EQ(edit->string(), u":sm"_s); // no newline

    QTest::keyClick(edit.get(), Qt::Key_Backspace);
    EXPECT_EQ(edit->string(), u":s"_s);
    EXPECT_EQ(changes, 1);
    QTest::keyClick(edit.get(), Qt::Key_Left);
    EXPECT_EQ(changes, 1); // the caret moved, the text did not change
    QTest::keyClick(edit.get(), Qt::Key_Tab);
    EXPECT_FALSE(next->hasFocus() && !edit->hasFocus()) << "Tab does not walk the focus chain";
    QTest::keyClick(edit.get(), Qt::Key_A);
    EXPECT_EQ(edit->string(), u":as"_s);
    EXPECT_EQ(changes, 2);
    edit->setParent(nullptr);
}

TEST_F(NativeQueryWidgetsTest, TheContentViewLaysOutTheQueryLineOverTheList)
{
    for (const QString& language : {u"zh-Hant"_s, u"en"_s}) {
        L10n::configure(language, Bundle::main());
        auto edit = makeNativeQueryLineEdit({});
        auto content = makeNativeQueryContentView(edit.get(), nullptr, nullptr);
        int closes = 0;
        content->setClose([&closes] { ++closes; });
        content->resize(248, 88);
        content->show();
        content->setNeedsLayout();
        EXPECT_EQ(edit->geometry(), QRect(11, 5, 130, 18));
        EXPECT_EQ(content->countLabel()->geometry(), QRect(145, 7, 22, 13));
        EXPECT_EQ(content->hintLabel()->geometry(), QRect(169, 7, 60, 13));
        EXPECT_EQ(content->closeButton()->geometry(), QRect(228, 6, 14, 14));
        EXPECT_EQ(content->rows()->geometry().topLeft(), QPoint(0, 21));
        EXPECT_EQ(content->hintLabel()->text(), u"↑↓ Enter"_s);
        EXPECT_EQ(content->closeButton()->accessibleName(),
                  language == u"en"_s ? u"Close suggestions"_s : u"關閉建議"_s);
        QTest::mouseClick(content->closeButton(), Qt::LeftButton);
        EXPECT_EQ(closes, 1);
        for (QWidget* child : content->findChildren<QWidget*>()) {
            if (child != edit.get()) {
                EXPECT_EQ(child->focusPolicy(), Qt::NoFocus) << child->metaObject()->className();
            }
        }
    }
}

TEST_F(NativeQueryWidgetsTest, TheWindowTurnsScreenCoordinatesIntoQtsAndBack)
{
    const QRect primary(0, 0, 1280, 800);
    EXPECT_EQ(NativeQueryPanelWindow::qtPosition(Point{100, 500}, 66, primary), QPoint(100, 234));
    EXPECT_EQ(NativeQueryPanelWindow::screenRect(QRect(100, 234, 248, 66), primary), Rect(100, 500, 248, 66));

    auto window = makeNativeQueryPanelWindow(false, nullptr);
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::Tool));
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_FALSE(window->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    window->setContentSize(Size{248, 66});
    window->setFrameOrigin(Point{100, 500});
    EXPECT_EQ(window->frame(), Rect(100, 500, 248, 66));
    window->setContentSize(Size{248, 175}); // the lower-left corner stays
    EXPECT_EQ(window->frame(), Rect(100, 500, 248, 175));
    EXPECT_TRUE(window->screenVisibleFrame().has_value());

    window->setAcceptsNativeKey(false);
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    int becameKey = 0;
    window->setKeyObservers([&becameKey] { ++becameKey; }, [] {});
    window->notifyBecameKey();
    EXPECT_EQ(becameKey, 0);
}

// The window system's active window as the test sets it, and the activations asked of it.
class ScriptedWorkspace final : public Workspace {
public:
    std::optional<uint32_t> active;
    QList<uint32_t> activated;

    std::optional<uint32_t> activeWindowNumber() override { return active; }
    bool activateWindow(uint32_t windowNumber) override
    {
        activated.append(windowNumber);
        return true;
    }
    std::optional<RunningApplication> frontmostApplication() override { return std::nullopt; }
    std::optional<RunningApplication> runningApplication(int32_t) override { return std::nullopt; }
    QList<RunningApplication> runningApplications(const QString&) override { return {}; }
    QList<RunningApplication> runningApplications() override { return {}; }
    bool activate(int32_t, bool) override { return false; }
    bool terminate(int32_t) override { return false; }
    bool openURL(const QUrl&) override { return false; }
    bool revealFile(const QString&) override { return false; }
    std::optional<QIcon> applicationIcon(const QString&) override { return std::nullopt; }
    int32_t ownPid() const override { return 1; }
    QStringList arguments() const override { return {}; }
    ObserverToken addObserver(WorkspaceNotification, Observer) override { return ObserverToken(); }
};

TEST_F(NativeQueryWidgetsTest, HidingGivesTheKeyboardBackOnlyWhileThePanelOrNoWindowHoldsIt)
{
    // Far from the small numbers the offscreen platform gives its own windows.
    constexpr uint32_t line = 0x7f000005;
    constexpr uint32_t clicked = 0x7f000009; // the window the user clicked while the panel was open
    struct Case {
        const char* name;
        std::optional<uint32_t> active; // none: the panel's own window
        bool noWindow;
        bool givesBack;
    };
    const Case cases[] = {
        {"the panel holds it", std::nullopt, false, true},
        {"no window holds it", std::nullopt, true, true},
        {"the user clicked another window", clicked, false, false},
        {"the user clicked back into LINE", line, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedWorkspace workspace;
        auto window = makeNativeQueryPanelWindow(false, &workspace);
        window->setFocusReturnWindow(line);
        window->setContentSize(Size{248, 66});
        window->show();
        ASSERT_TRUE(window->windowNumber());
        workspace.active = c.noWindow ? std::nullopt : c.active ? c.active : window->windowNumber();
        window->hideAndGiveBack();
        EXPECT_FALSE(window->isVisible());
        EXPECT_EQ(workspace.activated, c.givesBack ? QList<uint32_t>{line} : QList<uint32_t>());
        if (c.givesBack && workspace.active != line) {
            EXPECT_FALSE(window->isHiddenAndGivenBack()) << "not until LINE has the keyboard";
            workspace.active = line;
        }
        EXPECT_TRUE(window->isHiddenAndGivenBack());
    }
}

// The whole panel on the real widgets: the window system's part played by the test.
class NativeQueryPanelScreensTest : public NativeQueryWidgetsTest {
protected:
    Panel::Runtime runtime()
    {
        Panel::Runtime r;
        r.currentSource = [] { return std::optional<QString>(u"im.chewing"_s); };
        r.contextSource = [](Panel::TextView&) { return std::optional<QString>(u"im.chewing"_s); };
        r.prepareSource = [](Panel::TextView&, const QString&) { return true; };
        r.present = [](Panel::NativePanel& p, Panel::TextView&) { dynamic_cast<QWidget&>(p).show(); };
        r.ownsKeyboard = [](Panel::NativePanel&, Panel::TextView&) { return true; };
        r.hide = [](Panel::NativePanel& p) { dynamic_cast<QWidget&>(p).hide(); };
        r.isHidden = [](Panel::NativePanel& p) { return !dynamic_cast<QWidget&>(p).isVisible(); };
        r.makeTextView = [this]() -> std::shared_ptr<Panel::TextView> {
            edit = makeNativeQueryLineEdit({});
            return edit;
        };
        r.makeContent = [this](Panel::TextView&) -> std::shared_ptr<Panel::NativeContent> {
            content = makeNativeQueryContentView(edit.get(), nullptr, nullptr);
            return content;
        };
        r.makePanel = [this](const Rect& rect) -> std::shared_ptr<Panel::NativePanel> {
            window = makeNativeQueryPanelWindow(false, nullptr);
            window->setContentSize(rect.size);
            window->setFrameOrigin(rect.origin);
            return window;
        };
        return r;
    }

    ManualClock clock;
    VirtualMainQueue queue{clock};
    std::shared_ptr<NativeQueryLineEdit> edit;
    std::shared_ptr<NativeQueryContentView> content;
    std::shared_ptr<NativeQueryPanelWindow> window;
};

TEST_F(NativeQueryPanelScreensTest, ThePanelShowsTheQueryAndItsRowsInBothLanguages)
{
    const QList<EmojiItem> rows = {row(u"smile"_s, u"😄"_s, u"笑臉"_s, u"grinning face with smiling eyes"_s),
                                   row(u"smirk"_s, u"😏"_s, u"得意"_s, u"smirking face"_s),
                                   row(u"smiley"_s, u"😃"_s, u"大笑"_s, u"grinning face with big eyes"_s)};
    for (const QString& language : {u"zh-Hant"_s, u"en"_s}) {
        L10n::configure(language, Bundle::main());
        Panel::Environment environment;
        environment.mainQueue = &queue;
        Panel panel([&rows](const QString&) { return EmojiSearchResult{rows, 7}; }, runtime(), environment);
        ASSERT_TRUE(panel.begin(QUuid::createUuid(), Point{200, 400}, TriggerSet{u":"_s, true}, u"im.chewing"_s));
        ASSERT_TRUE(panel.isReady());
        EXPECT_EQ(window->surface()->content(), content.get());

        // Composing: the hint says so and the list takes no click.
        compose(*edit, u"：ㄏㄠ"_s);
        EXPECT_EQ(content->hintLabel()->text(), u"組字中"_s);
        EXPECT_FALSE(content->rows()->isEnabled());
        EXPECT_EQ(window->height(), 59);
        EXPECT_TRUE(window->grab().save(screenshot(u"native-panel-composing-%1.png"_s.arg(language))));

        compose(*edit, QString(), u"：smi"_s);
        EXPECT_EQ(content->hintLabel()->text(), u"↑↓ Enter"_s);
        EXPECT_EQ(content->countLabel()->text(), u"7"_s);
        EXPECT_TRUE(content->rows()->isEnabled());
        ASSERT_EQ(content->rows()->rowWidgets().size(), 3);
        EXPECT_EQ(window->height(), 29 * 3 + 30);
        const QString name = content->rows()->rowWidgets().at(0)->row().name;
        EXPECT_EQ(name, language == u"en"_s ? u"grinning face with smiling eyes"_s : u"笑臉"_s);
        EXPECT_TRUE(window->grab().save(screenshot(u"native-panel-%1.png"_s.arg(language))));

        std::optional<Panel::Choice> chosen;
        panel.onChoose = [&chosen](const QUuid&, const Panel::Snapshot&, const Panel::Choice& c) { chosen = c; };
        QTest::mouseClick(content->rows()->rowWidgets().at(1), Qt::LeftButton);
        ASSERT_TRUE(chosen.has_value());
        EXPECT_EQ(chosen->id, u"smirk"_s);
        EXPECT_FALSE(chosen->confirmKeyCode.has_value());
        panel.discard(*panel.sessionID());
        EXPECT_EQ(window->surface(), nullptr);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

} // namespace
} // namespace pictokey::testing
