#include "report/json_lines.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <span>
#include <nlohmann/json.hpp>

#include "kerv/ideal_structure.h"
#include "report/json_number.h"
#include "report/text.h"
#include "report/words.h"

namespace kerv {

namespace {

// Keys keep the order in which they are set.
using json = nlohmann::ordered_json;

void appendInteger(std::string& out, int value) {
    char digits[16];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

void appendIntegers(std::string& out, std::span<const int> values) {
    out += '[';
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i != 0) out += ',';
        appendInteger(out, values[i]);
    }
    out += ']';
}

// The passes as JSON text, written directly: they hold almost all of the
// numbers of a record, and the texts among them (TS kinds, row labels) are
// plain ASCII. The text is what the JSON library would write for
// {"z": [...], "od": [...], "ts": [["D", x, y], ...], "pid": [{"label": ...,
// "h": ..., "k": ..., "values": [...]}, ...]} per pass.
void appendPasses(std::string& out, const Analysis& a) {
    out += '[';
    for (std::size_t p = 0; p < a.passes.size(); ++p) {
        const Pass& pass = a.passes[p];
        if (p != 0) out += ',';
        out += "{\"z\":";
        appendIntegers(out, pass.orientations);
        out += ",\"od\":";
        appendIntegers(out, pass.odValues);
        out += ",\"ts\":[";
        for (std::size_t i = 0; i < pass.tsSymbols.size(); ++i) {
            const TsSymbol& symbol = pass.tsSymbols[i];
            if (i != 0) out += ',';
            out += "[\"";
            out += symbol.kind;
            if (symbol.starred) out += '*';
            out += "\",";
            appendInteger(out, symbol.offset.x);
            out += ',';
            appendInteger(out, symbol.offset.y);
            out += ']';
        }
        out += "],\"pid\":[";
        for (int r = 0; r < a.shownRows(); ++r) {
            const PidRow& row = a.setting.rows[static_cast<std::size_t>(r)];
            if (r != 0) out += ',';
            out += "{\"label\":\"";
            out += row.label;
            out += "\",\"h\":";
            appendInteger(out, row.h);
            out += ",\"k\":";
            appendInteger(out, row.k);
            out += ",\"values\":[";
            const std::span<const float> values = pass.pid.row(r);
            for (std::size_t l = 0; l < values.size(); ++l) {
                if (l != 0) out += ',';
                appendJsonFloat(out, values[l]);
            }
            out += "]}";
        }
        out += "]}";
    }
    out += ']';
}

}  // namespace

// A JSON string as the JSON library writes it (UTF-8 kept, a stray byte
// replaced): plain printable ASCII without quotes or backslashes, as nearly
// every title and symbol is, written as it is, anything else by the library.
void appendString(std::string& out, std::string_view text) {
    const bool plain = std::all_of(text.begin(), text.end(),
                                   [](char c) { return c >= ' ' && c <= '~' && c != '"' && c != '\\'; });
    if (plain) {
        out += '"';
        out += text;
        out += '"';
        return;
    }
    out += json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string jsonLine(std::string_view title, const Analysis& a, int polytypeNumber) {
    // The title in its field of 72 characters: only a title that fills the
    // field can end in a character cut short by its width.
    std::string field(title.substr(0, titleWidth));
    field.resize(titleWidth, ' ');
    // Written directly, in the order of the keys, byte for byte what the
    // JSON library wrote for the object.
    std::string line;
    // Room for the whole record at once, so that it is not copied as it
    // grows: a PID value takes at most 11 characters and its comma, the
    // orientations, OD values and TS symbols of a layer some 30.
    std::size_t room = 1024;
    for (const Pass& pass : a.passes) {
        room += static_cast<std::size_t>(a.shownRows()) * (64 + 12 * static_cast<std::size_t>(pass.pid.layers())) +
                32 * pass.orientations.size();
    }
    line.reserve(room);
    line += "{\"polytype\":";
    if (a.closes) {
        appendInteger(line, polytypeNumber);
    } else {
        line += "null";
    }
    line += ",\"title\":";
    appendString(line, titleText(field));
    line += ",\"layers\":";
    appendInteger(line, a.layers());
    line += ",\"rtw\":";
    appendIntegers(line, a.rtw);
    line += a.closes ? ",\"closes\":true" : ",\"closes\":false";
    if (a.closes) {
        // Classification and symmetry hold for every pass; later passes only
        // turn the sequence.
        line += ",\"subfamily\":";
        appendString(line, wordOf(a.subfamily));
        line += ",\"class\":";
        appendString(line, wordOf(a.polytypeClass()));
        line += ",\"series\":";
        appendInteger(line, a.period.series);
        line += ",\"subclass\":";
        appendInteger(line, a.period.subclass);
        line += ",\"K\":";
        appendInteger(line, a.period.k);
        line += ",\"setting\":";
        appendString(line, a.setting.text);
        line += ",\"space_group\":";
        appendString(line, a.spaceGroup);
        line += ",\"ideal_structure\":";
        if (const auto ideal = idealSpaceGroupOf(a)) {
            line += "{\"space_group_number\":";
            appendInteger(line, ideal->group.number);
            line += ",\"space_group\":";
            appendString(line, ideal->group.symbol);
            line += ideal->agrees ? ",\"agrees\":true}" : ",\"agrees\":false}";
        } else {
            line += "null";
        }
        // The passes come last.
        line += ",\"passes\":";
        appendPasses(line, a);
    }
    line += '}';
    return line;
}

void addIdealSpaceGroup(nlohmann::ordered_json& record, const Analysis& a) {
    const auto ideal = idealSpaceGroupOf(a);
    record["ideal_space_group"] = ideal ? json(ideal->group.symbol) : json(nullptr);
    record["ideal_space_group_number"] = ideal ? json(ideal->group.number) : json(nullptr);
    record["ideal_agrees"] = ideal ? json(ideal->agrees) : json(nullptr);
}

namespace {

// Writes text into a buffer large enough for the whole of what is written.
class BufferWriter {
public:
    explicit BufferWriter(char* start) : at_(start) {}
    char* end() const { return at_; }

    void raw(std::string_view text) { at_ = std::copy(text.begin(), text.end(), at_); }
    void raw(char c) { *at_++ = c; }
    // Plain ASCII without quotes or backslashes: nothing to escape.
    void text(std::string_view text) {
        raw('"');
        raw(text);
        raw('"');
    }
    void boolean(bool value) { raw(value ? std::string_view("true") : std::string_view("false")); }
    void integer(int value) { at_ = std::to_chars(at_, at_ + 16, value).ptr; }
    void integers(std::span<const int> values) {
        raw('[');
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (i != 0) raw(',');
            const int value = values[i];
            if (value >= 0 && value <= 9) {
                raw(static_cast<char>('0' + value));
            } else {
                integer(value);
            }
        }
        raw(']');
    }

private:
    char* at_;
};

}  // namespace

void appendListedPolytypeJson(std::string& out, const ListedPolytype& p, bool withIdealStructure) {
    // At most 12 characters per symbol (two lists of them), the rest well
    // under 512; symbols beyond maxLayers are not written here at once.
    const std::size_t bound = 512 + 2 * 12 * (p.rtw.size() + (p.enantiomorph ? p.enantiomorph->size() : 0));
    std::array<char, 512 + 2 * 12 * 2 * maxLayers> local;
    std::string large;
    if (bound > local.size()) large.resize(bound);
    char* const start = bound > local.size() ? large.data() : local.data();
    BufferWriter w(start);
    w.raw("{\"layers\":");
    w.integer(static_cast<int>(p.rtw.size()));
    w.raw(",\"rtw\":");
    w.integers(p.rtw);
    w.raw(",\"space_group\":");
    w.text(p.spaceGroup);
    if (p.ideal) {
        w.raw(",\"ideal_space_group\":");
        w.text(p.ideal->group.symbol);
        w.raw(",\"ideal_space_group_number\":");
        w.integer(p.ideal->group.number);
        w.raw(",\"ideal_agrees\":");
        w.boolean(p.ideal->agrees);
    } else {
        w.raw(",\"ideal_space_group\":null,\"ideal_space_group_number\":null,\"ideal_agrees\":null");
    }
    w.raw(",\"class\":");
    w.text(wordOf(p.polytypeClass));
    w.raw(",\"subfamily\":");
    w.text(wordOf(p.subfamily));
    w.raw(",\"mdo\":");
    w.boolean(p.mdo);
    w.raw(",\"enantiomorph\":");
    if (p.enantiomorph) {
        w.integers(*p.enantiomorph);
    } else {
        w.raw("null");
    }
    if (withIdealStructure) {
        w.raw(",\"ideal_structure\":");
        if (p.ideal) {
            w.raw("{\"space_group_number\":");
            w.integer(p.ideal->group.number);
            w.raw(",\"space_group\":");
            w.text(p.ideal->group.symbol);
            w.raw(",\"agrees\":");
            w.boolean(p.ideal->agrees);
            w.raw('}');
        } else {
            w.raw("null");
        }
    }
    w.raw('}');
    out.append(start, static_cast<std::size_t>(w.end() - start));
}

std::string listedPolytypeJson(const Analysis& a, bool mdo, const std::optional<std::vector<int>>& enantiomorph,
                               bool withIdealStructure) {
    std::string out;
    appendListedPolytypeJson(out,
                             {.rtw = a.rtw,
                              .spaceGroup = a.spaceGroup,
                              .ideal = idealSpaceGroupOf(a),
                              .polytypeClass = a.polytypeClass(),
                              .subfamily = a.subfamily,
                              .mdo = mdo,
                              .enantiomorph = enantiomorph},
                             withIdealStructure);
    return out;
}

}  // namespace kerv
