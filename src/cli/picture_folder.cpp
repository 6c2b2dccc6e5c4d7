#include "cli/picture_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <system_error>

#include "cli/cli.h"
#include "cli/output_file.h"

namespace kerv {

namespace {

// The folder as messages show it: "pictures/".
std::string folderName(const std::string& dir) { return dir.ends_with('/') ? dir : dir + '/'; }

// Writes `content` to `destination`, a temporary file renamed into place.
bool writeReplacing(const Destination& destination, std::string_view content, std::string& problem) {
    try {
        OutputFile file(destination);
        if (!file.ok()) {
            problem = "cannot create " + destination.name + ": " + file.problem();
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

// The path made absolute and free of symbolic links as far as it exists, the
// rest kept as written.
std::string placeOf(const std::filesystem::path& path) {
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    if (ec) return path.lexically_normal().string();
    std::filesystem::path place = std::filesystem::weakly_canonical(absolute, ec);
    if (ec) place = absolute.lexically_normal();
    std::string text = place.string();
    while (text.size() > 1 && text.ends_with('/')) text.pop_back();
    return text;
}

// Where a file of the run is or will be: its symbolic links followed, also
// those that lead to no file yet, as a rename into place would follow them.
std::string finalPlace(const std::string& path) {
    std::filesystem::path at = path;
    for (int links = 0; links < 40; ++links) {
        struct stat link {};
        if (lstat(at.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) break;
        std::string to(PATH_MAX, '\0');
        const ssize_t size = readlink(at.c_str(), to.data(), to.size());
        if (size < 0) break;
        to.resize(static_cast<std::size_t>(size));
        at = at.parent_path() / to;
    }
    return placeOf(at);
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool mayBePictureName(std::string_view name) {
    if (!name.ends_with(".svg")) return false;
    name.remove_suffix(4);
    std::size_t digits = 0;
    while (digits < name.size() && isDigit(name[digits])) ++digits;
    if (digits < 4) return false;
    name.remove_prefix(digits);
    if (name.empty()) return true;
    if (name[0] != '-') return false;
    for (const char c : name) {
        const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || isDigit(c) || c == '-';
        if (!kept) return false;
    }
    return true;
}

bool replaceFile(const std::filesystem::path& path, std::string_view content, std::string& problem) {
    std::string reason;
    const std::optional<Destination> destination = resolveDestination(path.string(), reason);
    if (!destination) {
        problem = "cannot create " + path.string() + ": " + reason;
        return false;
    }
    return writeReplacing(*destination, content, problem);
}

void PictureFolder::keep(const std::string& path, std::string what) {
    if (path != STANDARD_STREAM) kept_.push_back({finalPlace(path), std::move(what)});
}

bool PictureFolder::open(const std::string& dir, std::string& problem) {
    dir_ = dir;
    // Nothing is made before the folder is known not to take the place of a
    // file of the run, nor a file of the run the place of a picture.
    const std::string place = placeOf(dir_);
    for (const Kept& kept : kept_) {
        if (place == kept.place || place.starts_with(kept.place + '/')) {
            problem = "the picture folder " + folderName(dir) + " would take the place of " + kept.what;
            return false;
        }
        const std::filesystem::path keptPath = kept.place;
        const std::string name = keptPath.filename().string();
        if (keptPath.parent_path().string() == place && (name == "index.html" || mayBePictureName(name))) {
            const std::string shown = (dir_ / name).string();
            problem = shown + " is " + kept.what + "; writing it would overwrite " + kept.what;
            return false;
        }
    }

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
    dirPlace_ = placeOf(dir_);
    return true;
}

bool PictureFolder::write(const std::string& name, std::string_view content) {
    const std::filesystem::path path = dir_ / name;
    // The report and the JSON Lines are put in place when the run ends, so
    // a picture may not take a place they are to have either.
    Destination destination;
    destination.name = path.string();
    destination.target = dirPlace_ + (dirPlace_ == "/" ? "" : "/") + name;
    for (const Kept& kept : kept_) {
        if (kept.place == destination.target) {
            problem_ = path.string() + " is " + kept.what + "; writing it would overwrite " + kept.what;
            return false;
        }
    }
    // The place itself, not what a link there points to: a link is replaced,
    // and anything but a regular file is refused without being opened.
    struct stat st {};
    if (lstat(destination.target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        if (access(destination.target.c_str(), W_OK) != 0) {
            problem_ = "cannot create " + path.string() + ": " + std::strerror(errno);
            return false;
        }
        destination.mode = st.st_mode & 07777 & ~mode_t{S_ISUID | S_ISGID};
    } else if (lstat(destination.target.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
        problem_ = "cannot write " + path.string() + ": not a regular file; kerv puts a picture only in the place "
                   "of a regular file or a symbolic link";
        return false;
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        destination.mode = 0666 & ~mask;
    }
    return writeReplacing(destination, content, problem_);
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
