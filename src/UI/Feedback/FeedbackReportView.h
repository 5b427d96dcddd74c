#pragma once
// The feedback form: the four texts, the diagnostics that go with them, the crash summary, the preview with its
// review tick, the status lines and the delivery buttons. It keeps nothing: every value comes from the model and
// every action calls it.
#include <QPointer>
#include <QString>
#include <QWidget>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;

namespace pictokey {

class AppLocalization;
class FeedbackReportModel;

class FeedbackReportView : public QWidget {
    Q_OBJECT

public:
    // What the consent wording names in a build with direct submission: the service's host and how many days it
    // keeps a report.
    struct Consent {
        QString host;
        QString retentionDays;
    };

    FeedbackReportView(AppLocalization* localization, FeedbackReportModel* model, Consent consent,
                       QWidget* parent = nullptr);

    // The controls, by what they are (tests and the accessibility names use them).
    QPlainTextEdit* problemEditor() const { return problem_; }
    QPlainTextEdit* stepsEditor() const { return steps_; }
    QLineEdit* targetAppField() const { return targetApp_; }
    QLineEdit* inputMethodField() const { return inputMethod_; }
    QWidget* form() const { return form_; }
    QLabel* consentNote() const { return consentNote_; }
    QLabel* permissionLine() const { return permissions_; }
    QPushButton* findCrashButton() const { return findCrash_; }
    QPushButton* chooseCrashButton() const { return chooseCrash_; }
    QPushButton* removeCrashButton() const { return removeCrash_; }
    QLabel* crashStatusLabel() const { return crashStatus_; }
    QPushButton* previewButton() const { return previewButton_; }
    QLabel* previewHint() const { return previewHint_; }
    QPlainTextEdit* previewText() const { return preview_; }
    QCheckBox* reviewBox() const { return reviewed_; }
    QLabel* noticeLabel() const { return notice_; }
    QLabel* receiptLabel() const { return receipt_; }
    QPushButton* revealButton() const { return reveal_; }
    QPushButton* exportButton() const { return export_; }
    QPushButton* emailButton() const { return email_; }
    QPushButton* submitButton() const { return submit_; }
    QLabel* footerLabel() const { return footer_; }

private:
    void build();
    void retranslate();
    void refresh();
    void refreshTexts();

    AppLocalization* localization_;
    QPointer<FeedbackReportModel> model_;
    Consent consent_;

    QLabel* title_ = nullptr;
    QLabel* subtitle_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* form_ = nullptr;
    QLabel* consentNote_ = nullptr;
    QGroupBox* textsGroup_ = nullptr;
    QLabel* problemLabel_ = nullptr;
    QPlainTextEdit* problem_ = nullptr;
    QLabel* stepsLabel_ = nullptr;
    QPlainTextEdit* steps_ = nullptr;
    QLineEdit* targetApp_ = nullptr;
    QLineEdit* inputMethod_ = nullptr;
    QLabel* lengthNote_ = nullptr;
    QGroupBox* diagnosticsGroup_ = nullptr;
    QLabel* versionLine_ = nullptr;
    QLabel* systemLine_ = nullptr;
    QLabel* permissions_ = nullptr;
    QLabel* scopeNote_ = nullptr;
    QWidget* crashRow_ = nullptr;
    QPushButton* findCrash_ = nullptr;
    QPushButton* chooseCrash_ = nullptr;
    QPushButton* removeCrash_ = nullptr;
    QLabel* crashStatus_ = nullptr;
    QLabel* crashNote_ = nullptr;
    QPushButton* previewButton_ = nullptr;
    QLabel* previewHint_ = nullptr;
    QPlainTextEdit* preview_ = nullptr;
    QCheckBox* reviewed_ = nullptr;
    QLabel* notice_ = nullptr;
    QLabel* receipt_ = nullptr;
    QPushButton* reveal_ = nullptr;
    QPushButton* export_ = nullptr;
    QPushButton* email_ = nullptr;
    QPushButton* submit_ = nullptr;
    QLabel* footer_ = nullptr;
};

} // namespace pictokey
