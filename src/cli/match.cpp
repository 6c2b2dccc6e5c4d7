#include "cli/powder_ranking.h"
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
#include "run/rows.h"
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
#include "kerv/ranking_merge.h"
#include "report/layer_ranking.h"
#include "report/fit_picture.h"
#include "report/ranking_disorder.h"
#include "report/ranking_report.h"

namespace kerv {

namespace {

// The crystals --disorder fits without --thickness: a few dozen layers, so
// that one orientation keeps most of them while faults are few, as in a
// crystal the ranking places.
const std::string defaultCrystalThickness = "40";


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

// The threads of a ranking: --threads, or else the CPUs this process may
// use. Where fewer can be started, it says so once on `err`.
RankingOptions rankingOptionsFor(const MatchRequest& request, std::ostream& err) {
    RankingOptions options;
    options.threads = request.threads.value_or(usableCpus());
    shareArenasUnderAddressLimit(options.threads);
    options.fewerThreads = [&err, quiet = request.quiet, told = std::make_shared<bool>(false)](int started,
                                                                                               int wanted) {
        if (quiet || std::exchange(*told, true)) return;
        err << "kerv: " << fewerThreadsMessage(started, wanted) << '\n';
    };
    return options;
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
        .flag("--disorder", [&] { request.disorder = true; })
        .value("--faults", "option '--faults' needs a value",
               [&](const std::string& value) {
                   if (value != "120" && value != "60") {
                       throw Misuse("--faults " + quotedArgument(value) +
                                    ": 120 (faults turn by 0 or \u00b1120 degrees) or 60 (by any multiple of 60)");
                   }
                   request.faults = value == "60" ? FaultKinds::Sixths : FaultKinds::Thirds;
               })
        .value("--thickness", "option '--thickness' needs a value",
               [&](const std::string& value) {
                   try {
                       thicknessNamed(value);
                   } catch (const std::invalid_argument& e) {
                       throw Misuse("--thickness " + quotedArgument(value) + ": " + e.what());
                   }
                   request.thickness = value;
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
    if (request.disorder && request.layer == "points") {
        return misuse("--disorder fits the structure factor of a real layer; --layer points has none");
    }
    if (request.faults && !request.disorder) return misuse("--faults says which faults --disorder fits; give --disorder too");
    if (request.thickness && !request.disorder) {
        return misuse("--thickness says how thick the crystals of --disorder are; give --disorder too");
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
           "  --disorder          fit a fault probability p to each of the best groups\n"
           "                      (as many as --top shows): the polytype's stack with\n"
           "                      each interlayer turned at random with probability p,\n"
           "                      fitted to every observation, the streaks between the\n"
           "                      reflections included; its uncertainty and R1 shown\n"
           "  --faults 120|60     the faults of --disorder turn by 0 or \u00b1120 degrees\n"
           "                      (default), or by any multiple of 60\n"
           "  --thickness T       the crystals of --disorder: M layers (default 40), inf\n"
           "                      or lognormal:MEAN:SIGMA\n"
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
           "                      --disorder, --envelope and --svg are applied here)\n"
           "  --powder FILE       rank by a measured powder pattern instead (N at most 6;\n"
           "                      its options: kerv match --powder x --help)\n"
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

// The summary and the groups, as a table or JSON Lines; a ranking that
// placed no candidate says so after them.
int writeResults(const MatchRequest& request, const MatchSummary& summary, const Ranking& ranking, std::ostream& out,
                 std::ostream& err, const CompositeResults* composites = nullptr, const BestFits* fits = nullptr) {
    out << (request.json ? rankingJsonLines(summary, ranking, composites, fits)
                         : rankingText(summary, ranking, composites))
        << std::flush;
    if (!out) {
        err << "kerv: cannot write standard output\n";
        return EXIT_FILE_FAULT;
    }
    // An intergrowth of polytypes of shorter periods may explain what no
    // single candidate places.
    if (ranking.placed == 0 && !(composites && !composites->mixtures.empty())) {
        err << "kerv: " << noCandidatePlaced << '\n';
        return EXIT_INPUT_FAULT;
    }
    return EXIT_OK;
}

// Hands the records of a candidates file of N layers to `visit`, counting
// those of another N and those that do not close.
void readCandidates(std::istream& in, const std::string& name, int layers, MatchSummary& summary,
                    const std::function<bool(std::span<const int>)>& visit) {
    InputReader reader(in, name);
    while (reader.readTitle()) {
        std::int32_t n = 0;
        reader.readIntegers(std::span(&n, 1), "the number of layers");
        if (n == 0) return;
        if (!isLayerCount(n)) {
            throw InputError(reader.location() + "number of layers " + std::to_string(n) + " must be between 1 and 99");
        }
        std::array<std::int32_t, maxLayers> symbols{};
        const auto rtw = std::span(symbols).first(static_cast<std::size_t>(n));
        reader.readIntegers(rtw, "RTW symbol");
        if (n != layers) {
            ++summary.otherLayers;
        } else if (!closes(rtw)) {
            ++summary.notClosing;
        } else if (!visit(rtw)) {
            return;
        }
    }
}

// What the shards of one run share, and for --merge the shard files read,
// in the order of their parts.
struct Shards {
    ShardRun run;
    std::vector<ShardFile> files;
};

// How a real layer is scored, as the request says.
LayerScoringOptions layerScoringOf(const MatchRequest& request) {
    return {.radiation = request.radiation,
            .relation = request.relation.value_or(RelationChoice::Fit),
            .fitStagger = request.fitStagger,
            .tolerance = request.tolerance};
}

// `models`: the real layers ranked with, none for point layers.
ShardRun shardRunOf(const MatchRequest& request, int layers, std::span<const Observation> observations,
                    const std::vector<LayerModel>& models) {
    ShardRun run;
    run.layers = layers;
    // A layer of its own by what it holds; both kinds (auto) and the point
    // layers by their word.
    run.layer = models.size() == 1 ? shardLayerName(models.front()) : request.layer;
    run.radiation = request.radiation == Radiation::XRay ? "xray" : "electron";
    run.stagger = request.fitStagger ? "fit" : "own";
    run.tolerance = request.tolerance;
    run.ranked = groupsToRankFor(request.twins, request.mixtures, request.top,
                                 request.layer != "points" && refitsBestGroups(layerScoringOf(request)));
    run.memberLimit = RankingOptions{}.memberLimit;
    run.observations = observationsDigest(layers, observations);
    return run;
}

// Reads the shard files of --merge and checks that they are the parts of
// this run, each once; an exit status on a fault.
std::variant<std::vector<ShardFile>, int> readShards(const MatchRequest& request, const ShardRun& run,
                                                      std::ostream& err) {
    std::vector<ShardFile> files;
    for (const std::string& path : request.merge) {
        std::ifstream in;
        if (!openInput(path, in, err)) return EXIT_FILE_FAULT;
        try {
            files.push_back(readShardFile(in, path));
        } catch (const InputError& e) {
            err << "kerv: " << e.what() << '\n';
            return EXIT_INPUT_FAULT;
        } catch (const InputReadError& e) {
            err << "kerv: " << e.what() << '\n';
            return EXIT_FILE_FAULT;
        }
        const std::string difference = shardRunDifference(files.back().run, run);
        if (!difference.empty()) {
            err << "kerv: " << path << ":1: a shard of another ranking: " << difference
                << " as this merge's OBSERVED and options give\n";
            return EXIT_INPUT_FAULT;
        }
    }
    const std::uint32_t parts = files.front().part.count;
    std::vector<std::size_t> fileOfPart(parts, files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        const EnumerationPart part = files[i].part;
        if (part.count != parts) {
            err << "kerv: " << request.merge[i] << ":1: part " << part.index + 1 << " of " << part.count << ", but "
                << request.merge.front() << " is a part of " << parts << '\n';
            return EXIT_INPUT_FAULT;
        }
        std::size_t& file = fileOfPart[part.index];
        if (file != files.size()) {
            err << "kerv: " << request.merge[i] << ":1: part " << part.index + 1 << " of " << parts << " again, as in "
                << request.merge[file] << '\n';
            return EXIT_INPUT_FAULT;
        }
        file = i;
    }
    std::vector<std::uint32_t> missing;
    for (std::uint32_t k = 0; k < parts; ++k) {
        if (fileOfPart[k] == files.size()) missing.push_back(k + 1);
    }
    if (!missing.empty()) {
        err << "kerv: the shards are " << files.size() << " of " << parts << " parts; missing: part";
        for (std::size_t i = 0; i < std::min<std::size_t>(missing.size(), 10); ++i) err << (i == 0 ? " " : ", ") << missing[i];
        if (missing.size() > 10) err << " and " << missing.size() - 10 << " more";
        err << '\n';
        return EXIT_INPUT_FAULT;
    }
    std::vector<ShardFile> ordered;
    for (const std::size_t i : fileOfPart) ordered.push_back(std::move(files[i]));
    return ordered;
}

// The rankings of the shards put together, one for each layer ranked with
// (`names`); an exit status on a fault.
std::variant<std::vector<Ranking>, int> mergedRankings(const Shards& shards, const std::vector<std::string>& names,
                                                       const MatchRequest& request, std::ostream& err) {
    std::vector<Ranking> merged;
    for (std::size_t m = 0; m < names.size(); ++m) {
        std::vector<Ranking> parts;
        for (std::size_t k = 0; k < shards.files.size(); ++k) {
            const ShardFile& file = shards.files[k];
            if (file.rankings.size() != names.size() || file.rankings[m].first != names[m]) {
                err << "kerv: part " << k + 1 << " of the shards was ranked with other layers than "
                    << quoted(request.layer) << " gives now\n";
                return EXIT_INPUT_FAULT;
            }
            parts.push_back(file.rankings[m].second);
        }
        try {
            merged.push_back(mergeRankings(parts, {.top = shards.run.ranked, .memberLimit = shards.run.memberLimit}));
        } catch (const std::invalid_argument& e) {
            err << "kerv: the shards cannot be merged: " << e.what() << '\n';
            return EXIT_INPUT_FAULT;
        }
        // The parts list every polytype once, a mirror-image pair scored
        // together counted twice: all of them make the non-congruent count.
        const mpz_class polytypes = count(shards.run.layers).nonCongruent;
        if (!polytypes.fits_ulong_p() || polytypes.get_ui() != merged.back().candidates) {
            err << "kerv: the shards rank " << merged.back().candidates << " candidates in all, but the polytypes of "
                << shards.run.layers << " layers are " << polytypes.get_str()
                << "; were the counts of a shard changed?\n";
            return EXIT_INPUT_FAULT;
        }
    }
    return merged;
}

// Writes the ranking of a part as a shard file to `out`.
int writeShard(const ShardRun& run, EnumerationPart part, std::vector<std::pair<std::string, Ranking>> rankings,
               std::ostream& out, std::ostream& err) {
    writeShardFile(out, ShardFile{run, part, std::move(rankings)});
    out << std::flush;
    if (!out) {
        err << "kerv: cannot write standard output\n";
        return EXIT_FILE_FAULT;
    }
    return EXIT_OK;
}

}  // namespace

// The ranking with the structure factor of real layers: each layer model in
// turn (both kinds with --layer auto), the one whose best group fits best
// shown.
int matchWithLayers(const MatchRequest& request, MatchSummary summary, std::span<const Observation> observations,
                    const std::string& observedName, std::istream* candidates, const std::string& candidatesName,
                    const std::optional<Destination>& picture, std::ostream& out, std::ostream& err,
                    MatchProgress* progress, const Shards* shards, const std::vector<LayerModel>& models) {
    const int layers = summary.layers;
    // The candidates of a file are read once, for every layer model.
    std::vector<int> fileCandidates;
    if (candidates) {
        summary.candidateFile = candidatesName;
        try {
            readCandidates(*candidates, candidatesName, layers, summary, [&](std::span<const int> rtw) {
                fileCandidates.insert(fileCandidates.end(), rtw.begin(), rtw.end());
                return true;
            });
        } catch (const InputError& e) {
            err << "kerv: " << e.what() << '\n';
            return EXIT_INPUT_FAULT;
        }
        if (candidates->bad()) {
            err << "kerv: cannot read " << candidatesName << '\n';
            return EXIT_FILE_FAULT;
        }
    }

    const LayerScoringOptions scoring = layerScoringOf(request);
    RankingOptions options = rankingOptionsFor(request, err);
    options.top = groupsToRankFor(request.twins, request.mixtures, request.top, refitsBestGroups(scoring));
    std::vector<Ranking> merged;
    if (!request.merge.empty()) {
        std::vector<std::string> names;
        for (const LayerModel& model : models) names.push_back(shardLayerName(model));
        auto put = mergedRankings(*shards, names, request, err);
        if (const int* status = std::get_if<int>(&put)) return *status;
        merged = std::move(std::get<std::vector<Ranking>>(put));
    }
    LayerRanking ranked;
    try {
        if (request.shard) {
            // The ranking of the part with each layer, as it is: no fits.
            std::vector<std::pair<std::string, Ranking>> parts;
            rankWithLayers(layers, observations, models, scoring, false, observedName,
                           [&](const LayerPattern& pattern, std::size_t m) {
                               RankingOptions told = options;
                               told.part = *request.shard;
                               told.keepFingerprints = request.exactGroups;
                               if (progress) {
                                   progress->beginLayer(models[m].name, m, models.size());
                                   told.progress = [progress](std::uint64_t r) { progress->update(r, 0); };
                               }
                               parts.emplace_back(shardLayerName(models[m]), rankPolytypes(pattern, told));
                               return parts.back().second;
                           });
            if (progress) progress->finish();
            return writeShard(shards->run, *request.shard, std::move(parts), out, err);
        }
        if (!request.merge.empty()) {
            ranked = rankWithLayers(layers, observations, models, scoring, request.envelope, observedName,
                                    [&](const LayerPattern& pattern, std::size_t m) {
                                        return withLayerFits(pattern, merged[m], request.envelope);
                                    });
        } else {
        ranked = rankWithLayers(layers, observations, models, scoring, options, request.envelope, observedName,
                                candidates ? std::optional<std::span<const int>>(fileCandidates) : std::nullopt,
                                [progress, &models, begun = models.size()](std::size_t model, std::uint64_t done,
                                                                           std::uint64_t total) mutable {
                                    if (!progress) return;
                                    if (model != begun) {
                                        begun = model;
                                        progress->beginLayer(models[model].name, model, models.size());
                                    }
                                    progress->update(done, total);
                                });
        }
    } catch (const std::invalid_argument& e) {
        if (progress) progress->finish();
        err << "kerv: " << e.what() << '\n';
        return EXIT_INPUT_FAULT;
    }
    if (progress) progress->finish();
    std::optional<CompositeResults> composites;
    if (request.twins || request.mixtures) {
        composites = fitComposites(ranked, observations, scoring, request.twins, request.mixtures, request.top);
    }
    if (request.disorder && ranked.ranking.placed != 0) {
        if (!composites) composites.emplace();
        composites->crystals = request.thickness.value_or(defaultCrystalThickness);
        fitDisorderOfBest(*composites, ranked, observations, scoring, request.faults.value_or(FaultKinds::Thirds),
                          thicknessNamed(composites->crystals), static_cast<std::size_t>(request.top), options.threads);
    }
    keepBestGroups(ranked.ranking, request.top);
    const LayerPattern& pattern = *ranked.pattern;
    const Ranking& ranking = ranked.ranking;
    summary.used = ranked.summary.used;
    summary.onFamilyRows = ranked.summary.onFamilyRows;
    summary.offEveryLattice = ranked.summary.offEveryLattice;
    summary.model = ranked.summary.model;
    summary.unexplained = unexplainedByGroups(pattern, ranking, composites ? &*composites : nullptr);
    for (const std::string& warning : layerRankingWarnings(pattern, summary)) {
        if (!request.quiet) err << "kerv: warning: " << warning << '\n';
    }

    // The fits of the groups the picture draws, for the picture and the
    // JSON Lines.
    const std::size_t detailed =
        std::min(static_cast<std::size_t>(maxGroupsPictured), static_cast<std::size_t>(request.top));
    const BestFits best = ranking.placed != 0 && (picture || request.json)
                              ? fitsOfBest(ranked, composites ? &*composites : nullptr, detailed, request.envelope,
                                           summary.reflections ? summary.reflections->cell : std::nullopt)
                              : BestFits{};
    // The picture before the table, so that a picture that cannot be written
    // leaves standard output empty.
    // Where no single candidate places every observation but an intergrowth
    // explains them, the picture is the best intergrowth's.
    const bool onlyIntergrowths = ranking.placingEvery == 0 && composites && !composites->mixtures.empty();
    if (picture && (ranking.placed != 0 || onlyIntergrowths)) {
        std::string svg;
        if (onlyIntergrowths) {
            const CompositeResults::Mixture& mixture = composites->mixtures.front();
            const PicturedIntergrowth pair{mixture.first, mixture.second, mixture.fit.fraction, mixture.fit.r1,
                                           composites->bestMixture};
            BestFits observed;
            observed.pattern = composites->every;
            if (summary.reflections && summary.reflections->cell) observed.cell.emplace(*summary.reflections->cell);
            svg = fitPicture(observed, {}, {.observed = observedName}, std::span(&pair, 1));
        } else {
            svg = fitPicture(best, std::span(ranking.best).first(best.fits.size()), {.observed = observedName});
        }
        try {
            OutputFile file(*picture);
            if (!file.ok()) {
                err << "kerv: cannot create " << picture->name << ": " << file.problem() << '\n';
                return EXIT_FILE_FAULT;
            }
            file.stream() << svg;
            file.complete();
            file.commit();
        } catch (const WriteError& e) {
            err << "kerv: " << e.what() << '\n';
            return EXIT_FILE_FAULT;
        }
    }

    return writeResults(request, summary, ranking, out, err, composites ? &*composites : nullptr, &best);
}

namespace {

// Reads OBSERVED in its format, as given or detected; an exit status, the
// message written, on a fault.
std::variant<ObservedData, int> observedData(const MatchRequest& request, std::istream& in, std::string head,
                                             const std::string& observedName, std::ostream& err) {
    ObservationsRequest asked;
    asked.format = request.format;
    asked.cell = request.cell;
    asked.cellFrom = request.cellFrom;
    asked.layers = request.layers;
    asked.lUnits = request.lUnits;
    asked.layer = request.layer;
    try {
        ObservedData data = readObservations(asked, in, std::move(head), observedName);
        if (!request.quiet) {
            for (const std::string& warning : data.warnings) err << "kerv: warning: " << warning << '\n';
        }
        return data;
    } catch (const ObservationsError& e) {
        err << "kerv: " << e.what() << '\n';
        return e.kind() == ObservationsError::Kind::Malformed ? EXIT_INPUT_FAULT : EXIT_FILE_FAULT;
    }
}

}  // namespace

int match(const MatchRequest& request, std::istream& observed, const std::string& observedName,
          std::istream* candidates, const std::string& candidatesName, std::ostream& out, std::ostream& err,
          MatchProgress* progress, bool outIsStandardOutput) {
    // Where the picture goes, found before anything is read or ranked; no
    // output may replace an input or another output.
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
            err << "kerv: --svg draws the fit of a real layer; --layer points has none\n";
            return EXIT_FILE_FAULT;
        }
        std::string problem;
        picture = resolveDestination(*request.svg, problem);
        if (!picture) {
            err << "kerv: cannot create " << *request.svg << ": " << problem << '\n';
            return EXIT_FILE_FAULT;
        }
        files.picture("the picture", *picture);
    }
    if (const std::optional<std::string> clash = files.clash()) {
        err << "kerv: " << *clash << '\n';
        return EXIT_FILE_FAULT;
    }

    // The format is told from the first bytes; the rest is read as it is
    // parsed, in bounded memory but for a CIF.
    bool headFailed = false;
    std::string head = readHead(observed, formatSniffBytes, headFailed);
    if (headFailed) {
        err << "kerv: cannot read " << observedName << '\n';
        return EXIT_FILE_FAULT;
    }
    std::variant<ObservedData, int> read = observedData(request, observed, std::move(head), observedName, err);
    if (const int* status = std::get_if<int>(&read)) return *status;
    ObservedData& data = std::get<ObservedData>(read);
    const int layers = data.layers;
    if (request.shard && layers > maxShardedLayers) {
        err << "kerv: the polytypes of " << layers << " layers are " << count(layers).nonCongruent.get_str()
            << ", too many to rank them all even in parts (--shard ranks up to " << maxShardedLayers << " layers)\n";
        return EXIT_FILE_FAULT;
    }
    if (!candidates && !request.shard && request.merge.empty() && layers > maxEnumeratedLayers) {
        err << "kerv: the polytypes of " << layers << " layers are " << count(layers).nonCongruent.get_str()
            << ", too many to rank them all (up to " << maxEnumeratedLayers
            << " layers); give the candidates with --candidates FILE\n";
        return EXIT_FILE_FAULT;
    }

    // The real layers are read here, once: shards name them by what was read.
    std::vector<LayerModel> models;
    if (request.layer != "points") {
        try {
            NamedLayers named = layerModelsNamed(request.layer);
            models = std::move(named.models);
            if (!request.quiet) {
                for (const std::string& note : named.notes) err << "kerv: " << note << '\n';
            }
        } catch (const std::exception& e) {
            err << "kerv: --layer: " << e.what() << '\n';  // the message names the file
            return EXIT_FILE_FAULT;
        }
    }
    // The shards of one run share the layers, the options that decide the
    // ranking and the observations; a merge reads them now, before anything
    // is ranked or fitted.
    std::optional<Shards> shards;
    if (request.shard || !request.merge.empty()) {
        shards.emplace();
        shards->run = shardRunOf(request, layers, data.observations, models);
    }
    if (!request.merge.empty()) {
        auto read = readShards(request, shards->run, err);
        if (const int* status = std::get_if<int>(&read)) return *status;
        shards->files = std::move(std::get<std::vector<ShardFile>>(read));
    }

    MatchSummary summary;
    summary.layers = layers;
    summary.reflections = data.reflections;
    summary.periodFromCell = data.periodFromCell;
    if (request.layer != "points") {
        return matchWithLayers(request, std::move(summary), data.observations, observedName, candidates,
                               candidatesName, picture, out, err, progress, shards ? &*shards : nullptr, models);
    }
    const ObservedPattern pattern(layers, data.observations);
    if (const std::optional<std::string> problem = unusablePattern(pattern, observedName)) {
        err << "kerv: " << *problem << '\n';
        return EXIT_INPUT_FAULT;
    }

    summary.used = pattern.used();
    summary.onFamilyRows = pattern.onFamilyRows();
    summary.offEveryLattice = pattern.offEveryLattice();
    RankingOptions options = rankingOptionsFor(request, err);
    options.top = request.top;
    Ranking ranking;
    if (request.shard) {
        options.part = *request.shard;
        options.keepFingerprints = request.exactGroups;
        if (progress) options.progress = [progress](std::uint64_t ranked) { progress->update(ranked, 0); };
        std::vector<std::pair<std::string, Ranking>> parts;
        parts.emplace_back("points", rankPolytypes(pattern, options));
        if (progress) progress->finish();
        return writeShard(shards->run, *request.shard, std::move(parts), out, err);
    }
    // Every group leaves the observations on no polytype's lattice
    // unexplained, and those its best relabeling puts on none of its
    // reflections; the warnings once the ranking is made.
    const auto described = [&](const Ranking& ranked) {
        summary.unexplained.clear();
        for (const RankedGroup& group : ranked.best) {
            const ObservedPattern::Unexplained u = pattern.unexplainedBy(group.members.front());
            summary.unexplained.push_back({u.observations, u.of, u.share});
        }
        std::vector<Observation> offFamilyRows;
        for (const Observation& o : data.observations) {
            if (!isFamilyRow(o.row)) offFamilyRows.push_back(o);
        }
        const int shorter = shorterPeriodOf(offFamilyRows, layers, 0.15);
        if (!request.quiet) {
            for (const std::string& warning : summaryWarnings(summary, shorter)) {
                err << "kerv: warning: " << warning << '\n';
            }
        }
        return summary;
    };
    if (!request.merge.empty()) {
        auto put = mergedRankings(*shards, {"points"}, request, err);
        if (const int* status = std::get_if<int>(&put)) return *status;
        const Ranking& merged = std::get<std::vector<Ranking>>(put).front();
        return writeResults(request, described(merged), merged, out, err);
    }
    try {
        if (candidates) {
            summary.candidateFile = candidatesName;
            if (progress) options.progress = [progress](std::uint64_t ranked) { progress->update(ranked, 0); };
            ranking = rankCandidates(pattern, [&](const std::function<bool(std::span<const int>)>& visit) {
                readCandidates(*candidates, candidatesName, layers, summary, visit);
            }, options);
        } else {
            // The enumeration scores one of each mirror-image pair.
            const std::uint64_t total = count(layers).nonEquivalent.get_ui();
            if (progress) options.progress = [progress, total](std::uint64_t ranked) { progress->update(ranked, total); };
            ranking = rankPolytypes(pattern, options);
        }
    } catch (const InputError& e) {
        if (progress) progress->finish();
        err << "kerv: " << e.what() << '\n';
        return EXIT_INPUT_FAULT;
    }
    if (progress) progress->finish();
    if (candidates && candidates->bad()) {
        err << "kerv: cannot read " << candidatesName << '\n';
        return EXIT_FILE_FAULT;
    }

    return writeResults(request, described(ranking), ranking, out, err);
}

int matchCommand(std::span<const char* const> args) {
    if (asksForPowderRanking(args)) return powderRankingCommand(args);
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
