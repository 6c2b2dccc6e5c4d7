/*
 * Builds the report's line layouts as namespace-scope constants. Each text is parsed when its
 * constant is initialized, normally before main, so a malformed one ends the program at start-up
 * instead of failing at the first write. Code that runs during the static initialization of
 * another source file must not use these constants, as they may not be built yet. The equivalence
 * relations are made from shared templates, copied once per width of N and then parsed like the
 * rest.
 */
#include "report/layouts.h"

#include <string>
#include <string_view>

namespace kerv::layouts {

namespace run {
// The two slashes at the end leave two empty records after the line with the A10 and A5 values.
const Layout stamp("(50X,A9,/,50X,A10,3X,A5,/,/)");
const Layout banner("(/,/,/,'*********** KERV98 (mica polytypes PID computation) ','**********')");
const Layout title("(/,2X,A72)");
const Layout tooManyLayers(
    "(/,/,20X,'****** WARNING ******',/,/,6X,'THE NUMBER OF LAYERS IN',' INPUT IS GREATER THAN 99.',/,"
    "'  YOU NEED TO CHANGE CORRESPONDENT',' VALUE IN THE \"DIMENSION\"',/,6X,'AND RELATED STATEMENTS "
    "WITHIN ','THE SOURCE FILE.')");
// 99I3 is an upper bound: the write stops when the values run out, so a shorter list needs no
// layout of its own.
const Layout doesNotClose(
    "(/,/,20X,'****** WARNING ******',/,/,'  RTW SYMBOLS DO NOT OBEY',' THE CLOSURE PROPERTY. CHECK "
    "THE INPUT FILE.',/,2X,'RTW SYMBOLS IN INPUT:',99I3)");
const Layout polytypeNumber("(/,/,12X,'Polytype No. ',I7,7X,'number of layers :',I3)");
}  // namespace run

namespace symbols {
// Two skipped columns and a label of 16 make 18, the 18X of the continuation line, so further
// symbols fall under the first ones. The Z and OD labels are padded to the same 16.
const Layout rtwFirst("(/,2X,'RTW SYMBOLS [1]:',30I3)");
const Layout continuation("(18X,30I3)");
const Layout passBanner("(/,12X,'******** ',A15,' ********',/)");
const Layout zFirst("(2X,'Z SYMBOLS   [2]:',30I3)");
const Layout odFirst("(2X,'OD SYMBOLS  [3]:',30I3)");
// The last comma is reached only after eight full groups of three values. With fewer, the write
// stops at the next A3, so a comma at the end marks a full line.
const Layout tsFirst("(2X,'TS SYMBOLS  [4]:  ',8(A3,I3,',',I3,') '),',')");
const Layout tsNext("(20X,8(A3,I3,',',I3,') '),',')");
const Layout multipleOne("(2X,'[(X,Y) components of TS symbols are multiple of ',I2,']',/,/)");
const Layout multipleTwo(
    "(2X,'[(X,Y) components of TS symbols are multiple of ',I2,' and ',I2,' respectively]',/,/)");
}  // namespace symbols

namespace symmetry {
const Layout spaceGroup("(2X,'SPACE GROUP: ',A9)");
}  // namespace symmetry

namespace classification {
const Layout orthogonal("(/,2X,'Orthogonal ',A23)");
const Layout classA("(/,2X,'Class a ',A23)");
const Layout classB("(/,2X,'Class b ',A23)");
// Written with three values: the line ends with ")" before the A23.
const Layout series("(2X,'Series: ',I2,' Subclass: ',I1,2X,'(K = ',I2,')',3X,A23)");
}  // namespace classification

namespace pidTable {
const Layout header("(/,/,2X,'PID VALUES GIVEN ACCORDING TO ',A27)");
const Layout headerWithPowerOfThree("(/,/,2X,'PID VALUES GIVEN ACCORDING TO ',I2,A27)");
// Labels advance by 3 + 7 = 10 columns, the width of F10.4 in the row layout, so each L keeps its
// place over its values.
const Layout lValues("(/,4X,'ROW  L = ',99(I3,7X))");
const Layout row("(2X,A6,1X,10F10.4)");
}  // namespace pidTable

namespace equivalences {

namespace {

// Relation layouts; every Iw receives N, written in w = 1 or 2 columns.
constexpr std::string_view subfamilyA =
    "(4X,A3,'(02L) = ',A3,'(-1-1L) = ',A3,'(1-1L) = ',A3,'(0-2,',Iw,'-L) = ',A3,'(11,',Iw,'-L) = ',"
    "A3,'(-11,',Iw,'-L) =',/,2X,'= ',A3,'(04,',Iw,'-L) = ',A3,'(-2-2,',Iw,'-L) =',A3,'(2-2,',Iw,"
    "'-L) = ',A3,'(0-4L) = ',A3,'(22L) = ',A3,'(-22L)')";
constexpr std::string_view oddClassB =
    "(2X,A3,'(40L) = ',A3,'(20,',Iw,'-L) = ',A3,'(-20L) = ',A3,'(-40,',Iw,'-L)',/,2X,A3,'(22L) = ',"
    "A3,'(11,',Iw,'-L) = ',A3,'(-1-1L) = ',A3,'(-2-2,',Iw,'-L)',/,2X,A3,'(-22L) = ',A3,'(-11,',Iw,"
    "'-L) = ',A3,'(1-1L) = ',A3,'(2-2,',Iw,'-L)')";
// Takes its eighteen values in the same order as oddClassB, per record A3, A3, N, A3, A3, N; just
// the first record's indices differ.
constexpr std::string_view oddOther =
    "(2X,A3,'(04L) = ',A3,'(02,',Iw,'-L) = ',A3,'(0-2L) = ',A3,'(0-4,',Iw,'-L)',/,2X,A3,'(22L) = ',"
    "A3,'(11,',Iw,'-L) = ',A3,'(-1-1L) = ',A3,'(-2-2,',Iw,'-L)',/,2X,A3,'(-22L) = ',A3,'(-11,',Iw,"
    "'-L) = ',A3,'(1-1L) = ',A3,'(2-2,',Iw,'-L)')";

// The layout with every data item Iw given the width w.
Layout withWidth(std::string_view text, char w) {
    std::string layout(text);
    bool inLiteral = false;
    for (std::size_t i = 0; i + 1 < layout.size(); ++i) {
        // A doubled quote flips the flag twice and so leaves it as it was.
        if (layout[i] == '\'') inLiteral = !inLiteral;
        // Outside literals Iw becomes I1 or I2. One character replaces another, so the index stays
        // valid.
        if (!inLiteral && layout[i] == 'I' && layout[i + 1] == 'w') layout[i + 1] = w;
    }
    return Layout(layout);
}

}  // namespace

const Layout heading("(/,4X,'EQUIVALENCE RELATIONSHIPS FOR PID [5]')");
// N = 12 in I1 would print an asterisk, and N = 7 in I2 would leave a gap after the comma, hence
// both widths.
const Layout relations[3][2] = {{withWidth(subfamilyA, '1'), withWidth(subfamilyA, '2')},
                                {withWidth(oddClassB, '1'), withWidth(oddClassB, '2')},
                                {withWidth(oddOther, '1'), withWidth(oddOther, '2')}};
const Layout references(
    "(/,/,' REFERENCES',/,' [1] SCIENCE (1966) 151:191-193',/,' [2] SOV. PHYS. CRYSTALLOGR. (1990) "
    "35:232-236',/,' [3] CLAYS CLAY MINERAL. (1982) 30:364-374',/,' [4] MINERAL. J. (1969) "
    "5:434-449',/,' [5] ACTA CRYSTALLOGR. (1999) A55:659-676',/,' [6] ACTA CRYSTALLOGR. (1998) "
    "A54:348-356')");

}  // namespace equivalences

}  // namespace kerv::layouts
