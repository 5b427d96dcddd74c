#include "App/Feedback/FeedbackReportModel.h"

#include "App/Feedback/FeedbackTestSupport.h"
#include "Data/Feedback/FeedbackCrashFixtures.h"
#include "Data/Feedback/FeedbackCrashReport.h"
#include "Data/L10n.h"
#include "Foundation/Clock.h"
#include "Foundation/MainQueue.h"
#include "Platform/Sim/SimDesktop.h"
#include "Platform/Sim/SimServices.h"
#include "Platform/Sim/SimSystem.h"
#include "Support/TempDir.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <deque>
#include <system_error>
#include <thread>

using namespace pictokey;
using namespace pictokey::testing;
using namespace Qt::StringLiterals;

namespace {

FeedbackReceipt receiptFor(const FeedbackReport& report)
{
    return {u"PICTOKEY-"_s + report.idText(), u"2026-12-16T10:00:00Z"_s};
}

class FeedbackReportModelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QDir().mkpath(reports());
        QDir().mkpath(temporary());
    }

    void make(bool withClient = false, const QString& address = u"help@example.org"_s)
    {
        if (withClient)
            client = std::make_shared<FakeSubmission>();
        FeedbackReportModel::Environment services;
        services.mainQueue = &queue;
        services.openPanel = platform->facilities().openPanel;
        services.savePanel = platform->facilities().savePanel;
        services.mail = platform->facilities().mail;
        services.workspace = platform->facilities().workspace;
        services.crashReportsFolder = reports();
        services.stagingFolder = temporary();
        services.supportAddress = address;
        services.background = [this](std::function<void()> work) {
            if (holdBackground)
                held.push_back(std::move(work));
            else
                std::thread(std::move(work)).detach();
        };
        model = std::make_unique<FeedbackReportModel>(environment(), client, services);
    }

    static FeedbackEnvironment environment(bool listen = true) { return sampleEnvironment(listen, true, true); }

    QString reports() const { return dir.file(u"reports"_s); }
    QString temporary() const { return dir.file(u"tmp"_s); }

    // Lets background threads finish and their results land on the (virtual) main queue: a bounded wait.
    bool settle(const std::function<bool()>& done, double seconds = 10)
    {
        QElapsedTimer timer;
        timer.start();
        while (double(timer.elapsed()) < seconds * 1000) {
            queue.runUntilIdle();
            if (done())
                return true;
            std::this_thread::yield();
        }
        return false;
    }
    bool idle()
    {
        return settle([this] { return !model->busy(); });
    }
    // Runs the held background steps, each on a thread of its own.
    void releaseHeld()
    {
        while (!held.empty()) {
            auto work = std::move(held.front());
            held.pop_front();
            std::thread(std::move(work)).join();
        }
    }

    void prepareReviewed(const QString& problem = u"候選視窗沒有出現"_s)
    {
        model->setProblem(problem);
        model->preparePreview();
        ASSERT_TRUE(model->preparedReport());
        model->setReviewed(true);
        ASSERT_TRUE(model->canDeliver());
    }

    QString writeCrash(const QString& name, const QByteArray& bytes = crashReport())
    {
        QString path = reports() + u'/' + name;
        writeFile(path, bytes, QDateTime::currentDateTimeUtc());
        return path;
    }

    QStringList stagingFolders() const
    {
        return QDir(temporary()).entryList({u"Pictokey-Feedback-Stage-*"_s}, QDir::Dirs);
    }

    ManualClock clock;
    VirtualMainQueue queue{clock};
    SimDesktop desktop{clock, queue};
    std::shared_ptr<Platform> platform = desktop.platform();
    TempDir dir;
    std::shared_ptr<FakeSubmission> client;
    std::unique_ptr<FeedbackReportModel> model;
    bool holdBackground = false;
    std::deque<std::function<void()>> held;
};

// The draft, the preview and the crash summary

TEST_F(FeedbackReportModelTest, AnEqualEnvironmentKeepsPreviewAndTickAndAChangedOneClearsBoth)
{
    make();
    prepareReviewed();
    model->setSteps(u"按了 :smile"_s);
    model->preparePreview();
    model->setReviewed(true);
    const QString preview = model->preview();

    model->updateEnvironment(environment());
    EXPECT_EQ(model->preview(), preview);
    EXPECT_TRUE(model->reviewed());

    model->updateEnvironment(environment(false));
    EXPECT_TRUE(model->preview().isEmpty());
    EXPECT_FALSE(model->preparedReport());
    EXPECT_FALSE(model->reviewed());
    EXPECT_EQ(model->steps(), u"按了 :smile"_s);
    EXPECT_FALSE(model->environment().listenAuthorized);
}

TEST_F(FeedbackReportModelTest, ABlankProblemIsRefusedWithTheDescriptionRequiredText)
{
    make();
    model->setProblem(u"  \n\t "_s);
    model->preparePreview();
    EXPECT_FALSE(model->preparedReport());
    EXPECT_EQ(model->notice(), FeedbackReportError::description(FeedbackReportError::Code::DescriptionRequired));
    // Leading blanks are kept and redacted as typed.
    model->setProblem(u"  壞了"_s);
    model->preparePreview();
    ASSERT_TRUE(model->preparedReport());
    EXPECT_EQ(model->preparedReport()->problem, u"  壞了"_s);
    EXPECT_FALSE(model->notice());
}

TEST_F(FeedbackReportModelTest, EveryFieldTakesFourThousandCharactersAndNoMore)
{
    const QString family = u"👨‍👩‍👧"_s; // five scalars, one character
    struct Case {
        const char* name;
        QString text;
        bool accepted;
    };
    const QList<Case> cases = {
        {"4000 letters", QString(4000, u'a'), true},
        {"4001 letters", QString(4001, u'a'), false},
        {"4000 emoji of several scalars", family.repeated(4000), true},
        {"4001 emoji of several scalars", family.repeated(4001), false},
    };
    using Setter = void (FeedbackReportModel::*)(const QString&);
    const QList<std::pair<const char*, Setter>> fields = {
        {"problem", &FeedbackReportModel::setProblem},
        {"steps", &FeedbackReportModel::setSteps},
        {"targetApp", &FeedbackReportModel::setTargetApp},
        {"inputMethod", &FeedbackReportModel::setInputMethod},
    };
    make();
    for (const auto& [field, set] : fields) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(field) + ": " + c.name);
            model->setProblem(u"壞了"_s);
            model->setSteps({});
            model->setTargetApp({});
            model->setInputMethod({});
            (model.get()->*set)(c.text);
            model->preparePreview();
            EXPECT_EQ(model->preparedReport().has_value(), c.accepted);
            if (!c.accepted) {
                EXPECT_EQ(model->notice(), FeedbackReportError::description(FeedbackReportError::Code::TextTooLong));
            }
        }
    }
}

TEST_F(FeedbackReportModelTest, EachPreviewIsANewReportAndAsksForTheTickAgain)
{
    make();
    prepareReviewed();
    const QUuid first = model->preparedReport()->id;
    model->preparePreview();
    ASSERT_TRUE(model->preparedReport());
    EXPECT_NE(model->preparedReport()->id, first);
    EXPECT_FALSE(model->reviewed());
    EXPECT_EQ(model->preview(), model->preparedReport()->preview());
    EXPECT_TRUE(model->preview().contains(model->preparedReport()->idText()));
}

TEST_F(FeedbackReportModelTest, ACrashOfferFillsAnEmptyProblemAndKeepsAWrittenOne)
{
    const FeedbackCrashOffer offer{QString(64, u'a'), FeedbackDiagnostics::crash(crashReport(), teamTestBundleID())};
    const QString sentence = L10n::tr(u"上次使用 Pictokey 時意外結束，系統留下了一份閃退報告。"_s);
    struct Case {
        QString problem;
        QString expected;
    };
    for (const Case& c : QList<Case>{{QString(), sentence}, {u" \n"_s, sentence}, {u"打字時當掉"_s, u"打字時當掉"_s}}) {
        make();
        model->setProblem(c.problem);
        model->includeCrashOffer(offer);
        EXPECT_EQ(model->problem(), c.expected);
        EXPECT_EQ(model->crash(), offer.summary);
        EXPECT_EQ(model->crashStatus(), L10n::tr(u"已附加閃退摘要（原始檔與私人路徑不會寄出）"_s));
    }
    // Another build's crash is not taken.
    make();
    FeedbackCrashOffer foreign = offer;
    foreign.summary.bundleID = Bundle::releaseBundleIdentifier();
    model->includeCrashOffer(foreign);
    EXPECT_FALSE(model->crash());
}

TEST_F(FeedbackReportModelTest, AnOfferWhileACrashSearchRunsIsDroppedAndTheSearchResultApplied)
{
    writeCrash(u"Pictokey-2026-12-16-100000.ips"_s);
    make();
    holdBackground = true;
    model->findLatestCrash();
    EXPECT_TRUE(model->busy());
    EXPECT_EQ(model->notice(), L10n::tr(u"正在檢查本機閃退報告…"_s));
    FeedbackCrashOffer offer{QString(64, u'b'), FeedbackDiagnostics::crash(crashReport(), teamTestBundleID())};
    offer.summary.build = u"99"_s;
    model->includeCrashOffer(offer);
    EXPECT_FALSE(model->crash());
    EXPECT_TRUE(model->problem().isEmpty());

    holdBackground = false;
    releaseHeld(); // the search; its result starts the load on a thread of its own
    ASSERT_TRUE(settle([this] { return model->crash().has_value() && !model->busy(); }));
    EXPECT_EQ(model->crash()->build, u"27"_s);
    EXPECT_FALSE(model->notice());
}

TEST_F(FeedbackReportModelTest, ASearchThatFindsNothingSaysSo)
{
    writeCrash(u"Other-2026-12-16-100000.ips"_s);
    make();
    model->findLatestCrash();
    ASSERT_TRUE(idle());
    EXPECT_EQ(model->notice(), L10n::tr(u"未找到可讀取的 Pictokey 閃退報告；仍可直接描述問題，或自行選擇 .ips 檔。"_s));
    EXPECT_FALSE(model->crash());
}

TEST_F(FeedbackReportModelTest, ChosenFilesAreJudgedByTheirExtensionInAnyCaseAndAFailureKeepsTheEarlierSummary)
{
    make();
    const QString upper = writeCrash(u"Pictokey-1.IPS"_s);
    desktop.openPanel().enqueueChoice({upper});
    model->chooseCrash();
    ASSERT_EQ(desktop.openPanel().requests().size(), 1);
    EXPECT_EQ(desktop.openPanel().requests().first().allowedKinds,
              QList<OpenPanelRequest::Kind>{OpenPanelRequest::Kind::CrashReport});
    EXPECT_EQ(desktop.openPanel().requests().first().directory, reports());
    ASSERT_TRUE(settle([this] { return model->crash().has_value() && !model->busy(); }));
    const auto attached = model->crash();
    const QString status = model->crashStatus();

    struct Case {
        const char* name;
        QString file;
        QByteArray bytes;
        FeedbackReportError::Code error;
    };
    const QList<Case> cases = {
        {"another extension, valid content", u"Pictokey-2.json"_s, crashReport(),
         FeedbackReportError::Code::MalformedCrash},
        {"not a crash report", u"Pictokey-3.ips"_s, "{ not json", FeedbackReportError::Code::MalformedCrash},
        {"another program", u"Pictokey-4.ips"_s,
         crashReport(crashHeader(u"org.example.Other"_s), crashBody(u"org.example.Other"_s)),
         FeedbackReportError::Code::UnrelatedCrash},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString expected = FeedbackReportError::description(c.error);
        desktop.openPanel().enqueueChoice({writeCrash(c.file, c.bytes)});
        model->chooseCrash();
        ASSERT_TRUE(settle([&] { return model->notice() == expected && !model->busy(); }));
        EXPECT_EQ(model->crash(), attached);
        EXPECT_EQ(model->crashStatus(), status);
        model->findLatestCrash(); // any other notice, so the next case's is its own
        ASSERT_TRUE(settle([&] { return model->notice() != expected && !model->busy(); }));
        ASSERT_TRUE(idle());
    }
    // A cancelled panel does nothing.
    model->chooseCrash();
    queue.runUntilIdle();
    EXPECT_FALSE(model->busy());

    model->removeCrash();
    EXPECT_FALSE(model->crash());
    EXPECT_EQ(model->crashStatus(), L10n::tr(u"未附加閃退摘要"_s));
}

// Direct submission

TEST_F(FeedbackReportModelTest, AReceiptDisablesSubmitUntilTheDraftChanges)
{
    make(true);
    prepareReviewed();
    ASSERT_TRUE(model->canSubmit());
    model->submitReport();
    EXPECT_TRUE(model->busy());
    EXPECT_FALSE(model->canDeliver());
    EXPECT_EQ(model->notice(), L10n::tr(u"正在送出回報…"_s));
    client->answer(receiptFor(client->sent.first()));
    EXPECT_FALSE(model->busy());
    EXPECT_EQ(model->receipt(), receiptFor(client->sent.first()));
    EXPECT_EQ(model->notice(), L10n::tr(u"回報已收到，謝謝你提供線索。"_s));
    EXPECT_FALSE(model->canSubmit());
    EXPECT_TRUE(model->canDeliver());

    model->setProblem(model->problem() + u"!"_s);
    EXPECT_FALSE(model->receipt());
    EXPECT_FALSE(model->canSubmit());
    model->preparePreview();
    model->setReviewed(true);
    EXPECT_TRUE(model->canSubmit());
}

TEST_F(FeedbackReportModelTest, SubmissionAnswersAreCheckedAgainstTheReportAndTheDraft)
{
    const QString failed = L10n::tr(u"尚未確認送出成功："_s);
    const QString invalid = FeedbackSubmissionError::description(FeedbackSubmissionError::Code::InvalidResponse);
    const QString changed = L10n::tr(u"內容已變更，這次送出的結果未套用至新草稿；請重新預覽。"_s);
    struct Case {
        const char* name;
        std::function<FeedbackSubmissionOutcome(const FeedbackReport&)> answer;
        bool permissionsChangeMeanwhile;
        std::optional<QString> notice;
    };
    const QList<Case> cases = {
        {"another report's number",
         [](const FeedbackReport&) {
             return FeedbackReceipt{u"PICTOKEY-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(),
                                    u"2026-12-16T10:00:00Z"_s};
         },
         false, failed + invalid},
        {"the number in lower case",
         [](const FeedbackReport& r) {
             return FeedbackReceipt{u"PICTOKEY-"_s + r.idText().toLower(), u"2026-12-16T10:00:00Z"_s};
         },
         false, failed + invalid},
        {"without the prefix",
         [](const FeedbackReport& r) {
             return FeedbackReceipt{r.idText(), u"2026-12-16T10:00:00Z"_s};
         },
         false, failed + invalid},
        {"a refusal", [](const FeedbackReport&) { return FeedbackSubmissionError::http(429); }, false,
         failed + FeedbackSubmissionError::description(FeedbackSubmissionError::Code::HTTP, 429)},
        {"a receipt after the permissions changed", [](const FeedbackReport& r) { return receiptFor(r); }, true,
         changed},
        {"a refusal after the permissions changed",
         [](const FeedbackReport&) { return FeedbackSubmissionError::http(500); }, true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make(true);
        prepareReviewed();
        model->submitReport();
        if (c.permissionsChangeMeanwhile)
            model->updateEnvironment(environment(false)); // the window shown again meanwhile
        client->answer(c.answer(client->sent.first()));
        EXPECT_FALSE(model->busy());
        EXPECT_EQ(model->notice(), c.notice);
        EXPECT_FALSE(model->receipt());
        if (!c.permissionsChangeMeanwhile) {
            // The user may try again: report, tick and texts stay.
            EXPECT_TRUE(model->canSubmit());
        }
    }
}

// Export and e-mail

TEST_F(FeedbackReportModelTest, ExportingTwiceToOneNameReplacesAndToANewNameCopies)
{
    make();
    prepareReviewed();
    const QString destination = dir.file(u"chosen.zip"_s);
    const QString expectedName = u"Pictokey-Feedback-"_s + model->preparedReport()->idText() + u".zip"_s;

    desktop.savePanel().enqueueAnswer(destination);
    model->exportArchive();
    ASSERT_EQ(desktop.savePanel().requests().size(), 1);
    EXPECT_EQ(desktop.savePanel().requests().first().suggestedName, expectedName);
    EXPECT_EQ(desktop.savePanel().requests().first().allowedKinds,
              QList<SavePanelRequest::Kind>{SavePanelRequest::Kind::Zip});
    ASSERT_TRUE(settle([this] { return model->exportedURL().has_value(); }));
    EXPECT_EQ(model->exportedURL(), destination);
    EXPECT_EQ(model->notice(),
              L10n::tr(u"已匯出診斷包。可自行寄到 "_s) + u"help@example.org"_s + L10n::tr(u"；檔案不會自動上傳。"_s));
    ASSERT_EQ(stagingFolders().size(), 1);
    const QString firstZip = temporary() + u'/' + stagingFolders().first() + u'/' + expectedName;
    EXPECT_TRUE(QFileInfo::exists(firstZip)) << "a new name is a copy";

    desktop.savePanel().enqueueAnswer(destination);
    model->exportArchive();
    ASSERT_TRUE(settle([this] { return stagingFolders().size() == 2 && !model->busy(); }));
    int zipsLeft = 0;
    for (const QString& stage : stagingFolders())
        zipsLeft += QFileInfo::exists(temporary() + u'/' + stage + u'/' + expectedName);
    EXPECT_EQ(zipsLeft, 1) << "the second archive was moved over the first";
    EXPECT_TRUE(QFileInfo(destination).size() > 0);

    model->revealExport();
    EXPECT_EQ(desktop.system().revealedFiles(), QStringList{destination});
}

TEST_F(FeedbackReportModelTest, ACancelledPanelOrAnEditWhileItIsOpenBuildsNothingAndSaysNothing)
{
    make();
    prepareReviewed();
    model->exportArchive();
    desktop.savePanel().cancel();
    queue.runUntilIdle();
    EXPECT_FALSE(model->notice());
    EXPECT_FALSE(model->busy());

    model->exportArchive();
    model->setTargetApp(u"Kate"_s);
    desktop.savePanel().answer(dir.file(u"late.zip"_s));
    queue.runUntilIdle();
    EXPECT_FALSE(model->notice());
    EXPECT_FALSE(model->busy());
    EXPECT_TRUE(stagingFolders().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(dir.file(u"late.zip"_s)));
}

TEST_F(FeedbackReportModelTest, ADraftChangedWhileTheArchiveIsBuiltIsNotDelivered)
{
    make();
    prepareReviewed();
    holdBackground = true;
    desktop.savePanel().enqueueAnswer(dir.file(u"out.zip"_s));
    model->exportArchive();
    queue.runUntilIdle();
    ASSERT_TRUE(model->busy());
    EXPECT_EQ(model->notice(), L10n::tr(u"正在建立診斷包…"_s));
    EXPECT_FALSE(model->canDeliver());
    model->setReviewed(false);
    releaseHeld();
    ASSERT_TRUE(idle());
    EXPECT_EQ(model->notice(), L10n::tr(u"內容已變更，請重新預覽後再匯出或寄信。"_s));
    EXPECT_FALSE(QFileInfo::exists(dir.file(u"out.zip"_s)));
    EXPECT_FALSE(model->exportedURL());
    EXPECT_TRUE(stagingFolders().isEmpty()) << "an archive of a draft that is gone is removed";
}

TEST_F(FeedbackReportModelTest, AFailedArchiveIsReported)
{
    make();
    prepareReviewed();
    FeedbackReportModel::Environment services;
    services.mainQueue = &queue;
    services.savePanel = platform->facilities().savePanel;
    services.stagingFolder = temporary();
    services.supportAddress = u"help@example.org"_s;
    services.archiveWriter = [](const QString&, const QString&) { return false; };
    model = std::make_unique<FeedbackReportModel>(environment(), nullptr, services);
    prepareReviewed();
    desktop.savePanel().enqueueAnswer(dir.file(u"out.zip"_s));
    model->exportArchive();
    ASSERT_TRUE(
        settle([this] { return model->notice() && model->notice()->startsWith(L10n::tr(u"診斷包未匯出："_s)); }));
    EXPECT_EQ(model->notice(),
              L10n::tr(u"診斷包未匯出："_s) + FeedbackReportError::description(FeedbackReportError::Code::Packaging));
    EXPECT_FALSE(model->exportedURL());
}

TEST_F(FeedbackReportModelTest, WithoutAMailProgramTheArchiveIsKeptAndCanBeShown)
{
    desktop.mail().setHasHandler(false);
    make();
    prepareReviewed();
    model->composeEmail();
    ASSERT_TRUE(settle([this] { return model->notice() && !model->busy() && model->exportedURL(); }));
    ASSERT_TRUE(model->exportedURL());
    EXPECT_EQ(model->notice(),
              L10n::tr(u"沒有可用的郵件服務；診斷包已保留，可按「顯示診斷包」後自行寄到 "_s) + u"help@example.org。\n"_s
                  + L10n::tr(u"診斷包位置：%@"_s, *model->exportedURL()));
    EXPECT_TRUE(model->exportedURL()->startsWith(temporary()));
    EXPECT_TRUE(QFileInfo::exists(*model->exportedURL()));
    EXPECT_TRUE(desktop.mail().openedURLs().isEmpty());
    EXPECT_TRUE(desktop.system().revealedFiles().isEmpty());
}

TEST_F(FeedbackReportModelTest, EveryMailOutcomeSaysWhatHappenedAndWhereTheArchiveIs)
{
    struct Case {
        const char* name;
        bool handler;
        bool refuses;
        bool takesAttachments;
        bool reveals;
        QString text;
        bool revealed;
    };
    const Case cases[] = {
        {"no mail program", false, false, false, true,
         L10n::tr(u"沒有可用的郵件服務；診斷包已保留，可按「顯示診斷包」後自行寄到 "_s) + u"help@example.org。"_s,
         false},
        {"mail program refused", true, true, false, true,
         L10n::tr(u"無法開啟郵件程式；診斷包已保留，可按「顯示診斷包」後自行寄到 "_s) + u"help@example.org。"_s, false},
        {"link opened, archive shown", true, false, false, true,
         L10n::tr(
             u"已開啟郵件編輯；郵件無法自動附加檔案，診斷包已在檔案管理員中顯示，請手動附加後自行寄出。這裡尚未送出回報。"_s),
         true},
        {"link opened, no file manager", true, false, false, false,
         L10n::tr(u"已開啟郵件編輯；郵件無法自動附加檔案，請依下方位置手動附加診斷包後自行寄出。這裡尚未送出回報。"_s),
         false},
        {"attachment handed over", true, false, true, true,
         L10n::tr(
             u"已開啟郵件編輯並要求附加診斷包；請確認信中有附件後自行寄出，沒有的話請手動附加。這裡尚未送出回報。"_s),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        desktop.mail().setHasHandler(c.handler);
        desktop.mail().setRefuses(c.refuses);
        desktop.mail().setTakesAttachments(c.takesAttachments);
        desktop.system().setRevealsFiles(c.reveals);
        const qsizetype revealedBefore = desktop.system().revealedFiles().size();
        make();
        prepareReviewed();
        model->composeEmail();
        ASSERT_TRUE(settle(
            [this] { return !model->busy() && model->notice() && model->notice() != L10n::tr(u"正在建立診斷包…"_s); }));
        ASSERT_TRUE(model->exportedURL());
        const QString zip = *model->exportedURL();
        EXPECT_TRUE(QFileInfo::exists(zip));
        EXPECT_EQ(model->notice(), c.text + u'\n' + L10n::tr(u"診斷包位置：%@"_s, zip));
        EXPECT_EQ(desktop.system().revealedFiles().size() - revealedBefore, c.revealed ? 1 : 0);
        ASSERT_FALSE(desktop.mail().drafts().isEmpty());
        EXPECT_EQ(desktop.mail().drafts().last().attachment, zip);
    }
}

TEST_F(FeedbackReportModelTest, TheMessageNamesTheReportAndTheArchiveToAttach)
{
    make();
    prepareReviewed();
    const FeedbackReport report = *model->preparedReport();
    model->composeEmail();
    ASSERT_TRUE(settle([this] { return !desktop.mail().openedURLs().isEmpty() && !model->busy(); }));
    queue.runUntilIdle();
    ASSERT_EQ(desktop.mail().drafts().size(), 1);
    const MailDraft draft = desktop.mail().drafts().first();
    EXPECT_EQ(draft.recipients, QStringList{u"help@example.org"_s});
    EXPECT_EQ(draft.subject, L10n::tr(u"Pictokey 問題回報 ["_s) + report.idText() + u"]"_s);
    EXPECT_TRUE(draft.body.contains(L10n::tr(u"Pictokey 問題回報\n回報編號："_s) + report.idText()));
    EXPECT_TRUE(draft.body.contains(FeedbackReportModel::archiveName(report)));
    EXPECT_FALSE(draft.body.contains(u"PICTOKEY-"_s));
    ASSERT_TRUE(model->exportedURL());
    EXPECT_EQ(draft.attachment, *model->exportedURL());
    EXPECT_EQ(desktop.system().revealedFiles(), QStringList{*model->exportedURL()});
    EXPECT_TRUE(model->exportedURL()->endsWith(FeedbackReportModel::archiveName(report)));
}

TEST_F(FeedbackReportModelTest, AFailedCopyToANewFileSaysItsOwnReason)
{
    make();
    prepareReviewed();
    const QString destination = dir.file(u"no-such-folder/out.zip"_s);
    desktop.savePanel().enqueueAnswer(destination);
    model->exportArchive();
    ASSERT_TRUE(settle([this] { return !model->busy() && model->notice() != L10n::tr(u"正在建立診斷包…"_s); }));
    EXPECT_EQ(model->notice(),
              L10n::tr(u"診斷包未匯出："_s)
                  + QString::fromLocal8Bit(std::make_error_code(std::errc::no_such_file_or_directory).message()));
    EXPECT_FALSE(model->exportedURL());
}

TEST_F(FeedbackReportModelTest, StagedArchivesGoWithTheirReportExceptOnesHandedToEmail)
{
    make();
    prepareReviewed();
    desktop.savePanel().enqueueAnswer(dir.file(u"out.zip"_s));
    model->exportArchive();
    ASSERT_TRUE(settle([this] { return model->exportedURL().has_value() && !model->busy(); }));
    ASSERT_EQ(stagingFolders().size(), 1);
    model->setSteps(u"再試一次"_s);
    EXPECT_TRUE(stagingFolders().isEmpty()) << "a discarded report's archive goes";
    EXPECT_TRUE(QFileInfo::exists(dir.file(u"out.zip"_s))) << "the exported copy stays";

    prepareReviewed();
    model->composeEmail();
    ASSERT_TRUE(settle([this] { return model->exportedURL().has_value() && !model->busy(); }));
    const QString mailed = QFileInfo(*model->exportedURL()).absolutePath();
    prepareReviewed(u"第二份"_s);
    desktop.savePanel().enqueueAnswer(dir.file(u"second.zip"_s));
    model->exportArchive();
    ASSERT_TRUE(settle([this] { return model->exportedURL().has_value() && !model->busy(); }));
    ASSERT_EQ(stagingFolders().size(), 2);

    // The program's end: what went to e-mail stays for the mail program; a later start removes it.
    model->discardArchives();
    EXPECT_EQ(stagingFolders(), QStringList{QFileInfo(mailed).fileName()});
    model.reset();
    EXPECT_TRUE(QFileInfo::exists(mailed));
}

TEST_F(FeedbackReportModelTest, TheMailtoLinkIsExact)
{
    MailDraft draft;
    draft.recipients = {u"help@example.org"_s};
    draft.subject = u"Pictokey 問題回報 [5A3C]"_s;
    draft.body = u"第一行\n第二行 (a/b)"_s;
    EXPECT_EQ(Mail::mailtoURL(draft).toEncoded(),
              "mailto:help@example.org?subject=Pictokey%20%E5%95%8F%E9%A1%8C%E5%9B%9E%E5%A0%B1%20%5B5A3C%5D"
              "&body=%E7%AC%AC%E4%B8%80%E8%A1%8C%0D%0A%E7%AC%AC%E4%BA%8C%E8%A1%8C%20%28a%2Fb%29");
}

TEST_F(FeedbackReportModelTest, WithoutASupportAddressThereIsNoEmailAndNoAddressInTheMessages)
{
    make(false, QString());
    prepareReviewed();
    EXPECT_FALSE(model->canEmail());
    model->composeEmail();
    EXPECT_FALSE(model->busy());
    desktop.savePanel().enqueueAnswer(dir.file(u"out.zip"_s));
    model->exportArchive();
    ASSERT_TRUE(settle([this] { return model->exportedURL().has_value(); }));
    EXPECT_EQ(model->notice(), L10n::tr(u"已匯出診斷包；檔案不會自動上傳。"_s));
    EXPECT_TRUE(desktop.mail().drafts().isEmpty());
}

} // namespace
