/*
 * Scans a CIF in one pass, with gemmi's grammar calling a Scanner as each piece is matched. The
 * Scan specializations translate grammar rules into Scanner calls, and the Scanner keeps only the
 * cell values and the rows of the first reflection loop. Calls depend on their order: a tag comes
 * before its value, a loop's tags before its values, and finish() comes last to close the final
 * block. A bad value in the loop is recorded as a fault and the scan goes on, while a structural
 * error throws.
 */
#include "files/reflection_cif.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <new>
#include <unordered_set>
#include <utility>

#include "files/gemmi_cif.h"

namespace kerv {

namespace {

namespace pegtl = tao::pegtl;
namespace rules = gemmi::cif::rules;

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The text still has its quotes, so a quoted '?' is not taken for a null value.
bool isNull(std::string_view value) { return value == "?" || value == "."; }

// The columns of the loop that are read, in the order they are checked.
enum Column { H, K, L, Intensity, Sigma, Columns };

// What the grammar's actions see, kept as the few values that kerv takes.
class Scanner {
public:
    // `name` is kept by reference and must outlive the scanner.
    Scanner(const std::string& name, int largestIndex, bool reflections)
        : name_(name), largestIndex_(largestIndex), reflections_(reflections) {}

    // Closes the block before, then starts with no tags and no cell, since both belong to a single
    // block.
    void block(std::string_view blockName, std::size_t line) {
        endBlock();
        std::string key = lower(blockName);
        // Block names are compared without regard to case. An empty name, which is what global_
        // passes, is exempt and may come again.
        if (!key.empty() && !blockNames_.insert(key).second) {
            fail(line, "duplicate block name: " + std::string(blockName));
        }
        tags_.clear();
        cell_.reset();
        ++blocks_;
    }
    void frame(bool inside) { inFrame_ = inside; }

    // The tag is remembered for the value that follows. Tags in a save frame are not checked for
    // duplicates, because a frame may repeat names of its block.
    void tag(std::string_view tag, std::size_t line) {
        pendingTag_ = lower(tag);
        pendingLine_ = line;
        if (!inFrame_) noteTag(pendingTag_, line);
    }
    // Keeps the value only if the pending tag is one of the six of the cell; its place in
    // cifCellTags is its place in the cell's values.
    void value(std::string_view text) {
        if (inFrame_) return;
        const auto at = std::find(cifCellTags.begin(), cifCellTags.end(), pendingTag_);
        if (at == cifCellTags.end()) return;
        if (!cell_) cell_.emplace();
        cell_->values[static_cast<std::size_t>(at - cifCellTags.begin())] = CifValue{std::string(text), pendingLine_};
    }
    [[noreturn]] void missingValue() { fail(pendingLine_, pendingTag_ + " has no value"); }

    // Resets what belongs to one loop. Whether the loop is wanted is left open until its tags are
    // all known.
    void loop(std::size_t line, std::size_t bytesLeft) {
        loopTags_.clear();
        loopValues_ = 0;
        loopDecided_ = false;
        taking_ = false;
        loopLine_ = line;
        bytesLeft_ = bytesLeft;
    }
    void loopTag(std::string_view tag) {
        loopTags_.push_back(lower(tag));
        // A loop's tags share one set with the block's single items, so a tag given both ways is a
        // duplicate.
        if (!inFrame_) noteTag(loopTags_.back(), loopLine_);
    }
    void loopValue(std::string_view text) {
        // The first value shows that the list of tags is complete, so the columns can be looked up
        // now.
        if (!loopDecided_) decideLoop();
        // Values come row by row: with 5 tags, value 12 counted from 0 lies in column 2 of the
        // third row. There must be at least one tag, as the count divides.
        const std::size_t column = loopValues_ % loopTags_.size();
        ++loopValues_;
        if (!taking_) return;
        for (int c = 0; c < Columns; ++c) {
            // A missing column holds `none`, which equals no column number, so its entry in row_
            // is not written.
            if (at_[c] == column) row_[c].assign(text);
        }
        if (column + 1 == loopTags_.size()) takeRow();
    }
    // Whether the values filled whole rows.
    bool loopEnd() {
        // A loop without values has not been decided yet; deciding it here still records it, with
        // no reflections.
        if (!loopDecided_) decideLoop();
        taking_ = false;
        return loopValues_ % loopTags_.size() == 0;
    }

    ReflectionCifContent finish() {
        // No block follows the last one to close it, so it is closed here before the content is
        // moved out.
        endBlock();
        return std::move(content_);
    }

private:
    static constexpr std::size_t none = std::numeric_limits<std::size_t>::max();

    [[noreturn]] void fail(std::size_t line, const std::string& what) const {
        throw CifSyntaxError(name_ + ":" + std::to_string(line) + ": " + what);
    }

    void noteTag(const std::string& tag, std::size_t line) {
        if (!tags_.insert(tag).second) fail(line, "duplicate tag " + tag);
    }

    // The cell is attached at the block's end because its tags may come after the loop.
    void endBlock() {
        if (blocks_ == 0) return;
        const bool namesCell = cell_ && cell_->values[0];
        if (namesCell && !content_.firstCell) content_.firstCell = cell_;
        // The loop gets the cell of its own block only, told by the block's number; a cell
        // elsewhere shows only as firstCell.
        if (content_.loop && loopBlock_ == blocks_ && namesCell) content_.loop->cell = cell_;
    }

    std::size_t columnOf(const char* tag) const {
        const auto at = std::find(loopTags_.begin(), loopTags_.end(), lower(tag));
        return at == loopTags_.end() ? none : static_cast<std::size_t>(at - loopTags_.begin());
    }

    // The first loop with _refln_index_h, outside frames, is the loop of
    // reflections; others are passed over.
    void decideLoop() {
        loopDecided_ = true;
        // Once a loop has been taken, later ones in the file are only checked for whole rows.
        if (inFrame_ || content_.loop || columnOf("_refln_index_h") == none) return;
        CifReflectionLoop& loop = content_.loop.emplace();
        loop.line = loopLine_;
        loopBlock_ = blocks_;
        // Tries the tags in order of preference and returns the one found, leaving its column in
        // at_[c]. The pointers are to string literals, so they stay valid in the content returned.
        const auto pick = [&](Column c, std::initializer_list<const char*> tags) -> const char* {
            for (const char* tag : tags) {
                if ((at_[c] = columnOf(tag)) != none) return tag;
            }
            return nullptr;
        };
        at_[H] = columnOf("_refln_index_h");
        loop.k = pick(K, {"_refln_index_k"});
        loop.l = pick(L, {"_refln_index_l"});
        loop.intensity = pick(Intensity, {"_refln_F_squared_meas", "_refln_intensity_meas"});
        loop.sigma = pick(Sigma, {"_refln_F_squared_sigma", "_refln_intensity_sigma"});
        tagOf_ = {"_refln_index_h", loop.k, loop.l, loop.intensity, loop.sigma};
        // Without k, l or an intensity the loop is recorded but no row is read, and the caller can
        // tell from the null tags what is missing.
        taking_ = reflections_ && loop.k && loop.l && loop.intensity;
        // Every value takes at least two bytes, so that this many rows at
        // most follow; pages reserved and never written cost no memory. Where
        // the address space is limited (ulimit -v) the rows grow as they come.
        if (taking_) {
            try {
                // With 1600 bytes left and 8 tags this reserves 1600 / 16 + 1 = 101 rows.
                loop.reflections.reserve(bytesLeft_ / (2 * loopTags_.size()) + 1);
            } catch (const std::bad_alloc&) {
            }
        }
    }

    void takeRow() {
        CifReflectionLoop& loop = *content_.loop;
        const std::size_t number = loop.reflections.size() + 1;
        CifReflection r;
        // Records the fault with the row as far as it was read and stops taking rows; the loop's
        // remaining values are still counted by loopValue.
        const auto faulty = [&](CifValueFault::Kind kind, int c) {
            loop.fault = CifValueFault{kind, number, tagOf_[static_cast<std::size_t>(c)], row_[c], r};
            taking_ = false;
        };
        int* indices[] = {&r.h, &r.k, &r.l};
        for (int c = H; c <= L; ++c) {
            std::string_view text = row_[c];
            // std::from_chars does not accept a leading '+', so it is dropped first.
            if (!text.empty() && text.front() == '+') text.remove_prefix(1);
            long long value = 0;
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
            // The whole text must be used up: "3.0" stops at the point and is no integer, and a
            // number too large for long long is refused the same way.
            if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
                return faulty(CifValueFault::Kind::NotInteger, c);
            }
            if (value > largestIndex_ || value < -largestIndex_) return faulty(CifValueFault::Kind::IndexBeyond, c);
            *indices[c] = static_cast<int>(value);
        }
        double* measured[] = {&r.intensity, &r.sigma};
        for (int c = Intensity; c <= Sigma; ++c) {
            double& value = *measured[c - Intensity];
            // The missing column is tested first, since row_ holds nothing for it. NaN marks both
            // cases for the caller.
            if (at_[c] == none || isNull(row_[c])) {
                value = std::numeric_limits<double>::quiet_NaN();
                continue;
            }
            // gemmi drops a standard uncertainty, so "10.5(3)" gives 10.5, and returns NaN for
            // text that is no number.
            value = gemmi::cif::as_number(row_[c]);
            if (!std::isfinite(value)) return faulty(CifValueFault::Kind::NotNumber, c);
        }
        // Its message quotes the sigma as written.
        if (r.sigma == 0 && !std::isnan(r.intensity)) return faulty(CifValueFault::Kind::ZeroSigma, Sigma);
        loop.reflections.push_back(r);
    }

    const std::string& name_;
    int largestIndex_;
    bool reflections_;
    ReflectionCifContent content_;

    std::unordered_set<std::string> blockNames_;
    std::unordered_set<std::string> tags_;  // of the block, lower case
    std::optional<CifCellValues> cell_;     // of the block
    // Also the number of the current block, from 1; 0 means that no block has begun.
    std::size_t blocks_ = 0;
    bool inFrame_ = false;
    std::string pendingTag_;
    std::size_t pendingLine_ = 0;

    std::vector<std::string> loopTags_;
    std::size_t loopValues_ = 0;
    std::size_t loopLine_ = 0;
    std::size_t bytesLeft_ = 0;
    bool loopDecided_ = false;
    bool taking_ = false;
    std::size_t loopBlock_ = 0;
    // The column in the loop of each value read, indexed by Column, or `none`.
    std::array<std::size_t, Columns> at_{};
    std::array<const char*, Columns> tagOf_{};
    std::array<std::string, Columns> row_;
};

template <typename Input>
std::string_view textOf(const Input& in) {
    return {in.begin(), in.size()};
}

// Rules without a specialization below have no action and pass unnoticed.
template <typename Rule>
struct Scan : pegtl::nothing<Rule> {};

template <>
struct Scan<rules::datablockname> {
    template <typename Input>
    static void apply(const Input& in, Scanner& s) {
        s.block(textOf(in), in.iterator().line);
    }
};
template <>
struct Scan<rules::str_global> {
    template <typename Input>
    static void apply(const Input& in, Scanner& s) {
        // global_ opens a block without a name.
        s.block({}, in.iterator().line);
    }
};
template <>
struct Scan<rules::framename> {
    template <typename Input>
    static void apply(const Input&, Scanner& s) {
        s.frame(true);
    }
};
template <>
struct Scan<rules::endframe> {
    template <typename Input>
    static void apply(const Input&, Scanner& s) {
        s.frame(false);
    }
};
template <>
struct Scan<rules::item_tag> {
    template <typename Input>
    static void apply(const Input& in, Scanner& s) {
        s.tag(textOf(in), in.iterator().line);
    }
};
template <>
struct Scan<rules::item_value> {
    template <typename Input>
    static void apply(const Input& in, Scanner& s) {
        s.value(textOf(in));
    }
};
template <>
struct Scan<rules::missing_value> {
    template <typename Input>
    static void apply(const Input&, Scanner& s) {
        s.missingValue();
    }
};
template <>
struct Scan<rules::str_loop> {
    template <typename Input>
    static void apply(const Input& in, Scanner& s) {
        // The bytes after the word loop_ to the end of the input, from which the number of rows is
        // bounded.
        s.loop(in.iterator().line, static_cast<std::size_t>(in.input().end() - in.end()));
    }
};
template <>
struct Scan<rules::loop_tag> {
    template <typename Input>
    static void apply(const Input& in, Scanner& s) {
        s.loopTag(textOf(in));
    }
};
template <>
struct Scan<rules::loop_value> {
    template <typename Input>
    static void apply(const Input& in, Scanner& s) {
        s.loopValue(textOf(in));
    }
};
template <>
struct Scan<rules::loop> {
    template <typename Input>
    static void apply(const Input& in, Scanner& s) {
        // The rule matches once the loop's last value is read, so an incomplete last row is found
        // here.
        if (!s.loopEnd()) throw pegtl::parse_error("Wrong number of values in the loop", in);
    }
};

}  // namespace

ReflectionCifContent scanReflectionCif(std::string_view text, const std::string& name, int largestIndex,
                                       bool reflections) {
    Scanner scanner(name, largestIndex, reflections);
    // The input refers to `text` without copying it. `name` becomes the source that the parser's
    // messages start with.
    pegtl::memory_input<> in(text.data(), text.size(), name);
    try {
        pegtl::parse<rules::file, Scan, gemmi::cif::Errors>(in, scanner);
    } catch (const pegtl::parse_error& e) {
        // Only the parser's own errors are converted; a CifSyntaxError thrown by the scanner
        // already has its place and passes through.
        throw CifSyntaxError(e.what());
    }
    return scanner.finish();
}

}  // namespace kerv
