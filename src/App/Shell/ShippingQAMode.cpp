#include "App/Shell/ShippingQAMode.h"

#include "Foundation/Bundle.h"

using namespace Qt::StringLiterals;

namespace pictokey::ShippingQAMode {

bool allowsGlobalInput(const std::optional<QString>& bundleID, const QStringList& arguments)
{
    return bundleID && *bundleID == Bundle::releaseBundleIdentifier() + u".qa-free.library-review"_s
        && arguments.contains(u"--qa-global-input"_s) && !arguments.contains(u"--library-only"_s);
}

} // namespace pictokey::ShippingQAMode
