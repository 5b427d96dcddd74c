#include "UI/Guide/PermissionStepView.h"

#include "Data/AppLocalization.h"
#include "Data/L10n.h"
#include "Foundation/Clock.h"
#include "Foundation/MainQueue.h"
#include "Platform/Pasteboard.h"
#include "Platform/Platform.h"
#include "UI/Common/Style.h"
#include "UI/Common/Symbols.h"
#include "UI/Guide/GuideKit.h"

#include <QDrag>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>

using namespace Qt::StringLiterals;

namespace pictokey {

namespace {

using Step = PermissionFlow::Step;
const QColor green(52, 199, 89);

QColor secondary()
{
    return Style::color(Style::Role::Secondary);
}

// A step dot: a filled circle with a check or the step's number.
class StepDot : public QWidget {
public:
    explicit StepDot(const PermissionStepModel::Dot& dot) : dot_(dot) { setFixedSize(18, 18); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = Style::color(Style::Role::Secondary, 0.3);
        if (dot_.fill == PermissionStepModel::DotFill::Passed)
            fill = green;
        else if (dot_.fill == PermissionStepModel::DotFill::Current)
            fill = Style::color(Style::Role::Accent);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawEllipse(rect());
        if (dot_.checkmark) {
            Symbols::draw(painter, QRectF(rect()), u"checkmark"_s, 10, Qt::white);
            return;
        }
        painter.setPen(Qt::white);
        painter.setFont(Style::systemFont(10, QFont::Bold));
        painter.drawText(rect(), Qt::AlignCenter, QString::number(dot_.number));
    }

private:
    PermissionStepModel::Dot dot_;
};

// The rounded tile under the command.
class CommandTile : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setPen(QPen(Style::color(Style::Role::Accent, 0.35), 1));
        painter.setBrush(Style::color(Style::Role::Accent, 0.08));
        painter.drawRoundedRect(area, 10, 10);
    }
};

} // namespace

// ---- DragSurface

DragSurface::DragSurface(QWidget* parent) : QWidget(parent)
{
    setCursor(Qt::OpenHandCursor);
    setAttribute(Qt::WA_NoSystemBackground);
    start = [](const Request& request, DragSurface& surface) {
        auto* drag = new QDrag(&surface);
        auto* data = new QMimeData;
        data->setText(request.text);
        drag->setMimeData(data);
        drag->exec(request.actions, request.defaultAction);
    };
}

void DragSurface::mousePressEvent(QMouseEvent* event)
{
    // Kept, not passed on: the move that follows starts the drag.
    pendingPress_ = event->button() == Qt::LeftButton;
    event->accept();
}

void DragSurface::mouseMoveEvent(QMouseEvent* event)
{
    event->accept();
    if (!pendingPress_)
        return;
    pendingPress_ = false;
    // Copy only, whatever the modifiers: a terminal never gets a move.
    start(Request{text_, Qt::CopyAction, Qt::CopyAction}, *this);
}

// ---- UpArrowBadge

UpArrowBadge::UpArrowBadge(MainQueue& queue, bool reduceMotion, QWidget* parent)
    : QWidget(parent), queue_(queue), still_(reduceMotion)
{
    setFixedSize(40, 40);
    setAccessibleName({});
}

UpArrowBadge::~UpArrowBadge()
{
    if (frames_)
        frames_->invalidate();
}

double UpArrowBadge::offset() const
{
    if (still_ || !frames_)
        return 0;
    const double phase = std::fmod(queue_.clock().uptime() - start_, 1.4);
    const double progress = phase < 0.7 ? phase / 0.7 : (1.4 - phase) / 0.7;
    const double eased = 0.5 - 0.5 * std::cos(progress * M_PI);
    return -4 * eased;
}

void UpArrowBadge::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (still_ || frames_)
        return;
    start_ = queue_.clock().uptime();
    QPointer<UpArrowBadge> self(this);
    frames_ = queue_.scheduleRepeating(1.0 / 30, [self] {
        if (self)
            self->update();
    });
}

void UpArrowBadge::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (frames_)
        frames_->invalidate();
    frames_.reset();
}

void UpArrowBadge::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Style::color(Style::Role::Accent, 0.16));
    painter.drawEllipse(rect());
    Symbols::draw(painter, QRectF(rect()).translated(0, offset()), u"arrow.up"_s, 17,
                  Style::color(Style::Role::Accent));
}

// ---- PermissionStepView

PermissionStepView::PermissionStepView(PermissionFlow& flow, QString backTitle, std::function<void()> onBack,
                                       Environment environment, QWidget* parent)
    : QWidget(parent), flow_(flow), backTitle_(std::move(backTitle)), onBack_(std::move(onBack)),
      environment_(environment), state_(PermissionStepModel::read(flow))
{
    if (!environment_.queue)
        environment_.queue = &MainQueue::shared();
    if (!environment_.pasteboard && Platform::hasShared())
        environment_.pasteboard = &Platform::shared().pasteboard();
    setFixedWidth(400);
    outer_ = new QVBoxLayout(this);
    outer_->setContentsMargins(0, 0, 0, 0);
    for (auto signal :
         {&PermissionFlow::stepChanged, &PermissionFlow::celebratingChanged, &PermissionFlow::isRecheckingChanged,
          &PermissionFlow::recheckFailedChanged, &PermissionFlow::requiresInputMonitoringChanged})
        connect(&flow, signal, this, [this] {
            const auto next = PermissionStepModel::read(flow_);
            if (next.step != state_.step)
                reopenFailed_ = false; // a failure belongs to the step it was tried on
            state_ = next;
            render();
        });
    connect(&AppLocalization::shared(), &AppLocalization::localeChanged, this, &PermissionStepView::render);
    render();
}

PermissionStepView::~PermissionStepView() = default;

void PermissionStepView::render()
{
    if (content_) {
        content_->hide();
        content_->deleteLater();
    }
    recheck_ = nullptr;
    reopen_ = nullptr;
    drag_ = nullptr;

    auto* content = new QWidget(this);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(12);
    column->addWidget(PermissionStepModel::celebratingCurrent(state_) ? celebrationBlock() : instructionBlock());
    column->addWidget(header());
    outer_->addWidget(content);
    content_ = content;
    content->show();
    adjustSize();
}

QWidget* PermissionStepView::celebrationBlock()
{
    auto* block = new QWidget;
    block->setObjectName(u"celebration"_s);
    block->setMinimumHeight(104);
    auto* line = new QHBoxLayout(block);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(12);
    line->addWidget(GuideKit::symbol(u"checkmark.circle.fill"_s, 34, green, 40));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    texts->addStretch(1);
    auto* title = GuideKit::label(PermissionStepModel::celebrationTitle(state_), Style::systemFont(14, QFont::DemiBold),
                                  Style::color(Style::Role::Primary));
    title->setObjectName(u"celebrationTitle"_s);
    texts->addWidget(title);
    auto* detail = GuideKit::label(PermissionStepModel::celebrationDetail(state_), Style::systemFont(12), secondary());
    detail->setObjectName(u"celebrationDetail"_s);
    texts->addWidget(detail);
    texts->addStretch(1);
    line->addLayout(texts, 1);
    return block;
}

QWidget* PermissionStepView::instructionBlock()
{
    auto* block = new QWidget;
    block->setObjectName(u"instruction"_s);
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    auto* top = new QHBoxLayout;
    top->setSpacing(12);
    top->addWidget(new UpArrowBadge(*environment_.queue, environment_.reduceMotion));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    texts->addWidget(GuideKit::label(PermissionStepModel::instructionTitle(state_, PermissionStepModel::appName()),
                                     Style::systemFont(13, QFont::DemiBold), Style::color(Style::Role::Primary),
                                     Qt::AlignLeft, true));
    texts->addWidget(GuideKit::label(PermissionStepModel::instructionDetail(), Style::systemFont(12), secondary(),
                                     Qt::AlignLeft, true));
    top->addLayout(texts, 1);
    column->addLayout(top);

    auto* middle = new QHBoxLayout;
    middle->setSpacing(8);
    auto* back = new QPushButton(Symbols::icon(u"chevron.left"_s, 13, Style::color(Style::Role::Primary)), {});
    back->setObjectName(u"back"_s);
    back->setFixedSize(40, 44);
    back->setFlat(true);
    back->setToolTip(backTitle_);
    back->setAccessibleName(backTitle_);
    connect(back, &QPushButton::clicked, this, [this] { onBack_(); });
    middle->addWidget(back, 0, Qt::AlignTop);
    const auto command = flow_.manualCommand();
    if (command && !command->isEmpty())
        middle->addWidget(commandTile(*command), 1);
    else
        middle->addStretch(1);
    column->addLayout(middle);

    auto* recheckLine = new QHBoxLayout;
    recheckLine->addStretch(1);
    recheck_ = new QPushButton(PermissionStepModel::recheckTitle(state_));
    recheck_->setObjectName(u"recheck"_s);
    recheck_->setFont(Style::systemFont(12));
    recheck_->setEnabled(PermissionStepModel::recheckEnabled(state_));
    connect(recheck_, &QPushButton::clicked, this, [this] { flow_.recheck(); });
    recheckLine->addWidget(recheck_);
    column->addLayout(recheckLine);

    // Always laid out so the card keeps its height; shown only when there is something to say.
    const bool warn = state_.recheckFailed || reopenFailed_;
    const QString text = reopenFailed_ ? L10n::tr(u"沒有自動完成，請照上方指令操作。"_s)
                                       : L10n::tr(u"尚未取得權限，請確認右側開關已開啟。"_s);
    auto* warning =
        GuideKit::label(text, Style::systemFont(12), warn ? secondary() : QColor(Qt::transparent), Qt::AlignLeft, true);
    warning->setObjectName(u"warning"_s);
    warning->setProperty("shown", warn);
    if (!warn)
        warning->setAccessibleName(u" "_s);
    // Room for two lines of either text, so neither shifts the card.
    warning->setMinimumHeight(2 * QFontMetrics(warning->font()).lineSpacing());
    column->addWidget(warning);
    return block;
}

QWidget* PermissionStepView::commandTile(const QString& command)
{
    auto* tile = new CommandTile;
    tile->setObjectName(u"commandTile"_s);
    tile->setMinimumHeight(44);
    tile->setToolTip(L10n::tr(u"按住這格，往上拖到系統設定的 App 清單"_s));
    tile->setAccessibleName(L10n::tr(u"拖曳%@到系統設定的 App 清單"_s, command));
    auto* line = new QHBoxLayout(tile);
    line->setContentsMargins(12, 6, 6, 6);
    line->setSpacing(10);

    drag_ = new DragSurface;
    drag_->setObjectName(u"dragSurface"_s);
    drag_->setText(command);
    auto* inside = new QHBoxLayout(drag_);
    inside->setContentsMargins(0, 0, 0, 0);
    auto* text = GuideKit::label(command, Style::systemFont(12, QFont::Normal, true),
                                 Style::color(Style::Role::Primary), Qt::AlignLeft | Qt::AlignVCenter, true);
    text->setObjectName(u"command"_s);
    text->setAttribute(Qt::WA_TransparentForMouseEvents);
    inside->addWidget(text);
    line->addWidget(drag_, 1);

    auto* copy = new QPushButton(Symbols::icon(u"doc.on.doc"_s, 13, secondary()), {});
    copy->setObjectName(u"copyCommand"_s);
    copy->setFlat(true);
    copy->setToolTip(L10n::tr(u"複製指令"_s));
    copy->setAccessibleName(L10n::tr(u"複製指令"_s));
    connect(copy, &QPushButton::clicked, this, [this, command] {
        if (environment_.pasteboard)
            environment_.pasteboard->setString(command);
    });
    line->addWidget(copy);
    return tile;
}

QWidget* PermissionStepView::header()
{
    auto* bar = new QWidget;
    auto* line = new QHBoxLayout(bar);
    line->setContentsMargins(0, 0, 0, 0);
    auto* dots = new QHBoxLayout;
    dots->setSpacing(6);
    const auto shown = PermissionStepModel::dots(state_);
    for (qsizetype i = 0; i < shown.size(); ++i) {
        if (i > 0) {
            auto* connector = new QWidget;
            connector->setObjectName(u"connector"_s);
            connector->setFixedSize(40, 2);
            const bool isGreen = PermissionStepModel::connectorGreen(state_);
            connector->setProperty("green", isGreen);
            connector->setAutoFillBackground(true);
            QPalette palette = connector->palette();
            palette.setColor(QPalette::Window, isGreen ? green : Style::color(Style::Role::Secondary, 0.3));
            connector->setPalette(palette);
            dots->addWidget(connector);
        }
        const auto& dot = shown[i];
        auto* dotWidget = new StepDot(dot);
        dotWidget->setObjectName(u"dot"_s);
        dotWidget->setProperty("checkmark", dot.checkmark);
        dotWidget->setProperty("fill", static_cast<int>(dot.fill));
        dots->addWidget(dotWidget);
        dots->addWidget(GuideKit::label(dot.title, Style::systemFont(12, QFont::Medium),
                                        dot.primaryTitle ? Style::color(Style::Role::Primary) : secondary()));
    }
    line->addLayout(dots);
    line->addStretch(1);
    reopen_ = new QPushButton(L10n::tr(u"重新開啟系統設定"_s));
    reopen_->setObjectName(u"reopen"_s);
    reopen_->setFlat(true);
    reopen_->setFont(Style::systemFont(12));
    Style::setForeground(reopen_, secondary());
    reopen_->setEnabled(PermissionStepModel::reopenEnabled(state_));
    connect(reopen_, &QPushButton::clicked, this, [this] {
        // The answer only decides whether to point at the command; the step turns done only
        // once the status reports the grant and the flow celebrates it.
        reopenFailed_ = !flow_.reopenPane();
        render();
    });
    line->addWidget(reopen_);
    return bar;
}

} // namespace pictokey
