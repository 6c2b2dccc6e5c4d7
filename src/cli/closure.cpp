/*
 * Adds up the rotations of one period, notes which parities occur and names the subfamily from
 * them, or writes a warning when the sum is no multiple of 6.
 */
#include "cli/closure.h"

#include <cstdint>
#include <vector>

namespace kerv {

bool closureCheck(RecordState& s, Report& report) {
    static const Layout warning(
        "(/,/,20X,'****** WARNING ******',/,/,'  RTW SYMBOLS DO NOT OBEY',' THE CLOSURE PROPERTY. CHECK "
        "THE INPUT FILE.',/,2X,'RTW SYMBOLS IN INPUT:',99I3)");

    // 99 symbols of 32 bits cannot overflow a 64-bit sum.
    std::int64_t sum = 0;
    s.ANYEVEN = false;
    s.ANYODD = false;
    for (int i = 1; i <= s.N; ++i) {
        sum += s.RTW[i];
        if (s.RTW[i] % 2 == 0) {
            s.ANYEVEN = true;
        } else {
            s.ANYODD = true;
        }
    }
    // For example 2 2 2 gives 6 and passes as subfamily A; 2 2 1 gives 5, and SUBFAM keeps its
    // earlier value.
    if (sum % 6 != 0) {
        report.write(warning, std::vector<Value>(s.RTW.begin() + 1, s.RTW.begin() + s.N + 1));
        return false;
    }
    if (s.ANYEVEN && s.ANYODD) {
        s.SUBFAM = "Mixed rotation polytype";
    } else if (s.ANYEVEN) {
        s.SUBFAM = "Subfamily A polytype";
    } else {
        s.SUBFAM = "Subfamily B polytype";
    }
    return true;
}

}  // namespace kerv
