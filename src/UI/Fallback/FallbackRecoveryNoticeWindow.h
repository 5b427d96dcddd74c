#pragma once
#include "App/Fallback/FallbackRecoveryNotice.h"

#include <QPoint>
#include <QWidget>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace pictokey {

// The recovery notice: a small floating window near the pointer that can be clicked but never takes the
// keyboard, so the user keeps typing where they were.
class FallbackRecoveryNoticeWindow : public QWidget, public FallbackRecoveryNoticeShowing {
    Q_OBJECT
public:
    FallbackRecoveryNoticeWindow();
    ~FallbackRecoveryNoticeWindow() override;

    void showNotice(FallbackRecoveryNotice& notice) override;
    void hideNotice() override;

    static constexpr int noticeWidth = 320;
    // The top-left corner for a window of `size` near `pointer`, inside `area` with a margin (Qt's coordinates).
    static QPoint placement(const QPoint& pointer, const QSize& size, const QRect& area);

    QLabel* messageLabel() const { return message_; }
    QList<QPushButton*> copyButtons() const { return copyButtons_; }
    QPushButton* restoreButton() const { return restore_; }
    QPushButton* dismissButton() const { return dismiss_; }

private:
    void rebuild();
    QPushButton* makeButton(const QString& text);

    FallbackRecoveryNotice* notice_ = nullptr;
    QLabel* message_ = nullptr;
    QWidget* texts_ = nullptr;
    QVBoxLayout* textsLayout_ = nullptr;
    QList<QPushButton*> copyButtons_;
    QPushButton* restore_ = nullptr;
    QPushButton* dismiss_ = nullptr;
};

} // namespace pictokey
