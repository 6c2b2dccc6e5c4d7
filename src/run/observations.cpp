/*
 * Turns an input stream into observations with l counted over the whole period, together with the
 * period N itself. readObservations settles the format first, then hands the stream and the bytes
 * already read to one of two readers. For kerv's own format, N comes from the file or the request.
 * For a reflection file, the layer spacings are gathered, the reflections are placed on a cell,
 * and N is worked out from that cell's height and checked against the request. Faults of the
 * readers called here are rethrown as ObservationsError, whose kind decides the exit status.
 */
#include "run/observations.h"

#include <span>
#include <sstream>
#include <utility>

#include "files/input_reader.h"
#include "files/layer_cif.h"
#include "files/observed_file.h"
#include "kerv/polytype_words.h"

namespace kerv {

namespace {

using Kind = ObservationsError::Kind;

std::string formatWords(ReflectionFormat format) {
    switch (format) {
        case ReflectionFormat::Hklf4: return "SHELX HKLF 4";
        case ReflectionFormat::XdsAscii: return "XDS_ASCII";
        case ReflectionFormat::Cif: return "reflection CIF";
        case ReflectionFormat::Table: return "CSV table";
        // Kerv leaves the switch and takes the return below, which also gives the function a value
        // for an enumerator outside the list.
        case ReflectionFormat::Kerv: break;
    }
    return "kerv's own format";
}

// Reads `in` in kerv's own format.
ObservedData ownFormat(const ObservationsRequest& request, std::istream& in, std::string head,
                       const std::string& name) {
    const ObservationOptionWords& words = request.words;
    ObservedFile file;
    // The two reader exceptions are kept apart because they end in different exit statuses: 1 for
    // malformed content, 2 for a file that cannot be read.
    try {
        file = readObserved(in, name, request.lUnits, std::move(head));
    } catch (const InputError& e) {
        throw ObservationsError(Kind::Malformed, e.what());
    } catch (const InputReadError& e) {
        throw ObservationsError(Kind::Unreadable, e.what());
    }
    // Tested after the file has been read, so a malformed file is reported as such before a cell
    // that does not fit it is refused.
    if (request.cell || request.cellFrom) throw ObservationsError(Kind::Refused, name + ": " + cellForOwnFormat(words));
    // N may be given twice as long as both agree; the message cites the line of the file that sets
    // it.
    if (request.layers && file.layers && *request.layers != *file.layers) {
        throw ObservationsError(Kind::Refused, words.layers + " " + std::to_string(*request.layers) + ", but " + name +
                                                   ":" + std::to_string(file.layersLine) + " gives N " +
                                                   std::to_string(*file.layers));
    }
    if (!request.layers && !file.layers) {
        throw ObservationsError(Kind::Refused, "the period is not known: give " + words.giveLayers +
                                                   ", or a line \"N n\" in " + name + words.help);
    }
    ObservedData data;
    data.layers = request.layers ? *request.layers : *file.layers;
    data.observations = std::move(file.observations);
    // Without lUnits the third value is a fraction of one layer's reciprocal height, so it is
    // scaled by N: 0.25 with N = 4 becomes l = 1. With lUnits it is l already and scaling it would
    // count N twice.
    if (!request.lUnits) {
        for (Observation& o : data.observations) o.l *= data.layers;
    }
    return data;
}

// The layer spacings that N may be counted in: the ideal layer's for
// point layers, else each real layer's of the layer asked for.
std::vector<double> layerSpacings(const ObservationsRequest& request) {
    // Point layers have no model to read, so the name is handled before layerModelsNamed is
    // called.
    if (request.layer == "points") return {idealLayerSpacing};
    std::vector<double> spacings;
    try {
        for (const LayerModel& model : layerModelsNamed(request.layer).models) spacings.push_back(model.spacing);
    } catch (const std::exception& e) {
        // The message names the file.
        throw ObservationsError(Kind::Layer, request.words.layer + ": " + e.what());
    }
    return spacings;
}

// The period that the cell spans in layers of the first spacing that
// makes it a whole number (the kinds of --layer auto in turn); the first
// spacing's when none does, or when two make it different whole numbers.
struct PeriodChoice {
    // Not necessarily whole: when no spacing fits, it still holds the first spacing's value, which
    // the caller's message quotes.
    CellPeriod period;
    bool ambiguous = false;  // another spacing gives another whole number
};
// Needs at least one spacing. If three spacings give 3.4, 4 and 5 layers, the period is 4 and the
// choice is ambiguous; with 3.4, 4 and 4 it is 4 and unambiguous, since only differing whole
// numbers count.
PeriodChoice periodFromCell(const CrystalCell& cell, std::span<const double> spacings) {
    const CrystalFrame frame(cell);
    PeriodChoice choice{periodOf(frame, spacings.front())};
    bool found = false;
    for (const double spacing : spacings) {
        const CellPeriod period = periodOf(frame, spacing);
        if (!period.whole()) continue;
        // The first whole period replaces the fallback and is not overwritten later, so the order
        // of the spacings decides which one is kept.
        if (!found) {
            choice.period = period;
            found = true;
        } else if (period.layers != choice.period.layers) {
            choice.ambiguous = true;
        }
    }
    return choice;
}

// Maps the reflection reader's faults to this module's kinds. A cell that does not serve, or
// something not given, becomes Refused, so only malformed content ends with status 1.
Kind kindOf(const ReflectionFileError& e) {
    switch (e.kind()) {
        case ReflectionFileError::Kind::Malformed: return Kind::Malformed;
        case ReflectionFileError::Kind::Unreadable: return Kind::Unreadable;
        case ReflectionFileError::Kind::Cell:
        case ReflectionFileError::Kind::NotGiven: break;
    }
    return Kind::Refused;
}

// Reads `in`, a reflection file in `format`, placing it on the cell given
// or the file's, and N from the cell.
ObservedData reflectionFile(const ObservationsRequest& request, ReflectionFormat format, std::istream& in,
                            std::string head, const std::string& name) {
    const ObservationOptionWords& words = request.words;
    const std::string formatted = formatWords(format);
    // Refused before anything more is read from the stream, because without a cell the indices of
    // this format cannot be placed.
    if (format == ReflectionFormat::Hklf4 && !request.cell && !request.cellFrom) {
        throw ObservationsError(Kind::Refused, name + " (SHELX HKLF 4) is indexed on the crystal's cell, which it "
                                                      "does not give: give " + words.giveCell);
    }
    std::optional<CrystalCell> cell = request.cell;
    std::string cellSource = words.cell;
    // A CIF named in the request takes the place of a cell given as numbers, and cellSource
    // follows it so that the messages and the summary name the cell actually used.
    if (request.cellFrom) {
        try {
            cell = cellFromCif(*request.cellFrom);
        } catch (const ReflectionFileError& e) {
            throw ObservationsError(kindOf(e), words.cellFrom + ": " + e.what());
        }
        cellSource = *request.cellFrom;
    }
    // Fetched before the reflections are read, so a layer that cannot be read is reported first,
    // even for a file whose cell turns out not to be used.
    const std::vector<double> spacings = layerSpacings(request);
    ReflectionData read;
    try {
        read = readReflections(in, std::move(head), name, format, cell, request.layers);
    } catch (const ReflectionFileError& e) {
        std::string message = e.what();
        if (e.kind() == ReflectionFileError::Kind::Cell) {
            message = (request.cell ? words.cell : words.cellFrom + " " + cellSource) + ": " + message;
        }
        throw ObservationsError(kindOf(e), message);
    }
    ObservedData data;
    // Three ways to N follow: from the cell's height, from the request when no cell was used, or a
    // refusal when there is neither.
    if (read.cellUsed) {
        // The cell's c spans the period: N from its height and the layer's
        // spacing, which N given must agree with.
        const PeriodChoice choice = periodFromCell(*read.cellUsed, spacings);
        const MatchSummary::PeriodFromCell found{choice.period, heightWordsOf(*read.cellUsed)};
        const std::string spanned = periodWords(found);
        if (choice.ambiguous) {
            throw ObservationsError(Kind::Refused, "the cell's " + spanned + ", is a whole number of layers of more "
                                                   "than one kind of layer; give " + words.giveLayers +
                                                   ", or the kind with " + words.layer);
        }
        // A cell spanning 3.5 layers is refused on its own, but with N = 4 requested it is ranked
        // as 4 layers and a warning is recorded.
        if (!choice.period.whole()) {
            if (!request.layers) {
                throw ObservationsError(Kind::Refused, "the cell's " + spanned + ", not a whole number; is it the "
                                                       "crystal's cell? give " + words.giveLayers +
                                                       " to rank it as N layers all the same");
            }
            data.warnings.push_back("the cell's " + spanned + ", not a whole number; ranked as " +
                                    std::to_string(*request.layers) + " layers, as " + words.layers + " gives");
            data.layers = *request.layers;
        } else if (request.layers && *request.layers != choice.period.layers) {
            throw ObservationsError(Kind::Refused, words.layers + " " + std::to_string(*request.layers) +
                                                   ", but the cell spans " + std::to_string(choice.period.layers) +
                                                   (choice.period.layers == 1 ? " layer" : " layers") + ": " +
                                                   spanned);
        } else {
            data.layers = choice.period.layers;
            // Set only when the height gives a whole number that any requested N agrees with; in
            // the branch that ranks with a warning it stays empty, since N did not come from the
            // cell there.
            data.periodFromCell = found;
        }
    } else if (request.layers) {
        data.layers = *request.layers;
    } else {
        throw ObservationsError(Kind::Refused, "the period is not known: give " + words.giveLayers + "; " + name +
                                               " (" + formatted + ") does not give it" + words.help);
    }
    // Placed after the branches so that N is tested whichever of them set it.
    if (!isLayerCount(data.layers)) {
        throw ObservationsError(Kind::Refused, "the cell spans " + std::to_string(data.layers) +
                                               " layers; kerv ranks periods of 1 to " + std::to_string(maxLayers) +
                                               " layers");
    }
    data.format = format;
    data.observations = std::move(read.observations);
    // The source is named as the file when neither a cell nor a CIF was supplied.
    data.reflections = MatchSummary::ReflectionsRead{std::string(formatName(format)), formatted, read.cellUsed,
                                                     cell ? cellSource : "the file", read.reflections, read.rejected};
    return data;
}

}  // namespace

std::string cellForOwnFormat(const ObservationOptionWords& words) {
    return "a cell (" + words.cell + ", " + words.cellFrom + ") places the reflections of a file indexed on the "
           "crystal's cell; " + words.observed + " in kerv's own format is in the standard frame already";
}

ObservedData readObservations(const ObservationsRequest& request, std::istream& in, std::string head,
                              const std::string& name) {
    // The format is settled in its own statement because detection needs head, which is then moved
    // into the chosen reader. A format in the request skips detection altogether.
    const ReflectionFormat format = request.format ? *request.format : detectFormat(name, head);
    return format == ReflectionFormat::Kerv ? ownFormat(request, in, std::move(head), name)
                                            : reflectionFile(request, format, in, std::move(head), name);
}

}  // namespace kerv
