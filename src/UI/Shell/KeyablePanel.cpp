#include "UI/Shell/KeyablePanel.h"

#include "App/Shell/ShortcutStatus.h"
#include "Data/AppLocalization.h"
#include "Data/L10n.h"
#include "Foundation/MainQueue.h"
#include "UI/Common/Style.h"
#include "UI/Guide/GuideKit.h"
#include "UI/Guide/PermissionDoneView.h"
#include "UI/Guide/PermissionOnboardingView.h"
#include "UI/Library/PickerView.h"

#include <QAction>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPropertyAnimation>
#include <QScreen>
#include <QVBoxLayout>
#include <cmath>

using namespace Qt::StringLiterals;

namespace pictokey {

namespace {

int pixels(double points)
{
    return int(std::lround(points));
}

PermissionOnboardingView::Page pageOf(PermissionFlowEntries::GuidePage page)
{
    switch (page) {
    case PermissionFlowEntries::GuidePage::Welcome: return PermissionOnboardingView::Page::Welcome;
    case PermissionFlowEntries::GuidePage::Permissions: return PermissionOnboardingView::Page::Permissions;
    case PermissionFlowEntries::GuidePage::Ready: break;
    }
    return PermissionOnboardingView::Page::Ready;
}

std::function<void()> orNothing(std::function<void()> action)
{
    return action ? std::move(action) : [] {};
}

} // namespace

KeyablePanel::Environment KeyablePanel::Environment::running()
{
    Environment environment;
    environment.libraryEnvironment = [] { return PickerViewModel::Environment::running(); };
    environment.localization = &AppLocalization::shared();
    environment.status = &ShortcutStatus::shared();
    environment.queue = &MainQueue::shared();
    environment.stepEnvironment.reduceMotion = Style::reduceMotion();
    return environment;
}

KeyablePanel::KeyablePanel(Environment environment, QWidget* parent)
    : QWidget(parent, Qt::Window), environment_(std::move(environment))
{
    if (!environment_.libraryEnvironment)
        environment_.libraryEnvironment = [] { return PickerViewModel::Environment::running(); };
    if (!environment_.localization)
        environment_.localization = &AppLocalization::shared();
    if (!environment_.status)
        environment_.status = &ShortcutStatus::shared();
    if (!environment_.queue)
        environment_.queue = &MainQueue::shared();
    setWindowTitle(L10n::tr(u"Pictokey"_s));
    setObjectName(u"mainPanel"_s);
    // A plain background stands in for the popover material.
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
}

KeyablePanel::~KeyablePanel() = default;

QWidget* KeyablePanel::makeView(MainPanelContent& content)
{
    if (auto* library = std::get_if<LibraryPanelContent>(&content)) {
        PickerViewModel::Inputs inputs;
        if (library->onChoose)
            inputs.onChoose = library->onChoose;
        inputs.onClose = orNothing(library->onClose);
        inputs.canInsert = library->canInsert;
        inputs.startsInSettings = library->startsInSettings;
        return new PickerView(environment_.libraryEnvironment(), std::move(inputs), *environment_.localization);
    }
    if (auto* guide = std::get_if<GuidePanelContent>(&content)) {
        PermissionOnboardingView::Actions actions;
        actions.openSettings = orNothing(guide->onOpenSettings);
        actions.openControlSettings = orNothing(guide->onOpenControlSettings);
        actions.openListenPane = orNothing(guide->onOpenListenPane);
        actions.openControlPane = orNothing(guide->onOpenControlPane);
        actions.trySearch = orNothing(guide->onTrySearch);
        actions.finish = orNothing(guide->onFinish);
        return new PermissionOnboardingView(*environment_.status, pageOf(guide->page), std::move(actions),
                                            GuideKit::repeating(*environment_.queue, guide->refreshInterval));
    }
    // Cards stand 32 below the top, under the title bar.
    QWidget* card = nullptr;
    if (auto* step = std::get_if<StepCardContent>(&content)) {
        if (!step->flow)
            return nullptr;
        PermissionStepView::Environment stepEnvironment = environment_.stepEnvironment;
        if (!stepEnvironment.queue)
            stepEnvironment.queue = environment_.queue;
        card = new PermissionStepView(*step->flow, step->backTitle, orNothing(step->onBack), stepEnvironment);
    } else if (auto* done = std::get_if<DoneCardContent>(&content)) {
        card = new PermissionDoneView(*environment_.status, *environment_.queue, orNothing(done->onPractice),
                                      orNothing(done->onClose));
    }
    if (!card)
        return nullptr;
    auto* padded = new QWidget;
    auto* layout = new QVBoxLayout(padded);
    layout->setContentsMargins(0, cardTopPadding, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(card);
    view_ = card;
    return padded;
}

void KeyablePanel::setContent(MainPanelContent content)
{
    // The old views may be running the very action that replaces them: they are hidden now
    // (which stops their timers) and deleted once back in the event loop.
    if (content_) {
        content_->hide();
        layout_->removeWidget(content_);
        content_->deleteLater();
    }
    view_ = nullptr;
    QWidget* made = makeView(content);
    content_ = made;
    if (!made)
        return;
    if (!view_)
        view_ = made;
    layout_->addWidget(made);
    made->show();
}

void KeyablePanel::setLevel(Level level)
{
    if (level == level_)
        return;
    level_ = level;
    // Changing a window's hints hides it; a visible panel is shown again.
    const bool wasVisible = QWidget::isVisible();
    setWindowFlag(Qt::WindowStaysOnTopHint, level == Level::Floating);
    if (wasVisible)
        show();
}

void KeyablePanel::setResizable(bool resizable)
{
    resizable_ = resizable;
    applySizeLimits();
}

void KeyablePanel::setMinimumContentSize(Size size)
{
    minimumContentSize_ = size;
    applySizeLimits();
}

void KeyablePanel::setContentSize(Size size)
{
    contentSize_ = size;
    applySizeLimits();
    resize(pixels(size.width), pixels(size.height));
}

void KeyablePanel::applySizeLimits()
{
    if (resizable_) {
        setMinimumSize(pixels(minimumContentSize_.width), pixels(minimumContentSize_.height));
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        return;
    }
    const QSize fixed(pixels(std::max(contentSize_.width, minimumContentSize_.width)),
                      pixels(std::max(contentSize_.height, minimumContentSize_.height)));
    setMinimumSize(fixed);
    setMaximumSize(fixed);
}

Size KeyablePanel::fittingContentSize()
{
    if (!content_)
        return {};
    const QSize hint = content_->sizeHint().expandedTo(content_->minimumSizeHint());
    return {double(hint.width()), double(hint.height())};
}

QRect KeyablePanel::primaryGeometry()
{
    const QScreen* primary = QGuiApplication::primaryScreen();
    return primary ? primary->geometry() : QRect();
}

QPoint KeyablePanel::toQt(Point origin, double height, const QRect& primaryGeometry)
{
    const double top = primaryGeometry.y() + primaryGeometry.height() - (origin.y + height);
    return QPoint(int(std::lround(origin.x + primaryGeometry.x())), int(std::lround(top)));
}

Point KeyablePanel::fromQt(const QRect& frame, const QRect& primaryGeometry)
{
    return {double(frame.x() - primaryGeometry.x()),
            double(primaryGeometry.y() + primaryGeometry.height() - (frame.y() + frame.height()))};
}

Rect KeyablePanel::frame()
{
    const QRect qtFrame = frameGeometry();
    return Rect(fromQt(qtFrame, primaryGeometry()), Size{double(qtFrame.width()), double(qtFrame.height())});
}

double KeyablePanel::titleBarHeight()
{
    return std::max(0, frameGeometry().height() - geometry().height());
}

void KeyablePanel::setFrameOrigin(Point origin)
{
    if (animation_)
        animation_->stop();
    move(toQt(origin, frameGeometry().height(), primaryGeometry()));
}

void KeyablePanel::setFrame(Rect frame, bool animate)
{
    const QRect outer = frameGeometry();
    const QSize extra = outer.size() - size();
    resize(pixels(frame.width()) - extra.width(), pixels(frame.height()) - extra.height());
    const QPoint target = toQt(frame.origin, frame.height(), primaryGeometry());
    if (animation_)
        animation_->stop();
    if (!animate || !QWidget::isVisible()) {
        move(target);
        return;
    }
    auto* animation = new QPropertyAnimation(this, "pos", this);
    animation->setDuration(200);
    animation->setEndValue(target);
    animation_ = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void KeyablePanel::center()
{
    const QScreen* screen = QWidget::screen() ? QWidget::screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect available = screen->availableGeometry();
    QRect outer = frameGeometry();
    outer.moveCenter(available.center());
    move(outer.topLeft());
}

bool KeyablePanel::isVisible()
{
    return QWidget::isVisible();
}

void KeyablePanel::orderFront(bool activate)
{
    setAttribute(Qt::WA_ShowWithoutActivating, !activate);
    show();
    raise();
    if (activate)
        activateWindow();
}

void KeyablePanel::orderOut()
{
    hide();
}

void KeyablePanel::closeEvent(QCloseEvent* event)
{
    // Closing hides through the host, which tells its callbacks; the window stays.
    event->ignore();
    if (onClosed)
        onClosed();
}

void KeyablePanel::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        if (onClosed)
            onClosed();
        return;
    }
    QWidget::keyPressEvent(event);
}

void KeyablePanel::setCommands(const QList<PanelCommand>& commands)
{
    for (QAction* action : std::as_const(commandActions_)) {
        removeAction(action);
        delete action;
    }
    commandActions_.clear();
    for (const PanelCommand& command : commands) {
        auto* action = new QAction(command.title, this);
        if (!command.shortcut.isEmpty())
            action->setShortcut(QKeySequence(command.shortcut, QKeySequence::PortableText));
        // Anywhere in this window, whatever its content.
        action->setShortcutContext(Qt::WindowShortcut);
        connect(action, &QAction::triggered, this, [run = command.run] {
            if (run)
                run();
        });
        addAction(action);
        commandActions_.append(action);
    }
}

} // namespace pictokey
