// The inline session on the real desktop with the Qt and GTK3 editors: one
// pass after typing shows the candidate panel under the trigger without
// taking the focus, the field keeps receiving letters, the highlight moves
// without touching the field, and a password field or an excluded
// application gets no session. A screenshot of the panel is kept.
#include <gtest/gtest.h>

#include "App/Inline/CaretLocator.h"
#include "App/Shell/AppDelegate.h"
#include "App/Shell/ShortcutStatus.h"
#include "Data/AppLocalization.h"
#include "Data/AppPreferences.h"
#include "Data/EmojiCatalog.h"
#include "Data/LibraryStore.h"
#include "Foundation/KeyValueStore.h"
#include "Foundation/MainQueue.h"
#include "Support/TempDir.h"
#include "UI/Inline/InlineCandidatePanel.h"

#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include "InlineDesktopSupport.h"

namespace pictokey::testing {
namespace {

class InlineSessionDesktop : public InlineDelegateTest {
protected:
    void SetUp() override
    {
        InlineDelegateTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        makeDelegate(platform);
    }

    // Focuses the field and types the text as the user, until the field shows it.
    AXElement typeInto(const QString& field, const QString& text)
    {
        const AXElement element = target->focusField(*platform, field, QString());
        if (element.isNull() || !focusAndWait(*target, field))
            return AXElement();
        user.typeText(text);
        if (!waitForText(*target, field, text))
            return AXElement();
        return element;
    }

    // One pass, as the probing cycle runs it; the accessibility bus may lag a key behind.
    bool pass()
    {
        return waitFor(
            [&] { return delegate->refreshInlineSession(target->pid(), false, std::nullopt, false, std::nullopt); },
            3.0);
    }

    static QString screenshot(const QString& name)
    {
        const QString folder = QDir::current().absoluteFilePath(QStringLiteral("screenshots"));
        QDir().mkpath(folder);
        return folder + QLatin1Char('/') + name;
    }
};

TEST_P(InlineSessionDesktop, APassShowsFiveRowsUnderTheTriggerAndTheFieldKeepsTheKeyboard)
{
    const AXElement element = typeInto(QStringLiteral("line"), QStringLiteral("ci :smi"));
    ASSERT_FALSE(element.isNull());
    ASSERT_TRUE(pass());
    const auto& session = delegate->inlineSession();
    ASSERT_TRUE(session);
    EXPECT_EQ(session->query, QStringLiteral("smi"));
    EXPECT_EQ(session->replacementRange, (TextRange{3, 4}));
    EXPECT_EQ(session->compositionState, AppDelegate::CompositionState::Clear);

    // On screen: five rows, 14 left of the trigger and 4 below the caret line.
    ASSERT_TRUE(panel);
    ASSERT_TRUE(waitFor([&] { return panel->windowHandle() && panel->windowHandle()->isExposed(); }, 3.0));
    EXPECT_EQ(panel->view()->rowWidgets().size(), 5);
    const auto where = target->where(QStringLiteral("line"), 3);
    ASSERT_TRUE(where);
    const QRect placed = panel->frameGeometry();
    EXPECT_NEAR(placed.x(), where->characterX - 14, 1.0);
    // The caret line the program read, in root coordinates (y downwards).
    const Rect anchor = CaretLocator::anchor(platform->screens(), element, 3, platform->screens().mouseLocation());
    const QRect primary = QGuiApplication::primaryScreen()->geometry();
    const double lineBottom = primary.y() + primary.height() - anchor.minY();
    EXPECT_NEAR(placed.y(), lineBottom + 4, 1.0);
    // That line lies within the field as the editor lays it out.
    EXPECT_GT(lineBottom, where->frame.minY());
    EXPECT_LE(lineBottom, where->frame.maxY() + 1);

    // The active window is still the editor's.
    auto x = XConnection::open();
    ASSERT_TRUE(x);
    EXPECT_EQ(x->activeWindowPid(), target->pid());
    pauseFor(0.2);
    EXPECT_TRUE(QGuiApplication::primaryScreen()->grabWindow(0).save(
        screenshot(QStringLiteral("inline-session-%1.png").arg(QLatin1String(toolkitName(GetParam()))))));

    // The highlight moves without touching the field.
    delegate->moveInlineSelection(1);
    EXPECT_EQ(delegate->inlineSession()->selectedIndex, 1);
    ASSERT_EQ(panel->view()->rowWidgets().size(), 5);
    EXPECT_TRUE(panel->view()->rowWidgets().at(1)->row().selected);
    EXPECT_FALSE(panel->view()->rowWidgets().at(0)->row().selected);
    pauseFor(0.2);
    const auto field = target->read(QStringLiteral("line"));
    ASSERT_TRUE(field);
    EXPECT_EQ(field->text, QStringLiteral("ci :smi"));
    EXPECT_EQ(field->caret, 7);

    // A letter typed next reaches the field, and the session follows it.
    user.typeText(QStringLiteral("l"));
    EXPECT_TRUE(waitForText(*target, QStringLiteral("line"), QStringLiteral("ci :smil")));
    EXPECT_TRUE(waitFor(
        [&] { return delegate->inlineSession() && delegate->inlineSession()->query == QStringLiteral("smil"); }, 3.0));
    EXPECT_EQ(x->activeWindowPid(), target->pid());
}

TEST_P(InlineSessionDesktop, APasswordFieldAndAnExcludedApplicationGetNoSession)
{
    ASSERT_FALSE(typeInto(QStringLiteral("password"), QStringLiteral(":smi")).isNull());
    for (int attempt = 0; attempt < 3; ++attempt) {
        EXPECT_FALSE(delegate->refreshInlineSession(target->pid(), false, std::nullopt, false, std::nullopt));
        pauseFor(0.1);
    }
    EXPECT_FALSE(delegate->inlineSession());
    EXPECT_TRUE(!panel || !panel->isVisible());

    AppPreferences::State state = preferences.state();
    state.apps = {ExcludedApp{target->bundleIdentifier(), QStringLiteral("Editor"), true}};
    preferences.setState(state);
    preferences.save();
    ASSERT_FALSE(typeInto(QStringLiteral("line"), QStringLiteral("ci :smi")).isNull());
    pauseFor(0.2);
    EXPECT_FALSE(delegate->refreshInlineSession(target->pid(), false, std::nullopt, false, std::nullopt));
    EXPECT_FALSE(delegate->inlineSession());
    EXPECT_TRUE(!panel || !panel->isVisible());

    // The same field without the exclusion does get one: the refusal was the exclusion's.
    preferences.setState(AppPreferences::State());
    EXPECT_TRUE(pass());
}

INSTANTIATE_TEST_SUITE_P(Editors, InlineSessionDesktop, ::testing::Values(Toolkit::Qt, Toolkit::Gtk), toolkitParamName);

} // namespace
} // namespace pictokey::testing
