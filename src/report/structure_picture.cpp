/*
 * Draws one period of a stacked structure as an SVG picture, projected along y. Each atom becomes
 * several discs in Cartesian Å, which are sorted by depth and measured for the extent of the
 * drawing; only then are the scale and origin set with which x() and z() turn Å into pixels. The
 * drawing is collected in `body_`, while `y_` and `legendBottom_` record the heights reached by
 * the header and the legend. The outer element needs the final width and height, so it is written
 * last and takes in the collected markup.
 */
#include "report/xml_writer.h"
#include "report/structure_picture.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <initializer_list>
#include <map>
#include <stdexcept>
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




// Sizes in pixels.
constexpr double margin = 20;
constexpr double lineHeight = 19;
constexpr double labelWidth = 70;    // the layers' numbers, left of the structure
constexpr double legendWidth = 120;  // right of the structure
constexpr double minimumWidth = 720;

constexpr std::string_view quietColour = "#666";
constexpr std::string_view cellColour = "#333";
constexpr double fadedOpacity = 0.3;

// How an element is drawn: its colour, the radius of its disc (Å) and its
// place in the legend.
struct Look {
    std::string_view colour;
    double radius;
    int order;
};

Look lookOf(const std::string& element) {
    static const std::map<std::string, Look, std::less<>> looks = {
        // interlayer cations: large
        {"K", {"#8e44ad", 0.85, 0}},
        {"Na", {"#d35400", 0.85, 1}},
        {"Ca", {"#16a085", 0.85, 2}},
        {"Ba", {"#6c3483", 0.85, 3}},
        {"Rb", {"#7d3c98", 0.85, 4}},
        {"Cs", {"#4a235a", 0.85, 5}},
        // cations of the tetrahedra and octahedra: medium
        {"Si", {"#2471a3", 0.5, 10}},
        {"Al", {"#85929e", 0.5, 11}},
        {"Mg", {"#1e8449", 0.5, 12}},
        {"Fe", {"#a04000", 0.5, 13}},
        {"Li", {"#5dade2", 0.5, 14}},
        {"Ti", {"#515a5a", 0.5, 15}},
        {"Mn", {"#b03a2e", 0.5, 16}},
        // anions: small
        {"O", {"#e74c3c", 0.32, 30}},
        {"F", {"#d4ac0d", 0.32, 31}},
        {"Cl", {"#58d68d", 0.32, 32}},
        {"H", {"#bbbbbb", 0.2, 40}},
    };
    // An element not in the table gets a grey disc of medium size and the order 20, which places
    // it in the legend after the listed cations (up to 16) and before the anions (from 30).
    const auto found = looks.find(element);
    return found != looks.end() ? found->second : Look{"#555555", 0.5, 20};
}

std::string symbols(const std::vector<int>& rtw) {
    std::string text;
    for (const int s : rtw) {
        if (!text.empty()) text += ' ';
        text += std::to_string(s);
    }
    return text;
}

using Vector = std::array<double, 3>;

// A disc to draw: an atom of the period or one of its faded neighbours.
struct Disc {
    std::size_t atom;
    Vector at;  // Cartesian, Å
    bool faded;
};

// Keeps references, so the structure and the caption must outlive it. One object makes one
// picture: `y_` moves down during render() and is not set back.
class StructurePictureWriter {
public:
    StructurePictureWriter(const PolytypeStructure& structure, const StructurePictureCaption& caption)
        : structure_(structure), caption_(caption) {}

    std::string render() {
        const CellVectors& cell = structure_.cell;
        // Both counts are at least 1 because the layers' heights and numbers are found by dividing
        // by them. The atoms must come layer by layer, equally many in each: with 84 atoms in 2
        // layers there are 42 per layer, so index 41 belongs to layer 1 and index 42 to layer 2.
        const std::size_t layers = std::max<std::size_t>(structure_.rtw.size(), 1);
        const std::size_t perLayer = std::max<std::size_t>(structure_.atoms.size() / layers, 1);

        // The discs: every atom of the cell, and faded, its images one cell
        // along −a and +a and the atoms on the base of the cell again at its top.
        std::vector<Disc> discs;
        // An atom gives three discs, or six near the base: one at height 0.01 appears again at
        // 1.01, and those three are all faded, the unshifted one too.
        for (std::size_t i = 0; i < structure_.atoms.size(); ++i) {
            const std::array<double, 3>& f = structure_.atoms[i].position;
            for (const int shift : {0, -1, 1}) discs.push_back({i, cartesian({f[0] + shift, f[1], f[2]}), shift != 0});
            if (f[2] < 0.02) {
                for (const int shift : {0, -1, 1}) discs.push_back({i, cartesian({f[0] + shift, f[1], f[2] + 1}), true});
            }
        }
        // The far side first: the viewer looks along +y. Of two elements
        // sharing a site (Si and Al of a tetrahedron) the one of the larger
        // occupancy is drawn on top.
        std::stable_sort(discs.begin(), discs.end(), [&](const Disc& a, const Disc& b) {
            // Si at 0.75 and Al at 0.25 on one site have the same y, so Al is drawn first and Si
            // covers it. Where the occupancies are equal too, the stable sort keeps the order of
            // the atoms.
            if (a.at[1] != b.at[1]) return a.at[1] > b.at[1];
            return structure_.atoms[a.atom].occupancy < structure_.atoms[b.atom].occupancy;
        });

        // The extent of the drawing in Å: the discs and the cell outline.
        const std::array<Vector, 4> corners = {Vector{0, 0, 0}, cell[0], plus(cell[0], cell[2]), cell[2]};
        double xLow = 0, xHigh = 0, zLow = 0, zHigh = 0;
        for (const Vector& c : corners) {
            xLow = std::min(xLow, c[0]), xHigh = std::max(xHigh, c[0]);
            zLow = std::min(zLow, c[2]), zHigh = std::max(zHigh, c[2]);
        }
        for (const Disc& d : discs) {
            const double r = lookOf(structure_.atoms[d.atom].element).radius;
            xLow = std::min(xLow, d.at[0] - r), xHigh = std::max(xHigh, d.at[0] + r);
            zLow = std::min(zLow, d.at[2] - r), zHigh = std::max(zHigh, d.at[2] + r);
        }
        // Pixels per Å: large for a few layers, smaller for many.
        scale_ = std::clamp(900 / cell[2][2], 6.0, 30.0);

        // Comes before the plot is placed because it moves `y_`, by one line more when the layer
        // has a source: `plotTop` is 97 without a source and 116 with one.
        header();
        const double plotLeft = margin + labelWidth;
        const double plotTop = y_ + 16;
        // Chosen so that x(xLow) is `plotLeft` and, with `top_`, z(zHigh) is `plotTop`. Both must
        // be set before anything calls x() or z().
        left_ = plotLeft - xLow * scale_;
        top_ = plotTop + zHigh * scale_;
        const double plotRight = plotLeft + (xHigh - xLow) * scale_;
        const double plotBottom = plotTop + (zHigh - zLow) * scale_;

        // The atoms.
        body_.open("g", {{"class", "neighbours"}, {"fill-opacity", fadedOpacity}, {"stroke-opacity", fadedOpacity}});
        // Later elements cover earlier ones in SVG, so the neighbours go first and lie under the
        // period's own atoms whatever their depth; the order by depth holds within each of the two
        // groups.
        for (const Disc& d : discs) {
            if (d.faded) disc(d, perLayer);
        }
        body_.close();
        body_.open("g", {{"class", "atoms"}});
        for (const Disc& d : discs) {
            if (!d.faded) disc(d, perLayer);
        }
        body_.close();

        // The cell outline: a, then c.
        std::string points;
        // The corners run round the outline as 0, a, a + c, c, and the polygon closes itself.
        for (const Vector& c : corners) {
            if (!points.empty()) points += ' ';
            points += number(x(c[0]), 2) + ',' + number(z(c[2]), 2);
        }
        body_.leaf("polygon", {{"class", "cell"}, {"points", points}, {"fill", "none"}, {"stroke", cellColour},
                               {"stroke-width", 1.5}});
        body_.text("text", {{"x", x(cell[0][0]) + 4}, {"y", z(0) + 14}, {"fill", cellColour}}, "a");
        body_.text("text", {{"x", x(cell[2][0]) + 4}, {"y", z(cell[2][2]) - 4}, {"fill", cellColour}}, "c");

        // The layers' numbers, at the middle of each layer's height.
        body_.open("g", {{"class", "layers"}, {"fill", quietColour}});
        for (std::size_t j = 0; j < layers; ++j) {
            // Takes the layers as equally high: of two, the first has its middle at a quarter of
            // the cell's height. Layer 1 stands lowest in the picture.
            const double middle = (static_cast<double>(j) + 0.5) / static_cast<double>(layers) * cell[2][2];
            body_.text("text", {{"x", margin}, {"y", z(middle) + 4}}, "layer " + std::to_string(j + 1));
        }
        body_.close();

        // Must run before the height is worked out, as it sets `legendBottom_`, which can lie
        // below the plot when there are few layers.
        legend(plotRight + 30, plotTop);

        const int width = static_cast<int>(std::ceil(std::max(plotRight + 30 + legendWidth, minimumWidth)));
        const int height = static_cast<int>(std::ceil(std::max(plotBottom, legendBottom_) + margin));
        XmlWriter svg;
        svg.openSvg(width, height);
        svg.text("title", {}, "The stacking of " + name() + " projected along b");
        svg.leaf("rect", {{"width", width}, {"height", height}, {"fill", "#fff"}});
        svg.markup(body_.take());
        svg.close();
        return svg.take();
    }

private:
    // The rows of the cell are its vectors, so this is f[0] a + f[1] b + f[2] c; fractions outside
    // 0 to 1 give places in the neighbouring cells.
    Vector cartesian(const Vector& f) const {
        Vector r{};
        for (std::size_t k = 0; k < 3; ++k) {
            for (std::size_t axis = 0; axis < 3; ++axis) r[k] += f[axis] * structure_.cell[axis][k];
        }
        return r;
    }
    static Vector plus(const Vector& a, const Vector& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
    double x(double angstrom) const { return left_ + angstrom * scale_; }
    // Subtracts because y grows downwards in SVG while c* points up.
    double z(double angstrom) const { return top_ - angstrom * scale_; }

    // The symbols are not said twice: the title "RTW 6" stands alone, while "1M" becomes "1M (RTW
    // 6)".
    std::string name() const {
        const std::string title = titleText(caption_.title);
        const std::string rtw = "RTW " + symbols(structure_.rtw);
        return title.empty() || title == rtw ? rtw : title + " (" + rtw + ")";
    }

    void header() {
        y_ += lineHeight + 4;
        body_.text("text", {{"x", margin}, {"y", y_}, {"font-size", 16}, {"font-weight", "bold"}}, name());
        y_ += lineHeight;
        std::string line = "the " + structure_.layerName + " layer";
        line += caption_.spaceGroup.empty() ? ", space group not found"
                                            : ", space group " + pictureSymbol(caption_.spaceGroup);
        body_.text("text", {{"x", margin}, {"y", y_}}, line);
        if (!structure_.layerSource.empty()) {
            y_ += lineHeight;
            body_.text("text", {{"x", margin}, {"y", y_}, {"fill", quietColour}}, structure_.layerSource);
        }
        y_ += lineHeight;
        const std::size_t n = structure_.rtw.size();
        body_.text("text", {{"x", margin}, {"y", y_}, {"fill", quietColour}},
                   "projected along b: a across, c* up; one period of " + std::to_string(n) +
                       (n == 1 ? " layer" : " layers") + ", stagger " + fixed4(structure_.stagger.x) + " " +
                       fixed4(structure_.stagger.y) + "; the neighbouring cells faded");
    }

    // The layer and coordinates in the tooltip are those of the atom in the period, for its faded
    // images too. The radius is at least 1.5 pixels: at 6 pixels per Å, H would otherwise get 1.2.
    void disc(const Disc& d, std::size_t perLayer) {
        const CrystalAtom& atom = structure_.atoms[d.atom];
        const Look look = lookOf(atom.element);
        std::string tooltip = atom.element + ", layer " + std::to_string(d.atom / perLayer + 1) + ": " +
                              fixed4(atom.position[0]) + " " + fixed4(atom.position[1]) + " " +
                              fixed4(atom.position[2]);
        if (atom.occupancy != 1) tooltip += ", occupancy " + fixed4(atom.occupancy);
        body_.titled("circle",
                     {{"cx", number(x(d.at[0]), 2)}, {"cy", number(z(d.at[2]), 2)},
                      {"r", number(std::max(look.radius * scale_, 1.5), 2)}, {"fill", look.colour},
                      {"stroke", "#222"}, {"stroke-width", 0.6}},
                     tooltip);
    }

    void legend(double left, double top) {
        std::vector<std::string> elements;
        for (const CrystalAtom& atom : structure_.atoms) {
            if (std::find(elements.begin(), elements.end(), atom.element) == elements.end()) {
                elements.push_back(atom.element);
            }
        }
        // Elements not in the table share one order, and the stable sort leaves them as they first
        // appear among the atoms.
        std::stable_sort(elements.begin(), elements.end(), [](const std::string& a, const std::string& b) {
            return lookOf(a).order < lookOf(b).order;
        });
        body_.open("g", {{"class", "legend"}});
        double y = top + 12;
        for (const std::string& element : elements) {
            const Look look = lookOf(element);
            // A fixed 12 pixels per Å, independent of `scale_`, keeps the legend the same size for
            // any number of layers: K gets 10.2, O 3.84.
            const double r = std::max(look.radius * 12, 2.0);
            body_.leaf("circle", {{"cx", left + 11}, {"cy", y}, {"r", r}, {"fill", look.colour}, {"stroke", "#222"},
                                  {"stroke-width", 0.6}});
            body_.text("text", {{"x", left + 30}, {"y", y + 4}}, element);
            y += 26;
        }
        body_.close();
        legendBottom_ = y;
    }

    const PolytypeStructure& structure_;
    const StructurePictureCaption& caption_;
    XmlWriter body_;
    double y_ = margin;
    // Pixels per Å. render() divides 900 by the height of the cell and clamps the result to 6 to
    // 30: 10 Å gives 30, 40 Å gives 22.5 and 200 Å gives 6.
    double scale_ = 30;
    double left_ = 0;
    double top_ = 0;
    double legendBottom_ = 0;
};

}  // namespace

std::string structurePicture(const PolytypeStructure& structure, const StructurePictureCaption& caption) {
    if (structure.atoms.empty()) throw std::invalid_argument("structurePicture: a structure without atoms");
    // Written as !(x > 0) so that NaN is refused as well as zero and negative values. The scale is
    // found by dividing by cell[2][2], which must therefore be above zero.
    if (!(structure.cell[2][2] > 0) || !(structure.cell[0][0] > 0)) {
        throw std::invalid_argument("structurePicture: a flat cell");
    }
    return StructurePictureWriter(structure, caption).render();
}

}  // namespace kerv
