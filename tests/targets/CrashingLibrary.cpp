// A library the crashing program loads after start-up, to crash inside it.
namespace {

int* volatile nowhere = nullptr;

} // namespace

// The sanitizers must not catch it first: the signal itself is what is tested.
extern "C" __attribute__((visibility("default"), noinline, no_sanitize("address", "undefined"))) void
pictokeyCrashInLibrary()
{
    *nowhere = 1;
}
