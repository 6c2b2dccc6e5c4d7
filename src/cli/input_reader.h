// Reading polytype records from the input file.
//
// A record is a title line, the number of layers and the RTW symbols. The
// numbers are read free-form: separated by blanks, tabs, commas or line ends;
// r*v repeats a value, r* and an empty value between commas leave entries
// unchanged, a slash ends the read. Each read starts on a new line and skips
// the rest of the line on which its last value stood.
#pragma once

#include <cstdint>
#include <istream>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

namespace kerv {

// A fault of the input that ends the run: the message names the input file,
// the line and the offending text.
class InputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class InputReader {
public:
    // `name` is how the input is named in messages, e.g. "KERV.IN".
    InputReader(std::istream& in, std::string name);

    // The next line as a title, or nothing at the end of the input.
    std::optional<std::string> readTitle();

    // Reads values into `entries` in order; entries that the input leaves
    // empty keep their value. `what` describes the expected values for
    // messages ("the number of layers", "RTW symbols"). Throws InputError.
    void readIntegers(std::span<std::int32_t> entries, const std::string& what);

    // "NAME:LINE: ", the place of the last line read, for messages.
    std::string location() const;

private:
    bool nextLine();
    [[noreturn]] void fail(const std::string& message) const;

    std::istream& in_;
    std::string name_;
    std::string line_;
    std::int64_t lineNumber_ = 0;  // an input may have more lines than an int counts
};

}  // namespace kerv
