#include "files/line_reader.h"

#include <algorithm>
#include <cstring>
#include <exception>

namespace kerv {

namespace {

constexpr std::size_t chunk = 64 * 1024;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

}  // namespace

std::string readHead(std::istream& in, std::size_t count, bool& failed) {
    std::string head(count, '\0');
    std::size_t got = 0;
    std::streambuf* buffer = in.rdbuf();
    failed = false;
    try {
        while (buffer != nullptr && got < count) {
            const std::streamsize n = buffer->sgetn(head.data() + got, static_cast<std::streamsize>(count - got));
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
    } catch (const std::exception&) {
        failed = true;
    }
    head.resize(got);
    return head;
}

LineReader::LineReader(std::istream& in, std::string head)
    : in_(in.rdbuf()), buffer_(std::max(head.size(), chunk)), end_(head.size()) {
    std::copy(head.begin(), head.end(), buffer_.begin());
    if (!head.empty()) skipByteOrderMark();
}

// A text saved as UTF-8 by some editors (and CIF 2.0 files) starts with the
// byte-order mark U+FEFF, which is no part of the first line. It is looked
// for in the first bytes read, whether they came as the head or from the
// stream (readHead takes the first bytes whole, so the mark is not split).
void LineReader::skipByteOrderMark() {
    startSeen_ = true;
    if (end_ - begin_ >= 3 && std::memcmp(buffer_.data() + begin_, "\xEF\xBB\xBF", 3) == 0) begin_ += 3;
}

bool LineReader::fill() {
    if (ended_ || failed_) return false;
    std::streamsize n = 0;
    try {
        n = in_ == nullptr ? 0 : in_->sgetn(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    } catch (const std::exception&) {  // a filebuf that cannot read throws
        failed_ = true;
        return false;
    }
    if (n <= 0) {
        ended_ = true;
        return false;
    }
    begin_ = 0;
    end_ = static_cast<std::size_t>(n);
    if (!startSeen_) {
        skipByteOrderMark();
        if (begin_ == end_) return fill();
    }
    return true;
}

bool LineReader::next() {
    line_.clear();
    cut_ = false;
    bool any = false;      // a byte of this line, or its end, was read
    bool dropped = false;  // bytes after the longestLine kept were dropped
    for (;;) {
        if (begin_ == end_ && !fill()) {
            // A last line without '\n' still counts: `any` is set, so it is returned now and the
            // next call gives false.
            if (failed_ || !any) return false;
            break;
        }
        any = true;
        const char* from = buffer_.data() + begin_;
        const char* stop = static_cast<const char*>(std::memchr(from, '\n', end_ - begin_));
        const std::size_t length = stop ? static_cast<std::size_t>(stop - from) : end_ - begin_;
        const std::size_t kept = std::min(length, longestLine - line_.size());
        line_.append(from, kept);
        if (kept < length) {
            dropped = true;
            if (!cut_) cut_ = !std::all_of(from + kept, from + length, isBlank);
        }
        begin_ += length;
        if (stop) {
            ++begin_;
            break;
        }
    }
    ++number_;
    // After a drop, a '\r' at the end of line_ comes from inside the line and stays.
    if (!dropped && !line_.empty() && line_.back() == '\r') line_.pop_back();
    return true;
}

bool LineReader::readRest(std::string& text, std::size_t most) {
    std::size_t taken = 0;
    for (;;) {
        if (begin_ == end_ && !fill()) return !failed_;
        const std::size_t n = std::min(end_ - begin_, most - taken);
        text.append(buffer_.data() + begin_, n);
        begin_ += n;
        taken += n;
        // Exactly `most` bytes is a success only if nothing follows, which may take one more
        // fill() to learn.
        if (taken == most) return begin_ == end_ && !fill() && !failed_;
    }
}

std::string lineTooLong() {
    return "the line is longer than " + std::to_string(LineReader::longestLine) +
           " bytes; a reflection takes a few dozen (a longer comment after '#' is allowed)";
}

}  // namespace kerv
