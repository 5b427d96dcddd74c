#include "UI/Shell/QtApplicationControl.h"

#include "Data/AppPreferences.h"
#include "Foundation/Log.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QImage>
#include <QImageReader>
#include <QKeySequence>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QWidget>

using namespace Qt::StringLiterals;

namespace pictokey {

namespace {

// Calls back for every top-level widget about to be shown.
class ShowWatcher final : public QObject {
public:
    explicit ShowWatcher(std::function<void(QWidget*)> shown) : shown_(std::move(shown)) { }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && watched->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(watched);
            if (widget->isWindow())
                shown_(widget);
        }
        return false;
    }

private:
    std::function<void(QWidget*)> shown_;
};

} // namespace

QtApplicationControl::QtApplicationControl(TaskbarHint taskbarHint)
    : taskbarHint_(std::move(taskbarHint)), menu_(std::make_unique<QMenu>())
{
    if (taskbarHint_ && qApp) {
        showWatcher_ = std::make_unique<ShowWatcher>([this](QWidget* window) { applyTaskbarHint(window); });
        qApp->installEventFilter(showWatcher_.get());
    }
}

QtApplicationControl::~QtApplicationControl()
{
    if (showWatcher_ && qApp)
        qApp->removeEventFilter(showWatcher_.get());
    if (tray_)
        tray_->hide();
}

bool QtApplicationControl::isOwnPanel(const QWidget* window)
{
    if (!window || !window->isWindow() || qobject_cast<const QMenu*>(window))
        return false;
    const Qt::WindowType type = window->windowType();
    if (type != Qt::Window && type != Qt::Dialog)
        return false;
    // The tray icon's embedded window bypasses the window manager, as popups of the program's own do.
    const Qt::WindowFlags flags = window->windowFlags();
    if (flags.testFlag(Qt::BypassWindowManagerHint) || flags.testFlag(Qt::X11BypassWindowManagerHint)
        || window->inherits("QSystemTrayIconSys"))
        return false;
    return !window->testAttribute(Qt::WA_DontShowOnScreen);
}

void QtApplicationControl::applyTaskbarHint(QWidget* window) const
{
    if (taskbarHint_ && isOwnPanel(window))
        taskbarHint_(window, policy_ == ActivationPolicy::Accessory);
}

void QtApplicationControl::setActivationPolicy(ActivationPolicy policy)
{
    policy_ = policy;
    // Windows not on screen get it when they are shown. Nothing is hidden, re-shown or retyped.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible())
            applyTaskbarHint(window);
    }
}

QPalette QtApplicationControl::lightPalette()
{
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(0xf5, 0xf5, 0xf5));
    palette.setColor(QPalette::WindowText, QColor(0x1d, 0x1d, 0x1f));
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::AlternateBase, QColor(0xee, 0xee, 0xee));
    palette.setColor(QPalette::Text, QColor(0x1d, 0x1d, 0x1f));
    palette.setColor(QPalette::Button, QColor(0xf0, 0xf0, 0xf0));
    palette.setColor(QPalette::ButtonText, QColor(0x1d, 0x1d, 0x1f));
    palette.setColor(QPalette::Highlight, QColor(0x0a, 0x84, 0xff));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::ToolTipBase, Qt::white);
    palette.setColor(QPalette::ToolTipText, QColor(0x1d, 0x1d, 0x1f));
    palette.setColor(QPalette::PlaceholderText, QColor(0x86, 0x86, 0x8b));
    return palette;
}

QPalette QtApplicationControl::darkPalette()
{
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(0x2a, 0x2a, 0x2c));
    palette.setColor(QPalette::WindowText, QColor(0xf5, 0xf5, 0xf7));
    palette.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x20));
    palette.setColor(QPalette::AlternateBase, QColor(0x32, 0x32, 0x34));
    palette.setColor(QPalette::Text, QColor(0xf5, 0xf5, 0xf7));
    palette.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3c));
    palette.setColor(QPalette::ButtonText, QColor(0xf5, 0xf5, 0xf7));
    palette.setColor(QPalette::Highlight, QColor(0x0a, 0x84, 0xff));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::ToolTipBase, QColor(0x3a, 0x3a, 0x3c));
    palette.setColor(QPalette::ToolTipText, QColor(0xf5, 0xf5, 0xf7));
    palette.setColor(QPalette::PlaceholderText, QColor(0x98, 0x98, 0x9d));
    return palette;
}

void QtApplicationControl::applyAppearance(AppAppearanceMode mode)
{
    // Compared by stored text, which stays the same whatever the cases are called.
    const QString name = toString(mode);
    if (name == u"light"_s)
        QApplication::setPalette(lightPalette());
    else if (name == u"dark"_s)
        QApplication::setPalette(darkPalette());
    else
        QApplication::setPalette(QPalette()); // no role of its own: the desktop's theme applies, and its changes
    if (tray_)
        tray_->setIcon(makeStatusIcon(QApplication::palette()));
}

void QtApplicationControl::activate()
{
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible() && !qobject_cast<QMenu*>(window)) {
            window->raise();
            window->activateWindow();
        }
    }
}

void QtApplicationControl::terminate()
{
    // Queued, so the caller returns before the shutdown runs. exit(), not quit(): quit() first asks
    // every window to close and gives up when one refuses, as the panels do (closing hides them).
    QMetaObject::invokeMethod(
        qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}

QIcon QtApplicationControl::makeStatusIcon(const QPalette& palette)
{
    // The program's own icon, drawn from its vector picture at each size a tray asks for (no scaled bitmap). Its
    // tile is coloured, so it reads on light and dark panels alike; on a dark panel a faint light edge keeps the
    // tile's dark lower half apart from the panel.
    const bool darkPanel = palette.color(QPalette::Window).lightness() < 128;
    QIcon icon;
    for (int size : statusIconSizes) {
        QImageReader reader(programIconPath);
        reader.setScaledSize(QSize(size, size));
        QImage image = reader.read();
        if (image.isNull()) {
            image = QImage(size, size, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
        }
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        if (darkPanel) {
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            // The tile's square in the picture's own measures (8 to 120 of 128, corners of 26).
            const qreal unit = size / 128.0;
            const qreal pen = qMax<qreal>(1.0, size / 32.0);
            const QRectF tile =
                QRectF(8 * unit, 8 * unit, 112 * unit, 112 * unit).adjusted(-pen / 2, -pen / 2, pen / 2, pen / 2);
            painter.setPen(QPen(QColor(255, 255, 255, 90), pen));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(tile, 26 * unit + pen / 2, 26 * unit + pen / 2);
        }
        icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

bool QtApplicationControl::installStatusItem(const QString& tooltip)
{
    // Made and shown even with no tray yet: Qt embeds it in a tray that appears later.
    const bool trayPresent = QSystemTrayIcon::isSystemTrayAvailable();
    if (!trayPresent)
        Log(u"startup"_s).write(u"no-tray"_s, {{u"waiting"_s, u"true"_s}});
    if (!tray_)
        tray_ = std::make_unique<QSystemTrayIcon>();
    tray_->setIcon(makeStatusIcon(QApplication::palette()));
    tray_->setToolTip(tooltip);
    tray_->setContextMenu(menu_.get());
    // A click (not only the context button) opens the menu, as the tray items of other programs do.
    // Qt calls a press a double click when it comes within the double-click time of the last press on
    // the icon, even when that press opened the menu and an item was chosen since: it is a click all
    // the same.
    QObject::connect(
        tray_.get(), &QSystemTrayIcon::activated, tray_.get(), [this](QSystemTrayIcon::ActivationReason reason) {
            const bool click = reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick;
            if (click && menu_ && !menu_->isVisible())
                menu_->popup(QCursor::pos());
        });
    tray_->show();
    return trayPresent;
}

std::unique_ptr<QMenu> QtApplicationControl::buildMenu(const QList<StatusMenuItem>& items)
{
    auto menu = std::make_unique<QMenu>();
    for (const StatusMenuItem& item : items) {
        if (item.separator) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(item.title);
        action->setEnabled(bool(item.action));
        if (!item.shortcut.isEmpty())
            action->setShortcut(QKeySequence(item.shortcut, QKeySequence::PortableText));
        if (item.action)
            QObject::connect(action, &QAction::triggered, menu.get(), item.action);
    }
    return menu;
}

void QtApplicationControl::setStatusMenu(const QList<StatusMenuItem>& items)
{
    std::unique_ptr<QMenu> menu = buildMenu(items);
    // An open menu is never replaced under the user's pointer: the newest picture waits for it to close.
    if (menu_ && menu_->isVisible()) {
        pendingMenu_ = std::move(menu);
        return;
    }
    pendingMenu_.reset();
    swapMenu(std::move(menu));
}

void QtApplicationControl::swapMenu(std::unique_ptr<QMenu> menu)
{
    std::unique_ptr<QMenu> previous = std::move(menu_);
    menu_ = std::move(menu);
    // Queued: the menu is still closing when it says it is about to hide.
    QObject::connect(menu_.get(), &QMenu::aboutToHide, menu_.get(), [this] {
        QMetaObject::invokeMethod(
            menu_.get(), [this] { applyPendingMenu(); }, Qt::QueuedConnection);
    });
    if (tray_)
        tray_->setContextMenu(menu_.get());
    if (previous)
        previous.release()->deleteLater();
}

void QtApplicationControl::applyPendingMenu()
{
    if (pendingMenu_ && !menu_->isVisible())
        swapMenu(std::move(pendingMenu_));
}

} // namespace pictokey
