// The files of a run at the level of descriptors: buffered streams over a
// descriptor that report failures with their reason, what a path or a
// descriptor refers to (for the checks that no output overwrites the input or
// another output), and output files that replace their destination only when
// the run has completed them.
//
// A named output is written to a temporary file in the folder of its
// destination (".NAME.XXXXXX") and renamed into place by commit(). Until then
// the destination keeps its earlier content; on SIGHUP, SIGINT, SIGQUIT,
// SIGTERM or SIGPIPE the temporary files are removed before the process ends
// by the signal. Devices, FIFOs and sockets are written directly, and so is
// standard output.
#pragma once

#include <sys/types.h>

#include <csignal>

#include <cstddef>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <streambuf>
#include <string>

#include "run/write_error.h"
#include <vector>

namespace kerv {

// Blocks, for its lifetime, the signals on which the temporary files of the
// outputs are removed (SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE): a signal
// that arrives meanwhile takes effect when it ends. Held from the first
// commit() of a run to the last, it keeps the outputs in step.
class SignalsBlocked {
public:
    SignalsBlocked();
    ~SignalsBlocked();
    SignalsBlocked(const SignalsBlocked&) = delete;
    SignalsBlocked& operator=(const SignalsBlocked&) = delete;

private:
    sigset_t old_;
};

// Buffered output to a descriptor it does not own. A failed write throws
// WriteError naming `name` and the system's reason. Use it under an ostream
// whose exceptions() include badbit, so that the error reaches the caller.
class DescriptorWriter : public std::streambuf {
public:
    DescriptorWriter(int fd, std::string name);
    ~DescriptorWriter() override;  // does not flush: call pubsync() first
    DescriptorWriter(const DescriptorWriter&) = delete;
    DescriptorWriter& operator=(const DescriptorWriter&) = delete;

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int sync() override;

private:
    void writeOut(const char* data, std::size_t size);
    int fd_;
    std::string name_;
    std::vector<char> buffer_;
};

// Buffered input from a descriptor it does not own. A failed read throws
// std::system_error with the system's error code; the end of the input is
// the end of file.
class DescriptorReader : public std::streambuf {
public:
    explicit DescriptorReader(int fd);

protected:
    int_type underflow() override;

private:
    int fd_;
    std::vector<char> buffer_;
};

// What a path or a descriptor refers to, for telling whether two of them are
// one file. Only regular files can be overwritten by mistake: devices, FIFOs
// and terminals never count as the same file.
struct FileIdentity {
    bool regular = false;
    dev_t device = 0;
    ino_t inode = 0;
    std::string name;  // for a file yet to be created: its name in the folder device:inode

    bool sameFile(const FileIdentity& other) const {
        return regular && other.regular && device == other.device && inode == other.inode &&
               name == other.name;
    }
};

// The identity of an open descriptor; nothing with errno set when it is closed.
std::optional<FileIdentity> identityOf(int fd);

// Where a named output goes, found before anything is written.
struct Destination {
    enum class Kind { Replace, Direct };
    Kind kind = Kind::Replace;
    std::string name;    // as given, for messages
    std::string target;  // Replace: the file to replace, symbolic links followed
    mode_t mode = 0;     // Replace: the permissions the file will have
    FileIdentity identity;
};

// Resolves an output path: an existing or new regular file is replaced
// (through symbolic links, also dangling ones), a device, FIFO or socket is
// written directly. Nothing, with `problem` set to the reason, for a folder,
// a missing folder, or a file that may not be written.
std::optional<Destination> resolveDestination(const std::string& path, std::string& problem);

// An output of the run: standard output, a destination written directly, or
// a temporary file that commit() renames into place.
class OutputFile {
public:
    // Standard output.
    OutputFile();
    // Creates the temporary file or opens the destination; check ok().
    explicit OutputFile(const Destination& destination);
    ~OutputFile();  // removes an uncommitted temporary file
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // False when the file could not be created; problem() says why.
    bool ok() const { return fd_ >= 0; }
    const std::string& problem() const { return problem_; }
    const std::string& name() const { return name_; }
    // True for standard output and a device: written as the run goes.
    bool streamed() const { return ok() && temporary_.empty(); }

    // The stream to write to. A failed write throws WriteError.
    std::ostream& stream() { return stream_; }

    // Writes out what is buffered and, for a temporary file, makes sure it
    // is on the disk. Throws WriteError.
    void complete();
    // Puts a completed temporary file in place of its destination. Throws
    // WriteError.
    void commit();
    // Removes the temporary file, so that the destination keeps its earlier
    // content. What was written to standard output or a device stays.
    void discard();

private:
    void open(const Destination& destination);

    std::string name_;
    std::string target_;
    std::string temporary_;  // empty when written directly, and once committed or removed
    int slot_ = -1;          // the temporary's entry in the signal handler's list
    int fd_ = -1;
    bool ownsFd_ = false;
    std::string problem_;
    std::optional<DescriptorWriter> writer_;
    std::ostream stream_{nullptr};
};

}  // namespace kerv
