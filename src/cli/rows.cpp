/*
 * Turns the arguments of `kerv rows` into a request, has the intensities worked out and writes the
 * table and the optional picture. The arguments pass through an OptionTable whose handlers write
 * straight into the line being built. A handler refuses a value by throwing Misuse; the parser
 * turns that into a returned action, and the command throws it again for its caller. Destinations
 * are resolved and checked for clashes before the calculation, and both outputs are completed
 * before either is committed.
 */
#include "cli/rows.h"

#include <cmath>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>

#include "cli/cli.h"
#include "cli/command_line.h"
#include "cli/output_file.h"
#include "cli/stagger_option.h"
#include "cli/standard_streams.h"
#include "report/row_profiles.h"
#include "run/run.h"

namespace kerv {

namespace {

// "-5:5:0.005": from -5 to 5 by 0.005, both ends included.
ZetaGrid gridOf(const std::string& value) {
    // Built first because all three refusals below start with it: too few colons, a part that is
    // no number, and a grid that gridFrom rejects.
    const std::string problem = "--zeta " + quotedArgument(value) + ": FIRST:LAST:STEP, e.g. -5:5:0.005";
    // Only the first two colons split the value: "-5:5:0.005" has them at 2 and 4, which gives
    // "-5", "5" and "0.005". Without a first colon b takes npos over from a, so the single test of
    // b covers both; a third colon stays in the text of STEP.
    const std::size_t a = value.find(':');
    const std::size_t b = a == std::string::npos ? a : value.find(':', a + 1);
    if (b == std::string::npos) throw Misuse(problem);
    const auto first = numberOf(std::string_view(value).substr(0, a));
    const auto last = numberOf(std::string_view(value).substr(a + 1, b - a - 1));
    const auto step = numberOf(std::string_view(value).substr(b + 1));
    if (!first || !last || !step) throw Misuse(problem);
    try {
        // gridFrom judges the three numbers together. Its invalid_argument has to become a Misuse
        // here, because the parser catches no other exception type.
        return gridFrom(*first, *last, *step);
    } catch (const std::invalid_argument& e) {
        throw Misuse(problem + "; " + e.what());
    }
}

// "0 2,1 1,-1 1".
std::vector<ReciprocalRow> rowsOf(const std::string& value) {
    std::vector<ReciprocalRow> rows;
    std::size_t begin = 0;
    // The test is <= so that an empty item after a trailing comma is still examined: "0 2," has
    // size 4, and the second turn begins at 4. After the last item begin is size + 1, which ends
    // the loop. Each turn throws or adds a row and there is at least one turn, so a returned list
    // is never empty.
    while (begin <= value.size()) {
        // After the last comma find gives npos, which min cuts down to the end of the text.
        const std::size_t end = std::min(value.find(',', begin), value.size());
        const std::string item = value.substr(begin, end - begin);
        std::istringstream words(item);
        // The third word exists only to be refused: without it "0 2 1" would pass as the row 0 2.
        // Extra blanks do no harm, as >> skips them.
        std::string h, k, more;
        words >> h >> k >> more;
        const auto hv = integerOf(h), kv = integerOf(k);
        // The bound of 99 is tested before the cast to int below, which therefore loses nothing.
        if (!hv || !kv || !more.empty() || std::abs(*hv) > 99 || std::abs(*kv) > 99) {
            throw Misuse("--rows: " + quotedArgument(item) + " is not a row H K of whole numbers (up to 99)");
        }
        // Comparing with 0 also serves negative sums, where % gives -1: "-2 1" sums to -1 and is
        // refused, "-1 1" sums to 0 and passes.
        if ((*hv + *kv) % 2 != 0) {
            throw Misuse("--rows: " + quotedArgument(item) +
                         " is not a row of the C-centred cell of the layer net: h + k must be even");
        }
        rows.push_back({static_cast<int>(*hv), static_cast<int>(*kv)});
        begin = end + 1;
    }
    return rows;
}

// "40", "inf" or "lognormal:40:0.5".
CrystalThickness thicknessOf(const std::string& value) {
    try {
        // As in gridOf, the invalid_argument must not leave as it is, or it would pass through the
        // parser's catch.
        return thicknessNamed(value);
    } catch (const std::invalid_argument& e) {
        throw Misuse("--thickness " + quotedArgument(value) + ": " + e.what());
    }
}

// The other fields keep their defaults, so a caller must look at action before it reads request.
RowsCommandLine misuse(std::string problem) {
    RowsCommandLine line;
    line.action = RowsCommandLine::Action::Misuse;
    line.misuse = std::move(problem);
    return line;
}

}  // namespace

// The handlers hold line, request and rowsGiven by reference and run inside options.parse, so a
// refused value may leave the request half filled; that line is then dropped for a fresh one from
// misuse(). What concerns one value is checked in its handler, and what concerns a missing option
// or two options together is checked after parse.
RowsCommandLine parseRowsCommandLine(std::span<const char* const> args) {
    RowsCommandLine line;
    RowsRequest& request = line.request;
    std::vector<std::string> positionals;
    bool rowsGiven = false;
    OptionTable options("kerv rows");
    options.flag("--json", [&] { line.json = true; })
        .flag("--powder", [&] { request.averaging = Averaging::Powder; })
        .value("--layer", "--layer \"\": trioctahedral, dioctahedral or FILE.cif[:i]", [&](const std::string& value) {
            // Any text other than these two words is stored as it stands; whether it names a layer
            // is not settled here.
            if (value == "auto" || value == "points") {
                throw Misuse("--layer " + quotedArgument(value) + ": trioctahedral, dioctahedral or FILE.cif[:i]");
            }
            request.layer = value;
        })
        .value("--radiation", "option '--radiation' needs a value",
               [&](const std::string& value) {
                   if (value != "xray" && value != "electron") {
                       throw Misuse("--radiation " + quotedArgument(value) + ": xray or electron");
                   }
                   request.radiation = value == "xray" ? Radiation::XRay : Radiation::Electron;
               })
        .values("--stagger", 2,
                [&](const std::vector<std::string>& values) { request.stagger = staggerOption(values); })
        .value("--chain", "option '--chain' needs a chain, e.g. \"2M1 p=0.05\"",
               [&](const std::string& value) { request.chain = value; })
        .value("--rows", "option '--rows' needs rows, e.g. \"0 2,1 1,-1 1\"", [&](const std::string& value) {
            request.rows = rowsOf(value);
            // Reached only when rowsOf did not throw, so the flag stands for rows that were given
            // and accepted.
            rowsGiven = true;
        })
        .value("--zeta", "option '--zeta' needs FIRST:LAST:STEP", [&](const std::string& value) { request.grid = gridOf(value); })
        .value("--thickness", "option '--thickness' needs a value", [&](const std::string& value) {
            // The parse comes first, so the text is kept only for a thickness that was accepted.
            request.thickness = thicknessOf(value);
            request.thicknessText = value;
        })
        .value("--svg", "option '--svg' needs a file name; the picture does not go to standard output",
               [&](const std::string& value) {
                   if (value == STANDARD_STREAM) {
                       throw Misuse("option '--svg' needs a file name; the picture does not go to standard output");
                   }
                   line.svg = value;
               })
        .value("-o,--output", "option '-o' needs a file name", [&](const std::string& value) { line.output = value; })
        .positionals(positionals);
    try {
        switch (options.parse(args)) {
            // Help and version return before the checks for --chain and --rows, so they work
            // without either.
            case OptionTable::Outcome::Help: line.action = RowsCommandLine::Action::Help; return line;
            case OptionTable::Outcome::Version: line.action = RowsCommandLine::Action::Version; return line;
            case OptionTable::Outcome::Run: break;
        }
    } catch (const Misuse& e) {
        return misuse(e.what());
    }
    if (!positionals.empty()) return misuse("unexpected argument " + quotedArgument(positionals[0]));
    if (request.chain.empty()) return misuse("missing --chain, e.g. --chain \"2M1 p=0.05\"");
    if (!rowsGiven) return misuse("missing --rows, e.g. --rows \"0 2,1 1,-1 1\"");
    // This compares spelling alone and touches no file; rowsCommand compares the resolved files
    // later. Standard output cannot match, as the --svg handler refuses it.
    if (line.svg && *line.svg == line.output) {
        return misuse("--svg " + quotedArgument(*line.svg) + " is also the table's -o; give the picture a file of its own");
    }
    return line;
}

// The option names and accepted values are written out by hand, so a change in
// parseRowsCommandLine needs the same change here.
std::string rowsUsageText() {
    return "Usage: kerv rows [OPTIONS] --chain CHAIN --rows \"H K,H K,...\"\n"
           "Writes the intensity per layer along reciprocal rows (h k) of a stack of real\n"
           "mica layers whose RTW symbols follow a chain: ordered, faulted or disordered.\n"
           "For crystals without end the sharp reflections are written apart from the\n"
           "diffuse intensity, with their weight (the intensity integrated over zeta).\n"
           "\n"
           "Options (a value as --opt VALUE or --opt=VALUE):\n"
           "  --chain CHAIN       1M, 2M1, 2M2, 2Or, 3T, 6H or \"rtw 0 0 2 4\" (ordered);\n"
           "                      with \" p=0.05\" each interlayer keeps its symbol with\n"
           "                      probability 1 - p or takes one drawn from 0, +-120 degrees\n"
           "                      (\" faults=60\": from every 60 degrees); 1Md, 1Md60,\n"
           "                      \"random 0:0.5 2:0.25 4:0.25\"; or a chain file\n"
           "  --rows \"H K,...\"    the rows, h + k even (C-centred cell of the layer net)\n"
           "  --zeta F:L:S        from F to L by S (default -5:5:0.005)\n"
           "  --thickness T       layers of a crystal: a number, inf (the default) or\n"
           "                      lognormal:MEAN:SIGMA (mean layers, sigma of ln M)\n"
           "  --powder            average the six turns of each row (a powder), not a\n"
           "                      single crystal started in orientation 0\n"
           "  --layer KIND        dioctahedral (the default: 2M1 muscovite), trioctahedral\n"
           "                      (1M phlogopite) or FILE.cif[:i]\n"
           "  --stagger X Y       the stagger instead of the layer's own, as fractions of a\n"
           "                      and b in the layer's own frame (e.g. as kerv match fits it)\n"
           "  --radiation R       xray (the default) or electron\n"
           "  --json              JSON Lines, one object per row, instead of the table\n"
           "  -o, --output FILE   write to FILE (default standard output)\n"
           "  --svg FILE          also draw the rows as an SVG picture\n"
           "  -h, --help          show this help and exit\n"
           "  -V, --version       show the version and exit\n"
           "\n"
           "Exit status: 0 written; 1 a chain file that is wrong, or a chain and thickness\n"
           "that cannot be worked out; 2 misuse, or a file that cannot be read or written.\n";
}

// Misuse leaves as an exception for the caller to report; the other failures handled here give
// their message on standard error and return a status.
int rowsCommand(std::span<const char* const> args) {
    const RowsCommandLine line = parseRowsCommandLine(args);
    switch (line.action) {
        case RowsCommandLine::Action::Help:
            std::cout << rowsUsageText();
            return std::cout.flush() ? EXIT_OK : EXIT_FILE_FAULT;
        case RowsCommandLine::Action::Version: return writeStandardOutput(versionText(), std::cerr);
        case RowsCommandLine::Action::Misuse: throw Misuse(line.misuse, "kerv rows");
        case RowsCommandLine::Action::Run: break;
    }
    // From here on an empty destination means standard output, and an empty pictureDestination
    // means that no picture was asked for.
    std::optional<Destination> destination, pictureDestination;
    // line.output is wrapped in an optional so that both pairs have the same type and one loop can
    // serve them; into points at the variable to fill.
    for (const auto& [path, into] : {std::pair{std::optional(line.output), &destination}, std::pair{line.svg, &pictureDestination}}) {
        if (!path || *path == STANDARD_STREAM) continue;
        std::string problem;
        *into = resolveDestination(*path, problem);
        if (!*into) {
            std::cerr << "kerv: cannot create " << *path << ": " << problem << '\n';
            return EXIT_FILE_FAULT;
        }
        std::error_code ec;
        // The chain may be a name such as 2M1 as well as a file. With ec the call gives false
        // instead of throwing when a path does not exist, so a plain name or a new output file
        // normally passes.
        if (std::filesystem::equivalent(line.request.chain, *path, ec)) {
            std::cerr << "kerv: " << *path << " is the chain file; writing it would overwrite the input\n";
            return EXIT_FILE_FAULT;
        }
    }
    // Identities are compared instead of names, for pairs that the parser let through because they
    // are spelled differently.
    if (destination && pictureDestination && pictureDestination->identity.sameFile(destination->identity)) {
        std::cerr << "kerv: --svg " << *line.svg << " is the table's -o " << line.output
                  << "; give the picture a file of its own\n";
        return EXIT_FILE_FAULT;
    }

    RowProfiles result;
    // This runs before any OutputFile is made, so a chain that cannot be worked out opens no
    // output.
    const int status = workOutRows(line.request, result, std::cerr);
    if (status != EXIT_OK) return status;
    const std::string text = line.json ? rowsJsonLines(result) : rowsTable(result);
    try {
        std::optional<OutputFile> pictureFile;
        // The picture is completed before the table's output is opened, so a picture that cannot
        // be written ends the command before any table text goes out.
        if (pictureDestination) {
            pictureFile.emplace(*pictureDestination);
            if (!pictureFile->ok()) {
                std::cerr << "kerv: cannot create " << *line.svg << ": " << pictureFile->problem() << '\n';
                return EXIT_FILE_FAULT;
            }
            pictureFile->stream() << rowsPicture(result);
            pictureFile->complete();
        }
        const std::unique_ptr<OutputFile> output =
            destination ? std::make_unique<OutputFile>(*destination) : std::make_unique<OutputFile>();
        if (!output->ok()) {
            std::cerr << "kerv: cannot create " << line.output << ": " << output->problem() << '\n';
            return EXIT_FILE_FAULT;
        }
        output->stream() << text;
        output->complete();
        // Lives to the end of the try block and so spans both commits. Nothing that can still fail
        // for want of content belongs after this line: both files are complete by now.
        const SignalsBlocked blocked;
        if (pictureFile) pictureFile->commit();
        output->commit();
    } catch (const WriteError& e) {
        std::cerr << "kerv: " << e.what() << '\n';
        return EXIT_FILE_FAULT;
    }
    return EXIT_OK;
}

}  // namespace kerv
