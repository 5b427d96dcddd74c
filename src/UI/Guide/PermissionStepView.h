#pragma once
#include "App/Shell/PermissionFlow.h"
#include "UI/Guide/PermissionStepModel.h"

#include <QPointer>
#include <QWidget>
#include <functional>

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
    QPushButton* recheckButton() const { return recheck_; }
    QPushButton* reopenButton() const { return reopen_; }
    DragSurface* dragSurface() const { return drag_; }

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
    QVBoxLayout* outer_ = nullptr;
    QPointer<QWidget> content_;
    QPushButton* recheck_ = nullptr;
    QPushButton* reopen_ = nullptr;
    DragSurface* drag_ = nullptr;
};

} // namespace pictokey
