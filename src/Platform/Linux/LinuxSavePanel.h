#pragma once
#include "Platform/SavePanel.h"

namespace pictokey {

// The platform library links no widgets, so the panel itself comes from the widget layer, which registers a
// runner at start (a Qt file dialog). Without one, every panel ends as if cancelled.
class LinuxSavePanel final : public SavePanel {
public:
    using Runner = std::function<void(const SavePanelRequest& request, Completion completion)>;
    static void setRunner(Runner runner);

    void begin(const SavePanelRequest& request, Completion completion) override;
};

} // namespace pictokey
