#pragma once
#include "App/Shell/ShortcutStatus.h"
#include "UI/Guide/ConfettiView.h"

#include <QPointer>
#include <QWidget>
#include <functional>

class QPushButton;
class QVBoxLayout;

namespace pictokey {

class MainQueue;

// The card that closes the guided flow: whether the shortcut works, "try it" as the default
// action, and a burst of confetti once everything is set (started when the card turns so).
class PermissionDoneView : public QWidget {
    Q_OBJECT
public:
    static constexpr int confettiSeed = 7;
    static constexpr int confettiCount = 90;

    PermissionDoneView(ShortcutStatus& status, MainQueue& queue, std::function<void()> onPractice,
                       std::function<void()> onClose, QWidget* parent = nullptr);

    bool allSet() const { return allSet_; }
    QPushButton* practiceButton() const { return practice_; }
    QPushButton* closeButton() const { return close_; }
    ConfettiView* confetti() const { return confetti_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Again only when the readiness changed, unless `always` (a change of language).
    void render(bool always);

    ShortcutStatus& status_;
    MainQueue& queue_;
    std::function<void()> onPractice_;
    std::function<void()> onClose_;
    bool allSet_ = false;
    QVBoxLayout* outer_ = nullptr;
    QPointer<QWidget> content_;
    QPushButton* practice_ = nullptr;
    QPushButton* close_ = nullptr;
    QPointer<ConfettiView> confetti_;
};

} // namespace pictokey
