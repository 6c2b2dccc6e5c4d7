/*
 * Records the files a run reads and writes and finds outputs that would replace an input, another
 * output or, for a picture, a file that is no picture. The input and output methods add entries
 * with a role for messages and an identity for comparison, so the check does not rest on how a
 * path is spelled. clash judges what has been recorded so far, so it has to be called after the
 * last entry is added.
 */
#include "cli/file_roles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

#include "cli/cli.h"
#include "cli/standard_streams.h"

namespace kerv {

namespace {

// Whether the file at `path` is empty or XML, as an earlier picture is: its
// first byte, after a byte-order mark and white space, is '<'. A file that
// cannot be read is not judged.
bool emptyOrXml(const std::string& path) {
    // O_NONBLOCK keeps open from waiting for a writer on a named pipe, and O_NOCTTY keeps a
    // terminal from becoming the controlling one.
    const int fd = open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return true;
    char head[512];
    const ssize_t got = read(fd, head, sizeof head);
    close(fd);
    if (got <= 0) return true;
    std::string_view text(head, static_cast<std::size_t>(got));
    // A byte-order mark, a newline and "<svg" leave first at 1 and are accepted; "layer 4" is
    // refused. White space filling the whole 512 bytes counts as empty.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    return first == std::string_view::npos || text[first] == '<';
}

}  // namespace

void FileRoles::input(std::string role, const std::string& path) {
    if (path == STANDARD_STREAM) {
        File file{std::move(role), "standard input", true, identityOf(STDIN_FILENO), false, ""};
        // A closed standard input has no file to compare; without an identity clash passes over
        // it.
        if (standardStreamClosed(STDIN_FILENO)) file.identity.reset();
        inputs_.push_back(std::move(file));
        return;
    }
    struct stat st {};
    // A file that cannot be found has no identity to compare, so it is left out without a word.
    if (path.empty() || stat(path.c_str(), &st) != 0) return;
    inputs_.push_back({std::move(role), path, false, FileIdentity{S_ISREG(st.st_mode), st.st_dev, st.st_ino, ""},
                       false, ""});
}

void FileRoles::input(std::string role, const std::string& name, int fd) {
    inputs_.push_back({std::move(role), name, fd == STDIN_FILENO, identityOf(fd), false, ""});
}

void FileRoles::output(std::string role, const Destination& destination) {
    outputs_.push_back({std::move(role), destination.name, false, destination.identity, false, destination.target});
}

void FileRoles::picture(std::string role, const Destination& destination) {
    output(std::move(role), destination);
    // output has just added the entry, so back() is this picture.
    outputs_.back().replacesOnlyPictures = true;
}

void FileRoles::standardOutput() {
    if (standardStreamClosed(STDOUT_FILENO)) return;  // held by /dev/null, written to by no one
    outputs_.push_back({"standard output", "standard output", true, identityOf(STDOUT_FILENO), false, ""});
}

std::optional<std::string> FileRoles::clash() const {
    const auto named = [](const File& output) {
        return output.standard ? output.name : output.role + " " + quotedArgument(output.name);
    };
    // The other file as it is named after `output`: by its role alone when
    // the two are spelled alike.
    const auto namedAfter = [](const File& other, const File& output) {
        // Standard output is recorded with role and name alike, which would otherwise read
        // "standard output on standard output".
        if (other.standard) return other.role == other.name ? other.name : other.role + " on " + other.name;
        if (!output.standard && other.name == output.name) return other.role;
        return other.role + " " + quotedArgument(other.name);
    };
    for (std::size_t o = 0; o < outputs_.size(); ++o) {
        const File& output = outputs_[o];
        if (!output.identity) continue;
        for (const File& input : inputs_) {
            if (input.identity && output.identity->sameFile(*input.identity)) {
                return named(output) + " is " + namedAfter(input, output) + "; an output may not replace an input";
            }
        }
        // Compares each pair of outputs once, so the message starts with the one added later.
        for (std::size_t earlier = 0; earlier < o; ++earlier) {
            const File& other = outputs_[earlier];
            if (other.identity && output.identity->sameFile(*other.identity)) {
                return named(output) + " is also " + namedAfter(other, output) + "; give each output a file of its own";
            }
        }
        if (output.replacesOnlyPictures && output.identity->name.empty() && output.identity->regular &&
            !emptyOrXml(output.target)) {
            return named(output) + " would replace a file that is not a picture; give the picture a name of its own";
        }
    }
    return std::nullopt;
}

}  // namespace kerv
