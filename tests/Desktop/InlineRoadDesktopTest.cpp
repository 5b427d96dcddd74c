// The whole inline road on the real desktop: the delegate in this process
// with its started keyboard monitor, the user's keys from the test's own
// XTest connection, the Qt and GTK3 editors' text areas (a Return that leaked
// would add a line), and the running program itself.
#include <gtest/gtest.h>

#include "App/Shell/AppDelegate.h"
#include "App/Shell/ShortcutStatus.h"
#include "Data/AppLocalization.h"
#include "Data/AppPreferences.h"
#include "Data/EmojiCatalog.h"
#include "Data/LibraryStore.h"
#include "Foundation/KeyValueStore.h"
#include "ProgramHome.h"
#include "UI/Inline/InlineCandidatePanel.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

#include "InlineDesktopSupport.h"
#include <X11/keysym.h>

namespace pictokey::testing {
namespace {

class InlineRoadDesktop : public InlineDelegateTest {
protected:
    bool typeIntoArea(const QString& text)
    {
        if (target->focusField(*platform, QStringLiteral("area"), QString()).isNull()
            || !focusAndWait(*target, QStringLiteral("area")))
            return false;
        user.typeText(text);
        return waitForText(*target, QStringLiteral("area"), text);
    }

    bool panelShown(double seconds = 3.0)
    {
        return waitFor([&] { return delegate->inlineSession() && panel && panel->isVisible(); }, seconds);
    }

    std::optional<QString> clipboardText() { return platform->pasteboard().string(); }
};

TEST_P(InlineRoadDesktop, DownAndReturnPasteTheSecondCandidateAndGiveTheClipboardBack)
{
    makeDelegate(platform);
    ASSERT_TRUE(platform->pasteboard().setString(QStringLiteral("the user's clipboard")));
    ASSERT_TRUE(typeIntoArea(QStringLiteral("ci :smi")));
    ASSERT_TRUE(panelShown());
    const EmojiItem second = delegate->inlineSession()->matches.items.at(1);

    // Down moves the highlight; in GTK3 the grabbed key's focus flicker does not end the session.
    ASSERT_TRUE(leaseHolds(KeyCode::DownArrow));
    user.pressKey(KeyCode::DownArrow, 0);
    ASSERT_TRUE(
        waitFor([&] { return delegate->inlineSession() && delegate->inlineSession()->selectedIndex == 1; }, 3.0));
    ASSERT_TRUE(leaseHolds(KeyCode::Return));
    user.pressKey(KeyCode::Return, 0);
    const QString expected = QStringLiteral("ci ") + second.value;
    EXPECT_TRUE(waitForText(*target, QStringLiteral("area"), expected, 5.0)) << textOf(*target, "area").toStdString();
    EXPECT_TRUE(waitForCaret(*target, QStringLiteral("area"), expected.size()));
    EXPECT_TRUE(waitFor([&] { return clipboardText() == QStringLiteral("the user's clipboard"); }, 3.0));
    EXPECT_TRUE(waitFor([&] { return library->usage(second.id).insertions == 1; }, 3.0))
        << library->usage(second.id).insertions << " insertions, copies " << library->usage(second.id).copies << " / "
        << delegate->inlineTextReplacer().lastFailure().toStdString();
    pauseFor(0.3);
    EXPECT_FALSE(textOf(*target, "area").contains(QLatin1Char('\n'))) << "no Return reached the field";
    EXPECT_FALSE(panel->isVisible());
}

TEST_P(InlineRoadDesktop, EscapeClosesThePanelAndLeavesTheText)
{
    makeDelegate(platform);
    ASSERT_TRUE(typeIntoArea(QStringLiteral("ci :smi")));
    ASSERT_TRUE(panelShown());
    ASSERT_TRUE(leaseHolds(KeyCode::Escape));
    user.pressKey(KeyCode::Escape, 0);
    EXPECT_TRUE(waitFor([&] { return !delegate->inlineSession() && !panel->isVisible(); }, 3.0));
    pauseFor(0.3);
    EXPECT_EQ(textOf(*target, "area"), QStringLiteral("ci :smi"));
}

TEST_P(InlineRoadDesktop, AnExcludedTargetAndAPasswordFieldGetNoPanel)
{
    makeDelegate(platform);
    AppPreferences::State state = preferences.state();
    state.apps = {ExcludedApp{target->bundleIdentifier(), QStringLiteral("Editor"), true}};
    preferences.setState(state);
    preferences.save();
    ASSERT_TRUE(typeIntoArea(QStringLiteral("ci :smi")));
    EXPECT_FALSE(panelShown(1.2));

    preferences.setState(AppPreferences::State());
    ASSERT_FALSE(target->focusField(*platform, QStringLiteral("password"), QString()).isNull());
    ASSERT_TRUE(focusAndWait(*target, QStringLiteral("password")));
    user.typeText(QStringLiteral(":smi"));
    EXPECT_TRUE(waitForText(*target, QStringLiteral("password"), QStringLiteral(":smi")));
    EXPECT_FALSE(panelShown(1.2));
    EXPECT_FALSE(delegate->initialInlineTrigger().currentID) << "no trigger was reported";
}

TEST_P(InlineRoadDesktop, UnderAnInputMethodTheKeysStayWithTheFieldAndAClickWritesDirectly)
{
    Platform::Facilities facilities = platform->facilities();
    facilities.inputSources = std::make_shared<InputMethodStandIn>(facilities.inputSources);
    makeDelegate(std::make_shared<Platform>(platform->backendName(), facilities));
    ASSERT_TRUE(platform->pasteboard().setString(QStringLiteral("the user's clipboard")));
    const int64_t changes = platform->pasteboard().changeCount();
    ASSERT_TRUE(typeIntoArea(QStringLiteral("ci :smi")));
    ASSERT_TRUE(panelShown());
    EXPECT_EQ(delegate->inlineSession()->compositionState, AppDelegate::CompositionState::Unknown);
    {
        std::lock_guard lock(delegate->keyboardMonitor().lock());
        const auto lease = delegate->keyboardMonitor().snapshotWhileLocked();
        ASSERT_TRUE(lease);
        EXPECT_FALSE(lease->canNavigate);
        EXPECT_FALSE(lease->canEnter);
    }
    const EmojiItem second = delegate->inlineSession()->matches.items.at(1);
    ASSERT_EQ(panel->view()->rowWidgets().size(), 5);
    QTest::mouseClick(panel->view()->rowWidgets().at(1), Qt::LeftButton);
    const QString expected = QStringLiteral("ci ") + second.value;
    EXPECT_TRUE(waitForText(*target, QStringLiteral("area"), expected, 5.0)) << textOf(*target, "area").toStdString();
    EXPECT_EQ(platform->pasteboard().changeCount(), changes) << "the clipboard was not touched";
    EXPECT_EQ(clipboardText(), QStringLiteral("the user's clipboard"));
}

TEST_P(InlineRoadDesktop, KeysKeptDuringAReplacementNeverReachTheApplicationTheFocusMovedTo)
{
    QString why;
    auto other = TargetApp::start(GetParam() == Toolkit::Qt ? Toolkit::Gtk : Toolkit::Qt, &why);
    ASSERT_TRUE(other) << why.toStdString();
    // Its window took the focus as it was mapped; the target gets it back as the desktop gives it.
    ASSERT_TRUE(focusAndWait(*other, QStringLiteral("line")));
    ASSERT_TRUE(other->setText(QStringLiteral("line"), QString()));
    ASSERT_TRUE(platform->workspace().activate(target->pid(), false));
    makeDelegate(platform);
    QList<std::pair<int32_t, QString>> undelivered;
    delegate->keyboardMonitor().onUndeliveredKeys = [&](int32_t pid, const QString& text) {
        undelivered.append({pid, text});
    };
    ASSERT_FALSE(target->focusField(*platform, QStringLiteral("line"), QString()).isNull());
    ASSERT_TRUE(focusAndWait(*target, QStringLiteral("line")));

    // The hold a commit starts, for as long as a replacement may run.
    {
        std::lock_guard lock(delegate->keyboardMonitor().lock());
        delegate->keyboardMonitor().holdKeysWhileLocked(target->pid(), Clock::system().uptime() + 2.5);
    }
    ASSERT_TRUE(waitFor([&] { return delegate->keyboardMonitor().status().tapKeys.allKeys; }, 3.0));
    // Typed while the keys are held, then the focus moves to the other application.
    user.typeText(QStringLiteral("abc"));
    ASSERT_TRUE(waitFor([&] { return delegate->keyboardMonitor().heldKeyCount() == 3; }, 3.0));
    ASSERT_TRUE(platform->workspace().activate(other->pid(), false));
    ASSERT_TRUE(waitFor(
        [&] { return platform->workspace().frontmostApplication().value_or(RunningApplication()).pid == other->pid(); },
        5.0));
    ASSERT_TRUE(waitFor([&] { return !undelivered.isEmpty(); }, 5.0));
    EXPECT_EQ(undelivered, (QList<std::pair<int32_t, QString>>{{target->pid(), QStringLiteral("abc")}}));
    EXPECT_TRUE(waitFor([&] { return !delegate->keyboardMonitor().keyHold(); }, 3.0));
    // Keys typed now go where the focus is, and only they do.
    user.typeText(QStringLiteral("d"));
    EXPECT_TRUE(waitForText(*other, QStringLiteral("line"), QStringLiteral("d")))
        << "typed into the application the focus moved to: " << textOf(*other, "line").toStdString();
    EXPECT_EQ(textOf(*target, "line"), QString());
}

INSTANTIATE_TEST_SUITE_P(Editors, InlineRoadDesktop, ::testing::Values(Toolkit::Qt, Toolkit::Gtk), toolkitParamName);

// --- The running program ---------------------------------------------------------------

class RunningProgramDesktop : public DesktopTest<> { };

TEST_F(RunningProgramDesktop, TypingTheTokenAndReturnReplacesItAndSIGTERMStopsTheTapCleanly)
{
    QString why;
    auto editor = TargetApp::start(Toolkit::Qt, &why);
    ASSERT_TRUE(editor) << why.toStdString();
    XKeyboard user;
    ASSERT_TRUE(user.ok());
    ASSERT_FALSE(editor->focusField(*platform, QStringLiteral("area"), QString()).isNull());
    ASSERT_TRUE(focusAndWait(*editor, QStringLiteral("area")));

    ProgramHome home;
    ASSERT_TRUE(home.isValid());
    QProcess program;
    // Started as the session starts it at login: a user's launch would bring the settings forward,
    // over the editor being typed into.
    ASSERT_TRUE(home.start(program, {QStringLiteral("--login-launch")}));
    QByteArray output;
    ASSERT_TRUE(waitFor(
        [&] {
            output += program.readAll();
            return output.contains("keyboard: watched");
        },
        15.0))
        << output.toStdString();

    ASSERT_TRUE(focusAndWait(*editor, QStringLiteral("area")));
    const qsizetype typedAt = output.size();
    user.typeText(QStringLiteral("ci :smi"));
    // Return once the program shows the whole query and holds the key.
    ASSERT_TRUE(waitFor(
        [&] {
            output += program.readAll();
            return output.indexOf("inline-session event=shown queryLength=3", typedAt) >= 0;
        },
        5.0))
        << output.mid(typedAt).toStdString();
    ASSERT_TRUE(waitFor([] { return !keyIsFree(XK_Return, 0); }, 5.0));
    user.pressKey(KeyCode::Return, 0);
    EXPECT_TRUE(waitForText(*editor, QStringLiteral("area"), QStringLiteral("ci 😃"), 5.0))
        << textOf(*editor, "area").toStdString();

    program.terminate(); // SIGTERM
    ASSERT_TRUE(program.waitForFinished(10000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    QFile log(home.file(QStringLiteral("state/app.pictokey.Pictokey/Logs/Pictokey/keyboard-monitor.json")));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly)) << log.fileName().toStdString();
    EXPECT_TRUE(log.readAll().contains("\"stopped\""));
}

TEST_F(RunningProgramDesktop, TheClipboardItGaveBackOutlivesItWhenAClipboardManagerRuns)
{
    QProcess manager;
    manager.setProgram(QStringLiteral(PICTOKEY_CLIPBOARD_MANAGER));
    manager.start();
    ASSERT_TRUE(manager.waitForStarted(5000));
    QByteArray said;
    const auto managerSaid = [&](const char* line) {
        return waitFor(
            [&] {
                said += manager.readAllStandardOutput();
                return said.contains(line);
            },
            5.0);
    };
    ASSERT_TRUE(managerSaid("ready"));

    QString why;
    auto editor = TargetApp::start(Toolkit::Qt, &why);
    ASSERT_TRUE(editor) << why.toStdString();
    XKeyboard user;
    ASSERT_TRUE(user.ok());
    // The user copies in the editor.
    ASSERT_FALSE(editor->focusField(*platform, QStringLiteral("line"), QStringLiteral("user words")).isNull());
    ASSERT_TRUE(editor->select(QStringLiteral("line"), 0, 10));
    user.pressKey(KeyCode::C, EventFlag::Command);
    ASSERT_TRUE(waitFor([&] { return platform->pasteboard().string() == QStringLiteral("user words"); }, 5.0));

    ProgramHome home;
    ASSERT_TRUE(home.isValid());
    QProcess program;
    ASSERT_TRUE(home.start(program, {QStringLiteral("--login-launch")}));
    QByteArray output;
    const auto programSaid = [&](const char* line, qsizetype from) {
        return waitFor(
            [&] {
                output += program.readAll();
                return output.indexOf(line, from) >= 0;
            },
            15.0);
    };
    ASSERT_TRUE(programSaid("keyboard: watched", 0)) << output.toStdString();
    ASSERT_FALSE(editor->focusField(*platform, QStringLiteral("area"), QString()).isNull());
    ASSERT_TRUE(focusAndWait(*editor, QStringLiteral("area")));
    const qsizetype typedAt = output.size();
    user.typeText(QStringLiteral("ci :smi"));
    ASSERT_TRUE(programSaid("inline-session event=shown queryLength=3", typedAt)) << output.mid(typedAt).toStdString();
    ASSERT_TRUE(waitFor([] { return !keyIsFree(XK_Return, 0); }, 5.0));
    user.pressKey(KeyCode::Return, 0);
    ASSERT_TRUE(programSaid("result=confirmed", typedAt)) << output.mid(typedAt).toStdString();
    EXPECT_TRUE(waitForText(*editor, QStringLiteral("area"), QStringLiteral("ci 😃"), 5.0))
        << textOf(*editor, "area").toStdString();
    // The program serves the user's copy now; it quits cleanly and hands it over.
    ASSERT_TRUE(waitFor([&] { return platform->pasteboard().string() == QStringLiteral("user words"); }, 5.0));
    program.terminate();
    ASSERT_TRUE(program.waitForFinished(10000));
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_TRUE(managerSaid("saved")) << said.toStdString();

    // Pasted after the program has gone.
    ASSERT_TRUE(focusAndWait(*editor, QStringLiteral("area")));
    user.pressKey(KeyCode::V, EventFlag::Command);
    EXPECT_TRUE(waitForText(*editor, QStringLiteral("area"), QStringLiteral("ci 😃user words"), 5.0))
        << textOf(*editor, "area").toStdString();

    manager.write("quit\n");
    manager.closeWriteChannel();
    if (!manager.waitForFinished(3000))
        manager.kill();
}

} // namespace
} // namespace pictokey::testing
