#include "UI/Settings/ShortcutPermissionCard.h"

#include "App/Shell/ShortcutStatus.h"
#include "Data/L10n.h"
#include "Foundation/Bundle.h"
#include "UI/Common/Style.h"
#include "UI/Common/Symbols.h"
#include "UI/Settings/SettingsKit.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace pictokey {

namespace {

QString displayName(const Bundle& bundle)
{
    if (const auto name = bundle.infoString(u"CFBundleDisplayName"_s))
        return *name;
    return L10n::tr(u"Pictokey"_s);
}

bool installed(const ShortcutStatus::Action& action)
{
    return bool(action);
}

} // namespace

ShortcutPermissionCardModel::ShortcutPermissionCardModel(ShortcutStatus& status, MainQueue& queue, const Bundle* bundle,
                                                         QObject* parent)
    : QObject(parent), status_(status), queue_(queue), appName_(displayName(bundle ? *bundle : Bundle::main()))
{
    for (auto signal : {&ShortcutStatus::listenAccessChanged, &ShortcutStatus::controlAuthorizedChanged,
                        &ShortcutStatus::keyboardReadyChanged, &ShortcutStatus::listenOnlySafetyModeChanged,
                        &ShortcutStatus::requiresInputMonitoringChanged, &ShortcutStatus::recoveryMessageChanged})
        connect(&status_, signal, this, &ShortcutPermissionCardModel::changed);
}

ShortcutPermissionCardModel::~ShortcutPermissionCardModel()
{
    disappear();
}

int ShortcutPermissionCardModel::missingCount() const
{
    int missing = 0;
    if (!status_.controlAuthorized())
        ++missing;
    if (status_.requiresInputMonitoring() && status_.listenAccess() != PermissionAuthorization::Granted)
        ++missing;
    if (!status_.keyboardReady())
        ++missing;
    return missing;
}

void ShortcutPermissionCardModel::setExpanded(bool expanded)
{
    if (expanded_ == expanded)
        return;
    expanded_ = expanded;
    emit changed();
}

void ShortcutPermissionCardModel::tapHeader()
{
    if (missingCount() == 0)
        setExpanded(!expanded_);
}

QString ShortcutPermissionCardModel::summaryText() const
{
    const int missing = missingCount();
    return missing > 0 ? L10n::tr(u"還有 %@ 項未完成"_s, QString::number(missing)) : L10n::tr(u"全部完成"_s);
}

QString ShortcutPermissionCardModel::chevronSymbol() const
{
    return expanded_ ? u"chevron.up"_s : u"chevron.down"_s;
}

QString ShortcutPermissionCardModel::chevronToolTip() const
{
    return expanded_ ? L10n::tr(u"收合"_s) : L10n::tr(u"展開權限細節"_s);
}

QString ShortcutPermissionCardModel::chevronAccessibilityLabel() const
{
    return expanded_ ? L10n::tr(u"收合權限"_s) : L10n::tr(u"展開權限"_s);
}

QList<ShortcutPermissionCardModel::Row> ShortcutPermissionCardModel::rows() const
{
    const bool listenGranted = status_.listenAccess() == PermissionAuthorization::Granted;
    QList<Row> rows;
    rows.append({RowKind::DeviceControl, L10n::tr(u"裝置控制和資料取用"_s), L10n::tr(u"讀取游標前的關鍵字，換成表情"_s),
                 status_.controlAuthorized(), L10n::tr(u"已開啟"_s), L10n::tr(u"前往開啟"_s),
                 installed(status_.openControlSettings)});
    if (status_.requiresInputMonitoring()) {
        rows.append({RowKind::InputMonitoring, L10n::tr(u"輸入監控"_s),
                     L10n::tr(u"讓 Pictokey 在其他 App 收到冒號快捷鍵。"_s), listenGranted, L10n::tr(u"已開啟"_s),
                     L10n::tr(u"前往開啟"_s), installed(status_.openListenSettings)});
    }
    Row shortcut{RowKind::BackgroundShortcut,     L10n::tr(u"背景快捷鍵"_s), {}, status_.keyboardReady(), {}, {},
                 installed(status_.retryShortcut)};
    const bool requiredInPlace = status_.controlAuthorized() && (!status_.requiresInputMonitoring() || listenGranted);
    if (status_.keyboardReady() && status_.listenOnlySafetyMode()) {
        shortcut.detail = L10n::tr(u"安全模式：請點選候選；方向鍵與 Enter 交給原 App"_s);
        shortcut.doneText = L10n::tr(u"安全模式"_s);
    } else if (status_.keyboardReady()) {
        // The ":" stays whatever trigger is chosen.
        shortcut.detail = L10n::tr(u"正在監聽 :"_s);
        shortcut.doneText = L10n::tr(u"運作中"_s);
    } else if (requiredInPlace) {
        shortcut.detail = L10n::tr(u"必要權限已開啟，但監聽尚未就緒"_s);
        shortcut.actionTitle = L10n::tr(u"重新啟用"_s);
    } else {
        shortcut.detail = L10n::tr(u"完成上方必要權限後會自動啟用"_s);
    }
    rows.append(shortcut);
    return rows;
}

std::optional<QString> ShortcutPermissionCardModel::recoveryLine() const
{
    if (status_.keyboardReady() || status_.recoveryMessage().isEmpty())
        return std::nullopt;
    return status_.recoveryMessage();
}

QString ShortcutPermissionCardModel::footerHint() const
{
    if (missingCount() > 0) {
        return L10n::tr(
            u"按「前往開啟」會打開系統設定，並在螢幕左下角留一個 App 圖示：在清單中打開「%@」；清單裡沒有它時，把圖示拖進清單。"_s,
            appName_);
    }
    return L10n::tr(u"在任何文字欄輸入 :關鍵字 就會出現候選表情。"_s);
}

void ShortcutPermissionCardModel::perform(RowKind kind)
{
    const ShortcutStatus::Action& action = kind == RowKind::DeviceControl ? status_.openControlSettings
        : kind == RowKind::InputMonitoring                                ? status_.openListenSettings
                                                                          : status_.retryShortcut;
    if (action)
        action();
}

void ShortcutPermissionCardModel::appear()
{
    status_.refresh();
    if (timer_)
        return;
    timer_ = queue_.scheduleRepeating(refreshInterval, [this] { status_.refresh(); });
}

void ShortcutPermissionCardModel::disappear()
{
    if (timer_) {
        timer_->invalidate();
        timer_.reset();
    }
}

// ShortcutPermissionCard

namespace {

// One checklist row over its rounded fill.
class ChecklistRow final : public QWidget {
public:
    ChecklistRow(const ShortcutPermissionCardModel::Row& row, std::function<void()> action)
    {
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(10, 10, 10, 10);
        layout->setSpacing(10);
        auto* mark = SettingsKit::symbol(row.done ? u"checkmark.circle.fill"_s : u"exclamationmark.circle.fill"_s, 17,
                                         Style::Shade(row.done ? SettingsKit::green() : SettingsKit::orange()), 20);
        mark->setAccessibleName(row.done ? L10n::tr(u"已完成"_s) : L10n::tr(u"未完成"_s));
        layout->addWidget(mark);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto* title = SettingsKit::text(13, Style::Role::Primary, false, QFont::Medium);
        title->setText(row.title);
        auto* detail = SettingsKit::text(12, Style::Role::Secondary, true);
        detail->setText(row.detail);
        texts->addWidget(title);
        texts->addWidget(detail);
        layout->addLayout(texts, 1);
        layout->addSpacing(8);
        if (row.done) {
            auto* done = SettingsKit::text(12, Style::Role::Secondary);
            done->setText(row.doneText);
            layout->addWidget(done);
        } else if (row.actionTitle) {
            auto* button = new QPushButton(*row.actionTitle);
            button->setObjectName(u"settings.permission.action"_s);
            // A button whose action the shell has not installed would do nothing: it is disabled instead.
            button->setEnabled(row.actionEnabled);
            QObject::connect(button, &QPushButton::clicked, button, std::move(action));
            layout->addWidget(button);
        }
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        Style::paintCard(painter, QRectF(rect()), Style::color(Style::Role::Quaternary), 8);
    }
};

} // namespace

ShortcutPermissionCard::ShortcutPermissionCard(ShortcutStatus& status, MainQueue& queue, QWidget* parent)
    : QWidget(parent), model_(status, queue)
{
    setObjectName(u"settings.permissionCard"_s);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(10);

    header_ = new QWidget(this);
    header_->installEventFilter(this);
    auto* headerRow = new QHBoxLayout(header_);
    headerRow->setContentsMargins(0, 0, 0, 0);
    headerRow->addWidget(SettingsKit::symbol(u"lock.shield"_s, 14, Style::Role::Primary, 18));
    title_ = SettingsKit::text(14, Style::Role::Primary, false, QFont::DemiBold);
    headerRow->addWidget(title_);
    headerRow->addStretch();
    summary_ = SettingsKit::text(11, Style::Role::Primary, false, QFont::Medium);
    headerRow->addWidget(summary_);
    chevron_ = new QToolButton(header_);
    chevron_->setAutoRaise(true);
    chevron_->setObjectName(u"settings.permission.chevron"_s);
    connect(chevron_, &QToolButton::clicked, this, [this] { model_.setExpanded(!model_.expanded()); });
    headerRow->addWidget(chevron_);
    stack->addWidget(header_);

    details_ = new QWidget(this);
    detailsLayout_ = new QVBoxLayout(details_);
    detailsLayout_->setContentsMargins(0, 0, 0, 0);
    detailsLayout_->setSpacing(10);
    stack->addWidget(details_);

    connect(&model_, &ShortcutPermissionCardModel::changed, this, &ShortcutPermissionCard::refresh);
    refresh();
}

void ShortcutPermissionCard::refresh()
{
    title_->setText(L10n::tr(u"快捷鍵權限"_s));
    const int missing = model_.missingCount();
    summary_->setText(model_.summaryText());
    Style::setForeground(summary_, Style::Shade(missing > 0 ? SettingsKit::orange() : SettingsKit::green()));
    chevron_->setVisible(model_.showsChevron());
    Style::setSymbolIcon(chevron_, model_.chevronSymbol(), 11, Style::Role::Secondary);
    chevron_->setToolTip(model_.chevronToolTip());
    chevron_->setAccessibleName(model_.chevronAccessibilityLabel());

    while (QLayoutItem* item = detailsLayout_->takeAt(0)) {
        if (QWidget* widget = item->widget())
            widget->deleteLater();
        delete item;
    }
    details_->setVisible(model_.showsDetails());
    if (!model_.showsDetails())
        return;
    for (const auto& row : model_.rows()) {
        const auto kind = row.kind;
        detailsLayout_->addWidget(new ChecklistRow(row, [this, kind] { model_.perform(kind); }));
    }
    if (const auto recovery = model_.recoveryLine()) {
        auto* line = SettingsKit::text(12, Style::Role::Secondary, true);
        line->setText(*recovery);
        detailsLayout_->addWidget(line);
    }
    auto* footer = SettingsKit::text(11, Style::Role::Secondary, true);
    footer->setText(model_.footerHint());
    detailsLayout_->addWidget(footer);
}

void ShortcutPermissionCard::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    model_.appear();
}

void ShortcutPermissionCard::hideEvent(QHideEvent* event)
{
    model_.disappear();
    QWidget::hideEvent(event);
}

bool ShortcutPermissionCard::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == header_ && event->type() == QEvent::MouseButtonRelease) {
        model_.tapHeader();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace pictokey
