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
#include <optional>
#include <span>

#include "cli/cli.h"
#include "cli/picture_folder.h"
#include "cli/enumerate.h"
#include "cli/match.h"
#include "cli/run.h"
#include "report/json_lines.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace {

bool isStandard(const std::string& path) { return path == kerv::STANDARD_STREAM; }

// True when the existing file at `path` is also `other` (standard input for
// "-"), e.g. the file being read, which creating `path` would wipe.
bool sameFile(const std::string& path, const std::string& other) {
    struct stat target {};
    if (isStandard(path) || stat(path.c_str(), &target) != 0) return false;
    struct stat in {};
    const int got = isStandard(other) ? fstat(0, &in) : stat(other.c_str(), &in);
    return got == 0 && in.st_dev == target.st_dev && in.st_ino == target.st_ino;
}

// A file written by the run: a file of its own, or standard output for "-".
struct Output {
    std::string name;  // as shown in messages
    std::ofstream file;
    std::ostream* stream = nullptr;

    // Creates the file (or takes standard output); false with a message when
    // it cannot be created.
    bool open(const std::string& path) {
        if (isStandard(path)) {
            name = "standard output";
            stream = &std::cout;
            return true;
        }
        name = path;
        file.open(path, std::ios::binary | std::ios::trunc);
        if (!file) {
            std::cerr << "kerv: cannot create " << name << ": " << std::strerror(errno) << '\n';
            return false;
        }
        stream = &file;
        return true;
    }

    // Writes out what is buffered; false when that or an earlier write failed.
    bool close() {
        if (stream == &file) {
            file.close();
        } else if (stream != nullptr) {
            stream->flush();
        }
        return stream == nullptr || !stream->fail();
    }
};

}  // namespace

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    if (argc > 1 && std::string_view(argv[1]) == "enumerate") return kerv::enumerationCommand({argv + 2, argv + argc});
    if (argc > 1 && std::string_view(argv[1]) == "match") return kerv::matchCommand({argv + 2, argv + argc});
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

#ifdef _WIN32
    // The report's CR LF line ends must pass unchanged.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
#endif

    const std::string inputName = isStandard(line.input) ? "standard input" : line.input;
    std::ifstream inFile;
    if (!isStandard(line.input)) {
        inFile.open(line.input, std::ios::binary);
        std::error_code ec;
        if (inFile && std::filesystem::is_directory(line.input, ec)) {
            std::cerr << "kerv: cannot read " << inputName << ": it is a directory\n";
            return kerv::EXIT_FILE_FAULT;
        }
        if (!inFile) {
            // Nothing is created or truncated, so that an earlier report is kept.
            std::cerr << "kerv: cannot open " << inputName << ": " << std::strerror(errno) << '\n';
            return kerv::EXIT_FILE_FAULT;
        }
    }
    for (const std::string* path : {&line.output, line.json ? &*line.json : nullptr}) {
        if (path != nullptr && sameFile(*path, line.input)) {
            std::cerr << "kerv: " << *path << " is the input; writing it would overwrite the input\n";
            return kerv::EXIT_FILE_FAULT;
        }
    }
    if (line.json && !isStandard(line.output) &&
        (*line.json == line.output || sameFile(*line.json, line.output))) {
        std::cerr << "kerv: the JSON Lines and the report cannot both go to " << line.output << '\n';
        return kerv::EXIT_FILE_FAULT;
    }
    std::istream& in = isStandard(line.input) ? std::cin : inFile;

    // --svg: the picture folder first, so that a bad DIR leaves every other
    // output as it was.
    kerv::PictureFolder pictures;
    if (line.svg) {
        std::string problem;
        if (!pictures.open(*line.svg, problem)) {
            std::cerr << "kerv: " << problem << '\n';
            return kerv::EXIT_FILE_FAULT;
        }
        pictures.keep(line.input, "the input");
        pictures.keep(line.output, "the report");
        if (line.json) pictures.keep(*line.json, "the JSON Lines");
    }
    // --svg end

    // The JSON Lines file first: when it cannot be created, the report is
    // left as it was.
    Output json;
    kerv::RecordSink jsonLines;
    if (line.json) {
        if (!json.open(*line.json)) return kerv::EXIT_FILE_FAULT;
        jsonLines = [&json](std::string_view title, const kerv::Analysis& analysis, int number) {
            *json.stream << kerv::jsonLine(title, analysis, number) << '\n';
        };
    }
    Output report;
    if (!report.open(line.output)) return kerv::EXIT_FILE_FAULT;

    // --svg: every record also goes to the pictures.
    kerv::RecordSink sink = jsonLines;
    if (line.svg) {
        sink = [&jsonLines, &pictures](std::string_view title, const kerv::Analysis& analysis, int number) {
            if (jsonLines) jsonLines(title, analysis, number);
            pictures.add(title, analysis, number);
        };
    }
    // --svg end

    const int status = kerv::run(in, *report.stream, std::cerr, stamp, {inputName, report.name}, sink);
    int exitStatus = status;
    // --svg: the overview page, also after a fault of the input.
    if (std::string problem; line.svg && !pictures.finish(problem)) {
        std::cerr << "kerv: " << problem << '\n';
        exitStatus = kerv::EXIT_FILE_FAULT;
    }
    // --svg end
    for (Output* output : {&report, &json}) {
        // A report that failed has had its message from the run already.
        if (!output->close() && !(output == &report && status == kerv::EXIT_FILE_FAULT)) {
            std::cerr << "kerv: cannot write " << output->name << '\n';
            exitStatus = kerv::EXIT_FILE_FAULT;
        }
    }
    return exitStatus;
}
