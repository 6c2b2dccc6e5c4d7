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
#include <new>
#include <system_error>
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
#include "cli/standard_streams.h"
#include "cli/structure.h"
#include "report/json_lines.h"

namespace {

bool isStandard(const std::string& path) { return path == kerv::STANDARD_STREAM; }

int fault(const std::string& message) {
    std::cerr << "kerv: " << message << '\n';
    return kerv::EXIT_FILE_FAULT;
}

// Where an output goes, as the run sees it before writing anything.
struct Planned {
    std::string name;  // for messages
    std::optional<kerv::Destination> destination;  // nothing for standard output
    std::optional<kerv::FileIdentity> identity;
};

// The classic run: [OPTIONS] [INPUT [OUTPUT]].
int classicRun(int argc, char** argv) {
    const kerv::CommandLine line =
        kerv::parseCommandLine(std::span<const char* const>(argv + 1, static_cast<std::size_t>(argc - 1)));
    switch (line.action) {
    case kerv::CommandLine::Action::Help:
        return kerv::writeStandardOutput(kerv::usageText(), std::cerr);
    case kerv::CommandLine::Action::Version:
        return kerv::writeStandardOutput("kerv " KERV_VERSION "\n", std::cerr);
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
    } else if (kerv::standardStreamClosed(STDIN_FILENO)) {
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
            if (kerv::standardStreamClosed(STDOUT_FILENO)) {
                return fault("cannot write standard output: " + std::string(std::strerror(EBADF)));
            }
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
    // other output as it was. The places of the input and the outputs are
    // known before anything is made, so that no picture takes one of them.
    kerv::PictureFolder pictures;
    if (line.svg) {
        pictures.keep(line.input, "the input");
        for (int i = 0; i < (json ? 2 : 1); ++i) {
            const Planned& p = planned[i];
            if (!p.destination) continue;
            const kerv::Destination& d = *p.destination;
            pictures.keep(d.target.empty() ? d.name : d.target, i == 0 ? "the report" : "the JSON Lines");
        }
        std::string problem;
        if (!pictures.open(*line.svg, problem)) return fault(problem);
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
    // A reader that closes the pipe of standard output ends the run quietly,
    // with status 0; the named outputs keep their earlier content, as the
    // run did not complete them.
    bool readerGone = false;
    int status = kerv::EXIT_OK;
    try {
        status = kerv::run(in, report.stream(), std::cerr, stamp, {inputName, report.name()}, sink);
    } catch (const kerv::WriteError& e) {
        if (e.error() != EPIPE) throw;
        readerGone = true;
    }
    // The overview page of the pictures, also after a fault of the input.
    if (std::string problem; line.svg && !pictures.finish(problem)) {
        std::cerr << "kerv: " << problem << '\n';
        status = kerv::EXIT_FILE_FAULT;
    }
    // A run that could not read or write leaves the earlier output files: the
    // temporary files go when `outputs` does. What went to standard output or
    // a device is written out as far as it can be.
    if (status == kerv::EXIT_FILE_FAULT || readerGone) {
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
        // The report and its JSON Lines are put in place together: a signal
        // that comes between the renames takes effect after the last.
        kerv::SignalsBlocked together;
        for (auto& output : outputs) {
            if (output) output->commit();
        }
    } catch (const kerv::WriteError& e) {
        if (e.error() == EPIPE) return kerv::EXIT_OK;
        return fault(e.what());
    }
    return status;
}

// The command of the first argument, if it names one.
int command(int argc, char** argv) {
    if (argc > 1 && std::string_view(argv[1]) == "enumerate") return kerv::enumerationCommand({argv + 2, argv + argc});
    if (argc > 1 && std::string_view(argv[1]) == "match") return kerv::matchCommand({argv + 2, argv + argc});
    if (argc > 1 && std::string_view(argv[1]) == "structure") {
        return kerv::structureCommand({argv + 2, argv + argc}, KERV_VERSION);
    }
    return classicRun(argc, argv);
}

}  // namespace

int main(int argc, char** argv) {
    if (!kerv::prepareStandardStreams()) return kerv::EXIT_FILE_FAULT;
    // Whatever a command did not foresee ends it with a message, not a crash:
    // the temporary files of its outputs are removed on the way, so that the
    // earlier outputs stay as they were.
    try {
        return command(argc, argv);
    } catch (const std::bad_alloc&) {
        return fault("out of memory");
    } catch (const std::system_error& e) {
        // e.g. no thread can be started under the limits of `ulimit -v`
        return fault("cannot go on: " + std::string(e.what()));
    } catch (const std::exception& e) {
        return fault(e.what());
    } catch (...) {
        return fault("stopped by an unexpected failure");
    }
}
