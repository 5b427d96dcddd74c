#pragma once
#include "App/Shell/InlinePanel.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

namespace pictokey {

// The window the main panel is drawn in; the views implement it.
class MainPanelSurface {
public:
    virtual ~MainPanelSurface() = default;
    // A page that only names what will stand there: centred, or docked beside the settings.
    virtual void showPlaceholder(const QString& name, bool centred) = 0;
    virtual void hide() = 0;
};

// The host of the program's panels. For the inline road it only keeps the
// candidate panel, made on first use by the factory the program hands in;
// the inline session fills, places and hides it. Main thread.
class PickerPanelController {
public:
    using InlinePanelFactory = std::function<std::unique_ptr<InlinePanel>()>;

    // Without a factory there is never a candidate panel (a program without views).
    explicit PickerPanelController(InlinePanelFactory makeInlinePanel = {});
    PickerPanelController(const PickerPanelController&) = delete;
    PickerPanelController& operator=(const PickerPanelController&) = delete;

    // The candidate panel, made now if there is none yet; null without a factory.
    InlinePanel* ensureInlinePanel();
    // The candidate panel if it was made.
    InlinePanel* inlinePanel() const { return inlinePanel_.get(); }

    // Hides the main panel if it is shown, advances the presentation revision
    // and tells the visibility and close callbacks.
    void close();
    bool isMainPanelVisible() const { return mainPanelVisible_; }

    // Where the main panel is drawn; without one only the state below changes.
    void setMainPanelSurface(std::unique_ptr<MainPanelSurface> surface) { surface_ = std::move(surface); }
    // Shows the main panel with the placeholder page naming a card or page, and advances
    // the presentation revision.
    void showPlaceholderPage(const QString& name, bool centred);
    // The placeholder page shown; empty while the main panel is hidden.
    const QString& placeholderPage() const { return placeholderPage_; }
    bool placeholderCentred() const { return placeholderCentred_; }
    int64_t presentationRevision() const { return presentationRevision_; }

    std::function<void(bool visible)> onVisibilityChange;
    std::function<void()> onClose;

private:
    InlinePanelFactory makeInlinePanel_;
    std::unique_ptr<InlinePanel> inlinePanel_;
    std::unique_ptr<MainPanelSurface> surface_;
    QString placeholderPage_;
    bool placeholderCentred_ = false;
    bool mainPanelVisible_ = false;
    int64_t presentationRevision_ = 0;
};

} // namespace pictokey
