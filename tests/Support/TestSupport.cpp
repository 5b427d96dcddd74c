#include "Support/TestSupport.h"

#include <QtGlobal>

namespace pictokey::testing {
QString sourceDir()
{
    return qEnvironmentVariable("PICTOKEY_SOURCE_DIR", QStringLiteral(PICTOKEY_SOURCE_DIR_DEFAULT));
}
} // namespace pictokey::testing
