#pragma once
// Wine's processes: a Windows program run by Wine does not read the clipboard itself.
// The prefix's desktop process (explorer.exe /desktop) holds its X11 clipboard and
// reads from the owner on its behalf, so a read by any Wine process of the same prefix
// counts as the program's.
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>

namespace pictokey::LinuxWineProcess {

// The Wine prefix a process runs in; none for a process that is not Wine's (or is gone).
std::optional<QString> prefixOf(int32_t pid);
// The same from its executable's path and its environment (NUL-separated, as /proc gives it):
// a Wine loader or server runs in WINEPREFIX, else in ~/.wine.
std::optional<QString> prefixFrom(const QString& executable, const QByteArray& environment);
// Both processes are Wine's and run in the same prefix.
bool sharePrefix(int32_t pid, int32_t other);

} // namespace pictokey::LinuxWineProcess
