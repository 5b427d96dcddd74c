#pragma once
#include <QString>

namespace pictokey::testing {
// The source tree (for golden files and the real resources).
QString sourceDir();
} // namespace pictokey::testing
