/*
 * Caps glibc's malloc arenas from the soft address-space limit; with other C libraries it does
 * nothing.
 */
#include "run/memory_arenas.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstdint>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace kerv {

void shareArenasUnderAddressLimit(int threads) {
#if defined(__GLIBC__) && defined(M_ARENA_MAX)
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return;
    constexpr std::uint64_t arenaReservation = std::uint64_t{64} << 20;
    // With a limit of 2 GiB, an eighth is 256 MiB, which gives 4 arenas; 300 MiB gives 0, raised
    // to 1 below.
    const std::uint64_t arenas = static_cast<std::uint64_t>(limit.rlim_cur) / 8 / arenaReservation;
    const auto most = static_cast<std::uint64_t>(std::max(threads, 1));
    mallopt(M_ARENA_MAX, static_cast<int>(std::clamp<std::uint64_t>(arenas, 1, most)));
#else
    (void)threads;
#endif
}

}  // namespace kerv
