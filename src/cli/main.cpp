// kerv: reads polytype records and writes their report. Without arguments it
// reads KERV.IN and writes KERV.OUT in the working directory; see usageText()
// in cli.h for the command line.
//
// Named outputs are written to temporary files and put in place when the run
// ends (see output_file.h): a run that fails to write, cannot read its input
// or is ended by a signal leaves earlier outputs as they were; one that stops
// at a fault of the input keeps what it wrote before the fault.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <istream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cli/cli.h"
#include "cli/enumerate.h"
#include "cli/output_file.h"
#include "cli/picture_folder.h"
#include "cli/match.h"
#include "cli/run.h"
#include "cli/structure.h"
#include "report/json_lines.h"

namespace {

bool isStandard(const std::string& path) { return path == kerv::STANDARD_STREAM; }

int fault(const std::string& message) {
    std::cerr << "kerv: " << message << '\n';
    return kerv::EXIT_FILE_FAULT;
}

// Writes all of `text` to standard output; false with errno set on failure.
bool writeAll(std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = write(STDOUT_FILENO, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

int printOut(std::string_view text) {
    if (writeAll(text)) return kerv::EXIT_OK;
    return fault(std::string("cannot write standard output: ") + std::strerror(errno));
}

// Where an output goes, as the run sees it before writing anything.
struct Planned {
    std::string name;  // for messages
    std::optional<kerv::Destination> destination;  // nothing for standard output
    std::optional<kerv::FileIdentity> identity;
};

}  // namespace

int main(int argc, char** argv) {
    // A standard descriptor the caller closed is marked and then held by
    // /dev/null, so that no file opened later takes its number.
    bool closed[3] = {};
    for (int fd = 0; fd < 3; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            closed[fd] = true;
            if (open("/dev/null", O_RDWR) != fd) return kerv::EXIT_FILE_FAULT;
        }
    }
    if (argc > 1 && std::string_view(argv[1]) == "enumerate") return kerv::enumerationCommand({argv + 2, argv + argc});
    if (argc > 1 && std::string_view(argv[1]) == "match") return kerv::matchCommand({argv + 2, argv + argc});
    if (argc > 1 && std::string_view(argv[1]) == "structure") return kerv::structureCommand({argv + 2, argv + argc}, KERV_VERSION);
    const kerv::CommandLine line =
        kerv::parseCommandLine(std::span<const char* const>(argv + 1, static_cast<std::size_t>(argc - 1)));
    switch (line.action) {
    case kerv::CommandLine::Action::Help:
        return closed[1] ? fault("cannot write standard output: " + std::string(std::strerror(EBADF)))
                         : printOut(kerv::usageText());
    case kerv::CommandLine::Action::Version:
        return closed[1] ? fault("cannot write standard output: " + std::string(std::strerror(EBADF)))
                         : printOut("kerv " KERV_VERSION "\n");
    case kerv::CommandLine::Action::Misuse:
        std::cerr << "kerv: " << line.misuse << '\n' << kerv::usageText();
        return kerv::EXIT_FILE_FAULT;
    case kerv::CommandLine::Action::Run:
        break;
    }

    // A reproducible stamp is checked before any file is touched, so that a
    // bad value leaves an earlier report as it was.
    std::string stampProblem;
    const std::optional<kerv::Stamp> runStamp = kerv::runStamp(stampProblem);
    if (!runStamp) return fault(stampProblem);
    const kerv::Stamp& stamp = *runStamp;

    // The input.
    const std::string inputName = isStandard(line.input) ? "standard input" : line.input;
    int inputFd = STDIN_FILENO;
    if (!isStandard(line.input)) {
        inputFd = open(line.input.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
        if (inputFd < 0) return fault("cannot open " + inputName + ": " + std::strerror(errno));
    } else if (closed[0]) {
        return fault("cannot read standard input: " + std::string(std::strerror(EBADF)));
    }
    struct stat inputStat {};
    if (fstat(inputFd, &inputStat) != 0) return fault("cannot read " + inputName + ": " + std::strerror(errno));
    if (S_ISDIR(inputStat.st_mode)) return fault("cannot read " + inputName + ": " + std::strerror(EISDIR));
    const kerv::FileIdentity input = kerv::identityOf(inputFd).value_or(kerv::FileIdentity{});

    // Where the outputs go, and that none of them is the input or the other.
    const bool json = line.json.has_value();
    Planned planned[2];  // the report, the JSON Lines
    for (int i = 0; i < (json ? 2 : 1); ++i) {
        const std::string& path = i == 0 ? line.output : *line.json;
        Planned& p = planned[i];
        if (isStandard(path)) {
            p.name = "standard output";
            if (closed[1]) return fault("cannot write standard output: " + std::string(std::strerror(EBADF)));
            p.identity = kerv::identityOf(STDOUT_FILENO);
        } else {
            p.name = path;
            std::string problem;
            p.destination = kerv::resolveDestination(path, problem);
            if (!p.destination) return fault("cannot create " + path + ": " + problem);
            p.identity = p.destination->identity;
        }
        if (p.identity && p.identity->sameFile(input)) {
            return fault(p.name + " is the input; writing it would overwrite the input");
        }
    }
    if (json && planned[0].identity && planned[1].identity && planned[0].identity->sameFile(*planned[1].identity)) {
        return fault("the JSON Lines and the report cannot both go to " + planned[0].name);
    }

    // The picture folder before the files, so that a bad folder leaves every
    // other output as it was.
    kerv::PictureFolder pictures;
    if (line.svg) {
        std::string problem;
        if (!pictures.open(*line.svg, problem)) return fault(problem);
        pictures.keep(line.input, "the input");
        pictures.keep(line.output, "the report");
        if (json) pictures.keep(*line.json, "the JSON Lines");
    }

    // The outputs: temporary files, devices or standard output.
    std::unique_ptr<kerv::OutputFile> outputs[2];
    for (int i = 0; i < (json ? 2 : 1); ++i) {
        outputs[i] = planned[i].destination ? std::make_unique<kerv::OutputFile>(*planned[i].destination)
                                            : std::make_unique<kerv::OutputFile>();
        if (!outputs[i]->ok()) return fault("cannot create " + planned[i].name + ": " + outputs[i]->problem());
    }
    kerv::OutputFile& report = *outputs[0];

    // Every record, once in the report, goes to the JSON Lines and the pictures.
    kerv::RecordSink sink;
    if (json || line.svg) {
        sink = [&](std::string_view title, const kerv::Analysis& analysis, int number) {
            if (json) outputs[1]->stream() << kerv::jsonLine(title, analysis, number) << '\n';
            if (line.svg) pictures.add(title, analysis, number);
        };
    }

    kerv::DescriptorReader inputBuffer(inputFd);
    std::istream in(&inputBuffer);
    int status = kerv::run(in, report.stream(), std::cerr, stamp, {inputName, report.name()}, sink);
    // The overview page of the pictures, also after a fault of the input.
    if (std::string problem; line.svg && !pictures.finish(problem)) {
        std::cerr << "kerv: " << problem << '\n';
        status = kerv::EXIT_FILE_FAULT;
    }
    // A run that could not read or write leaves the earlier output files: the
    // temporary files go when `outputs` does. What went to standard output or
    // a device is written out as far as it can be.
    if (status == kerv::EXIT_FILE_FAULT) {
        for (auto& output : outputs) {
            try {
                if (output && output->streamed()) output->complete();
            } catch (const kerv::WriteError&) {
                // already reported, or to be lost with the run
            }
        }
        return status;
    }
    try {
        for (auto& output : outputs) {
            if (output) output->complete();
        }
        for (auto& output : outputs) {
            if (output) output->commit();
        }
    } catch (const kerv::WriteError& e) {
        return fault(e.what());
    }
    return status;
}
