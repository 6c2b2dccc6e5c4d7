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

}  // namespace kerv
