#pragma once
#include "Platform/Accessibility.h"

#include <QString>

namespace pictokey {

// Chromium-based programs (browsers, Electron applications) started without
// "--force-renderer-accessibility" show only their window frame to accessibility:
// nothing inside can be read or holds the focus, and nothing turns their pages on
// while they run.
namespace PageAccessibility {

inline const QString chromiumToolkit = QStringLiteral("Chromium");

// Whether the application is such a program: its toolkit says Chromium, and its focused
// window shows no children. The caller has found no focused element in it. False when
// any of it cannot be read.
bool showsOnlyItsFrame(const AXElement& application);

} // namespace PageAccessibility

} // namespace pictokey
