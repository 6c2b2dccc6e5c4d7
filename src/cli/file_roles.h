// The files a command reads and writes, each by its role (OBSERVED, the
// layer CIF, the picture ...), checked before anything is written: no output
// may replace an input, and no two outputs may go to one file. Two paths are
// one file when they lead to one file of the file system (its device and
// inode), however they are spelled: "./x" and "x", hard links and symbolic
// links are one file. Devices, FIFOs and terminals never clash.
//
//     FileRoles files;
//     files.input("OBSERVED", request.observed);
//     files.output("the picture", *picture);
//     if (const auto clash = files.clash()) ... // "the picture 'obs.txt' is OBSERVED; ..."
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/output_file.h"

namespace kerv {

class FileRoles {
public:
    // An input by its path, "-" for standard input. A path that leads to no
    // file is left out: reading it fails with its own message.
    void input(std::string role, const std::string& path);
    // An input open on the descriptor `fd`, `name` in messages.
    void input(std::string role, const std::string& name, int fd);

    // An output to `destination` (see resolveDestination).
    void output(std::string role, const Destination& destination);
    // An output to `destination` that may replace only an earlier picture:
    // an existing file that is neither empty nor XML (e.g. `--svg obs1.txt
    // obs2.txt`, OBSERVED taken for the picture's name) is kept.
    void picture(std::string role, const Destination& destination);
    // Standard output as an output, when it is a file.
    void standardOutput();

    // The first clash, as a message to follow "kerv: ", e.g. "the picture
    // 'L.cif' is the layer CIF; an output may not replace an input";
    // nothing when there is none.
    std::optional<std::string> clash() const;

private:
    struct File {
        std::string role;
        std::string name;  // as given, or "standard input" / "standard output"
        bool standard = false;
        std::optional<FileIdentity> identity;
        bool replacesOnlyPictures = false;
        std::string target;  // an output: the file it replaces, symbolic links followed
    };
    std::vector<File> inputs_;
    std::vector<File> outputs_;
};

}  // namespace kerv
