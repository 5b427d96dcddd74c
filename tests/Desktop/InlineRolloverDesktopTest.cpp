// Keys a person presses right after the last letter, from a keyboard of their own: the desktop's own
// keyboard device, not the XTest device the program posts through (the server keeps each device's keys
// apart, and a key the program gives back while the person still holds theirs reaches no window). The
// delegate runs in this process over a GTK 4 text view and a Chromium page with its accessibility on:
// the last letter, then Return or Down after the typing rhythm's gap (the server plays the gaps), each
// key held as a person holds it. Every round ends as the person meant.
#include <gtest/gtest.h>

#include "BrowserPage.h"

#include "InlineDesktopSupport.h"

namespace pictokey::testing {
namespace {

enum class RolloverTarget { Gtk4TextView, ChromiumPage };

std::string rolloverTargetName(const ::testing::TestParamInfo<RolloverTarget>& info)
{
    return info.param == RolloverTarget::Gtk4TextView ? "Gtk4TextView" : "ChromiumPage";
}

constexpr int heldMilliseconds = 90; // how long a person's key stays down
const QString area = QStringLiteral("area");

class InlineRollover : public DesktopTest<::testing::TestWithParam<RolloverTarget>>, protected RunningDelegate {
protected:
    void SetUp() override
    {
        DesktopTest::SetUp();
        if (IsSkipped())
            return;
        ASSERT_TRUE(person.ok()) << "the desktop has no keyboard besides XTest's";
        QString why;
        if (GetParam() == RolloverTarget::ChromiumPage) {
            page = BrowserPage::open(Browser::Chromium, *platform, QStringLiteral("ci"), &why);
            if (!page && why.contains(QStringLiteral("not installed")))
                GTEST_SKIP() << why.toStdString();
            ASSERT_TRUE(page) << why.toStdString();
        } else {
            editor = TargetApp::start(Toolkit::Gtk4, &why);
            ASSERT_TRUE(editor) << why.toStdString();
            ASSERT_FALSE(editor->focusField(*platform, area, QStringLiteral("ci")).isNull());
        }
        makeDelegate(platform);
    }
    void TearDown() override
    {
        endDelegate();
        page.reset();
        editor.reset();
    }

    QString fieldText() { return page ? page->text() : textOf(*editor, area); }
    bool fieldShows(const QString& expected, double seconds = 5.0)
    {
        return page ? page->waitForText(expected, seconds) : waitForText(*editor, area, expected, seconds);
    }

    // The program holds no key of its own: keys typed now reach the field as typed.
    bool programIdle()
    {
        return waitFor(
            [&] {
                const auto status = delegate->keyboardMonitor().status();
                return !status.keyHold && !status.returnHold && !status.tapKeys.allKeys
                    && !delegate->inlineTextReplacer().targetPID();
            },
            5.0);
    }

    // " :smi" typed after `before`, until the panel shows it and its lease holds Return.
    void typeToken(const QString& before)
    {
        ASSERT_TRUE(programIdle());
        person.typeText(QStringLiteral(" :smi"));
        ASSERT_TRUE(fieldShows(before + QStringLiteral(" :smi"))) << fieldText().toStdString();
        ASSERT_TRUE(waitFor(
            [&] {
                return delegate->inlineSession() && delegate->inlineSession()->query == QStringLiteral("smi") && panel
                    && panel->isVisible();
            },
            5.0));
        ASSERT_TRUE(leaseHolds(KeyCode::Return));
    }

    // The key after the typed one, `gap` ms after it went down, held `held` ms.
    void typeThen(int64_t typed, int64_t key, int gap, int held = heldMilliseconds)
    {
        person.play(
            {{typed, true, 0}, {typed, false, heldMilliseconds / 3}, {key, true, gap}, {key, false, gap + held}});
    }

    QString lastFailure() const { return delegate->inlineTextReplacer().lastFailure(); }

    XKeyboard person{XKeyboard::Device::Keyboard};
    std::unique_ptr<BrowserPage> page;
    std::unique_ptr<TargetApp> editor;
};

TEST_P(InlineRollover, ReturnOrDownRightAfterTheLastLetterActsOnTheQueryAsTyped)
{
    const QList<EmojiItem> rows = catalog->search(QStringLiteral("smil"), 5).items;
    ASSERT_GE(rows.size(), 2);
    QString text = QStringLiteral("ci");
    for (const int64_t key : {int64_t(KeyCode::Return), int64_t(KeyCode::DownArrow)}) {
        for (const int gap : {0, 20, 40, 60}) {
            SCOPED_TRACE((key == KeyCode::Return ? "Return " : "Down ") + std::to_string(gap) + " ms after the letter");
            ASSERT_NO_FATAL_FAILURE(typeToken(text));
            typeThen(KeyCode::L, key, gap);
            EmojiItem expected = rows.at(0);
            if (key == KeyCode::DownArrow) {
                // Down highlights the second row of the query as typed; Return then chooses it.
                ASSERT_TRUE(waitFor(
                    [&] {
                        return delegate->inlineSession() && delegate->inlineSession()->query == QStringLiteral("smil")
                            && delegate->inlineSession()->selectedIndex == 1 && panel && panel->isVisible();
                    },
                    5.0))
                    << fieldText().toStdString();
                ASSERT_TRUE(leaseHolds(KeyCode::Return));
                expected = rows.at(1);
                person.pressKey(KeyCode::Return, 0);
            }
            text += QStringLiteral(" ") + expected.value;
            EXPECT_TRUE(fieldShows(text)) << fieldText().toStdString() << " / " << lastFailure().toStdString();
            ASSERT_TRUE(replacementEnded());
            EXPECT_EQ(fieldText(), text) << "no line break, nothing else";
            text = fieldText();
        }
    }
}

// A space ends the token and Return follows it at once: the panel's keys may still take Return, and then
// give it back to the field, once the person has let go of theirs.
TEST_P(InlineRollover, AReturnRightAfterTheKeyThatEndedTheTokenReachesTheField)
{
    QString text = QStringLiteral("ci");
    for (const int gap : {0, 20, 40, 60}) {
        SCOPED_TRACE(std::to_string(gap) + " ms after the space");
        ASSERT_NO_FATAL_FAILURE(typeToken(text));
        // Held a little long, as people do: it goes back only once it is let go.
        typeThen(KeyCode::Space, KeyCode::Return, gap, 3 * heldMilliseconds);
        text += QStringLiteral(" :smi \n");
        EXPECT_TRUE(fieldShows(text)) << fieldText().toStdString();
        ASSERT_TRUE(programIdle());
        EXPECT_EQ(fieldText(), text);
        text = fieldText();
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, InlineRollover,
                         ::testing::Values(RolloverTarget::Gtk4TextView, RolloverTarget::ChromiumPage),
                         rolloverTargetName);

} // namespace
} // namespace pictokey::testing
