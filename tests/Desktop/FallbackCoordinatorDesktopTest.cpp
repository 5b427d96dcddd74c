// The fallback coordinator of the program's own delegate on the real desktop: which
// destination each kind of application gives (a text field, a canvas with no accessible
// text, a password field, an application off the accessibility bus, one under LINE's
// window class, a terminal, Chromium as users start it), and the candidate panel shown
// over a canvas while the canvas keeps the keyboard.
#include <gtest/gtest.h>

#include "App/Fallback/LineCompatibilityCoordinator.h"
#include "BrowserPage.h"
#include "InlineDesktopSupport.h"

#include <QStandardPaths>

#ifdef None
#undef None // X11's, in the way of the reason's name
#endif

namespace pictokey::testing {
namespace {

using Context = UnifiedInputState::Context;
using Transport = UnifiedInputState::Transport;
using Reason = LineCompatibilityCoordinator::ContextReason;

const QString canvas = QStringLiteral("canvas");

// The frontmost destination, verified as the poll does while nothing is shown, until it gives the
// expected reason (None: a destination).
std::optional<Context> verifyUntil(LineCompatibilityCoordinator& coordinator, Reason expected, double seconds = 10.0)
{
    std::optional<Context> context;
    waitFor(
        [&] {
            context = coordinator.verifiedContext(true);
            return coordinator.diagnostics().reason == expected;
        },
        seconds);
    return context;
}

class FallbackCoordinatorDesktopTest : public InlineDelegateTest {
protected:
    LineCompatibilityCoordinator& coordinator() { return *delegate->fallbackCoordinator(); }
    std::optional<Context> verifiedUntil(Reason expected, double seconds = 10.0)
    {
        return verifyUntil(coordinator(), expected, seconds);
    }
    std::string reasonText() { return toString(coordinator().diagnostics().reason).toStdString(); }
};

TEST_P(FallbackCoordinatorDesktopTest, ATextFieldBelongsToTheInlineRoadAndACanvasToTheFallback)
{
    makeDelegate(platform);
    ASSERT_TRUE(target->focus(QStringLiteral("line")));
    EXPECT_EQ(verifiedUntil(Reason::NativeCaret), std::nullopt) << reasonText();

    ASSERT_TRUE(target->focus(canvas));
    const auto context = verifiedUntil(Reason::None);
    ASSERT_TRUE(context.has_value()) << reasonText();
    EXPECT_EQ(context->pid, target->pid());
    EXPECT_EQ(context->transport, Transport::LiteralReceipt);
    EXPECT_TRUE(context->focusKnown) << "the canvas is a widget whose role reads";

    ASSERT_TRUE(target->focus(QStringLiteral("password")));
    waitFor(
        [&] {
            coordinator().verifiedContext(true);
            const Reason r = coordinator().diagnostics().reason;
            return r == Reason::SecureField || r == Reason::SecureInput;
        },
        10.0);
    const Reason reason = coordinator().diagnostics().reason;
    EXPECT_TRUE(reason == Reason::SecureField || reason == Reason::SecureInput) << reasonText();
}

TEST_P(FallbackCoordinatorDesktopTest, ThePanelShownOverACanvasLeavesItTheKeyboard)
{
    makeDelegate(platform);
    ASSERT_TRUE(target->focus(canvas));
    ASSERT_TRUE(target->setText(canvas, QStringLiteral("ok ")));
    ASSERT_TRUE(waitFor([&] { return coordinator().lastContext().has_value(); }, 10.0)) << reasonText();

    user.typeText(QStringLiteral(":smi"));
    ASSERT_TRUE(waitFor(
        [&] {
            const auto& shown = coordinator().displayedCandidates();
            return coordinator().isPanelVisible() && shown && shown->literal == QStringLiteral(":smi")
                && !shown->candidates.isEmpty();
        },
        10.0))
        << "canvas: " << textOf(*target, canvas).toStdString();
    EXPECT_EQ(textOf(*target, canvas), QStringLiteral("ok :smi")) << "the query is typed into the canvas";

    user.typeText(QStringLiteral("l"));
    EXPECT_TRUE(waitFor([&] { return textOf(*target, canvas) == QStringLiteral("ok :smil"); }, 5.0))
        << "the next letter reaches the canvas: " << textOf(*target, canvas).toStdString();
    const auto front = platform->workspace().frontmostApplication();
    ASSERT_TRUE(front.has_value());
    EXPECT_EQ(front->pid, target->pid()) << "the target stays frontmost";
    EXPECT_TRUE(waitFor(
        [&] {
            const auto& shown = coordinator().displayedCandidates();
            return shown && shown->literal == QStringLiteral(":smil");
        },
        5.0));
}

INSTANTIATE_TEST_SUITE_P(Targets, FallbackCoordinatorDesktopTest, ::testing::Values(Toolkit::Qt, Toolkit::Gtk),
                         toolkitParamName);

// Applications the GTK 3 target stands in for, and those no target stands in for.
class FallbackDestinationsDesktopTest : public DesktopTest<>, protected RunningDelegate {
protected:
    void SetUp() override
    {
        DesktopTest::SetUp();
        if (IsSkipped())
            return;
        makeDelegate(platform);
    }
    void TearDown() override { endDelegate(); }

    LineCompatibilityCoordinator& coordinator() { return *delegate->fallbackCoordinator(); }
    std::optional<Context> verifiedUntil(Reason expected, double seconds = 10.0)
    {
        return verifyUntil(coordinator(), expected, seconds);
    }
    std::string reasonText() { return toString(coordinator().diagnostics().reason).toStdString(); }
    std::unique_ptr<TargetApp> startGtk(const TargetApp::Options& options)
    {
        QString why;
        auto app = TargetApp::start(Toolkit::Gtk, options, &why);
        EXPECT_TRUE(app) << why.toStdString();
        return app;
    }
};

TEST_F(FallbackDestinationsDesktopTest, AnApplicationOffTheAccessibilityBusGetsNoKeys)
{
    auto app = startGtk({{{QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("1")}}, false});
    ASSERT_TRUE(app);
    ASSERT_TRUE(app->focus(canvas));
    EXPECT_EQ(verifiedUntil(Reason::WindowQuery), std::nullopt) << reasonText();
    EXPECT_NE(coordinator().diagnostics().axError, -1) << "the accessibility error is kept";
}

TEST_F(FallbackDestinationsDesktopTest, TheGtkTargetUnderLinesWindowClassIsLine)
{
    auto app = startGtk({{{QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("1")},
                          {QStringLiteral("PICTOKEY_EDITOR_CLASS"), QStringLiteral("line")}},
                         false});
    ASSERT_TRUE(app);
    const auto record = platform->workspace().runningApplication(app->pid());
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->bundleIdentifier, QStringLiteral("jp.naver.line.mac"));
    const auto context = verifiedUntil(Reason::None);
    ASSERT_TRUE(context.has_value()) << reasonText();
    EXPECT_EQ(context->pid, app->pid());
    EXPECT_EQ(context->transport, Transport::LineTrackedPaste);
    EXPECT_FALSE(context->focusKnown);
    std::optional<uint32_t> window;
    for (const WindowInfo& info : platform->windowList().onScreenWindows().value_or(QList<WindowInfo>())) {
        if (info.ownerPid == app->pid() && info.layer == WindowLayer::normal) {
            window = info.number;
            break;
        }
    }
    ASSERT_TRUE(window.has_value());
    EXPECT_EQ(context->windowNumber, window) << "its X window id";
}

TEST_F(FallbackDestinationsDesktopTest, ATerminalIsRefused)
{
    const QString xterm = QStandardPaths::findExecutable(QStringLiteral("xterm"));
    if (xterm.isEmpty())
        GTEST_SKIP() << "xterm is not installed";
    QProcess terminal;
    terminal.setProgram(xterm);
    terminal.setArguments({QStringLiteral("-e"), QStringLiteral("cat")});
    terminal.start();
    ASSERT_TRUE(terminal.waitForStarted(5000));
    const int32_t pid = int32_t(terminal.processId());
    EXPECT_TRUE(waitFor(
        [&] {
            const auto front = platform->workspace().frontmostApplication();
            return front && front->pid == pid;
        },
        10.0));
    EXPECT_EQ(verifiedUntil(Reason::Terminal), std::nullopt) << reasonText();
    terminal.terminate();
    terminal.waitForFinished(3000);
}

TEST_F(FallbackDestinationsDesktopTest, ChromiumAsUsersStartItShowsOnlyItsWindow)
{
    QString why;
    auto page = BrowserPage::openWithoutAccessibility(*platform, QStringLiteral("ok "), &why);
    if (!page && why.contains(QStringLiteral("not installed")))
        GTEST_SKIP() << why.toStdString();
    ASSERT_TRUE(page) << why.toStdString();
    // Its page's host cannot be read: while websites are excluded, no suggestion is offered there.
    ASSERT_TRUE(preferences.hasWebsiteRules());
    EXPECT_EQ(verifiedUntil(Reason::Excluded, 20.0), std::nullopt) << reasonText();

    const QList<ExcludedWebsite> websites = preferences.state().websites;
    for (const ExcludedWebsite& website : websites)
        preferences.setWebsiteEnabled(false, website.id);
    const auto context = verifiedUntil(Reason::None, 20.0);
    ASSERT_TRUE(context.has_value()) << reasonText();
    EXPECT_EQ(context->pid, page->pid());
    EXPECT_EQ(context->transport, Transport::LiteralReceipt);
    EXPECT_FALSE(context->focusKnown) << "a window without a focused element";
}

} // namespace
} // namespace pictokey::testing
