// The inline road in toolkits whose accessibility differs from Qt's and GTK 3's:
// the delegate in this process with its started keyboard monitor, the user's
// keys from the test's own XTest connection.
#include <gtest/gtest.h>

#include "App/Fallback/LineCompatibilityCoordinator.h"
#include "App/Inline/InlinePanelPlacement.h"
#include "Foundation/Clock.h"
#include "Platform/Platform.h"

#include <QCursor>

#include "DesktopApplication.h"
#include "InlineDesktopSupport.h"

namespace pictokey::testing {
namespace {

// GTK 4 never marks its text accessibles SHOWING, and drops FOCUSED while the
// program's grab holds a key: the kept focus must carry the session through.
class GtkFourEntryDesktop : public InlineDelegateTest { };

TEST_P(GtkFourEntryDesktop, TwentyRoundsOfReturnAndDownReturnEachReplaceTheToken)
{
    makeDelegate(platform);
    const QString field = QStringLiteral("line");
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        ASSERT_FALSE(target->focusField(*platform, field, QString()).isNull());
        ASSERT_TRUE(focusAndWait(*target, field));
        user.typeText(QStringLiteral("ci :smi"));
        ASSERT_TRUE(waitForText(*target, field, QStringLiteral("ci :smi")));
        ASSERT_TRUE(waitFor(
            [&] {
                return delegate->inlineSession() && delegate->inlineSession()->query == QStringLiteral("smi") && panel
                    && panel->isVisible();
            },
            3.0));
        // Every other round moves the highlight first: the re-validation of Down must keep the session too.
        const bool down = round % 2 == 1;
        if (down) {
            ASSERT_TRUE(leaseHolds(KeyCode::DownArrow));
            user.pressKey(KeyCode::DownArrow, 0);
            ASSERT_TRUE(waitFor(
                [&] { return delegate->inlineSession() && delegate->inlineSession()->selectedIndex == 1; }, 3.0))
                << "Down closed the panel";
        }
        const EmojiItem chosen = delegate->inlineSession()->matches.items.at(down ? 1 : 0);
        ASSERT_TRUE(leaseHolds(KeyCode::Return));
        user.pressKey(KeyCode::Return, 0);
        const QString expected = QStringLiteral("ci ") + chosen.value;
        ASSERT_TRUE(waitForText(*target, field, expected, 5.0))
            << "Return was swallowed and nothing inserted: " << textOf(*target, field).toStdString() << " / "
            << delegate->inlineTextReplacer().lastFailure().toStdString();
        // The replacement is over before the next round types.
        ASSERT_TRUE(replacementEnded());
    }
}

INSTANTIATE_TEST_SUITE_P(Editors, GtkFourEntryDesktop, ::testing::Values(Toolkit::Gtk4), toolkitParamName);

// A real application started with a private profile of the test's own, beside the running program.
template <DesktopApplication::Kind kind> class ApplicationDesktop : public DesktopTest<>, protected RunningDelegate {
protected:
    void SetUp() override
    {
        DesktopTest::SetUp();
        if (IsSkipped())
            return;
        ASSERT_TRUE(user.ok());
        QString why;
        application = DesktopApplication::start(kind, *platform, &why);
        ASSERT_TRUE(application) << why.toStdString();
    }
    void TearDown() override
    {
        endDelegate();
        application.reset();
    }

    std::unique_ptr<DesktopApplication> application;
};

// LibreOffice Writer replaces a paragraph's object as its text changes (its autocorrection
// of "ci" to "Ci"), its paragraphs are not focusable, and none is focused while the
// program's grab holds a key.
class WriterDesktop : public ApplicationDesktop<DesktopApplication::Kind::Writer> { };

TEST_F(WriterDesktop, FiveParagraphsEachGetTheirEmojiWithReturnOrDownThenReturn)
{
    makeDelegate(platform);
    ASSERT_TRUE(waitFor([&] { return delegate->keyboardMonitor().status().active; }, 5.0));
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        user.typeText(QStringLiteral("ci :smi"));
        ASSERT_TRUE(application->waitForText({QStringLiteral("ci :smi"), QStringLiteral("Ci :smi")}))
            << application->focusedText().toStdString();
        ASSERT_TRUE(waitFor(
            [&] {
                return delegate->inlineSession() && delegate->inlineSession()->query == QStringLiteral("smi") && panel
                    && panel->isVisible();
            },
            5.0))
            << "no panel";
        const bool down = round % 2 == 1;
        if (down) {
            ASSERT_TRUE(leaseHolds(KeyCode::DownArrow));
            user.pressKey(KeyCode::DownArrow, 0);
            ASSERT_TRUE(waitFor(
                [&] { return delegate->inlineSession() && delegate->inlineSession()->selectedIndex == 1; }, 3.0))
                << "Down closed the panel";
        }
        const QString value = delegate->inlineSession()->matches.items.at(down ? 1 : 0).value;
        ASSERT_TRUE(leaseHolds(KeyCode::Return));
        user.pressKey(KeyCode::Return, 0);
        EXPECT_TRUE(application->waitForText({QStringLiteral("ci ") + value, QStringLiteral("Ci ") + value}))
            << "Return did not put the emoji in the paragraph: " << application->focusedText().toStdString() << " / "
            << delegate->inlineTextReplacer().lastFailure().toStdString();
        ASSERT_TRUE(replacementEnded());
        // The next round types in a new paragraph.
        user.pressKey(KeyCode::Return, 0);
        ASSERT_TRUE(application->waitForText({QString()}));
    }
}

// KDE's editors report their characters 0 points tall, placed in the view's coordinates and then
// moved as the text area's.
template <DesktopApplication::Kind kind> class KdeEditorDesktop : public ApplicationDesktop<kind> {
protected:
    using Base = ApplicationDesktop<kind>;

    bool panelShownFor(const QString& query)
    {
        return waitFor(
            [&] {
                return this->delegate->inlineSession() && this->delegate->inlineSession()->query == query && this->panel
                    && this->panel->isVisible();
            },
            5.0);
    }

    // The pointer away from the text: a panel put at the pointer stands far from the token.
    void pointerAway()
    {
        QCursor::setPos(1200, 760);
        ASSERT_TRUE(waitFor([&] { return this->platform->screens().mouseLocation().x == 1200; }, 5.0));
    }

    // The panel stands under the line of the token, its left edge where the placement puts it
    // for the trigger's own rectangle.
    void expectPanelAtTrigger()
    {
        const auto& session = this->delegate->inlineSession();
        ASSERT_TRUE(session);
        const auto read = session->element.copyParameterizedAttribute(
            AX::BoundsForRange, AXValue::range({session->replacementRange.location, 1}));
        ASSERT_TRUE(read.hasValue()) << "the trigger has no rectangle: " << toInt(read.error);
        const Rect trigger = *read.value->toRect();
        constexpr double slack = 3;
        EXPECT_NEAR(this->panel->x(), trigger.minX() - InlinePanelPlacement::leftShift, slack);
        EXPECT_GE(this->panel->y(), trigger.minY() + 4);
        EXPECT_LE(this->panel->y(), trigger.minY() + 40);
    }
};

// KWrite's own word completion opens when a word of the document starts with the query: it
// announces its current item focused while the keyboard stays in the editor.
class KWriteDesktop : public KdeEditorDesktop<DesktopApplication::Kind::KWrite> {
protected:
    // KWrite's completion list is a child of its window, with a place only while it is open.
    bool completionShown() const
    {
        const AXElement app = platform->accessibility().application(application->pid());
        const auto windows = app.copyAttribute(AX::Children);
        for (const AXElement& window :
             windows.hasValue() ? windows.value->toElementList().value_or(QList<AXElement>()) : QList<AXElement>()) {
            const auto children = window.copyAttribute(AX::Children);
            for (const AXElement& child : children.hasValue()
                     ? children.value->toElementList().value_or(QList<AXElement>())
                     : QList<AXElement>()) {
                const auto role = child.copyAttribute(AX::Role);
                if (role.hasValue() && role.value->toString() == QStringLiteral("AXOutline")
                    && child.copyAttribute(AX::Position).hasValue())
                    return true;
            }
        }
        return false;
    }

    // The panel at the trigger of "ci :...", whose line's first character stands at the field's
    // left edge, as KWrite draws it.
    void expectPanelAtTriggerOfLine()
    {
        expectPanelAtTrigger();
        const auto& session = delegate->inlineSession();
        ASSERT_TRUE(session);
        const TextRange lineStart{session->replacementRange.location - 3, 1}; // "ci :"
        const auto first = session->element.copyParameterizedAttribute(AX::BoundsForRange, AXValue::range(lineStart));
        const auto field = session->element.copyAttribute(AX::Position);
        ASSERT_TRUE(first.hasValue() && field.hasValue());
        EXPECT_NEAR(first.value->toRect()->minX(), field.value->toPoint()->x, 3);
    }
};

TEST_F(KWriteDesktop, ThePanelStandsAtTheCaretAndComesBackOnceTheWordCompletionCloses)
{
    makeDelegate(platform);
    ASSERT_NO_FATAL_FAILURE(pointerAway());

    // "smirk" opens KWrite's completion for "smi"; no word of the document starts with "smil".
    user.typeText(QStringLiteral("smirk"));
    user.pressKey(KeyCode::Return, 0);
    user.typeText(QStringLiteral("ci :smi"));
    ASSERT_TRUE(application->waitForText({QStringLiteral("smirk\nci :smi")}))
        << application->focusedText().toStdString();
    ASSERT_TRUE(panelShownFor(QStringLiteral("smi")));
    ASSERT_TRUE(waitFor([&] { return completionShown(); }, 5.0)) << "KWrite's completion never opened";
    // A pass after the completion took the focus confirms the session.
    const double opened = Clock::system().uptime();
    ASSERT_TRUE(waitFor(
        [&] {
            return delegate->inlineSession() && delegate->inlineSession()->validatedAt > opened && panel->isVisible();
        },
        3.0))
        << "the panel left with KWrite's completion";
    expectPanelAtTriggerOfLine();

    user.typeText(QStringLiteral("l"));
    ASSERT_TRUE(waitFor([&] { return !completionShown(); }, 5.0)) << "KWrite's completion stayed open";
    ASSERT_TRUE(panelShownFor(QStringLiteral("smil"))) << "the panel did not come back";
    expectPanelAtTriggerOfLine();

    const QString value = delegate->inlineSession()->matches.items.at(0).value;
    ASSERT_TRUE(leaseHolds(KeyCode::Return));
    user.pressKey(KeyCode::Return, 0);
    ASSERT_TRUE(application->waitForText({QStringLiteral("smirk\nci ") + value}))
        << application->focusedText().toStdString() << " / "
        << delegate->inlineTextReplacer().lastFailure().toStdString();

    // The next token in the same window gets its panel too.
    ASSERT_TRUE(replacementEnded());
    user.pressKey(KeyCode::Return, 0);
    user.typeText(QStringLiteral("ci :hea"));
    ASSERT_TRUE(application->waitForText({QStringLiteral("smirk\nci ") + value + QStringLiteral("\nci :hea")}))
        << application->focusedText().toStdString();
    EXPECT_TRUE(panelShownFor(QStringLiteral("hea")));
}

// Kate shows its document list beside the document. Qt's item views say their current item is
// focused wherever the keyboard is, and the list announces it again when the document's modified
// mark changes, also while the program holds the keyboard for a commit; and the first line's
// characters stand on the text area's top edge.
class KateDesktop : public KdeEditorDesktop<DesktopApplication::Kind::Kate> { };

TEST_F(KateDesktop, TenCommitsOnTheFirstLineOfAFreshDocumentGiveTenEmojiWithThePanelAtTheCaret)
{
    makeDelegate(platform);
    ASSERT_NO_FATAL_FAILURE(pointerAway());
    ASSERT_TRUE(waitFor([&] { return delegate->keyboardMonitor().status().active; }, 5.0));
    QString line;
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        user.typeText(QStringLiteral(":smi"));
        ASSERT_TRUE(application->waitForText({line + QStringLiteral(":smi")}))
            << application->focusedText().toStdString();
        ASSERT_TRUE(panelShownFor(QStringLiteral("smi"))) << "no panel";
        expectPanelAtTrigger();
        const QString value = delegate->inlineSession()->matches.items.at(0).value;
        ASSERT_TRUE(leaseHolds(KeyCode::Return));
        user.pressKey(KeyCode::Return, 0);
        line += value;
        ASSERT_TRUE(application->waitForText({line})) << application->focusedText().toStdString() << " / "
                                                      << delegate->inlineTextReplacer().lastFailure().toStdString();
        ASSERT_TRUE(replacementEnded());
    }
    // The fallback road never took the window.
    EXPECT_FALSE(delegate->fallbackCoordinator()->literalTransport().lastDiagnostic().has_value());
}

} // namespace
} // namespace pictokey::testing
