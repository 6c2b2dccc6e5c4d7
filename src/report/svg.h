// Pictures of an analysis as SVG, and an overview page of a run.
//
// One picture per reported pass: a header (title, N, RTW symbols, space
// group, class and subfamily, setting), a strip of arrows that draws the
// stacking (one per layer, pointing along its orientation), and one bar
// diagram per PID row that the table shows, along L = 0..N-1, every row on
// the same vertical scale. Bar heights are the PID values as the table
// prints them, rounded to four decimals.
//
// The header gives the classic space-group symbol as the report prints it
// and, when the ideal structure has another space group, that one beside it
// with real subscripts and overbars (P3₁12); the rows are labelled with
// barred negative indices (0 2̄ L), the value axes with |G|.
//
// The renderers do no input or output: they return the text of the files,
// the same bytes for the same input.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kerv/analysis.h"
#include "report/text.h"  // titleText
#include "report/xml_writer.h"  // xmlEscaped

namespace kerv {

// What the overview page shows of a picture.
struct PictureSummary {
    std::string fileName;        // e.g. "0002-2M1.svg"
    std::string title;           // as text (titleText)
    int polytypeNumber = 0;
    int pass = 1;                // 1..passCount
    int passCount = 1;
    int layers = 0;
    std::string spaceGroup;      // the classic symbol, e.g. "C2/c"
    // The space group of the ideal structure in the pictures' form, e.g.
    // "P3₁12 (No. 151)", when the classic symbol names another; else empty.
    std::string idealSpaceGroup;
    std::string classification;  // e.g. "Class a, Subfamily A polytype"
    int width = 0;               // size of the picture in pixels
    int height = 0;
};

struct Picture {
    PictureSummary summary;
    std::string svg;  // the whole file, UTF-8
};

// The pictures of a record, one per pass; none when its symbols do not close.
// `title` is the record's title as read (bytes, trailing blanks allowed).
std::vector<Picture> pictures(std::string_view title, const Analysis& analysis, int polytypeNumber);

// The overview page of a run (overview_page.cpp): a grid of its pictures, each linked to its
// file, with title, polytype number, N, space group and class. Plain HTML
// with its style inside: no scripts, nothing fetched from elsewhere.
std::string overviewPage(std::span<const PictureSummary> pictures);

// A plain-text Hermann-Mauguin symbol ("P3_112", "P-3m1", or classic as
// "P3(1)12") as every picture writes it, with subscript digits and combining
// overlines: "P3₁12", "P3̄m1". Text around it ("(No. 151)") is kept.
std::string pictureSymbol(std::string_view symbol);

// The file name of the picture of pass `pass` (1..3): the polytype number in
// four digits or more, then the title reduced to ASCII letters, digits and
// '-' (every other run of characters becomes one '-'), then "-pass2" or
// "-pass3" for a later pass, and ".svg". E.g. "0002-2M1.svg".
std::string pictureFileName(std::string_view title, int polytypeNumber, int pass);


}  // namespace kerv
