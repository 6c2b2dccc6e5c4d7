// The classic run: `kerv [OPTIONS] [INPUT [OUTPUT]]`, the records of INPUT
// (default KERV.IN) reported to OUTPUT (default KERV.OUT).
#pragma once

#include <span>

namespace kerv {

// Runs on the arguments after the program's name; returns the exit status.
// Throws Misuse for a misuse of the command line.
int classicCommand(std::span<const char* const> args);

}  // namespace kerv
