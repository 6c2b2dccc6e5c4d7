/*
 * Takes a measured pattern and a list of polytypes from the command line to a fitted mixture and
 * its report. The parser gathers everything into one request through option callbacks, then checks
 * that the pattern and the components are there. The command settles its inputs and outputs before
 * the fit, because a clash between files must stop it before anything is computed or replaced. The
 * fit fills a run, from which both the report and the optional picture are made. The picture is
 * prepared first but committed only after the report has been written.
 */
#include "cli/quantify.h"

#include <cerrno>
#include <cmath>
#include <iostream>
#include <tuple>

#include <unistd.h>

#include "cli/cli.h"
#include "cli/command_line.h"
#include "cli/file_roles.h"
#include "cli/layer_and_picture_options.h"
#include "cli/output_file.h"
#include "cli/pending_outputs.h"
#include "cli/powder_fit_options.h"
#include "cli/standard_streams.h"
#include "files/input_reader.h"
#include "files/layer_cif.h"
#include "kerv/standard_polytypes.h"
#include "run/run.h"

namespace kerv {

namespace {

// Builds the result for a bad command line from scratch, so a half-filled request never travels
// along with the error. The command throws the message later.
QuantifyCommandLine misuse(std::string problem) {
    QuantifyCommandLine line;
    line.action = QuantifyCommandLine::Action::Misuse;
    line.misuse = std::move(problem);
    return line;
}

}  // namespace

QuantifyCommandLine parseQuantifyCommandLine(std::span<const char* const> args) {
    QuantifyCommandLine line;
    QuantifyRequest& request = line.request;
    std::vector<std::string> positionals;
    // Set only once a list has been accepted, and used only to refuse a second --components.
    bool named = false;
    OptionTable options("kerv quantify");
    options
        .value("--layer", realLayerMissing, [&](const std::string& value) { request.layer = realLayerOption(value); })
        .value("--components", "option '--components' needs a list, e.g. \"2M1,1M,3T\"", [&](const std::string& value) {
            if (named) throw Misuse("option '--components' given twice");
            // The name parser reports a bad list as std::invalid_argument, while the handler
            // around the parse below catches Misuse; without this translation a mistyped polytype
            // would escape as a foreign exception.
            try {
                request.components = componentNames(value);
            } catch (const std::invalid_argument& e) {
                throw Misuse(e.what());
            }
            named = true;
        })
        .value("--fit", "option '--fit' needs a list, e.g. zero,width,march-dollase, or none", [&](const std::string& value) {
            // Translated for the same reason as in --components, so that an unknown word in the
            // list ends as a misuse.
            try {
                request.fit = fitChoiceNamed(value);
            } catch (const std::invalid_argument& e) {
                throw Misuse(e.what());
            }
        })
        .value("--background", "option '--background' needs chebyshev:N", [&](const std::string& value) {
            // Unpacks the pair into two fields of the request: chebyshev:8:flat sets
            // chebyshevTerms to 8 and lowAngleRise to false, and chebyshev:8 sets the latter to
            // true.
            std::tie(request.chebyshevTerms, request.lowAngleRise) = backgroundOption(value);
        })
        .value("--2theta", "option '--2theta' needs FROM:TO",
               [&](const std::string& value) { request.range = angleRangeOption("--2theta", value); })
        .value("--exclude", "option '--exclude' needs FROM:TO",
               [&](const std::string& value) { request.excluded.push_back(angleRangeOption("--exclude", value)); })
        .value("--radiation", "option '--radiation' needs a tube (" + tubeNames() + ") or a wavelength",
               [&](const std::string& value) {
                   request.radiation = radiationOption(value);
                   // Lets the run tell a radiation given here from the initial one, which matters
                   // because the default is what the pattern itself states, and Cu only if it
                   // states none.
                   request.radiationGiven = true;
               })
        .value("--weights", "option '--weights' needs sigma, counts or uniform",
               [&](const std::string& value) { request.weighting = weightsOption(value); })
        .value("--reference", "option '--reference' needs a file name",
               [&](const std::string& value) { request.references.push_back(value); })
        .value("--phase", "option '--phase' needs a CIF",
               [&](const std::string& value) { request.phases.push_back(value); })
        .flag("--json", [&] { line.json = true; })
        .value("--svg", pictureFileMissing, [&](const std::string& value) { pictureFileOption(line.svg, value); })
        .positionals(positionals);
    // The callbacks write through references into line and the locals above, so parsing has to
    // finish inside this function. Their Misuse is caught here, which leaves the caller one way to
    // learn of a bad command line: the action.
    try {
        switch (options.parse(args)) {
            // Returned before the checks for the pattern and the components, so help and version
            // work without either.
            case OptionTable::Outcome::Help: line.action = QuantifyCommandLine::Action::Help; return line;
            case OptionTable::Outcome::Version: line.action = QuantifyCommandLine::Action::Version; return line;
            case OptionTable::Outcome::Run: break;
        }
    } catch (const Misuse& e) {
        return misuse(e.what());
    }
    if (positionals.empty()) return misuse("missing OBSERVED, the measured powder pattern");
    // Names the first surplus word: for a.xy b.xy the message quotes b.xy.
    if (positionals.size() > 1) return misuse("unexpected argument " + kerv::quoted(positionals[1]) + "; one OBSERVED pattern");
    request.observed = positionals.front();
    // Checked on the list itself, so a missing option and a list that came out empty end in the
    // same message.
    if (request.components.empty()) {
        return misuse("missing --components LIST, the polytypes of the mixture, e.g. \"2M1,1M,3T\"");
    }
    return line;
}

// The polytype and tube names are inserted from the functions that supply them, so they follow the
// code. Defaults such as 12 terms or zero,width,march-dollase,p are plain text and have to be kept
// in step by hand.
std::string quantifyUsageText() {
    return "Usage: kerv quantify OBSERVED --components LIST [OPTIONS]\n"
           "Fits a measured powder pattern by a mixture of mica polytypes built from a\n"
           "real layer: the fraction of each by non-negative least squares, with the\n"
           "instrument's parameters and a background, by Ceres; the standard\n"
           "uncertainties from the covariance at the optimum scaled by the reduced chi^2,\n"
           "the correlation matrix, a warning for components the pattern cannot tell\n"
           "apart (|r| > 0.9), and how the fractions move when an assumption moves.\n"
           "\n"
           "OBSERVED: any pattern kerv powder reads (Bruker RAW, XRDML, Rigaku, Philips,\n"
           "GSAS, CSV, xy/xye). Weights 1/sigma^2 where it gives sigma, 1/counts where the\n"
           "counts are whole numbers, uniform where they are scaled.\n"
           "\n"
           "Options (a value as --opt VALUE or --opt=VALUE):\n"
           "  --components LIST   the polytypes, comma-separated: " + polytypeNames() + ",\n"
           "                      1Md, a faulted one as 2M1(p)\n"
           "  --layer KIND        dioctahedral (the default: 2M1 muscovite), trioctahedral\n"
           "                      (1M phlogopite) or FILE.cif[:i]\n"
           "  --fit LIST          what is fitted beside the fractions and the background:\n"
           "                      zero, displacement, width (Caglioti W, U and eta), cell\n"
           "                      (a, b and d within 3 %), march-dollase, p (the fault\n"
           "                      probability of a component named as 2M1(p)); default\n"
           "                      zero,width,march-dollase,p; none for the fractions\n"
           "                      and the background alone\n"
           "  --background B      chebyshev:N (default 12 terms) with a low-angle rise, or\n"
           "                      chebyshev:N:flat without it\n"
           "  --2theta F:T        the range fitted, degrees (default the whole pattern)\n"
           "  --exclude F:T       leave out a range (another phase's line); any number\n"
           "  --reference FILE    a measured pattern of a pure phase (quartz, ...) with a\n"
           "                      scale of its own, outside the fractions; any number\n"
           "  --phase FILE.cif    another phase computed from its structure, with a scale\n"
           "                      of its own, outside the fractions; any number\n"
           "  --radiation R       " + tubeNames() + " (Kα1 + Kα2) or one wavelength in Å;\n"
           "                      default the one OBSERVED states, else Cu\n"
           "  --weights W         auto (the default, as above), sigma, counts, or uniform\n"
           "                      (for counts that were scaled, whole numbers or not)\n"
           "  --json              JSON Lines on standard output instead of the table\n"
           "  --svg FILE          draw observed, calculated, difference and each component,\n"
           "                      the diagnostic region (16-36° of Cu Kα) enlarged\n"
           "  -h, --help          show this help and exit\n"
           "  -V, --version       show the version and exit\n"
           "\n"
           "Exit status: 0 fitted; 1 a measured pattern that cannot be used; 2 misuse, or a\n"
           "file that cannot be read or written.\n";
}

int quantifyCommand(std::span<const char* const> args, std::string_view version) {
    const QuantifyCommandLine line = parseQuantifyCommandLine(args);
    switch (line.action) {
        case QuantifyCommandLine::Action::Help: return writeStandardOutput(quantifyUsageText(), std::cerr);
        case QuantifyCommandLine::Action::Version: return writeStandardOutput(versionText(), std::cerr);
        // Leaves as an exception carrying the command's name, not as a status, so the caller must
        // be ready to catch Misuse.
        case QuantifyCommandLine::Action::Misuse: throw Misuse(line.misuse, "kerv quantify");
        case QuantifyCommandLine::Action::Run: break;
    }
    const QuantifyRequest& request = line.request;
    // Comes before the file checks and the fit: with standard output closed there is nowhere to
    // put the report, so the work would be wasted.
    if (standardStreamClosed(STDOUT_FILENO)) return standardOutputFailed(EBADF, std::cerr);
    // Where the outputs go, checked before anything is computed: none may
    // replace an input.
    FileRoles files;
    // Each file is entered with a description of its role; inputs, standard output and picture
    // must all be entered before clash() is asked, or a conflict with the one left out would go
    // unnoticed.
    files.input("the measured pattern", request.observed);
    for (const std::string& reference : request.references) files.input("a reference pattern", reference);
    for (const std::string& phase : request.phases) files.input("a phase's CIF", phase);
    // Only a layer given as a CIF has a file to protect; a kind such as dioctahedral yields
    // nothing here. The path alone is entered, because the option may also carry an index, as in
    // FILE.cif:2.
    if (const std::optional<LayerFileName> layerFile = layerFileNamed(request.layer)) {
        files.input("the layer CIF", layerFile->path);
    }
    // Standard output counts as well, since the shell may have redirected it to a file.
    files.standardOutput();
    std::optional<Destination> pictureDestination;
    if (line.svg) {
        // Resolved once and kept, so the destination tested for a clash is the same one the
        // picture is written to later.
        pictureDestination = destinationFor(*line.svg);
        files.picture("the picture", *pictureDestination);
    }
    if (const std::optional<std::string> clash = files.clash()) {
        std::cerr << "kerv: " << *clash << '\n';
        return EXIT_FILE_FAULT;
    }

    QuantifyRun run;
    // Fills run with the fit and its description; both are read only after the status has been
    // found good, and another status is returned as it is.
    const int status = runQuantify(request, version, run, std::cerr);
    if (status != EXIT_OK) return status;
    // The whole report is built in memory before the picture is prepared or a byte is printed.
    const std::string standardOutput =
        line.json ? quantifyJsonLines(run.fit, run.description) : quantifyTable(run.fit, run.description);
    try {
        PendingOutputs outputs;
        // Drawn and handed over before the report is printed, so a failure at this step leaves
        // standard output untouched.
        if (pictureDestination) outputs.add(*pictureDestination, quantifyPicture(run.fit, run.description));
        const int written = writeStandardOutput(standardOutput, std::cerr);
        // Returning here skips the commit: if the report could not be written, the picture is not
        // put in place either, and the status of the failed write is kept.
        if (written != EXIT_OK) return written;
        outputs.commit();
    } catch (const WriteError& e) {
        std::cerr << "kerv: " << e.what() << '\n';
        return EXIT_FILE_FAULT;
    }
    return EXIT_OK;
}

}  // namespace kerv
