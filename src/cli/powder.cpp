/*
 * Turns the arguments of the powder command into a request, runs it and delivers the pattern, the
 * lines, a JSON document and a picture as asked. Small converters check each value as its option
 * is met; combinations are checked after parsing, because options may come in any order. The
 * command settles where its outputs go before it computes, and computes before it opens an output
 * file. Files are completed first, standard output is written next, and only then are the files
 * put in place.
 */
#include "cli/powder.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <iostream>
#include <numeric>
#include <sstream>

#include <unistd.h>

#include "cli/cli.h"
#include "cli/command_line.h"
#include "cli/file_roles.h"
#include "cli/layer_and_picture_options.h"
#include "cli/output_file.h"
#include "cli/pending_outputs.h"
#include "cli/stagger_option.h"
#include "cli/standard_streams.h"
#include "files/input_reader.h"
#include "files/layer_cif.h"
#include "kerv/polytype_words.h"
#include "run/rows.h"
#include "run/run.h"

namespace kerv {

namespace {

// The numbers of a value such as "5:65:0.02", split at ':'; nothing when
// one of them is not a number.
std::optional<std::vector<double>> numbersOf(std::string_view text, char separator = ':') {
    // For "5:65:0.02" the pieces are "5" (start 0), "65" (start 2) and "0.02" (start 5, no further
    // separator). The list is returned only after a push, so it has at least one number; callers
    // check how many there are.
    std::vector<double> values;
    std::size_t start = 0;
    while (true) {
        const std::size_t colon = text.find(separator, start);
        // With no separator left, the length passed is npos, which takes the rest of the text. A
        // trailing separator therefore hands numberOf an empty piece instead of being dropped
        // silently.
        const auto value = numberOf(text.substr(start, colon == std::string_view::npos ? colon : colon - start));
        if (!value) return std::nullopt;
        values.push_back(*value);
        if (colon == std::string_view::npos) return values;
        start = colon + 1;
    }
}

// Extraction with >> skips runs of white space, so extra blanks between or around the symbols of
// --rtw make no empty words; a blank text gives an empty list.
std::vector<std::string> words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string word; in >> word;) out.push_back(word);
    return out;
}

// A tube name is tried first, and only a value that is none is read as a wavelength.
PowderRadiation radiationNamed(const std::string& value) {
    if (const std::optional<PowderRadiation> tube = tubeRadiation(value)) return *tube;
    const std::optional<double> wavelength = numberOf(value);
    // Written as a negated comparison so that a NaN is refused too. The limits are not alike: 0.01
    // itself is refused, 10 is accepted.
    if (!wavelength || !(*wavelength > 0.01) || *wavelength > 10) {
        throw Misuse("--radiation " + kerv::quoted(value) + ": " + tubeNames() +
                     " (the Kα doublet) or one wavelength in Å");
    }
    return PowderRadiation::single(*wavelength);
}

Polarisation polarisationNamed(const std::string& value, bool& debyeScherrer) {
    const std::string problem = "--polarisation " + kerv::quoted(value) +
                                ": bragg-brentano[:2THETA_M], debye-scherrer[:2THETA_M] or none";
    // Without a colon, find gives npos and substr(0, npos) is the whole value, so "bragg-brentano"
    // and "bragg-brentano:26.6" give the same kind.
    const std::size_t colon = value.find(':');
    const std::string kind = value.substr(0, colon);
    Polarisation polarisation;
    // Taken only without an angle: "none:20" goes on to the next test, where "none" is not an
    // accepted kind, and is refused.
    if (kind == "none" && colon == std::string::npos) return {false, 0};
    if (kind != "bragg-brentano" && kind != "debye-scherrer") throw Misuse(problem);
    // Passed out beside the returned value because the conflict with --displacement can be judged
    // only after parsing, whichever of the two options came first.
    debyeScherrer = kind == "debye-scherrer";
    if (colon != std::string::npos) {
        const std::optional<double> angle = numberOf(std::string_view(value).substr(colon + 1));
        // The angle may be 0 but must stay below 180; the negated comparisons also refuse a NaN.
        if (!angle || !(*angle >= 0) || !(*angle < 180)) throw Misuse(problem);
        polarisation.monochromatorTwoTheta = *angle;
    }
    return polarisation;
}

// Either kind returns only when its count of numbers and their ranges fit; whatever is left falls
// through to the one message at the end. "width:0.1" gives a constant width of 0.1 with ETA 0,
// "width:0.1:0.5" the same width with ETA 0.5.
PowderProfile profileNamed(const std::string& value) {
    const std::string problem = "--profile " + kerv::quoted(value) +
                                ": caglioti:U:V:W:ETA or width:FWHM[:ETA] (degrees of 2θ, ETA in 0..1)";
    const std::size_t colon = value.find(':');
    if (colon == std::string::npos) throw Misuse(problem);
    const std::string kind = value.substr(0, colon);
    const std::optional<std::vector<double>> numbers = numbersOf(std::string_view(value).substr(colon + 1));
    if (!numbers) throw Misuse(problem);
    const std::vector<double>& n = *numbers;
    // Only ETA has a range here. U, V and W are passed on as given, since the width they make
    // depends on the angle and a single coefficient may be negative.
    if (kind == "caglioti" && n.size() == 4 && n[3] >= 0 && n[3] <= 1) {
        return PowderProfile::caglioti(n[0], n[1], n[2], n[3]);
    }
    if (kind == "width" && (n.size() == 1 || n.size() == 2) && n[0] > 0 && n[0] < 10 &&
        (n.size() == 1 || (n[1] >= 0 && n[1] <= 1))) {
        return PowderProfile::constant(n[0], n.size() == 2 ? n[1] : 0);
    }
    throw Misuse(problem);
}

// Builds a fresh line, so nothing parsed so far is carried along with a misuse; powderCommand
// raises the text again as an exception.
PowderCommandLine misuse(std::string problem) {
    PowderCommandLine line;
    line.action = PowderCommandLine::Action::Misuse;
    line.misuse = std::move(problem);
    return line;
}

}  // namespace

// The handlers below capture these locals by reference and run inside options.parse(), so the
// table must not be used after this function returns. They refuse a bad value by throwing Misuse,
// which is caught here and becomes an action of the returned line; the checks after parsing return
// misuse() directly.
PowderCommandLine parsePowderCommandLine(std::span<const char* const> args) {
    PowderCommandLine line;
    PowderRequest& request = line.request;
    PowderSetup& setup = request.setup;
    PowderConditions& conditions = setup.conditions;
    // Kept as text until parsing is over: which of them applies, and how many shares are needed,
    // depends on the other options.
    std::optional<std::string> polytype, rtw, fractions;
    bool debyeScherrer = false, displaced = false, relationGiven = false, axisGiven = false;
    std::vector<std::string> positionals;
    OptionTable options("kerv powder");
    // For options where a second value would silently replace the first. --chain is different:
    // each use adds one more chain to the mixture.
    const auto once = [](std::optional<std::string>& slot, const std::string& option, const std::string& value) {
        if (slot) throw Misuse("option '" + option + "' given twice");
        slot = value;
    };
    options
        .value("--polytype", "option '--polytype' needs a name: " + polytypeNames(),
               [&](const std::string& value) { once(polytype, "--polytype", value); })
        .value("--rtw", "option '--rtw' needs the RTW symbols, e.g. --rtw \"2 4\"",
               [&](const std::string& value) { once(rtw, "--rtw", value); })
        .value("--chain", "option '--chain' needs a chain, e.g. \"2M1 p=0.05\"",
               [&](const std::string& value) { request.chains.push_back(value); })
        .value("--fractions", "option '--fractions' needs the shares of the chains, e.g. 0.6,0.4",
               [&](const std::string& value) {
                   if (fractions) throw Misuse("option '--fractions' given twice");
                   fractions = value;
               })
        .value("--thickness", "option '--thickness' needs a value", [&](const std::string& value) {
            try {
                setup.thickness = thicknessNamed(value);
            } catch (const std::invalid_argument& e) {
                // thicknessNamed explains only what is wrong with the value; the option and the
                // quoted value are added here so that the message can stand alone.
                throw Misuse("--thickness " + kerv::quoted(value) + ": " + e.what());
            }
            // Set only once the value is accepted. The text also serves as the sign that
            // --thickness was given, which the check for a run without chains relies on.
            request.thicknessText = value;
        })
        .flag("--components", [&] { line.components = true; })
        .value("--relation", "option '--relation' needs a value", [&](const std::string& value) {
            if (value == "rotation") setup.relation = RelationChoice::Rotation;
            else if (value == "reflection") setup.relation = RelationChoice::Reflection;
            else if (value == "fit") setup.relation = RelationChoice::Fit;
            else throw Misuse("--relation " + kerv::quoted(value) + ": rotation, reflection or fit");
            // setup.relation holds a value even when the option is absent, so a separate flag
            // records that the user chose it.
            relationGiven = true;
        })
        .value("--axis", "option '--axis' needs 2theta, d or q", [&](const std::string& value) {
            if (value == "2theta") line.axis = PowderAxis::TwoTheta;
            else if (value == "d") line.axis = PowderAxis::Spacing;
            else if (value == "q") line.axis = PowderAxis::Q;
            else throw Misuse("--axis " + kerv::quoted(value) + ": 2theta, d or q (the picture's x axis)");
            axisGiven = true;
        })
        .value("--layer", realLayerMissing, [&](const std::string& value) { request.layer = realLayerOption(value); })
        .values("--stagger", 2,
                [&](const std::vector<std::string>& values) { setup.stagger = staggerOption(values); })
        .value("--cell", "option '--cell' needs A:B:D", [&](const std::string& value) {
            const auto n = numbersOf(value);
            // Each range is open at both ends, and its negation also catches a NaN. The count is
            // tested first, so the indexing that follows stays within the list: "5.2:9.0" stops at
            // the size test.
            if (!n || n->size() != 3 || !((*n)[0] > 1 && (*n)[0] < 20) || !((*n)[1] > 1 && (*n)[1] < 40) ||
                !((*n)[2] > 1 && (*n)[2] < 40)) {
                throw Misuse("--cell " + kerv::quoted(value) +
                             ": A:B:D, the net's a and b and the layer spacing d in Å (e.g. 5.2:9.0:10.0)");
            }
            setup.cell = {(*n)[0], (*n)[1], (*n)[2]};
        })
        .value("--radiation", "option '--radiation' needs a tube (" + tubeNames() + ") or a wavelength",
               [&](const std::string& value) {
                   conditions.radiation = radiationNamed(value);
                   // Tells a radiation chosen here from the default, since the help promises that
                   // the one stated by an --observed file is used when the option is absent.
                   request.radiationGiven = true;
               })
        .value("--polarisation", "option '--polarisation' needs a value",
               [&](const std::string& value) { conditions.polarisation = polarisationNamed(value, debyeScherrer); })
        .value("--2theta", "option '--2theta' needs FROM:TO:STEP", [&](const std::string& value) {
            const auto n = numbersOf(value);
            // The tests run from left to right, so the division is reached only with a step above
            // 0. For 5:65:0.02 it gives 60 / 0.02 = 3000 steps, far below the limit of a million
            // that bounds the size of the pattern.
            if (!n || n->size() != 3 || !((*n)[0] >= 0) || !((*n)[1] > (*n)[0]) || !((*n)[1] < 180) ||
                !((*n)[2] > 0) || ((*n)[1] - (*n)[0]) / (*n)[2] > 1e6) {
                throw Misuse("--2theta " + kerv::quoted(value) +
                             ": FROM:TO:STEP in degrees, 0 <= FROM < TO < 180, at most a million steps");
            }
            setup.range = AngleRange{(*n)[0], (*n)[1], (*n)[2]};
        })
        .value("--profile", "option '--profile' needs a value",
               [&](const std::string& value) { conditions.profile = profileNamed(value); })
        .value("--march-dollase", "option '--march-dollase' needs a ratio", [&](const std::string& value) {
            const auto r = numberOf(value);
            // Both limits, 0.1 and 10, are accepted themselves; the first comparison is negated so
            // that a NaN is refused.
            if (!r || !(*r >= 0.1) || *r > 10) {
                throw Misuse("--march-dollase " + kerv::quoted(value) +
                             ": the ratio r, 0.1 to 10 (below 1 for platelets lying flat, 1 for none)");
            }
            conditions.marchDollase = *r;
        })
        .value("--zero", "option '--zero' needs an angle", [&](const std::string& value) {
            const auto zero = numberOf(value);
            if (!zero || std::abs(*zero) > 5) throw Misuse("--zero " + kerv::quoted(value) + ": degrees of 2θ, within ±5");
            conditions.zeroShift = *zero;
        })
        .value("--displacement", "option '--displacement' needs S[:R]", [&](const std::string& value) {
            const auto n = numbersOf(value);
            if (!n || n->empty() || n->size() > 2 || std::abs((*n)[0]) > 5 ||
                (n->size() == 2 && !((*n)[1] >= 50 && (*n)[1] <= 1000))) {
                throw Misuse("--displacement " + kerv::quoted(value) +
                             ": S[:R], the sample's displacement in mm (within ±5) on a goniometer of radius R "
                             "(mm, 217.5 by default)");
            }
            conditions.displacement = (*n)[0];
            // A lone S leaves the radius at the value conditions already holds. "0.1:200" sets the
            // displacement to 0.1 and the radius to 200.
            if (n->size() == 2) conditions.radius = (*n)[1];
            displaced = true;
        })
        .flag("--background", [&] { setup.flatBackground = true; })
        .flag("--sticks", [&] { line.sticks = true; })
        .flag("--json", [&] { line.json = true; })
        .value("--observed", "option '--observed' needs a file name", [&](const std::string& value) {
            if (request.observed) throw Misuse("option '--observed' given twice");
            request.observed = value;
        })
        .value("--svg", pictureFileMissing, [&](const std::string& value) { pictureFileOption(line.svg, value); })
        .value("-o,--output", "option '-o' needs a file name", [&](const std::string& value) {
            if (line.output) throw Misuse("option '-o' given twice");
            line.output = value;
        })
        .positionals(positionals);
    try {
        // Help and version return before the combinations are checked, so that "kerv powder
        // --help" works without naming a polytype.
        switch (options.parse(args)) {
            case OptionTable::Outcome::Help: line.action = PowderCommandLine::Action::Help; return line;
            case OptionTable::Outcome::Version: line.action = PowderCommandLine::Action::Version; return line;
            case OptionTable::Outcome::Run: break;
        }
    } catch (const Misuse& e) {
        return misuse(e.what());
    }
    if (!positionals.empty()) {
        return misuse("unexpected argument " + kerv::quoted(positionals.front()) +
                      "; name the polytype with --polytype or --rtw");
    }
    // The chains count as one source however many there are: two --chain options give 1 and are
    // accepted, while --polytype with two --chain options gives 2 and is refused. The next check
    // deals with a sum of 0, so exactly one source remains after both.
    if ((polytype ? 1 : 0) + (rtw ? 1 : 0) + (request.chains.empty() ? 0 : 1) > 1) {
        return misuse("--polytype, --rtw or --chain, one of them");
    }
    if (!polytype && !rtw && request.chains.empty()) {
        return misuse("missing --polytype NAME (" + polytypeNames() + "), --rtw \"SYMBOLS\" or --chain CHAIN");
    }
    // Options that mean nothing for the kind of stacking given are refused, not ignored, so that
    // nobody takes the result for one in which they had a part. This branch is for an ordered
    // polytype, the other for chains.
    if (request.chains.empty()) {
        if (fractions) return misuse("--fractions are the shares of the chains of a mixture; give them with --chain");
        if (!request.thicknessText.empty()) {
            return misuse("--thickness is the thickness of a chain's crystals; give the stacking with --chain");
        }
        if (line.components) return misuse("--components writes each chain's share; give the chains with --chain");
    } else {
        if (line.sticks) {
            return misuse("--sticks lists the lines of an ordered polytype given with --polytype or --rtw; the "
                          "pattern of a chain has no list of lines");
        }
        // Rotation and fit are let through with chains; reflection is the one relation refused.
        if (relationGiven && setup.relation == RelationChoice::Reflection) {
            return misuse("--relation reflection is computed for an ordered polytype given with --polytype or "
                          "--rtw; the layers of a chain turn about c*");
        }
        if (fractions) {
            // Read only now because the number of chains must be known. With two chains "0.6,0.4"
            // passes, and so does "3,1", since the shares need not add up to 1. "0,0" is refused:
            // a sum of 0 leaves nothing to take the shares relative to.
            const std::optional<std::vector<double>> shares = numbersOf(*fractions, ',');
            if (!shares || shares->size() != request.chains.size() ||
                std::any_of(shares->begin(), shares->end(), [](double f) { return !(f >= 0); }) ||
                !(std::accumulate(shares->begin(), shares->end(), 0.0) > 0)) {
                return misuse("--fractions " + kerv::quoted(*fractions) + ": one share of 0 or more for each of the " +
                              std::to_string(request.chains.size()) + " chains, separated by commas (e.g. 0.6,0.4)");
            }
            request.fractions = *shares;
        }
        // The name is made of the chain texts as typed, so the chains "2M1" and "1Md" give "2M1 +
        // 1Md".
        setup.name.clear();
        for (const std::string& chain : request.chains) setup.name += (setup.name.empty() ? "" : " + ") + chain;
    }
    if (axisGiven && !line.svg) return misuse("--axis is the x axis of the picture; give it with --svg FILE");
    // The chains are read when the run is set up (a chain file among them).
    if (polytype) {
        // A known name is turned into its RTW symbols, so from here on --polytype and --rtw are
        // the same kind of request and differ only in the name shown.
        const std::optional<std::vector<int>> symbols = polytypeSymbols(*polytype);
        if (!symbols) {
            return misuse("--polytype " + kerv::quoted(*polytype) + ": " + polytypeNames() +
                          ", or any stacking as --rtw \"SYMBOLS\"");
        }
        setup.name = *polytype;
        setup.rtw = *symbols;
    } else if (rtw) {
        for (const std::string& symbol : words(*rtw)) {
            const auto value = integerOf(symbol);
            // The limit keeps the value well within an int, so the cast below cannot change it.
            // Whether the symbols close to a stacking is not judged here.
            if (!value || std::abs(*value) > 1000000) {
                return misuse("--rtw: RTW symbol " + kerv::quoted(symbol) + " is not a whole number");
            }
            setup.rtw.push_back(static_cast<int>(*value));
        }
        // Reached with a blank value such as --rtw " ", which has no words and so passes the loop
        // without an error.
        if (setup.rtw.empty()) return misuse("option '--rtw' needs the RTW symbols, e.g. --rtw \"2 4\"");
        if (setup.rtw.size() > static_cast<std::size_t>(maxLayers)) {
            return misuse(std::to_string(setup.rtw.size()) + " RTW symbols: " + layerCountRange);
        }
        // The symbols are written back from their numbers, so extra blanks in the argument do not
        // show: "2   4" is named "RTW 2 4".
        setup.name = "RTW";
        for (const int r : setup.rtw) setup.name += " " + std::to_string(r);
    }
    if (setup.flatBackground && !request.observed) return misuse("--background is fitted to an --observed pattern");
    if (debyeScherrer && displaced) {
        return misuse("--displacement is the displacement of a Bragg-Brentano sample; not with debye-scherrer");
    }
    // Compares the names as typed, which allows a message in terms of the two options. Different
    // spellings of one place are left to powderCommand, which works with resolved destinations.
    if (line.svg && line.output && *line.svg == *line.output) {
        return misuse("--svg " + kerv::quoted(*line.svg) + " is also the pattern's -o; give the picture a file of its own");
    }
    return line;
}

// The names of polytypes and tubes come from the functions that the error messages use too, so
// those lists agree. The defaults and limits are plain text here and must be changed together with
// the values they describe; 217.5 also stands in the message for --displacement.
std::string powderUsageText() {
    return "Usage: kerv powder [OPTIONS] --polytype NAME\n"
           "       kerv powder [OPTIONS] --rtw \"SYMBOLS\"\n"
           "       kerv powder [OPTIONS] --chain CHAIN [--chain CHAIN ...]\n"
           "Computes the X-ray powder pattern of a mica polytype built from a real layer:\n"
           "of an ordered one (as kerv structure builds it) from its sharp reflections,\n"
           "and lists its lines; of any stacking chain, ordered, faulted or disordered,\n"
           "or a mixture of them, from the Debye rings of the intensity along its rows\n"
           "(as kerv rows computes it). With the Lorentz and polarisation factors, a\n"
           "pseudo-Voigt profile, preferred orientation and the shifts of the\n"
           "diffractometer.\n"
           "\n"
           "Options (a value as --opt VALUE or --opt=VALUE):\n"
           "  --polytype NAME     " + polytypeNames() + "\n"
           "  --rtw \"SYMBOLS\"     any ordered stacking by its RTW symbols, e.g. \"0 0 2 4\"\n"
           "  --chain CHAIN       a stacking chain, as kerv rows takes it: 2M1, \"2M1 p=0.05\",\n"
           "                      1Md, 1Md60, \"rtw 0 0 2 4\", \"random 0:0.5 2:0.25 4:0.25\"\n"
           "                      or a chain file; again for each chain of a mixture\n"
           "  --fractions F,F,... each chain's share of the layers (default equal shares;\n"
           "                      taken relative to their sum)\n"
           "  --thickness T       layers of a crystal of the chains: a number, inf (the\n"
           "                      default) or lognormal:MEAN:SIGMA\n"
           "  --components        with --chain, write each chain's share beside the sum\n"
           "  --relation R        how the layers of --polytype or --rtw reach their\n"
           "                      orientations: rotation (the default) about c*,\n"
           "                      reflection, or fit (the lower Rp against --observed;\n"
           "                      the rotation without it); a chain's layers turn\n"
           "  --layer KIND        dioctahedral (the default: 2M1 muscovite), trioctahedral\n"
           "                      (1M phlogopite) or FILE.cif[:i]\n"
           "  --stagger X Y       the stagger instead of the layer's own (fractions of a, b)\n"
           "  --cell A:B:D        the net's a and b and the layer spacing d in Å instead of\n"
           "                      the layer's (an illite is not a muscovite)\n"
           "  --radiation R       " + tubeNames() + " (Kα1 + Kα2, Kα2 of half the weight) or\n"
           "                      one wavelength in Å; default the one the --observed file\n"
           "                      states, else Cu\n"
           "  --polarisation P    bragg-brentano[:2THETA_M] (the default, no monochromator),\n"
           "                      debye-scherrer[:2THETA_M] or none\n"
           "  --2theta F:T:S      the angles, degrees (default 5:65:0.02, or those of the\n"
           "                      --observed pattern)\n"
           "  --profile P         caglioti:U:V:W:ETA (FWHM² = U tan²θ + V tan θ + W, deg²) or\n"
           "                      width:FWHM[:ETA] (default width:0.1, Gaussian)\n"
           "  --march-dollase R   preferred orientation along c* (R < 1 platelets lying flat)\n"
           "  --zero DEG          zero shift, added to every 2θ\n"
           "  --displacement S[:R] the sample S mm below the axis of a goniometer of radius\n"
           "                      R mm (217.5 by default): 2θ moves by -2 S cos θ / R\n"
           "  --observed FILE     a measured pattern (Bruker RAW, XRDML, Rigaku, Philips,\n"
           "                      GSAS, CSV, xy/xye): the scale fitted by least squares,\n"
           "                      with the difference and Rp\n"
           "  --background        with --observed, fit a flat background with the scale\n"
           "  --sticks            list the lines on standard output: h k l on the cell of\n"
           "                      kerv structure --p1, d, 2θ (Kα1), multiplicity, |F|², I\n"
           "  -o, --output FILE   write the pattern to FILE (default standard output,\n"
           "                      unless --sticks or --json take it)\n"
           "  --json              one JSON document on standard output (the sticks with\n"
           "                      --sticks, the pattern unless -o writes it)\n"
           "  --svg FILE          draw the pattern as an SVG picture\n"
           "  --axis A            the picture's x axis: 2theta (the default), d or q\n"
           "  -h, --help          show this help and exit\n"
           "  -V, --version       show the version and exit\n"
           "\n"
           "Exit status: 0 written; 1 a measured pattern that cannot be used, symbols\n"
           "that do not close, a chain file that is wrong, or a chain and thickness that\n"
           "fault; 2 misuse, or a file that cannot be read or written.\n";
}

// Returns the exit status for failures it reports itself. Misuse, and the CommandError of an
// output that cannot be created, leave as exceptions for the caller to report.
int powderCommand(std::span<const char* const> args, std::string_view version) {
    const PowderCommandLine line = parsePowderCommandLine(args);
    switch (line.action) {
        case PowderCommandLine::Action::Help: return writeStandardOutput(powderUsageText(), std::cerr);
        case PowderCommandLine::Action::Version: return writeStandardOutput(versionText(), std::cerr);
        case PowderCommandLine::Action::Misuse: throw Misuse(line.misuse, "kerv powder");
        case PowderCommandLine::Action::Run: break;
    }
    const PowderRequest& request = line.request;
    // The two differ when something else takes standard output: --sticks without -o makes the
    // first false and the second true. With -o alone both are false, and a closed standard output
    // does not matter.
    const bool patternToStandardOutput = !line.output && !line.sticks && !line.json;
    const bool anyToStandardOutput = !line.output || line.sticks || line.json;

    // Where the outputs go, checked before anything is computed: none may
    // replace an input or another output.
    if (anyToStandardOutput && standardStreamClosed(STDOUT_FILENO)) return standardOutputFailed(EBADF, std::cerr);
    FileRoles files;
    if (request.observed) files.input("the measured pattern", *request.observed);
    // Gives a file name only when --layer names a file; a built-in layer has no file that an
    // output could replace.
    if (const std::optional<LayerFileName> layerFile = layerFileNamed(request.layer)) {
        files.input("the layer CIF", layerFile->path);
    }
    // Empty means not asked for. The same resolved destinations serve for the clash check and for
    // the writing below, so what was checked is what gets written.
    std::optional<Destination> patternDestination, pictureDestination;
    if (line.output) {
        patternDestination = destinationFor(*line.output);
        files.output("the pattern", *patternDestination);
    }
    if (anyToStandardOutput) files.standardOutput();
    if (line.svg) {
        pictureDestination = destinationFor(*line.svg);
        files.picture("the picture", *pictureDestination);
    }
    // Asked once all roles are registered and before the run, so a clash costs no computing and
    // touches no file.
    if (const std::optional<std::string> clash = files.clash()) {
        std::cerr << "kerv: " << *clash << '\n';
        return EXIT_FILE_FAULT;
    }

    PowderRun run;
    const int status = runPowder(request, version, run, std::cerr);
    // runPowder is given the error stream for its own messages, so the status is passed on without
    // another one. No output file has been opened yet.
    if (status != EXIT_OK) return status;
    // The description names an observed pattern only when there was one to compare with. The note
    // goes to standard error, so it cannot mix with a pattern or JSON on standard output.
    if (!run.description.observed.empty()) {
        std::cerr << "kerv: note: against " << run.description.observed << ": scale " << run.result.scale;
        if (request.setup.flatBackground) std::cerr << ", background " << run.result.background;
        std::cerr << ", Rp " << run.result.rp << '\n';
    }

    std::string standardOutput;
    // The order sets the precedence: with --json and --sticks the lines go into the JSON document,
    // not out as text. !line.output puts the pattern into the document only when -o does not take
    // it. With -o alone no branch is taken and the text stays empty.
    if (line.json) {
        standardOutput = powderJson(run.result, run.description, line.sticks, !line.output, line.components);
    } else if (line.sticks) {
        standardOutput = powderSticksText(run.result, run.description);
    } else if (patternToStandardOutput) {
        standardOutput = powderPatternText(run.result, run.description, line.components);
    }
    try {
        // The files are completed first, so that one that cannot be written
        // leaves standard output empty; all are put in place together.
        PendingOutputs outputs;
        if (pictureDestination) outputs.add(*pictureDestination, powderPicture(run.result, run.description, line.axis));
        if (patternDestination) {
            outputs.add(*patternDestination, powderPatternText(run.result, run.description, line.components));
        }
        if (!standardOutput.empty()) {
            const int written = writeStandardOutput(standardOutput, std::cerr);
            // Leaves without commit(), so the completed files are dropped and what stood at their
            // destinations stays.
            if (written != EXIT_OK) return written;
        }
        // Last, because standard output cannot be taken back while files not yet committed can
        // still be dropped. If this step itself fails, the status is EXIT_FILE_FAULT although the
        // text has already gone out.
        outputs.commit();
    } catch (const WriteError& e) {
        std::cerr << "kerv: " << e.what() << '\n';
        return EXIT_FILE_FAULT;
    }
    return EXIT_OK;
}

}  // namespace kerv
