// Installs the crash reporter the way the program does, then crashes as its first argument says:
// "null-write", "abort", "divide-by-zero" or "recursion" on the main thread; "two-threads" (two threads write
// through null at once); "tap-overflow" (the recursion on a RunLoopThread named like the tap's); "late-library"
// (a null write inside a library loaded after start-up, the third argument); "stalled-loader" (the same while
// another thread holds the loader's lock for ever). The second argument is the bundle identifier.
#include "Foundation/CrashReporter.h"
#include "Foundation/RunLoopThread.h"

#include <QString>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <dlfcn.h>
#include <link.h>
#include <sys/resource.h>
#include <unistd.h>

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

// Both threads wait at the gate, then fault together.
void twoThreadsAtOnce()
{
    std::atomic<int> waiting{0};
    auto fault = [&waiting] {
        waiting.fetch_add(1);
        while (waiting.load() < 2) { }
        writeThroughNull();
    };
    std::thread first(fault);
    std::thread second(fault);
    first.join();
    second.join();
}

void overflowOnTapThread()
{
    pictokey::RunLoopThread tap(QStringLiteral("Pictokey.keyboard-events"));
    tap.perform([] { std::printf("%ld\n", recurse(0)); });
    tap.join(); // the crash ends the program first
}

using LibraryCrash = void (*)();

LibraryCrash loadLibraryCrash(const char* path)
{
    void* library = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
    return library ? reinterpret_cast<LibraryCrash>(::dlsym(library, "pictokeyCrashInLibrary")) : nullptr;
}

std::atomic<bool> loaderHeld{false};

int holdLoaderForEver(dl_phdr_info*, size_t, void*)
{
    loaderHeld.store(true);
    for (;;)
        ::pause();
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
    else if (std::strcmp(how, "two-threads") == 0)
        twoThreadsAtOnce();
    else if (std::strcmp(how, "tap-overflow") == 0)
        overflowOnTapThread();
    else if (std::strcmp(how, "late-library") == 0 || std::strcmp(how, "stalled-loader") == 0) {
        const LibraryCrash crash = argc > 3 ? loadLibraryCrash(argv[3]) : nullptr;
        if (!crash)
            return 5;
        if (std::strcmp(how, "stalled-loader") == 0) {
            std::thread([] { ::dl_iterate_phdr(holdLoaderForEver, nullptr); }).detach();
            while (!loaderHeld.load()) { }
        }
        crash();
    }
    return 4;
}
