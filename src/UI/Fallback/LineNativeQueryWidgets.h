#pragma once
// The native query panel's widgets: the one-line editor whose marked text is
// the input method's composition, the content view with the query line over
// the inline road's candidate list, and the floating window that takes the
// keyboard. Each implements the interface the panel drives.
#include "App/Fallback/LineNativeQueryPanel.h"
#include "UI/Inline/InlinePickerViewModel.h"

#include <QLineEdit>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QToolButton;

namespace pictokey {

class AppLocalization;
class EventPoster;
class InlineCandidateSurface;
class InlinePickerView;
class ShortcutStatus;
class Workspace;

// The editor. Keys replayed into it go to the X server again (pressed physically,
// own-marked) so that the input method sees them as it sees every key; what comes
// back (the input method's composition and commits, keys it hands on) is reported
// to the panel's Editor. Without a poster it takes no replayed key.
class NativeQueryLineEdit final : public QLineEdit, public LineNativeQueryPanel::TextView {
    Q_OBJECT
public:
    struct Options {
        EventPoster* poster = nullptr;
        int32_t ownPid = 0;
        // The program's key code of the window system's scan code of a key; none keeps
        // the key's own Qt code as the guide.
        std::function<std::optional<int64_t>(uint32_t nativeScanCode)> keyCodeOfScanCode;
    };

    static constexpr double width = 135;
    static constexpr double height = 18;
    static constexpr int fontSize = 11;

    explicit NativeQueryLineEdit(Options options, QWidget* parent = nullptr);

    void setEditor(LineNativeQueryPanel::Editor* editor) override { editor_ = editor; }
    QString string() const override;
    std::optional<TextRange> markedRange() const override;
    void setString(const QString& text) override;
    void setEditable(bool editable) override { setReadOnly(!editable); }
    void deleteBackward() override { backspace(); }
    bool handleKey(const KeyEvent& event) override;
    bool answersLater() const override { return options_.poster != nullptr; }

    // The input method last confirmed for this field while it has the focus (the runtime's).
    const std::optional<QString>& confirmedSource() const { return confirmedSource_; }
    void setConfirmedSource(std::optional<QString> source) { confirmedSource_ = std::move(source); }
    const QString& wantedSource() const { return wantedSource_; }
    void setWantedSource(const QString& source) { wantedSource_ = source; }

    // The program's key event of a Qt key event, and whether a system event was behind it.
    KeyEvent keyEventOf(const QKeyEvent& event, bool* carriesSystemEvent) const;

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void standardPress(QKeyEvent* event);

    Options options_;
    LineNativeQueryPanel::Editor* editor_ = nullptr;
    QString preedit_;
    std::optional<QString> confirmedSource_;
    QString wantedSource_;
};

// The content view: editor, count, hint and close button on the first 21 points,
// the candidate list below.
class NativeQueryContentView final : public QWidget, public LineNativeQueryPanel::NativeContent {
    Q_OBJECT
public:
    NativeQueryContentView(NativeQueryLineEdit* editor, ShortcutStatus* shortcutStatus, AppLocalization* localization,
                           QWidget* parent = nullptr);

    void setClose(std::function<void()> close) override { close_ = std::move(close); }
    void setCount(const QString& text) override;
    void setHint(const QString& text) override;
    void setRows(const InlinePanel::Content& content, bool enabled) override;
    double preferredHeight() const override { return preferredHeight_; }
    void setPreferredHeight(double height) override { preferredHeight_ = height; }
    void setNeedsLayout() override;
    QSize sizeHint() const override;

    NativeQueryLineEdit* editor() const { return editor_; }
    QLabel* countLabel() const { return count_; }
    QLabel* hintLabel() const { return hint_; }
    QToolButton* closeButton() const { return closeButton_; }
    InlinePickerView* rows() const { return rows_; }
    InlinePickerViewModel& rowsModel() { return model_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutChildren();

    QPointer<NativeQueryLineEdit> editor_;
    QLabel* count_;
    QLabel* hint_;
    QToolButton* closeButton_;
    InlinePickerViewModel model_;
    InlinePickerView* rows_;
    std::function<void()> close_ = [] {};
    double preferredHeight_ = LineNativeQueryPanel::initialHeight;
};

// The floating window that takes the keyboard; hiding it gives the keyboard back
// to the window named for it.
class NativeQueryPanelWindow final : public QWidget, public LineNativeQueryPanel::NativePanel {
    Q_OBJECT
public:
    NativeQueryPanelWindow(bool translucent, Workspace* workspace);
    ~NativeQueryPanelWindow() override;

    bool acceptsNativeKey() const override { return acceptsNativeKey_; }
    void setAcceptsNativeKey(bool accepts) override;
    void setKeyObservers(std::function<void()> becameKey, std::function<void()> resignedKey) override;
    void setContentView(const std::shared_ptr<LineNativeQueryPanel::NativeContent>& content) override;
    Rect frame() const override;
    void setContentSize(Size size) override;
    void setFrameOrigin(Point origin) override;
    std::optional<Rect> screenVisibleFrame() const override;
    std::optional<uint32_t> windowNumber() const override;
    void setFocusReturnWindow(std::optional<uint32_t> windowNumber) override { focusReturn_ = windowNumber; }

    // Tells the panel the window became key (the runtime calls it once the keyboard is the editor's).
    void notifyBecameKey();
    // Hides it and asks for the keyboard to go back while the panel (or no window) holds it;
    // whether it is hidden and the keyboard is back where it was asked to go.
    void hideAndGiveBack();
    bool isHiddenAndGivenBack() const;
    InlineCandidateSurface* surface() const { return surface_; }
    QWidget* contentWidget() const;

    // The window's content rectangle (screen coordinates, bottom-left origin) for a Qt geometry, and back.
    static Rect screenRect(const QRect& geometry, const QRect& primaryGeometry);
    static QPoint qtPosition(Point origin, double height, const QRect& primaryGeometry);

signals:
    void activationChanged(bool active);

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    bool translucent_;
    Workspace* workspace_;
    bool acceptsNativeKey_ = true;
    bool wasActive_ = false;
    std::optional<uint32_t> focusReturn_;
    bool givingBack_ = false; // the last hide asked for the keyboard to go back
    std::function<void()> becameKey_ = [] {};
    std::function<void()> resignedKey_ = [] {};
    InlineCandidateSurface* surface_ = nullptr;
};

// The panel's widgets as the panel holds them: each goes when its last holder lets it
// go, later on the event loop (never inside one of its own signals), and a window or
// content view going first leaves what it holds for its own holder.
std::shared_ptr<NativeQueryLineEdit> makeNativeQueryLineEdit(NativeQueryLineEdit::Options options);
std::shared_ptr<NativeQueryContentView>
makeNativeQueryContentView(NativeQueryLineEdit* editor, ShortcutStatus* shortcutStatus, AppLocalization* localization);
std::shared_ptr<NativeQueryPanelWindow> makeNativeQueryPanelWindow(bool translucent, Workspace* workspace);

} // namespace pictokey
