// The pictures of a run in a folder (--svg DIR): the SVG pictures of every
// reported record, written as soon as the record is done, so that a run
// that fails later keeps them, and the overview page index.html at the end.
//
// kerv chooses the names in DIR itself, so it owns those places: a picture
// replaces a regular file or a symbolic link of its name (the link itself,
// never what it points to) and refuses anything else there, such as a FIFO
// or a device, without opening it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "kerv/analysis.h"
#include "report/svg.h"

namespace kerv {

// Writes `content` to a temporary file beside `path` and renames it into
// place once it is complete, so that a failed or interrupted write (a signal
// included) leaves an earlier file at `path` as it was. False with a message in `problem` (e.g.
// "cannot write pictures/x.svg: No space left on device").
bool replaceFile(const std::filesystem::path& path, std::string_view content, std::string& problem);

// Whether `name` has the form of a picture's file name: four or more digits,
// then either ".svg" or "-", letters, digits and dashes, and ".svg".
bool mayBePictureName(std::string_view name);

class PictureFolder {
public:
    // A file of the run that no picture may replace (the input, the report,
    // the JSON Lines), known by where it is or will be put, symbolic links
    // followed; `what` names it in messages ("the input"). Before open().
    void keep(const std::string& path, std::string what);

    // Checks `dir` against the files kept, then creates it if it is missing
    // (with missing parents) and checks that files can be made in it. Refuses
    // a folder that would take the place of a file kept, and a file kept
    // that has the name of the overview page or of a picture in it. False
    // with a message in `problem`, e.g. "cannot create pictures/: Not a
    // directory".
    bool open(const std::string& dir, std::string& problem);

    // Writes the pictures of a record. After a failure no more pictures are
    // written; finish() reports it.
    void add(std::string_view title, const Analysis& analysis, int polytypeNumber);

    // Writes the overview page of the pictures written. False with the
    // message of the first failure of the run in `problem`.
    bool finish(std::string& problem);

private:
    bool write(const std::string& name, std::string_view content);

    struct Kept {
        std::string place;  // absolute, symbolic links followed
        std::string what;
    };

    std::filesystem::path dir_;
    std::string dirPlace_;  // the folder, absolute, symbolic links followed
    std::vector<Kept> kept_;
    std::vector<PictureSummary> written_;
    std::string problem_;  // the first failure
};

}  // namespace kerv
