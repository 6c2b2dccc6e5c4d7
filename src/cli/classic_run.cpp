// The classic run, `kerv [OPTIONS] [INPUT [OUTPUT]]`: reads polytype records
// and writes their report, and with --json and --svg their JSON Lines and
// pictures.
//
// Named outputs are written to temporary files and put in place when the run
// ends (see output_file.h): a run that fails to write, cannot read its input
// or is ended by a signal leaves earlier outputs as they were; one that stops
// at a fault of the input keeps what it wrote before the fault.
#include "cli/classic_run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cli/cli.h"
#include "cli/command_line.h"
#include "cli/file_roles.h"
#include "cli/output_file.h"
#include "cli/picture_folder.h"
#include "run/run.h"
#include "cli/standard_streams.h"
#include "report/json_lines.h"

namespace kerv {

namespace {

bool isStandard(const std::string& path) { return path == STANDARD_STREAM; }

int fault(const std::string& message) {
    std::cerr << "kerv: " << message << '\n';
    return EXIT_FILE_FAULT;
}

// Where an output goes, as the run sees it before writing anything.
struct Planned {
    std::string name;  // for messages
    std::optional<Destination> destination;  // nothing for standard output
};

}  // namespace

int classicCommand(std::span<const char* const> args) {
    const CommandLine line = parseCommandLine(args);
    switch (line.action) {
    case CommandLine::Action::Help:
        return writeStandardOutput(usageText(), std::cerr);
    case CommandLine::Action::Version:
        return writeStandardOutput(versionText(), std::cerr);
    case CommandLine::Action::Misuse:
        throw Misuse(line.misuse, "kerv");
    case CommandLine::Action::Run:
        break;
    }

    // A reproducible stamp is checked before any file is touched, so that a
    // bad value leaves an earlier report as it was.
    std::string stampProblem;
    const std::optional<Stamp> stampOfRun = runStamp(stampProblem);
    if (!stampOfRun) return fault(stampProblem);
    const Stamp& stamp = *stampOfRun;

    // The input.
    const std::string inputName = isStandard(line.input) ? "standard input" : line.input;
    int inputFd = STDIN_FILENO;
    if (!isStandard(line.input)) {
        inputFd = open(line.input.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
        if (inputFd < 0) return fault("cannot open " + inputName + ": " + std::strerror(errno));
    } else if (standardStreamClosed(STDIN_FILENO)) {
        return fault("cannot read standard input: " + std::string(std::strerror(EBADF)));
    }
    struct stat inputStat {};
    if (fstat(inputFd, &inputStat) != 0) return fault("cannot read " + inputName + ": " + std::strerror(errno));
    if (S_ISDIR(inputStat.st_mode)) return fault("cannot read " + inputName + ": " + std::strerror(EISDIR));
    FileRoles files;
    files.input("the input", inputName, inputFd);

    // Where the outputs go, and that none of them is the input or the other.
    const bool json = line.json.has_value();
    Planned planned[2];  // the report, the JSON Lines
    for (int i = 0; i < (json ? 2 : 1); ++i) {
        const std::string& path = i == 0 ? line.output : *line.json;
        Planned& p = planned[i];
        if (isStandard(path)) {
            p.name = "standard output";
            if (standardStreamClosed(STDOUT_FILENO)) {
                return fault("cannot write standard output: " + std::string(std::strerror(EBADF)));
            }
            files.standardOutput();
        } else {
            p.name = path;
            std::string problem;
            p.destination = resolveDestination(path, problem);
            if (!p.destination) return fault("cannot create " + path + ": " + problem);
            files.output(i == 0 ? "the report" : "the JSON Lines", *p.destination);
        }
    }
    if (const std::optional<std::string> clash = files.clash()) return fault(*clash);

    // The picture folder before the files, so that a bad folder leaves every
    // other output as it was. The places of the input and the outputs are
    // known before anything is made, so that no picture takes one of them.
    PictureFolder pictures;
    if (line.svg) {
        pictures.keep(line.input, "the input");
        for (int i = 0; i < (json ? 2 : 1); ++i) {
            const Planned& p = planned[i];
            if (!p.destination) continue;
            const Destination& d = *p.destination;
            pictures.keep(d.target.empty() ? d.name : d.target, i == 0 ? "the report" : "the JSON Lines");
        }
        std::string problem;
        if (!pictures.open(*line.svg, problem)) return fault(problem);
    }

    // The outputs: temporary files, devices or standard output.
    std::unique_ptr<OutputFile> outputs[2];
    for (int i = 0; i < (json ? 2 : 1); ++i) {
        outputs[i] = planned[i].destination ? std::make_unique<OutputFile>(*planned[i].destination)
                                            : std::make_unique<OutputFile>();
        if (!outputs[i]->ok()) return fault("cannot create " + planned[i].name + ": " + outputs[i]->problem());
    }
    OutputFile& report = *outputs[0];

    // Every record, once in the report, goes to the JSON Lines and the pictures.
    RecordSink sink;
    if (json || line.svg) {
        sink = [&](std::string_view title, const Analysis& analysis, int number) {
            if (json) outputs[1]->stream() << jsonLine(title, analysis, number) << '\n';
            if (line.svg) pictures.add(title, analysis, number);
        };
    }

    DescriptorReader inputBuffer(inputFd);
    std::istream in(&inputBuffer);
    // A reader that closes the pipe of standard output ends the run quietly,
    // with status 0; the named outputs keep their earlier content, as the
    // run did not complete them.
    bool readerGone = false;
    int status = EXIT_OK;
    try {
        status = run(in, report.stream(), std::cerr, stamp, {inputName, report.name()}, sink);
    } catch (const WriteError& e) {
        if (e.error() != EPIPE) throw;
        readerGone = true;
    }
    // The overview page of the pictures, also after a fault of the input.
    if (std::string problem; line.svg && !pictures.finish(problem)) {
        std::cerr << "kerv: " << problem << '\n';
        status = EXIT_FILE_FAULT;
    }
    // A run that could not read or write leaves the earlier output files: the
    // temporary files go when `outputs` does. What went to standard output or
    // a device is written out as far as it can be.
    if (status == EXIT_FILE_FAULT || readerGone) {
        for (auto& output : outputs) {
            try {
                if (output && output->streamed()) output->complete();
            } catch (const WriteError&) {
                // already reported, or to be lost with the run
            }
        }
        return status;
    }
    try {
        for (auto& output : outputs) {
            if (output) output->complete();
        }
        // The report and its JSON Lines are put in place together: a signal
        // that comes between the renames takes effect after the last.
        SignalsBlocked together;
        for (auto& output : outputs) {
            if (output) output->commit();
        }
    } catch (const WriteError& e) {
        if (e.error() == EPIPE) return EXIT_OK;
        return fault(e.what());
    }
    return status;
}

}  // namespace kerv
