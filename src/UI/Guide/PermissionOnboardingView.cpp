#include "UI/Guide/PermissionOnboardingView.h"

#include "Data/AppLocalization.h"
#include "Data/L10n.h"
#include "UI/Common/Style.h"

#include <QKeyEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace pictokey {

namespace {

// One page dot: a capsule, wide and in the accent colour for the current page.
class PageDot : public QWidget {
public:
    PageDot(bool current, const QString& name) : current_(current)
    {
        setFixedSize(current ? 22 : 7, 7);
        setAccessibleName(name);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        Style::paintCapsule(painter, rect(),
                            current_ ? Style::color(Style::Role::Accent) : Style::color(Style::Role::Secondary, 0.3));
    }

private:
    bool current_;
};

// A rounded tile behind a row.
class RowTile : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setPen(QPen(Style::color(Style::Role::Quaternary), 1));
        painter.setBrush(Style::color(Style::Role::Quaternary, 0.35));
        painter.drawRoundedRect(area, 16, 16);
    }
};

Style::Shade secondary()
{
    return Style::Role::Secondary;
}

} // namespace

PermissionOnboardingView::PermissionOnboardingView(ShortcutStatus& status, Page page, Actions actions,
                                                   GuideKit::TickSource ticks, QWidget* parent)
    : QWidget(parent), model_(status, page), actions_(std::move(actions)), ticks_(std::move(ticks))
{
    setFixedSize(480, 592);
    setFocusPolicy(Qt::StrongFocus);
    outer_ = new QVBoxLayout(this);
    outer_->setSpacing(0);
    for (auto signal : {&ShortcutStatus::listenAccessChanged, &ShortcutStatus::controlAuthorizedChanged,
                        &ShortcutStatus::keyboardReadyChanged, &ShortcutStatus::requiresInputMonitoringChanged,
                        &ShortcutStatus::listenOnlySafetyModeChanged, &ShortcutStatus::browserHintChanged})
        connect(&status, signal, this, &PermissionOnboardingView::render);
    connect(&AppLocalization::shared(), &AppLocalization::localeChanged, this, &PermissionOnboardingView::render);
    render();
}

PermissionOnboardingView::~PermissionOnboardingView()
{
    if (tick_)
        tick_->invalidate();
}

void PermissionOnboardingView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    model_.status().refresh();
    if (!tick_ && ticks_) {
        QPointer<PermissionOnboardingView> self(this);
        tick_ = ticks_([self] {
            if (self)
                self->model_.status().refresh();
        });
    }
}

void PermissionOnboardingView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (tick_)
        tick_->invalidate();
    tick_.reset();
}

void PermissionOnboardingView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QLinearGradient gradient(rect().topLeft(), rect().bottomRight());
    gradient.setColorAt(0, Style::color(Style::Role::Accent, 0.12));
    gradient.setColorAt(0.5, Qt::transparent);
    gradient.setColorAt(1, Style::color(Style::Role::Accent, 0.08));
    painter.fillRect(rect(), Style::windowBackground(1));
    painter.fillRect(rect(), gradient);
}

void PermissionOnboardingView::keyPressEvent(QKeyEvent* event)
{
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && primary_ && primary_->isEnabled()) {
        primary_->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

void PermissionOnboardingView::go(const PermissionOnboardingModel::Action& action)
{
    if (!action.page) {
        actions_.finish();
        return;
    }
    model_.setPage(*action.page);
    render();
}

void PermissionOnboardingView::render()
{
    if (content_)
        content_->deleteLater();
    if (content_)
        content_->hide();
    primary_ = nullptr;
    secondary_ = nullptr;

    auto* content = new QWidget(this);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(30, model_.topPadding(), 30, 22);
    column->setSpacing(0);

    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Transparent over the gradient without a style sheet, which would hold every label inside to the
    // palette it was first polished with.
    scroll->viewport()->setAutoFillBackground(false);
    QWidget* page = nullptr;
    switch (model_.page()) {
    case Page::Welcome: page = welcomePage(); break;
    case Page::Permissions: page = permissionsPage(); break;
    case Page::Ready: page = readyPage(); break;
    }
    scroll->setWidget(page);
    page->setAutoFillBackground(false); // the scroll area turned it on
    column->addWidget(scroll, 1);
    column->addWidget(footer());

    outer_->setContentsMargins(0, 0, 0, 0);
    outer_->addWidget(content);
    content_ = content;
    content->show();
}

QWidget* PermissionOnboardingView::welcomePage()
{
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(GuideKit::programIcon(76), 0, Qt::AlignHCenter);
    column->addSpacing(34);
    column->addWidget(GuideKit::label(L10n::tr(u"歡迎使用 Pictokey"_s), Style::systemFont(28, QFont::Bold),
                                      Style::Role::Primary, Qt::AlignCenter, true));
    column->addSpacing(12);
    column->addWidget(GuideKit::label(L10n::tr(u"在任何文字欄，快速找到想用的表情與符號。"_s),
                                      Style::systemFont(16, QFont::Medium), secondary(), Qt::AlignCenter, true));
    column->addSpacing(24);
    column->addWidget(GuideKit::label(L10n::tr(u"跟著引導開啟這台 Mac 所需的權限。"_s), Style::systemFont(14),
                                      secondary(), Qt::AlignCenter, true));
    column->addStretch(1);
    return page;
}

QWidget* PermissionOnboardingView::permissionsPage()
{
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(GuideKit::programIcon(76), 0, Qt::AlignHCenter);
    column->addSpacing(20);
    column->addWidget(GuideKit::label(L10n::tr(u"在任何 App 使用 Pictokey"_s), Style::systemFont(24, QFont::Bold),
                                      Style::Role::Primary, Qt::AlignCenter, true));
    column->addSpacing(10);
    column->addWidget(
        GuideKit::label(model_.permissionsExplanation(), Style::systemFont(14), secondary(), Qt::AlignCenter, true));
    column->addSpacing(24);
    ShortcutStatus& status = model_.status();
    column->addWidget(permissionRow(u"control"_s, u"accessibility"_s, L10n::tr(u"裝置控制"_s),
                                    L10n::tr(u"讀取游標前的關鍵字，並在文字欄插入表情。"_s), status.controlAuthorized(),
                                    actions_.openControlSettings, actions_.openControlPane));
    if (const auto& hint = status.browserHint()) {
        column->addSpacing(8);
        column->addWidget(browserHintRow(*hint));
    }
    if (status.requiresInputMonitoring()) {
        column->addSpacing(12);
        column->addWidget(permissionRow(
            u"listen"_s, u"keyboard"_s, L10n::tr(u"輸入監控"_s), L10n::tr(u"讓 Pictokey 在其他 App 收到冒號快捷鍵。"_s),
            status.listenAccess() == PermissionAuthorization::Granted, actions_.openSettings, actions_.openListenPane));
    }
    column->addSpacing(14);
    auto* summary = GuideKit::label(model_.permissionSummary(), Style::systemFont(13), secondary(), Qt::AlignCenter);
    summary->setObjectName(u"permissionSummary"_s);
    column->addWidget(summary);
    column->addStretch(1);
    return page;
}

QWidget* PermissionOnboardingView::permissionRow(const QString& key, const QString& icon, const QString& title,
                                                 const QString& detail, bool authorized, const Action& request,
                                                 const Action& openPane)
{
    auto* row = new RowTile;
    row->setObjectName(u"row-"_s + key);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(16, 16, 16, 16);
    line->setSpacing(12);
    line->addWidget(GuideKit::symbol(icon, 22, secondary(), 24));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    texts->addWidget(GuideKit::label(title, Style::systemFont(15, QFont::DemiBold), Style::Role::Primary));
    texts->addWidget(GuideKit::label(detail, Style::systemFont(12), secondary(), Qt::AlignLeft, true));
    line->addLayout(texts, 1);
    line->addSpacing(4);
    if (authorized) {
        auto* granted = new QWidget;
        granted->setObjectName(u"granted"_s);
        auto* mark = new QHBoxLayout(granted);
        mark->setContentsMargins(0, 0, 0, 0);
        mark->setSpacing(4);
        mark->setSizeConstraint(QLayout::SetFixedSize);
        const Style::Shade green(QColor(52, 199, 89));
        mark->addWidget(GuideKit::symbol(u"checkmark.circle.fill"_s, 12, green, 14));
        auto* allowed = GuideKit::label(L10n::tr(u"已允許"_s), Style::systemFont(12, QFont::Medium), green);
        allowed->setObjectName(u"grantedLabel"_s);
        mark->addWidget(allowed);
        line->addWidget(granted);
    } else {
        auto* button = new QPushButton(L10n::tr(u"開啟設定"_s));
        button->setObjectName(u"open"_s);
        button->setAccessibleName(L10n::tr(u"開啟%@設定"_s, title));
        QPointer<PermissionOnboardingView> self(this);
        connect(button, &QPushButton::clicked, this, [self, request, openPane] {
            request();
            if (self)
                openPane();
            if (self)
                self->model_.status().refresh();
        });
        line->addWidget(button);
    }
    return row;
}

QWidget* PermissionOnboardingView::browserHintRow(const BrowserAccessibilityHint& hint)
{
    // Below the accessibility row: which browser shows nothing of its pages, and the line that fixes it, to copy.
    auto* row = new RowTile;
    row->setObjectName(u"browserHint"_s);
    auto* texts = new QVBoxLayout(row);
    texts->setContentsMargins(16, 12, 16, 12);
    texts->setSpacing(6);
    auto* words = GuideKit::label(hint.guideText(), Style::systemFont(12), secondary(), Qt::AlignLeft, true);
    words->setObjectName(u"browserHintText"_s);
    texts->addWidget(words);
    auto* command = GuideKit::label(hint.fix, Style::systemFont(11, QFont::Normal, true), Style::Role::Primary,
                                    Qt::AlignLeft, true);
    command->setObjectName(u"browserHintFix"_s);
    command->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    texts->addWidget(command);
    return row;
}

QWidget* PermissionOnboardingView::readyPage()
{
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* badge = GuideKit::symbol(model_.allSet() ? u"sparkles"_s : u"keyboard"_s, 34, Style::Role::Accent, 76);
    badge->setObjectName(model_.allSet() ? u"sparkles"_s : u"keyboard"_s);
    Style::follow(badge, "badge", Style::Role::Quaternary, [](QWidget* widget, const QColor& color) {
        widget->setStyleSheet(u"background: %1; border-radius: 16px;"_s.arg(color.name(QColor::HexArgb)));
    });
    column->addWidget(badge, 0, Qt::AlignHCenter);
    column->addSpacing(26);
    auto* title = GuideKit::label(model_.readyTitle(), Style::systemFont(28, QFont::Bold), Style::Role::Primary,
                                  Qt::AlignCenter, true);
    title->setObjectName(u"readyTitle"_s);
    column->addWidget(title);
    column->addSpacing(12);
    column->addWidget(
        GuideKit::label(model_.readyDescription(), Style::systemFont(16), secondary(), Qt::AlignCenter, true));
    column->addSpacing(34);
    column->addWidget(readyRow(u"keyboard"_s, L10n::tr(u"在文字欄輸入 :rocket"_s), model_.readyKeyboardDetail()));
    column->addSpacing(10);
    column->addWidget(readyRow(u"menubar.rectangle"_s, L10n::tr(u"從選單列開啟"_s),
                               L10n::tr(u"可搜尋表情、調整設定，或回到權限引導。"_s)));
    column->addSpacing(22);
    auto* trySearch = new QPushButton(L10n::tr(u"先試搜尋面板"_s));
    trySearch->setObjectName(u"trySearch"_s);
    trySearch->setFlat(true);
    Style::setForeground(trySearch, Style::Role::Accent);
    connect(trySearch, &QPushButton::clicked, this, [this] { actions_.trySearch(); });
    column->addWidget(trySearch, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return page;
}

QWidget* PermissionOnboardingView::readyRow(const QString& icon, const QString& title, const QString& detail)
{
    auto* row = new RowTile;
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(14, 14, 14, 14);
    line->setSpacing(12);
    line->addWidget(GuideKit::symbol(icon, 18, Style::Role::Accent, 28));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    texts->addWidget(GuideKit::label(title, Style::systemFont(14, QFont::DemiBold), Style::Role::Primary));
    texts->addWidget(GuideKit::label(detail, Style::systemFont(12), secondary(), Qt::AlignLeft, true));
    line->addLayout(texts, 1);
    return row;
}

QWidget* PermissionOnboardingView::footer()
{
    auto* footer = new QWidget;
    auto* column = new QVBoxLayout(footer);
    column->setContentsMargins(0, 12, 0, 0);
    column->setSpacing(16);

    auto* dots = new QHBoxLayout;
    dots->setSpacing(7);
    dots->addStretch(1);
    for (int index = 0; index < PermissionOnboardingModel::pageCount; ++index) {
        auto* dot = new PageDot(index == static_cast<int>(model_.page()), PermissionOnboardingModel::dotName(index));
        dot->setObjectName(u"dot"_s);
        dots->addWidget(dot);
    }
    dots->addStretch(1);
    column->addLayout(dots);

    primary_ = new QPushButton(model_.primaryActionTitle());
    primary_->setObjectName(u"primary"_s);
    primary_->setMinimumWidth(112);
    primary_->setDefault(true);
    primary_->setEnabled(model_.canContinue() && model_.primaryAction().has_value());
    connect(primary_, &QPushButton::clicked, this, [this] {
        if (const auto action = model_.primaryAction())
            go(*action);
    });
    column->addWidget(primary_, 0, Qt::AlignHCenter);

    if (const auto button = model_.secondaryButton()) {
        secondary_ = new QPushButton(button->title);
        secondary_->setObjectName(u"secondary"_s);
        secondary_->setFlat(true);
        Style::setForeground(secondary_, secondary());
        const auto action = button->action;
        connect(secondary_, &QPushButton::clicked, this, [this, action] { go(action); });
        column->addWidget(secondary_, 0, Qt::AlignHCenter);
    }
    return footer;
}

} // namespace pictokey
