#pragma once
#include <QString>
#include <optional>

namespace pictokey {

// The program's own login item (start at login).
class LoginItems {
public:
    enum class Status {
        NotRegistered,
        Enabled,
        RequiresApproval,
        NotFound,
    };

    virtual ~LoginItems() = default;
    virtual Status status() = 0;
    // Each answers nothing on success, else the error's localized description.
    virtual std::optional<QString> registerMainApp() = 0;
    virtual std::optional<QString> unregisterMainApp() = 0;
};

QString toString(LoginItems::Status status); // "notRegistered", "enabled", ...

} // namespace pictokey
