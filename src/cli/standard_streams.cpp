/*
 * Prepares the three standard descriptors at the start and turns failed writes to standard output
 * into exit statuses. The marks set by prepareStandardStreams are what later writes consult, so it
 * must run before them.
 */
#include "cli/standard_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "run/run.h"

namespace kerv {

namespace {

bool closedAtStart[3] = {};

}  // namespace

bool prepareStandardStreams() {
    for (int fd = 0; fd < 3; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            closedAtStart[fd] = true;
            // open returns the lowest free descriptor, and those below fd are already in use, so a
            // result other than fd means failure.
            if (open("/dev/null", O_RDWR) != fd) return false;
        }
    }
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    return true;
}

bool standardStreamClosed(int fd) { return fd >= 0 && fd < 3 && closedAtStart[fd]; }

int standardOutputFailed(int error, std::ostream& err) {
    if (error == EPIPE) return EXIT_OK;
    // An error of 0 carries no reason, so EIO is named.
    err << "kerv: cannot write standard output: " << std::strerror(error != 0 ? error : EIO) << '\n';
    return EXIT_FILE_FAULT;
}

int writeToStandardOutput(std::string_view text) {
    if (standardStreamClosed(STDOUT_FILENO)) return EBADF;
    while (!text.empty()) {
        const ssize_t written = ::write(STDOUT_FILENO, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // A write may take only part of the text; the rest goes round again.
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return 0;
}

int writeStandardOutput(std::string_view text, std::ostream& err) {
    const int error = writeToStandardOutput(text);
    return error == 0 ? EXIT_OK : standardOutputFailed(error, err);
}

}  // namespace kerv
