// The classic report: a fixed-column text with CR LF line ends, one section
// after another for every polytype record.
#pragma once

#include <string_view>

#include "kerv/analysis.h"
#include "report/report.h"

namespace kerv {

// The date ("YYYYMMDD ") and time ("hhmmss.sss") of the run, at the head of
// the report.
void writeStamp(Report& report, std::string_view date, std::string_view time);

// The banner and the title (its first 72 characters) that open every record.
void writeRecordHead(Report& report, std::string_view title);

// The warning block of a record with more than 99 layers, which stops the run.
void writeTooManyLayers(Report& report);

// The rest of a record: the closure warning of symbols that do not close,
// or the polytype number and every section of the polytype, pass after pass,
// then the references.
void writeAnalysis(Report& report, const Analysis& analysis, int polytypeNumber);

}  // namespace kerv
