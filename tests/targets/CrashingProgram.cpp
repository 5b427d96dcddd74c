// Installs the crash reporter the way the program does, then crashes as its first argument says:
// "null-write", "abort", "divide-by-zero" or "recursion". The second argument is the bundle identifier.
#include "Foundation/CrashReporter.h"

#include <QString>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/resource.h>

namespace {

volatile int zero = 0;
volatile long recursionDepth = 0;
int* volatile nowhere = nullptr;

// The sanitizers must not catch these first: the signal itself is what is tested.
__attribute__((noinline, no_sanitize("address", "undefined"))) void writeThroughNull()
{
    *nowhere = 1;
}

__attribute__((noinline, no_sanitize("undefined"))) int divideByZero(int dividend)
{
    return dividend / zero;
}

__attribute__((noinline, no_sanitize("address", "undefined"))) long recurse(long depth)
{
    volatile char frame[512];
    frame[0] = char(depth);
    recursionDepth = depth;
    if (recursionDepth >= 0) // always true, but not provably so
        return recurse(depth + 1) + frame[0];
    return frame[0];
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    // No core file of a crash made on purpose.
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);

    if (!pictokey::CrashReporter::install({QString::fromUtf8(argv[2]), QStringLiteral("1.4.0"), QStringLiteral("27")}))
        return 3;
    pictokey::CrashReporter::refreshImages();

    const char* how = argv[1];
    if (std::strcmp(how, "null-write") == 0)
        writeThroughNull();
    else if (std::strcmp(how, "abort") == 0)
        std::abort();
    else if (std::strcmp(how, "divide-by-zero") == 0)
        std::printf("%d\n", divideByZero(argc));
    else if (std::strcmp(how, "recursion") == 0)
        std::printf("%ld\n", recurse(0));
    return 4;
}
