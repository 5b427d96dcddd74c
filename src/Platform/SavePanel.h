#pragma once
#include <QList>
#include <QString>
#include <functional>
#include <optional>

namespace pictokey {

// A free-standing "save" dialog: the window behind it stays usable while it is open.
struct SavePanelRequest {
    enum class Kind {
        Zip, // zip archives
    };
    QString title;
    QString suggestedName;
    QList<Kind> allowedKinds;         // empty: any file
    std::optional<QString> directory; // where the panel starts
    bool operator==(const SavePanelRequest&) const = default;
};

class SavePanel {
public:
    // The chosen path (an existing file's overwrite already confirmed by the user), or nothing when cancelled.
    using Completion = std::function<void(const std::optional<QString>& path)>;
    virtual ~SavePanel() = default;
    // Shows the panel and returns at once; the completion runs once, later, on the main thread.
    virtual void begin(const SavePanelRequest& request, Completion completion) = 0;
};

} // namespace pictokey
