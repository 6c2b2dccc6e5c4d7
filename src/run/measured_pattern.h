// A measured powder pattern as a run reads it (kerv powder --observed, kerv
// quantify and its references, kerv match --powder), its fault said in the
// commands' words.
#pragma once

#include <ostream>
#include <string>

#include "kerv/powder_pattern.h"

namespace kerv {

// Reads the pattern of the file `path` into `pattern`. Returns the exit
// status: 0 read; 1 a file that is read but cannot be used ("kerv: FILE:
// ..." on `err`); 2 a file that cannot be read ("kerv: cannot read FILE:
// ...").
int readMeasuredPattern(const std::string& path, PowderPattern& pattern, std::ostream& err);

}  // namespace kerv
