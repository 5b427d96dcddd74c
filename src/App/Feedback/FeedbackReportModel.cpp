#include "App/Feedback/FeedbackReportModel.h"

#include "Data/Feedback/FeedbackArchiveStaging.h"
#include "Data/Feedback/FeedbackCrashReport.h"
#include "Data/Feedback/FeedbackDiagnostics.h"
#include "Data/L10n.h"
#include "Foundation/Bundle.h"
#include "Foundation/CrashReporter.h"
#include "Foundation/DomainError.h"
#include "Foundation/Files.h"
#include "Foundation/Log.h"
#include "Foundation/MainQueue.h"
#include "Foundation/Text.h"
#include "Foundation/ThreadPool.h"
#include "Platform/OpenPanel.h"
#include "Platform/Platform.h"
#include "Platform/SavePanel.h"
#include "Platform/Workspace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <filesystem>
#include <system_error>
#include <variant>

using namespace Qt::StringLiterals;

namespace pictokey {

namespace {

QString noCrashAttached()
{
    return L10n::tr(u"未附加閃退摘要"_s);
}

QString crashAttached()
{
    return L10n::tr(u"已附加閃退摘要（原始檔與私人路徑不會寄出）"_s);
}

QString describe(const std::exception& error)
{
    if (const auto* report = dynamic_cast<const FeedbackReportError*>(&error))
        return report->localizedDescription();
    if (const auto* domain = dynamic_cast<const DomainError*>(&error))
        return domain->localizedDescription;
    return QString::fromStdString(error.what());
}

// The outcome of work done off the main thread: a value, or the description of its failure.
template <typename T> using Outcome = std::variant<T, QString>;

// Copies `from` to the new file `to`; the copy's own error when it fails.
bool copyItem(const QString& from, const QString& to, QString* whyNot)
{
    std::error_code error;
    std::filesystem::copy_file(QFile::encodeName(from).toStdString(), QFile::encodeName(to).toStdString(),
                               std::filesystem::copy_options::none, error);
    if (error)
        *whyNot = QString::fromLocal8Bit(error.message());
    return !error;
}

// Moves `from` over `to` in one step where both share a file system; across file systems the copy is made
// beside `to` first, so `to` is never seen half written.
bool replaceItem(const QString& to, const QString& from, QString* whyNot)
{
    std::error_code error;
    std::filesystem::rename(QFile::encodeName(from).toStdString(), QFile::encodeName(to).toStdString(), error);
    if (!error)
        return true;
    if (error != std::errc::cross_device_link) {
        *whyNot = QString::fromLocal8Bit(error.message());
        return false;
    }
    const QString staging = to + u".part-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces);
    if (!copyItem(from, staging, whyNot))
        return false;
    std::filesystem::rename(QFile::encodeName(staging).toStdString(), QFile::encodeName(to).toStdString(), error);
    if (error) {
        QFile::remove(staging);
        *whyNot = QString::fromLocal8Bit(error.message());
        return false;
    }
    QFile::remove(from);
    return true;
}

} // namespace

FeedbackReportModel::FeedbackReportModel(FeedbackEnvironment environment,
                                         std::shared_ptr<FeedbackSubmitting> submissionClient, Environment services)
    : environment_(std::move(environment)), submissionClient_(std::move(submissionClient)),
      services_(std::move(services)), alive_(std::make_shared<int>(0))
{
    mainQueue_ = services_.mainQueue ? services_.mainQueue : &MainQueue::shared();
    supportAddress_ = services_.supportAddress.value_or(Bundle::supportEmailAddress()).trimmed();
}

FeedbackReportModel::~FeedbackReportModel()
{
    if (submission_)
        submission_->cancel();
    discardArchives();
}

std::shared_ptr<FeedbackSubmitting> FeedbackReportModel::defaultSubmissionClient()
{
    const auto configuration = FeedbackSubmissionConfiguration::current();
    if (!configuration)
        return nullptr;
    return std::make_shared<FeedbackSubmissionClient>(*configuration);
}

// The draft

void FeedbackReportModel::setText(QString& field, const QString& text)
{
    if (field == text)
        return;
    field = text;
    emit textsChanged();
    invalidatePreview();
}

void FeedbackReportModel::setProblem(const QString& text)
{
    setText(problem_, text);
}

void FeedbackReportModel::setSteps(const QString& text)
{
    setText(steps_, text);
}

void FeedbackReportModel::setTargetApp(const QString& text)
{
    setText(targetApp_, text);
}

void FeedbackReportModel::setInputMethod(const QString& text)
{
    setText(inputMethod_, text);
}

void FeedbackReportModel::setReviewed(bool reviewed)
{
    // The tick belongs to a preview: without one there is nothing to agree to.
    if (reviewed_ == reviewed || (reviewed && !preparedReport_))
        return;
    reviewed_ = reviewed;
    emit stateChanged();
}

void FeedbackReportModel::setNotice(const std::optional<QString>& notice)
{
    notice_ = notice;
    emit stateChanged();
}

void FeedbackReportModel::setBusy(bool busy)
{
    busy_ = busy;
    emit stateChanged();
}

QString FeedbackReportModel::crashStatus() const
{
    // Only an attached summary changes the line, and a failed load keeps both.
    return crash_ ? crashAttached() : noCrashAttached();
}

bool FeedbackReportModel::canDeliver() const
{
    return preparedReport_ && reviewed_ && !busy_;
}

bool FeedbackReportModel::canSubmit() const
{
    return canDeliver() && !receipt_ && submissionClient_;
}

bool FeedbackReportModel::canEmail() const
{
    return canDeliver() && !supportAddress_.isEmpty();
}

void FeedbackReportModel::invalidatePreview()
{
    discardArchives();
    preparedReport_.reset();
    preview_.clear();
    reviewed_ = false;
    exportedPath_.reset();
    notice_.reset();
    receipt_.reset();
    emit stateChanged();
}

void FeedbackReportModel::updateEnvironment(const FeedbackEnvironment& environment)
{
    if (environment == environment_)
        return;
    environment_ = environment;
    invalidatePreview();
}

void FeedbackReportModel::preparePreview()
{
    const QUuid id = QUuid::createUuid();
    try {
        if (problem_.trimmed().isEmpty())
            throw FeedbackReportError(FeedbackReportError::Code::DescriptionRequired);
        for (const QString* text : {&problem_, &steps_, &targetApp_, &inputMethod_}) {
            if (Text::graphemeCount(*text) > maximumTextLength)
                throw FeedbackReportError(FeedbackReportError::Code::TextTooLong);
        }
        FeedbackReport report;
        report.schemaVersion = 1;
        report.id = id;
        report.environment = environment_;
        report.problem = FeedbackDiagnostics::sanitizeProse(problem_);
        report.steps = FeedbackDiagnostics::sanitizeProse(steps_);
        report.targetApp = FeedbackDiagnostics::sanitizeProse(targetApp_);
        report.inputMethod = FeedbackDiagnostics::sanitizeProse(inputMethod_);
        report.crash = crash_;
        QString preview = report.preview();
        discardArchives(); // of the report this one replaces
        preview_ = std::move(preview);
        preparedReport_ = std::move(report);
        reviewed_ = false;
        notice_.reset();
        receipt_.reset();
        exportedPath_.reset();
        emit stateChanged();
    } catch (const std::exception& error) {
        setNotice(describe(error));
    }
}

// Crash summaries

void FeedbackReportModel::includeCrashOffer(const FeedbackCrashOffer& offer)
{
    if (busy_ || offer.summary.bundleID != environment_.bundleID)
        return;
    crash_ = offer.summary;
    if (problem_.trimmed().isEmpty())
        setProblem(L10n::tr(u"上次使用 Pictokey 時意外結束，系統留下了一份閃退報告。"_s));
    invalidatePreview();
    emit stateChanged();
}

void FeedbackReportModel::removeCrash()
{
    crash_.reset();
    invalidatePreview();
}

void FeedbackReportModel::findLatestCrash()
{
    if (busy_)
        return;
    busy_ = true;
    setNotice(L10n::tr(u"正在檢查本機閃退報告…"_s));
    const QString bundleID = environment_.bundleID;
    const QString folder = services_.crashReportsFolder.value_or(CrashReporter::reportsFolder());
    runInBackground([this, back = backPoster(), bundleID, folder] {
        std::optional<QString> found = FeedbackDiagnostics::latestCrash(folder, bundleID);
        back([this, found] {
            setBusy(false);
            if (!found) {
                setNotice(L10n::tr(u"未找到可讀取的 Pictokey 閃退報告；仍可直接描述問題，或自行選擇 .ips 檔。"_s));
                return;
            }
            loadCrash(*found);
        });
    });
}

void FeedbackReportModel::chooseCrash()
{
    OpenPanel* panel = Platform::facilityOr(services_.openPanel, &Platform::Facilities::openPanel);
    if (!panel)
        return;
    OpenPanelRequest request;
    request.title = L10n::tr(u"選擇 Pictokey 閃退報告"_s);
    request.message = L10n::tr(u"只會加入去除路徑與自由文字的摘要，原始檔不會寄出。"_s);
    request.allowedKinds = {OpenPanelRequest::Kind::CrashReport};
    request.directory = services_.crashReportsFolder.value_or(CrashReporter::reportsFolder());
    const auto chosen = panel->runModal(request);
    if (!chosen || chosen->isEmpty())
        return;
    const QString path = chosen->first();
    postBack([this, path] { loadCrash(path); });
}

void FeedbackReportModel::loadCrash(const QString& path)
{
    if (busy_)
        return;
    setBusy(true);
    const QString bundleID = environment_.bundleID;
    runInBackground([this, back = backPoster(), path, bundleID] {
        Outcome<FeedbackCrashSummary> outcome = QString();
        try {
            if (QFileInfo(path).suffix().toLower() != u"ips"_s)
                throw FeedbackReportError(FeedbackReportError::Code::MalformedCrash);
            const QByteArray data = FeedbackDiagnostics::boundedFile(path, FeedbackDiagnostics::crashReportMaximum);
            outcome = FeedbackDiagnostics::crash(data, bundleID);
        } catch (const std::exception& error) {
            outcome = describe(error);
        }
        back([this, outcome] {
            busy_ = false;
            if (const auto* failure = std::get_if<QString>(&outcome)) {
                setNotice(*failure);
                return;
            }
            crash_ = std::get<FeedbackCrashSummary>(outcome);
            invalidatePreview();
            emit stateChanged();
        });
    });
}

// Direct submission

void FeedbackReportModel::submitReport()
{
    if (!canSubmit() || !preparedReport_ || !submissionClient_)
        return;
    const FeedbackReport sent = *preparedReport_;
    busy_ = true;
    setNotice(L10n::tr(u"正在送出回報…"_s));
    std::weak_ptr<int> alive = alive_;
    submission_ = submissionClient_->submit(sent, [this, alive, sent](FeedbackSubmissionOutcome outcome) {
        if (alive.expired())
            return;
        submission_.reset();
        busy_ = false;
        const bool sameDraft = preparedReport_ && preparedReport_->id == sent.id;
        if (const auto* receipt = std::get_if<FeedbackReceipt>(&outcome)) {
            if (!sameDraft || !reviewed_) {
                setNotice(L10n::tr(u"內容已變更，這次送出的結果未套用至新草稿；請重新預覽。"_s));
                return;
            }
            if (receipt->reportID == u"PICTOKEY-"_s + sent.idText()) {
                receipt_ = *receipt;
                setNotice(L10n::tr(u"回報已收到，謝謝你提供線索。"_s));
                return;
            }
            outcome = FeedbackSubmissionError(FeedbackSubmissionError::Code::InvalidResponse);
        }
        if (!sameDraft) {
            emit stateChanged(); // the failure of an older draft is dropped
            return;
        }
        QString description;
        if (const auto* error = std::get_if<FeedbackSubmissionError>(&outcome))
            description = error->localizedDescription();
        else if (const auto* transport = std::get_if<FeedbackTransportError>(&outcome))
            description = transport->localizedDescription;
        else
            description = FeedbackSubmissionError::description(FeedbackSubmissionError::Code::InvalidResponse);
        setNotice(L10n::tr(u"尚未確認送出成功："_s) + description);
    });
}

// Export and e-mail

QString FeedbackReportModel::archiveName(const FeedbackReport& report)
{
    return u"Pictokey-Feedback-"_s + report.idText() + u".zip"_s;
}

MailDraft FeedbackReportModel::mailDraft(const FeedbackReport& report, const QString& supportAddress)
{
    MailDraft draft;
    draft.recipients = {supportAddress};
    draft.subject = L10n::tr(u"Pictokey 問題回報 ["_s) + report.idText() + u"]"_s;
    // The mail program may drop the attachment: the body says which file to attach by hand then.
    draft.body =
        L10n::tr(u"Pictokey 問題回報\n回報編號："_s) + report.idText()
        + L10n::tr(
            u"\n\n問題與重現步驟、環境及選附的閃退摘要在診斷包 %@ 的 report.json。\n如果這封信沒有附件，請手動附加這個檔案（位置顯示在 Pictokey 的回報視窗），確認內容後自行寄出。"_s,
            archiveName(report));
    return draft;
}

void FeedbackReportModel::exportArchive()
{
    if (!canDeliver() || !preparedReport_)
        return;
    SavePanel* panel = Platform::facilityOr(services_.savePanel, &Platform::Facilities::savePanel);
    if (!panel)
        return;
    const FeedbackReport report = *preparedReport_;
    SavePanelRequest request;
    request.title = L10n::tr(u"匯出 Pictokey 診斷包"_s);
    request.suggestedName = archiveName(report);
    request.allowedKinds = {SavePanelRequest::Kind::Zip};
    std::weak_ptr<int> alive = alive_;
    panel->begin(request, [this, alive, report](const std::optional<QString>& path) {
        if (!path || alive.expired())
            return;
        postBack([this, report, destination = *path] { makeArchive(report, destination, false); });
    });
}

void FeedbackReportModel::composeEmail()
{
    if (!canEmail() || !preparedReport_)
        return;
    makeArchive(*preparedReport_, std::nullopt, true);
}

void FeedbackReportModel::makeArchive(const FeedbackReport& report, const std::optional<QString>& destination,
                                      bool composeEmail)
{
    // A panel answered after the draft changed builds nothing and says nothing.
    if (!canDeliver() || !preparedReport_ || preparedReport_->id != report.id)
        return;
    busy_ = true;
    setNotice(L10n::tr(u"正在建立診斷包…"_s));
    const QString folder = services_.stagingFolder.value_or(FeedbackArchiveStaging::folder());
    const FeedbackArchiveWriter writer =
        services_.archiveWriter ? services_.archiveWriter : FeedbackArchiveWriter(&FeedbackReport::writeZipArchive);
    runInBackground([this, back = backPoster(), report, folder, writer, destination, composeEmail] {
        QString zip;
        QString failure;
        bool built = false;
        try {
            zip = report.archive(folder, writer);
            built = true;
        } catch (const std::exception& error) {
            failure = describe(error);
        }
        back([this, report, zip, failure, built, destination, composeEmail] {
            setBusy(false);
            if (built)
                staged_.append({QFileInfo(zip).absolutePath(), false});
            if (!preparedReport_ || preparedReport_->id != report.id || !reviewed_) {
                discardArchives(); // made for a draft that is gone
                setNotice(L10n::tr(u"內容已變更，請重新預覽後再匯出或寄信。"_s));
                return;
            }
            if (!built) {
                setNotice(L10n::tr(u"診斷包未匯出："_s) + failure);
                return;
            }
            placeArchive(report, zip, destination, composeEmail);
        });
    });
}

void FeedbackReportModel::placeArchive(const FeedbackReport& report, const QString& zip,
                                       const std::optional<QString>& destination, bool composeEmail)
{
    if (destination) {
        QString why;
        bool placed = false;
        if (QFileInfo::exists(*destination) || QFileInfo(*destination).isSymLink())
            placed = replaceItem(*destination, zip, &why);
        else
            placed = copyItem(zip, *destination, &why);
        if (!placed) {
            Log(u"feedback"_s).write(u"export-failed"_s);
            setNotice(L10n::tr(u"診斷包未匯出："_s) + why);
            return;
        }
        exportedPath_ = *destination;
        setNotice(supportAddress_.isEmpty() ? L10n::tr(u"已匯出診斷包；檔案不會自動上傳。"_s)
                                            : L10n::tr(u"已匯出診斷包。可自行寄到 "_s) + supportAddress_
                          + L10n::tr(u"；檔案不會自動上傳。"_s));
        return;
    }
    if (!composeEmail)
        return;
    exportedPath_ = zip;
    // Whatever the mail program does with it, the user may still attach it by hand: it stays until the next start.
    for (StagedArchive& archive : staged_) {
        if (archive.folder == QFileInfo(zip).absolutePath())
            archive.keptForMail = true;
    }
    emit stateChanged();
    Mail* mail = Platform::facilityOr(services_.mail, &Platform::Facilities::mail);
    const QUuid id = report.id;
    auto finish = [this, zip, id](MailComposeResult result) {
        // Only the draft the message was made for is told about it.
        if (!preparedReport_ || preparedReport_->id != id)
            return;
        setNotice(mailNotice(result, zip) + u'\n' + L10n::tr(u"診斷包位置：%@"_s, QDir::toNativeSeparators(zip)));
    };
    if (!mail) {
        finish(MailComposeResult::NoHandler);
        return;
    }
    MailDraft draft = mailDraft(report, supportAddress_);
    draft.attachment = zip;
    std::weak_ptr<int> alive = alive_;
    mail->compose(draft, [alive, finish](MailComposeResult result) {
        if (!alive.expired())
            finish(result);
    });
}

QString FeedbackReportModel::mailNotice(MailComposeResult result, const QString& zip)
{
    switch (result) {
    case MailComposeResult::NoHandler:
        return L10n::tr(u"沒有可用的郵件服務；診斷包已保留，可按「顯示診斷包」後自行寄到 "_s) + supportAddress_
            + u"。"_s;
    case MailComposeResult::Refused:
        return L10n::tr(u"無法開啟郵件程式；診斷包已保留，可按「顯示診斷包」後自行寄到 "_s) + supportAddress_ + u"。"_s;
    case MailComposeResult::AttachAsked:
        return L10n::tr(
            u"已開啟郵件編輯並要求附加診斷包；請確認信中有附件後自行寄出，沒有的話請手動附加。這裡尚未送出回報。"_s);
    case MailComposeResult::Opened: break;
    }
    // A link cannot carry the file: it is shown in the file manager to be attached by hand, where one answers.
    Workspace* workspace = Platform::facilityOr(services_.workspace, &Platform::Facilities::workspace);
    if (workspace && workspace->revealFile(zip))
        return L10n::tr(
            u"已開啟郵件編輯；郵件無法自動附加檔案，診斷包已在檔案管理員中顯示，請手動附加後自行寄出。這裡尚未送出回報。"_s);
    return L10n::tr(
        u"已開啟郵件編輯；郵件無法自動附加檔案，請依下方位置手動附加診斷包後自行寄出。這裡尚未送出回報。"_s);
}

void FeedbackReportModel::discardArchives()
{
    QList<StagedArchive> kept;
    for (const StagedArchive& archive : std::as_const(staged_)) {
        if (archive.keptForMail)
            kept.append(archive);
        else
            FeedbackArchiveStaging::remove(archive.folder);
    }
    staged_ = kept;
}

void FeedbackReportModel::revealExport()
{
    if (!exportedPath_)
        return;
    if (Workspace* workspace = Platform::facilityOr(services_.workspace, &Platform::Facilities::workspace))
        workspace->revealFile(*exportedPath_);
}

// Threads

void FeedbackReportModel::runInBackground(std::function<void()> work)
{
    if (services_.background) {
        services_.background(std::move(work));
        return;
    }
    ThreadPool::start(std::move(work));
}

void FeedbackReportModel::postBack(std::function<void()> apply)
{
    backPoster()(std::move(apply));
}

std::function<void(std::function<void()>)> FeedbackReportModel::backPoster() const
{
    // Background work holds only this: the model itself is touched on the main thread, while it lives.
    return [queue = mainQueue_, alive = std::weak_ptr<int>(alive_)](std::function<void()> apply) {
        queue->post([alive, apply = std::move(apply)] {
            if (!alive.expired())
                apply();
        });
    };
}

} // namespace pictokey
