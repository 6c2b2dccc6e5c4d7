#include "cli/picture_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "cli/cli.h"

namespace kerv {

namespace {

// The permissions of a new file: read and write for all, less the umask.
mode_t newFileMode() {
    static const mode_t mode = [] {
        const mode_t mask = umask(0);
        umask(mask);
        return static_cast<mode_t>(0666 & ~mask);
    }();
    return mode;
}

bool writeAll(int fd, std::string_view content) {
    while (!content.empty()) {
        const ssize_t n = ::write(fd, content.data(), content.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        content.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// The folder as messages show it: "pictures/".
std::string folderName(const std::string& dir) { return dir.ends_with('/') ? dir : dir + '/'; }

}  // namespace

bool replaceFile(const std::filesystem::path& path, std::string_view content, std::string& problem) {
    // A hidden name beside the file: ".NAME.XXXXXX", the X made unique by mkstemp.
    std::string hidden(1, '.');
    hidden += path.filename().string();
    hidden += ".XXXXXX";
    std::string temporary = (path.parent_path() / hidden).string();
    const int fd = mkstemp(temporary.data());
    if (fd < 0) {
        problem = "cannot create " + path.string() + ": " + std::strerror(errno);
        return false;
    }
    bool done = fchmod(fd, newFileMode()) == 0 && writeAll(fd, content);
    int error = errno;
    if (::close(fd) != 0 && done) {
        done = false;
        error = errno;
    }
    if (done && std::rename(temporary.c_str(), path.c_str()) != 0) {
        done = false;
        error = errno;
    }
    if (!done) {
        ::unlink(temporary.c_str());
        problem = "cannot write " + path.string() + ": " + std::strerror(error);
    }
    return done;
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

bool PictureFolder::write(const std::string& name, std::string_view content) {
    const std::filesystem::path path = dir_ / name;
    struct stat target {};
    if (stat(path.c_str(), &target) == 0) {
        for (const Kept& kept : kept_) {
            struct stat other {};
            if (stat(kept.path.c_str(), &other) == 0 && other.st_dev == target.st_dev &&
                other.st_ino == target.st_ino) {
                problem_ = path.string() + " is " + kept.what + "; writing it would overwrite " + kept.what;
                return false;
            }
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
