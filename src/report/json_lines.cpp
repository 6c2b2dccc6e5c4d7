#include "report/json_lines.h"

#include <charconv>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "engine/pid_table.h"
#include "engine/ideal_structure.h"

namespace kerv {

// Keys keep the order in which they are set.
using json = nlohmann::ordered_json;

struct JsonLinesWriter::Pending {
    json record;
};

namespace {

std::string trimmed(std::string_view text) {
    const auto end = text.find_last_not_of(' ');
    return std::string(text.substr(0, end == std::string_view::npos ? 0 : end + 1));
}

json layerValues(const LayerArray<std::int32_t>& a, int N) {
    return json(std::vector<std::int32_t>(a.begin() + 1, a.begin() + N + 1));
}

// A PID value as the shortest decimal that reads back as the same float, so
// that the JSON shows 1.7320508 rather than the digits of its double.
json pidValue(float value) {
    char text[32];
    const auto [end, ec] = std::to_chars(text, text + sizeof text - 1, value);
    if (ec != std::errc{}) return value;
    *end = '\0';
    return std::strtod(text, nullptr);
}

// The two-character integer fields of a row label such as " 0-2 L".
int labelIndex(std::string_view label, std::size_t at) {
    int value = 0;
    std::string_view field = label.substr(at, 2);
    if (field.front() == ' ') field.remove_prefix(1);
    std::from_chars(field.data(), field.data() + field.size(), value);
    return value;
}

const char* className(int ICLASS) {
    switch (ICLASS) {
        case 1: return "a";
        case 2: return "b";
        default: return "orthogonal";
    }
}

json idealStructureOf(const RecordState& s) {
    const std::vector<int> orientations(s.IORI.begin() + 1, s.IORI.begin() + s.N + 1);
    const auto group = spaceGroupOf(idealStructure(orientations));
    if (!group) return nullptr;
    return {{"space_group_number", group->number},
            {"space_group", group->symbol},
            {"agrees", group->number == classicSpaceGroupNumber(s.SGSYM.view())}};
}

json passOf(const RecordState& s) {
    json ts = json::array();
    for (int i = 1; i <= s.N; ++i) {
        // The prefix "D (" or "T*(" without its parenthesis and blank.
        const std::string_view label = s.TSLAB[i].view().substr(0, 2);
        ts.push_back(json::array({trimmed(label), s.IX[i], s.IY[i]}));
    }
    json pid = json::array();
    const int rows = showsTwelveRows(s) ? NROWS : 3;
    for (int r = 1; r <= rows; ++r) {
        const std::string_view label = s.ROWLAB[r].view();
        json values = json::array();
        for (int L = 0; L < s.N; ++L) values.push_back(pidValue(s.PIDTAB[r][L + 1]));
        pid.push_back({{"label", std::string(label)},
                       {"h", labelIndex(label, 0)},
                       {"k", labelIndex(label, 2)},
                       {"values", std::move(values)}});
    }
    return {{"z", layerValues(s.IORI, s.N)},
            {"od", layerValues(s.IOD, s.N)},
            {"ts", std::move(ts)},
            {"pid", std::move(pid)}};
}

void writeLine(std::ostream& out, const json& record) {
    // Every text is ASCII or converted from Latin-1, so nothing is replaced;
    // the handler only keeps a stray byte from ending the run.
    out << record.dump(-1, ' ', false, json::error_handler_t::replace) << '\n';
}

}  // namespace

std::string titleToUtf8(std::string_view text) {
    // The length of the UTF-8 sequence that starts at `at`: 0 when it is not
    // a valid one (overlong forms, surrogates and code points past U+10FFFF
    // included), -1 when it is cut short by the end of the text.
    const auto sequence = [&](std::size_t at) -> int {
        const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
        const unsigned char lead = byte(at);
        if (lead < 0x80) return 1;
        int length = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;  // the range of the second byte
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            return 0;
        }
        for (int k = 1; k < length; ++k) {
            if (at + static_cast<std::size_t>(k) == text.size()) return -1;
            const unsigned char next = byte(at + static_cast<std::size_t>(k));
            if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) return 0;
        }
        return length;
    };

    // Valid UTF-8, but for a character cut at the end of the text (by the
    // width of the title): that character is dropped.
    std::size_t valid = 0;
    bool utf8 = true;
    while (valid < text.size()) {
        const int length = sequence(valid);
        if (length == -1) break;
        if (length == 0) {
            utf8 = false;
            break;
        }
        valid += static_cast<std::size_t>(length);
    }
    if (utf8) return trimmed(text.substr(0, valid));

    const std::string bytes = trimmed(text);
    std::string utf8Text;
    utf8Text.reserve(2 * bytes.size());
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            utf8Text += c;
        } else {
            utf8Text += static_cast<char>(0xC0 | (byte >> 6));
            utf8Text += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return utf8Text;
}

JsonLinesWriter::JsonLinesWriter(std::ostream& out) : out_(out) {}
JsonLinesWriter::~JsonLinesWriter() = default;

void JsonLinesWriter::recordRead(const RecordState& s, bool closes, int NPOLY) {
    json record = {{"polytype", closes ? json(NPOLY) : json(nullptr)},
                   {"title", titleToUtf8(s.TITLE.view())},
                   {"layers", s.N},
                   {"rtw", layerValues(s.RTW, s.N)},
                   {"closes", closes}};
    if (!closes) {
        writeLine(out_, record);
        pending_.reset();
        return;
    }
    pending_ = std::make_unique<Pending>();
    pending_->record = std::move(record);
}

void JsonLinesWriter::passWritten(const RecordState& s) {
    if (!pending_) return;
    json& record = pending_->record;
    if (!record.contains("passes")) {
        // Classification and symmetry are those of the first pass; later
        // passes only turn the sequence.
        record["subfamily"] = s.ANYEVEN && s.ANYODD ? "mixed" : s.ANYEVEN ? "A" : "B";
        record["class"] = className(s.ICLASS);
        record["series"] = s.KMOD3;
        record["subclass"] = s.NMOD3;
        record["K"] = s.K;
        record["setting"] = trimmed(s.SETTXT.view());
        record["space_group"] = trimmed(s.SGSYM.view());
        record["ideal_structure"] = idealStructureOf(s);
        record["passes"] = json::array();
    }
    record["passes"].push_back(passOf(s));
}

void JsonLinesWriter::recordWritten(const RecordState& /*s*/) {
    if (!pending_) return;
    writeLine(out_, pending_->record);
    pending_.reset();
}

}  // namespace kerv
