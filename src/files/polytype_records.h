// The polytype records of a KERV.IN file, one after another, as the classic
// run, `kerv match --candidates` and `kerv structure --input` read them: a
// title line, the number of layers N (1 to 99) and N RTW symbols, read
// free-form (input_reader.h). A record of 0 layers or the end of the input
// ends the records, and so do blank lines after the last record.
//
//     kerv::PolytypeRecordReader records(in, "KERV.IN");
//     while (const auto record = records.next()) use(record->title, record->rtw);
#pragma once

#include <cstdint>
#include <istream>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "files/input_reader.h"

namespace kerv {

// A number of layers out of 1 to 99 ("KERV.IN:2: number of layers 100 must
// be between 1 and 99"); the classic run reports one above 99 in its own
// way.
class LayerCountError : public InputError {
public:
    LayerCountError(const std::string& location, std::int32_t layers);
    std::int32_t layers() const { return layers_; }

private:
    std::int32_t layers_;
};

// The title and the number of layers of a record.
struct RecordHead {
    std::string title;  // its first titleWidth bytes
    int layers = 0;
};

struct PolytypeRecord {
    std::string title;
    std::vector<std::int32_t> rtw;  // the symbols the input leaves empty are 0
};

class PolytypeRecordReader {
public:
    // `name` is how the input is named in messages.
    PolytypeRecordReader(std::istream& in, std::string name);

    // The next record, or nothing past the last one. Throws InputError
    // (LayerCountError for N out of range), InputReadError.
    std::optional<PolytypeRecord> next();

    // The same in two steps, for a reader that writes the head before the
    // symbols are read: the head (nothing past the last record), then its
    // N symbols.
    std::optional<RecordHead> nextHead();
    std::span<const std::int32_t> readSymbols();

    // "NAME:LINE: ", the place of the last line read, for messages.
    std::string location() const { return reader_.location(); }

private:
    InputReader reader_;
    int layers_ = 0;  // of the head read last
    std::vector<std::int32_t> symbols_;
};

}  // namespace kerv
