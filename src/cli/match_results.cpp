#include "cli/match_results.h"

#include <span>

#include "cli/output_file.h"
#include "report/fit_picture.h"
#include "report/ranking_report.h"
#include "run/command_error.h"
#include "run/ranking_limits.h"
#include "run/run.h"
#include "run/write_error.h"

namespace kerv {

namespace {

// The picture of the fit of the best groups; where no single candidate
// places every observation but an intergrowth explains them, of the best
// intergrowth.
std::string pictureOf(const MatchResult& result, const std::string& observedName) {
    if (!result.onlyIntergrowths()) {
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

}  // namespace

// Writes the results: a shard file, or the picture (before the table, so
// that a picture that cannot be written leaves standard output empty), then
// the summary and the groups, as a table or JSON Lines. A ranking that
// placed no candidate says so after them.
int writeMatchResults(const MatchRequest& request, const MatchResult& result, const std::optional<Destination>& picture,
                      const std::string& observedName, std::ostream& out) {
    if (result.shard) {
        writeShardFile(out, *result.shard);
    } else {
        if (picture && (result.ranking.placed != 0 || result.onlyIntergrowths())) {
            writePicture(*picture, pictureOf(result, observedName));
        }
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


}  // namespace kerv
