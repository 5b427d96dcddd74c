#include "Platform/Linux/LinuxScreens.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

namespace pictokey {

namespace {

Rect toRect(const QRect& r)
{
    return Rect(r.x(), r.y(), r.width(), r.height());
}

bool haveScreens()
{
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) && QGuiApplication::primaryScreen();
}

} // namespace

LinuxScreens::LinuxScreens(FocusLocator focusLocator) : focusLocator_(std::move(focusLocator)) { }

Rect LinuxScreens::fromRoot(const Rect& rootRect, const Rect& primary)
{
    const Rect r = rootRect.standardized();
    return Rect(r.x() - primary.x(), primary.maxY() - r.maxY(), r.width(), r.height());
}

Point LinuxScreens::fromRoot(const Point& p, const Rect& primary)
{
    return Point{p.x - primary.x(), primary.maxY() - p.y};
}

Point LinuxScreens::accessibilityOrigin()
{
    if (!haveScreens())
        return Point{};
    const QRect primary = QGuiApplication::primaryScreen()->geometry();
    return Point{double(primary.x()), double(primary.y())};
}

QList<Screen> LinuxScreens::screens()
{
    QList<Screen> result;
    if (!haveScreens())
        return result;
    QScreen* primaryScreen = QGuiApplication::primaryScreen();
    const Rect primary = toRect(primaryScreen->geometry());
    QList<QScreen*> ordered{primaryScreen};
    for (QScreen* screen : QGuiApplication::screens()) {
        if (screen != primaryScreen)
            ordered.append(screen);
    }
    for (QScreen* screen : ordered) {
        Screen s;
        s.name = screen->name();
        s.frame = fromRoot(toRect(screen->geometry()), primary);
        s.visibleFrame = fromRoot(toRect(screen->availableGeometry()), primary);
        s.backingScaleFactor = screen->devicePixelRatio();
        result.append(s);
    }
    return result;
}

std::optional<Screen> LinuxScreens::mainScreen()
{
    const QList<Screen> all = screens();
    if (all.isEmpty())
        return std::nullopt;
    // One screen has the focus whatever window holds it: no need to ask where that window is.
    if (all.size() > 1 && focusLocator_) {
        if (auto centre = focusLocator_()) {
            const Rect primary = toRect(QGuiApplication::primaryScreen()->geometry());
            const Point p = fromRoot(*centre, primary);
            for (const Screen& s : all) {
                if (s.frame.contains(p))
                    return s;
            }
        }
    }
    return all.first();
}

Point LinuxScreens::mouseLocation()
{
    if (!haveScreens())
        return Point{};
    const QPoint p = QCursor::pos();
    return fromRoot(Point{double(p.x()), double(p.y())}, toRect(QGuiApplication::primaryScreen()->geometry()));
}

} // namespace pictokey
