// The one error type of kerv's commands: a fault that ends a command, with
// its message (without "kerv: ") and its exit status (run.h). The runs throw
// it, the command line adds its misuses, and main catches it once; the
// Python module turns it into ValueError or OSError.
#pragma once

#include <stdexcept>
#include <string>

namespace kerv {

class CommandError : public std::runtime_error {
public:
    CommandError(int status, const std::string& message) : std::runtime_error(message), status_(status) {}
    int status() const { return status_; }

private:
    int status_;
};

}  // namespace kerv
