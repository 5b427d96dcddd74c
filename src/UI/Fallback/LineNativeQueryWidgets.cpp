#include "UI/Fallback/LineNativeQueryWidgets.h"

#include "App/Fallback/LineNativeQueryEditor.h"
#include "App/Fallback/UnifiedEventMutations.h"
#include "Data/L10n.h"
#include "Platform/EventPoster.h"
#include "Platform/Workspace.h"
#include "UI/Common/Style.h"
#include "UI/Inline/InlineCandidateSurface.h"
#include "UI/Inline/InlinePickerView.h"

#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

using namespace Qt::StringLiterals;

namespace pictokey {

namespace {

using Selector = LineNativeQueryPanel::Selector;

// The program's key code of a Qt key, for key events the window system did not make.
int64_t keyCodeOfQtKey(int key, const QString& text)
{
    switch (key) {
    case Qt::Key_Return: return KeyCode::Return;
    case Qt::Key_Enter: return KeyCode::KeypadEnter;
    case Qt::Key_Escape: return KeyCode::Escape;
    case Qt::Key_Up: return KeyCode::UpArrow;
    case Qt::Key_Down: return KeyCode::DownArrow;
    case Qt::Key_Left: return KeyCode::LeftArrow;
    case Qt::Key_Right: return KeyCode::RightArrow;
    case Qt::Key_Backspace: return KeyCode::Delete;
    case Qt::Key_Delete: return KeyCode::ForwardDelete;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return KeyCode::Tab;
    case Qt::Key_Home: return KeyCode::Home;
    case Qt::Key_End: return KeyCode::End;
    case Qt::Key_PageUp: return KeyCode::PageUp;
    case Qt::Key_PageDown: return KeyCode::PageDown;
    case Qt::Key_Space: return KeyCode::Space;
    case Qt::Key_Shift: return KeyCode::Shift;
    case Qt::Key_Control: return KeyCode::Command; // the X Control key has the Command role
    case Qt::Key_Alt: return KeyCode::Option;
    case Qt::Key_Meta: return KeyCode::Control;
    case Qt::Key_CapsLock: return KeyCode::CapsLock;
    default: break;
    }
    if (!text.isEmpty()) {
        if (const auto stroke = UsKeyboardLayout::keyFor(text.front()))
            return stroke->keyCode;
    }
    if (key >= 0x20 && key < 0x7F) {
        if (const auto stroke = UsKeyboardLayout::keyFor(QChar(key).toLower()))
            return stroke->keyCode;
    }
    return KeyCode::Space;
}

EventFlags flagsOf(Qt::KeyboardModifiers modifiers)
{
    EventFlags flags = 0;
    if (modifiers & Qt::ShiftModifier)
        flags |= EventFlag::Shift;
    if (modifiers & Qt::ControlModifier)
        flags |= EventFlag::Command;
    if (modifiers & Qt::AltModifier)
        flags |= EventFlag::Option;
    if (modifiers & Qt::MetaModifier)
        flags |= EventFlag::Control;
    if (modifiers & Qt::KeypadModifier)
        flags |= EventFlag::NumericPad;
    return flags;
}

QRect primaryGeometry()
{
    const QScreen* primary = QGuiApplication::primaryScreen();
    return primary ? primary->geometry() : QRect();
}

// Lets a widget go later on the event loop, and only while it is still there.
template <class T> std::shared_ptr<T> heldLater(T* widget, std::function<void(T*)> before = {})
{
    const QPointer<T> guard(widget);
    return std::shared_ptr<T>(widget, [guard, before](T*) {
        if (!guard)
            return;
        if (before)
            before(guard.data());
        guard->hide();
        guard->setParent(nullptr);
        guard->deleteLater();
    });
}

} // namespace

// Editor

NativeQueryLineEdit::NativeQueryLineEdit(Options options, QWidget* parent)
    : QLineEdit(parent), options_(std::move(options))
{
    setFrame(false);
    setFont(Style::systemFont(fontSize, QFont::DemiBold));
    setTextMargins(0, 0, 0, 0);
    setContentsMargins(0, 0, 0, 0);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    setContextMenuPolicy(Qt::NoContextMenu); // every change comes through keys and the input method
    setDragEnabled(false);
    setAcceptDrops(false);
    setAutoFillBackground(false);
    setStyleSheet(u"QLineEdit { background: transparent; border: none; padding: 0px; }"_s);
    setFocusPolicy(Qt::StrongFocus);
    resize(int(width), int(height));
}

QString NativeQueryLineEdit::string() const
{
    if (preedit_.isEmpty())
        return text();
    return QString(text()).insert(cursorPosition(), preedit_);
}

std::optional<TextRange> NativeQueryLineEdit::markedRange() const
{
    if (preedit_.isEmpty())
        return std::nullopt;
    return TextRange{cursorPosition(), preedit_.size()};
}

void NativeQueryLineEdit::setString(const QString& text)
{
    preedit_.clear(); // setting the text drops the composition
    setText(text);
}

bool NativeQueryLineEdit::handleKey(const KeyEvent& event)
{
    if (!options_.poster)
        return false;
    KeyEvent key = event;
    key.targetPid = options_.ownPid;
    return UnifiedEventMutations::postPhysical(*options_.poster, key, options_.ownPid);
}

KeyEvent NativeQueryLineEdit::keyEventOf(const QKeyEvent& event, bool* carriesSystemEvent) const
{
    KeyEvent key;
    std::optional<int64_t> code;
    if (event.nativeScanCode() != 0 && options_.keyCodeOfScanCode)
        code = options_.keyCodeOfScanCode(event.nativeScanCode());
    if (carriesSystemEvent)
        *carriesSystemEvent = code.has_value();
    key.keyCode = code ? *code : keyCodeOfQtKey(event.key(), event.text());
    const bool press = event.type() == QEvent::KeyPress;
    key.flags = flagsOf(event.modifiers());
    if (const EventFlags role = LineNativeQueryPanel::Editor::modifierFlag(key.keyCode)) {
        key.type = EventType::FlagsChanged;
        key.flags = press ? (key.flags | role) : (key.flags & ~role);
    } else {
        key.type = press ? EventType::KeyDown : EventType::KeyUp;
    }
    key.autorepeat = event.isAutoRepeat();
    key.text = event.text();
    key.targetPid = options_.ownPid;
    return key;
}

bool NativeQueryLineEdit::event(QEvent* event)
{
    // Tab has no meaning of its own here: it goes through the key handling, not the focus chain.
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Tab || key == Qt::Key_Backtab) {
            keyPressEvent(static_cast<QKeyEvent*>(event));
            return true;
        }
    }
    return QLineEdit::event(event);
}

void NativeQueryLineEdit::standardPress(QKeyEvent* event)
{
    if (!editor_) {
        QLineEdit::keyPressEvent(event);
        return;
    }
    const bool plain = !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
    const bool unshifted = plain && !(event->modifiers() & Qt::ShiftModifier);
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (plain) {
            editor_->doCommand(Selector::InsertNewline);
            return;
        }
        break;
    case Qt::Key_Escape: editor_->doCommand(Selector::CancelOperation); return;
    case Qt::Key_Up:
        if (unshifted) {
            editor_->doCommand(Selector::MoveUp);
            return;
        }
        break;
    case Qt::Key_Down:
        if (unshifted) {
            editor_->doCommand(Selector::MoveDown);
            return;
        }
        break;
    case Qt::Key_Backspace:
        if (unshifted) {
            editor_->doCommand(Selector::DeleteBackward);
            return;
        }
        break;
    default: break;
    }
    editor_->doCommand(Selector::Other, [this, event] { QLineEdit::keyPressEvent(event); });
}

void NativeQueryLineEdit::keyPressEvent(QKeyEvent* event)
{
    event->accept();
    if (!editor_) {
        QLineEdit::keyPressEvent(event);
        return;
    }
    bool carries = false;
    const KeyEvent key = keyEventOf(*event, &carries);
    editor_->keyArrived(key, carries, [this, event] { standardPress(event); });
}

void NativeQueryLineEdit::keyReleaseEvent(QKeyEvent* event)
{
    event->accept();
    if (!editor_) {
        QLineEdit::keyReleaseEvent(event);
        return;
    }
    bool carries = false;
    const KeyEvent key = keyEventOf(*event, &carries);
    editor_->keyArrived(key, carries, [this, event] { QLineEdit::keyReleaseEvent(event); });
}

void NativeQueryLineEdit::inputMethodEvent(QInputMethodEvent* event)
{
    const bool changes = !event->commitString().isEmpty() || !event->preeditString().isEmpty() || !preedit_.isEmpty()
        || event->replacementLength() != 0;
    const auto apply = [this, event] {
        QLineEdit::inputMethodEvent(event);
        preedit_ = event->preeditString();
    };
    if (!editor_ || !changes) {
        apply(); // an update of the composition's look, or no one listening
        return;
    }
    using Kind = LineNativeQueryPanel::Diagnostic::Kind;
    const Kind kind = !event->commitString().isEmpty() ? Kind::InsertText
        : !event->preeditString().isEmpty()            ? Kind::SetMarkedText
                                                       : Kind::UnmarkText;
    editor_->textInput(kind, apply);
}

void NativeQueryLineEdit::focusOutEvent(QFocusEvent* event)
{
    confirmedSource_.reset();
    QLineEdit::focusOutEvent(event);
}

// Content view

NativeQueryContentView::NativeQueryContentView(NativeQueryLineEdit* editor, ShortcutStatus* shortcutStatus,
                                               AppLocalization* localization, QWidget* parent)
    : QWidget(parent), editor_(editor), model_(shortcutStatus, localization)
{
    setFocusPolicy(Qt::NoFocus);
    resize(int(LineNativeQueryPanel::contentWidth), int(LineNativeQueryPanel::initialHeight));
    editor->setParent(this);
    count_ = new QLabel(this);
    count_->setFont(Style::systemFont(9, QFont::Medium));
    Style::setForeground(count_, Style::Role::Secondary);
    hint_ = new QLabel(LineNativeQueryPanel::keyboardHint, this);
    hint_->setFont(Style::systemFont(9));
    Style::setForeground(hint_, Style::Role::Tertiary);
    closeButton_ = new QToolButton(this);
    closeButton_->setFocusPolicy(Qt::NoFocus);
    closeButton_->setAutoRaise(true);
    Style::setSymbolIcon(closeButton_, u"xmark"_s, 9, Style::Role::Secondary);
    closeButton_->setIconSize(QSize(9, 9));
    closeButton_->setAccessibleName(L10n::tr(u"關閉建議"_s));
    closeButton_->setToolTip(L10n::tr(u"關閉建議"_s));
    connect(closeButton_, &QToolButton::clicked, this, [this] {
        const auto close = close_;
        close();
    });
    rows_ = new InlinePickerView(&model_, this);
    layoutChildren();
}

void NativeQueryContentView::setCount(const QString& text)
{
    count_->setText(text);
}

void NativeQueryContentView::setHint(const QString& text)
{
    hint_->setText(text);
}

void NativeQueryContentView::setRows(const InlinePanel::Content& content, bool enabled)
{
    model_.setContent(content);
    rows_->setEnabled(enabled);
}

void NativeQueryContentView::setNeedsLayout()
{
    updateGeometry();
    layoutChildren();
}

QSize NativeQueryContentView::sizeHint() const
{
    return QSize(int(LineNativeQueryPanel::contentWidth), int(std::lround(preferredHeight_)));
}

void NativeQueryContentView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutChildren();
}

void NativeQueryContentView::layoutChildren()
{
    // Top-left origin: the query line takes the first 21 points, the list the rest.
    if (editor_ && editor_->parentWidget() == this)
        editor_->setGeometry(11, 5, 130, 18);
    count_->setGeometry(145, 7, 22, 13);
    hint_->setGeometry(169, 7, 60, 13);
    closeButton_->setGeometry(228, 6, 14, 14);
    rows_->setGeometry(0, 21, width(), std::max(height() - 21, 0));
}

// Window

NativeQueryPanelWindow::NativeQueryPanelWindow(bool translucent, Workspace* workspace)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), translucent_(translucent),
      workspace_(workspace)
{
    setWindowTitle(u"Pictokey query"_s);
    if (translucent)
        setAttribute(Qt::WA_TranslucentBackground);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

NativeQueryPanelWindow::~NativeQueryPanelWindow() = default;

void NativeQueryPanelWindow::setAcceptsNativeKey(bool accepts)
{
    if (accepts == acceptsNativeKey_)
        return;
    acceptsNativeKey_ = accepts;
    setAttribute(Qt::WA_ShowWithoutActivating, !accepts);
    setWindowFlag(Qt::WindowDoesNotAcceptFocus, !accepts);
}

void NativeQueryPanelWindow::setKeyObservers(std::function<void()> becameKey, std::function<void()> resignedKey)
{
    becameKey_ = std::move(becameKey);
    resignedKey_ = std::move(resignedKey);
}

QWidget* NativeQueryPanelWindow::contentWidget() const
{
    return surface_ ? surface_->content() : nullptr;
}

void NativeQueryPanelWindow::setContentView(const std::shared_ptr<LineNativeQueryPanel::NativeContent>& content)
{
    if (surface_) {
        // The content belongs to its holder: it leaves with the surface taken out.
        if (QWidget* old = surface_->content()) {
            old->hide();
            old->setParent(nullptr);
        }
        layout()->removeWidget(surface_);
        surface_->hide();
        surface_->deleteLater();
        surface_ = nullptr;
    }
    auto* widget = dynamic_cast<QWidget*>(content.get());
    if (!widget)
        return;
    surface_ = new InlineCandidateSurface(widget, translucent_, this);
    layout()->addWidget(surface_);
    widget->show();
}

Rect NativeQueryPanelWindow::screenRect(const QRect& geometry, const QRect& primary)
{
    const double y = primary.y() + primary.height() - (geometry.y() + geometry.height());
    return Rect(geometry.x() - primary.x(), y, geometry.width(), geometry.height());
}

QPoint NativeQueryPanelWindow::qtPosition(Point origin, double height, const QRect& primary)
{
    const double top = primary.y() + primary.height() - (origin.y + height);
    return QPoint(int(std::lround(origin.x + primary.x())), int(std::lround(top)));
}

Rect NativeQueryPanelWindow::frame() const
{
    return screenRect(geometry(), primaryGeometry());
}

void NativeQueryPanelWindow::setContentSize(Size size)
{
    // The upper edge in Qt's coordinates moves with the lower-left origin: keep the origin.
    const Rect before = frame();
    setFixedSize(int(std::lround(size.width)), int(std::lround(size.height)));
    move(qtPosition(before.origin, size.height, primaryGeometry()));
}

void NativeQueryPanelWindow::setFrameOrigin(Point origin)
{
    move(qtPosition(origin, height(), primaryGeometry()));
}

std::optional<Rect> NativeQueryPanelWindow::screenVisibleFrame() const
{
    const QScreen* on = screen();
    if (!on)
        on = QGuiApplication::primaryScreen();
    if (!on)
        return std::nullopt;
    return screenRect(on->availableGeometry(), primaryGeometry());
}

std::optional<uint32_t> NativeQueryPanelWindow::windowNumber() const
{
    if (!testAttribute(Qt::WA_WState_Created))
        return std::nullopt;
    return uint32_t(winId());
}

void NativeQueryPanelWindow::notifyBecameKey()
{
    if (acceptsNativeKey_) {
        const auto becameKey = becameKey_;
        becameKey();
    }
}

void NativeQueryPanelWindow::hideAndGiveBack()
{
    // Only a keyboard the panel holds (or that no window holds) goes back: after the user clicked
    // another window, what they type next belongs there, not in the window the panel came from.
    givingBack_ = false;
    if (focusReturn_ && workspace_) {
        const std::optional<uint32_t> active = workspace_->activeWindowNumber();
        givingBack_ = !active || active == focusReturn_ || (isVisible() && active == windowNumber());
    }
    hide();
    if (givingBack_)
        workspace_->activateWindow(*focusReturn_);
}

bool NativeQueryPanelWindow::isHiddenAndGivenBack() const
{
    if (isVisible() || isActiveWindow())
        return false;
    if (!givingBack_)
        return true;
    return workspace_->activeWindowNumber() == focusReturn_;
}

bool NativeQueryPanelWindow::event(QEvent* event)
{
    if (event->type() == QEvent::WindowActivate) {
        if (acceptsNativeKey_) {
            wasActive_ = true;
            emit activationChanged(true);
        }
    } else if (event->type() == QEvent::WindowDeactivate) {
        // Only a window that had the keyboard can lose it.
        if (wasActive_) {
            wasActive_ = false;
            emit activationChanged(false);
            const auto resignedKey = resignedKey_;
            resignedKey();
        }
    }
    return QWidget::event(event);
}

void NativeQueryPanelWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (!translucent_)
        setMask(InlineCandidateSurface::roundedRegion(size()));
}

// Holders

std::shared_ptr<NativeQueryLineEdit> makeNativeQueryLineEdit(NativeQueryLineEdit::Options options)
{
    return heldLater(
        new NativeQueryLineEdit(std::move(options)),
        std::function<void(NativeQueryLineEdit*)>([](NativeQueryLineEdit* edit) { edit->setEditor(nullptr); }));
}

std::shared_ptr<NativeQueryContentView>
makeNativeQueryContentView(NativeQueryLineEdit* editor, ShortcutStatus* shortcutStatus, AppLocalization* localization)
{
    const QPointer<NativeQueryLineEdit> held(editor);
    return heldLater(new NativeQueryContentView(editor, shortcutStatus, localization),
                     std::function<void(NativeQueryContentView*)>([held](NativeQueryContentView* view) {
                         // The editor has a holder of its own.
                         if (held && held->parentWidget() == view) {
                             held->hide();
                             held->setParent(nullptr);
                         }
                     }));
}

std::shared_ptr<NativeQueryPanelWindow> makeNativeQueryPanelWindow(bool translucent, Workspace* workspace)
{
    return heldLater(new NativeQueryPanelWindow(translucent, workspace),
                     std::function<void(NativeQueryPanelWindow*)>(
                         [](NativeQueryPanelWindow* window) { window->setContentView(nullptr); }));
}

} // namespace pictokey
