// The points of a powder pattern's text as kerv powder and kerv quantify
// write it: for the tests that read a pattern back or mix measured ones.
#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace kerv_test {

// The columns of every line that is not a comment ("# ...") or empty.
inline std::vector<std::vector<double>> columns(const std::string& text) {
    std::vector<std::vector<double>> rows;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::vector<double> row;
        for (double value; fields >> value;) row.push_back(value);
        rows.push_back(row);
    }
    return rows;
}

}  // namespace kerv_test
