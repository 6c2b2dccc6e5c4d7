// The setting in which a polytype is reported, and the orientations and
// stacking symbols of each pass in that setting.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "engine/orientation.h"
#include "kerv/analysis.h"

namespace kerv {

// A polytype turned into its setting, with its space-group symbol.
struct SettledPolytype {
    Setting setting;
    std::string_view spaceGroup;
    Orientations orientations;  // as the symmetry tests leave them
};

// Turns the polytype of closing symbols `rtw` until its net stacking
// displacement is zero (orthogonal), along a (class a) or along b (class b),
// and finds its symmetry there.
SettledPolytype findSetting(std::span<const int> rtw, const PeriodFactors& period);

// The symbols of every pass of a settled polytype, without their PID.
std::vector<Pass> passesOf(std::span<const int> rtw, const SettledPolytype& settled, const PeriodFactors& period);

}  // namespace kerv
