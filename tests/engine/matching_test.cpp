// Matching intensities to polytypes: the standard frame and its stacking
// factor against the classic PID table, the scores, the groups of
// candidates that no data on the observed rows tell apart, and the ranking
// of every polytype of up to 5 layers against synthetic data made here
// independently of the engine.
#include "kerv/matching.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <map>
#include <tuple>
#include <numbers>
#include <random>
#include <span>
#include <stdexcept>
#include <vector>

#include "engine/fingerprint_count.h"
#include "kerv/analysis.h"
#include "kerv/enumeration.h"

namespace kerv {
namespace {

using Sequences = std::vector<std::vector<int>>;

Sequences polytypes(int layers) {
    Sequences out;
    forEachPolytype(layers, {}, [&](std::span<const int> rtw) {
        out.emplace_back(rtw.begin(), rtw.end());
        return true;
    });
    return out;
}

bool contains(const Sequences& members, const std::vector<int>& rtw) {
    return std::find(members.begin(), members.end(), canonicalForm(rtw)) != members.end();
}

// ---- Synthetic data, made without the engine ----------------------------
//
// The crystal is built in Cartesian coordinates (a = 1, layers 1 apart): a
// random first layer, the layers turned by a random one of the twelve proper
// turns of the net (six about c, each with or without the upside-down flip
// about a), a random origin. Its stacking factor is summed with sines and
// cosines at the reflections of each row, times a smooth envelope and 10%
// noise.

struct SyntheticOptions {
    std::vector<ReciprocalRow> rows = {{0, 2}, {1, 1}, {-1, 1}};
    double maxZeta = 3;
    double noise = 0.1;
    bool withSigma = false;
};

std::vector<Observation> synthetic(std::vector<int> rtw, std::mt19937& random, const SyntheticOptions& options = {}) {
    const int n = static_cast<int>(rtw.size());
    std::uniform_int_distribution<int> anyLayer(0, n - 1);
    std::uniform_int_distribution<int> anyTurn(0, 5);
    std::uniform_real_distribution<double> anyShift(0, 1);
    std::normal_distribution<double> gauss(0, 1);
    std::rotate(rtw.begin(), rtw.begin() + anyLayer(random), rtw.end());
    const int turn = anyTurn(random);
    const bool flipped = anyTurn(random) % 2 == 1;
    const double originX = anyShift(random);
    const double originY = anyShift(random);

    // Layer positions and the period vector, then the turn and the flip.
    struct Point {
        double x, y, z;
    };
    std::vector<Point> layers;
    double x = originX, y = originY;
    int orientation = turn;
    for (int j = 1; j <= n; ++j) {
        const double angle = std::numbers::pi / 3 * orientation;
        x += std::cos(angle) / 3;
        y += std::sin(angle) / 3;
        layers.push_back({x, y, static_cast<double>(j)});
        orientation += rtw[static_cast<std::size_t>(j - 1)];
    }
    Point period{x - originX, y - originY, static_cast<double>(n)};
    if (flipped) {
        for (Point& p : layers) p = {p.x, -p.y, -p.z};
        period = {period.x, -period.y, -period.z};
    }

    std::vector<Observation> observations;
    for (const ReciprocalRow row : options.rows) {
        // q = (h, k / √3, ζ); reflections where q · period is an integer l.
        const double inPlane = row.h * period.x + row.k * period.y / std::sqrt(3.0);
        for (int l = -8 * n; l <= 8 * n; ++l) {
            const double zeta = (l - inPlane) / period.z;
            if (std::abs(zeta) > options.maxZeta) continue;
            std::complex<double> g = 0;
            for (const Point& p : layers) {
                g += std::polar(1.0, 2 * std::numbers::pi * (row.h * p.x + row.k * p.y / std::sqrt(3.0) + zeta * p.z));
            }
            const double envelope = std::exp(-zeta * zeta / 12) * (1.2 + 0.5 * std::sin(0.8 * zeta + row.h + row.k)) *
                                    (1 + 0.3 * std::abs(row.k));
            const double ideal = std::norm(g) * envelope;
            const double measured = ideal * (1 + options.noise * gauss(random));
            observations.push_back({row, zeta * n, measured, options.withSigma ? 0.1 * ideal + 0.01 : 0});
        }
    }
    return observations;
}

// ---- The standard frame --------------------------------------------------

TEST(Relabeling, TurnsCarryTheInnerRowsRoundTheHexagonAndTheMirrorReflectsThem) {
    const std::vector<ReciprocalRow> turned = {{0, 2}, {-1, 1}, {-1, -1}, {0, -2}, {1, -1}, {1, 1}, {0, 2}};
    ReciprocalRow row{0, 2};
    for (std::size_t i = 1; i < turned.size(); ++i) {
        row = Relabeling{1, false}(row);
        EXPECT_EQ(row, turned[i]) << "turn " << i;
    }
    EXPECT_EQ((Relabeling{0, true}({1, 1})), (ReciprocalRow{-1, 1}));
    EXPECT_EQ((Relabeling{1, true}({1, 1})), (ReciprocalRow{-1, -1}));  // mirrored first, then turned
    EXPECT_EQ((Relabeling{2, false}({4, 0})), (ReciprocalRow{-2, 6}));  // any row, not only the inner ones

    // All twelve differ on a general row.
    std::vector<std::pair<int, int>> images;
    for (const Relabeling g : relabelings) {
        const ReciprocalRow r = g({1, 5});
        images.emplace_back(r.h, r.k);
    }
    std::sort(images.begin(), images.end());
    EXPECT_EQ(std::unique(images.begin(), images.end()), images.end());
}

TEST(StandardStacking, PositionsAreTheStaggersAddedUpFromALayerAlongA) {
    const StandardStacking twoM1(std::vector{2, 4});
    EXPECT_EQ(twoM1.layers(), 2);
    EXPECT_EQ(twoM1.position(1), (StackingOffset{1, 0}));    // a/3 along a
    EXPECT_EQ(twoM1.position(2), (StackingOffset{-1, -1}));  // then a/3 at 120°
    EXPECT_EQ(twoM1.netDisplacement(), (StackingOffset{-1, -1}));

    const StandardStacking threeT(std::vector{2, 2, 2});
    EXPECT_EQ(threeT.netDisplacement(), (StackingOffset{0, 0}));
    EXPECT_THROW(StandardStacking(std::vector<int>{}), std::invalid_argument);
    EXPECT_THROW(StandardStacking(std::vector<int>(100, 0)), std::invalid_argument);
}

TEST(StandardStacking, ReflectionsLieWhereTheNetDisplacementPutsThem) {
    const StandardStacking twoM1(std::vector{2, 4});  // D = (−1/3, −1/3)
    // On (0 2): ζ N = l + 2/3, t = 3l + 2.
    EXPECT_TRUE(twoM1.isReflection({0, 2}, 2));
    EXPECT_TRUE(twoM1.isReflection({0, 2}, -1));
    EXPECT_FALSE(twoM1.isReflection({0, 2}, 0));
    // On (−1 1): D contributes nothing.
    EXPECT_TRUE(twoM1.isReflection({-1, 1}, 3));
    EXPECT_FALSE(twoM1.isReflection({-1, 1}, 2));
}

TEST(StandardStacking, OverOneUnitOfZetaTheIntensitiesAddUpToNSquared) {
    for (const std::vector<int>& rtw : {std::vector{0}, {2, 4}, {0, 0, 2, 4, 4, 2}, {1, 2, 3, 0, 5, 1, 0}}) {
        const StandardStacking s(rtw);
        const int n = s.layers();
        for (const ReciprocalRow row : {ReciprocalRow{0, 2}, {1, 1}, {-1, 1}, {2, -4}}) {
            double sum = 0;
            for (int t = 0; t < 3 * n; ++t) {
                if (s.isReflection(row, t)) sum += std::norm(s.stackingFactor(row, t));
            }
            EXPECT_NEAR(sum, n * n, 1e-9) << "row " << row.h << " " << row.k << " of " << n << " layers";
        }
    }
}

// The classic PID table is |G| in the report's frame: the standard frame
// turned by −60° as many times as the orientation of the frame of the TS
// components (the Z symbol of layer 1, turned half round for a class a or b
// polytype of subclass 2). A label (p, q) names the row (p, q) at
// ζ = L/N + p/M for an orthogonal (M infinite) or class a polytype, (q, p) at
// L/N + p/M for class b of subclass 2, (−q, −p) at L/N − p/M for class b of
// subclass 1, where M = 3 × 3^series.
TEST(StandardStacking, StackingFactorIsTheClassicPidInTheReportsFrame) {
    Sequences records;
    for (int n = 1; n <= 5; ++n) {
        const Sequences all = polytypes(n);
        records.insert(records.end(), all.begin(), all.end());
    }
    std::mt19937 random(14);
    for (const int n : {6, 9, 18, 27}) {  // 12 rows shown from 9 layers on, for classes a and b
        for (int i = 0; i < 40; ++i) {
            std::vector<int> rtw(static_cast<std::size_t>(n));
            int sum = 0;
            for (int j = 0; j + 1 < n; ++j) sum += rtw[static_cast<std::size_t>(j)] = static_cast<int>(random() % 6);
            rtw.back() = (6 - sum % 6) % 6;
            records.push_back(rtw);
        }
    }
    int values = 0;
    for (const std::vector<int>& rtw : records) {
        const Analysis a = analyse(rtw);
        const StandardStacking standard(rtw);
        const int n = a.layers();
        const PolytypeClass c = a.polytypeClass();
        for (const Pass& pass : a.passes) {
            int frame = pass.orientations[0];
            if (c != PolytypeClass::Orthogonal && a.period.subclass == 2) frame += 3;
            for (int r = 0; r < a.shownRows(); ++r) {
                const int p = a.setting.rows[static_cast<std::size_t>(r)].h;
                const int q = a.setting.rows[static_cast<std::size_t>(r)].k;
                ReciprocalRow row{p, q};
                int offset = 0;  // 3N p / M
                if (c == PolytypeClass::A) offset = n * p / a.period.powerOfThree;
                if (c == PolytypeClass::B && a.period.subclass == 2) {
                    row = {q, p};
                    offset = n * p / a.period.powerOfThree;
                }
                if (c == PolytypeClass::B && a.period.subclass == 1) {
                    row = {-q, -p};
                    offset = -n * p / a.period.powerOfThree;
                }
                for (int turn = 0; turn < frame % 6; ++turn) row = {(row.h + row.k) / 2, (row.k - 3 * row.h) / 2};
                for (int l = 0; l < n; ++l) {
                    const int t = 3 * l + offset;
                    ASSERT_TRUE(standard.isReflection(row, t));
                    ASSERT_NEAR(std::abs(standard.stackingFactor(row, t)), pass.pid.at(r, l), 2e-4)
                        << "row " << a.setting.rows[static_cast<std::size_t>(r)].label << " l " << l << " of "
                        << testing::PrintToString(rtw) << " pass " << pass.number;
                    ++values;
                }
            }
        }
    }
    EXPECT_GT(values, 20000);
}

// ---- Observations and scores -----------------------------------------------

// Exact intensities of the polytype on the given rows over |ζ| ≤ 3, each row
// with its own envelope and a scale of its own in every unit of ζ.
std::vector<Observation> exactIntensities(const std::vector<int>& rtw, const std::vector<ReciprocalRow>& rows) {
    const StandardStacking s(rtw);
    const int n = s.layers();
    std::vector<Observation> out;
    for (const ReciprocalRow row : rows) {
        for (int t = -9 * n; t <= 9 * n; ++t) {
            if (!s.isReflection(row, t)) continue;
            // The scale changes from one unit of ζ (centred on a whole ζ) to the next.
            const double window = std::copysign(std::floor((2.0 * std::abs(t) + 3 * n) / (6.0 * n)), t);
            const double scale = (2 + window) * (1 + row.h * row.h) * 1.5;
            out.push_back({row, t / 3.0, scale * std::norm(s.stackingFactor(row, t)), 0});
        }
    }
    return out;
}

TEST(ObservedPattern, FamilyRowsAreLeftOutAndPositionsOnNoLatticeCountAsUnexplained) {
    const std::vector<Observation> observations = {
        {{0, 2}, 0.0, 5}, {{1, 1}, 1.02, 5},  {{0, 6}, 1.0, 5},  {{2, 0}, 1.0, 5},  // (0 6) and (2 0): family rows
        {{0, 2}, 0.5, 5}, {{0, 2}, 1.17, 5}, {{-1, 1}, -1.98, 5},                 // ζN 0.5 and 1.17: on no lattice
    };
    const ObservedPattern pattern(4, observations);
    EXPECT_EQ(pattern.used(), 3u);
    EXPECT_EQ(pattern.onFamilyRows(), 2u);
    EXPECT_EQ(pattern.offEveryLattice(), 2u);
    EXPECT_EQ(pattern.totalIntensity(), 25);
    EXPECT_EQ(pattern.unexplainedShare(), 0.4);
    // Each used one has a row of its own, whose scale fits it exactly: the
    // best R1 is what the two on no lattice leave.
    EXPECT_NEAR(rankPolytypes(pattern, {.top = 1, .threads = 1}).best.front().r1, 0.4, 1e-12);
    EXPECT_THROW(ObservedPattern(0, observations), std::invalid_argument);
    EXPECT_THROW(ObservedPattern(100, observations), std::invalid_argument);
}

TEST(ObservedPattern, ExactIntensitiesScoreZeroUnderEveryRelabelingWhateverTheScalesPerRowAndWindow) {
    const std::vector<int> rtw = {0, 1, 3, 2, 5};
    const std::vector<Observation> exact = exactIntensities(rtw, {{0, 2}, {1, 1}, {-1, 1}, {2, -4}});
    for (const Relabeling g : relabelings) {
        // The experimenter's labels are the candidate's turned back; their
        // intensities are the same, so any of the twelve labelings fits.
        std::vector<Observation> relabeled = exact;
        for (Observation& o : relabeled) {
            for (const Relabeling inverse : relabelings) {
                if (g(inverse(o.row)) == o.row) {
                    o.row = inverse(o.row);
                    break;
                }
            }
        }
        const ObservedPattern pattern(5, relabeled);
        const ObservedPattern::Score score = pattern.score(rtw);
        ASSERT_TRUE(score.placed);
        EXPECT_NEAR(score.r1, 0, 1e-6) << "turns " << g.turns << " mirrored " << g.mirrored;
    }
}

TEST(ObservedPattern, ACandidateWhoseReflectionsLieElsewhereIsScoredWithNothingThere) {
    // 2M1 (class a) puts no reflection of (0 2) at whole l; 2O does. 2M1 is
    // scored all the same, the observations on none of its reflections
    // counting with |G|² = 0: at least their share of the intensity.
    const std::vector<Observation> observed = exactIntensities({3, 3}, {{0, 2}, {1, 1}, {-1, 1}});
    const ObservedPattern pattern(2, observed);
    const ObservedPattern::Score twoO = pattern.score(std::vector{3, 3});
    EXPECT_TRUE(twoO.placesEvery);
    EXPECT_NEAR(twoO.r1, 0, 1e-6);
    double onZeroTwo = 0, total = 0;
    for (const Observation& o : observed) {
        total += o.intensity;
        if (o.row == ReciprocalRow{0, 2}) onZeroTwo += o.intensity;
    }
    for (const std::vector<int>& twoMOne : Sequences{{2, 4}, {1, 5}}) {
        const ObservedPattern::Score score = pattern.score(twoMOne);
        EXPECT_TRUE(score.placed);
        EXPECT_FALSE(score.placesEvery);
        EXPECT_GE(score.r1, onZeroTwo / total / 3);  // the (0 2) of a third of the relabelings at least
        EXPECT_LT(score.r1, 1.5);
        const ObservedPattern::Unexplained left = pattern.unexplainedBy(twoMOne);
        EXPECT_GT(left.observations, 0u);
        EXPECT_EQ(left.of, observed.size());
        EXPECT_LE(left.share, score.r1 + 1e-12);
    }
    EXPECT_EQ(pattern.unexplainedBy(std::vector{3, 3}).observations, 0u);
    EXPECT_THROW(pattern.score(std::vector{0, 0, 0}), std::invalid_argument);
}

// A twin of 2M1, a third of it turned by 120 degrees, puts reflections of
// the turned domain where the first has none: no relabeling places them
// all, and 2M1 still ranks first, the turned domain's own reflections
// counting with nothing there.
TEST(Ranking, ATwinnedCrystalsPolytypeRanksFirstWithWhatItsLatticeLeaves) {
    const std::vector<int> twoMOne = {2, 4};
    const std::vector<ReciprocalRow> rows = {{0, 2}, {1, 1}, {-1, 1}, {2, 0}};
    std::vector<Observation> twinned = exactIntensities(twoMOne, rows);
    const Relabeling turned{2, false};
    for (const ReciprocalRow row : rows) {
        // The turned domain seen on the row (h k): the first's on the row turned back.
        ReciprocalRow back = row;
        for (const Relabeling inverse : relabelings) {
            if (turned(inverse(row)) == row) back = inverse(row);
        }
        for (Observation o : exactIntensities(twoMOne, {back})) {
            o.row = row;
            o.intensity *= 0.5;
            const auto same = std::find_if(twinned.begin(), twinned.end(), [&](const Observation& t) {
                return t.row == o.row && std::abs(t.l - o.l) < 1e-9;
            });
            if (same != twinned.end()) {
                same->intensity += o.intensity;
            } else {
                twinned.push_back(o);
            }
        }
    }
    const ObservedPattern pattern(2, twinned);
    EXPECT_FALSE(pattern.score(twoMOne).placesEvery);
    const Ranking ranking = rankPolytypes(pattern, {.top = 3});
    EXPECT_EQ(ranking.placed, ranking.candidates);
    ASSERT_FALSE(ranking.best.empty());
    EXPECT_EQ(ranking.best.front().members.front(), twoMOne);
    const ObservedPattern::Unexplained left = pattern.unexplainedBy(twoMOne);
    EXPECT_GT(left.observations, 0u);
    EXPECT_GE(ranking.best.front().r1, left.share - 1e-12);
}

TEST(ObservedPattern, SigmaWeighsTheScaleFit) {
    // 3T has |G|² = 3 at every reflection of every row, so the fitted
    // intensity is the weighted mean of the window.
    const std::vector<int> threeT = {2, 2, 2};
    std::vector<Observation> observations = {{{0, 2}, -1, 1}, {{0, 2}, 0, 1}, {{0, 2}, 1, 4}};
    EXPECT_NEAR(ObservedPattern(3, observations).score(threeT).r1, 0.6667, 1e-4);  // (1 + 1 + 2) / 6
    for (Observation& o : observations) o.sigma = 1;
    observations[2].sigma = 1000;
    EXPECT_NEAR(ObservedPattern(3, observations).score(threeT).r1, 0.5, 1e-4);  // (0 + 0 + 3) / 6
}

// R1 worked out the plain way for one candidate: for each relabeling, |G|²
// of the relabeled row at each observation (0 where it has no reflection),
// one weighted least-squares scale per row and window. With `placesEvery`,
// whether some relabeling puts every observation on a reflection.
double plainR1(std::span<const int> rtw, std::span<const Observation> observations, bool* placesEvery = nullptr) {
    const StandardStacking stacking(rtw);
    const int n = stacking.layers();
    double best = std::numeric_limits<double>::infinity();
    for (const Relabeling& relabeling : relabelings) {
        struct Fit {
            double cross = 0, square = 0;
        };
        std::map<std::tuple<int, int, int>, Fit> fits;
        std::vector<double> calculated;
        bool placed = true;
        double total = 0;
        for (const Observation& o : observations) {
            const int t = static_cast<int>(std::lround(3 * o.l));
            const ReciprocalRow row = relabeling(o.row);
            const bool reflection = stacking.isReflection(row, t);
            if (!reflection) placed = false;
            // On the engine's grid of 2^-20, where rounding leaves no
            // intensity for a scale to fit at a reflection that has none.
            calculated.push_back(reflection ? std::round(std::norm(stacking.stackingFactor(row, t)) * 0x1p20) * 0x1p-20
                                            : 0.0);
            const int window = static_cast<int>(std::copysign(std::floor((2.0 * std::abs(t) + 3 * n) / (6.0 * n)), t));
            const double weight = o.sigma > 0 ? 1 / (o.sigma * o.sigma) : 1;
            Fit& fit = fits[{o.row.h, o.row.k, window}];
            fit.cross += weight * o.intensity * calculated.back();
            fit.square += weight * calculated.back() * calculated.back();
            total += o.intensity;
        }
        if (placed && placesEvery) *placesEvery = true;
        double residual = 0;
        for (std::size_t i = 0; i < observations.size(); ++i) {
            const Observation& o = observations[i];
            const int t = static_cast<int>(std::lround(3 * o.l));
            const int window = static_cast<int>(std::copysign(std::floor((2.0 * std::abs(t) + 3 * n) / (6.0 * n)), t));
            const Fit& fit = fits[{o.row.h, o.row.k, window}];
            residual += std::abs(o.intensity - (fit.square > 0 ? fit.cross / fit.square : 0) * calculated[i]);
        }
        best = std::min(best, residual / total);
    }
    return best;
}

TEST(ObservedPattern, R1IsTheSmallestOverTheRelabelingsOfThePlainSum) {
    // Rows of every class, both signs of h and of k, and sigmas: the rows
    // (h, 2) read from their Friedel mates, and placements compared in twos
    // and alone, those that place every observation and those that leave
    // some on no reflection. The orthogonal crystal (0 0 0 0 0 0) is placed
    // by all twelve relabelings.
    std::mt19937 random(11);
    const SyntheticOptions options{.rows = {{0, 2}, {1, 1}, {-1, 1}, {2, 2}, {1, -5}, {-3, 1}, {0, -4}},
                                   .maxZeta = 2,
                                   .noise = 0.2,
                                   .withSigma = true};
    for (const std::vector<int>& crystal : Sequences{{0, 0, 0, 0, 0, 0}, {1, 0, 2, 5, 0, 4}, {2, 2, 2, 0, 0, 0}}) {
        const std::vector<Observation> observations = synthetic(crystal, random, options);
        const ObservedPattern pattern(6, observations);
        int placed = 0;
        for (const std::vector<int>& rtw : polytypes(6)) {
            bool placesEvery = false;
            const double plain = plainR1(rtw, observations, &placesEvery);
            const ObservedPattern::Score score = pattern.score(rtw);
            ASSERT_TRUE(score.placed) << testing::PrintToString(rtw);
            EXPECT_EQ(score.placesEvery, placesEvery) << testing::PrintToString(rtw);
            placed += placesEvery ? 1 : 0;
            EXPECT_NEAR(score.r1, plain, 1e-9) << testing::PrintToString(rtw);
        }
        EXPECT_GT(placed, 0);
    }
}

TEST(ObservedPattern, ABoundOnlyCutsShortAScoreAboveIt) {
    std::mt19937 random(3);
    const ObservedPattern pattern(6, synthetic({0, 0, 2, 4, 4, 2}, random));
    for (const std::vector<int>& rtw : polytypes(6)) {
        const ObservedPattern::Score full = pattern.score(rtw);
        if (!full.placed) continue;
        const ObservedPattern::Score below = pattern.score(rtw, full.r1 * 0.99);
        const ObservedPattern::Score at = pattern.score(rtw, full.r1);
        EXPECT_EQ(below.r1, std::numeric_limits<double>::infinity());
        EXPECT_EQ(at.r1, full.r1);
        EXPECT_EQ(below.fingerprint, full.fingerprint);
    }
}

TEST(ObservedPattern, ACursorScoresEachCandidateAsItScoresAloneInAnyOrder) {
    std::mt19937 random(5);
    const ObservedPattern pattern(7, synthetic({0, 1, 3, 0, 5, 2, 1}, random, {.noise = 0.3}));
    Sequences candidates = polytypes(7);
    const Sequences listed = candidates;
    std::shuffle(candidates.begin(), candidates.end(), random);
    for (const Sequences& order : {listed, candidates}) {
        const std::unique_ptr<CandidateScorer::Cursor> cursor = pattern.cursor();
        for (const std::vector<int>& rtw : order) {
            const ObservedPattern::Score alone = pattern.score(rtw, 0.5);
            const ObservedPattern::Score next = cursor->score(rtw, 0.5);
            ASSERT_EQ(next.placed, alone.placed) << testing::PrintToString(rtw);
            EXPECT_EQ(next.r1, alone.r1) << testing::PrintToString(rtw);
            EXPECT_EQ(next.fingerprint, alone.fingerprint) << testing::PrintToString(rtw);
        }
    }
}

// ---- Groups and ranking ----------------------------------------------------

// Every reflection of one period on the rows (0 2), (1 1) and (−1 1) of a
// polytype whose net displacement is (x/3, y/3): for (0, 0), (1, 0) and
// (0, 1), the orthogonal polytypes and those of classes a and b, whose
// reflections lie at different places.
std::vector<Observation> onePeriod(int layers, int x, int y) {
    std::vector<Observation> out;
    for (const ReciprocalRow row : {ReciprocalRow{0, 2}, {1, 1}, {-1, 1}}) {
        const int offset = ((row.h * x + row.k * y) % 3 + 3) % 3;
        for (int l = 0; l < layers; ++l) out.push_back({row, (3 * l - offset) / 3.0, 1.0 + l, 0});
    }
    return out;
}

TEST(Ranking, GroupsOfPolytypesThatNoIntensitiesOnThreeRowsTellApart) {
    // The groups of the polytypes that each period's reflections place:
    // those of the others count observations with nothing there.
    const std::vector<std::uint64_t> expected = {1, 3, 6, 26, 83, 400};
    for (int n = 1; n <= 6; ++n) {
        std::uint64_t groups = 0;
        std::uint64_t placed = 0;
        for (const auto& [x, y] : {std::pair{0, 0}, {1, 0}, {0, 1}}) {
            const ObservedPattern pattern(n, onePeriod(n, x, y));
            const Ranking ranking = rankPolytypes(pattern, {.top = 1});
            EXPECT_EQ(ranking.candidates, count(n).nonCongruent.get_ui());
            EXPECT_EQ(ranking.placed, ranking.candidates);
            const Ranking placing = rankCandidates(pattern, [&](const std::function<bool(std::span<const int>)>& visit) {
                for (const std::vector<int>& rtw : polytypes(n)) {
                    if (pattern.score(rtw).placesEvery && !visit(rtw)) return;
                }
            }, {.top = 1});
            groups += placing.groups;
            placed += ranking.placingEvery;
        }
        EXPECT_EQ(groups, expected[static_cast<std::size_t>(n - 1)]) << n << " layers";
        EXPECT_EQ(placed, count(n).nonCongruent.get_ui()) << "each polytype is placed by one of the three";
    }
}

TEST(Ranking, TwoMirrorImagePairsWithTheSameIntensitiesShareARank) {
    // Exact intensities of 0 0 2 4 4 2 over one period: its group ranks
    // first with R1 = 0, and it holds 1 1 5 3 3 5, which is no mirror image.
    const std::vector<int> rtw = {0, 0, 2, 4, 4, 2};
    const StandardStacking s(rtw);
    std::vector<Observation> observations;
    for (const ReciprocalRow row : {ReciprocalRow{0, 2}, {1, 1}, {-1, 1}}) {
        for (int l = 0; l < 6; ++l) observations.push_back({row, l * 1.0, std::norm(s.stackingFactor(row, 3 * l)), 0});
    }
    const Ranking ranking = rankPolytypes(ObservedPattern(6, observations), {.top = 3});
    ASSERT_EQ(ranking.best.size(), 3u);
    EXPECT_EQ(ranking.best[0].rank, 1);
    EXPECT_NEAR(ranking.best[0].r1, 0, 1e-6);
    EXPECT_EQ(ranking.best[0].members,
              (Sequences{{0, 0, 2, 4, 4, 2}, {0, 0, 4, 2, 2, 4}, {1, 1, 5, 3, 3, 5}, {1, 3, 3, 1, 5, 5}}));
    EXPECT_EQ(ranking.best[0].moreMembers, 0u);
    EXPECT_GT(ranking.best[1].r1, 0.01);

    const Ranking fewer = rankPolytypes(ObservedPattern(6, observations), {.top = 1, .memberLimit = 2});
    EXPECT_EQ(fewer.best[0].members, (Sequences{{0, 0, 2, 4, 4, 2}, {0, 0, 4, 2, 2, 4}}));
    EXPECT_EQ(fewer.best[0].moreMembers, 2u);
}

TEST(Ranking, EveryPolytypeOfUpToFiveLayersRanksFirstOnItsOwnNoisySyntheticData) {
    std::mt19937 random(2026);
    for (int n = 1; n <= 5; ++n) {
        for (const std::vector<int>& rtw : polytypes(n)) {
            SyntheticOptions options;
            options.withSigma = rtw.size() % 2 == 0;
            const ObservedPattern pattern(n, synthetic(rtw, random, options));
            const Ranking ranking = rankPolytypes(pattern, {.top = 2, .threads = 2});
            ASSERT_FALSE(ranking.best.empty());
            EXPECT_TRUE(contains(ranking.best[0].members, rtw))
                << testing::PrintToString(rtw) << " ranks after " << testing::PrintToString(ranking.best[0].members);
        }
    }
}

TEST(Ranking, TheBestGroupsAreTheSameOnAnyNumberOfThreadsAndWithAnyCut) {
    std::mt19937 random(7);
    const ObservedPattern pattern(7, synthetic({0, 1, 3, 0, 5, 2, 1}, random, {.noise = 0.5}));
    const Ranking all = rankPolytypes(pattern, {.top = 100000, .threads = 1});
    EXPECT_EQ(all.best.size(), all.groups);
    for (const int threads : {1, 2, 3}) {
        // With no memory to speak of, the groups are counted through scratch
        // files.
        const std::size_t memory = threads == 3 ? 0 : std::size_t{1} << 20;
        const Ranking best = rankPolytypes(pattern, {.top = 5, .threads = threads, .groupMemory = memory});
        EXPECT_EQ(best.groups, all.groups);
        EXPECT_EQ(best.placed, all.placed);
        ASSERT_EQ(best.best.size(), 5u);
        for (std::size_t i = 0; i < 5; ++i) {
            EXPECT_EQ(best.best[i].r1, all.best[i].r1);
            EXPECT_EQ(best.best[i].members, all.best[i].members);
            EXPECT_EQ(best.best[i].rank, static_cast<int>(i + 1));
        }
    }
}

TEST(FingerprintCount, CountsExactlyWhetherTheValuesFitInMemoryOrGoToScratchRuns) {
    std::mt19937_64 random(13);
    std::vector<std::uint64_t> values(20000);
    for (std::uint64_t& v : values) v = random();
    values[0] = 0;  // 0 is a value like any other
    values[1] = 1;
    std::vector<std::uint64_t> inserted;
    for (int copy = 0; copy < 3; ++copy) inserted.insert(inserted.end(), values.begin(), values.end());
    std::shuffle(inserted.begin(), inserted.end(), random);
    for (const std::size_t memory : {std::size_t{0}, std::size_t{64} << 10, std::size_t{64} << 20}) {
        for (const bool handingOut : {false, true}) {
            FingerprintCount count(memory);
            // One at a time, then many at once; or the full tables handed out
            // and their runs given back, one of them only after the next
            // batch.
            const std::size_t half = inserted.size() / 2;
            for (std::size_t i = 0; i < half; ++i) count.insert(inserted[i]);
            std::vector<std::uint64_t> late;
            int handedOut = 0;
            for (std::size_t at = half; at < inserted.size(); at += 1000) {
                const auto batch = std::span(inserted).subspan(at, std::min<std::size_t>(1000, inserted.size() - at));
                if (!handingOut) {
                    count.insert(batch);
                    continue;
                }
                std::vector<std::uint64_t> full = count.insertHandingOut(batch);
                handedOut += full.empty() ? 0 : 1;
                if (!late.empty()) count.addRun(FingerprintCount::writeRun(std::move(late)));
                late = std::move(full);
            }
            if (!late.empty()) count.addRun(FingerprintCount::writeRun(std::move(late)));
            EXPECT_EQ(count.runs() > 0, memory < (std::size_t{1} << 20)) << memory;
            if (handingOut) {
                EXPECT_EQ(handedOut > 0, memory < (std::size_t{1} << 20)) << memory;
            }
            EXPECT_EQ(count.distinct(), values.size()) << memory << handingOut;
        }
    }
}

// Enough values to be sorted in buckets of their leading bits, on one
// thread and on several (each dealing its share): spread evenly, crowded
// into one bucket, and at both ends, each inserted twice.
TEST(FingerprintCount, HandsOverEveryValueOnceInIncreasingOrder) {
    std::mt19937_64 random(17);
    std::vector<std::uint64_t> values;
    for (int i = 0; i < 500000; ++i) values.push_back(random());
    for (int i = 0; i < 150000; ++i) values.push_back((std::uint64_t{0x5a} << 56) | (random() >> 20));
    for (const std::uint64_t end : {std::uint64_t{0}, std::uint64_t{1}, ~std::uint64_t{0}}) values.push_back(end);
    std::vector<std::uint64_t> inserted = values;
    inserted.insert(inserted.end(), values.begin(), values.end());
    std::shuffle(inserted.begin(), inserted.end(), random);
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    for (const int threads : {1, 2, 3}) {
        FingerprintCount count(std::size_t{64} << 20);
        count.insert(inserted);
        std::vector<std::uint64_t> handed;
        EXPECT_EQ(count.distinct([&](std::uint64_t f) { handed.push_back(f); }, threads), values.size()) << threads;
        EXPECT_EQ(handed, values) << threads;
    }
}

TEST(Ranking, CandidatesFromASourceAreRankedAsGivenAndItsFaultsPassOn) {
    std::mt19937 random(11);
    const ObservedPattern pattern(4, synthetic({0, 0, 2, 4}, random));
    const Sequences given = {{4, 2, 0, 0}, {0, 3, 3, 0}, {0, 0, 2, 4}, {1, 1, 1, 3}};
    const Ranking ranking = rankCandidates(
        pattern,
        [&](const auto& visit) {
            for (const std::vector<int>& rtw : given) visit(rtw);
        },
        {.top = 10});
    EXPECT_EQ(ranking.candidates, 4u);
    ASSERT_FALSE(ranking.best.empty());
    // 4 2 0 0 and 0 0 2 4 are one polytype, listed once.
    EXPECT_EQ(ranking.best[0].members, (Sequences{{0, 0, 2, 4}}));
    EXPECT_EQ(ranking.best[0].moreMembers, 0u);

    const auto failing = [](const auto& visit) {
        visit(std::vector{0, 0, 2, 4});
        throw std::runtime_error("the candidates cannot be read");
    };
    EXPECT_THROW(rankCandidates(pattern, failing, {}), std::runtime_error);
    const auto tooShort = [](const auto& visit) { visit(std::vector{2, 4}); };
    EXPECT_THROW(rankCandidates(pattern, tooShort, {}), std::invalid_argument);
    EXPECT_THROW(rankPolytypes(ObservedPattern(4, {}), {}), std::invalid_argument);

    // A progress that throws (as Ctrl-C does in Python) stops the threads
    // that list and score, and its fault passes on.
    const ObservedPattern nine(9, synthetic({0, 1, 3, 0, 5, 2, 1, 0, 0}, random));
    const auto interrupted = [](std::uint64_t) { throw std::runtime_error("interrupted"); };
    EXPECT_THROW(rankPolytypes(nine, {.threads = 2, .progress = interrupted}), std::runtime_error);
}

}  // namespace
}  // namespace kerv
