#pragma once
#include <QString>
#include <functional>

namespace pictokey {

class PermissionFlow;
class PickerPanelController;

// The delegate's three ways into the permission flow, the two flags that remember where it
// began, and the flow's wiring to the panel host. Main thread.
class PermissionFlowEntries {
public:
    // The pages the permission guide opens on.
    enum class GuidePage { Welcome, Permissions, Ready };

    struct Hooks {
        // Opens the library window on its settings section for the last external process.
        std::function<void()> openSettingsSection;
        // Shows the permission guide on a page; the guide ends the flow and clears both flags.
        std::function<void(GuidePage page)> showPermissionGuide;
    };

    PermissionFlowEntries(PermissionFlow& flow, PickerPanelController& panels, Hooks hooks);
    PermissionFlowEntries(const PermissionFlowEntries&) = delete;
    PermissionFlowEntries& operator=(const PermissionFlowEntries&) = delete;

    // From the settings cards; `control` names the permission asked for and changes nothing:
    // the flow always starts at the first missing one.
    void startFromSettings(bool control);
    // From the onboarding pages' buttons.
    void startFromOnboarding();
    // The status menu's privacy item: as from the onboarding pages, but not returning to them.
    void openPrivacySettingsFromMenu();

    // Closing the main panel ends the flow, and the flow presents its cards: a step card docked
    // beside the settings, the done card centred, or the guide's last page when the flow began
    // there. The grant hook is the caller's (it needs the upkeep).
    void configure();
    // The card for the flow's state (the flow's `present` once configured).
    void presentCard(PermissionFlow& flow);

    bool fromSettings = false;
    bool fromOnboarding = false;

private:
    void showGuideKeepingSettingsFlag();

    PermissionFlow& flow_;
    PickerPanelController& panels_;
    Hooks hooks_;
};

QString toString(PermissionFlowEntries::GuidePage page);

} // namespace pictokey
