// libFuzzer target: the reflection readers on arbitrary bytes. The first byte
// chooses the format (HKLF 4, XDS_ASCII, a reflection CIF, a CSV table or
// kerv's own table, and for kerv's table whether the third value is l), the
// second the period N (none for 0), the third the cell given (none for 0, a
// monoclinic or hexagonal mica cell, or cells that are refused); the rest is
// the file. A fault must be the reader's error, on one line, naming the file
// where the file is at fault; what reads must be finite and within the
// bounds the readers promise.
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "cli/match.h"
#include "files/input_reader.h"
#include "files/reflection_file.h"

namespace {

constexpr std::array<kerv::ReflectionFormat, 4> formats = {kerv::ReflectionFormat::Hklf4, kerv::ReflectionFormat::XdsAscii,
                                                           kerv::ReflectionFormat::Cif, kerv::ReflectionFormat::Table};

const std::array<kerv::CrystalCell, 6> cells = {{
    {5.19, 9.00, 20.1, 90, 95.8, 90},   // 2M1
    {5.31, 5.31, 10.2, 90, 90, 120},    // hexagonal
    {5.3, 9.18, 10.0, 90, 90, 90},      // orthohexagonal
    {5.3, 6.36, 10.0, 90, 90, 90},      // not a mica layer net
    {5.3, 9.18, 1e-300, 90, 179.9, 90}, // a cell all but flat
    {0, 0, 0, 0, 0, 0},
}};

void check(bool promise) {
    if (!promise) __builtin_trap();
}

// A message on one line of printable text.
void checkMessage(std::string_view message) {
    check(!message.empty());
    for (const char c : message) check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f);
}

void readTable(std::string_view text, bool lUnits) {
    std::istringstream in{std::string(text)};
    try {
        const kerv::ObservedFile file = kerv::readObserved(in, "f", lUnits);
        for (const kerv::Observation& o : file.observations) {
            check(std::isfinite(o.l) && std::isfinite(o.intensity) && std::isfinite(o.sigma) && o.sigma >= 0);
            check((o.row.h + o.row.k) % 2 == 0);
        }
    } catch (const kerv::InputError& e) {
        checkMessage(e.what());
        check(std::string_view(e.what()).substr(0, 2) == "f:");
    }
}

void readFile(std::string_view text, kerv::ReflectionFormat format, const std::optional<kerv::CrystalCell>& cell,
              const std::optional<int>& layers) {
    try {
        const kerv::ReflectionData data = kerv::parseReflections(text, "f", format, cell, layers);
        check(data.reflections == data.observations.size() + data.rejected);
        const double bound = 1000.0 * layers.value_or(99);
        for (const kerv::Observation& o : data.observations) {
            check(std::isfinite(o.l) && std::abs(o.l) <= bound);
            check(std::isfinite(o.intensity) && std::isfinite(o.sigma) && o.sigma >= 0);
            check((o.row.h + o.row.k) % 2 == 0);
        }
        if (cell && data.cellUsed) check(data.cellUsed == cell);
    } catch (const kerv::ReflectionFileError& e) {
        checkMessage(e.what());
        const std::string_view message = e.what();
        switch (e.kind()) {
        case kerv::ReflectionFileError::Kind::Malformed:
        case kerv::ReflectionFileError::Kind::NotGiven: check(message.substr(0, 2) == "f:"); break;
        case kerv::ReflectionFileError::Kind::Unreadable: check(message.substr(0, 13) == "cannot read f"); break;
        case kerv::ReflectionFileError::Kind::Cell: check(cell.has_value()); break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 3), size - 3);
    const std::size_t format = data[0] % (formats.size() + 2);
    const std::optional<int> layers = data[1] == 0 ? std::nullopt : std::optional<int>(1 + data[1] % 99);
    const std::optional<kerv::CrystalCell> cell =
        data[2] == 0 ? std::nullopt : std::optional<kerv::CrystalCell>(cells[data[2] % cells.size()]);
    (void)kerv::detectFormat("f", text.substr(0, kerv::formatSniffBytes));
    if (format >= formats.size()) {
        readTable(text, format == formats.size() + 1);
        return 0;
    }
    readFile(text, formats[format], cell, layers);
    if (formats[format] == kerv::ReflectionFormat::Cif) {
        try {
            (void)kerv::cellFromCifText(text, "f");
        } catch (const kerv::ReflectionFileError& e) {
            checkMessage(e.what());
        }
    }
    return 0;
}
