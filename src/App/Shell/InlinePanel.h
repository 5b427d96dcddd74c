#pragma once
#include "Data/EmojiItem.h"
#include "Platform/Geometry.h"

#include <QString>
#include <functional>

namespace pictokey {

// The inline candidate panel as the application delegate drives it: a
// floating list at the caret that never takes focus from the destination.
// The views implement it; the program hands one in. Main thread.
class InlinePanel {
public:
    // What the list shows, and where its clicks go.
    struct Content {
        QString query; // without the trigger
        // A query typed where the program cannot tell a password field: the header shows the
        // trigger alone, never what was typed (query is left empty then).
        bool queryConcealed = false;
        int selectedIndex = 0;
        EmojiSearchResult matches;
        std::function<void(const EmojiItem&)> onChoose;
        std::function<void()> onClose;
        bool usesGlobalKeyboard = true; // arrows and Return arrive through the keyboard tap
        // The tap may take the arrows and Return now (an input method that composes, or
        // may be composing, keeps them): without it the user must click.
        bool keyboardNavigates = true;
        bool showsHeader = true;
    };

    static constexpr double contentWidth = 248;

    virtual ~InlinePanel() = default;
    // Replaces the list the panel shows.
    virtual void setContent(const Content& content) = 0;
    // The height the list needs at its width.
    virtual double fittingHeight() const = 0;
    virtual void resize(Size size) = 0;
    // Screen coordinates: the panel's bottom-left corner, y upwards.
    virtual void move(Point origin) = 0;
    // Shows it above other windows without activating the program.
    virtual void orderFrontRegardless() = 0;
    virtual void orderOut() = 0;
    virtual bool isVisible() const = 0;
};

} // namespace pictokey
