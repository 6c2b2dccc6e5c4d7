// kerv: reads the polytype records of KERV.IN and writes their report to
// KERV.OUT, both in the working directory.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "driver/run.h"

int main() {
    const kerv::RunFiles files;
    std::ifstream in(files.input, std::ios::binary);
    std::error_code ec;
    if (in && std::filesystem::is_directory(files.input, ec)) {
        std::cerr << "kerv: cannot read " << files.input << ": it is a directory\n";
        return kerv::EXIT_FILE_FAULT;
    }
    if (!in) {
        // The report is not touched, so that an earlier one is kept.
        std::cerr << "kerv: cannot open " << files.input << ": " << std::strerror(errno) << '\n';
        return kerv::EXIT_FILE_FAULT;
    }
    std::ofstream out(files.output, std::ios::binary | std::ios::trunc);
    if (!out) {
        std::cerr << "kerv: cannot create " << files.output << ": " << std::strerror(errno) << '\n';
        return kerv::EXIT_FILE_FAULT;
    }
    const int status = kerv::run(in, out, std::cerr, kerv::localStamp(), files);
    out.close();
    if (!out && status != kerv::EXIT_FILE_FAULT) {
        std::cerr << "kerv: cannot write " << files.output << '\n';
        return kerv::EXIT_FILE_FAULT;
    }
    return status;
}
