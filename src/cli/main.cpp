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
#include <CLI/CLI.hpp>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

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

// The number of single-letter edits (an insertion, a deletion, a
// substitution or two neighbours swapped) from `a` to `b`.
std::size_t editDistance(std::string_view a, std::string_view b) {
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

// A first argument that is no file but a command mistyped ends the command
// line: "no command 'enumrate' (did you mean enumerate?) and no file of that
// name". Anything else is the classic run's INPUT.
void refuseMistypedCommand(Args args) {
    if (args.empty()) return;
    const std::string_view word = args[0];
    std::error_code ec;
    if (word.empty() || word.front() == '-' || std::filesystem::exists(std::string(word), ec)) return;
    for (const Command& command : commands) {
        if (editDistance(word, command.name) <= 2) {
            throw kerv::Misuse("no command " + kerv::quotedArgument(word) + " (did you mean " +
                                   std::string(command.name) + "?) and no file of that name",
                               "kerv");
        }
    }
}

// The subcommands, told apart by CLI11; each reads the arguments after its
// name with its own option table. Without one, the classic run.
int dispatch(int argc, char** argv) {
    const Args args(argv + 1, static_cast<std::size_t>(argc - 1));
    CLI::App app("kerv");
    app.set_help_flag();     // the classic run's and each command's own
    app.allow_extras();
    app.prefix_command();    // the arguments after the command's name are its own
    std::vector<std::pair<CLI::App*, int (*)(Args)>> subcommands;
    for (const Command& command : commands) {
        CLI::App* sub = app.add_subcommand(std::string(command.name));
        sub->set_help_flag();
        sub->allow_extras();
        sub->prefix_command();
        subcommands.emplace_back(sub, command.run);
    }
    CLI::App* helpCommand = app.add_subcommand("help");
    helpCommand->set_help_flag();
    helpCommand->allow_extras();
    helpCommand->prefix_command();
    subcommands.emplace_back(helpCommand, help);
    // Only the command's name is CLI11's to read: what follows it, "--"
    // among it, goes to the command as it is.
    if (!args.empty()) {
        try {
            app.parse(std::vector<std::string>{args[0]});
        } catch (const CLI::ParseError&) {
            // not a command: the classic run's arguments
        }
    }
    for (const auto& [sub, run] : subcommands) {
        if (sub->parsed()) return run(args.subspan(1));
    }
    refuseMistypedCommand(args);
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
