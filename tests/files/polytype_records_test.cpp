// The polytype records of a KERV.IN file as every reader of them sees them:
// where the records end, and the faults of a record.
#include "files/polytype_records.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace kerv {
namespace {

// Reads short KERV.IN texts through PolytypeRecordReader and compares titles, RTW symbols and
// fault messages. recordsOf wraps a text in a stream and calls next() until it gives no record; a
// fault leaves it as an exception, which the tests catch around the call. The name it gives the
// reader opens the expected messages.
std::vector<PolytypeRecord> recordsOf(const std::string& text) {
    std::istringstream in(text);
    PolytypeRecordReader reader(in, "KERV.IN");
    std::vector<PolytypeRecord> records;
    while (std::optional<PolytypeRecord> record = reader.next()) records.push_back(std::move(*record));
    return records;
}

TEST(PolytypeRecords, EndAtTheEndAtNoLayersOrAtBlankLines) {
    // A record is a title, a number of layers and that many symbols. A count of 0 ends the reading
    // before the line "not read".
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"the end of the input", "1M\n1\n0\n2M1\n2\n2 4\n"},
        {"a record of no layers", "1M\n1\n0\n2M1\n2\n2 4\nend\n0\nnot read\n"},
        {"blank lines after the last record", "1M\n1\n0\n2M1\n2\n2 4\n\n  \n\t\n"},
        {"one blank line", "1M\n1\n0\n2M1\n2\n2,4\n\n"},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        const std::vector<PolytypeRecord> records = recordsOf(text);
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[0].title, "1M");
        EXPECT_EQ(records[0].rtw, std::vector<std::int32_t>{0});
        EXPECT_EQ(records[1].title, "2M1");
        EXPECT_EQ(records[1].rtw, (std::vector<std::int32_t>{2, 4}));
    }
}

TEST(PolytypeRecords, SymbolsTheInputLeavesEmptyAreZero) {
    EXPECT_EQ(recordsOf("t\n3\n1,,5\n").at(0).rtw, (std::vector<std::int32_t>{1, 0, 5}));
    // A slash ends the list, as in Fortran's list-directed input: the 2 is given, the other two
    // stay 0.
    EXPECT_EQ(recordsOf("t\n3\n2 /\n").at(0).rtw, (std::vector<std::int32_t>{2, 0, 0}));
}

TEST(PolytypeRecords, FaultsNameTheLine) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"t\n100\n", "KERV.IN:2: number of layers 100 must be between 1 and 99"},
        {"t\n-1\n", "KERV.IN:2: number of layers -1 must be between 1 and 99"},
        {"1M\n1\n0\nt\n2\n2 x\n", "KERV.IN:6: malformed integer \"x\" where RTW symbol 2 of 2 was expected"},
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        try {
            recordsOf(text);
            ADD_FAILURE() << "read";
        } catch (const InputError& e) {
            EXPECT_EQ(e.what(), message);
        }
    }
    // The first case's text again, caught here by its narrower type, which carries the count as a
    // number.
    try {
        recordsOf("t\n100\n");
    } catch (const LayerCountError& e) {
        EXPECT_EQ(e.layers(), 100);  // the classic run reports it in its own way
    }
}

}  // namespace
}  // namespace kerv
