#include "cli/match_plan.h"

#include <filesystem>
#include <memory>
#include <utility>

#include "cli/file_roles.h"
#include "files/input_reader.h"
#include "files/layer_cif.h"
#include "files/line_reader.h"
#include "files/polytype_records.h"
#include "files/shard_set.h"
#include "run/memory_arenas.h"
#include "run/ranking_limits.h"
#include "run/run.h"
#include "run/thread_count.h"
#include "run/usable_cpus.h"

namespace kerv {

namespace {


// Hands the records of a candidates file of N layers to `visit`, counting
// those of another N and those that do not close.
GivenCandidates candidatesRead(std::istream& in, const std::string& name) {
    return {name, [&in, name](int layers, SkippedCandidates& skipped, const GivenCandidates::Visit& visit) {
                PolytypeRecordReader records(in, name);
                while (const std::optional<PolytypeRecord> record = records.next()) {
                    const std::span<const int> rtw(record->rtw);
                    if (static_cast<int>(rtw.size()) != layers) {
                        ++skipped.otherLayers;
                    } else if (!closes(rtw)) {
                        ++skipped.notClosing;
                    } else if (!visit(rtw)) {
                        return;
                    }
                }
                if (in.bad()) throw InputReadError("cannot read " + name);
            }};
}

// Reads OBSERVED in its format, as given or detected, warning of what the
// reading found.
ObservedData observedData(const MatchRequest& request, std::istream& in, const std::string& observedName,
                          std::ostream& err) {
    // The format is told from the first bytes; the rest is read as it is
    // parsed, in bounded memory but for a CIF.
    bool headFailed = false;
    std::string head = readHead(in, formatSniffBytes, headFailed);
    if (headFailed) throw CommandError(EXIT_FILE_FAULT, "cannot read " + observedName);
    ObservationsRequest asked;
    asked.format = request.format;
    asked.cell = request.cell;
    asked.cellFrom = request.cellFrom;
    asked.layers = request.layers;
    asked.lUnits = request.lUnits;
    asked.layer = request.layer;
    ObservedData data = readObservations(asked, in, std::move(head), observedName);
    if (!request.quiet) {
        for (const std::string& warning : data.warnings) err << "kerv: warning: " << warning << '\n';
    }
    return data;
}

// Whether the polytypes of N layers can be ranked as asked.
void checkRankable(const MatchRequest& request, int layers, bool candidatesGiven) {
    if (request.shard && layers > maxShardedLayers) {
        throw CommandError(EXIT_FILE_FAULT, "the polytypes of " + std::to_string(layers) + " layers are " +
                                                count(layers).nonCongruent.get_str() +
                                                ", too many to rank them all even in parts (--shard ranks up to " +
                                                std::to_string(maxShardedLayers) + " layers)");
    }
    if (!candidatesGiven && !request.shard && request.merge.empty() && layers > maxEnumeratedLayers) {
        throw CommandError(EXIT_FILE_FAULT, "the polytypes of " + std::to_string(layers) + " layers are " +
                                                count(layers).nonCongruent.get_str() +
                                                ", too many to rank them all (up to " +
                                                std::to_string(maxEnumeratedLayers) +
                                                " layers); give the candidates with --candidates FILE");
    }
}

}  // namespace

// The plan of the request: the observations, the layers (read here, once:
// shards name them by what was read), the candidates and the shards, read
// before anything is ranked or fitted.
MatchPlan matchPlanOf(const MatchRequest& request, std::istream& observed, const std::string& observedName,
                 std::istream* candidates, const std::string& candidatesName, std::ostream& err) {
    MatchPlan plan;
    plan.observed = observedData(request, observed, observedName, err);
    plan.observedName = observedName;
    checkRankable(request, plan.observed.layers, candidates != nullptr);
    plan.layerWord = request.layer;
    if (request.layer != "points") {
        try {
            NamedLayers named = layerModelsNamed(request.layer);
            plan.models = std::move(named.models);
            if (!request.quiet) {
                for (const std::string& note : named.notes) err << "kerv: " << note << '\n';
            }
        } catch (const std::exception& e) {
            throw CommandError(EXIT_FILE_FAULT, std::string("--layer: ") + e.what());  // the message names the file
        }
    }
    plan.scoring = {.radiation = request.radiation,
                    .relation = request.relation.value_or(RelationChoice::Fit),
                    .fitStagger = request.fitStagger,
                    .tolerance = request.tolerance};
    plan.envelope = request.envelope;
    plan.twins = request.twins;
    plan.mixtures = request.mixtures;
    plan.disorder = request.disorder;
    if (request.faults) plan.faults = *request.faults;
    if (request.thickness) plan.thickness = *request.thickness;
    plan.top = request.top;
    if (candidates) plan.candidates = candidatesRead(*candidates, candidatesName);
    if (request.shard) plan.shard = MatchPlan::Part{*request.shard, request.exactGroups};
    if (!request.merge.empty()) {
        try {
            plan.merged = readShardSet(request.merge, shardRunOf(plan));
        } catch (const InputError& e) {
            throw CommandError(EXIT_INPUT_FAULT, e.what());
        } catch (const InputReadError& e) {
            throw CommandError(EXIT_FILE_FAULT, e.what());
        }
    }
    // The threads of the ranking: --threads, or else the CPUs this process
    // may use. Where fewer can be started, it says so once.
    plan.threads = request.threads.value_or(usableCpus());
    shareArenasUnderAddressLimit(plan.threads);
    plan.fewerThreads = [&err, quiet = request.quiet, told = std::make_shared<bool>(false)](int started, int wanted) {
        if (quiet || std::exchange(*told, true)) return;
        err << "kerv: " << fewerThreadsMessage(started, wanted) << '\n';
    };
    return plan;
}


// Where the picture goes, found before anything is read or ranked; no
// output may replace an input or another output.
std::optional<Destination> matchPictureDestination(const MatchRequest& request, bool outIsStandardOutput) {
    FileRoles files;
    files.input("OBSERVED", request.observed);
    if (const std::optional<LayerFileName> layerFile = layerFileNamed(request.layer)) {
        files.input("the layer CIF", layerFile->path);
    }
    if (request.cellFrom) files.input("the cell's CIF", *request.cellFrom);
    if (request.candidates) files.input("the candidates", *request.candidates);
    for (const std::string& shard : request.merge) files.input("a shard", shard);
    if (outIsStandardOutput) files.standardOutput();
    std::optional<Destination> picture;
    if (request.svg) {
        if (request.layer == "points") {
            throw CommandError(EXIT_FILE_FAULT, "--svg draws the fit of a real layer; --layer points has none");
        }
        std::string problem;
        picture = resolveDestination(*request.svg, problem);
        if (!picture) throw CommandError(EXIT_FILE_FAULT, "cannot create " + *request.svg + ": " + problem);
        files.picture("the picture", *picture);
    }
    if (const std::optional<std::string> clash = files.clash()) throw CommandError(EXIT_FILE_FAULT, *clash);
    return picture;
}

}  // namespace kerv
