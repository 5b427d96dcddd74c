#pragma once
#include "Platform/Geometry.h"

#include <QList>
#include <QString>
#include <optional>

namespace pictokey {

// Screen geometry with the origin at the bottom-left corner of the primary
// screen and y growing upwards.
struct Screen {
    QString name;
    Rect frame;
    Rect visibleFrame; // without menu bar and panels
    double backingScaleFactor = 1.0;
    bool operator==(const Screen&) const = default;
};

class Screens {
public:
    virtual ~Screens() = default;
    // The system's order: the primary screen (origin 0,0) first.
    virtual QList<Screen> screens() = 0;
    // The screen with the keyboard focus; nothing when there is no screen.
    virtual std::optional<Screen> mainScreen() = 0;
    virtual Point mouseLocation() = 0;
};

} // namespace pictokey
