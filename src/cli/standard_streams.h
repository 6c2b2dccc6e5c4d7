// The standard streams of a command: which of them the caller closed, and how
// a failed write to standard output ends the command. Every command (the
// classic run, enumerate, match) ends alike: a reader that has closed the
// pipe (`| head`) has all it wanted, so the command ends quietly with status
// 0; any other failed write is named with its reason and ends with status 2.
#pragma once

#include <ostream>
#include <string_view>

namespace kerv {

// Run first in main. A standard descriptor (0 to 2) that the caller closed is
// marked and then held by /dev/null, so that no file opened later takes its
// number; writing to a closed standard output then fails with "Bad file
// descriptor" instead of writing into nothing. SIGPIPE and SIGXFSZ are
// ignored, so that a closed pipe and the file size limit (ulimit -f) show as
// failed writes, EPIPE and EFBIG, rather than ending the process. False when
// /dev/null could not be opened.
bool prepareStandardStreams();

// Whether the caller closed the standard descriptor `fd` (0, 1 or 2).
bool standardStreamClosed(int fd);

// The end of a command whose write to standard output failed with the system
// error `error`: 0 without a message for a closed pipe (EPIPE); otherwise
// "kerv: cannot write standard output: REASON" on `err` and 2.
int standardOutputFailed(int error, std::ostream& err);

// Writes all of `text` to standard output, unbuffered, and returns the exit
// status: 0 when it is written, otherwise that of standardOutputFailed. A
// command that builds its output as one text (e.g. match) ends with
//     return writeStandardOutput(text, std::cerr);
int writeStandardOutput(std::string_view text, std::ostream& err);

// Writes `text` to standard output as far as it can; 0 when all of it is
// written, otherwise the system error (EBADF for a closed standard output).
int writeToStandardOutput(std::string_view text);

}  // namespace kerv
