/*
 * Writes two fixed report blocks through format layouts: the equalities between PID values and the
 * reference list. The relation text is chosen by stacking class and by the digits of N, and its
 * values are queued in the order in which the layout consumes them. Text and value list must
 * therefore change together.
 */
#include "engine/equivalences.h"

#include <string>
#include <vector>

#include "engine/pid_table.h"

namespace kerv {

namespace {

// Relation layouts; every Iw receives N, written in w = 1 or 2 columns.
constexpr std::string_view E1 =
    "(4X,A3,'(02L) = ',A3,'(-1-1L) = ',A3,'(1-1L) = ',A3,'(0-2,',Iw,'-L) = ',A3,'(11,',Iw,'-L) = ',"
    "A3,'(-11,',Iw,'-L) =',/,2X,'= ',A3,'(04,',Iw,'-L) = ',A3,'(-2-2,',Iw,'-L) =',A3,'(2-2,',Iw,"
    "'-L) = ',A3,'(0-4L) = ',A3,'(22L) = ',A3,'(-22L)')";
// Six repeats of label, label, N: in each pair of terms the first has a plain L and the second
// takes N. This order fixes the value list built for E2 and E3.
constexpr std::string_view E2 =
    "(2X,A3,'(40L) = ',A3,'(20,',Iw,'-L) = ',A3,'(-20L) = ',A3,'(-40,',Iw,'-L)',/,2X,A3,'(22L) = ',"
    "A3,'(11,',Iw,'-L) = ',A3,'(-1-1L) = ',A3,'(-2-2,',Iw,'-L)',/,2X,A3,'(-22L) = ',A3,'(-11,',Iw,"
    "'-L) = ',A3,'(1-1L) = ',A3,'(2-2,',Iw,'-L)')";
constexpr std::string_view E3 =
    "(2X,A3,'(04L) = ',A3,'(02,',Iw,'-L) = ',A3,'(0-2L) = ',A3,'(0-4,',Iw,'-L)',/,2X,A3,'(22L) = ',"
    "A3,'(11,',Iw,'-L) = ',A3,'(-1-1L) = ',A3,'(-2-2,',Iw,'-L)',/,2X,A3,'(-22L) = ',A3,'(-11,',Iw,"
    "'-L) = ',A3,'(1-1L) = ',A3,'(2-2,',Iw,'-L)')";

// The layout with every data item Iw given the width w.
Layout withWidth(std::string_view text, char w) {
    // Only an Iw outside quotes is a data item, so the quote state is tracked and quoted text
    // stays untouched. With w = '2', Iw becomes I2.
    std::string layout(text);
    bool inLiteral = false;
    for (std::size_t i = 0; i + 1 < layout.size(); ++i) {
        if (layout[i] == '\'') inLiteral = !inLiteral;
        if (!inLiteral && layout[i] == 'I' && layout[i + 1] == 'w') layout[i + 1] = w;
    }
    return Layout(layout);
}

}  // namespace

void writeEquivalences(const RecordState& s, Report& report) {
    static const Layout heading("(/,4X,'EQUIVALENCE RELATIONSHIPS FOR PID [5]')");
    static const Layout relations[3][2] = {{withWidth(E1, '1'), withWidth(E1, '2')},
                                           {withWidth(E2, '1'), withWidth(E2, '2')},
                                           {withWidth(E3, '1'), withWidth(E3, '2')}};
    // Returns before the heading, so that no heading stands without relations.
    if (s.N < 3 || showsTwelveRows(s)) return;
    report.write(heading);

    const Value label = s.SLAB.view();
    const Value n = s.N;
    std::vector<Value> values;
    // Form 0 is E1, which holds twelve labels and six N: 3 + 6 + 3 labels, with one N after each
    // of the middle six.
    int form = 0;
    if (!s.ANYODD) {
        // E1: the label three times, six pairs of label and N, the label three times
        values.assign(3, label);
        for (int k = 0; k < 6; ++k) values.insert(values.end(), {label, n});
        values.insert(values.end(), 3, label);
    } else {
        form = s.ICLASS == 2 ? 1 : 2;  // E2 for class b, E3 otherwise
        for (int k = 0; k < 6; ++k) values.insert(values.end(), {label, label, n});
    }
    // The second index picks the column width: N = 9 prints with I1, N = 10 with I2.
    report.write(relations[form][s.N <= 9 ? 0 : 1], values);
}

void writeReferences(Report& report) {
    static const Layout references(
        "(/,/,' REFERENCES',/,' [1] SCIENCE (1966) 151:191-193',/,' [2] SOV. PHYS. CRYSTALLOGR. (1990) "
        "35:232-236',/,' [3] CLAYS CLAY MINERAL. (1982) 30:364-374',/,' [4] MINERAL. J. (1969) "
        "5:434-449',/,' [5] ACTA CRYSTALLOGR. (1999) A55:659-676',/,' [6] ACTA CRYSTALLOGR. (1998) "
        "A54:348-356')");
    report.write(references);
}

}  // namespace kerv
