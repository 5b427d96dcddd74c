#include "UI/Feedback/FeedbackReportView.h"

#include "App/Feedback/FeedbackReportModel.h"
#include "Data/AppLocalization.h"
#include "Data/L10n.h"
#include "UI/Common/Style.h"

#include <QCheckBox>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace pictokey {

namespace {

QLabel* makeLabel(Style::TextStyle style, bool secondary, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(Style::font(style));
    if (secondary)
        Style::setForeground(label, Style::Role::Secondary);
    return label;
}

QPlainTextEdit* makeEditor(QWidget* parent)
{
    auto* editor = new QPlainTextEdit(parent);
    editor->setFont(Style::font(Style::TextStyle::Body));
    editor->setFixedHeight(62);
    editor->setTabChangesFocus(true);
    return editor;
}

QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    // Plain in a faint text colour: a sunken line takes the palette's light and dark shades, which
    // are white in the dark appearance.
    line->setFrameShadow(QFrame::Plain);
    Style::setForeground(line, Style::Role::Quaternary);
    return line;
}

// Sets a text only when it differs, so typing keeps its caret and selection.
void setPlainText(QPlainTextEdit* editor, const QString& text)
{
    if (editor->toPlainText() != text)
        editor->setPlainText(text);
}

void setLineText(QLineEdit* field, const QString& text)
{
    if (field->text() != text)
        field->setText(text);
}

} // namespace

FeedbackReportView::FeedbackReportView(AppLocalization* localization, FeedbackReportModel* model, Consent consent,
                                       QWidget* parent)
    : QWidget(parent), localization_(localization), model_(model), consent_(std::move(consent))
{
    build();
    retranslate();
    refreshTexts();
    refresh();
    connect(model, &FeedbackReportModel::stateChanged, this, &FeedbackReportView::refresh);
    connect(model, &FeedbackReportModel::textsChanged, this, &FeedbackReportView::refreshTexts);
    if (localization_) {
        connect(localization_, &AppLocalization::localeChanged, this, [this] {
            retranslate();
            refresh();
        });
    }
}

void FeedbackReportView::build()
{
    setMinimumSize(600, 652);
    auto* root = new QVBoxLayout(this);
    root->setSpacing(14);
    root->setContentsMargins(20, 20, 20, 20);

    auto* header = new QVBoxLayout;
    header->setSpacing(5);
    title_ = makeLabel(Style::TextStyle::Title2, false, this);
    QFont titleFont = title_->font();
    titleFont.setBold(true);
    title_->setFont(titleFont);
    subtitle_ = makeLabel(Style::TextStyle::Callout, true, this);
    header->addWidget(title_);
    header->addWidget(subtitle_);
    root->addLayout(header);

    scroll_ = new QScrollArea(this);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    form_ = new QWidget(scroll_);
    auto* form = new QVBoxLayout(form_);
    form->setSpacing(14);
    form->setContentsMargins(0, 0, 3, 0);

    consentNote_ = makeLabel(Style::TextStyle::Callout, true, form_);
    form->addWidget(consentNote_);

    textsGroup_ = new QGroupBox(form_);
    auto* texts = new QVBoxLayout(textsGroup_);
    texts->setSpacing(8);
    texts->setContentsMargins(8, 8, 8, 8);
    problemLabel_ = makeLabel(Style::TextStyle::Callout, false, textsGroup_);
    problem_ = makeEditor(textsGroup_);
    stepsLabel_ = makeLabel(Style::TextStyle::Callout, false, textsGroup_);
    steps_ = makeEditor(textsGroup_);
    auto* fields = new QHBoxLayout;
    targetApp_ = new QLineEdit(textsGroup_);
    inputMethod_ = new QLineEdit(textsGroup_);
    fields->addWidget(targetApp_);
    fields->addWidget(inputMethod_);
    lengthNote_ = makeLabel(Style::TextStyle::Caption, true, textsGroup_);
    texts->addWidget(problemLabel_);
    texts->addWidget(problem_);
    texts->addWidget(stepsLabel_);
    texts->addWidget(steps_);
    texts->addLayout(fields);
    texts->addWidget(lengthNote_);
    form->addWidget(textsGroup_);

    diagnosticsGroup_ = new QGroupBox(form_);
    auto* diagnostics = new QVBoxLayout(diagnosticsGroup_);
    diagnostics->setSpacing(8);
    diagnostics->setContentsMargins(8, 8, 8, 8);
    versionLine_ = makeLabel(Style::TextStyle::Body, false, diagnosticsGroup_);
    systemLine_ = makeLabel(Style::TextStyle::Body, true, diagnosticsGroup_);
    permissions_ = makeLabel(Style::TextStyle::Caption, false, diagnosticsGroup_);
    scopeNote_ = makeLabel(Style::TextStyle::Caption, true, diagnosticsGroup_);
    crashRow_ = new QWidget(diagnosticsGroup_);
    auto* crashButtons = new QHBoxLayout(crashRow_);
    crashButtons->setContentsMargins(0, 0, 0, 0);
    findCrash_ = new QPushButton(crashRow_);
    chooseCrash_ = new QPushButton(crashRow_);
    removeCrash_ = new QPushButton(crashRow_);
    crashButtons->addWidget(findCrash_);
    crashButtons->addWidget(chooseCrash_);
    crashButtons->addWidget(removeCrash_);
    crashButtons->addStretch();
    crashStatus_ = makeLabel(Style::TextStyle::Caption, true, diagnosticsGroup_);
    crashNote_ = makeLabel(Style::TextStyle::Caption, true, diagnosticsGroup_);
    for (QWidget* widget :
         {static_cast<QWidget*>(versionLine_), static_cast<QWidget*>(systemLine_), static_cast<QWidget*>(permissions_),
          static_cast<QWidget*>(scopeNote_), static_cast<QWidget*>(divider(diagnosticsGroup_)), crashRow_,
          static_cast<QWidget*>(crashStatus_), static_cast<QWidget*>(crashNote_)}) {
        diagnostics->addWidget(widget);
    }
    form->addWidget(diagnosticsGroup_);

    auto* previewRow = new QHBoxLayout;
    previewButton_ = new QPushButton(form_);
    previewHint_ = makeLabel(Style::TextStyle::Caption, true, form_);
    previewHint_->setWordWrap(false);
    previewRow->addWidget(previewButton_);
    previewRow->addWidget(previewHint_);
    previewRow->addStretch();
    form->addLayout(previewRow);

    preview_ = new QPlainTextEdit(form_);
    preview_->setReadOnly(true);
    preview_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    preview_->setFont(Style::systemFont(11, QFont::Normal, true));
    preview_->setMinimumHeight(180);
    reviewed_ = new QCheckBox(form_);
    form->addWidget(preview_);
    form->addWidget(reviewed_);
    form->addStretch();
    scroll_->setWidget(form_);
    root->addWidget(scroll_, 1);

    root->addWidget(divider(this));
    notice_ = makeLabel(Style::TextStyle::Callout, true, this);
    notice_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    receipt_ = makeLabel(Style::TextStyle::Callout, false, this);
    receipt_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    root->addWidget(notice_);
    root->addWidget(receipt_);

    auto* buttons = new QHBoxLayout;
    reveal_ = new QPushButton(this);
    export_ = new QPushButton(this);
    email_ = new QPushButton(this);
    submit_ = new QPushButton(this);
    submit_->setDefault(true);
    buttons->addWidget(reveal_);
    buttons->addStretch();
    buttons->addWidget(export_);
    buttons->addWidget(email_);
    buttons->addWidget(submit_);
    root->addLayout(buttons);
    footer_ = makeLabel(Style::TextStyle::Caption, true, this);
    root->addWidget(footer_);

    // The texts are written straight into the model: each edit clears the preview there.
    connect(problem_, &QPlainTextEdit::textChanged, this, [this] {
        if (model_)
            model_->setProblem(problem_->toPlainText());
    });
    connect(steps_, &QPlainTextEdit::textChanged, this, [this] {
        if (model_)
            model_->setSteps(steps_->toPlainText());
    });
    connect(targetApp_, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (model_)
            model_->setTargetApp(text);
    });
    connect(inputMethod_, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (model_)
            model_->setInputMethod(text);
    });
    connect(reviewed_, &QCheckBox::toggled, this, [this](bool on) {
        if (model_)
            model_->setReviewed(on);
    });
    auto call = [this](void (FeedbackReportModel::*action)()) {
        return [this, action] {
            if (model_)
                (model_.data()->*action)();
        };
    };
    connect(findCrash_, &QPushButton::clicked, this, call(&FeedbackReportModel::findLatestCrash));
    connect(chooseCrash_, &QPushButton::clicked, this, call(&FeedbackReportModel::chooseCrash));
    connect(removeCrash_, &QPushButton::clicked, this, call(&FeedbackReportModel::removeCrash));
    connect(previewButton_, &QPushButton::clicked, this, call(&FeedbackReportModel::preparePreview));
    connect(reveal_, &QPushButton::clicked, this, call(&FeedbackReportModel::revealExport));
    connect(export_, &QPushButton::clicked, this, call(&FeedbackReportModel::exportArchive));
    connect(email_, &QPushButton::clicked, this, call(&FeedbackReportModel::composeEmail));
    connect(submit_, &QPushButton::clicked, this, call(&FeedbackReportModel::submitReport));
}

void FeedbackReportView::retranslate()
{
    const bool client = model_ && model_->hasSubmissionClient();
    title_->setText(L10n::tr(u"回報問題"_s));
    subtitle_->setText(client ? L10n::tr(u"描述遇到的狀況，預覽並同意後即可直接送出。"_s)
                              : L10n::tr(u"描述遇到的狀況，預覽診斷內容後再匯出或寄信。"_s));
    consentNote_->setText(L10n::tr(
        u"直接送出會透過 HTTPS 傳至 %@ 的收件服務，僅供團隊排查問題，保存 %@ 天。以下問題描述、App 與輸入法由你手動填寫；原始閃退檔不會上傳。"_s,
        consent_.host, consent_.retentionDays));
    textsGroup_->setTitle(L10n::tr(u"問題與重現步驟"_s));
    problemLabel_->setText(L10n::tr(u"遇到什麼問題？（必填）"_s));
    problem_->setAccessibleName(L10n::tr(u"問題描述"_s));
    stepsLabel_->setText(L10n::tr(u"發生前做了什麼？"_s));
    steps_->setAccessibleName(L10n::tr(u"重現步驟"_s));
    targetApp_->setPlaceholderText(L10n::tr(u"發生問題的 App（選填）"_s));
    targetApp_->setAccessibleName(targetApp_->placeholderText());
    inputMethod_->setPlaceholderText(L10n::tr(u"當時的輸入法（選填）"_s));
    inputMethod_->setAccessibleName(inputMethod_->placeholderText());
    lengthNote_->setText(L10n::tr(u"每欄最多 4,000 個字元。請勿填入密碼、序號或完整聊天紀錄。"_s));
    diagnosticsGroup_->setTitle(L10n::tr(u"診斷資料"_s));
    scopeNote_->setText(
        L10n::tr(u"只加入版本、系統、權限與背景監聽狀態；不讀取你輸入的內容、剪貼簿或個人關鍵字庫。"_s));
    findCrash_->setText(L10n::tr(u"尋找最近的閃退報告"_s));
    chooseCrash_->setText(L10n::tr(u"選擇 .ips 檔…"_s));
    removeCrash_->setText(L10n::tr(u"移除"_s));
    crashNote_->setText(
        L10n::tr(u"選附後只保留例外類型、程式位移與 UUID 等摘要；不附原始報告、檔案路徑或任意錯誤訊息。"_s));
    previewButton_->setText(L10n::tr(u"預覽將匯出的內容"_s));
    previewHint_->setText(L10n::tr(u"修改內容後須重新預覽。 "_s));
    preview_->setAccessibleName(L10n::tr(u"預覽將匯出的內容"_s));
    reviewed_->setText(client ? L10n::tr(u"我已檢查內容，同意傳送至 %@ 並保存 %@ 天供團隊排查"_s, consent_.host,
                                         consent_.retentionDays)
                              : L10n::tr(u"我已檢查以上內容，確認可以分享"_s));
    reveal_->setText(L10n::tr(u"顯示診斷包"_s));
    export_->setText(L10n::tr(u"匯出診斷包…"_s));
    email_->setText(L10n::tr(u"用 Email 回報…"_s));
    const QString address = model_ ? model_->supportAddress() : QString();
    email_->setToolTip(address.isEmpty() ? L10n::tr(u"這個版本沒有設定收件信箱；請改用匯出診斷包。"_s) : QString());
    if (client) {
        footer_->setText(address.isEmpty()
                             ? L10n::tr(u"不會背景傳送。也可匯出診斷包。"_s)
                             : L10n::tr(u"不會背景傳送。也可匯出診斷包或用 Email 回報至 "_s) + address + u"。"_s);
    } else {
        footer_->setText(address.isEmpty()
                             ? L10n::tr(u"不會背景上傳；可匯出診斷包自行提供。"_s)
                             : L10n::tr(u"收件："_s) + address + L10n::tr(u" · 不會背景上傳，郵件由你確認後送出。"_s));
    }
}

void FeedbackReportView::refreshTexts()
{
    if (!model_)
        return;
    setPlainText(problem_, model_->problem());
    setPlainText(steps_, model_->steps());
    setLineText(targetApp_, model_->targetApp());
    setLineText(inputMethod_, model_->inputMethod());
}

void FeedbackReportView::refresh()
{
    if (!model_)
        return;
    const FeedbackReportModel& model = *model_;
    const bool client = model.hasSubmissionClient();
    const FeedbackEnvironment& environment = model.environment();

    consentNote_->setVisible(client);
    versionLine_->setText(
        L10n::tr(u"Pictokey %@（%@） · %@"_s, environment.appVersion, environment.appBuild, environment.architecture));
    systemLine_->setText(environment.macOS);
    permissions_->setText(L10n::tr(u"輸入監控：%@　輔助使用：%@　背景監聽：%@"_s,
                                   environment.listenAuthorized ? L10n::tr(u"已授權"_s) : L10n::tr(u"未確認"_s),
                                   environment.controlAuthorized ? L10n::tr(u"已授權"_s) : L10n::tr(u"未確認"_s),
                                   environment.keyboardReady ? L10n::tr(u"可用"_s) : L10n::tr(u"未就緒"_s)));
    crashStatus_->setText(model.crashStatus());
    removeCrash_->setVisible(model.crash().has_value());
    previewHint_->setVisible(model.preparedReport().has_value());

    const bool hasPreview = !model.preview().isEmpty();
    if (preview_->toPlainText() != model.preview())
        preview_->setPlainText(model.preview());
    preview_->setVisible(hasPreview);
    reviewed_->setVisible(hasPreview);
    {
        const QSignalBlocker quiet(reviewed_);
        reviewed_->setChecked(model.reviewed());
    }

    // While one background step runs the whole form waits, the tick included.
    form_->setEnabled(!model.busy());

    notice_->setVisible(model.notice().has_value());
    notice_->setText(model.notice().value_or(QString()));
    receipt_->setVisible(model.receipt().has_value());
    receipt_->setText(model.receipt() ? L10n::tr(u"回報編號："_s) + model.receipt()->reportID : QString());

    reveal_->setVisible(model.exportedURL().has_value());
    export_->setEnabled(model.canDeliver());
    email_->setEnabled(model.canEmail());
    submit_->setVisible(client);
    submit_->setText(model.receipt() ? L10n::tr(u"已送出"_s) : L10n::tr(u"送出回報"_s));
    submit_->setEnabled(model.canSubmit());
}

} // namespace pictokey
