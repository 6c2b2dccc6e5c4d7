// The pictures of a run in a folder (--svg DIR): the SVG pictures of every
// reported record, written as soon as the record is done, so that a run
// that fails later keeps them, and the overview page index.html at the end.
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

class PictureFolder {
public:
    // Creates the folder `dir` if it is missing (with missing parents) and
    // checks that files can be made in it. False with a message in
    // `problem`, e.g. "cannot create pictures/: Not a directory".
    bool open(const std::string& dir, std::string& problem);

    // A file that no picture may replace, e.g. the input; `what` names it in
    // the message ("the input").
    void keep(const std::string& path, std::string what);

    // Writes the pictures of a record. After a failure no more pictures are
    // written; finish() reports it.
    void add(std::string_view title, const Analysis& analysis, int polytypeNumber);

    // Writes the overview page of the pictures written. False with the
    // message of the first failure of the run in `problem`.
    bool finish(std::string& problem);

private:
    bool write(const std::string& name, std::string_view content);

    struct Kept {
        std::string path;
        std::string what;
    };

    std::filesystem::path dir_;
    std::vector<Kept> kept_;
    std::vector<PictureSummary> written_;
    std::string problem_;  // the first failure
};

}  // namespace kerv
