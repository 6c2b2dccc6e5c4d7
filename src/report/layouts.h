// Every line layout of the classic report, named by the section it prints.
#pragma once

#include "report/layout.h"

namespace kerv::layouts {

// The head of the report and of each record.
namespace run {
extern const Layout stamp;           // date and time of the run
extern const Layout banner;          // opens every record
extern const Layout title;
extern const Layout tooManyLayers;   // warning block that stops the run
extern const Layout doesNotClose;    // warning block of a record that is skipped
extern const Layout polytypeNumber;  // number and layer count of a reported polytype
}  // namespace run

// The stacking in RTW, Z, OD and TS symbols.
namespace symbols {
extern const Layout rtwFirst;
extern const Layout continuation;  // further RTW, Z and OD lines
extern const Layout passBanner;    // "1st ORIENTATION" and so on
extern const Layout zFirst;
extern const Layout odFirst;
extern const Layout tsFirst;
extern const Layout tsNext;
extern const Layout multipleOne;   // the X and Y components share one unit
extern const Layout multipleTwo;   // their units differ
}  // namespace symbols

namespace symmetry {
extern const Layout spaceGroup;
}  // namespace symmetry

namespace classification {
extern const Layout orthogonal;
extern const Layout classA;
extern const Layout classB;
extern const Layout series;
}  // namespace classification

namespace pidTable {
extern const Layout header;
extern const Layout headerWithPowerOfThree;
extern const Layout lValues;
extern const Layout row;
}  // namespace pidTable

// Equivalence relationships between PID values and the references block.
namespace equivalences {
extern const Layout heading;
// The relations of subfamily A (form 0), of class b with odd rotations
// (form 1) and of the others with odd rotations (form 2), for N of one digit
// ([form][0]) or two ([form][1]).
extern const Layout relations[3][2];
extern const Layout references;
}  // namespace equivalences

}  // namespace kerv::layouts
