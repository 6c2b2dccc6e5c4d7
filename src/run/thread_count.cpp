/*
 * Checks a thread count given as text and words the message for a run that started fewer threads
 * than wanted.
 */
#include "run/thread_count.h"

namespace kerv {

std::optional<int> threadCountOf(std::string_view text) {
    // At most four digits keeps stoi within int; "0" and "1025" get past this test and fail the
    // range below.
    if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    const int value = std::stoi(std::string(text));
    return value >= 1 && value <= maxThreadCount ? std::optional(value) : std::nullopt;
}

std::string fewerThreadsMessage(int started, int wanted) {
    // Where none could be started, the thread that asked does the work.
    if (wanted == 1 && started == 0) return "could not start a thread; going on without it";
    if (started == 0) return "could not start any of " + std::to_string(wanted) + " threads; going on with one";
    return "could only start " + std::to_string(started) + " of " + std::to_string(wanted) +
           " threads; going on with " + std::to_string(started);
}

}  // namespace kerv
