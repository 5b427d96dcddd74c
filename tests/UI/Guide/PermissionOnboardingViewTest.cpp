#include "UI/Guide/PermissionOnboardingView.h"

#include "Data/AppLocalization.h"
#include "Data/L10n.h"
#include "Foundation/Bundle.h"
#include "Support/QStringPrinter.h"
#include "UI/Guide/GuideTestSupport.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

using namespace pictokey;
using namespace pictokey::testing;
using namespace Qt::StringLiterals;
using Page = PermissionOnboardingView::Page;

namespace {

class PermissionOnboardingViewTest : public ::testing::Test {
protected:
    PermissionOnboardingViewTest() { L10n::configure(u"zh-Hant"_s, Bundle::main()); }

    std::unique_ptr<PermissionOnboardingView> makeView(Page page, PermissionOnboardingView::Actions actions = {})
    {
        auto view = std::make_unique<PermissionOnboardingView>(*status, page, std::move(actions),
                                                               GuideKit::repeating(world.queue, 1.0));
        view->show();
        QApplication::processEvents();
        return view;
    }

    static int visibleDots(const QWidget& root)
    {
        int count = 0;
        for (const auto* dot : root.findChildren<QWidget*>(u"dot"_s))
            count += dot->isVisibleTo(&root) ? 1 : 0;
        return count;
    }

    static QStringList texts(const QWidget& root, const QString& name)
    {
        QStringList found;
        for (const auto* label : root.findChildren<QLabel*>(name))
            if (label->isVisibleTo(&root))
                found << label->text();
        return found;
    }

    GuideStatus world;
    std::unique_ptr<ShortcutStatus> status = world.make(false, false, false, false);
};

} // namespace

TEST_F(PermissionOnboardingViewTest, RereadsOnShowingAndEveryTickAndShowsAGrantAfterOneTick)
{
    const int atStart = world.reader->reads;
    auto view = makeView(Page::Permissions);
    world.queue.runUntilIdle();
    EXPECT_EQ(world.reader->reads, atStart + 1); // on showing
    EXPECT_TRUE(texts(*view, u"grantedLabel"_s).isEmpty());
    EXPECT_EQ(texts(*view, u"permissionSummary"_s), QStringList{u"已開啟 0／1 項必要權限"_s});

    world.reader->answer.control = PermissionAuthorization::Granted;
    world.queue.advance(0.99);
    EXPECT_EQ(world.reader->reads, atStart + 1);
    world.queue.advance(0.01);
    QApplication::processEvents();
    EXPECT_EQ(world.reader->reads, atStart + 2);
    EXPECT_EQ(texts(*view, u"grantedLabel"_s), QStringList{u"已允許"_s});
    EXPECT_TRUE(view->primaryButton()->isEnabled());

    world.queue.advance(3.0);
    EXPECT_EQ(world.reader->reads, atStart + 5);
    view->hide();
    world.queue.advance(3.0);
    EXPECT_EQ(world.reader->reads, atStart + 5); // no ticks while hidden
}

TEST_F(PermissionOnboardingViewTest, ARowsButtonRequestsThenOpensThePaneThenRereads)
{
    status->setRequiresInputMonitoring(true);
    QStringList calls;
    PermissionOnboardingView::Actions actions;
    actions.openSettings = [&] { calls << u"request listen"_s; };
    actions.openListenPane = [&] { calls << (status->refreshInFlight() ? u"late pane"_s : u"pane listen"_s); };
    actions.openControlSettings = [&] { calls << u"request control"_s; };
    actions.openControlPane = [&] { calls << u"pane control"_s; };
    auto view = makeView(Page::Permissions, std::move(actions));
    world.queue.runUntilIdle();

    const auto rows = view->findChildren<QWidget*>(u"row-listen"_s);
    ASSERT_EQ(rows.size(), 1);
    auto* open = rows.first()->findChild<QPushButton*>(u"open"_s);
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->accessibleName(), u"開啟輸入監控設定"_s);
    QTest::mouseClick(open, Qt::LeftButton);
    EXPECT_EQ(calls, (QStringList{u"request listen"_s, u"pane listen"_s}));
    EXPECT_TRUE(status->refreshInFlight());
    EXPECT_EQ(texts(*view, u"permissionSummary"_s), QStringList{u"已開啟 0／2 項必要權限"_s});
}

TEST_F(PermissionOnboardingViewTest, ReturnPressesThePrimaryButtonOnlyWhenEnabled)
{
    int finished = 0;
    PermissionOnboardingView::Actions actions;
    actions.finish = [&] { ++finished; };
    auto view = makeView(Page::Welcome, std::move(actions));
    EXPECT_EQ(visibleDots(*view), 3);
    QTest::keyClick(view.get(), Qt::Key_Return);
    EXPECT_EQ(view->page(), Page::Permissions);
    EXPECT_EQ(visibleDots(*view), 3);

    QTest::keyClick(view.get(), Qt::Key_Return); // "繼續" is disabled while control is missing
    EXPECT_EQ(view->page(), Page::Permissions);
    EXPECT_FALSE(view->primaryButton()->isEnabled());

    ASSERT_NE(view->secondaryButton(), nullptr);
    EXPECT_EQ(view->secondaryButton()->text(), u"略過此步驟"_s);
    QTest::mouseClick(view->secondaryButton(), Qt::LeftButton);
    EXPECT_EQ(view->page(), Page::Ready);
    EXPECT_EQ(texts(*view, u"readyTitle"_s), QStringList{u"先試用 Pictokey"_s});
    EXPECT_EQ(view->primaryButton()->text(), u"繼續設定權限"_s);
    QTest::keyClick(view.get(), Qt::Key_Return);
    EXPECT_EQ(view->page(), Page::Permissions);
    EXPECT_EQ(finished, 0);

    QStringList names;
    for (const auto* dot : view->findChildren<QWidget*>(u"dot"_s))
        if (dot->isVisibleTo(view.get()))
            names << dot->accessibleName();
    EXPECT_EQ(names, (QStringList{u"步驟 1／3"_s, u"步驟 2／3"_s, u"步驟 3／3"_s}));
}

TEST_F(PermissionOnboardingViewTest, ReadyWhileStartingFinishesWithoutASecondButton)
{
    status = world.make(true, true, true, false);
    int finished = 0;
    PermissionOnboardingView::Actions actions;
    actions.finish = [&] { ++finished; };
    auto view = makeView(Page::Ready, std::move(actions));
    EXPECT_EQ(texts(*view, u"readyTitle"_s), QStringList{u"正在檢查背景快捷鍵…"_s});
    EXPECT_EQ(view->primaryButton()->text(), u"稍後設定"_s);
    EXPECT_EQ(view->secondaryButton(), nullptr);
    QTest::keyClick(view.get(), Qt::Key_Return);
    EXPECT_EQ(finished, 1);

    status->setKeyboardReady(true); // follows the status at once
    EXPECT_EQ(texts(*view, u"readyTitle"_s), QStringList{u"設定完成"_s});
    EXPECT_EQ(view->primaryButton()->text(), u"完成設定"_s);
}

TEST_F(PermissionOnboardingViewTest, AChangeOfLanguageRedrawsEveryText)
{
    auto view = makeView(Page::Permissions);
    EXPECT_EQ(view->primaryButton()->text(), u"繼續"_s);
    L10n::configure(u"en"_s, Bundle::main());
    AppLocalization::shared().setLocale(AppLocalization::localeForIdentifier(u"en"_s));
    EXPECT_EQ(view->primaryButton()->text(), u"Continue"_s);
    EXPECT_EQ(texts(*view, u"permissionSummary"_s), QStringList{u"0 of 1 required permissions on"_s});
    L10n::configure(u"zh-Hant"_s, Bundle::main());
    AppLocalization::shared().setLocale(AppLocalization::localeForIdentifier(u"zh-Hant"_s));
    EXPECT_EQ(view->primaryButton()->text(), u"繼續"_s);
}

TEST_F(PermissionOnboardingViewTest, ABrowserThatShowsNoPageIsNamedUnderTheAccessibilityRowInEitherLanguage)
{
    auto view = makeView(Page::Permissions);
    EXPECT_EQ(view->findChild<QWidget*>(u"browserHint"_s), nullptr);
    const BrowserAccessibilityHint hint = BrowserAccessibilityHint::forBrowser(
        u"org.chromium.Chromium"_s, u"Chromium"_s, u"/usr/lib/chromium/chromium"_s);
    ASSERT_TRUE(status->noteBrowserHint(hint));
    QApplication::processEvents();
    ASSERT_NE(view->findChild<QWidget*>(u"browserHint"_s), nullptr) << "the page was not drawn again";
    EXPECT_EQ(texts(*view, u"browserHintFix"_s), QStringList{hint.fix});
    const QString folder = QDir::current().absoluteFilePath(u"screenshots"_s);
    QDir().mkpath(folder);
    for (const auto& [language, opening] : {std::pair{u"zh-Hant"_s, u"Chromium 啟動時沒有開啟網頁的輔助使用"_s},
                                            std::pair{u"en"_s, u"Chromium was started without accessibility"_s}}) {
        L10n::configure(language, Bundle::main());
        AppLocalization::shared().setLocale(AppLocalization::localeForIdentifier(language));
        QApplication::processEvents();
        const QStringList words = texts(*view, u"browserHintText"_s);
        ASSERT_EQ(words.size(), 1) << language.toStdString();
        EXPECT_TRUE(words.first().startsWith(opening)) << words.first().toStdString();
        EXPECT_TRUE(view->grab().save(folder + u"/guide-browser-hint-"_s + language + u".png"_s));
    }
    L10n::configure(u"zh-Hant"_s, Bundle::main());
    AppLocalization::shared().setLocale(AppLocalization::localeForIdentifier(u"zh-Hant"_s));
}
