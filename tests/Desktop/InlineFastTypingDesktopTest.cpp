// A fast typist on the real desktop: the last letter of the keyword and Return
// pressed right after it (key rollover), before the pass that letter schedules.
// The delegate runs in this process over the Qt and GTK3 editors' text areas,
// where a Return that reached the editor would add a line.
#include <gtest/gtest.h>

#include "InlineDesktopSupport.h"

namespace pictokey::testing {
namespace {

class InlineFastTyping : public InlineDelegateTest { };

TEST_P(InlineFastTyping, AReturnUpToTwentyMillisecondsAfterTheLastLetterCommitsTheCandidate)
{
    makeDelegate(platform);
    ASSERT_FALSE(target->focusField(*platform, QStringLiteral("area"), QString()).isNull());
    ASSERT_TRUE(focusAndWait(*target, QStringLiteral("area")));
    for (const int gap : {0, 10, 20}) {
        SCOPED_TRACE(gap);
        ASSERT_TRUE(target->setText(QStringLiteral("area"), QStringLiteral("ci ")));
        user.typeText(QStringLiteral(":smi"));
        // The program says the panel is up, and its keys are held.
        ASSERT_TRUE(waitFor(
            [&] {
                return delegate->inlineSession() && delegate->inlineSession()->query == QStringLiteral("smi") && panel
                    && panel->isVisible();
            },
            3.0));
        ASSERT_TRUE(leaseHolds(KeyCode::Return));
        const EmojiItem expected = catalog->search(QStringLiteral("smil"), 5).items.value(0);
        ASSERT_FALSE(expected.value.isEmpty());

        ASSERT_TRUE(target->typeThenReturn(QStringLiteral("area"), QStringLiteral("l"), gap));
        const QString committed = QStringLiteral("ci ") + expected.value;
        EXPECT_TRUE(waitForText(*target, QStringLiteral("area"), committed, 5.0))
            << textOf(*target, "area").toStdString() << " / "
            << delegate->inlineTextReplacer().lastFailure().toStdString();
        EXPECT_TRUE(waitFor([&] { return !delegate->inlineTextReplacer().targetPID(); }, 3.0));
        EXPECT_EQ(textOf(*target, "area").toStdString(), committed.toStdString()) << "no line break, nothing else";
    }
}

INSTANTIATE_TEST_SUITE_P(Editors, InlineFastTyping, ::testing::Values(Toolkit::Qt, Toolkit::Gtk), toolkitParamName);

} // namespace
} // namespace pictokey::testing
