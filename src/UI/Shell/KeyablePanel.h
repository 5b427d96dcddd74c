#pragma once
#include "App/Shell/PickerPanelController.h"
#include "UI/Guide/PermissionStepView.h"
#include "UI/Library/PickerViewModel.h"

#include <QPointer>
#include <QWidget>
#include <functional>

class QPropertyAnimation;
class QVBoxLayout;

namespace pictokey {

class AppLocalization;
class MainQueue;
class ShortcutStatus;

// The main panel: one top-level window titled "Pictokey" that shows the library window, the
// permission guide or a permission card. Its close button and Escape run `onClosed`; the
// window is only hidden, never destroyed. Floating keeps it above other windows. Geometry
// crosses from the shell's bottom-left coordinates to Qt's in `toQt` and `fromQt` only.
class KeyablePanel final : public QWidget, public MainPanelWindow {
    Q_OBJECT
public:
    static constexpr int cardTopPadding = 32;

    struct Environment {
        // The library view's stores and services, made at each showing.
        std::function<PickerViewModel::Environment()> libraryEnvironment;
        AppLocalization* localization = nullptr;
        ShortcutStatus* status = nullptr;
        MainQueue* queue = nullptr;
        PermissionStepView::Environment stepEnvironment;

        // The running program's.
        static Environment running();
    };

    explicit KeyablePanel(Environment environment, QWidget* parent = nullptr);
    ~KeyablePanel() override;

    void setContent(MainPanelContent content) override;
    void setLevel(Level level) override;
    void setResizable(bool resizable) override;
    void setMinimumContentSize(Size size) override;
    void setContentSize(Size size) override;
    Size fittingContentSize() override;
    Rect frame() override;
    double titleBarHeight() override;
    void setFrameOrigin(Point origin) override;
    void setFrame(Rect frame, bool animate) override;
    void center() override;
    bool isVisible() override;
    void orderFront(bool activate) override;
    void orderOut() override;
    void setCommands(const QList<PanelCommand>& commands) override;

    Level level() const { return level_; }
    bool isResizable() const { return resizable_; }
    // The view now shown (the library window, the guide or a card); null before any content.
    QWidget* contentView() const { return view_; }
    QWidget* contentContainer() const { return content_; }
    // Y flip between the shell's coordinates (origin bottom-left of the primary screen) and Qt's.
    static QPoint toQt(Point origin, double height, const QRect& primaryGeometry);
    static Point fromQt(const QRect& frame, const QRect& primaryGeometry);

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QWidget* makeView(MainPanelContent& content);
    QList<QAction*> commandActions_;
    void applySizeLimits();
    static QRect primaryGeometry();

    Environment environment_;
    QVBoxLayout* layout_ = nullptr;
    QPointer<QWidget> content_;
    QPointer<QWidget> view_;
    Level level_ = Level::Normal;
    bool resizable_ = true;
    Size minimumContentSize_;
    Size contentSize_;
    QPointer<QPropertyAnimation> animation_;
};

} // namespace pictokey
