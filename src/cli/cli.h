// The command line and the environment of a run: which files to read and
// write, and which date and time to stamp the report with.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cli/stamp.h"

namespace kerv {

// "-" as a path stands for standard input or standard output.
inline constexpr std::string_view STANDARD_STREAM = "-";

struct CommandLine {
    enum class Action { Run, Help, Version, Misuse };

    Action action = Action::Run;
    std::string input = "KERV.IN";
    std::string output = "KERV.OUT";
    std::optional<std::string> json;  // --json FILE: the results as JSON Lines
    std::optional<std::string> svg;   // --svg DIR: a picture of every pass and an overview page
    std::string misuse;  // what was wrong, for Action::Misuse
};

// Parses the arguments after the program name:
//   [OPTIONS] [INPUT [OUTPUT]]
// Options may stand anywhere before "--"; after it every argument is a path.
// A new option is one more branch in the loop of parseCommandLine.
CommandLine parseCommandLine(std::span<const char* const> args);

// The value of the option args[i], given as "--name=value" or as the next
// argument (then i moves on to it); nothing when it is missing.
std::optional<std::string_view> optionValue(std::span<const char* const> args, std::size_t& i);

// An argument of the command line as a message shows it: in single quotes,
// cut to 40 bytes and "...", with bytes that are not printable ASCII, the
// quote and the backslash written as \xNN, so that no argument can write
// control sequences to the terminal. E.g. 'P1' or '\x1B[2J'.
std::string quotedArgument(std::string_view text);

// Numbers as the options and the observations give them.
// A whole decimal integer, optionally signed: "3", "+3", "-2".
std::optional<long long> integerOf(std::string_view text);
// A whole finite decimal number, optionally signed: -0.25, 1.5e3.
std::optional<double> numberOf(std::string_view text);
// A number as above, or a fraction of whole numbers such as 7/3 or -1/3.
std::optional<double> fractionOf(std::string_view text);

// The usage text, for --help and for a misuse.
std::string usageText();

// The stamp for a SOURCE_DATE_EPOCH value: a decimal count of seconds since
// 1970-01-01 00:00:00 UTC, shown in UTC with milliseconds 000. Nothing when
// the value is not such a count or lies past the year 9999; `problem` is then
// the message, with the value shown escaped (as text of the input is).
std::optional<Stamp> epochStamp(std::string_view value, std::string& problem);

// The stamp of a run: from SOURCE_DATE_EPOCH when it is set (nothing, with
// the message in `problem`, when it cannot be used), otherwise the local
// date and time now.
std::optional<Stamp> runStamp(std::string& problem);

}  // namespace kerv
