// Measured powder patterns in the files diffractometers write, read with
// xylib: Bruker RAW (versions 1 to 4), PANalytical XRDML, Rigaku DAT,
// Philips UDF and RD, GSAS, CSV, and plain text of two or three columns
// (2θ, counts and their standard uncertainties: .xy, .xye, .dat). The
// format is told by xylib from the file's name and contents.
#pragma once

#include <stdexcept>
#include <string>

#include "kerv/powder_pattern.h"

namespace kerv {

// A file that cannot be opened: the exit status of an unreadable file.
class PowderFileUnreadable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A file that is read but holds no usable pattern: a fault of the input. The
// message names the file, and the line where xylib gives one.
class PowderFileFault : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The pattern of the file at `path`: its first block, the first column 2θ
// in degrees and the second the counts; a third column of plain text, or
// one that a format names as a standard uncertainty, is σ. Throws
// PowderFileUnreadable or PowderFileFault, each message starting with
// `path`: for a format xylib does not know, fewer than two columns, no
// points, an angle or a count that is not a finite number, a σ that is not
// finite and positive, or angles that do not increase.
PowderPattern readPowderPattern(const std::string& path);

}  // namespace kerv
