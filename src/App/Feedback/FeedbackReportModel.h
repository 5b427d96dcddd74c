#pragma once
// The feedback window's draft and every action of the window: preview, crash summary, export, e-mail and
// direct submission. No widgets: the form shows this model and calls its operations.
#include "Data/Feedback/FeedbackReport.h"
#include "Data/Feedback/FeedbackSubmission.h"
#include "Platform/Mail.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace pictokey {

class MainQueue;
class OpenPanel;
class SavePanel;
class Workspace;

// Everything the model works with; empty fields are the running program's.
struct FeedbackReportModelEnvironment {
    MainQueue* mainQueue = nullptr;       // MainQueue::shared()
    std::shared_ptr<OpenPanel> openPanel; // the backend's facilities
    std::shared_ptr<SavePanel> savePanel;
    std::shared_ptr<Mail> mail;
    std::shared_ptr<Workspace> workspace;
    std::optional<QString> crashReportsFolder; // CrashReporter::reportsFolder()
    std::optional<QString> stagingFolder;      // FeedbackArchiveStaging::folder()
    std::optional<QString> supportAddress;     // Bundle::supportEmailAddress(); empty: no e-mail
    // Runs file work off the main thread (a thread of Qt's pool unless replaced).
    std::function<void(std::function<void()>)> background;
    FeedbackArchiveWriter archiveWriter; // FeedbackReport::writeZipArchive
};

class FeedbackReportModel : public QObject {
    Q_OBJECT

public:
    using Environment = FeedbackReportModelEnvironment;

    // Texts longer than this many user-perceived characters are refused at preview.
    static constexpr int maximumTextLength = 4000;

    // `submissionClient` is null in every build without a submission configuration.
    FeedbackReportModel(FeedbackEnvironment environment, std::shared_ptr<FeedbackSubmitting> submissionClient,
                        Environment services = {});
    ~FeedbackReportModel() override;
    FeedbackReportModel(const FeedbackReportModel&) = delete;
    FeedbackReportModel& operator=(const FeedbackReportModel&) = delete;

    // The build's client: present only with a submission configuration.
    static std::shared_ptr<FeedbackSubmitting> defaultSubmissionClient();

    const QString& problem() const { return problem_; }
    const QString& steps() const { return steps_; }
    const QString& targetApp() const { return targetApp_; }
    const QString& inputMethod() const { return inputMethod_; }
    // Each change forgets the prepared report and all that depends on it.
    void setProblem(const QString& text);
    void setSteps(const QString& text);
    void setTargetApp(const QString& text);
    void setInputMethod(const QString& text);

    const FeedbackEnvironment& environment() const { return environment_; }
    const std::optional<FeedbackCrashSummary>& crash() const { return crash_; }
    // The crash attachment's line, in the interface language of the moment.
    QString crashStatus() const;
    const QString& preview() const { return preview_; }
    const std::optional<FeedbackReport>& preparedReport() const { return preparedReport_; }
    bool reviewed() const { return reviewed_; }
    void setReviewed(bool reviewed);
    const std::optional<QString>& notice() const { return notice_; }
    bool busy() const { return busy_; }
    const std::optional<QString>& exportedURL() const { return exportedPath_; }
    const std::optional<FeedbackReceipt>& receipt() const { return receipt_; }
    bool hasSubmissionClient() const { return submissionClient_ != nullptr; }
    const QString& supportAddress() const { return supportAddress_; }

    // Prepared, reviewed and idle: export, e-mail and submission need it.
    bool canDeliver() const;
    // canDeliver, no receipt yet, and a client.
    bool canSubmit() const;
    // canDeliver and a support address to write to.
    bool canEmail() const;

    void invalidatePreview();
    // Keeps the preview and tick when nothing changed.
    void updateEnvironment(const FeedbackEnvironment& environment);
    void preparePreview();
    // Ignored while busy or for another build's crash.
    void includeCrashOffer(const FeedbackCrashOffer& offer);
    void submitReport();
    void findLatestCrash();
    void chooseCrash();
    void removeCrash();
    // Loads a chosen crash report file in the background (the open panel's answer).
    void loadCrash(const QString& path);

    void exportArchive();
    // The e-mail button: builds the archive and opens a new message with it attached where the mail program can
    // take it, else shows it in the file manager to be attached by hand. The notice names the archive's path.
    void composeEmail();
    void revealExport();
    // Removes the archives staged for this window, except those handed to e-mail (a later start removes them).
    // A discarded report and the program's end call it.
    void discardArchives();

    // "Pictokey-Feedback-<id>.zip".
    static QString archiveName(const FeedbackReport& report);
    // What the e-mail hand-off gives the mail program: the support address, the subject with the report's
    // number in brackets, and a body that asks for the archive `archiveName` to be attached by hand should the
    // message lack it. The attachment is the caller's to set.
    static MailDraft mailDraft(const FeedbackReport& report, const QString& supportAddress);

signals:
    // Any published value changed; the texts have their own signal so a form can leave the caret alone.
    void stateChanged();
    void textsChanged();

private:
    void makeArchive(const FeedbackReport& report, const std::optional<QString>& destination, bool composeEmail);
    void placeArchive(const FeedbackReport& report, const QString& zip, const std::optional<QString>& destination,
                      bool composeEmail);
    QString mailNotice(MailComposeResult result, const QString& zip);
    void setText(QString& field, const QString& text);
    void setNotice(const std::optional<QString>& notice);
    void setBusy(bool busy);
    void runInBackground(std::function<void()> work);
    // Runs `apply` on the main queue while this model lives.
    void postBack(std::function<void()> apply);
    std::function<void(std::function<void()>)> backPoster() const;

    FeedbackEnvironment environment_;
    std::shared_ptr<FeedbackSubmitting> submissionClient_;
    Environment services_;
    MainQueue* mainQueue_ = nullptr;
    QString supportAddress_;
    std::shared_ptr<int> alive_;

    QString problem_;
    QString steps_;
    QString targetApp_;
    QString inputMethod_;
    std::optional<FeedbackCrashSummary> crash_;
    QString preview_;
    std::optional<FeedbackReport> preparedReport_;
    bool reviewed_ = false;
    std::optional<QString> notice_;
    bool busy_ = false;
    std::optional<QString> exportedPath_;
    struct StagedArchive {
        QString folder;
        bool keptForMail = false;
    };
    QList<StagedArchive> staged_;
    std::optional<FeedbackReceipt> receipt_;
    std::shared_ptr<FeedbackSubmissionCancellation> submission_;
};

} // namespace pictokey
