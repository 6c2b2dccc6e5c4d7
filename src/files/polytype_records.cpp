/*
 * Reads polytype records one after another from a stream, each a title, a layer count and that
 * many symbols. next() gives whole records, while nextHead() followed by readSymbols() lets a
 * caller see the count first; readSymbols() relies on the count the last nextHead() stored.
 */
#include "files/polytype_records.h"

#include <algorithm>
#include <utility>

namespace kerv {

LayerCountError::LayerCountError(const std::string& location, std::int32_t layers)
    : InputError(location + "number of layers " + std::to_string(layers) + " must be between 1 and 99"),
      layers_(layers) {}

PolytypeRecordReader::PolytypeRecordReader(std::istream& in, std::string name) : reader_(in, std::move(name)) {}

std::optional<RecordHead> PolytypeRecordReader::nextHead() {
    std::optional<std::string> title = reader_.readTitle();
    if (!title) return std::nullopt;
    std::int32_t layers = 0;
    try {
        reader_.readIntegers(std::span(&layers, 1), "the number of layers");
    } catch (const InputError&) {
        // Blank lines after the last record are no record.
        if (reader_.endsInBlankLines()) return std::nullopt;
        throw;
    }
    // A count of 0 ends the records just as the end of the input does, so it is tested before the
    // range check that would refuse it.
    if (layers == 0) return std::nullopt;
    if (!isLayerCount(layers)) throw LayerCountError(reader_.location(), layers);
    layers_ = layers;
    return RecordHead{std::move(*title), layers};
}

std::span<const std::int32_t> PolytypeRecordReader::readSymbols() {
    // The span returned views this member, so the next call overwrites it; next() copies the
    // symbols into its record.
    symbols_.assign(static_cast<std::size_t>(layers_), 0);
    reader_.readIntegers(symbols_, "RTW symbol");
    return symbols_;
}

std::optional<PolytypeRecord> PolytypeRecordReader::next() {
    std::optional<RecordHead> head = nextHead();
    if (!head) return std::nullopt;
    const std::span<const std::int32_t> rtw = readSymbols();
    return PolytypeRecord{std::move(head->title), {rtw.begin(), rtw.end()}};
}

}  // namespace kerv
