/*
 * Prints the values in PIDTAB as blocks of up to ten l values, one line of l followed by one line
 * per reflection row, and changes nothing in the state, so N, PIDTAB, ROWLAB and SETTXT must be
 * filled beforehand.
 */
#include "engine/pid_table.h"

#include <algorithm>
#include <vector>

namespace kerv {

bool showsTwelveRows(const RecordState& s) { return s.ICLASS != 0 && s.KMOD3 != 0; }

void writePIDTable(const RecordState& s, Report& report) {
    static const Layout header("(/,/,2X,'PID VALUES GIVEN ACCORDING TO ',A27)");
    static const Layout headerNP3("(/,/,2X,'PID VALUES GIVEN ACCORDING TO ',I2,A27)");
    static const Layout lValues("(/,4X,'ROW  L = ',99(I3,7X))");
    static const Layout row("(2X,A6,1X,10F10.4)");

    int NROW = 3;
    if (showsTwelveRows(s)) {
        report.write(headerNP3, {s.NP3, s.SETTXT.view()});
        NROW = NROWS;
    } else {
        report.write(header, {s.SETTXT.view()});
    }

    // Rounds N / 10 up to the number of blocks: N = 10 gives 1.95, hence one block, and N = 11
    // gives 2.05, hence two, the second with l = 10 alone.
    const int NB = static_cast<int>(static_cast<float>(s.N) / 10.0f + 0.95f);
    std::vector<Value> values;
    for (int b = 1; b <= NB; ++b) {
        const int LFIRST = 10 * b - 10;
        const int LLAST = std::min(s.N, 10 * b) - 1;
        values.clear();
        for (int L = LFIRST; L <= LLAST; ++L) values.emplace_back(std::int32_t{L});
        report.write(lValues, values);
        for (int r = 1; r <= NROW; ++r) {
            values.clear();
            values.emplace_back(s.ROWLAB[r].view());
            for (int L = LFIRST; L <= LLAST; ++L) values.emplace_back(s.PIDTAB[r][L + 1]);
            report.write(row, values);
        }
    }
}

}  // namespace kerv
