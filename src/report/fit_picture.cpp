#include "report/xml_writer.h"
#include "report/fit_picture.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <initializer_list>
#include <numeric>
#include <string_view>
#include <utility>
#include <vector>

#include "report/svg.h"

namespace kerv {

using svg::Attribute;
using svg::Attributes;
using svg::XmlWriter;
using svg::fixed4;
using svg::number;

namespace {


// An intensity with four significant digits: 708.1, 0.02, 1.234e+04.
std::string intensity(double value) {
    char text[64];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 4);
    return ec == std::errc{} ? std::string(text, end) : "?";
}



// Sizes in pixels.
constexpr int pictureWidth = 900;
constexpr double margin = 20;
constexpr double lineHeight = 19;
constexpr double plotLeft = 90;
constexpr double plotWidth = 780;
constexpr double plotHeight = 120;
constexpr double panelHeight = plotHeight + 58;  // the row's name above, the ζ labels below

constexpr std::string_view observedColour = "#444";
constexpr std::string_view quietColour = "#666";
constexpr std::string_view axisColour = "#999";
// One per group, with a marker shape each: circle, square, diamond.
constexpr std::array<std::string_view, 3> groupColours = {"#c0392b", "#2471a3", "#1e8449"};

std::string_view radiationWord(Radiation radiation) { return radiation == Radiation::XRay ? "X-ray" : "electron"; }

std::string symbols(const std::vector<int>& rtw) {
    std::string text;
    for (const int s : rtw) {
        if (!text.empty()) text += ' ';
        text += std::to_string(s);
    }
    return text;
}

// A round step between ticks for `span` units, about `ticks` of them.
double tickStep(double span, int ticks) {
    const double raw = span / ticks;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (const double m : {1.0, 2.0, 2.5, 5.0, 10.0}) {
        if (m * power >= raw) return m * power;
    }
    return 10 * power;
}

// One observed row: the indices of its observations into usedObservations().
struct Panel {
    ReciprocalRow row;
    std::vector<std::size_t> observations;  // by ζ
};

// Domains and polytypes below half a percent are not drawn.
constexpr double minimumShare = 0.005;

std::string percent(double fraction) { return std::to_string(static_cast<int>(std::lround(100 * fraction))) + "%"; }

// What the picture draws of a group or an intergrowth: one line in the
// legend and markers joined by a line in every panel, and its shares (of
// twin domains or of intergrown polytypes) dashed, with a line of their own
// in the legend.
struct Entry {
    std::string name;  // "rank 2", "intergrowth"
    double r1 = 0;
    std::string rtw;   // "2 4 (and 1 more)", "0 0 (60%) + 2 4 (40%)"
    InPlane stagger;
    const std::vector<double>* calculated = nullptr;  // at the used observations
    std::vector<std::vector<double>> shares;
    std::string sharesWords;  // "its twin domains' shares, dashed: 0° 70%, 120° 30%"
};

Entry groupEntry(const RankedGroup& group, const LayerFit& fit, const TwinFit* twins) {
    Entry entry;
    entry.name = "rank " + std::to_string(group.rank);
    entry.r1 = group.r1;
    entry.rtw = symbols(group.members.front());
    const std::uint64_t others = group.members.size() - 1 + group.moreMembers;
    if (others != 0) entry.rtw += " (and " + std::to_string(others) + " more)";
    entry.stagger = group.stagger ? *group.stagger : fit.stagger;
    entry.calculated = &fit.calculated;
    if (twins && twins->placed && twins->significant) {
        std::string shares;
        for (const TwinDomain& domain : twins->domains) {
            if (domain.fraction < minimumShare) continue;
            entry.shares.push_back(domain.calculated);
            if (!shares.empty()) shares += ", ";
            for (std::size_t t = 0; t < domain.turns.size(); ++t) {
                shares += (t == 0 ? "" : " and ") + std::to_string(60 * domain.turns[t]) + "°";
            }
            shares += " " + percent(domain.fraction);
        }
        entry.sharesWords = "its twin domains' shares, dashed: " + shares;
    }
    return entry;
}

Entry intergrowthEntry(const PicturedIntergrowth& pair, std::vector<double>& sum) {
    Entry entry;
    entry.name = "intergrowth";
    entry.r1 = pair.r1;
    entry.rtw = symbols(pair.first) + " (" + percent(pair.fraction) + ") + " + symbols(pair.second) + " (" +
                percent(1 - pair.fraction) + ")";
    entry.stagger = pair.shares.stagger;
    sum = pair.shares.first;
    for (std::size_t i = 0; i < sum.size(); ++i) sum[i] += pair.shares.second[i];
    entry.calculated = &sum;
    std::string shares;
    struct Part {
        const std::vector<int>& rtw;
        double fraction;
        const std::vector<double>& share;
    };
    for (const Part& part : {Part{pair.first, pair.fraction, pair.shares.first},
                             Part{pair.second, 1 - pair.fraction, pair.shares.second}}) {
        if (part.fraction < minimumShare) continue;
        entry.shares.push_back(part.share);
        if (!shares.empty()) shares += ", ";
        shares += symbols(part.rtw) + " " + percent(part.fraction);
    }
    entry.sharesWords = "its polytypes' shares, dashed: " + shares;
    return entry;
}

class FitPictureWriter {
public:
    FitPictureWriter(const LayerPattern& pattern, std::span<const RankedGroup> groups, std::span<const LayerFit> fits,
                     const FitPictureCaption& caption, std::span<const TwinFit> twins,
                     std::span<const PicturedIntergrowth> intergrowths)
        : pattern_(pattern), caption_(caption), sums_(intergrowths.size()) {
        for (std::size_t g = 0; g < groups.size(); ++g) {
            entries_.push_back(groupEntry(groups[g], fits[g], g < twins.size() ? &twins[g] : nullptr));
        }
        for (std::size_t m = 0; m < intergrowths.size(); ++m) {
            entries_.push_back(intergrowthEntry(intergrowths[m], sums_[m]));
        }
    }

    std::string render() {
        header();
        legend();
        for (const Panel& panel : panels()) drawPanel(panel);
        const int height = static_cast<int>(y_ + margin);

        XmlWriter svg;
        svg.openSvg(pictureWidth, height);
        svg.text("title", {}, "Observed and calculated intensities of " + observedName());
        svg.leaf("rect", {{"width", pictureWidth}, {"height", height}, {"fill", "#fff"}});
        svg.markup(body_.take());
        svg.close();
        return svg.take();
    }

private:
    std::string observedName() const {
        const std::string name = titleText(caption_.observed);
        return name.empty() ? "the observations" : name;
    }

    void header() {
        y_ += lineHeight + 4;
        body_.text("text", {{"x", margin}, {"y", y_}, {"font-size", 16}, {"font-weight", "bold"}},
                   "Observed and calculated intensities along the rows");
        y_ += lineHeight;
        body_.text("text", {{"x", margin}, {"y", y_}, {"fill", quietColour}}, observedName());
        y_ += lineHeight;
        const std::string line = std::to_string(pattern_.layers()) + " layers, layer " +
                           pattern_.layer().name + ", " + std::string(radiationWord(pattern_.options().radiation)) +
                           " scattering factors, " +
                           (caption_.envelope ? "a scale and an envelope exp(−B ζ²) per row" : "one scale per row");
        body_.text("text", {{"x", margin}, {"y", y_}, {"fill", quietColour}}, line);
    }

    // A group's marker at (x, y).
    void marker(std::size_t group, double x, double y, const std::string& tooltip) {
        const std::string_view colour = groupColours[group % groupColours.size()];
        switch (group % 3) {
            case 0:
                body_.titled("circle", {{"cx", x}, {"cy", y}, {"r", 3.5}, {"fill", "#fff"}, {"stroke", colour},
                                        {"stroke-width", 1.5}},
                             tooltip);
                break;
            case 1:
                body_.titled("rect", {{"x", x - 3}, {"y", y - 3}, {"width", 6}, {"height", 6}, {"fill", "#fff"},
                                      {"stroke", colour}, {"stroke-width", 1.5}},
                             tooltip);
                break;
            default:
                body_.titled("path", {{"d", "M" + number(x) + "," + number(y - 4) + "l4,4l-4,4l-4,-4z"}, {"fill", "#fff"},
                                      {"stroke", colour}, {"stroke-width", 1.5}},
                             tooltip);
                break;
        }
    }

    void legend() {
        y_ += 10;
        body_.open("g", {{"class", "legend"}});
        y_ += lineHeight;
        body_.leaf("line", {{"x1", margin + 8}, {"y1", y_ + 2}, {"x2", margin + 8}, {"y2", y_ - 11},
                            {"stroke", observedColour}, {"stroke-width", 1.5}});
        body_.leaf("circle", {{"cx", margin + 8}, {"cy", y_ - 11}, {"r", 2.5}, {"fill", observedColour}});
        body_.text("text", {{"x", margin + 30}, {"y", y_}}, "observed, with sigma where given");
        for (std::size_t g = 0; g < entries_.size(); ++g) {
            const Entry& entry = entries_[g];
            y_ += lineHeight;
            body_.leaf("line", {{"x1", margin}, {"y1", y_ - 4}, {"x2", margin + 16}, {"y2", y_ - 4},
                                {"stroke", groupColours[g % groupColours.size()]}, {"stroke-width", 1.5}});
            marker(g, margin + 8, y_ - 4, entry.name);
            body_.open("text", {{"x", margin + 30}, {"y", y_}});
            body_.text("tspan", {}, entry.name);
            // R1 and RTW in their columns, or after a name too long for them
            // ("intergrowth").
            const bool longName = entry.name.size() > 8;
            body_.text("tspan", {longName ? Attribute{"dx", 12} : Attribute{"x", margin + 95}}, "R1 " + fixed4(entry.r1));
            body_.text("tspan", {longName ? Attribute{"dx", 18} : Attribute{"x", margin + 185}}, "RTW " + entry.rtw);
            body_.text("tspan", {{"dx", 18}}, "stagger " + fixed4(entry.stagger.x) + " " + fixed4(entry.stagger.y));
            body_.close();
            if (!entry.sharesWords.empty()) {
                y_ += lineHeight;
                body_.leaf("line", {{"x1", margin}, {"y1", y_ - 4}, {"x2", margin + 16}, {"y2", y_ - 4},
                                    {"stroke", groupColours[g % groupColours.size()]}, {"stroke-width", 1},
                                    {"stroke-dasharray", "4,3"}});
                body_.text("text", {{"x", margin + 30}, {"y", y_}, {"fill", quietColour}}, entry.sharesWords);
            }
        }
        body_.close();
        y_ += 8;
    }

    std::vector<Panel> panels() const {
        const std::vector<Observation>& used = pattern_.usedObservations();
        std::vector<Panel> panels;
        for (std::size_t i = 0; i < used.size(); ++i) {
            auto found = std::find_if(panels.begin(), panels.end(), [&](const Panel& p) { return p.row == used[i].row; });
            if (found == panels.end()) found = panels.insert(panels.end(), Panel{used[i].row, {}});
            found->observations.push_back(i);
        }
        for (Panel& panel : panels) {
            std::stable_sort(panel.observations.begin(), panel.observations.end(),
                             [&](std::size_t a, std::size_t b) { return used[a].l < used[b].l; });
        }
        return panels;
    }

    void drawPanel(const Panel& panel) {
        const std::vector<Observation>& used = pattern_.usedObservations();
        const double n = pattern_.layers();
        // The ranges of ζ and of the intensities shown.
        double zetaLow = used[panel.observations.front()].l / n;
        double zetaHigh = used[panel.observations.back()].l / n;
        double low = 0;
        double high = 0;
        for (const std::size_t i : panel.observations) {
            const Observation& o = used[i];
            low = std::min(low, o.intensity - o.sigma);
            high = std::max(high, o.intensity + o.sigma);
            for (const Entry& entry : entries_) {
                const double value = (*entry.calculated)[i];
                if (std::isfinite(value)) {
                    low = std::min(low, value);
                    high = std::max(high, value);
                }
            }
        }
        const double pad = std::max(0.05 * (zetaHigh - zetaLow), 0.25);
        zetaLow -= pad;
        zetaHigh += pad;
        if (!(high > low)) high = low + 1;
        // Ticks at multiples of a round step, 0 among them; the frame ends at
        // the tick above the largest value and a fifth of a step below the
        // smallest.
        const double step = tickStep(high - low, 4);
        high = std::ceil(high / step) * step;
        low = std::floor(low / (step / 5)) * (step / 5);

        const double top = y_ + 26;
        const auto x = [&](double zeta) { return plotLeft + (zeta - zetaLow) / (zetaHigh - zetaLow) * plotWidth; };
        const auto y = [&](double value) { return top + (high - value) / (high - low) * plotHeight; };

        const std::string rowName = std::to_string(panel.row.h) + " " + std::to_string(panel.row.k);
        body_.open("g", {{"class", "row"}});
        body_.text("text", {{"x", margin}, {"y", y_ + 16}, {"font-weight", "bold"}}, "row " + rowName);
        body_.text("text", {{"x", margin + 70}, {"y", y_ + 16}, {"fill", quietColour}},
                   std::to_string(panel.observations.size()) + " reflections");
        // The frame, the zero line, the intensity and ζ ticks.
        body_.leaf("rect", {{"x", plotLeft}, {"y", top}, {"width", plotWidth}, {"height", plotHeight}, {"fill", "none"},
                            {"stroke", axisColour}});
        if (low < 0) {
            body_.leaf("line", {{"x1", plotLeft}, {"y1", y(0)}, {"x2", plotLeft + plotWidth}, {"y2", y(0)},
                                {"stroke", axisColour}, {"stroke-dasharray", "3,3"}});
        }
        for (double v = std::ceil(low / step - 1e-9) * step; v <= high + step / 2; v += step) {
            body_.leaf("line", {{"x1", plotLeft - 4}, {"y1", y(v)}, {"x2", plotLeft}, {"y2", y(v)}, {"stroke", axisColour}});
            body_.text("text", {{"x", plotLeft - 7}, {"y", y(v) + 4}, {"text-anchor", "end"}, {"font-size", 11},
                                {"fill", quietColour}},
                       intensity(std::abs(v) < step / 1e6 ? 0 : v));
        }
        const double zetaStep = tickStep(zetaHigh - zetaLow, 10);
        for (double z = std::ceil(zetaLow / zetaStep) * zetaStep; z <= zetaHigh; z += zetaStep) {
            body_.leaf("line", {{"x1", x(z)}, {"y1", top + plotHeight}, {"x2", x(z)}, {"y2", top + plotHeight + 4},
                                {"stroke", axisColour}});
            body_.text("text", {{"x", x(z)}, {"y", top + plotHeight + 16}, {"text-anchor", "middle"}, {"font-size", 11},
                                {"fill", quietColour}},
                       number(std::abs(z) < zetaStep / 1e6 ? 0 : z, 2));
        }
        body_.text("text", {{"x", plotLeft + plotWidth}, {"y", top + plotHeight + 30}, {"text-anchor", "end"},
                            {"fill", quietColour}},
                   "ζ");

        // The observed intensities: sticks from zero, σ as a bar with caps.
        for (const std::size_t i : panel.observations) {
            const Observation& o = used[i];
            const double at = x(o.l / n);
            body_.leaf("line", {{"x1", at}, {"y1", y(0)}, {"x2", at}, {"y2", y(o.intensity)}, {"stroke", observedColour},
                                {"stroke-width", 1.5}});
            if (o.sigma > 0) {
                body_.leaf("path", {{"d", "M" + number(at - 3) + "," + number(y(o.intensity - o.sigma)) + "h6M" +
                                              number(at - 3) + "," + number(y(o.intensity + o.sigma)) + "h6M" +
                                              number(at) + "," + number(y(o.intensity - o.sigma)) + "V" +
                                              number(y(o.intensity + o.sigma))},
                                    {"stroke", observedColour}, {"fill", "none"}});
            }
            std::string tooltip = "ζ " + fixed4(o.l / n) + ": I " + intensity(o.intensity);
            if (o.sigma > 0) tooltip += " (sigma " + intensity(o.sigma) + ")";
            body_.titled("circle", {{"cx", at}, {"cy", y(o.intensity)}, {"r", 2.5}, {"fill", observedColour}}, tooltip);
        }

        // The calculated intensities of each group, a little apart so that
        // equal values stay visible.
        for (std::size_t g = 0; g < entries_.size(); ++g) {
            const Entry& entry = entries_[g];
            const std::vector<double>& calculated = *entry.calculated;
            const double shift = (static_cast<double>(g) - (static_cast<double>(entries_.size()) - 1) / 2) * 4;
            std::string points;
            for (const std::size_t i : panel.observations) {
                if (!std::isfinite(calculated[i])) continue;
                if (!points.empty()) points += ' ';
                points += number(x(used[i].l / n) + shift);
                points += ',';
                points += number(y(calculated[i]));
            }
            body_.leaf("polyline", {{"points", points}, {"fill", "none"}, {"stroke", groupColours[g % groupColours.size()]},
                                    {"stroke-width", 1.2}, {"stroke-opacity", 0.7}});
            for (const std::size_t i : panel.observations) {
                const double value = calculated[i];
                if (!std::isfinite(value)) continue;
                marker(g, x(used[i].l / n) + shift, y(value),
                       entry.name + ", ζ " + fixed4(used[i].l / n) + ": calculated " + intensity(value));
            }
            // Each share, dashed.
            for (const std::vector<double>& share : entry.shares) {
                std::string line;
                for (const std::size_t i : panel.observations) {
                    if (!line.empty()) line += ' ';
                    line += number(x(used[i].l / n) + shift) + "," + number(y(share[i]));
                }
                body_.leaf("polyline", {{"class", "domain"}, {"points", line}, {"fill", "none"},
                                        {"stroke", groupColours[g % groupColours.size()]}, {"stroke-width", 1},
                                        {"stroke-dasharray", "4,3"}});
            }
        }
        body_.close();
        y_ += panelHeight;
    }

    const LayerPattern& pattern_;
    const FitPictureCaption& caption_;
    std::vector<std::vector<double>> sums_;  // the calculated intensities of each intergrowth
    std::vector<Entry> entries_;             // the groups, then the intergrowths
    XmlWriter body_;
    double y_ = margin;
};

}  // namespace

std::string fitPicture(const LayerPattern& pattern, std::span<const RankedGroup> groups, std::span<const LayerFit> fits,
                       const FitPictureCaption& caption, std::span<const TwinFit> twins,
                       std::span<const PicturedIntergrowth> intergrowths) {
    if (groups.size() != fits.size()) throw std::invalid_argument("fitPicture: one fit per group");
    for (std::size_t g = 0; g < groups.size(); ++g) {
        if (groups[g].members.empty()) throw std::invalid_argument("fitPicture: a group without members");
        if (fits[g].calculated.size() != pattern.usedObservations().size()) {
            throw std::invalid_argument("fitPicture: a fit of other observations");
        }
    }
    for (std::size_t g = 0; g < twins.size(); ++g) {
        for (const TwinDomain& domain : twins[g].domains) {
            if (twins[g].placed && domain.calculated.size() != pattern.usedObservations().size()) {
                throw std::invalid_argument("fitPicture: twins of other observations");
            }
        }
    }
    for (const PicturedIntergrowth& pair : intergrowths) {
        if (!pair.shares.placed || pair.shares.first.size() != pattern.usedObservations().size() ||
            pair.shares.second.size() != pattern.usedObservations().size()) {
            throw std::invalid_argument("fitPicture: an intergrowth of other observations");
        }
    }
    return FitPictureWriter(pattern, groups, fits, caption, twins, intergrowths).render();
}

}  // namespace kerv
