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
#include <QPointer>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace pictokey {

namespace {

using Step = PermissionFlow::Step;
const QColor green(52, 199, 89);

Style::Shade secondary()
{
    return Style::Role::Secondary;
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

// The line between two step dots, painted (an opacity effect over the card hides it during a change).
class StepConnector : public QWidget {
public:
    Style::Shade shade = Style::Role::Secondary;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), shade.resolve());
    }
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

// ---- BouncingCheckmark

BouncingCheckmark::BouncingCheckmark(MainQueue& queue, bool reduceMotion, std::optional<double> bouncedAt,
                                     QWidget* parent)
    : QWidget(parent), queue_(queue), still_(reduceMotion), start_(bouncedAt)
{
    setFixedSize(40, 40);
    setObjectName(u"checkmark"_s);
}

BouncingCheckmark::~BouncingCheckmark()
{
    if (frames_)
        frames_->invalidate();
}

double BouncingCheckmark::scaleAt(double elapsed)
{
    if (elapsed <= 0 || elapsed >= duration)
        return 1;
    // Up and back once, the way a symbol bounces.
    const double u = elapsed / duration;
    return 1 + 0.25 * std::sin(M_PI * u) * (1 - u);
}

double BouncingCheckmark::scale() const
{
    if (still_ || !start_)
        return 1;
    return scaleAt(queue_.clock().uptime() - *start_);
}

void BouncingCheckmark::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (still_ || frames_)
        return;
    if (!start_)
        start_ = queue_.clock().uptime();
    if (queue_.clock().uptime() - *start_ >= duration)
        return;
    QPointer<BouncingCheckmark> self(this);
    frames_ = queue_.scheduleRepeating(1.0 / 60, [self] {
        if (!self)
            return;
        self->update();
        if (self->queue_.clock().uptime() - *self->start_ >= duration && self->frames_) {
            self->frames_->invalidate();
            self->frames_.reset();
        }
    });
}

void BouncingCheckmark::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double edge = 34 * scale();
    const QRectF box(width() / 2.0 - edge / 2, height() / 2.0 - edge / 2, edge, edge);
    Symbols::draw(painter, box, u"checkmark.circle.fill"_s, qRound(edge), green);
}

// ---- CardTransition

namespace {

// A spring of 0.35 s response and 0.7 damping, from 0 towards 1.
double spring(double t)
{
    const double omega = 2 * M_PI / 0.35;
    const double damping = 0.7;
    const double damped = omega * std::sqrt(1 - damping * damping);
    return 1
        - std::exp(-damping * omega * t) * (std::cos(damped * t) + damping * omega / damped * std::sin(damped * t));
}

double easeInOut(double p)
{
    return 0.5 - 0.5 * std::cos(M_PI * std::clamp(p, 0.0, 1.0));
}

void drawPicture(QPainter& painter, const QPixmap& picture, double opacity, double scale)
{
    if (picture.isNull() || opacity <= 0)
        return;
    const QSizeF size = picture.deviceIndependentSize();
    painter.save();
    painter.setOpacity(std::clamp(opacity, 0.0, 1.0));
    painter.translate(size.width() / 2, size.height() / 2);
    painter.scale(scale, scale);
    painter.translate(-size.width() / 2, -size.height() / 2);
    painter.drawPixmap(QPointF(0, 0), picture);
    painter.restore();
}

} // namespace

CardTransition::CardTransition(Kind kind, const QPixmap& from, const QPixmap& to, QWidget* content, MainQueue& queue,
                               QWidget* parent, std::optional<double> startedAt)
    : QWidget(parent), kind_(kind), from_(from), to_(to), content_(content), queue_(queue),
      start_(startedAt.value_or(queue.clock().uptime()))
{
    setObjectName(u"transition"_s);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    QPointer<CardTransition> self(this);
    frames_ = queue_.scheduleRepeating(1.0 / 60, [self] {
        if (!self)
            return;
        if (self->progress() >= 1) {
            self->finish();
            return;
        }
        self->onFrame(std::clamp(self->incoming(), 0.0, 1.0));
        self->update();
    });
}

CardTransition::~CardTransition()
{
    if (frames_)
        frames_->invalidate();
}

double CardTransition::duration() const
{
    return kind_ == Kind::CelebrationIn ? springDuration : stepDuration;
}

double CardTransition::progress() const
{
    return std::clamp((queue_.clock().uptime() - start_) / duration(), 0.0, 1.0);
}

double CardTransition::incoming() const
{
    const double elapsed = queue_.clock().uptime() - start_;
    if (elapsed >= duration())
        return 1;
    return kind_ == Kind::CelebrationIn ? spring(elapsed) : easeInOut(progress());
}

double CardTransition::celebrationScale() const
{
    const double in = incoming();
    switch (kind_) {
    case Kind::CelebrationIn: return 0.9 + 0.1 * in;
    case Kind::CelebrationOut: return 1 - 0.1 * in;
    case Kind::StepChange: break;
    }
    return 1;
}

void CardTransition::finish()
{
    if (finished_)
        return;
    finished_ = true;
    if (frames_) {
        frames_->invalidate();
        frames_.reset();
    }
    hide();
    deleteLater();
    onFinished();
}

void CardTransition::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Over the live content, which stays hidden until the change is over.
    painter.fillRect(rect(), Style::windowBackground(1.0));
    const double in = incoming();
    drawPicture(painter, from_, 1 - in, kind_ == Kind::CelebrationOut ? celebrationScale() : 1);
    drawPicture(painter, to_, in, kind_ == Kind::CelebrationIn ? celebrationScale() : 1);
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
    const bool celebrating = PermissionStepModel::celebratingCurrent(state_);
    const Look look(celebrating, state_.step);
    // Each new celebration bounces the checkmark once, however often the card is drawn meanwhile.
    if (celebrating && (!shownLook_ || *shownLook_ != look))
        celebratedAt_ = environment_.queue->clock().uptime();
    // A change that comes while another is drawn carries on from what was on screen before that one
    // (the flow often moves the step and ends the celebration one after the other).
    std::optional<Look> fromLook = shownLook_;
    QPixmap from;
    std::optional<double> startedAt;
    std::optional<CardTransition::Kind> runningKind;
    if (transition_) {
        fromLook = transitionFrom_;
        from = transition_->fromPicture();
        startedAt = transition_->startedAt();
        runningKind = transition_->kind();
        transition_->finish();
    }
    std::optional<CardTransition::Kind> kind;
    if (fromLook && *fromLook != look && content_ && isVisible() && !environment_.reduceMotion) {
        kind = celebrating    ? CardTransition::Kind::CelebrationIn
            : fromLook->first ? CardTransition::Kind::CelebrationOut
                              : CardTransition::Kind::StepChange;
        if (from.isNull())
            from = content_->grab();
        if (runningKind != kind)
            startedAt.reset();
    }
    transitionFrom_ = fromLook;
    shownLook_ = look;
    const int fromHeight = height();
    setMinimumHeight(0);
    setMaximumHeight(QWIDGETSIZE_MAX);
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
    column->addWidget(celebrating ? celebrationBlock() : instructionBlock());
    column->addWidget(header());
    outer_->addWidget(content);
    content_ = content;
    content->show();
    resize(width(), sizeHint().height());
    if (!kind)
        return;
    outer_->activate();
    transition_ = new CardTransition(*kind, from, content->grab(), content, *environment_.queue, this, startedAt);
    // The card's height goes from the old look's to the new one's with the change.
    const int toHeight = height();
    transition_->onFrame = [this, fromHeight, toHeight](double incoming) {
        setFixedHeight(qRound(fromHeight + (toHeight - fromHeight) * incoming));
        if (transition_)
            transition_->setGeometry(rect());
    };
    transition_->onFinished = [this] {
        transition_ = nullptr;
        setMinimumHeight(0);
        setMaximumHeight(QWIDGETSIZE_MAX);
        resize(width(), sizeHint().height());
    };
    transition_->onFrame(0);
    transition_->show();
    transition_->raise();
}

QSize PermissionStepView::sizeHint() const
{
    QSize hint = QWidget::sizeHint();
    // The card's width is fixed: its wrapped texts are measured at that width, not at the wider one
    // they would take on one line (which left a wrapped command cut in a card sized from the hint).
    hint.setWidth(width());
    if (outer_ && outer_->hasHeightForWidth())
        hint.setHeight(outer_->totalHeightForWidth(width()));
    return hint;
}

QWidget* PermissionStepView::celebrationBlock()
{
    auto* block = new QWidget;
    block->setObjectName(u"celebration"_s);
    block->setMinimumHeight(104);
    auto* line = new QHBoxLayout(block);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(12);
    checkmark_ = new BouncingCheckmark(*environment_.queue, environment_.reduceMotion, celebratedAt_);
    line->addWidget(checkmark_);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    texts->addStretch(1);
    auto* title = GuideKit::label(PermissionStepModel::celebrationTitle(state_), Style::systemFont(14, QFont::DemiBold),
                                  Style::Role::Primary);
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
                                     Style::systemFont(13, QFont::DemiBold), Style::Role::Primary, Qt::AlignLeft,
                                     true));
    const auto command = flow_.manualCommand();
    const bool hasCommand = command && !command->isEmpty();
    auto* detail = GuideKit::label(PermissionStepModel::instructionDetail(state_, hasCommand), Style::systemFont(12),
                                   secondary(), Qt::AlignLeft, true);
    detail->setObjectName(u"instructionDetail"_s);
    texts->addWidget(detail);
    top->addLayout(texts, 1);
    column->addLayout(top);

    auto* middle = new QHBoxLayout;
    middle->setSpacing(8);
    auto* back = new QPushButton;
    Style::setSymbolIcon(back, u"chevron.left"_s, 13, Style::Role::Primary);
    back->setObjectName(u"back"_s);
    back->setFixedSize(40, 44);
    back->setFlat(true);
    back->setToolTip(backTitle_);
    back->setAccessibleName(backTitle_);
    connect(back, &QPushButton::clicked, this, [this] { onBack_(); });
    middle->addWidget(back, 0, Qt::AlignTop);
    if (hasCommand)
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
    const QString text = PermissionStepModel::warning(state_, hasCommand, reopenFailed_);
    auto* warning = GuideKit::label(text, Style::systemFont(12),
                                    warn ? secondary() : Style::Shade(QColor(Qt::transparent)), Qt::AlignLeft, true);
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
    auto* text = GuideKit::label(command, Style::systemFont(12, QFont::Normal, true), Style::Role::Primary,
                                 Qt::AlignLeft | Qt::AlignVCenter, true);
    text->setObjectName(u"command"_s);
    text->setAttribute(Qt::WA_TransparentForMouseEvents);
    inside->addWidget(text);
    line->addWidget(drag_, 1);

    auto* copy = new QPushButton;
    Style::setSymbolIcon(copy, u"doc.on.doc"_s, 13, secondary());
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
            auto* connector = new StepConnector;
            connector->setObjectName(u"connector"_s);
            // At most 40 wide: it gives way before a step's name is cut.
            connector->setFixedHeight(2);
            connector->setMinimumWidth(12);
            connector->setMaximumWidth(40);
            connector->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
            const bool isGreen = PermissionStepModel::connectorGreen(state_);
            connector->setProperty("green", isGreen);
            connector->shade = isGreen ? Style::Shade(green) : Style::Shade(Style::Role::Secondary, 0.3);
            dots->addWidget(connector);
        }
        const auto& dot = shown[i];
        auto* dotWidget = new StepDot(dot);
        dotWidget->setObjectName(u"dot"_s);
        dotWidget->setProperty("checkmark", dot.checkmark);
        dotWidget->setProperty("fill", static_cast<int>(dot.fill));
        dots->addWidget(dotWidget);
        auto* title =
            GuideKit::label(dot.title, Style::systemFont(12, QFont::Medium),
                            dot.primaryTitle ? Style::Role::Primary : secondary(), Qt::AlignLeft | Qt::AlignVCenter);
        title->setMinimumWidth(title->sizeHint().width());
        dots->addWidget(title);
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
        reopenAnswered_ = false;
        flow_.reopenPane([card = QPointer<PermissionStepView>(this), step = state_.step](bool worked) {
            if (!card)
                return;
            // A failure belongs to the step it was tried on.
            card->reopenFailed_ = !worked && card->state_.step == step;
            card->reopenAnswered_ = true;
            card->render();
        });
    });
    line->addWidget(reopen_);
    return bar;
}

} // namespace pictokey
