#pragma once
#include <QString>
#include <optional>

namespace pictokey::Uuid {
QString make();                                        // new random UUID, upper-case standard form
bool isValid(const QString& text);                     // 8-4-4-4-12 hexadecimal, either case
std::optional<QString> canonical(const QString& text); // upper-case form of a valid UUID
} // namespace pictokey::Uuid
