// Reading polytype records from the input file.
//
// A record is a title line, the number of layers and the RTW symbols. The
// numbers are read free-form: separated by blanks, tabs, commas or line ends;
// r*v repeats a value, r* and an empty value between commas leave entries
// unchanged, a slash ends the read. Each read starts on a new line and skips
// the rest of the line on which its last value stood.
//
// The input is read in bounded pieces: a title keeps its first 72 bytes and a
// number its first characters, whatever the length of their lines. A UTF-8
// byte-order mark before the first line is passed over.
#pragma once

#include <cstdint>
#include <istream>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include "kerv/polytype_words.h"

namespace kerv {

// The most characters of a number, not counting leading zeros; longer text
// where a number is expected is an input fault. The longest valid number,
// "2147483647*-2147483648", has 22.
inline constexpr std::size_t LONGEST_NUMBER = 64;

// A fault of the input that ends the run: the message names the input file,
// the line and the offending text.
class InputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The input could not be read (not its end): the message is "cannot read
// NAME: reason".
class InputReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Text from the input or the environment as it may be shown in a message:
// in double quotes, cut to 40 bytes and "...", with bytes that are not
// printable ASCII, the quote and the backslash written as \xNN.
std::string quoted(std::string_view text);

// An argument of the command line as a message shows it: in single quotes,
// cut to 40 bytes and "...", with bytes that are not printable ASCII, the
// quote and the backslash written as \xNN, so that no argument can write
// control sequences to the terminal. E.g. 'P1' or '\x1B[2J'.
std::string quotedArgument(std::string_view text);

class InputReader {
public:
    // `name` is how the input is named in messages, e.g. "KERV.IN".
    InputReader(std::istream& in, std::string name);

    // The next line as a title (its first titleWidth bytes, without the
    // line end), or nothing at the end of the input. Throws InputReadError.
    std::optional<std::string> readTitle();

    // Reads values into `entries` in order; entries that the input leaves
    // empty keep their value. `what` describes the expected values for
    // messages ("the number of layers", "RTW symbols"). Throws InputError,
    // or InputReadError.
    void readIntegers(std::span<std::int32_t> entries, const std::string& what);

    // "NAME:LINE: ", the place of the last line read, for messages.
    std::string location() const;

    // True when the input has ended and the last title line and everything
    // after it are blank (blanks, tabs and line ends): no record stands
    // there, e.g. after a trailing empty line.
    bool endsInBlankLines() const { return ended_ && blankSinceTitle_; }

private:
    int peek();     // the next byte of the current line, or END at its end
    void advance(); // past that byte
    bool nextLine();
    void skipByteOrderMark();
    [[noreturn]] void readFailed(const std::system_error& e) const;
    [[noreturn]] void fail(const std::string& message) const;

    std::streambuf* in_;
    std::string name_;
    std::int64_t lineNumber_ = 0;  // an input may have more lines than an int counts
    bool inLine_ = false;          // a line is begun and its line end not yet passed
    bool ended_ = false;
    bool blankSinceTitle_ = false;
};

}  // namespace kerv
