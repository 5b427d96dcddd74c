#include "UI/Feedback/FeedbackCrashPromptView.h"
#include "UI/Feedback/FeedbackCrashRelaunchCoordinator.h"
#include "UI/Feedback/FeedbackReportView.h"
#include "UI/Feedback/FeedbackWindowController.h"
#include "UI/Common/PaletteCheck.h"
#include "UI/Shell/QtApplicationControl.h"

#include "App/Feedback/FeedbackTestSupport.h"
#include "Data/AppLocalization.h"
#include "Data/Feedback/FeedbackCrashFixtures.h"
#include "Data/Feedback/FeedbackCrashRelaunch.h"
#include "Data/Feedback/FeedbackCrashReport.h"
#include "Data/L10n.h"
#include "Foundation/Bundle.h"
#include "Foundation/Clock.h"
#include "Foundation/KeyValueStore.h"
#include "Foundation/MainQueue.h"
#include "Platform/Sim/SimDesktop.h"
#include "Platform/Sim/SimServices.h"
#include "Platform/Sim/SimSystem.h"
#include "Support/TempDir.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <deque>
#include <thread>

using namespace pictokey;
using namespace pictokey::testing;
using namespace Qt::StringLiterals;

namespace {

class FeedbackWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        L10n::configure(u"zh-Hant"_s, Bundle::main());
        QDir().mkpath(dir.file(u"reports"_s));
        QDir().mkpath(dir.file(u"tmp"_s));
    }
    void TearDown() override
    {
        L10n::configure(u"zh-Hant"_s, Bundle::main());
        AppLocalization::shared().setLocale(AppLocalization::localeForIdentifier(u"zh-Hant"_s));
    }

    FeedbackWindowController::Environment controllerEnvironment(bool withClient)
    {
        FeedbackWindowController::Environment environment;
        environment.gather = [this](bool listen, bool control, bool ready) {
            ++gathered;
            return sampleEnvironment(listen, control, ready);
        };
        environment.services.mainQueue = &queue;
        environment.services.openPanel = platform->facilities().openPanel;
        environment.services.savePanel = platform->facilities().savePanel;
        environment.services.mail = platform->facilities().mail;
        environment.services.workspace = platform->facilities().workspace;
        environment.services.crashReportsFolder = dir.file(u"reports"_s);
        environment.services.stagingFolder = dir.file(u"tmp"_s);
        environment.services.supportAddress = u"help@example.org"_s;
        environment.services.background = [this](std::function<void()> work) {
            if (holdBackground)
                held.push_back(std::move(work));
            else
                std::thread(std::move(work)).detach();
        };
        client = withClient ? std::make_shared<FakeSubmission>() : nullptr;
        environment.submissionClient = [this] { return client; };
        return environment;
    }

    bool settle(const std::function<bool()>& done)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 10000) {
            queue.runUntilIdle();
            QCoreApplication::processEvents();
            if (done())
                return true;
            std::this_thread::yield();
        }
        return false;
    }

    static QString screenshotFolder()
    {
        QString folder = QDir::current().absoluteFilePath(u"screenshots"_s);
        QDir().mkpath(folder);
        return folder;
    }

    ManualClock clock;
    VirtualMainQueue queue{clock};
    SimDesktop desktop{clock, queue};
    std::shared_ptr<Platform> platform = desktop.platform();
    TempDir dir;
    std::shared_ptr<FakeSubmission> client;
    int gathered = 0;
    bool holdBackground = false;
    std::deque<std::function<void()>> held;
};

// The form

TEST_F(FeedbackWindowTest, TheFormFollowsTheModelThroughEveryStateOfTheDraft)
{
    FeedbackWindowController controller(controllerEnvironment(true));
    controller.show(false, true, false, std::nullopt);
    FeedbackReportView& view = *controller.view();
    FeedbackReportModel& model = *controller.model();

    struct Row {
        bool exportEnabled, emailEnabled, submitEnabled, previewShown, hintShown, formEnabled;
    };
    auto row = [&] {
        return Row{view.exportButton()->isEnabled(), view.emailButton()->isEnabled(), view.submitButton()->isEnabled(),
                   !view.previewText()->isHidden(),  !view.previewHint()->isHidden(), view.form()->isEnabled()};
    };
    auto expect = [&](const char* state, Row expected) {
        SCOPED_TRACE(state);
        const Row actual = row();
        EXPECT_EQ(actual.exportEnabled, expected.exportEnabled);
        EXPECT_EQ(actual.emailEnabled, expected.emailEnabled);
        EXPECT_EQ(actual.submitEnabled, expected.submitEnabled);
        EXPECT_EQ(actual.previewShown, expected.previewShown);
        EXPECT_EQ(actual.hintShown, expected.hintShown);
        EXPECT_EQ(actual.formEnabled, expected.formEnabled);
    };

    expect("editing", {false, false, false, false, false, true});
    view.previewButton()->click();
    EXPECT_EQ(view.noticeLabel()->text(), L10n::tr(u"請先簡單描述遇到的問題。"_s)) << "an empty problem";
    expect("refused", {false, false, false, false, false, true});

    view.problemEditor()->insertPlainText(u"候選視窗沒有出現"_s); // typed through the input method
    EXPECT_EQ(model.problem(), u"候選視窗沒有出現"_s);
    view.previewButton()->click();
    expect("prepared", {false, false, false, true, true, true});
    EXPECT_EQ(view.previewText()->toPlainText(), model.preview());
    view.reviewBox()->click();
    expect("reviewed", {true, true, true, true, true, true});

    QTest::keyClicks(view.targetAppField(), u"K"_s);
    expect("one character typed", {false, false, false, false, false, true});
    EXPECT_EQ(model.targetApp(), u"K"_s);

    view.previewButton()->click();
    view.reviewBox()->click();
    view.submitButton()->click();
    expect("submitting", {false, false, false, true, true, false});
    EXPECT_TRUE(view.revealButton()->isHidden());
    client->pending.front()(FeedbackReceipt{u"PICTOKEY-"_s + client->sent.first().idText(), u"2026-12-16T10:00:00Z"_s});
    expect("sent", {true, true, false, true, true, true});
    EXPECT_EQ(view.submitButton()->text(), L10n::tr(u"已送出"_s));
    EXPECT_EQ(view.receiptLabel()->text(), L10n::tr(u"回報編號："_s) + u"PICTOKEY-"_s + client->sent.first().idText());

    // While an archive is built everything waits but the reveal button.
    desktop.savePanel().enqueueAnswer(dir.file(u"one.zip"_s));
    view.exportButton()->click();
    ASSERT_TRUE(settle([&] { return !view.revealButton()->isHidden() && !model.busy(); }));
    holdBackground = true;
    desktop.savePanel().enqueueAnswer(dir.file(u"two.zip"_s));
    view.exportButton()->click();
    ASSERT_TRUE(settle([&] { return model.busy(); }));
    expect("archiving", {false, false, false, true, true, false});
    EXPECT_TRUE(view.revealButton()->isEnabled());
    EXPECT_FALSE(view.revealButton()->isHidden());
    holdBackground = false;
    while (!held.empty()) {
        std::thread(std::move(held.front())).join();
        held.pop_front();
    }
    ASSERT_TRUE(settle([&] { return !model.busy(); }));
    view.revealButton()->click();
    EXPECT_EQ(desktop.system().revealedFiles().last(), dir.file(u"two.zip"_s));
}

TEST_F(FeedbackWindowTest, BothWordingsAndThePermissionLine)
{
    struct Case {
        bool withClient;
        bool consentShown;
        bool submitShown;
        QString checkbox;
        QString footerStart;
    };
    for (const Case& c :
         {Case{false, false, false, u"我已檢查以上內容，確認可以分享"_s, u"收件："_s},
          Case{true, true, true, u"我已檢查內容，同意傳送至 %@ 並保存 %@ 天供團隊排查"_s, u"不會背景傳送。"_s}}) {
        SCOPED_TRACE(c.withClient ? "with a client" : "without a client");
        FeedbackWindowController controller(controllerEnvironment(c.withClient));
        controller.show(false, true, false, std::nullopt);
        FeedbackReportView& view = *controller.view();
        EXPECT_EQ(!view.consentNote()->isHidden(), c.consentShown);
        EXPECT_EQ(!view.submitButton()->isHidden(), c.submitShown);
        EXPECT_TRUE(view.footerLabel()->text().startsWith(c.footerStart));
        EXPECT_TRUE(view.footerLabel()->text().contains(u"help@example.org"_s));
        if (c.withClient) {
            // The consent names no vendor and no fixed storage time of its own.
            EXPECT_FALSE(view.consentNote()->text().contains(u"Cloudflare"_s));
            EXPECT_TRUE(view.consentNote()->text().contains(Bundle::feedbackRetentionDays() + u" 天"_s));
        } else {
            EXPECT_EQ(view.reviewBox()->text(), c.checkbox);
        }
        EXPECT_EQ(view.permissionLine()->text(), u"輸入監控：未確認　輔助使用：已授權　背景監聽：未就緒"_s);
    }
}

TEST_F(FeedbackWindowTest, RemoveIsShownOnlyWithASummaryAndEmailNeedsAnAddress)
{
    FeedbackWindowController controller(controllerEnvironment(false));
    controller.show(true, true, true, std::nullopt);
    FeedbackReportView& view = *controller.view();
    EXPECT_TRUE(view.removeCrashButton()->isHidden());
    controller.model()->includeCrashOffer(
        {QString(64, u'c'), FeedbackDiagnostics::crash(crashReport(), teamTestBundleID())});
    EXPECT_FALSE(view.removeCrashButton()->isHidden());
    EXPECT_EQ(view.crashStatusLabel()->text(), L10n::tr(u"已附加閃退摘要（原始檔與私人路徑不會寄出）"_s));
    view.removeCrashButton()->click();
    EXPECT_TRUE(view.removeCrashButton()->isHidden());
    EXPECT_EQ(view.crashStatusLabel()->text(), L10n::tr(u"未附加閃退摘要"_s));

    auto environment = controllerEnvironment(false);
    environment.services.supportAddress = QString();
    FeedbackWindowController noAddress(environment);
    noAddress.show(true, true, true, std::nullopt);
    noAddress.model()->setProblem(u"x"_s);
    noAddress.model()->preparePreview();
    noAddress.model()->setReviewed(true);
    EXPECT_TRUE(noAddress.view()->exportButton()->isEnabled());
    EXPECT_FALSE(noAddress.view()->emailButton()->isEnabled());
    EXPECT_FALSE(noAddress.view()->emailButton()->toolTip().isEmpty());
    EXPECT_FALSE(noAddress.view()->footerLabel()->text().contains(u"："_s + QString()));
}

TEST_F(FeedbackWindowTest, ALanguageSwitchRedrawsTheWindowAndKeepsTheTexts)
{
    FeedbackWindowController controller(controllerEnvironment(false));
    controller.show(true, false, true, std::nullopt);
    FeedbackReportView& view = *controller.view();
    view.problemEditor()->insertPlainText(u"無法輸入"_s);
    QTest::keyClicks(view.inputMethodField(), u"fcitx5"_s);
    view.previewButton()->click();
    view.reviewBox()->click();

    const QString folder = screenshotFolder();
    controller.window()->resize(740, 792);
    QCoreApplication::processEvents();
    EXPECT_TRUE(controller.window()->grab().save(folder + u"/feedback-zh-Hant.png"_s));

    L10n::configure(u"en"_s, Bundle::main());
    AppLocalization::shared().setLocale(AppLocalization::localeForIdentifier(u"en"_s));
    EXPECT_EQ(view.previewButton()->text(), u"Preview What Will Be Shared"_s);
    EXPECT_EQ(controller.window()->windowTitle(), u"Pictokey — Report a Problem"_s);
    EXPECT_TRUE(view.permissionLine()->text().contains(u"Not confirmed"_s));
    EXPECT_EQ(view.problemEditor()->toPlainText(), u"無法輸入"_s);
    EXPECT_EQ(view.inputMethodField()->text(), u"fcitx5"_s);
    EXPECT_TRUE(controller.model()->reviewed()) << "a language switch is no change of the draft";
    QCoreApplication::processEvents();
    EXPECT_TRUE(controller.window()->grab().save(folder + u"/feedback-en.png"_s));
    L10n::configure(u"zh-Hant"_s, Bundle::main());
    AppLocalization::shared().setLocale(AppLocalization::localeForIdentifier(u"zh-Hant"_s));
}

TEST_F(FeedbackWindowTest, AfterTheMailHandOffTheNoticeShowsWhereTheArchiveIsInBothLanguages)
{
    FeedbackWindowController controller(controllerEnvironment(false));
    controller.show(true, true, true, std::nullopt);
    FeedbackReportView& view = *controller.view();
    view.problemEditor()->insertPlainText(u"面板沒有出現"_s);
    view.previewButton()->click();
    view.reviewBox()->click();
    const QString folder = screenshotFolder();
    controller.window()->resize(740, 792);

    // The mail program is asked to attach it; the notice says so and names the file, which can be selected.
    desktop.mail().setTakesAttachments(true);
    view.emailButton()->click();
    ASSERT_TRUE(settle([&] { return controller.model()->notice().value_or(QString()).contains(u".zip"_s); }));
    ASSERT_TRUE(controller.model()->exportedURL().has_value());
    const QString zip = QDir::toNativeSeparators(*controller.model()->exportedURL());
    EXPECT_TRUE(view.noticeLabel()->isVisible());
    EXPECT_TRUE(view.noticeLabel()->text().contains(u"要求附加診斷包"_s));
    EXPECT_TRUE(view.noticeLabel()->text().endsWith(u"診斷包位置："_s + zip));
    EXPECT_TRUE(view.noticeLabel()->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
    EXPECT_TRUE(view.revealButton()->isVisible());
    // A long path wraps inside the window instead of widening it.
    QCoreApplication::processEvents();
    EXPECT_LE(controller.window()->width(), 740);
    EXPECT_TRUE(controller.window()->grab().save(folder + u"/feedback-mail-zh-Hant.png"_s));

    // A link only: the same in English, with the path where it is.
    desktop.mail().setTakesAttachments(false);
    L10n::configure(u"en"_s, Bundle::main());
    AppLocalization::shared().setLocale(AppLocalization::localeForIdentifier(u"en"_s));
    view.emailButton()->click();
    ASSERT_TRUE(settle([&] {
        return controller.model()->notice().value_or(QString()).contains(u"Diagnostics package: "_s)
            && controller.model()->exportedURL() && controller.model()->exportedURL() != zip;
    }));
    const QString second = QDir::toNativeSeparators(*controller.model()->exportedURL());
    EXPECT_TRUE(view.noticeLabel()->text().startsWith(u"A new email was opened."_s));
    EXPECT_TRUE(view.noticeLabel()->text().endsWith(u"Diagnostics package: "_s + second));
    QCoreApplication::processEvents();
    EXPECT_LE(controller.window()->width(), 740);
    EXPECT_TRUE(controller.window()->grab().save(folder + u"/feedback-mail-en.png"_s));
}

// The controller

TEST_F(FeedbackWindowTest, ShowingAgainKeepsTheWindowAndTheDraftAndAttachesAnOffer)
{
    FeedbackWindowController controller(controllerEnvironment(false));
    controller.show(true, true, true, std::nullopt);
    QWidget* first = controller.window();
    EXPECT_TRUE(first->isVisible());
    // Its usual size where the screen has room for it (this one is lower: see the geometry test).
    const QRect available = first->screen()->availableGeometry();
    EXPECT_EQ(first->size(), FeedbackWindowController::initialGeometry(available).size());
    EXPECT_EQ(FeedbackWindowController::initialGeometry(QRect(0, 0, 1920, 1050)).size(), QSize(740, 792));
    EXPECT_EQ(first->minimumSize(), QSize(640, 660));
    controller.view()->problemEditor()->insertPlainText(u"當掉"_s);
    controller.view()->previewButton()->click();
    controller.view()->reviewBox()->click();
    first->close();
    EXPECT_FALSE(first->isVisible());

    controller.show(true, true, true, std::nullopt);
    EXPECT_EQ(controller.window(), first);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(gathered, 2);
    EXPECT_TRUE(controller.model()->reviewed()) << "an equal environment keeps the tick";

    const FeedbackCrashOffer offer{QString(64, u'd'), FeedbackDiagnostics::crash(crashReport(), teamTestBundleID())};
    controller.show(false, true, true, offer);
    EXPECT_EQ(controller.model()->problem(), u"當掉"_s);
    EXPECT_EQ(controller.model()->crash(), offer.summary);
    EXPECT_FALSE(controller.model()->reviewed());
    EXPECT_EQ(controller.view()->permissionLine()->text(), u"輸入監控：未確認　輔助使用：已授權　背景監聽：可用"_s);
}

// The crash prompt

class CrashPromptTest : public FeedbackWindowTest {
protected:
    FeedbackCrashRelaunchCoordinator::Environment coordinatorEnvironment(const QString& bundleID, bool configured)
    {
        FeedbackCrashRelaunchCoordinator::Environment environment;
        environment.configuration = [configured]() -> std::optional<FeedbackSubmissionConfiguration> {
            if (!configured)
                return std::nullopt;
            return FeedbackSubmissionConfiguration{QUrl(u"https://reports.example.org/v1/reports"_s)};
        };
        environment.bundleID = bundleID;
        environment.defaults = &store;
        environment.folder = dir.file(u"reports"_s);
        environment.mainQueue = &queue;
        environment.background = [](std::function<void()> work) { std::thread(std::move(work)).join(); };
        environment.scanner = [this](const QString&, const QString&, const QSet<QString>& seen, const QDateTime&) {
            ++scans;
            seenAtScan = seen;
            // The history must already be read: the scan itself never touches the store.
            if (seen.contains(offer.fingerprint))
                return std::optional<FeedbackCrashOffer>();
            return std::optional<FeedbackCrashOffer>(offer);
        };
        return environment;
    }

    MemoryKeyValueStore store;
    int scans = 0;
    QSet<QString> seenAtScan;
    const FeedbackCrashOffer offer{QString(64, u'e'), FeedbackDiagnostics::crash(crashReport(), teamTestBundleID())};
};

TEST_F(CrashPromptTest, OnlyTheTeamTestBuildWithAnEndpointEverScans)
{
    const QString release = Bundle::releaseBundleIdentifier();
    struct Case {
        const char* name;
        QString bundleID;
        bool configured;
        int scans;
    };
    const QList<Case> cases = {
        {"release", release, true, 0},
        {"internal", release + u".internal"_s, true, 0},
        {"preview", release + u".library-review"_s, true, 0},
        {"team-test without an endpoint", release + u".team-test"_s, false, 0},
        {"team-test with an endpoint", release + u".team-test"_s, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scans = 0;
        store.remove(FeedbackCrashPromptHistory::standardKey);
        FeedbackCrashRelaunchCoordinator coordinator(coordinatorEnvironment(c.bundleID, c.configured));
        coordinator.checkIfEnabled([](const FeedbackCrashOffer&) {});
        coordinator.checkIfEnabled([](const FeedbackCrashOffer&) {});
        queue.runUntilIdle();
        EXPECT_EQ(scans, c.scans) << "one check per launch";
        EXPECT_EQ(coordinator.window() != nullptr, c.scans > 0);
    }
}

TEST_F(CrashPromptTest, TheOfferIsRecordedBeforeItIsShownAndNeverMadeAgain)
{
    const QString teamTest = Bundle::releaseBundleIdentifier() + u".team-test"_s;
    FeedbackWindowController feedback(controllerEnvironment(true));
    int reviews = 0;
    {
        FeedbackCrashRelaunchCoordinator coordinator(coordinatorEnvironment(teamTest, true));
        coordinator.checkIfEnabled([&](const FeedbackCrashOffer& given) {
            ++reviews;
            // The prompt is already closed when the window opens.
            EXPECT_FALSE(coordinator.window()->isVisible());
            feedback.show(true, true, true, given);
        });
        queue.runUntilIdle();
        ASSERT_TRUE(coordinator.window());
        EXPECT_TRUE(coordinator.window()->isVisible());
        EXPECT_EQ(coordinator.window()->width(), 464);
        EXPECT_TRUE(FeedbackCrashPromptHistory{&store}.fingerprints().contains(offer.fingerprint));
        EXPECT_TRUE(coordinator.window()->grab().save(screenshotFolder() + u"/crash-prompt-zh-Hant.png"_s));

        auto* prompt = coordinator.window()->findChild<FeedbackCrashPromptView*>();
        ASSERT_TRUE(prompt);
        prompt->reviewButton()->click();
        EXPECT_EQ(reviews, 1);
        ASSERT_TRUE(feedback.window());
        EXPECT_TRUE(feedback.window()->isVisible());
        EXPECT_EQ(feedback.model()->crash(), offer.summary);
        EXPECT_EQ(feedback.model()->problem(), L10n::tr(u"上次使用 Pictokey 時意外結束，系統留下了一份閃退報告。"_s));
    }
    // The next launch: the same report is not offered again.
    FeedbackCrashRelaunchCoordinator relaunched(coordinatorEnvironment(teamTest, true));
    relaunched.checkIfEnabled([&](const FeedbackCrashOffer&) { ++reviews; });
    queue.runUntilIdle();
    EXPECT_TRUE(seenAtScan.contains(offer.fingerprint));
    EXPECT_FALSE(relaunched.window());
    EXPECT_EQ(reviews, 1);
}

TEST_F(CrashPromptTest, SkippingClosesThePromptAndOpensNothing)
{
    FeedbackCrashRelaunchCoordinator coordinator(
        coordinatorEnvironment(Bundle::releaseBundleIdentifier() + u".team-test"_s, true));
    int reviews = 0;
    coordinator.checkIfEnabled([&](const FeedbackCrashOffer&) { ++reviews; });
    queue.runUntilIdle();
    ASSERT_TRUE(coordinator.window());
    coordinator.window()->findChild<FeedbackCrashPromptView*>()->dismissButton()->click();
    EXPECT_FALSE(coordinator.window()->isVisible());
    EXPECT_EQ(reviews, 0);
    EXPECT_TRUE(FeedbackCrashPromptHistory{&store}.fingerprints().contains(offer.fingerprint));
}

TEST_F(FeedbackWindowTest, TheWindowTakesTheColoursOfAnAppearanceChosenWhileItIsOpen)
{
    const QPalette before = QApplication::palette();
    QApplication::setPalette(QtApplicationControl::lightPalette());
    FeedbackWindowController controller(controllerEnvironment(false));
    controller.show(true, true, false, std::nullopt);
    QApplication::processEvents();
    QApplication::setPalette(QtApplicationControl::darkPalette());
    QApplication::processEvents();
    const QStringList stale = staleColours(*controller.window(), QtApplicationControl::lightPalette());
    EXPECT_TRUE(stale.isEmpty()) << stale.join(u'\n').toStdString();
    EXPECT_TRUE(controller.window()->grab().save(screenshotFolder() + u"/feedback-zh-Hant-dark.png"_s));
    QApplication::setPalette(before);
}

TEST(FeedbackWindowGeometry, OnALowScreenTheWindowIsLowerButNeverUnderTheFormsMinimum)
{
    using Controller = FeedbackWindowController;
    struct Case {
        const char* screen;
        QRect available;
        int height;
    };
    const Case cases[] = {
        // 1366 x 768 with a 28-pixel panel: the buttons stay on the screen.
        {"768 high", QRect(0, 28, 1366, 740), 740 - Controller::titleBarAllowance},
        {"1080 high", QRect(0, 0, 1920, 1050), Controller::usualSize.height()},
        {"600 high", QRect(0, 0, 1024, 600), Controller::minimumSize.height()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.screen);
        const QRect frame = Controller::initialGeometry(c.available);
        EXPECT_EQ(frame.height(), c.height);
        EXPECT_GE(frame.height(), Controller::minimumSize.height());
        EXPECT_GE(frame.width(), Controller::minimumSize.width());
        EXPECT_GE(frame.top(), c.available.top());
        EXPECT_GE(frame.left(), c.available.left());
        if (c.available.height() >= Controller::minimumSize.height() + Controller::titleBarAllowance) {
            // Title bar and content both on the screen.
            EXPECT_LE(frame.top() + Controller::titleBarAllowance + frame.height(), c.available.bottom() + 1);
        }
    }
}

} // namespace
