/*
 * Renders each line into a buffer that is reused from call to call, writes it to the stream and
 * turns a failed stream state into a ReportError.
 */
#include "report/report.h"

namespace kerv {

void Report::write(const Layout& layout, std::span<const Value> values) {
    buffer_.clear();
    layout.render(values, buffer_);
    out_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    if (!out_) throw ReportError("cannot write the report");
}

void Report::flush() {
    out_.flush();
    if (!out_) throw ReportError("cannot write the report");
}

}  // namespace kerv
