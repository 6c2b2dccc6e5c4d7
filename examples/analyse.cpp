// The kerv library in use: analyse the two-layer polytype 2M1 (RTW symbols
// 2 4) and print its space group and the first row of its PID.
#include <cstdio>
#include <vector>

#include "kerv/analysis.h"

int main() {
    const std::vector<int> rtw = {2, 4};
    const kerv::Analysis analysis = kerv::analyse(rtw);
    if (!analysis.closes) return 1;

    std::printf("space group: %s\n", analysis.spaceGroup.c_str());
    const kerv::Pass& pass = analysis.passes.front();
    const kerv::PidRow& row = analysis.setting.rows[0];
    std::printf("PID of row %.*s:", static_cast<int>(row.label.size()), row.label.data());
    for (const float value : pass.pid.row(0)) std::printf(" %.4f", static_cast<double>(value));
    std::printf("\n");
}
