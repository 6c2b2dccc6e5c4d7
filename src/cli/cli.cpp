/*
 * Turns the arguments of the classic run into a CommandLine, which tells the caller what to do and
 * with which paths. A misuse does not leave the parser as an exception: it becomes an action with
 * a message, and classicCommand throws it again from there. Options are parsed first, then the
 * paths are counted and assigned, and only then are the outputs checked against each other,
 * because that check needs the final output path. No file is touched here. The help text and a
 * small helper for reading an option's value stand beside the parser.
 */
#include "cli/cli.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "cli/command_line.h"
#include "files/input_reader.h"

namespace kerv {

CommandLine parseCommandLine(std::span<const char* const> args) {
    CommandLine line;
    std::vector<std::string> paths;
    OptionTable options("kerv");
    // The handlers write into `line` and `paths` by reference, so both must live until parse() has
    // returned.
    options.value("--json", "option '--json' needs a FILE", [&](const std::string& value) { line.json = value; })
        .value("--svg", "option '--svg' needs a DIR", [&](const std::string& value) { line.svg = value; })
        .positionals(paths);
    try {
        switch (options.parse(args)) {
        // Help and version return at once, so the checks on the paths and outputs below do not
        // apply to them.
        case OptionTable::Outcome::Help: line.action = CommandLine::Action::Help; return line;
        case OptionTable::Outcome::Version: line.action = CommandLine::Action::Version; return line;
        case OptionTable::Outcome::Run: break;
        }
    } catch (const Misuse& e) {
        line.action = CommandLine::Action::Misuse;
        line.misuse = e.what();
        return line;
    }
    // paths[2] is the first path too many: `kerv a b c` is refused with c named in the message.
    if (paths.size() > 2) {
        line.action = CommandLine::Action::Misuse;
        line.misuse = "too many paths (from " + quotedArgument(paths[2]) + " on); at most INPUT and OUTPUT";
        return line;
    }
    // A path that is not given leaves the default already in `line`.
    if (!paths.empty()) line.input = paths[0];
    if (paths.size() > 1) line.output = paths[1];
    // `kerv --json - in -` is refused, while `kerv --json - in` passes, since its report goes to
    // the default file.
    if (line.json && *line.json == STANDARD_STREAM && line.output == STANDARD_STREAM) {
        line.action = CommandLine::Action::Misuse;
        line.misuse = "the report and the JSON Lines cannot both go to standard output";
    } else if (line.svg && *line.svg == STANDARD_STREAM) {
        line.action = CommandLine::Action::Misuse;
        line.misuse = "option '--svg' needs a DIR; pictures cannot go to standard output";
    }
    return line;
}


// Reads the value of the option at args[i], which must exist. "--json=a=b" gives "a=b", as the
// split is at the first '=', and "--json=" gives an empty value, not nullopt. In the form "--json
// FILE" it moves i onto FILE, so the caller's loop steps past it; the next argument is taken even
// if it starts with a dash. The view points into the argument strings and must not outlive them.
std::optional<std::string_view> optionValue(std::span<const char* const> args, std::size_t& i) {
    const std::string_view arg = args[i];
    if (const std::size_t equals = arg.find('='); equals != std::string_view::npos) return arg.substr(equals + 1);
    if (i + 1 < args.size()) return std::string_view(args[++i]);
    return std::nullopt;
}

// The default file names and the exit statuses are written out by hand here, so a change to them
// in the code needs the same change in this text.
std::string usageText() {
    return "Usage: kerv [OPTIONS] [INPUT [OUTPUT]]\n"
           "       kerv COMMAND [OPTIONS] ...\n"
           "       kerv help [COMMAND]\n"
           "Reads mica polytype records from INPUT (default KERV.IN) and writes their\n"
           "symmetry, symbols and periodic intensity distribution to OUTPUT (default\n"
           "KERV.OUT). A path '-' stands for standard input or standard output.\n"
           "\n"
           "Commands (kerv help COMMAND or kerv COMMAND --help for each):\n"
           "  enumerate [OPTIONS] LAYERS   list every polytype of N layers\n"
           "  match [OPTIONS] OBSERVED     rank polytypes by measured intensities\n"
           "  structure [OPTIONS] RTW...   a CIF of a polytype built of a real layer\n"
           "  powder [OPTIONS] --polytype P the powder pattern of a polytype\n"
           "  quantify [OPTIONS] OBSERVED  the shares of polytypes in a powder\n"
           "  rows [OPTIONS]               the rows of a faulted or disordered stacking\n"
           "\n"
           "Options (a value as --opt VALUE or --opt=VALUE):\n"
           "  --json FILE    also write the results as JSON Lines, one object per record,\n"
           "                 with the space group of the ideal structure ('-': stdout);\n"
           "                 in enumerate and match --json is a flag instead: JSON Lines\n"
           "                 on standard output in place of the text\n"
           "  --svg DIR      also draw every reported polytype into DIR (created if\n"
           "                 missing): one SVG picture per orientation, NNNN-TITLE.svg,\n"
           "                 with its PID rows as bar diagrams and its stacking, and\n"
           "                 DIR/index.html\n"
           "  -h, --help     show this help and exit\n"
           "  -V, --version  show the version and exit\n"
           "  --             end of options; the arguments after it are paths\n"
           "\n"
           "Environment:\n"
           "  SOURCE_DATE_EPOCH  seconds since 1970-01-01 UTC; the report is stamped with\n"
           "                     that instant (UTC) instead of the local time now\n"
           "\n"
           "Exit status: 0 done, 1 fault in the input, 2 file fault or misuse.\n";
}


}  // namespace kerv
