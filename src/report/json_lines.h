// The results of a run as JSON Lines: one JSON object per record read.
//
// A record that does not close gives its polytype number as null, its title,
// layer count and RTW symbols; a reported record adds its classification,
// setting, the classic space-group symbol beside the space group of its ideal
// structure, and per pass the Z, OD and TS symbols and the PID rows that the
// report shows. A line is written once its record is complete, so a run that
// stops leaves only whole records.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "cli/record.h"

namespace kerv {

class JsonLinesWriter : public RecordObserver {
public:
    explicit JsonLinesWriter(std::ostream& out);
    ~JsonLinesWriter() override;
    JsonLinesWriter(const JsonLinesWriter&) = delete;
    JsonLinesWriter& operator=(const JsonLinesWriter&) = delete;

    void recordRead(const RecordState& s, bool closes, int NPOLY) override;
    void passWritten(const RecordState& s) override;
    void recordWritten(const RecordState& s) override;

private:
    struct Pending;
    std::ostream& out_;
    std::unique_ptr<Pending> pending_;  // the record being reported
};

// A title as UTF-8, trailing blanks removed: a title that is valid UTF-8 as
// it is, less a character cut short at its end (by the 72-byte width of the
// title); any other title with its bytes taken as Latin-1.
std::string titleToUtf8(std::string_view text);

}  // namespace kerv
