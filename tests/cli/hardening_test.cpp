// Hostile input files, run in memory: huge lines, binary bytes, extreme and
// malformed numbers. A sound run reports nothing on the error stream; a fatal
// input fault ends the run with status 1, one message, and nothing written
// after the point where the fault was found.
#include "run_in_memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <streambuf>
#include <string>
#include <system_error>
#include <vector>

namespace kerv {
namespace {

int count(const std::string& text, const std::string& part) {
    int n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// What a record writes before its symbols are read: the banner and the title,
// cut or padded to 72 characters.
std::string heading(const std::string& title) {
    std::string cut = title.substr(0, 72);
    cut.resize(72, ' ');
    return "\r\n\r\n\r\n*********** KERV98 (mica polytypes PID computation) **********\r\n\r\n  " + cut + "\r\n";
}

std::string repeated(const std::string& text, int times) {
    std::string all;
    for (int i = 0; i < times; ++i) all += text;
    return all;
}

// A sound one-layer record. Placed after a fault it shows whether the run
// went on reading; placed after a stop, whether the run stopped.
const std::string kSound = "1M\n1\n0\n";
const std::string kFortyDigits = "1234567890123456789012345678901234567890";
const std::string kBinaryTitle{"a\0b\xff\x01\x7f""c", 7};

TEST(Hardening, SoundOrStoppingInputGivesStatusZeroAndNoMessage) {
    struct Case {
        const char* name;
        std::string input;
        int polytypes;                  // "Polytype No." lines in the report
        std::vector<std::string> shown; // texts the report must hold
    };
    const std::vector<Case> cases = {
        {"empty input", "", 0, {}},
        {"no layers", "t\n0\n" + kSound, 0, {}},
        {"slash for the number of layers", "t\n/\n" + kSound, 0, {}},
        {"r* for the number of layers", "t\n3*\n" + kSound, 0, {}},
        {"title of 1 MB", std::string(1 << 20, 'T') + "\n1\n0\n", 1, {heading(std::string(72, 'T'))}},
        {"binary bytes in the title", kBinaryTitle + "\n1\n0\n", 1, {heading(kBinaryTitle)}},
        {"10 MB of blanks before the symbols", "t\n3\n" + std::string(10 << 20, ' ') + "0 2 4\n" + kSound, 2,
         {"  RTW SYMBOLS [1]:  0  2  4\r\n"}},
        {"10 MB of surplus symbols", "t\n3\n0 2 4" + repeated(" 1", 5 << 20) + "\n" + kSound, 2,
         {"  RTW SYMBOLS [1]:  0  2  4\r\n"}},
        {"carriage returns between the symbols", "t\n3\n0\r2\r4\r\n", 1, {"  RTW SYMBOLS [1]:  0  2  4\r\n"}},
        {"slash for the symbols", "t\n3\n/\n", 1, {"  RTW SYMBOLS [1]:  0  0  0\r\n"}},
        {"r* for the symbols", "t\n3\n3*\n", 1, {"  RTW SYMBOLS [1]:  0  0  0\r\n"}},
        // 99 times -2^31 sums to a multiple of 6: the polytype closes and is
        // reported in full, the symbols too wide for their fields.
        {"99 symbols -2147483648", "t\n99\n" + repeated("-2147483648 ", 99) + "\n", 1,
         {"  RTW SYMBOLS [1]:" + repeated("***", 30) + "\r\n", " REFERENCES\r\n"}},
        // 99 times 2^31 - 1 does not: the closure warning lists them all.
        {"99 symbols 2147483647", "t\n99\n" + repeated("2147483647 ", 99) + "\n", 0,
         {"  RTW SYMBOLS DO NOT OBEY THE CLOSURE PROPERTY. CHECK THE INPUT FILE.\r\n"
          "  RTW SYMBOLS IN INPUT:" + repeated("***", 99) + "\r\n"}},
        {"both extremes, closing", "t\n99\n48*2147483647 51*-2147483648\n", 1,
         {" Mixed rotation polytype", " REFERENCES\r\n"}},
        {"10 MB of leading zeros", "t\n" + std::string(10 << 20, '0') + "1\n0\n", 1, {heading("t")}},
        // Blank lines after the last record are no record.
        {"one blank line at the end", kSound + "\n", 1, {}},
        {"blanks, tabs and CR LF lines at the end", kSound + " \t\r\n\r\n\n  ", 1, {}},
        {"a blank line alone", "\n", 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = runOn(c.input);
        EXPECT_EQ(o.status, EXIT_OK);
        EXPECT_EQ(o.errors, "");
        EXPECT_EQ(count(o.report, "Polytype No."), c.polytypes);
        for (const auto& text : c.shown) EXPECT_NE(o.report.find(text), std::string::npos) << text;
        // a title or a symbol line is never echoed beyond its field
        EXPECT_LT(o.report.size(), 64u * 1024);
    }
}

TEST(Hardening, FatalInputFaultGivesStatusOneOneMessageAndNothingMore) {
    struct Case {
        const char* name;
        std::string input;
        std::string report;   // the report as far as it was written
        std::string message;  // without "kerv: " and the line end
    };
    const std::string layers = " where the number of layers was expected";
    const std::string first = " where RTW symbol 1 of 2 was expected";
    const std::string second = " where RTW symbol 2 of 2 was expected";
    const std::vector<Case> cases = {
        {"minus alone for the number of layers", "t\n-\n" + kSound, "",
         "KERV.IN:2: malformed integer \"-\"" + layers},
        {"plus alone for the number of layers", "t\n+\n" + kSound, "",
         "KERV.IN:2: malformed integer \"+\"" + layers},
        {"*3 for the number of layers", "t\n*3\n" + kSound, "",
         "KERV.IN:2: malformed repeat count in \"*3\"" + layers},
        {"40 digits for the number of layers", "t\n" + kFortyDigits + "\n" + kSound, "",
         "KERV.IN:2: integer \"" + kFortyDigits + "\" does not fit 32 bits" + layers},
        {"NUL for the number of layers", std::string("t\n\0\n", 4) + kSound, "",
         "KERV.IN:2: malformed integer \"\\x00\"" + layers},
        {"binary bytes for the number of layers", "t\n\xff\xfe\x80\n" + kSound, "",
         "KERV.IN:2: malformed integer \"\\xFF\\xFE\\x80\"" + layers},
        {"carriage returns without line feeds", "t\r1\r0\r", "",
         "KERV.IN:1: input ends" + layers},
        {"minus alone for a symbol", "t\n2\n1 -\n" + kSound, heading("t"),
         "KERV.IN:3: malformed integer \"-\"" + second},
        {"plus alone for a symbol", "t\n2\n+ 1\n" + kSound, heading("t"),
         "KERV.IN:3: malformed integer \"+\"" + first},
        {"*3 for the symbols", "t\n2\n*3\n" + kSound, heading("t"),
         "KERV.IN:3: malformed repeat count in \"*3\"" + first},
        {"40 digits with a sign for a symbol", "t\n2\n0 -" + kFortyDigits + "\n" + kSound, heading("t"),
         "KERV.IN:3: integer \"-" + kFortyDigits.substr(0, 39) + "...\" does not fit 32 bits" + second},
        {"NUL between the symbols", std::string("t\n2\n1\0 1\n", 9) + kSound, heading("t"),
         "KERV.IN:3: malformed integer \"1\\x00\"" + first},
        {"a sound record, then a fault", kSound + "t\n2\n0 1x\n" + kSound,
         runOn(kSound).report + heading("t"), "KERV.IN:6: malformed integer \"1x\"" + second},
        {"10 MB of digits for a symbol", "t\n2\n" + std::string(10 << 20, '9') + "\n" + kSound, heading("t"),
         "KERV.IN:3: number \"" + std::string(40, '9') + "...\" is too long (over 64 characters)" + first},
        {"65 digits after leading zeros", "t\n2\n0 -00" + std::string(65, '1') + "\n", heading("t"),
         "KERV.IN:3: number \"-00" + std::string(37, '1') + "...\" is too long (over 64 characters)" + second},
        {"10 MB of letters for a symbol", "t\n2\n0 " + std::string(10 << 20, 'x') + "\n" + kSound, heading("t"),
         "KERV.IN:3: malformed integer \"" + std::string(40, 'x') + "...\"" + second},
        {"title of 1 MB, no symbols", std::string(1 << 20, 'T') + "\n2\n", heading(std::string(72, 'T')),
         "KERV.IN:2: input ends" + first},
        // A title that is not blank, or a blank one with a number after it,
        // begins a record even at the end of the input.
        {"a title at the end", kSound + "t\n", runOn(kSound).report, "KERV.IN:4: input ends" + layers},
        {"a blank title, then the number of layers", kSound + "\n\n5\n", runOn(kSound).report + heading(""),
         "KERV.IN:6: input ends where RTW symbol 1 of 5 was expected"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = runOn(c.input);
        EXPECT_EQ(o.status, EXIT_INPUT_FAULT);
        EXPECT_EQ(o.errors, "kerv: " + c.message + "\n");
        EXPECT_EQ(o.report, c.report);
    }
}

// Input that fails to be read after its text, as a disk or a network file
// system may.
class FailingInput : public std::streambuf {
public:
    explicit FailingInput(std::string text) : text_(std::move(text)) {
        setg(text_.data(), text_.data(), text_.data() + text_.size());
    }

protected:
    int_type underflow() override { throw std::system_error(EIO, std::generic_category()); }

private:
    std::string text_;
};

TEST(Hardening, ReadErrorIsAFileFaultWithItsReason) {
    // Wherever the input fails: in a title, between records, in the symbols.
    for (const std::string& text : {std::string("1M\n1\n0\n2M"), kSound, kSound + "2M1\n2\n2"}) {
        SCOPED_TRACE(text);
        FailingInput failing(text);
        std::istream in(&failing);
        const Outcome o = runOn(in);
        EXPECT_EQ(o.status, EXIT_FILE_FAULT);
        EXPECT_EQ(o.errors, "kerv: cannot read KERV.IN: Input/output error\n");
        EXPECT_EQ(count(o.report, "Polytype No."), 1);
    }
}

}  // namespace
}  // namespace kerv
