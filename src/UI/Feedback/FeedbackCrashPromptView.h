#pragma once
// The small window that offers a crash found after a relaunch: "略過" or "查看回報…".
#include <QWidget>
#include <functional>

class QLabel;
class QPushButton;

namespace pictokey {

class AppLocalization;

class FeedbackCrashPromptView : public QWidget {
    Q_OBJECT

public:
    FeedbackCrashPromptView(AppLocalization* localization, std::function<void()> onReview,
                            std::function<void()> onDismiss, QWidget* parent = nullptr);

    QPushButton* reviewButton() const { return review_; }
    QPushButton* dismissButton() const { return dismiss_; }

private:
    void retranslate();

    QLabel* title_ = nullptr;
    QLabel* message_ = nullptr;
    QLabel* note_ = nullptr;
    QPushButton* dismiss_ = nullptr;
    QPushButton* review_ = nullptr;
};

} // namespace pictokey
