#include "cli/match.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <iostream>
#include <sstream>
#include <string_view>
#include <utility>
#include <variant>

#include "cli/cli.h"
#include "cli/command_line.h"
#include "files/input_reader.h"
#include "cli/file_roles.h"
#include "cli/output_file.h"
#include "cli/progress_line.h"
#include "run/observations.h"
#include "run/run.h"
#include "run/memory_arenas.h"
#include "run/thread_count.h"
#include "run/usable_cpus.h"
#include "cli/standard_streams.h"
#include "files/layer_cif.h"
#include "files/line_reader.h"
#include "files/shard_file.h"
#include "kerv/enumeration.h"
#include "kerv/layer_matching.h"
#include "files/polytype_records.h"
#include "files/shard_set.h"
#include "run/match_run.h"
#include "run/ranking_limits.h"
#include "report/layer_ranking.h"
#include "report/fit_picture.h"
#include "report/ranking_report.h"

namespace kerv {

namespace {


// A number of layers as the command line gives it: decimal digits only.
std::optional<int> layersOf(std::string_view text) {
    if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    const int value = std::stoi(std::string(text));
    return isLayerCount(value) ? std::optional(value) : std::nullopt;
}

// Part K of M as "K/M" (1 <= K <= M <= 1000000), numbered from 0.
std::optional<EnumerationPart> shardOf(std::string_view text) {
    const std::size_t slash = text.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const auto whole = [](std::string_view digits) -> std::optional<std::uint32_t> {
        if (digits.empty() || digits.size() > 7 || digits.find_first_not_of("0123456789") != std::string_view::npos) {
            return std::nullopt;
        }
        return static_cast<std::uint32_t>(std::stoul(std::string(digits)));
    };
    const auto k = whole(text.substr(0, slash));
    const auto m = whole(text.substr(slash + 1));
    if (!k || !m || *k < 1 || *k > *m || *m > 1000000) return std::nullopt;
    return EnumerationPart{*k - 1, *m};
}

MatchCommandLine misuse(std::string problem) {
    MatchCommandLine line;
    line.action = MatchCommandLine::Action::Misuse;
    line.misuse = std::move(problem);
    return line;
}

// Progress on a terminal: first drawn when the ranking has taken a second,
// redrawn at most four times a second, erased at the end.
// With several kinds of layer, each is named: "dioctahedral (2 of 2): 45% of
// the polytypes ranked".
class TerminalProgress : public MatchProgress {
public:
    explicit TerminalProgress(std::ostream& terminal)
        : line_(terminal, "match", std::chrono::seconds(1), std::chrono::milliseconds(250)) {}

    void finish() override { line_.finish(); }

    void beginLayer(const std::string& name, std::size_t index, std::size_t kinds) override {
        label_ = kinds > 1 ? name + " (" + std::to_string(index + 1) + " of " + std::to_string(kinds) + "): " : "";
    }

    void update(std::uint64_t ranked, std::uint64_t total) override {
        if (!line_.due()) return;
        line_.draw(label_ + (total != 0 ? std::to_string(100 * ranked / total) + "% of the polytypes ranked"
                                        : std::to_string(ranked) + " candidates ranked"));
    }

private:
    ProgressLine line_;
    std::string label_;
};

// Opens a file to read; a message and nothing when it cannot be read.
bool openInput(const std::string& path, std::ifstream& file, std::ostream& err) {
    file.open(path, std::ios::binary);
    std::error_code ec;
    if (file && std::filesystem::is_directory(path, ec)) {
        err << "kerv: cannot read " << path << ": it is a directory\n";
        return false;
    }
    if (!file) {
        err << "kerv: cannot open " << path << ": " << std::strerror(errno) << '\n';
        return false;
    }
    return true;
}

}  // namespace

MatchCommandLine parseMatchCommandLine(std::span<const char* const> args) {
    MatchCommandLine line;
    MatchRequest& request = line.request;
    std::vector<std::string> paths;
    bool merging = false;
    // The options, in the order of the help.
    OptionTable options("kerv match");
    options
        .value("--layers", "option '--layers' needs a value",
               [&](const std::string& value) {
                   if (request.layers) throw Misuse("option '--layers' given twice");
                   request.layers = layersOf(value);
                   if (!request.layers) throw Misuse("--layers " + quotedArgument(value) + ": " + layerCountRange);
               })
        .value("--layer", "option '--layer' needs a value: auto, trioctahedral, dioctahedral, points or FILE.cif[:i]",
               [&](const std::string& value) { request.layer = value; })
        .value("--radiation", "option '--radiation' needs a value",
               [&](const std::string& value) {
                   if (value == "xray" || value == "x-ray") {
                       request.radiation = Radiation::XRay;
                   } else if (value == "electron") {
                       request.radiation = Radiation::Electron;
                   } else {
                       throw Misuse("--radiation " + quotedArgument(value) + ": xray or electron");
                   }
               })
        .value("--stagger", "option '--stagger' needs a value",
               [&](const std::string& value) {
                   if (value != "fit" && value != "own") throw Misuse("--stagger " + quotedArgument(value) + ": fit or own");
                   request.fitStagger = value == "fit";
               })
        .value("--relation", "option '--relation' needs a value",
               [&](const std::string& value) {
                   const std::optional<RelationChoice> relation = relationNamed(value);
                   if (!relation) throw Misuse("--relation " + quotedArgument(value) + ": rotation, reflection or fit");
                   request.relation = relation;
               })
        .value("--tolerance", "option '--tolerance' needs a value",
               [&](const std::string& value) {
                   const std::optional<double> tolerance = numberOf(value);
                   if (!tolerance || !(*tolerance > 0) || !(*tolerance < 0.5)) {
                       throw Misuse("--tolerance " + quotedArgument(value) + ": a distance in zeta N between 0 and 0.5");
                   }
                   request.tolerance = *tolerance;
               })
        .flag("--envelope", [&] { request.envelope = true; })
        .flag("--twins", [&] { request.twins = true; })
        .value("--mixtures", "option '--mixtures' needs a value",
               [&](const std::string& value) {
                   const auto mixtures = integerOf(value);
                   if (!mixtures || *mixtures < 2 || *mixtures > 100) {
                       throw Misuse("--mixtures " + quotedArgument(value) + ": the pairs of the best K groups, K 2 to 100");
                   }
                   request.mixtures = static_cast<int>(*mixtures);
               })
        .flag("--l-units", [&] { request.lUnits = true; })
        .value("--format", "option '--format' needs a value",
               [&](const std::string& value) {
                   if (request.format) throw Misuse("option '--format' given twice");
                   request.format = formatNamed(value);
                   if (!request.format) throw Misuse("--format " + quotedArgument(value) + ": " + formatNames);
               })
        .values("--cell", 6,
                [&](const std::vector<std::string>& values) {
                    if (request.cell) throw Misuse("option '--cell' given twice");
                    std::array<double, 6> numbers{};
                    for (std::size_t j = 0; j < numbers.size(); ++j) {
                        const std::optional<double> number = j < values.size() ? numberOf(values[j]) : std::nullopt;
                        if (!number) {
                            std::string problem = "--cell needs six numbers, a b c alpha beta gamma; found " + std::to_string(j);
                            if (j < values.size()) problem += " before " + kerv::quoted(values[j]);
                            throw Misuse(problem);
                        }
                        numbers[j] = *number;
                    }
                    request.cell = CrystalCell{numbers[0], numbers[1], numbers[2], numbers[3], numbers[4], numbers[5]};
                })
        .value("--cell-from", "option '--cell-from' needs a file name",
               [&](const std::string& value) {
                   if (request.cellFrom) throw Misuse("option '--cell-from' given twice");
                   request.cellFrom = value;
               })
        .value("--svg", "option '--svg' needs a file name; the picture does not go to standard output",
               [&](const std::string& value) {
                   if (request.svg) throw Misuse("option '--svg' given twice");
                   if (value == STANDARD_STREAM) {
                       throw Misuse("option '--svg' needs a file name; the picture does not go to standard output");
                   }
                   request.svg = value;
               })
        .value("--candidates", "option '--candidates' needs a file name",
               [&](const std::string& value) {
                   if (request.candidates) throw Misuse("option '--candidates' given twice");
                   request.candidates = value;
               })
        .value("--top", "option '--top' needs a value",
               [&](const std::string& value) {
                   const auto top = integerOf(value);
                   if (!top || *top < 1 || *top > 1000000) {
                       throw Misuse("--top " + quotedArgument(value) + ": the number of groups shown is 1 to 1000000");
                   }
                   request.top = static_cast<int>(*top);
               })
        .flag("--json", [&] { request.json = true; })
        .flag("-q,--quiet", [&] { request.quiet = true; })
        .value("--progress", "option '--progress' needs a value",
               [&](const std::string& value) {
                   if (request.progress) throw Misuse("option '--progress' given twice");
                   request.progress = progressWhenNamed(value);
                   if (!request.progress) throw Misuse("--progress " + quotedArgument(value) + ": " + progressWhenWords);
               })
        .value("--threads", "option '--threads' needs a value", [&](const std::string& value) {
            request.threads = threadCountOf(value);
            if (!request.threads) throw Misuse("--threads " + quotedArgument(value) + ": " + threadCountRange);
        })
        .value("--shard", "option '--shard' needs a value, K/M",
               [&](const std::string& value) {
                   if (request.shard) throw Misuse("option '--shard' given twice");
                   request.shard = shardOf(value);
                   if (!request.shard) {
                       throw Misuse("--shard " + quotedArgument(value) +
                                    ": part K of M as K/M, whole numbers with 1 <= K <= M <= 1000000");
                   }
               })
        .flag("--exact-groups", [&] { request.exactGroups = true; })
        .flag("--merge", [&] { merging = true; })
        .alike("--layer", "layer", "--layers",
               [](const std::string& value) {
                   std::error_code ec;
                   return layersOf(value) && !std::filesystem::exists(value, ec);
               })
        .positionals(paths);
    try {
        switch (options.parse(args)) {
        case OptionTable::Outcome::Help: line.action = MatchCommandLine::Action::Help; return line;
        case OptionTable::Outcome::Version: line.action = MatchCommandLine::Action::Version; return line;
        case OptionTable::Outcome::Run: break;
        }
    } catch (const Misuse& e) {
        return misuse(e.what());
    }
    if (merging) {
        if (paths.size() < 2) return misuse("--merge needs OBSERVED and then the shard files");
        request.merge.assign(paths.begin() + 1, paths.end());
        paths.resize(1);
        if (request.shard) return misuse("--shard ranks a part and --merge puts parts together; give one of them");
        if (request.candidates) return misuse("--merge puts together the parts of every polytype; not with --candidates");
        if (request.exactGroups) return misuse("--exact-groups is for --shard; the merge counts exactly when the shards did");
        for (const std::string& shard : request.merge) {
            if (shard == STANDARD_STREAM) return misuse("--merge reads shard files, not standard input");
        }
    }
    if (request.exactGroups && !request.shard) return misuse("--exact-groups is for --shard");
    if (request.shard) {
        const char* refused = request.candidates ? "--candidates"
                              : request.svg      ? "--svg"
                              : request.json     ? "--json"
                                                 : nullptr;
        if (refused) {
            return misuse(std::string("--shard writes the ranking of a part as a shard file; not with ") + refused +
                          " (give it to --merge)");
        }
    }
    if (paths.size() > 1) return misuse("one OBSERVED file only, not also " + quotedArgument(paths[1]));
    const std::optional<std::string> observed = paths.empty() ? std::nullopt : std::optional(paths[0]);
    if (!observed) return misuse("missing OBSERVED, the file of measured intensities");
    if (*observed == STANDARD_STREAM && request.candidates == std::string(STANDARD_STREAM)) {
        return misuse("OBSERVED and --candidates cannot both be standard input");
    }
    if (request.cell && request.cellFrom) return misuse("--cell and --cell-from both give the cell; give one of them");
    if (request.format == ReflectionFormat::Kerv && (request.cell || request.cellFrom)) {
        return misuse(cellForOwnFormat(ObservationOptionWords{}));
    }
    if (request.svg && request.layer == "points") {
        return misuse("--svg draws the fit of a real layer; --layer points has none");
    }
    if (request.relation && request.layer == "points") {
        return misuse("--relation says how a real layer reaches its orientations; --layer points has none");
    }
    if ((request.twins || request.mixtures) && request.layer == "points") {
        return misuse(std::string(request.twins ? "--twins" : "--mixtures") +
                      " fits the structure factor of a real layer; --layer points has none");
    }
    request.observed = *observed;
    return line;
}


std::string matchUsageText() {
    return "Usage: kerv match [OPTIONS] OBSERVED\n"
           "Ranks every polytype of N layers by how well it explains the intensities\n"
           "measured along reflection rows in OBSERVED ('-' for standard input): the\n"
           "structure factor of a real mica layer stacked by the polytype's RTW symbols,\n"
           "its stagger fitted to the observed positions. Candidates that no intensities\n"
           "on the observed rows tell apart share a rank.\n"
           "\n"
           "OBSERVED: '#' starts a comment; an optional line 'N n' gives the period in\n"
           "layers; then one reflection per line: h k zeta I [sigma], with (h k) on any\n"
           "orthohexagonal C-cell of the layer net (h + k even), zeta along c* in units of\n"
           "1/d (the layer spacing; any sign), I the raw intensity, sigma its uncertainty\n"
           "(on every line or on none). OBSERVED may instead be a reflection file indexed\n"
           "on the crystal's cell: SHELX HKLF 4, XDS_ASCII, a reflection CIF or a CSV\n"
           "table (columns h, k, l or zeta, I, sigma), told from its content and name.\n"
           "\n"
           "Options (a value as --opt VALUE or --opt=VALUE):\n"
           "  --layers N          the period in layers (1 to 99), unless OBSERVED gives it;\n"
           "                      every polytype is ranked up to 14 layers\n"
           "  --layer KIND        the layer the crystal is built of: auto (the default:\n"
           "                      both kinds below, the one that fits shown first),\n"
           "                      dioctahedral (2M1 muscovite), trioctahedral (1M\n"
           "                      phlogopite), FILE.cif[:i] (layer i of a refined mica\n"
           "                      structure, 1 by default), or points (the stacking\n"
           "                      factor |G|^2 of point layers, staggers a/3)\n"
           "  --radiation R       xray (the default) or electron scattering factors\n"
           "  --stagger S         fit (the default: fitted to the positions, within 0.1 a\n"
           "                      of the layer's own) or own (the layer's own stagger)\n"
           "  --relation R        how a real layer reaches its orientations: rotation\n"
           "                      about c*, reflection (the crystal's 2-fold axis or\n"
           "                      glide plane), or fit (the default: the better, by\n"
           "                      more than the noise, for each of the best groups)\n"
           "  --tolerance X       how far (in zeta N) a position may lie from a reflection\n"
           "                      after the fit (default 0.1)\n"
           "  --envelope          fit a smooth exp(-B zeta^2) per row with its scale, for\n"
           "                      uncorrected Lorentz, polarisation and absorption (applied\n"
           "                      to the best groups)\n"
           "  --l-units           the third value is l on the N-layer cell (zeta = l/N),\n"
           "                      a whole number or one third off: 2, 7/3, -0.3333\n"
           "  --format F          the format of OBSERVED: hklf4, xds, cif, csv or kerv\n"
           "                      (kerv's own, above); by default told from its content\n"
           "  --cell a b c alpha beta gamma\n"
           "                      the crystal's cell (angstrom, degrees) that a reflection\n"
           "                      file is indexed on; HKLF 4 needs it, the others give it\n"
           "  --cell-from FILE    the cell of a CIF (_cell_length_a ...)\n"
           "  --twins             fit twins by rotation about c* (by multiples of 60\n"
           "                      degrees) to the best groups (at least 50), ranked anew\n"
           "  --mixtures K        fit pairs of the best K groups (2 to 100) and of\n"
           "                      polytypes of shorter periods as intergrowths, listing\n"
           "                      those that beat the best single candidate by more\n"
           "                      than the noise\n"
           "  --svg FILE          also draw the fit of the best groups (at most 3) along\n"
           "                      every observed row, as SVG; not with --layer points\n"
           "  --candidates FILE   rank the polytype records of FILE (KERV.IN format, '-'\n"
           "                      for standard input) instead of every polytype of N layers\n"
           "  --top K             show the best K groups (default 10)\n"
           "  --json              JSON Lines instead of the table on standard output (a\n"
           "                      flag; the classic run's --json takes a FILE): a summary,\n"
           "                      then a group per line, the best 3 with a real layer\n"
           "                      with their fit observation by observation\n"
           "  --threads N         score on N threads (default: the CPUs this process may\n"
           "                      use, by its affinity mask and cgroup CPU quota)\n"
           "  -q, --quiet         no warnings, notes or progress on standard error (the\n"
           "                      errors still)\n"
           "  --progress WHEN     the progress line: auto (when standard error is a\n"
           "                      terminal; never with --quiet), always or never\n"
           "\n"
           "Past one machine (doc/match.md, examples/slurm-match-array.sh):\n"
           "  --shard K/M         rank only part K of M of the polytypes (K from 1, as a\n"
           "                      Slurm array index; up to 16 layers) and write that part's\n"
           "                      ranking to standard output as a shard file (JSON Lines)\n"
           "  --exact-groups      with --shard, also write the fingerprint of every group,\n"
           "                      so that --merge counts the groups exactly (about 11\n"
           "                      bytes a group); without, the merge gives an upper bound\n"
           "  --merge OBSERVED SHARD...\n"
           "                      put the shard files of all M parts together: the same\n"
           "                      table or JSON Lines as one run of the whole, with the\n"
           "                      same OBSERVED and options (--twins, --mixtures,\n"
           "                      --envelope and --svg are applied here)\n"
           "  -h, --help          show this help and exit\n"
           "  -V, --version       show the version and exit\n"
           "  --                  end of options\n"
           "\n"
           "With a real layer every row is used but those with h and k both divisible by\n"
           "3; with points, rows with k divisible by 3 are skipped.\n"
           "\n"
           "Exit status: 0 ranked; 1 a malformed line in OBSERVED or FILE, no usable\n"
           "observation, or no candidate with the observed reflections on its lattice, or\n"
           "shard files that are malformed, of another run, or miss or repeat a part;\n"
           "2 misuse, N not given, or a file that cannot be read or written.\n";
}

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

// The plan of the request: the observations, the layers (read here, once:
// shards name them by what was read), the candidates and the shards, read
// before anything is ranked or fitted.
MatchPlan planOf(const MatchRequest& request, std::istream& observed, const std::string& observedName,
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
std::optional<Destination> pictureDestination(const MatchRequest& request, bool outIsStandardOutput) {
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

// The picture of the fit of the best groups; where no single candidate is
// placed but an intergrowth explains the observations, of the best
// intergrowth.
std::string pictureOf(const MatchResult& result, const std::string& observedName) {
    if (result.ranking.placed != 0) {
        return fitPicture(result.fits, std::span(result.ranking.best).first(result.fits.fits.size()),
                          {.observed = observedName});
    }
    const CompositeResults& composites = *result.composites;
    const CompositeResults::Mixture& mixture = composites.mixtures.front();
    const PicturedIntergrowth pair{mixture.first, mixture.second, mixture.fit.fraction, mixture.fit.r1,
                                   composites.bestMixture};
    BestFits observed;
    observed.pattern = composites.every;
    if (result.summary.reflections && result.summary.reflections->cell) {
        observed.cell.emplace(*result.summary.reflections->cell);
    }
    return fitPicture(observed, {}, {.observed = observedName}, std::span(&pair, 1));
}

void writePicture(const Destination& picture, const std::string& svg) {
    try {
        OutputFile file(picture);
        if (!file.ok()) throw CommandError(EXIT_FILE_FAULT, "cannot create " + picture.name + ": " + file.problem());
        file.stream() << svg;
        file.complete();
        file.commit();
    } catch (const WriteError& e) {
        throw CommandError(EXIT_FILE_FAULT, e.what());
    }
}

// Writes the results: a shard file, or the picture (before the table, so
// that a picture that cannot be written leaves standard output empty), then
// the summary and the groups, as a table or JSON Lines. A ranking that
// placed no candidate says so after them.
int writeResults(const MatchRequest& request, const MatchResult& result, const std::optional<Destination>& picture,
                 const std::string& observedName, std::ostream& out) {
    if (result.shard) {
        writeShardFile(out, *result.shard);
    } else {
        if (picture && !result.nothingToShow()) writePicture(*picture, pictureOf(result, observedName));
        const CompositeResults* composites = result.compositesOrNull();
        out << (request.json ? rankingJsonLines(result.summary, result.ranking, composites,
                                                result.pattern ? &result.fits : nullptr)
                             : rankingText(result.summary, result.ranking, composites));
    }
    out << std::flush;
    if (!out) throw CommandError(EXIT_FILE_FAULT, "cannot write standard output");
    if (!result.shard && result.nothingToShow()) throw CommandError(EXIT_INPUT_FAULT, noCandidatePlaced);
    return EXIT_OK;
}

}  // namespace

int match(const MatchRequest& request, std::istream& observed, const std::string& observedName,
          std::istream* candidates, const std::string& candidatesName, std::ostream& out, std::ostream& err,
          MatchProgress* progress, bool outIsStandardOutput) {
    try {
        const std::optional<Destination> picture = pictureDestination(request, outIsStandardOutput);
        MatchPlan plan = planOf(request, observed, observedName, candidates, candidatesName, err);
        if (picture || request.json) {
            plan.groupsFitted = std::min(static_cast<std::size_t>(maxGroupsPictured), static_cast<std::size_t>(request.top));
        }
        const MatchResult result = runMatch(plan, progress);
        if (!request.quiet) {
            for (const std::string& warning : result.warnings) err << "kerv: warning: " << warning << '\n';
        }
        return writeResults(request, result, picture, observedName, out);
    } catch (const CommandError& e) {
        err << "kerv: " << e.what() << '\n';
        return e.status();
    }
}

int matchCommand(std::span<const char* const> args) {
    const MatchCommandLine line = parseMatchCommandLine(args);
    switch (line.action) {
        case MatchCommandLine::Action::Help:
            return writeStandardOutput(matchUsageText(), std::cerr);
        case MatchCommandLine::Action::Version:
            return writeStandardOutput(versionText(), std::cerr);
        case MatchCommandLine::Action::Misuse:
            throw Misuse(line.misuse, "kerv match");
        case MatchCommandLine::Action::Run:
            break;
    }
    const MatchRequest& request = line.request;
    const bool observedIsStandard = request.observed == STANDARD_STREAM;
    // A folder on standard input reads as nothing at all: say what it is.
    if (observedIsStandard || request.candidates == std::string(STANDARD_STREAM)) {
        struct stat status {};
        if (fstat(STDIN_FILENO, &status) == 0 && S_ISDIR(status.st_mode)) {
            std::cerr << "kerv: cannot read standard input: " << std::strerror(EISDIR) << '\n';
            return EXIT_FILE_FAULT;
        }
    }
    std::ifstream observedFile;
    if (!observedIsStandard && !openInput(request.observed, observedFile, std::cerr)) return EXIT_FILE_FAULT;
    std::ifstream candidatesFile;
    std::istream* candidates = nullptr;
    std::string candidatesName;
    if (request.candidates) {
        if (*request.candidates == STANDARD_STREAM) {
            candidates = &std::cin;
            candidatesName = "standard input";
        } else {
            if (!openInput(*request.candidates, candidatesFile, std::cerr)) return EXIT_FILE_FAULT;
            candidates = &candidatesFile;
            candidatesName = *request.candidates;
        }
    }
    std::optional<TerminalProgress> terminal;
    if (showsProgress(request.progress, request.quiet, isatty(STDERR_FILENO))) terminal.emplace(std::cerr);
    // The results are written in one piece at the end: a reader that closed
    // the pipe ends the command quietly, any other failed write with its
    // reason and status 2.
    std::ostringstream results;
    const int status = match(request, observedIsStandard ? std::cin : observedFile,
                             observedIsStandard ? "standard input" : request.observed, candidates, candidatesName,
                             results, std::cerr, terminal ? &*terminal : nullptr, true);
    const std::string text = std::move(results).str();
    if (text.empty()) return status;
    const int written = writeStandardOutput(text, std::cerr);
    return written != EXIT_OK ? written : status;
}

}  // namespace kerv
