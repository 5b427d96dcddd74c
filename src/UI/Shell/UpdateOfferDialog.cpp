#include "UI/Shell/UpdateOfferDialog.h"

#include "Data/L10n.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace pictokey {

UpdateOfferDialog::UpdateOfferDialog(QWidget* parent) : QWidget(parent, Qt::Dialog)
{
    setWindowTitle(u"Pictokey"_s);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 16);
    layout->setSpacing(14);
    message_ = new QLabel;
    // Versions come from the network: never read as rich text or links.
    message_->setTextFormat(Qt::PlainText);
    message_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    message_->setWordWrap(true);
    message_->setMinimumWidth(320);
    layout->addWidget(message_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    close_ = new QPushButton;
    open_ = new QPushButton;
    open_->setDefault(true);
    buttons->addWidget(close_);
    buttons->addWidget(open_);
    layout->addLayout(buttons);
    connect(close_, &QPushButton::clicked, this, &QWidget::hide);
    connect(open_, &QPushButton::clicked, this, [this] {
        // The updater decides: a refused release replaces this text with the refusal.
        const std::function<void()> open = openDownloadPage_;
        if (open)
            open();
    });
}

void UpdateOfferDialog::present(const QString& text, bool offer)
{
    // In the language of the moment: it may have changed since the last answer.
    close_->setText(L10n::tr(u"好"_s));
    open_->setText(L10n::tr(u"開啟下載頁面"_s));
    message_->setText(text);
    open_->setVisible(offer);
    if (!offer)
        openDownloadPage_ = nullptr;
    adjustSize();
    show();
    raise();
    activateWindow();
}

void UpdateOfferDialog::showOffer(const QString& version, const QString& ownVersion,
                                  std::function<void()> openDownloadPage)
{
    openDownloadPage_ = std::move(openDownloadPage);
    present(L10n::tr(u"Pictokey %1 已推出（你目前使用 %2）"_s).arg(version, ownVersion), true);
}

void UpdateOfferDialog::showUpToDate()
{
    present(L10n::tr(u"Pictokey 已是最新版本"_s), false);
}

void UpdateOfferDialog::showError(const QString& message)
{
    present(message, false);
}

} // namespace pictokey
