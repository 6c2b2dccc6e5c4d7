// The overview page of the pictures of a run: a grid of the pictures, each
// linked to its file, with title, polytype number, N, space group and class.
#include <string>
#include <string_view>

#include "report/svg.h"
#include "report/words.h"
#include "report/xml_writer.h"

namespace kerv {

namespace {

using svg::XmlWriter;

// The grid fits as many columns of at least 320px as the window allows, and align-items:start
// keeps a figure with a short caption from being stretched to its neighbour's height.
constexpr std::string_view pageStyle =
    "body{font-family:sans-serif;margin:24px;background:#f4f4f1;color:#222}"
    "h1{font-size:22px;margin:0 0 4px}"
    "p.run{color:#666;margin:0 0 18px}"
    "div.grid{display:grid;grid-template-columns:repeat(auto-fill,minmax(320px,1fr));gap:16px;align-items:start}"
    "figure{margin:0;background:#fff;border:1px solid #d4d4d0;border-radius:4px;padding:10px}"
    "figure img{display:block;width:100%;height:auto}"
    "figcaption{margin-top:8px;font-size:14px;line-height:1.4}"
    "figcaption span{color:#666}";

}  // namespace

// Writes the page from top to bottom through one writer. Each open() needs its close() before
// take(), and the closes at the end of the loop body and of the function carry no names, so a new
// element must bring its own.
std::string overviewPage(std::span<const PictureSummary> pictures) {
    XmlWriter page;
    page.markup("<!DOCTYPE html>\n");
    page.open("html", {{"lang", "en"}});
    page.open("head");
    // Declares the encoding, which the middle dots in the captions depend on.
    page.leaf("meta", {{"charset", "utf-8"}});
    const std::string count =
        std::to_string(pictures.size()) + (pictures.size() == 1 ? " picture" : " pictures");
    page.text("title", {}, "kerv: PID and stacking, " + count);
    // The style holds no character that XML would escape and HTML would not read back.
    page.markup("<style>" + std::string(pageStyle) + "</style>\n");
    page.close();
    page.open("body");
    page.text("h1", {}, "PID and stacking");
    // An empty run still gives a complete page, with this sentence above an empty grid.
    page.text("p", {{"class", "run"}},
              pictures.empty() ? "No polytype was reported."
                               : count + ", one per reported orientation; each links to its SVG file.");
    page.open("div", {{"class", "grid"}});
    for (const PictureSummary& p : pictures) {
        // Used for the alternative text, which needs a name even without a title, e.g. "polytype
        // 12".
        const std::string name = p.title.empty() ? "polytype " + std::to_string(p.polytypeNumber) : p.title;
        page.open("figure");
        page.open("a", {{"href", p.fileName}});
        // Width and height let the browser reserve the space before a lazily loaded picture
        // arrives, so the page does not jump.
        page.leaf("img", {{"src", p.fileName},
                          {"alt", "PID and stacking of " + name},
                          {"width", p.width},
                          {"height", p.height},
                          {"loading", "lazy"}});
        page.close();
        page.open("figcaption");
        page.text("b", {}, p.title.empty() ? "(no title)" : p.title);
        std::string first = " \u00b7 No. " + std::to_string(p.polytypeNumber);
        // The orientation is named only when there are several to tell apart.
        if (p.passCount > 1) {
            first += ", " + std::string(ordinal(p.pass)) + " of " + std::to_string(p.passCount) + " orientations";
        }
        page.text("span", {}, first);
        page.leaf("br", {});
        std::string spaceGroup = p.spaceGroup;
        if (!p.idealSpaceGroup.empty()) spaceGroup += ", ideal structure " + p.idealSpaceGroup;
        page.content("N = " + std::to_string(p.layers) + " \u00b7 " + spaceGroup + " \u00b7 " + p.classification);
        // Ends the caption, then the figure. The link was closed before the caption, so the
        // caption is not part of it.
        page.close();
        page.close();
    }
    // Ends the grid, the body and the html element, in that order.
    page.close();
    page.close();
    page.close();
    return page.take();
}

}  // namespace kerv
