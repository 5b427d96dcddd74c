#pragma once
// The fallback road's candidate panel: the inline road's floating list, shown near the pointer since the
// destination's caret is unknown. It never takes the keyboard: the user goes on typing in the destination, whose
// arrows, Return and Escape reach the keyboard tap.
#include "App/Fallback/LineOwnedComposition.h"
#include "App/Shell/InlinePanel.h"
#include "Data/EmojiItem.h"

#include <QUuid>
#include <functional>
#include <memory>
#include <optional>

namespace pictokey {

class Screens;

// What the panel shows and where its clicks go; written by the coordinator on the main thread.
struct LineOwnedPanelModel {
    std::optional<LineOwnedComposition::Snapshot> snapshot; // absent when no query is shown
    EmojiSearchResult displayMatches;
    // The destination's focused element is unknown (a window whose page is not accessible): it may be a password
    // field, so the typed query is never drawn.
    bool concealsQuery = false;
    std::function<void(int index)> select = [](int) {};
    std::function<void()> closeCandidates = [] {};
    // The epoch and revision of the view that was clicked, so a click on a view that changed since does nothing.
    std::function<void(const LineOwnedComposition::Candidate&, const QUuid& epoch, int revision)> confirmCandidate =
        [](const LineOwnedComposition::Candidate&, const QUuid&, int) {};

    // The list: empty unless an editing query is shown.
    InlinePanel::Content content() const;
};

class LineOwnedPanel {
public:
    using Factory = std::function<std::unique_ptr<InlinePanel>()>;
    LineOwnedPanel(LineOwnedPanelModel& model, Factory makePanel, Screens& screens);
    ~LineOwnedPanel();

    // Makes the window on first use, fits it to the list and places it: at the pointer when it was hidden, keeping
    // its top edge while shown. Shown without activating the program.
    void show();
    // Orders it out; the window is kept for the rest of the run.
    void hide();
    bool isVisible() const;

private:
    LineOwnedPanelModel& model_;
    Factory makePanel_;
    Screens& screens_;
    std::unique_ptr<InlinePanel> panel_;
    Point origin_;
    Size size_;
};

} // namespace pictokey
