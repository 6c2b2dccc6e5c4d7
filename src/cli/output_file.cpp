#include "cli/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace kerv {

namespace {

constexpr std::size_t BUFFER_SIZE = 64 * 1024;

std::string reason(int error) { return std::strerror(error); }

// The temporary files of the run, for the signal handler: a fixed table that
// the handler reads without allocating. A path is written before its entry is
// marked used, with the handled signals blocked.
constexpr int SLOTS = 8;
char slotPath[SLOTS][PATH_MAX];
volatile std::sig_atomic_t slotUsed[SLOTS];

constexpr int HANDLED[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE};

extern "C" void removeTemporariesAndEnd(int signal) {
    for (int i = 0; i < SLOTS; ++i) {
        if (slotUsed[i] != 0) unlink(slotPath[i]);
    }
    // Ends the process by the same signal, once this handler returns.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// Installs the handler once, for the signals that are not ignored (a run
// under nohup keeps ignoring SIGHUP). Writing beyond the file size limit is
// a write error with its reason rather than the end of the process.
void installHandler() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    std::signal(SIGXFSZ, SIG_IGN);
    struct sigaction action {};
    action.sa_handler = removeTemporariesAndEnd;
    sigfillset(&action.sa_mask);
    for (const int signal : HANDLED) {
        struct sigaction old {};
        if (sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) {
            sigaction(signal, &action, nullptr);
        }
    }
}

std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string joined(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

std::optional<std::string> realPath(const std::string& path) {
    char* real = realpath(path.c_str(), nullptr);
    if (real == nullptr) return std::nullopt;
    std::string result(real);
    std::free(real);
    return result;
}

}  // namespace

SignalsBlocked::SignalsBlocked() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : HANDLED) sigaddset(&set, signal);
    sigprocmask(SIG_BLOCK, &set, &old_);
}

SignalsBlocked::~SignalsBlocked() { sigprocmask(SIG_SETMASK, &old_, nullptr); }

DescriptorWriter::DescriptorWriter(int fd, std::string name)
    : fd_(fd), name_(std::move(name)), buffer_(BUFFER_SIZE) {
    setp(buffer_.data(), buffer_.data() + buffer_.size());
}

DescriptorWriter::~DescriptorWriter() = default;

void DescriptorWriter::writeOut(const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd_, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            throw WriteError("cannot write " + name_ + ": " + reason(error), error);
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

DescriptorWriter::int_type DescriptorWriter::overflow(int_type c) {
    writeOut(pbase(), static_cast<std::size_t>(pptr() - pbase()));
    setp(buffer_.data(), buffer_.data() + buffer_.size());
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
    }
    return traits_type::not_eof(c);
}

std::streamsize DescriptorWriter::xsputn(const char* s, std::streamsize n) {
    const auto size = static_cast<std::size_t>(n);
    if (size > static_cast<std::size_t>(epptr() - pptr())) {
        writeOut(pbase(), static_cast<std::size_t>(pptr() - pbase()));
        setp(buffer_.data(), buffer_.data() + buffer_.size());
        if (size >= buffer_.size()) {
            writeOut(s, size);
            return n;
        }
    }
    std::memcpy(pptr(), s, size);
    pbump(static_cast<int>(size));
    return n;
}

int DescriptorWriter::sync() {
    writeOut(pbase(), static_cast<std::size_t>(pptr() - pbase()));
    setp(buffer_.data(), buffer_.data() + buffer_.size());
    return 0;
}

DescriptorReader::DescriptorReader(int fd) : fd_(fd), buffer_(BUFFER_SIZE) {
    setg(buffer_.data(), buffer_.data(), buffer_.data());
}

DescriptorReader::int_type DescriptorReader::underflow() {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    for (;;) {
        const ssize_t got = ::read(fd_, buffer_.data(), buffer_.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category());
        }
        if (got == 0) return traits_type::eof();
        setg(buffer_.data(), buffer_.data(), buffer_.data() + got);
        return traits_type::to_int_type(*gptr());
    }
}

std::optional<FileIdentity> identityOf(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return std::nullopt;
    return FileIdentity{S_ISREG(st.st_mode), st.st_dev, st.st_ino, ""};
}

std::optional<Destination> resolveDestination(const std::string& path, std::string& problem) {
    Destination d;
    d.name = path;
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            problem = reason(EISDIR);
            return std::nullopt;
        }
        if (!S_ISREG(st.st_mode)) {
            d.kind = Destination::Kind::Direct;
            d.identity = {false, st.st_dev, st.st_ino, ""};
            return d;
        }
        // Renaming needs only the folder's permission; a file the user may
        // not write is refused as if it were opened for writing.
        const auto real = realPath(path);
        if (access(path.c_str(), W_OK) != 0 || !real) {
            problem = reason(errno);
            return std::nullopt;
        }
        // The new content is made in the folder and renamed over the file,
        // so a writable file in a folder that is not writable is refused
        // with that reason.
        if (access(folderOf(*real).c_str(), W_OK | X_OK) != 0) {
            problem = reason(errno) + " to make a file in " + folderOf(*real) + "; " + baseOf(path) +
                      " is replaced by a new file made beside it";
            return std::nullopt;
        }
        d.target = *real;
        // The replacement belongs to whoever runs kerv: it keeps the
        // permissions, but not a set-user-ID or set-group-ID bit, which would
        // hand that owner's rights to whoever runs the file.
        d.mode = st.st_mode & 07777 & ~mode_t{S_ISUID | S_ISGID};
        d.identity = {true, st.st_dev, st.st_ino, ""};
        return d;
    }
    if (errno != ENOENT) {
        problem = reason(errno);
        return std::nullopt;
    }

    // A new file, maybe behind symbolic links that lead to no file yet: the
    // file is created where the last link points.
    std::string at = path;
    for (int links = 0;; ++links) {
        struct stat link {};
        if (lstat(at.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) break;
        if (links == 40) {
            problem = reason(ELOOP);
            return std::nullopt;
        }
        std::string to(PATH_MAX, '\0');
        const ssize_t size = readlink(at.c_str(), to.data(), to.size());
        if (size < 0) {
            problem = reason(errno);
            return std::nullopt;
        }
        to.resize(static_cast<std::size_t>(size));
        at = to.starts_with('/') ? to : joined(folderOf(at), to);
    }
    const std::string name = baseOf(at);
    if (name.empty() || name == "." || name == "..") {
        problem = reason(EISDIR);
        return std::nullopt;
    }
    const auto folder = realPath(folderOf(at));
    struct stat folderStat {};
    if (!folder || stat(folder->c_str(), &folderStat) != 0) {
        problem = reason(errno);
        return std::nullopt;
    }
    if (!S_ISDIR(folderStat.st_mode)) {
        problem = reason(ENOTDIR);
        return std::nullopt;
    }
    const mode_t mask = umask(0);
    umask(mask);
    d.target = joined(*folder, name);
    d.mode = 0666 & ~mask;
    d.identity = {true, folderStat.st_dev, folderStat.st_ino, name};
    return d;
}

OutputFile::OutputFile() : name_("standard output"), fd_(STDOUT_FILENO) {
    installHandler();
    writer_.emplace(fd_, name_);
    stream_.rdbuf(&*writer_);
    stream_.clear();
    stream_.exceptions(std::ios::badbit);
}

OutputFile::OutputFile(const Destination& destination) : name_(destination.name) {
    installHandler();
    open(destination);
    if (fd_ < 0) return;
    writer_.emplace(fd_, name_);
    stream_.rdbuf(&*writer_);
    stream_.clear();
    stream_.exceptions(std::ios::badbit);
}

void OutputFile::open(const Destination& destination) {
    if (destination.kind == Destination::Kind::Direct) {
        fd_ = ::open(destination.name.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd_ < 0) problem_ = reason(errno);
        ownsFd_ = fd_ >= 0;
        return;
    }
    target_ = destination.target;
    // ".NAME.XXXXXX" beside the destination; a long name is cut so that the
    // temporary's name stays within the limit of the file system.
    std::string hidden = ".";
    hidden.append(baseOf(target_), 0, 200);
    hidden.append(".XXXXXX");
    std::string path = joined(folderOf(target_), hidden);
    if (path.size() >= PATH_MAX) {
        problem_ = reason(ENAMETOOLONG);
        return;
    }
    int slot = 0;
    while (slot < SLOTS && slotUsed[slot] != 0) ++slot;
    if (slot == SLOTS) {
        problem_ = "too many output files";
        return;
    }
    SignalsBlocked blocked;
    fd_ = mkostemp(path.data(), O_CLOEXEC);
    if (fd_ < 0) {
        problem_ = reason(errno);
        return;
    }
    ownsFd_ = true;
    std::memcpy(slotPath[slot], path.c_str(), path.size() + 1);
    slotUsed[slot] = 1;
    slot_ = slot;
    temporary_ = path;
    if (fchmod(fd_, destination.mode) != 0) {
        problem_ = reason(errno);
        discard();
    }
}

OutputFile::~OutputFile() { discard(); }

void OutputFile::complete() {
    if (fd_ < 0) return;
    writer_->pubsync();
    if (!temporary_.empty() && fsync(fd_) != 0) {
        const int error = errno;
        throw WriteError("cannot write " + name_ + ": " + reason(error), error);
    }
}

void OutputFile::commit() {
    if (temporary_.empty()) return;
    SignalsBlocked blocked;
    const int closed = ::close(fd_);
    fd_ = -1;
    const int error = errno;
    if (closed != 0 || std::rename(temporary_.c_str(), target_.c_str()) != 0) {
        const int why = closed != 0 ? error : errno;
        discard();
        throw WriteError("cannot write " + name_ + ": " + reason(why), why);
    }
    slotUsed[slot_] = 0;
    temporary_.clear();
}

void OutputFile::discard() {
    if (!temporary_.empty()) {
        SignalsBlocked blocked;
        unlink(temporary_.c_str());
        slotUsed[slot_] = 0;
        temporary_.clear();
    }
    if (ownsFd_ && fd_ >= 0) ::close(fd_);
    if (ownsFd_) fd_ = -1;
}

}  // namespace kerv
