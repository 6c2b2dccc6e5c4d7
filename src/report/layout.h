// Line layouts of the report and the one interpreter that renders them.
//
// A layout is the parenthesized list of edit items in which every report line
// is written, e.g. "(2X,'SPACE GROUP: ',A9)". The items understood are
//   nX        move the write position n columns to the right
//   'text'    a literal, written as it stands
//   /         end the current record, start a new one
//   Aw        a character value in w columns (right-aligned, cut on the right)
//   Iw        an integer right-aligned in w columns, asterisks if it does not fit
//   Fw.d      a real with d decimals, exact value rounded half to even
//   rIw, rFw.d, k(...)   repeat counts and groups
// Records end with CR LF. Columns skipped by nX after the last written
// character produce nothing. When the values run out, the write stops at the
// next data item (or at the closing parenthesis).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kerv {

// One value passed to a write: a character value, an integer or a real.
using Value = std::variant<std::string_view, std::int32_t, float>;

class Layout {
public:
    // Parses the layout text; throws std::invalid_argument on a malformed one.
    explicit Layout(std::string_view text);

    // Appends to `out` the records the layout produces with `values`, each
    // terminated by CR LF. Throws std::invalid_argument when a value does not
    // match the kind of its data item or more values are given than the
    // layout has data items.
    void render(std::span<const Value> values, std::string& out) const;
    std::string render(std::span<const Value> values) const;
    std::string render(std::initializer_list<Value> values) const {
        return render(std::span<const Value>(values.begin(), values.size()));
    }

    std::string_view text() const { return text_; }

private:
    enum class Op : std::uint8_t { Skip, Literal, Slash, A, I, F, Group };
    struct Item {
        Op op;
        int width = 0;     // n of nX, w of Aw/Iw/Fw.d
        int decimals = 0;  // d of Fw.d
        int count = 1;     // repeat count of a data item or a group
        std::string literal;
        std::vector<Item> items;  // members of a group
    };

    std::string text_;
    std::vector<Item> items_;

    struct Parser;
    struct Renderer;
};

// Field renderings shared by the interpreter and its tests.
std::string formatInteger(std::int32_t value, int width);
std::string formatReal(float value, int width, int decimals);

// The Fw.d field of formatReal, byte for byte, written into out[0, width)
// (out holds at least `width` characters). Fields of up to realFieldLimit
// characters with up to 9 decimals of a value below 2^19 in magnitude are
// worked out with integers from the float's bits, without {fmt} or a
// string; any other field is formatReal's.
inline constexpr int realFieldLimit = 32;
void writeReal(char* out, float value, int width, int decimals);

}  // namespace kerv
