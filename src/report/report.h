// The report file: every line is one write of a line layout with its values.
#pragma once

#include <initializer_list>
#include <ostream>
#include <span>
#include <stdexcept>
#include <string>

#include "report/layout.h"

namespace kerv {

// The report could not be written (disk full, write refused).
class ReportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Report {
public:
    explicit Report(std::ostream& out) : out_(out) {}

    void write(const Layout& layout, std::span<const Value> values);
    void write(const Layout& layout, std::initializer_list<Value> values = {}) {
        write(layout, std::span<const Value>(values.begin(), values.size()));
    }
    // Pushes what is buffered to the file; throws ReportError on failure.
    void flush();

private:
    std::ostream& out_;
    std::string buffer_;
};

}  // namespace kerv
