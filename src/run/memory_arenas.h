// Under a limit of address space (ulimit -v), the scoring threads share
// malloc's arenas: glibc reserves 64 MB of address space for each arena a
// thread makes of its own, and fifteen of them use up a limit of a few
// hundred MB before the ranking has any memory to speak of. Without a limit
// nothing changes.
#pragma once

namespace kerv {

// Before `threads` threads are started: at most an eighth of the limit of
// address space goes to the threads' arenas (one arena under 512 MB).
void shareArenasUnderAddressLimit(int threads);

}  // namespace kerv
