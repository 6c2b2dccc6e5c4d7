// Progress on a terminal, for every command that shows it: one line,
// "kerv COMMAND: TEXT", first drawn after a while, redrawn in place at most
// once per interval, and erased at the end so that what follows starts on a
// clean line.
#pragma once

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace kerv {

// When a command shows its progress: --progress auto (on a terminal, the
// default), always or never; -q/--quiet makes the default never.
enum class ProgressWhen { Auto, Always, Never };
// The value of --progress; nothing for another word.
std::optional<ProgressWhen> progressWhenNamed(std::string_view word);
inline constexpr const char* progressWhenWords = "auto, always or never";
// Whether to show it: `onTerminal` is what auto means for the command.
bool showsProgress(std::optional<ProgressWhen> asked, bool quiet, bool onTerminal);

class ProgressLine {
public:
    using Duration = std::chrono::steady_clock::duration;

    // Draws on `terminal` as "kerv `command`: ...": the first time `delay`
    // after now, then at most once per `interval`.
    ProgressLine(std::ostream& terminal, std::string command, Duration delay, Duration interval);

    // Whether it is time to draw; when it is, the next draw() is counted as
    // drawn now.
    bool due();
    // Draws the line with `text`.
    void draw(const std::string& text);
    // Erases the line, if drawn.
    void finish();

private:
    std::ostream& terminal_;
    std::string prefix_;
    Duration interval_;
    std::chrono::steady_clock::time_point next_;
    bool drawn_ = false;
};

}  // namespace kerv
