#include "cli/picture_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "cli/cli.h"
#include "cli/output_file.h"

namespace kerv {

namespace {

// The folder as messages show it: "pictures/".
std::string folderName(const std::string& dir) { return dir.ends_with('/') ? dir : dir + '/'; }

}  // namespace

bool replaceFile(const std::filesystem::path& path, std::string_view content, std::string& problem) {
    std::string reason;
    const std::optional<Destination> destination = resolveDestination(path.string(), reason);
    if (!destination) {
        problem = "cannot create " + path.string() + ": " + reason;
        return false;
    }
    try {
        OutputFile file(*destination);
        if (!file.ok()) {
            problem = "cannot create " + path.string() + ": " + file.problem();
            return false;
        }
        file.stream().write(content.data(), static_cast<std::streamsize>(content.size()));
        file.complete();
        file.commit();
    } catch (const WriteError& e) {
        problem = e.what();
        return false;
    }
    return true;
}

bool PictureFolder::open(const std::string& dir, std::string& problem) {
    dir_ = dir;
    std::error_code ec;
    std::filesystem::create_directories(dir_, ec);
    std::error_code statusError;
    if (!std::filesystem::is_directory(dir_, statusError)) {
        // Something that is not a folder stands in the way when nothing else went wrong.
        const int error = !ec || ec.value() == EEXIST ? ENOTDIR : ec.value();
        problem = "cannot create " + folderName(dir) + ": " + std::strerror(error);
        return false;
    }
    if (access(dir.c_str(), W_OK | X_OK) != 0) {
        problem = "cannot write in " + folderName(dir) + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

void PictureFolder::keep(const std::string& path, std::string what) {
    if (path != STANDARD_STREAM) kept_.push_back({path, std::move(what)});
}

namespace {

// The path with its folders and links resolved as far as they exist, so that
// a file yet to be created is known by the place it will have.
std::filesystem::path resolved(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::path result = std::filesystem::weakly_canonical(path, ec);
    return ec ? std::filesystem::absolute(path, ec) : result;
}

}  // namespace

bool PictureFolder::write(const std::string& name, std::string_view content) {
    const std::filesystem::path path = dir_ / name;
    // The report and the JSON Lines are put in place when the run ends, so
    // a picture may not take a place they are to have either.
    const std::filesystem::path place = resolved(path);
    struct stat target {};
    const bool exists = stat(path.c_str(), &target) == 0;
    for (const Kept& kept : kept_) {
        struct stat other {};
        const bool sameFile = exists && stat(kept.path.c_str(), &other) == 0 && other.st_dev == target.st_dev &&
                              other.st_ino == target.st_ino;
        if (sameFile || resolved(kept.path) == place) {
            problem_ = path.string() + " is " + kept.what + "; writing it would overwrite " + kept.what;
            return false;
        }
    }
    return replaceFile(path, content, problem_);
}

void PictureFolder::add(std::string_view title, const Analysis& analysis, int polytypeNumber) {
    if (!problem_.empty()) return;
    for (const Picture& picture : pictures(title, analysis, polytypeNumber)) {
        if (!write(picture.summary.fileName, picture.svg)) return;
        written_.push_back(picture.summary);
    }
}

bool PictureFolder::finish(std::string& problem) {
    // The page shows the pictures written, also after a failure.
    const std::string first = problem_;
    const bool pageWritten = write("index.html", overviewPage(written_));
    problem = first.empty() ? problem_ : first;
    return first.empty() && pageWritten;
}

}  // namespace kerv
