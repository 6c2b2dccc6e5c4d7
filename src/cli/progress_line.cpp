/*
 * Keeps one terminal line up to date for a running command: the caller asks due(), draws when it
 * says yes, and calls finish() before other output.
 */
#include "cli/progress_line.h"

namespace kerv {

ProgressLine::ProgressLine(std::ostream& terminal, std::string command, Duration delay, Duration interval)
    : terminal_(terminal),
      prefix_("\rkerv " + command + ": "),
      interval_(interval),
      next_(std::chrono::steady_clock::now() + delay) {}

bool ProgressLine::due() {
    const auto now = std::chrono::steady_clock::now();
    if (now < next_) return false;
    // Counted from now, not from the old deadline, so a caller that was busy for several intervals
    // draws once and does not catch up.
    next_ = now + interval_;
    return true;
}

void ProgressLine::draw(const std::string& text) {
    drawn_ = true;
    // Back to the start of the line, the text, and the rest of the line cleared.
    terminal_ << prefix_ << text << "\033[K" << std::flush;
}

void ProgressLine::finish() {
    if (drawn_) terminal_ << "\r\033[K" << std::flush;
    drawn_ = false;
}

std::optional<ProgressWhen> progressWhenNamed(std::string_view word) {
    if (word == "auto") return ProgressWhen::Auto;
    if (word == "always") return ProgressWhen::Always;
    if (word == "never") return ProgressWhen::Never;
    return std::nullopt;
}

bool showsProgress(std::optional<ProgressWhen> asked, bool quiet, bool onTerminal) {
    // An explicit --progress wins over quiet: always with -q still shows the line, and quiet only
    // replaces a missing choice.
    switch (asked.value_or(quiet ? ProgressWhen::Never : ProgressWhen::Auto)) {
        case ProgressWhen::Always: return true;
        case ProgressWhen::Never: return false;
        case ProgressWhen::Auto: break;
    }
    return onTerminal;
}

}  // namespace kerv
