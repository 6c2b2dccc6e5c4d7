// The command line and the environment of a run: which files to read and
// write, and which date and time to stamp the report with.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "files/decimal_numbers.h"  // integerOf, numberOf, fractionOf
#include "files/input_reader.h"  // quoted, quotedArgument
#include "run/stamp.h"  // runStamp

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


// The usage text, for --help and for a misuse.
std::string usageText();


}  // namespace kerv
