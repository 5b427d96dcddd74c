// Preloaded into the programs a ThreadSanitizer run starts. GCC 12's ThreadSanitizer intercepts clone() as if every
// clone were a fork: for Qt 6's vfork-style process start (CLONE_VM | CLONE_VFORK) it runs its after-fork
// bookkeeping in a child that shares the parent's memory, the parent's thread stops being tracked, and the process
// dies at its next thread start. A clone that shares the memory goes straight to the C library here; any other
// clone goes on to the sanitizer as before. Built without instrumentation, only for ThreadSanitizer builds.
#include <dlfcn.h>
#include <sched.h>
#include <sys/types.h>

#include <cstdarg>

namespace {

using CloneFunction = int (*)(int (*)(void*), void*, int, void*, ...);

CloneFunction libraryClone()
{
    static CloneFunction function = [] {
        void* library = dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
        return library ? reinterpret_cast<CloneFunction>(dlsym(library, "clone")) : nullptr;
    }();
    return function;
}

CloneFunction nextClone()
{
    static CloneFunction function = reinterpret_cast<CloneFunction>(dlsym(RTLD_NEXT, "clone"));
    return function;
}

} // namespace

extern "C" __attribute__((visibility("default"))) int clone(int (*entry)(void*), void* stack, int flags, void* arg, ...)
{
    // The C library reads these only when the flags ask for them.
    va_list more;
    va_start(more, arg);
    pid_t* parentTid = va_arg(more, pid_t*);
    void* tls = va_arg(more, void*);
    pid_t* childTid = va_arg(more, pid_t*);
    va_end(more);
    CloneFunction function = (flags & CLONE_VM) ? libraryClone() : nextClone();
    if (!function)
        function = libraryClone();
    return function(entry, stack, flags, arg, parentTid, tls, childTid);
}
