/*
 * Turns an analysed polytype into the sections of the fixed-column text, handing each layout of
 * report/layouts.h a list of values. A record opens with writeRecordHead and continues in
 * writeAnalysis, which runs the section writers once per pass. The section writers keep no state
 * of their own: they read the Analysis and the Pass and append to the Report, so the order of the
 * calls is the order of the text. Long sequences are cut into lines here, 30 symbols, 8 TS symbols
 * or 10 PID columns at a time, while texts are padded to their field before they are handed over.
 */
#include "report/classic_report.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "report/text.h"
#include "report/layouts.h"
#include "report/words.h"

namespace kerv {

namespace {

// Copies the half-open range from first to last; last must not exceed the size, which lineEnd sees
// to for lists of n entries.
std::vector<Value> integers(std::span<const int> values, int first, int last) {
    return {values.begin() + first, values.begin() + last};
}

// The TS symbol's prefix: kind, star and the opening parenthesis.
std::string tsPrefix(const TsSymbol& ts) { return {ts.kind, ts.starred ? '*' : ' ', '('}; }

// The RTW symbols depend on the polytype alone and come from the Analysis, while the Z, OD and TS
// symbols are those of the pass.
void writeSymbols(Report& report, const Analysis& a, const Pass& pass) {
    using namespace layouts::symbols;
    static constexpr std::array<std::string_view, 3> passNames = {"1st ORIENTATION", "2nd ORIENTATION",
                                                                  "3rd ORIENTATION"};
    const int n = a.layers();
    const bool severalPasses = a.passes.size() > 1;
    // 30 symbols to a line, 8 TS symbols to a line
    const int symbolLines = static_cast<int>(static_cast<float>(n) / 30.0f + 0.97f);
    // Truncation after adding 0.95 rounds up, since the smallest remainder is 1/8: 8 layers give
    // 1.95 and one line, 9 give 2.075 and two. The 0.97 above does the same for thirtieths.
    const int tsLines = static_cast<int>(0.125f * static_cast<float>(n) + 0.95f);
    const auto lineEnd = [n](int line, int perLine) { return std::min((line + 1) * perLine, n); };

    if (pass.number == 1) {
        for (int line = 0; line < symbolLines; ++line) {
            report.write(line == 0 ? rtwFirst : continuation, integers(a.rtw, 30 * line, lineEnd(line, 30)));
        }
    }
    // Passes are numbered from 1, and there are names for three of them.
    if (severalPasses) report.write(passBanner, {passNames[static_cast<std::size_t>(pass.number - 1)]});
    for (int line = 0; line < symbolLines; ++line) {
        report.write(line == 0 ? zFirst : continuation, integers(pass.orientations, 30 * line, lineEnd(line, 30)));
        report.write(line == 0 ? odFirst : continuation, integers(pass.odValues, 30 * line, lineEnd(line, 30)));
    }
    // Built in full before any value is made from them, and kept until the function returns, so
    // the strings outlast every write below.
    std::vector<std::string> prefixes;
    for (const TsSymbol& ts : pass.tsSymbols) prefixes.push_back(tsPrefix(ts));
    for (int line = 0; line < tsLines; ++line) {
        std::vector<Value> values;
        for (int i = 8 * line; i < lineEnd(line, 8); ++i) {
            const TsSymbol& ts = pass.tsSymbols[static_cast<std::size_t>(i)];
            // Three values per symbol, so a full line hands over 24.
            values.insert(values.end(), {prefixes[static_cast<std::size_t>(i)], ts.offset.x, ts.offset.y});
        }
        report.write(line == 0 ? tsFirst : tsNext, values);
    }

    const int unit = a.period.offsetDenominator();
    const PolytypeClass polytypeClass = a.polytypeClass();
    // One number is enough for an orthogonal polytype (3) and for series 0 (unit in class A, else
    // 3). Otherwise both are printed, and their order depends on the class: unit first in class A,
    // 3 first in class B.
    if (polytypeClass == PolytypeClass::Orthogonal || a.period.series == 0) {
        report.write(multipleOne, {polytypeClass == PolytypeClass::A ? unit : 3});
    } else if (polytypeClass == PolytypeClass::A) {
        report.write(multipleTwo, {unit, 3});
    } else {
        report.write(multipleTwo, {3, unit});
    }
}

void writeSpaceGroup(Report& report, const Analysis& a) {
    report.write(layouts::symmetry::spaceGroup, {padded(a.spaceGroup, 9)});
}

void writeClassification(Report& report, const Analysis& a) {
    using namespace layouts::classification;
    const std::string subfamily = padded(subfamilyText(a.subfamily), 23);
    // Only classes A and B go on to the series line; an orthogonal polytype returns before it.
    switch (a.polytypeClass()) {
        case PolytypeClass::Orthogonal:
            report.write(orthogonal, {subfamily});
            return;
        case PolytypeClass::A: report.write(classA, {subfamily}); break;
        case PolytypeClass::B: report.write(classB, {subfamily}); break;
    }
    report.write(series, {a.period.series, a.period.subclass, a.period.k});
}

void writePidTable(Report& report, const Analysis& a, const Pass& pass) {
    using namespace layouts::pidTable;
    const int n = a.layers();
    const int rows = a.shownRows();
    const std::string setting = padded(a.setting.text, 27);
    // The power of three appears only when the table shows all its rows, the same condition under
    // which writeEquivalences writes nothing.
    if (rows == pidRowCount) {
        report.write(headerWithPowerOfThree, {a.period.powerOfThree, setting});
    } else {
        report.write(header, {setting});
    }
    // Rounds up to blocks of ten: 10 layers give 1.95 and one block, 11 give 2.05 and two. With 12
    // layers the blocks hold l = 0 to 9, then 10 and 11.
    const int blocks = static_cast<int>(static_cast<float>(n) / 10.0f + 0.95f);
    std::vector<Value> values;
    for (int block = 0; block < blocks; ++block) {
        const int first = 10 * block;
        const int last = std::min(n, first + 10);
        values.clear();
        for (int l = first; l < last; ++l) values.emplace_back(l);
        report.write(lValues, values);
        for (int r = 0; r < rows; ++r) {
            values.clear();
            values.emplace_back(a.setting.rows[static_cast<std::size_t>(r)].label);
            for (int l = first; l < last; ++l) values.emplace_back(pass.pid.at(r, l));
            report.write(row, values);
        }
    }
}

// The relations between PID values of the three rows, for polytypes of 3 or
// more layers whose table shows three rows.
void writeEquivalences(Report& report, const Analysis& a) {
    using namespace layouts::equivalences;
    const int n = a.layers();
    if (n < 3 || a.shownRows() == pidRowCount) return;
    report.write(heading);

    // "S" and N, in three columns: " S4", "S12".
    const auto digit = [](int d) { return static_cast<char>('0' + d); };
    // Two digits at most, so n must stay below 100; writeTooManyLayers is the report for records
    // beyond that.
    const std::string label = n <= 9 ? std::string{' ', 'S', digit(n)} : std::string{'S', digit(n / 10), digit(n % 10)};
    const Value s = label;
    const Value layerCount = n;
    std::vector<Value> values;
    int form = 0;
    if (a.subfamily == Subfamily::A) {
        // the label three times, six pairs of label and N, the label three times
        values.assign(3, s);
        // 3 + 6 * 2 + 3 makes 18 values, as many as the 6 * 3 of the other branch.
        for (int k = 0; k < 6; ++k) values.insert(values.end(), {s, layerCount});
        values.insert(values.end(), 3, s);
    } else {
        // Form 0 is subfamily A, 1 is class B, and 2 takes both class A and the orthogonal
        // polytypes.
        form = a.polytypeClass() == PolytypeClass::B ? 1 : 2;
        for (int k = 0; k < 6; ++k) values.insert(values.end(), {s, s, layerCount});
    }
    report.write(relations[form][n <= 9 ? 0 : 1], values);
}

}  // namespace

void writeStamp(Report& report, std::string_view date, std::string_view time) {
    report.write(layouts::run::stamp, {date, time});
}

void writeRecordHead(Report& report, std::string_view title) {
    report.write(layouts::run::banner);
    report.write(layouts::run::title, {padded(title, titleWidth)});
}

void writeTooManyLayers(Report& report) { report.write(layouts::run::tooManyLayers); }

void writeAnalysis(Report& report, const Analysis& a, int polytypeNumber) {
    // Without closure only the symbols are printed: no polytype number, no sections and no
    // references.
    if (!a.closes) {
        report.write(layouts::run::doesNotClose, std::vector<Value>(a.rtw.begin(), a.rtw.end()));
        return;
    }
    report.write(layouts::run::polytypeNumber, {polytypeNumber, a.layers()});
    // The space group, classification and equivalences come from the Analysis, so they read the
    // same under each pass.
    for (const Pass& pass : a.passes) {
        writeSymbols(report, a, pass);
        writeSpaceGroup(report, a);
        writeClassification(report, a);
        writePidTable(report, a, pass);
        writeEquivalences(report, a);
    }
    report.write(layouts::equivalences::references);
}

}  // namespace kerv
