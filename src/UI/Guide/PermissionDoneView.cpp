#include "UI/Guide/PermissionDoneView.h"

#include "Data/AppLocalization.h"
#include "Data/L10n.h"
#include "UI/Common/Style.h"
#include "UI/Guide/ConfettiView.h"
#include "UI/Guide/GuideKit.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace pictokey {

PermissionDoneView::PermissionDoneView(ShortcutStatus& status, MainQueue& queue, std::function<void()> onPractice,
                                       std::function<void()> onClose, QWidget* parent)
    : QWidget(parent), status_(status), queue_(queue), onPractice_(std::move(onPractice)), onClose_(std::move(onClose))
{
    setFixedWidth(360);
    setFocusPolicy(Qt::StrongFocus);
    outer_ = new QVBoxLayout(this);
    outer_->setContentsMargins(0, 0, 0, 0);
    for (auto signal : {&ShortcutStatus::listenAccessChanged, &ShortcutStatus::controlAuthorizedChanged,
                        &ShortcutStatus::keyboardReadyChanged, &ShortcutStatus::requiresInputMonitoringChanged})
        connect(&status, signal, this, [this] { render(false); });
    connect(&AppLocalization::shared(), &AppLocalization::localeChanged, this, [this] { render(true); });
    render(true);
}

void PermissionDoneView::render(bool always)
{
    const bool allSet = status_.readiness().fullyReady();
    if (!always && allSet == allSet_)
        return;
    allSet_ = allSet;
    if (content_) {
        content_->hide();
        content_->deleteLater();
    }

    auto* content = new QWidget(this);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(20, 26, 20, 20);
    column->setSpacing(10);
    const Style::Shade green(QColor(52, 199, 89));
    auto* icon = GuideKit::symbol(allSet ? u"checkmark.seal.fill"_s : u"keyboard"_s, 54,
                                  allSet ? green : Style::Shade(Style::Role::Secondary), 60);
    icon->setObjectName(allSet ? u"checkmark.seal.fill"_s : u"keyboard"_s);
    column->addWidget(icon, 0, Qt::AlignHCenter);
    auto* title = GuideKit::label(allSet ? L10n::tr(u"設定完成，快捷鍵已啟用"_s) : L10n::tr(u"背景快捷鍵尚未就緒"_s),
                                  Style::systemFont(17, QFont::DemiBold), Style::Role::Primary, Qt::AlignCenter, true);
    title->setObjectName(u"title"_s);
    column->addWidget(title);
    column->addWidget(GuideKit::label(
        allSet ? L10n::tr(u"在任何文字欄輸入 :rocket，候選表情就會出現在游標旁。"_s)
               : L10n::tr(u"背景快捷鍵正在啟動；若幾秒後仍沒反應，從選單列點「重新檢查快捷鍵權限」。"_s),
        Style::systemFont(12), Style::Role::Secondary, Qt::AlignCenter, true));
    column->addSpacing(4);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    close_ = new QPushButton(allSet ? L10n::tr(u"完成"_s) : L10n::tr(u"關閉"_s));
    close_->setObjectName(u"close"_s);
    close_->setAutoDefault(false);
    connect(close_, &QPushButton::clicked, this, [this] { onClose_(); });
    buttons->addWidget(close_);
    practice_ = new QPushButton(L10n::tr(u"試打看看"_s));
    practice_->setObjectName(u"practice"_s);
    practice_->setDefault(true);
    connect(practice_, &QPushButton::clicked, this, [this] { onPractice_(); });
    buttons->addWidget(practice_);
    buttons->addStretch(1);
    column->addLayout(buttons);
    outer_->addWidget(content);
    content_ = content;
    content->show();
    adjustSize();

    if (allSet && !confetti_) {
        confetti_ = new ConfettiView(queue_, confettiSeed, confettiCount, this);
        confetti_->setGeometry(rect());
        confetti_->raise();
        confetti_->show();
    } else if (!allSet && confetti_) {
        confetti_->deleteLater();
        confetti_ = nullptr;
    }
}

void PermissionDoneView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (confetti_) {
        confetti_->setGeometry(rect());
        confetti_->raise();
    }
}

void PermissionDoneView::keyPressEvent(QKeyEvent* event)
{
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && practice_) {
        practice_->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace pictokey
