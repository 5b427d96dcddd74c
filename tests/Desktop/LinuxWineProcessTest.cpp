// Which Wine prefix a process runs in, from its executable and environment: a Windows
// program's clipboard reads come from another process of its prefix.
#include "Platform/Linux/LinuxWineProcess.h"

#include "Support/QStringPrinter.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace pictokey::testing {
namespace {

using namespace Qt::StringLiterals;

TEST(LinuxWineProcess, APrefixIsWinePrefixElseTheHomesDotWineAndOnlyForWinesOwnProcesses)
{
    struct Case {
        const char* name;
        QString executable;
        QByteArray environment;
        std::optional<QString> prefix;
    };
    const Case cases[] = {
        {"the loader with WINEPREFIX", u"/usr/lib/wine/wine64"_s,
         QByteArray("HOME=/home/u\0WINEPREFIX=/home/u/line//\0", 39), u"/home/u/line"_s},
        {"the server without it", u"/usr/lib/wine/wineserver64"_s, QByteArray("PATH=/bin\0HOME=/home/u\0", 23),
         u"/home/u/.wine"_s},
        {"the preloader", u"/usr/lib/wine/wine64-preloader"_s, QByteArray("WINEPREFIX=/p", 13), u"/p"_s},
        {"a relative prefix", u"/usr/bin/wine"_s, QByteArray("WINEPREFIX=p\0", 13), std::nullopt},
        {"no prefix and no home", u"/usr/bin/wine"_s, QByteArray(), std::nullopt},
        {"not Wine", u"/usr/bin/python3"_s, QByteArray("WINEPREFIX=/p\0", 14), std::nullopt},
        {"a name that only starts like it", u"/usr/bin/winecfg-helper"_s, QByteArray("WINEPREFIX=/p\0", 14),
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LinuxWineProcess::prefixFrom(c.executable, c.environment), c.prefix);
    }
    // This test is no Wine process: it shares no prefix, not even with itself.
    EXPECT_EQ(LinuxWineProcess::prefixOf(int32_t(::getpid())), std::nullopt);
    EXPECT_FALSE(LinuxWineProcess::sharePrefix(int32_t(::getpid()), int32_t(::getpid())));
}

} // namespace
} // namespace pictokey::testing
