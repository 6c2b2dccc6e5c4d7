// kerv: reads polytype records and writes their report. Without arguments it
// reads KERV.IN and writes KERV.OUT in the working directory; see usageText()
// in cli.h for the command line.
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <span>

#include "driver/cli.h"
#include "driver/run.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace {

bool isStandard(const std::string& path) { return path == kerv::STANDARD_STREAM; }

// True when the existing file at `output` is the file being read, so that
// creating the report would wipe the input before it is read.
bool outputIsInput(const kerv::CommandLine& line) {
    struct stat out {};
    if (isStandard(line.output) || stat(line.output.c_str(), &out) != 0) return false;
    struct stat in {};
    const int got = isStandard(line.input) ? fstat(0, &in) : stat(line.input.c_str(), &in);
    return got == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino;
}

}  // namespace

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    const kerv::CommandLine line =
        kerv::parseCommandLine(std::span<const char* const>(argv + 1, static_cast<std::size_t>(argc - 1)));
    switch (line.action) {
    case kerv::CommandLine::Action::Help:
        std::cout << kerv::usageText();
        return std::cout.flush() ? kerv::EXIT_OK : kerv::EXIT_FILE_FAULT;
    case kerv::CommandLine::Action::Version:
        std::cout << "kerv " KERV_VERSION "\n";
        return std::cout.flush() ? kerv::EXIT_OK : kerv::EXIT_FILE_FAULT;
    case kerv::CommandLine::Action::Misuse:
        std::cerr << "kerv: " << line.misuse << '\n' << kerv::usageText();
        return kerv::EXIT_FILE_FAULT;
    case kerv::CommandLine::Action::Run:
        break;
    }

    // A reproducible stamp is checked before any file is touched, so that a
    // bad value leaves an earlier report as it was.
    kerv::Stamp stamp;
    if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH")) {
        std::string problem;
        const auto fixed = kerv::epochStamp(epoch, problem);
        if (!fixed) {
            std::cerr << "kerv: SOURCE_DATE_EPOCH=\"" << epoch << "\" cannot be used: " << problem << '\n';
            return kerv::EXIT_FILE_FAULT;
        }
        stamp = *fixed;
    } else {
        stamp = kerv::localStamp();
    }

    const kerv::RunFiles files{isStandard(line.input) ? "standard input" : line.input,
                               isStandard(line.output) ? "standard output" : line.output};
#ifdef _WIN32
    // The report's CR LF line ends must pass unchanged.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
#endif

    std::ifstream inFile;
    if (!isStandard(line.input)) {
        inFile.open(line.input, std::ios::binary);
        std::error_code ec;
        if (inFile && std::filesystem::is_directory(line.input, ec)) {
            std::cerr << "kerv: cannot read " << files.input << ": it is a directory\n";
            return kerv::EXIT_FILE_FAULT;
        }
        if (!inFile) {
            // The report is not touched, so that an earlier one is kept.
            std::cerr << "kerv: cannot open " << files.input << ": " << std::strerror(errno) << '\n';
            return kerv::EXIT_FILE_FAULT;
        }
    }
    if (outputIsInput(line)) {
        std::cerr << "kerv: " << files.output << " is the input; the report would overwrite it\n";
        return kerv::EXIT_FILE_FAULT;
    }
    std::istream& in = isStandard(line.input) ? std::cin : inFile;

    if (isStandard(line.output)) {
        const int status = kerv::run(in, std::cout, std::cerr, stamp, files);
        if (!std::cout.flush() && status != kerv::EXIT_FILE_FAULT) {
            std::cerr << "kerv: cannot write " << files.output << '\n';
            return kerv::EXIT_FILE_FAULT;
        }
        return status;
    }
    std::ofstream out(line.output, std::ios::binary | std::ios::trunc);
    if (!out) {
        std::cerr << "kerv: cannot create " << files.output << ": " << std::strerror(errno) << '\n';
        return kerv::EXIT_FILE_FAULT;
    }
    const int status = kerv::run(in, out, std::cerr, stamp, files);
    out.close();
    if (!out && status != kerv::EXIT_FILE_FAULT) {
        std::cerr << "kerv: cannot write " << files.output << '\n';
        return kerv::EXIT_FILE_FAULT;
    }
    return status;
}
