#pragma once
#include "App/Shell/PermissionFlow.h"
#include "UI/Guide/PermissionStepModel.h"

#include <QPixmap>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>
#include <utility>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace pictokey {

class MainQueue;
class Pasteboard;

// A surface that turns the first move after a press into one drag of its text, copy only,
// whatever modifiers are held. A press is stored; the drag consumes it.
class DragSurface : public QWidget {
    Q_OBJECT
public:
    struct Request {
        QString text;
        Qt::DropActions actions;
        Qt::DropAction defaultAction = Qt::CopyAction;
    };
    explicit DragSurface(QWidget* parent = nullptr);
    void setText(const QString& text) { text_ = text; }
    const QString& text() const { return text_; }
    bool hasPendingPress() const { return pendingPress_; }
    // Runs the drag; by default a QDrag carrying the text. Tests record instead.
    std::function<void(const Request&, DragSurface&)> start;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    QString text_;
    bool pendingPress_ = false;
};

// The bobbing arrow: 0 to -4 px over 0.7 s each way, still when motion is reduced.
class UpArrowBadge : public QWidget {
    Q_OBJECT
public:
    UpArrowBadge(MainQueue& queue, bool reduceMotion, QWidget* parent = nullptr);
    ~UpArrowBadge() override;
    double offset() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    MainQueue& queue_;
    bool still_;
    double start_ = 0;
    TimerHandle frames_;
};

// The checkmark of the celebration, which bounces once when it appears (still when motion is reduced).
class BouncingCheckmark : public QWidget {
    Q_OBJECT
public:
    static constexpr double duration = 0.5;

    // `bouncedAt`: when the celebration began (uptime); now when none.
    BouncingCheckmark(MainQueue& queue, bool reduceMotion, std::optional<double> bouncedAt, QWidget* parent = nullptr);
    ~BouncingCheckmark() override;
    // The symbol's scale now: 1 at rest, above 1 while it bounces.
    double scale() const;
    static double scaleAt(double elapsed);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    MainQueue& queue_;
    bool still_;
    std::optional<double> start_;
    TimerHandle frames_;
};

// The change between two looks of the card, drawn over it from pictures of both: the celebration
// comes in scaled up from 0.9 and fading in on a spring, and leaves the same way reversed; the next
// step's instructions fade in over 0.25 s. Drawn over the new content, on the window's colour, until the
// change is over.
class CardTransition : public QWidget {
    Q_OBJECT
public:
    enum class Kind { CelebrationIn, CelebrationOut, StepChange };
    static constexpr double springDuration = 0.6;
    static constexpr double stepDuration = 0.25;

    // `startedAt`: carries on a change begun earlier (uptime); it starts now when none.
    CardTransition(Kind kind, const QPixmap& from, const QPixmap& to, QWidget* content, MainQueue& queue,
                   QWidget* parent, std::optional<double> startedAt = std::nullopt);
    ~CardTransition() override;
    Kind kind() const { return kind_; }
    const QPixmap& fromPicture() const { return from_; }
    double startedAt() const { return start_; }
    double duration() const;
    // 0 at the start, 1 at the end.
    double progress() const;
    // How far the new look has come in (above 1 while the spring overshoots), and the old has gone.
    double incoming() const;
    // The drawn scale and opacity of the celebration's picture, for the look that is the celebration.
    double celebrationScale() const;
    // Ends the change at once: the new content shows, the overlay goes.
    void finish();

    // Each frame, with how far the new look has come in (clamped to 0..1), before it is drawn.
    std::function<void(double incoming)> onFrame = [](double) {};
    std::function<void()> onFinished = [] {};

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Kind kind_;
    QPixmap from_;
    QPixmap to_;
    QPointer<QWidget> content_;
    MainQueue& queue_;
    double start_;
    TimerHandle frames_;
    bool finished_ = false;
};

// The card beside the desktop's settings while the guided flow waits on a step: what to do,
// the command that does it by hand, the enabling button and the recheck.
class PermissionStepView : public QWidget {
    Q_OBJECT
public:
    struct Environment {
        Pasteboard* pasteboard = nullptr; // the running platform's when null
        MainQueue* queue = nullptr;       // MainQueue::shared() when null
        bool reduceMotion = false;
    };
    PermissionStepView(PermissionFlow& flow, QString backTitle, std::function<void()> onBack, Environment environment,
                       QWidget* parent = nullptr);
    ~PermissionStepView() override;

    PermissionStepModel::State state() const { return state_; }
    bool reopenFailed() const { return reopenFailed_; }
    // Whether the last click on the enabling button has had its answer.
    bool reopenAnswered() const { return reopenAnswered_; }
    QPushButton* recheckButton() const { return recheck_; }
    QPushButton* reopenButton() const { return reopen_; }
    DragSurface* dragSurface() const { return drag_; }
    // The change being drawn, if any.
    CardTransition* transition() const { return transition_; }
    BouncingCheckmark* checkmark() const { return checkmark_; }
    // As tall as its wrapped texts need at its width.
    QSize sizeHint() const override;

private:
    void render();
    QWidget* celebrationBlock();
    QWidget* instructionBlock();
    QWidget* header();
    QWidget* commandTile(const QString& command);

    PermissionFlow& flow_;
    QString backTitle_;
    std::function<void()> onBack_;
    Environment environment_;
    PermissionStepModel::State state_;
    bool reopenFailed_ = false;
    bool reopenAnswered_ = false;
    QVBoxLayout* outer_ = nullptr;
    QPointer<QWidget> content_;
    QPushButton* recheck_ = nullptr;
    QPushButton* reopen_ = nullptr;
    DragSurface* drag_ = nullptr;
    // What the content shows: the celebration or the instructions, of which step.
    using Look = std::pair<bool, PermissionStepModel::Step>;
    QPointer<CardTransition> transition_;
    QPointer<BouncingCheckmark> checkmark_;
    std::optional<Look> shownLook_;
    std::optional<Look> transitionFrom_; // what was on screen when the running change began
    std::optional<double> celebratedAt_;
};

} // namespace pictokey
