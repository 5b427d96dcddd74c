#pragma once
#include "Platform/Accessibility.h"

#include <QString>
#include <cstdint>
#include <optional>

namespace pictokey::linuxax {

// How a toolkit counts text offsets over AT-SPI. Qt 6.4 counts UTF-16 units,
// GTK (and the AT-SPI contract) count code points. The program's ranges are
// UTF-16 everywhere; the backend converts at this edge only.
enum class TextUnits { Utf16, CodePoints };

// The units a toolkit uses when the text itself cannot tell (no character
// outside the Basic Multilingual Plane).
TextUnits defaultUnitsForToolkit(const QString& toolkitName);

// Decides the units from what the application reported: its character count
// for a text whose UTF-16 length and code-point count differ settles it;
// otherwise nothing (use the toolkit's default).
std::optional<TextUnits> unitsFromCount(const QString& text, int64_t reportedCount);

// Offset conversions over a known text; offsets past the end clamp to it.
// A UTF-16 offset inside a surrogate pair maps to the code point holding it.
int64_t toUtf16Offset(const QString& text, int64_t offset, TextUnits units);
int64_t fromUtf16Offset(const QString& text, int64_t utf16Offset, TextUnits units);
int64_t lengthIn(const QString& text, TextUnits units);

// The length argument insert_text wants for a text: Qt takes UTF-16 units,
// GTK3 and the others UTF-8 bytes (GTK4 ignores it).
int insertLength(const QString& text, const QString& toolkitName);

// The AX role of an AT-SPI role. topLevel: the element is a direct child of
// its application (toolkits expose plain top-level widgets as fillers or panels).
QString roleFor(int atspiRole, bool multiLine, bool editable, bool topLevel);
// The AX subrole, or empty when the element has none.
QString subroleFor(int atspiRole, bool topLevel);
bool isSecureRole(int atspiRole);

// Maps the message of a failed AT-SPI call (the D-Bus error's name and
// message) to the Accessibility error the program compares.
AXError errorForMessage(const QString& message, AXError fallback = AXError::Failure);

// Toolkits answer garbage rectangles on failure and Qt answers 0,0,0,0 for a
// position it cannot place: only a rectangle that passes this is used.
bool isPlausibleRect(int x, int y, int width, int height);

} // namespace pictokey::linuxax
