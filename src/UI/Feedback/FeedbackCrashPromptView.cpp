#include "UI/Feedback/FeedbackCrashPromptView.h"

#include "Data/AppLocalization.h"
#include "Data/L10n.h"
#include "UI/Common/Style.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace pictokey {

FeedbackCrashPromptView::FeedbackCrashPromptView(AppLocalization* localization, std::function<void()> onReview,
                                                 std::function<void()> onDismiss, QWidget* parent)
    : QWidget(parent)
{
    auto* root = new QVBoxLayout(this);
    root->setSpacing(16);
    root->setContentsMargins(22, 22, 22, 22);
    title_ = new QLabel(this);
    QFont titleFont = Style::font(Style::TextStyle::Title3);
    titleFont.setBold(true);
    title_->setFont(titleFont);
    message_ = new QLabel(this);
    message_->setWordWrap(true);
    message_->setFont(Style::font(Style::TextStyle::Body));
    note_ = new QLabel(this);
    note_->setWordWrap(true);
    note_->setFont(Style::font(Style::TextStyle::Callout));
    Style::setForeground(note_, Style::Role::Secondary);
    auto* buttons = new QHBoxLayout;
    dismiss_ = new QPushButton(this);
    review_ = new QPushButton(this);
    review_->setDefault(true);
    buttons->addWidget(dismiss_);
    buttons->addStretch();
    buttons->addWidget(review_);
    root->addWidget(title_);
    root->addWidget(message_);
    root->addWidget(note_);
    root->addLayout(buttons);
    setFixedWidth(464);
    connect(review_, &QPushButton::clicked, this, [onReview = std::move(onReview)] {
        if (onReview)
            onReview();
    });
    connect(dismiss_, &QPushButton::clicked, this, [onDismiss = std::move(onDismiss)] {
        if (onDismiss)
            onDismiss();
    });
    retranslate();
    if (localization)
        connect(localization, &AppLocalization::localeChanged, this, &FeedbackCrashPromptView::retranslate);
}

void FeedbackCrashPromptView::retranslate()
{
    title_->setText(L10n::tr(u"找到一份閃退報告"_s));
    message_->setText(
        L10n::tr(u"系統留下了 Pictokey 的閃退紀錄。你可以查看去敏後的摘要，補充發生前的操作，幫助我們找出原因。"_s));
    note_->setText(L10n::tr(u"尚未送出任何資料；查看後仍需預覽並明確同意才會傳送。"_s));
    dismiss_->setText(L10n::tr(u"略過"_s));
    review_->setText(L10n::tr(u"查看回報…"_s));
}

} // namespace pictokey
