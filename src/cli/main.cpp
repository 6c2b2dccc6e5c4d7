// kerv: reads polytype records and writes their report, and lists, ranks and
// builds polytypes. The commands, each in its own file:
//
//     kerv [OPTIONS] [INPUT [OUTPUT]]     the classic run (classic_run.h)
//     kerv enumerate [OPTIONS] LAYERS     every polytype of N layers (enumerate.h)
//     kerv match [OPTIONS] OBSERVED       the ranking against intensities (match.h)
//     kerv structure [OPTIONS] RTW...     a CIF of a polytype (structure.h)
//     kerv powder [OPTIONS] --polytype P  a powder pattern (powder.h)
//     kerv rows [OPTIONS]                 the rows of a disordered stacking (rows.h)
//     kerv quantify OBSERVED --components L  the polytypes of a powder and their shares (quantify.h)
//     kerv help [COMMAND]                 the usage of kerv or of a command
//
// Whatever ends a command with a fault reaches main as one error type,
// CommandError (command_line.h), or as an exception nobody foresaw; both are
// turned into a message and the documented exit status here.
#include <iostream>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "cli/classic_run.h"
#include "cli/cli.h"
#include "cli/command_line.h"
#include "cli/enumerate.h"
#include "cli/match.h"
#include "cli/powder.h"
#include "cli/quantify.h"
#include "cli/rows.h"
#include "run/run.h"
#include "cli/standard_streams.h"
#include "cli/structure.h"

namespace {

using Args = std::span<const char* const>;

struct Command {
    std::string_view name;
    int (*run)(Args);
    std::string (*usage)();
};

int structure(Args args) { return kerv::structureCommand(args, KERV_VERSION); }
int powder(Args args) { return kerv::powderCommand(args, KERV_VERSION); }
int quantify(Args args) { return kerv::quantifyCommand(args, KERV_VERSION); }

// The subcommands; the classic run is the command without a name.
constexpr Command commands[] = {
    {"enumerate", kerv::enumerationCommand, kerv::enumerationUsageText},
    {"match", kerv::matchCommand, kerv::matchUsageText},
    {"structure", structure, kerv::structureUsageText},
    {"powder", powder, kerv::powderUsageText},
    {"quantify", quantify, kerv::quantifyUsageText},
    {"rows", kerv::rowsCommand, kerv::rowsUsageText},
};

const Command* commandNamed(std::string_view name) {
    for (const Command& command : commands) {
        if (command.name == name) return &command;
    }
    return nullptr;
}

// `kerv help [COMMAND]`: the usage of kerv or of COMMAND.
int help(Args args) {
    if (args.empty()) return kerv::writeStandardOutput(kerv::usageText(), std::cerr);
    const Command* command = commandNamed(args[0]);
    if (!command || args.size() > 1) {
        throw kerv::Misuse("no command " + kerv::quotedArgument(args[command ? 1 : 0]) +
                               "; the commands are enumerate, match, structure, powder, quantify and rows",
                           "kerv");
    }
    return kerv::writeStandardOutput(command->usage(), std::cerr);
}

int fault(const std::string& message, int status = kerv::EXIT_FILE_FAULT) {
    std::cerr << "kerv: " << message << '\n';
    return status;
}

int dispatch(int argc, char** argv) {
    const Args args(argv + 1, static_cast<std::size_t>(argc - 1));
    if (!args.empty()) {
        if (std::string_view(args[0]) == "help") return help(args.subspan(1));
        if (const Command* command = commandNamed(args[0])) return command->run(args.subspan(1));
    }
    return kerv::classicCommand(args);
}

}  // namespace

int main(int argc, char** argv) {
    if (!kerv::prepareStandardStreams()) return kerv::EXIT_FILE_FAULT;
    // Whatever a command did not foresee ends it with a message, not a crash:
    // the temporary files of its outputs are removed on the way, so that the
    // earlier outputs stay as they were.
    try {
        return dispatch(argc, argv);
    } catch (const kerv::Misuse& e) {
        return fault(e.line(), e.status());
    } catch (const kerv::CommandError& e) {
        return fault(e.what(), e.status());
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
