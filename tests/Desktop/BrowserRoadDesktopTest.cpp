// The inline road into a <textarea> of Chromium and of Firefox ESR: the delegate
// in this process with its keyboard monitor started, the user's keys from the
// test's own XTest connection, and the field read through the page's own reports.
#include <gtest/gtest.h>

#include "BrowserPage.h"
#include "Foundation/Clock.h"

#include <QElapsedTimer>

#include "InlineDesktopSupport.h"

namespace pictokey::testing {
namespace {

class BrowserRoadDesktop : public DesktopTest<::testing::TestWithParam<Browser>>, protected RunningDelegate {
protected:
    void SetUp() override
    {
        DesktopTest::SetUp();
        if (IsSkipped())
            return;
        ASSERT_TRUE(user.ok());
    }
    void TearDown() override
    {
        endDelegate();
        page.reset();
    }

    // A failure here ends only this function: callers wrap it in ASSERT_NO_FATAL_FAILURE, so no test goes on
    // with no page.
    void openPage(const QString& text, bool unasked = false)
    {
        QString why;
        page = unasked ? BrowserPage::openUnasked(GetParam(), *platform, text, &why)
                       : BrowserPage::open(GetParam(), *platform, text, &why);
        if (!page && why.contains(QStringLiteral("not installed")))
            GTEST_SKIP() << why.toStdString();
        ASSERT_TRUE(page) << why.toStdString();
    }

    // The panel shows the session of this query (a first pass may have read the field a key behind).
    bool panelShown(const QString& query, double seconds = 3.0)
    {
        return waitFor(
            [&] {
                return delegate->inlineSession() && delegate->inlineSession()->query == query && panel
                    && panel->isVisible();
            },
            seconds);
    }

    // Types the keys and waits until the page has them and the panel shows; then Return,
    // and waits for the flow to finish.
    bool commit(const QString& keys, const QString& before)
    {
        user.typeText(keys);
        if (!page->waitForText(before + keys) || !panelShown(keys.mid(keys.indexOf(u':') + 1))
            || !leaseHolds(KeyCode::Return))
            return false;
        user.pressKey(KeyCode::Return, 0);
        return waitFor([&] { return !delegate->inlineSession() && !delegate->inlineTextReplacer().targetPID(); }, 5.0);
    }

    // Types ":smi" after `before`, waits for its panel and chooses the first row with Return,
    // until the program recorded the row's use.
    void chooseFirstRowAfter(const QString& before, double panelSeconds, EmojiItem* chosen)
    {
        user.typeText(QStringLiteral(":smi"));
        ASSERT_TRUE(page->waitForText(before + QStringLiteral(":smi"))) << page->text().toStdString();
        ASSERT_TRUE(panelShown(QStringLiteral("smi"), panelSeconds));
        *chosen = delegate->inlineSession()->matches.items.at(0);
        ASSERT_TRUE(leaseHolds(KeyCode::Return));
        user.pressKey(KeyCode::Return, 0);
        ASSERT_TRUE(waitFor([&] { return library->usage(chosen->id).insertions == 1; }, 5.0))
            << delegate->inlineTextReplacer().lastFailure().toStdString();
    }

    std::unique_ptr<BrowserPage> page;
};

TEST_P(BrowserRoadDesktop, ACommitIsConfirmedWithItsUseRecordedAndTheClipboardBackAtOnce)
{
    ASSERT_NO_FATAL_FAILURE(openPage(QStringLiteral("ci ")));
    if (IsSkipped())
        return;
    makeDelegate(platform);
    ASSERT_TRUE(platform->pasteboard().setString(QStringLiteral("the user's clipboard")));
    user.typeText(QStringLiteral(":smi"));
    ASSERT_TRUE(page->waitForText(QStringLiteral("ci :smi")));
    ASSERT_TRUE(panelShown(QStringLiteral("smi")));
    const EmojiItem first = delegate->inlineSession()->matches.items.at(0);
    ASSERT_TRUE(leaseHolds(KeyCode::Return));
    QElapsedTimer sinceReturn;
    sinceReturn.start();
    user.pressKey(KeyCode::Return, 0);
    ASSERT_TRUE(waitFor([&] { return library->usage(first.id).insertions == 1; }, 5.0))
        << delegate->inlineTextReplacer().lastFailure().toStdString();
    EXPECT_TRUE(delegate->inlineTextReplacer().lastFailure().isEmpty())
        << delegate->inlineTextReplacer().lastFailure().toStdString();
    // A confirmed replacement gives the clipboard back as it ends, not after a failure's delay.
    EXPECT_EQ(platform->pasteboard().string(), QStringLiteral("the user's clipboard"));
    RecordProperty("return_to_clipboard_back_ms", int(sinceReturn.elapsed()));
    EXPECT_TRUE(page->waitForText(QStringLiteral("ci ") + first.value)) << page->text().toStdString();
}

TEST_P(BrowserRoadDesktop, TheFirstCommitInAFreshlyStartedBrowserIsConfirmed)
{
    // The program runs before the browser starts, and nothing else asks the browser about its page:
    // the browser builds its accessible page when the program's first pass asks for it.
    makeDelegate(platform);
    openPage(QStringLiteral("ci "), true);
    if (IsSkipped() || HasFatalFailure())
        return;
    ASSERT_TRUE(page->waitForKeys([&] { user.pressKey(KeyCode::End, 0); }));
    EmojiItem first;
    chooseFirstRowAfter(QStringLiteral("ci "), 10.0, &first);
    if (HasFatalFailure())
        return;
    EXPECT_TRUE(delegate->inlineTextReplacer().lastFailure().isEmpty())
        << delegate->inlineTextReplacer().lastFailure().toStdString();
    EXPECT_TRUE(page->waitForText(QStringLiteral("ci ") + first.value)) << page->text().toStdString();
}

TEST_P(BrowserRoadDesktop, WhatTheBrowserCopiedIsKeptAcrossACommit)
{
    ASSERT_NO_FATAL_FAILURE(openPage(QStringLiteral("user words")));
    if (IsSkipped())
        return;
    makeDelegate(platform);
    // The user copies in the page itself: the browser owns the clipboard.
    user.pressKey(KeyCode::A, EventFlag::Command);
    ASSERT_TRUE(waitFor(
        [&] {
            const auto report = page->read();
            return report && report->selection == TextRange{0, 10};
        },
        5.0));
    user.pressKey(KeyCode::C, EventFlag::Command);
    ASSERT_TRUE(waitFor([&] { return platform->pasteboard().string() == QStringLiteral("user words"); }, 5.0));
    const auto copied = platform->pasteboard().itemTypes();
    ASSERT_TRUE(copied.has_value());
    user.pressKey(KeyCode::End, 0);
    ASSERT_TRUE(page->waitForText(QStringLiteral("user words"), 3.0, 10));
    ASSERT_TRUE(commit(QStringLiteral(" :smi"), QStringLiteral("user words")));
    EXPECT_TRUE(delegate->inlineTextReplacer().lastFailure().isEmpty())
        << delegate->inlineTextReplacer().lastFailure().toStdString();
    EXPECT_TRUE(waitFor([&] { return platform->pasteboard().string() == QStringLiteral("user words"); }, 3.0));
}

// Commits after an emoji, where Chromium misreports selection offsets.
class BrowserRoadAfterEmoji : public BrowserRoadDesktop { };

TEST_P(BrowserRoadAfterEmoji, EveryCommitAfterAnEmojiIsConfirmedAndNoneLeavesTheTokenSelected)
{
    // Each commit puts another emoji before the next token: Chromium reports selection offsets
    // shifted by every astral character before them.
    QString text = QStringLiteral("ci 😃");
    ASSERT_NO_FATAL_FAILURE(openPage(text));
    if (IsSkipped())
        return;
    makeDelegate(platform);
    int confirmed = 0;
    QStringList failures;
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        const QString keys = QStringLiteral(" :smi");
        // Typed once the program holds no keys: typed earlier they are kept and passed on as its own.
        ASSERT_TRUE(waitFor(
            [&] {
                const auto status = delegate->keyboardMonitor().status();
                return !status.keyHold && !status.returnHold && !status.tapKeys.allKeys;
            },
            3.0));
        user.typeText(keys);
        ASSERT_TRUE(page->waitForText(text + keys)) << page->text().toStdString();
        ASSERT_TRUE(panelShown(QStringLiteral("smi")));
        const EmojiItem first = delegate->inlineSession()->matches.items.at(0);
        const int used = library->usage(first.id).insertions;
        ASSERT_TRUE(leaseHolds(KeyCode::Return));
        user.pressKey(KeyCode::Return, 0);
        ASSERT_TRUE(
            waitFor([&] { return !delegate->inlineSession() && !delegate->inlineTextReplacer().targetPID(); }, 5.0));
        const QString failure = delegate->inlineTextReplacer().lastFailure();
        ASSERT_TRUE(failure.isEmpty() == (library->usage(first.id).insertions == used + 1)) << "no commit ran";
        if (failure.isEmpty()) {
            ++confirmed;
            text += QStringLiteral(" ") + first.value;
            ASSERT_TRUE(page->waitForText(text, 3.0, text.size())) << page->text().toStdString();
            continue;
        }
        failures << failure;
        // A failure leaves the token as typed with the caret at its end: the next key deletes nothing.
        text += keys;
        ASSERT_TRUE(page->waitForText(text, 3.0, text.size())) << page->read()->selection.length;
    }
    EXPECT_EQ(confirmed, 10) << failures.join(QStringLiteral("; ")).toStdString();
}

// The first commit in a freshly started Firefox, its last letter typed right before Return: the page shows
// letters late, so the commit may read the token a letter short. Whatever becomes of the commit, no part of
// the token is left selected for the next key to overwrite, and the field holds nothing half replaced.
class FreshBrowserFirstCommit : public BrowserRoadDesktop {
protected:
    // Each round a freshly started browser: ":s", then "m" and Return 20 ms after it, as a person types.
    void firstCommits(int rounds)
    {
        ASSERT_TRUE(person.ok()) << "the desktop has no keyboard besides XTest's";
        makeDelegate(platform);
        const QString value = catalog->search(QStringLiteral("sm"), 5).items.value(0).value;
        ASSERT_FALSE(value.isEmpty());
        const QStringList outcomes{QStringLiteral("ci ") + value, QStringLiteral("ci :sm"), QStringLiteral("ci :sm\n")};
        int committed = 0;
        for (int round = 0; round < rounds; ++round) {
            SCOPED_TRACE(round);
            page.reset();
            openPage(QStringLiteral("ci "), true);
            if (IsSkipped() || HasFatalFailure())
                return;
            ASSERT_TRUE(page->waitForKeys([&] { person.pressKey(KeyCode::End, 0); }));
            person.typeText(QStringLiteral(":s"));
            ASSERT_TRUE(page->waitForText(QStringLiteral("ci :s"))) << page->text().toStdString();
            ASSERT_TRUE(panelShown(QStringLiteral("s"), 10.0));
            ASSERT_TRUE(leaseHolds(KeyCode::Return));
            person.play({{KeyCode::M, true, 0},
                         {KeyCode::M, false, 30},
                         {KeyCode::Return, true, 20},
                         {KeyCode::Return, false, 110}});
            ASSERT_TRUE(waitFor(
                [&] {
                    const auto status = delegate->keyboardMonitor().status();
                    return !delegate->inlineSession() && !delegate->inlineTextReplacer().targetPID() && !status.keyHold
                        && !status.returnHold;
                },
                10.0));
            // What the page reports once the commit is over: never a selection, never half a replacement.
            std::optional<BrowserPage::Report> report;
            ASSERT_TRUE(waitFor(
                [&] {
                    report = page->read();
                    return report && outcomes.contains(report->text) && report->selection.length == 0;
                },
                5.0))
                << (report ? report->text.toStdString() + " selected " + std::to_string(report->selection.length) : "-")
                << " / " << delegate->inlineTextReplacer().lastFailure().toStdString();
            committed += report->text == outcomes.first();
        }
        RecordProperty("committed", committed);
    }

    XKeyboard person{XKeyboard::Device::Keyboard};
};

// Ten rounds in all, in two tests: a browser's start takes seconds.
TEST_P(FreshBrowserFirstCommit, FiveFirstCommitsLeaveNoSelection)
{
    firstCommits(5);
}

TEST_P(FreshBrowserFirstCommit, FiveMoreFirstCommitsLeaveNoSelection)
{
    firstCommits(5);
}

// Browsers started as people start them, without the switches that turn their pages' accessibility on.
class BrowserAsUsersStartIt : public BrowserRoadDesktop {
protected:
    void openAsUsersStartIt(Browser browser, const QString& text)
    {
        QString why;
        page = BrowserPage::openAsUsersStartIt(browser, *platform, text, &why);
        if (!page && why.contains(QStringLiteral("not installed")))
            GTEST_SKIP() << why.toStdString();
        ASSERT_TRUE(page) << why.toStdString();
        ASSERT_TRUE(page->waitForKeys([&] { user.pressKey(KeyCode::End, 0); }));
    }
    QStringList frameOnlyLines() const { return log.lines().filter(QStringLiteral("event=page-not-accessible")); }

    CapturingLogSink log;
};

TEST_F(BrowserAsUsersStartIt, ChromiumSaysOnceThatItsPageIsNotAccessibleAndTheTypingArrivesIntact)
{
    makeDelegate(platform);
    openAsUsersStartIt(Browser::Chromium, QStringLiteral("ok "));
    if (IsSkipped() || HasFatalFailure())
        return;
    user.typeText(QStringLiteral(":smi"));
    ASSERT_TRUE(page->waitForText(QStringLiteral("ok :smi"))) << page->text().toStdString();
    ASSERT_TRUE(waitFor([&] { return !frameOnlyLines().isEmpty(); }, 5.0)) << log.lines().join(u'\n').toStdString();
    // Websites are excluded by default and this page's address cannot be read: neither road serves it.
    EXPECT_TRUE(frameOnlyLines().first().contains(QStringLiteral(" toolkit=Chromium fallback=0")))
        << frameOnlyLines().first().toStdString();
    // The user is told once, with the line that turns the browser's pages on.
    ASSERT_TRUE(delegate->shortcutStatus().browserHint());
    EXPECT_TRUE(
        delegate->shortcutStatus().browserHint()->fix.contains(QStringLiteral("--force-renderer-accessibility")));

    user.typeText(QStringLiteral(" :cat"));
    ASSERT_TRUE(page->waitForText(QStringLiteral("ok :smi :cat"))) << page->text().toStdString();
    user.pressKey(KeyCode::Return, 0);
    EXPECT_TRUE(page->waitForText(QStringLiteral("ok :smi :cat\n"))) << page->text().toStdString();
    EXPECT_EQ(frameOnlyLines().size(), 1);
    EXPECT_FALSE(delegate->inlineSession());
}

TEST_F(BrowserAsUsersStartIt, FirefoxWhoseAccessibilityStartsAfterThePageFocusedItsFieldCommits)
{
    // Firefox starts its accessibility when first asked, after the page focused its field: it
    // then reports its window or document focused, never the field.
    makeDelegate(platform);
    openAsUsersStartIt(Browser::Firefox, QStringLiteral("ci "));
    if (IsSkipped() || HasFatalFailure())
        return;
    EmojiItem first;
    chooseFirstRowAfter(QStringLiteral("ci "), 10.0, &first);
    if (HasFatalFailure())
        return;
    EXPECT_TRUE(page->waitForText(QStringLiteral("ci ") + first.value)) << page->text().toStdString();
}

std::string browserParamName(const ::testing::TestParamInfo<Browser>& info)
{
    return browserName(info.param);
}

INSTANTIATE_TEST_SUITE_P(Browsers, BrowserRoadDesktop, ::testing::Values(Browser::Chromium, Browser::Firefox),
                         browserParamName);
INSTANTIATE_TEST_SUITE_P(Browsers, BrowserRoadAfterEmoji, ::testing::Values(Browser::Chromium), browserParamName);
INSTANTIATE_TEST_SUITE_P(Browsers, FreshBrowserFirstCommit, ::testing::Values(Browser::Firefox), browserParamName);

} // namespace
} // namespace pictokey::testing
