/*
 * Builds mica polytypes from a real layer and writes them as one CIF, with an optional picture of
 * the stacking. The parser fills a request through option handlers and settles that the symbols
 * come either from the command line or from an input file. The command then opens the input,
 * resolves the destinations and checks all file roles against each other before anything is built.
 * The building step works purely in memory and hands back finished texts, which the command
 * completes and then commits together.
 */
#include "cli/structure.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <stdexcept>

#include <unistd.h>

#include "cli/cli.h"
#include "files/input_reader.h"
#include "files/polytype_records.h"
#include "cli/file_roles.h"
#include "cli/output_file.h"
#include "run/named_layer.h"
#include "run/run.h"
#include "cli/command_line.h"
#include "cli/stagger_option.h"
#include "cli/standard_streams.h"
#include "files/layer_cif.h"
#include "kerv/analysis.h"
#include "kerv/ideal_structure.h"
#include "kerv/polytype_structure.h"
#include "report/structure_cif.h"
#include "report/structure_picture.h"

namespace kerv {

namespace {

// The request in the returned line is a default one, so action must be read before anything else.
StructureCommandLine misuse(std::string problem) {
    StructureCommandLine line;
    line.action = StructureCommandLine::Action::Misuse;
    line.misuse = std::move(problem);
    return line;
}

// Joins the symbols with single blanks, without one at either end: 2 and 4 give "2 4", and no
// symbols give an empty text.
std::string symbolsText(std::span<const int> rtw) {
    std::string text;
    for (const int r : rtw) {
        if (!text.empty()) text += ' ';
        text += std::to_string(r);
    }
    return text;
}

// A record to build: its title and symbols.
struct Record {
    // Becomes the name of the CIF data block after cifBlockNames has made it unique; for symbols
    // from the command line it is "RTW " and the symbols.
    std::string title;
    // One symbol for each layer of the period.
    std::vector<int> rtw;
};

}  // namespace

// Handlers check single values while options.parse runs; the rules that join several arguments
// follow afterwards. Misuse thrown by a handler is caught here and returned as an action, which
// structureCommand throws again under the command's name.
StructureCommandLine parseStructureCommandLine(std::span<const char* const> args) {
    StructureCommandLine line;
    StructureRequest& request = line.request;
    std::vector<std::string> symbols;
    OptionTable options("kerv structure");
    options.flag("--p1", [&] { request.p1 = true; })
        .values("--stagger", 2,
                [&](const std::vector<std::string>& values) { request.stagger = staggerOption(values); })
        .value("--relation", "option '--relation' needs a value", [&](const std::string& value) {
            // Both spellings are checked first, so that the choice below need only ask for one of
            // them.
            if (value != "rotation" && value != "reflection") {
                throw Misuse("--relation " + kerv::quoted(value) + ": rotation or reflection");
            }
            request.relation = value == "reflection" ? LayerRelation::Reflection : LayerRelation::Rotation;
        })
        .value("--layer", "--layer \"\": trioctahedral, dioctahedral or FILE.cif[:i]", [&](const std::string& value) {
            // Only these two words are turned away here; other text is stored and resolved by
            // layerNamed when the structures are built.
            if (value == "auto" || value == "points") {
                throw Misuse("--layer " + kerv::quoted(value) + ": trioctahedral, dioctahedral or FILE.cif[:i]");
            }
            request.layer = value;
        })
        .value("--tolerance", "option '--tolerance' needs a value", [&](const std::string& value) {
            const auto tolerance = fractionOf(value);
            // Written as !(x > 0) rather than x <= 0 so that a NaN is refused too, since every
            // comparison with it is false. The message spells out the upper limit, so it has to
            // change together with maxSymmetryTolerance.
            if (!tolerance || !(*tolerance > 0) || *tolerance > maxSymmetryTolerance) {
                throw Misuse("--tolerance " + kerv::quoted(value) + ": a distance in Å above 0 and up to 0.5");
            }
            request.tolerance = *tolerance;
        })
        .value("--svg", "option '--svg' needs a file name; the picture does not go to standard output",
               [&](const std::string& value) {
                   // The handler itself refuses a second --svg, as the first file name would
                   // otherwise be silently replaced.
                   if (request.svg) throw Misuse("option '--svg' given twice");
                   if (value == STANDARD_STREAM) {
                       throw Misuse("option '--svg' needs a file name; the picture does not go to standard output");
                   }
                   request.svg = value;
               })
        .value("--input", "option '--input' needs a file name", [&](const std::string& value) { request.input = value; })
        .value("-o,--output", "option '-o' needs a file name", [&](const std::string& value) { request.output = value; })
        .positionals(symbols);
    try {
        switch (options.parse(args)) {
        // Returning here skips the demand for symbols or --input, so help and version need
        // neither.
        case OptionTable::Outcome::Help: line.action = StructureCommandLine::Action::Help; return line;
        case OptionTable::Outcome::Version: line.action = StructureCommandLine::Action::Version; return line;
        case OptionTable::Outcome::Run: break;
        }
    } catch (const Misuse& e) {
        return misuse(e.what());
    }
    // The symbols arrive as text among the positional arguments and are turned into numbers only
    // now, after the options are known to be right.
    for (const std::string& symbol : symbols) {
        const auto value = integerOf(symbol);
        // The bound of 1000000 on the size keeps the cast to int below exact.
        if (!value || std::abs(*value) > 1000000) {
            return misuse("RTW symbol " + kerv::quoted(symbol) + " is not a whole number");
        }
        request.rtw.push_back(static_cast<int>(*value));
    }
    // Exactly one source must be given. buildStructures relies on this: without an input stream it
    // builds from request.rtw and does not test whether that is empty.
    if (request.input && !request.rtw.empty()) return misuse("RTW symbols or --input, not both");
    if (!request.input && request.rtw.empty()) return misuse("missing RTW symbols, or --input KERV.IN");
    // Catches two names spelled alike; different names for one file are left to the FileRoles
    // check in structureCommand.
    if (request.svg && request.svg == request.output) {
        return misuse("--svg " + kerv::quoted(*request.svg) + " is also the CIF's -o; give the picture a file of its own");
    }
    // Concerns symbols from the command line only: with --input the list is empty here, and the
    // records do not pass this test.
    if (request.rtw.size() > static_cast<std::size_t>(maxLayers)) {
        return misuse(std::to_string(request.rtw.size()) + " RTW symbols: " + layerCountRange);
    }
    return line;
}

// Written out by hand, the defaults and limits included, so it has to be kept in step with the
// parser and with the constants it quotes.
std::string structureUsageText() {
    return "Usage: kerv structure [OPTIONS] RTW...\n"
           "       kerv structure [OPTIONS] --input KERV.IN\n"
           "Writes the structure of a mica polytype built from a real layer as a CIF,\n"
           "ready to refine: the layer stacked by the RTW symbols (layer j turned by 60\n"
           "degrees times the sum of the symbols before it, shifted by the stagger turned\n"
           "alike), the cell one period (c = the net displacement plus N layers), in the\n"
           "standard setting of the space group that spglib finds, with its operations\n"
           "and the symmetry-independent atoms. A comment gives the group of the classic\n"
           "analysis, and says so when the two differ.\n"
           "\n"
           "Options (a value as --opt VALUE or --opt=VALUE):\n"
           "  --layer KIND        dioctahedral (the default: 2M1 muscovite), trioctahedral\n"
           "                      (1M phlogopite) or FILE.cif[:i] (layer i of a refined\n"
           "                      mica structure, 1 by default)\n"
           "  --relation R        rotation (the default: every layer turned to its\n"
           "                      orientation) or reflection (the layers at orientations\n"
           "                      other than 0 reflected through the plane of a and c*,\n"
           "                      then turned: a real 2M1's 2-fold axis), as kerv match\n"
           "                      reports it\n"
           "  --stagger X Y       the stagger instead of the layer's own, as fractions of a\n"
           "                      and b in the layer's own frame (e.g. as kerv match fits it)\n"
           "  --tolerance D       how far (Å) an atom's image may fall from an atom of its\n"
           "                      kind for a symmetry to hold (default 0.1, at most 0.5;\n"
           "                      the muscovite layer departs from the mirror of the ideal\n"
           "                      layer by up to 0.045 Å)\n"
           "  --p1                every atom of the cell in P1 (a, b = sqrt(3) a the\n"
           "                      C-centred cell of the layer net)\n"
           "  --input KERV.IN     every record of a KERV.IN file ('-' standard input)\n"
           "  -o, --output FILE   write the CIF to FILE (default standard output); several\n"
           "                      records give one data block each\n"
           "  --svg FILE          also draw the stacking as an SVG picture: one period\n"
           "                      projected along b (looking down y: a across, c* up), the\n"
           "                      atoms as discs by element; one polytype only\n"
           "  -h, --help          show this help and exit\n"
           "  -V, --version       show the version and exit\n"
           "  --                  end of options\n"
           "\n"
           "Exit status: 0 written; 1 symbols that do not close or a malformed record;\n"
           "2 misuse, or a file that cannot be read or written.\n";
}

// A null input means that the symbols of the request are built; otherwise inputName serves the
// messages. The text goes to cif only when every record has succeeded, so on failure cif is left
// as it was. picture may be null, and is filled only when the request also names an SVG file.
int buildStructures(const StructureRequest& request, std::istream* input, const std::string& inputName,
                    std::string& cif, std::ostream& err, std::string_view version, std::string* picture) {
    // The layer is the same for all records, so it is resolved once, before the input is read. No
    // message is added here, because layerNamed is given err itself.
    const std::optional<LayerModel> named = layerNamed(request.layer, err);
    if (!named) return EXIT_FILE_FAULT;
    const LayerModel& layer = *named;

    std::vector<Record> records;
    if (input) {
        try {
            PolytypeRecordReader reader(*input, inputName);
            // All records are read before the first is built, so a malformed one at the end of the
            // file stops the command before any stacking is done.
            while (std::optional<PolytypeRecord> record = reader.next()) {
                records.push_back({std::move(record->title), {record->rtw.begin(), record->rtw.end()}});
            }
        } catch (const InputError& e) {
            // Wrong content and a failing read are kept apart because they end with different
            // statuses: the first is a fault of the input, the second a fault of the file.
            err << "kerv: " << e.what() << '\n';
            return EXIT_INPUT_FAULT;
        } catch (const InputReadError& e) {
            err << "kerv: " << e.what() << '\n';
            return EXIT_FILE_FAULT;
        }
        if (records.empty()) {
            err << "kerv: " << inputName << " holds no polytype record\n";
            return EXIT_INPUT_FAULT;
        }
        // picture is a single text that each turn of the loop below would overwrite, so more than
        // one record is refused before any work. Symbols from the command line make just one
        // record.
        if (picture && request.svg && records.size() > 1) {
            err << "kerv: --svg draws one polytype; " << inputName << " holds " << records.size()
                << " records: give the one to draw\n";
            return EXIT_FILE_FAULT;
        }
    } else {
        records.push_back({"RTW " + symbolsText(request.rtw), request.rtw});
    }

    // The names are made for all titles in one call, since a name can be unique only in view of
    // the others in the same CIF.
    std::vector<std::string> titles;
    for (const Record& record : records) titles.push_back(record.title);
    const std::vector<std::string> blockNames = cifBlockNames(titles);
    std::string text;
    for (std::size_t r = 0; r < records.size(); ++r) {
        const Record& record = records[r];
        // Records are counted from 1 for the reader: r = 1 in KERV.IN gives "KERV.IN, record 2: ".
        // For symbols from the command line the prefix is empty.
        const std::string where = input ? inputName + ", record " + std::to_string(r + 1) + ": " : "";
        PolytypeStructure structure;
        try {
            // An invalid_argument here ends the whole command, and the blocks already gathered in
            // text are dropped with it.
            structure = stackLayers(layer, record.rtw, request.stagger, request.relation);
        } catch (const std::invalid_argument& e) {
            err << "kerv: " << where << e.what() << '\n';
            return EXIT_INPUT_FAULT;
        }
        std::optional<SymmetricStructure> symmetry;
        try {
            symmetry = symmetryOf(structure, request.tolerance);
        } catch (const std::exception& e) {
            // A failed symmetry search is fatal only when the CIF depends on it. With --p1 every
            // atom is written anyway, so the error is passed over and symmetry stays empty; the
            // code below has to allow for that.
            if (!request.p1) {
                err << "kerv: " << where << e.what() << "; --p1 writes every atom\n";
                return EXIT_INPUT_FAULT;
            }
        }
        // Of the result only spaceGroup is used below, for comparison with the group found from
        // the atoms.
        const Analysis analysis = analyse(record.rtw, {.pid = false});
        StructureCif block;
        // The title that names the block as cifBlockNames made it unique.
        block.title = blockNames[r].substr(std::string_view("data_").size());
        // The block holds pointers to locals of this turn of the loop, so it must be used up by
        // structureCif before the turn ends and must not be collected for later.
        block.structure = &structure;
        block.symmetry = symmetry ? &*symmetry : nullptr;
        block.p1 = request.p1;
        block.tolerance = request.tolerance;
        block.classicSymbol = analysis.spaceGroup;
        block.classicNumber = classicSpaceGroupNumber(analysis.spaceGroup);
        // The note reads symmetry->symbol, so groupsDiffer must be false for a block whose
        // symmetry is null. The difference is only reported: the block is still written and the
        // status does not change.
        if (groupsDiffer(block)) {
            err << "kerv: note: " << where << symbolsText(record.rtw) << " built of the " << layer.name
                << " layer is " << symmetry->symbol << " (No. " << symmetry->number << ") with a tolerance of "
                << request.tolerance << " Å; the classic analysis gives " << analysis.spaceGroup << " (No. "
                << block.classicNumber << ")\n";
        }
        // Puts an empty line between data blocks but none before the first.
        if (r > 0) text += "\n";
        text += structureCif(block, version);
        if (picture && request.svg) {
            // The caption prefers the group found from the atoms. Failing that, as can happen with
            // --p1, it takes the classic one and says so; a classic number of 0 counts as none,
            // and the caption then stays empty.
            std::string group;
            if (symmetry) {
                group = symmetry->symbol + " (No. " + std::to_string(symmetry->number) + ")";
            } else if (block.classicNumber != 0) {
                group = analysis.spaceGroup + " (No. " + std::to_string(block.classicNumber) + ", classic analysis)";
            }
            *picture = structurePicture(structure, {.title = input ? record.title : "", .spaceGroup = group});
        }
    }
    cif = std::move(text);
    return EXIT_OK;
}

// Throws Misuse for a wrong command line and otherwise returns the exit status. The order matters:
// input opened, destinations resolved, clashes checked, structures built, and only then the
// outputs opened.
int structureCommand(std::span<const char* const> args, std::string_view version) {
    const StructureCommandLine line = parseStructureCommandLine(args);
    switch (line.action) {
        case StructureCommandLine::Action::Help:
            return writeStandardOutput(structureUsageText(), std::cerr);
        case StructureCommandLine::Action::Version:
            return writeStandardOutput(versionText(), std::cerr);
        case StructureCommandLine::Action::Misuse:
            throw Misuse(line.misuse, "kerv structure");
        case StructureCommandLine::Action::Run:
            break;
    }
    const StructureRequest& request = line.request;

    // Declared at this level because input may point to it until buildStructures has read the
    // records. input stays null when the symbols came from the command line.
    std::ifstream inputFile;
    std::istream* input = nullptr;
    std::string inputName;
    if (request.input) {
        if (*request.input == STANDARD_STREAM) {
            input = &std::cin;
            inputName = "standard input";
        } else {
            inputName = *request.input;
            std::error_code ec;
            // Opening a directory for reading can succeed on POSIX systems and fail only at the
            // first read, so it is asked about beforehand. With ec a path that cannot be examined
            // gives false and is left to the open below.
            if (std::filesystem::is_directory(inputName, ec)) {
                std::cerr << "kerv: cannot read " << inputName << ": it is a directory\n";
                return EXIT_FILE_FAULT;
            }
            inputFile.open(inputName, std::ios::binary);
            if (!inputFile) {
                std::cerr << "kerv: cannot open " << inputName << ": " << std::strerror(errno) << '\n';
                return EXIT_FILE_FAULT;
            }
            input = &inputFile;
        }
    }

    // Where the CIF and the picture go, checked before anything is built:
    // neither may replace an input or the other.
    if (request.output == STANDARD_STREAM && standardStreamClosed(STDOUT_FILENO)) {
        // No write has failed yet, so errno holds nothing of use and the reason is given as EBADF
        // outright.
        std::cerr << "kerv: cannot write standard output: " << std::strerror(EBADF) << '\n';
        return EXIT_FILE_FAULT;
    }
    // Each input and output is entered here with the words that name it, and clash() is asked once
    // after the last entry. A new kind of file has to be entered before that call to be covered.
    FileRoles files;
    if (request.input) files.input("the input", *request.input);
    // A built-in layer kind has no file and adds no entry.
    if (const std::optional<LayerFileName> layerFile = layerFileNamed(request.layer)) {
        files.input("the layer CIF", layerFile->path);
    }
    // Stays empty for standard output; the choice of OutputFile and the treatment of a closed pipe
    // below both depend on that.
    std::optional<Destination> destination;
    if (request.output != STANDARD_STREAM) {
        std::string problem;
        destination = resolveDestination(request.output, problem);
        if (!destination) {
            std::cerr << "kerv: cannot create " << request.output << ": " << problem << '\n';
            return EXIT_FILE_FAULT;
        }
        files.output("the CIF", *destination);
    } else {
        files.standardOutput();
    }
    std::optional<Destination> pictureDestination;
    if (request.svg) {
        std::string problem;
        pictureDestination = resolveDestination(*request.svg, problem);
        if (!pictureDestination) {
            std::cerr << "kerv: cannot create " << *request.svg << ": " << problem << '\n';
            return EXIT_FILE_FAULT;
        }
        files.picture("the picture", *pictureDestination);
    }
    if (const std::optional<std::string> clash = files.clash()) {
        std::cerr << "kerv: " << *clash << '\n';
        return EXIT_FILE_FAULT;
    }

    std::string cif;
    std::string picture;
    // A failed build returns here, before any OutputFile is made, and buildStructures has by then
    // written its message.
    const int status = buildStructures(request, input, inputName, cif, std::cerr, version, &picture);
    if (status != EXIT_OK) return status;
    try {
        // The picture is completed first, so that a picture that cannot be
        // written leaves standard output empty; both are put in place together.
        std::optional<OutputFile> pictureFile;
        if (pictureDestination) {
            pictureFile.emplace(*pictureDestination);
            if (!pictureFile->ok()) {
                std::cerr << "kerv: cannot create " << *request.svg << ": " << pictureFile->problem() << '\n';
                return EXIT_FILE_FAULT;
            }
            pictureFile->stream() << picture;
            pictureFile->complete();
        }
        const std::unique_ptr<OutputFile> output =
            destination ? std::make_unique<OutputFile>(*destination) : std::make_unique<OutputFile>();
        if (!output->ok()) {
            std::cerr << "kerv: cannot create " << request.output << ": " << output->problem() << '\n';
            return EXIT_FILE_FAULT;
        }
        // A reader that closed the pipe of standard output (`| head`) has
        // all it wanted: the command ends quietly, the picture in place.
        bool readerGone = false;
        try {
            output->stream() << cif;
            output->complete();
        } catch (const WriteError& e) {
            // Only a closed pipe on standard output is forgiven. Any other error, and any failure
            // of a named file, goes on to the outer catch and ends with EXIT_FILE_FAULT.
            if (destination || e.error() != EPIPE) throw;
            readerGone = true;
        }
        // Held to the end of the try block, so that it covers both commits.
        const SignalsBlocked blocked;
        if (pictureFile) pictureFile->commit();
        // After a closed pipe the output was never completed, so it must not be committed; the
        // status is still EXIT_OK.
        if (!readerGone) output->commit();
    } catch (const WriteError& e) {
        std::cerr << "kerv: " << e.what() << '\n';
        return EXIT_FILE_FAULT;
    }
    return EXIT_OK;
}

}  // namespace kerv
