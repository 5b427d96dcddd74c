#include "Platform/LoginItems.h"

namespace pictokey {

QString toString(LoginItems::Status status)
{
    switch (status) {
    case LoginItems::Status::NotRegistered: return QStringLiteral("notRegistered");
    case LoginItems::Status::Enabled: return QStringLiteral("enabled");
    case LoginItems::Status::RequiresApproval: return QStringLiteral("requiresApproval");
    case LoginItems::Status::NotFound: return QStringLiteral("notFound");
    }
    return QStringLiteral("notFound");
}

} // namespace pictokey
