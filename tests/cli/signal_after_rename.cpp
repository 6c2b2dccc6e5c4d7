// Preloaded into kerv by a test (LD_PRELOAD): the first rename that succeeds
// is followed at once by SIGTERM to the process, as if the signal had come
// between the renames that put the outputs of a run in place.
#include <dlfcn.h>

#include <csignal>

extern "C" int rename(const char* from, const char* to) {
    using Rename = int (*)(const char*, const char*);
    static const auto next = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "rename"));
    static bool signalled = false;
    const int result = next(from, to);
    if (result == 0 && !signalled) {
        signalled = true;
        std::raise(SIGTERM);
    }
    return result;
}
