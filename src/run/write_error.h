// A write that failed, with its errno (EPIPE when the reader has gone): what
// the streams of the outputs throw, for the run to report or, for a closed
// pipe, to pass on.
#pragma once

#include <stdexcept>
#include <string>

namespace kerv {

// An output could not be written; what() is "cannot write NAME: reason",
// error() the system's error number (0 when there is none).
class WriteError : public std::runtime_error {
public:
    explicit WriteError(const std::string& what, int error = 0) : std::runtime_error(what), error_(error) {}
    int error() const { return error_; }

private:
    int error_;
};

}  // namespace kerv
