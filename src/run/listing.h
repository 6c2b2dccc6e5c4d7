// The listing of kerv enumerate: every distinct polytype of N layers, as
// KERV.IN records, as JSON Lines or only counted, with the filters of the
// request, written to a stream record by record as it is found (in order of
// N and, within one N, of the canonical sequence).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <span>

#include "kerv/analysis.h"
#include "report/json_lines.h"
#include "run/polytype_filters.h"

namespace kerv {

struct EnumerationRequest {
    enum class Format {
        Records,  // KERV.IN records: a title, N and the symbols
        Json,     // one JSON object per polytype
        Count,    // a table of counts, one line per N
    };

    int firstLayers = 1;  // the range of N, 1 <= first <= last <= 99
    int lastLayers = 1;
    Format format = Format::Records;
    bool idealStructure = false;  // with Json: the space group of the ideal structure too

    PolytypeFilters filters;  // all of which a listed polytype meets

    // Whether a polytype must be analysed to be listed or counted.
    bool needsAnalysis() const { return format == Format::Json || filters.needAnalysis(); }
    // Whether only the formula counts apply: no filter that takes polytypes
    // away (merging is shown as a column of its own).
    bool countsEverything() const { return !filters.onlyMdo && !needsAnalysis(); }
};

// Told how far a listing has got: the N being listed and how many polytypes
// have been written (or counted) so far, over all N.
class EnumerationProgress {
public:
    virtual ~EnumerationProgress() = default;
    virtual void update(int layers, std::uint64_t polytypes) = 0;
    // The listing has ended, completely or not.
    virtual void finish() = 0;
};

// The polytype of the canonical symbols `rtw` as a listing writes it, when
// `filters` keep it (merging and MDO aside, which act in the listing
// itself): classified once, its ideal space group found when the filters or
// the `details` (the JSON record) need it, and with details whether it is of
// maximum degree of order and its mirror image. Its `rtw` is `rtw`.
std::optional<ListedPolytype> examinePolytype(std::span<const int> rtw, const PolytypeFilters& filters, bool details);

// A listing hands its text to `out` in chunks of about this many bytes,
// written on a thread of their own while the listing goes on.
inline constexpr std::size_t listingChunkBytes = 128 * 1024;

// What a listing will write, known from the counts before listing: the
// polytypes and the bytes of their records. With --json the records are
// longer than in KERV.IN: the bytes are then at least these.
struct ListingSize {
    double polytypes = 0;
    double bytes = 0;
    bool atLeast = false;  // JSON: more than `bytes`
};
// Nothing when a filter (other than merging enantiomorphs) takes polytypes
// away, or when only the counts are written.
std::optional<ListingSize> listingSize(const EnumerationRequest& request);

// Writes the listing or the counts of the request to `out`. Stops as soon as
// `out` fails; returns whether everything was written. `progress`, if given,
// is told of every N begun and of every polytype written or counted.
bool enumerate(const EnumerationRequest& request, std::ostream& out, EnumerationProgress* progress = nullptr);

}  // namespace kerv
