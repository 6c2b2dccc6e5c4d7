// The lines of a text stream, read in bounded memory: a line keeps its first
// longestLine bytes, and what stands after them is dropped (told apart as
// blanks only, or more). Reflection files are read this way, so that one
// enormous line costs no more than 64 KiB. A UTF-8 byte-order mark at the
// start of the text is passed over.
//
//     std::string head = readHead(in, formatSniffBytes);  // for detectFormat
//     LineReader lines(in, std::move(head));
//     while (lines.next()) use(lines.number(), lines.line(), lines.cut());
//     if (lines.failed()) ...;  // a read error, not the end
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

namespace kerv {

// The first `count` bytes of `in` (fewer at its end); `failed` is set on a
// read error. What follows stays in `in`.
std::string readHead(std::istream& in, std::size_t count, bool& failed);

class LineReader {
public:
    // The most bytes of a line kept.
    static constexpr std::size_t longestLine = 64 * 1024;

    // Reads `head` (bytes already taken from `in`), then the rest of `in`.
    explicit LineReader(std::istream& in, std::string head = {});

    // The next line, or false at the end of the input or on a read error.
    bool next();

    // The line, without its end ('\n', and a '\r' before it), cut to
    // longestLine bytes.
    std::string_view line() const { return line_; }
    // Whether anything but blanks (spaces, tabs, '\r') stood after the
    // longestLine bytes kept.
    bool cut() const { return cut_; }
    // Its number, from 1.
    std::int64_t number() const { return number_; }
    // Whether reading failed (next() gave up on a read error).
    bool failed() const { return failed_; }

    // Appends what is left to `text`, up to `most` bytes; false when there
    // is more (then `text` holds `most` bytes more) or on a read error.
    bool readRest(std::string& text, std::size_t most);

private:
    bool fill();
    void skipByteOrderMark();

    std::streambuf* in_;
    std::vector<char> buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    bool ended_ = false;
    bool failed_ = false;
    bool startSeen_ = false;  // whether the first bytes were looked at for a byte-order mark
    std::string line_;
    bool cut_ = false;
    std::int64_t number_ = 0;
};

// The message of a cut line, after "NAME:LINE: ".
std::string lineTooLong();

}  // namespace kerv
