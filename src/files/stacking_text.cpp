/*
 * Turns written descriptions of layer stackings into rules for the engine, either from one line of
 * text or from a chain file. The text form is chosen by its first word; a lone unknown word gives
 * no rule, which lets a caller try it as a file name. The file form is read in two passes: the
 * lines are first parsed and collected, then linked into contexts, since a line may lead to a
 * history written further down. Both forms share the small parsers for words, numbers and symbols.
 * Errors in the text are std::invalid_argument; errors in a file carry its name, with the line
 * number where one line is at fault.
 */
#include "files/stacking_text.h"

#include <charconv>
#include <cmath>
#include <map>
#include <sstream>
#include <stdexcept>

#include "files/input_reader.h"
#include "files/line_reader.h"
#include "kerv/stacking_chain.h"
#include "kerv/standard_polytypes.h"

namespace kerv {

namespace {

// Splits at any run of white space, so the CR of a line ended with CR LF never becomes part of a
// word. Text of blanks alone gives no words.
std::vector<std::string> wordsOf(std::string_view text) {
    std::vector<std::string> words;
    std::istringstream in{std::string(text)};
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

// The whole text must be the number: "0.5x" and empty text give nothing. std::from_chars ignores
// the locale, skips no blanks and takes no leading '+'; it does accept "inf" and "nan", which the
// finite test turns away.
std::optional<double> numberIn(std::string_view text) {
    double value = 0;
    const char* end = text.data() + text.size();
    const auto [at, problem] = std::from_chars(text.data(), end, value);
    if (problem != std::errc() || at != end || !std::isfinite(value)) return std::nullopt;
    return value;
}

// Exactly one character, so "05" and "-1" are refused as well as "6".
std::optional<int> symbolIn(std::string_view text) {
    if (text.size() != 1 || text[0] < '0' || text[0] > '5') return std::nullopt;
    return text[0] - '0';
}

// "R:P" as in "random 0:0.5"; throws with `where` before the message.
std::pair<int, double> symbolAndProbability(const std::string& word, const std::string& where) {
    // Both halves are parsed before either is judged, so a missing colon, a bad symbol and a bad
    // number all end in the same message.
    const std::size_t colon = word.find(':');
    const auto symbol = colon == std::string::npos ? std::nullopt : symbolIn(std::string_view(word).substr(0, colon));
    const auto p = colon == std::string::npos ? std::nullopt : numberIn(std::string_view(word).substr(colon + 1));
    if (!symbol || !p) {
        throw std::invalid_argument(where + quoted(word) + " is not SYMBOL:PROBABILITY (a symbol 0..5, a number)");
    }
    // Zero is refused too: a symbol that can't occur is left out rather than given 0.
    if (!(*p > 0 && *p <= 1)) throw std::invalid_argument(where + "the probability in " + quoted(word) + " is not above 0 and up to 1");
    return {*symbol, *p};
}

// Reads the options from words[from] on and builds the rule for the period `rtw`. The options may
// come in either order, and a repeated one replaces the earlier. Without p= the fault probability
// is 0, which is how an ordered polytype is expressed.
StackingRule periodWithFaults(const std::vector<int>& rtw, const std::vector<std::string>& words, std::size_t from) {
    std::optional<double> p;
    FaultKinds kinds = FaultKinds::Thirds;
    bool kindsGiven = false;
    for (std::size_t i = from; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (w.rfind("p=", 0) == 0) {
            p = numberIn(std::string_view(w).substr(2));
            if (!p || *p < 0 || *p > 1) throw std::invalid_argument(quoted(w) + ": a fault probability is a number from 0 to 1");
        } else if (w == "faults=60" || w == "faults=120") {
            // faults=120 chooses what is already the default, but still sets kindsGiven and so
            // still needs p=.
            kinds = w == "faults=60" ? FaultKinds::Sixths : FaultKinds::Thirds;
            kindsGiven = true;
        } else {
            throw std::invalid_argument(quoted(w) + " is neither p=PROBABILITY nor faults=60 or faults=120");
        }
    }
    // Checked after the loop because p= may follow faults=.
    if (kindsGiven && !p) throw std::invalid_argument("faults= without p=: the faults need a probability");
    return faultedStacking(rtw, p.value_or(0), kinds);
}

}  // namespace

std::string chainForms() {
    return polytypeNames() +
           " or rtw SYMBOLS..., each with p=P [faults=60]; 1Md, 1Md60; random R:P...; or a chain file";
}

// The forms are tried in turn: a standard polytype's name, rtw, 1Md or 1Md60, random. Only text
// that fits none of them reaches the end, where one word returns nothing and several words throw.
std::optional<StackingRule> chainOfText(std::string_view text) {
    const std::vector<std::string> words = wordsOf(text);
    if (words.empty()) throw std::invalid_argument("no chain: " + chainForms());
    const std::string& head = words[0];
    if (const std::optional<std::vector<int>> period = polytypeSymbols(head)) {
        return periodWithFaults(*period, words, 1);
    }
    if (head == "rtw") {
        std::vector<int> rtw;
        std::size_t i = 1;
        // The symbols run up to the first word with '='. For "rtw 2 2 2 p=0.1" the loop stops at i
        // = 4, and periodWithFaults reads its options from there.
        for (; i < words.size() && words[i].find('=') == std::string::npos; ++i) {
            const auto symbol = symbolIn(words[i]);
            if (!symbol) throw std::invalid_argument("RTW symbol " + quoted(words[i]) + " is not 0..5");
            rtw.push_back(*symbol);
        }
        if (rtw.empty()) throw std::invalid_argument("rtw needs the symbols of a period, e.g. rtw 0 0 2 4");
        if (rtw.size() > 99) throw std::invalid_argument("a period has 1 to 99 RTW symbols");
        return periodWithFaults(rtw, words, i);
    }
    if (head == "1Md" || head == "1Md60") {
        if (words.size() > 1) throw std::invalid_argument(head + " takes nothing after it, not " + quoted(words[1]));
        // The place in the list is the RTW symbol: thirds at 0, 2 and 4, or a sixth for each of 0
        // to 5.
        return head == "1Md" ? randomStacking({1.0 / 3, 0, 1.0 / 3, 0, 1.0 / 3, 0})
                             : randomStacking({1.0 / 6, 1.0 / 6, 1.0 / 6, 1.0 / 6, 1.0 / 6, 1.0 / 6});
    }
    if (head == "random") {
        // Symbols not named keep probability 0.
        std::array<double, 6> p{};
        std::array<bool, 6> given{};
        double sum = 0;
        for (std::size_t i = 1; i < words.size(); ++i) {
            const auto [symbol, probability] = symbolAndProbability(words[i], "random: ");
            if (given[static_cast<std::size_t>(symbol)]) {
                throw std::invalid_argument("random: symbol " + std::to_string(symbol) + " given twice");
            }
            given[static_cast<std::size_t>(symbol)] = true;
            p[static_cast<std::size_t>(symbol)] = probability;
            sum += probability;
        }
        // Tested before the sum, which would otherwise be reported as 0 instead of asking for the
        // pairs.
        if (words.size() == 1) throw std::invalid_argument("random needs SYMBOL:PROBABILITY pairs, e.g. random 0:0.5 2:0.5");
        // The tolerance only absorbs rounding: three times 0.3333333333 passes, three times 0.333
        // does not.
        if (std::abs(sum - 1) > 1e-9) {
            std::ostringstream message;
            message << "random: the probabilities sum to " << sum << ", not 1";
            throw std::invalid_argument(message.str());
        }
        return randomStacking(p);
    }
    if (words.size() == 1) return std::nullopt;
    throw std::invalid_argument(quoted(std::string(text)) + " is no chain: " + chainForms());
}

namespace {

// "+b/3", "-a/3", "+a/6+b/2", "0.5a": a vector of the layer's own frame.
std::optional<InPlane> shiftOf(std::string_view text) {
    // Each turn of the loop reads one term: sign, coefficient, letter, divisor. For "+a/6+b/2" the
    // first turn adds 1/6 to x and stops at the second '+', and the next adds 1/2 to y. Terms in
    // the same letter add up.
    InPlane v;
    std::size_t i = 0;
    if (text.empty()) return std::nullopt;
    while (i < text.size()) {
        double sign = 1;
        if (text[i] == '+' || text[i] == '-') {
            sign = text[i] == '-' ? -1 : 1;
            ++i;
        } else if (i > 0) {
            // Only the first term may go without a sign; "a/3b/3" is refused here.
            return std::nullopt;
        }
        std::size_t letter = text.find_first_of("ab", i);
        if (letter == std::string_view::npos) return std::nullopt;
        double coefficient = 1;
        // No text before the letter means a coefficient of 1; in "0.5a" the text before it is the
        // coefficient.
        if (letter > i) {
            const auto c = numberIn(text.substr(i, letter - i));
            if (!c) return std::nullopt;
            coefficient = *c;
        }
        i = letter + 1;
        if (i < text.size() && text[i] == '/') {
            // The divisor ends at the next sign or at the end of the text, and that is where the
            // next term begins.
            const std::size_t end = text.find_first_of("+-", i + 1);
            const auto d = numberIn(text.substr(i + 1, end == std::string_view::npos ? std::string_view::npos : end - i - 1));
            if (!d || *d == 0) return std::nullopt;
            coefficient /= *d;
            i = end == std::string_view::npos ? text.size() : end;
        }
        (text[letter] == 'a' ? v.x : v.y) += sign * coefficient;
    }
    return v;
}

// An empty history belongs to Reichweite 0, where there are no earlier symbols to name.
std::string historyText(const std::vector<int>& history) {
    std::string text;
    for (const int r : history) {
        if (!text.empty()) text += ' ';
        text += static_cast<char>('0' + r);
    }
    return text.empty() ? "the start" : text;
}

// One "after" line as read. The line number is kept because a step to an unknown history, or a
// history never reached, is found only after the whole file is read.
struct WrittenHistory {
    std::vector<int> history;
    std::vector<std::pair<int, double>> steps;
    std::int64_t line = 0;
};

struct WrittenShift {
    InPlane shift;
    double probability = 0;
};

}  // namespace

// Parses and checks the lines in the loop, then resolves each step to the context it leads to. The
// first "after" line becomes context 0. Warnings are appended, so earlier entries stay.
StackingRule readChainFile(std::istream& in, const std::string& name, std::vector<std::string>& warnings) {
    LineReader lines(in);
    std::vector<WrittenHistory> histories;
    // From a history to its place in `histories`. The second pass adds one context per history in
    // the same order, so this is also the context's number in the rule.
    std::map<std::vector<int>, std::size_t> index;
    // Shifts apply by symbol, wherever their lines stand in the file; one for a symbol that no
    // step uses has no effect.
    std::map<int, WrittenShift> shifts;
    std::optional<std::size_t> reichweite;
    while (lines.next()) {
        const std::string where = name + ":" + std::to_string(lines.number()) + ": ";
        std::string line(lines.line());
        if (const std::size_t hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        const std::size_t colon = line.find(':');
        const std::vector<std::string> head = wordsOf(std::string_view(line).substr(0, colon == std::string::npos ? line.size() : colon));
        // Blank and comment-only lines are passed over before the length is checked, so an
        // overlong comment line does no harm.
        if (head.empty() && colon == std::string::npos) continue;
        if (lines.cut()) throw InputError(where + "the line is longer than " + std::to_string(LineReader::longestLine) + " bytes");
        if (colon == std::string::npos || head.empty() || (head[0] != "after" && head[0] != "shift")) {
            throw InputError(where + "expected 'after HISTORY: SYMBOL:PROBABILITY ...' or 'shift after SYMBOL: VECTOR PROBABILITY'");
        }
        const std::vector<std::string> rest = wordsOf(std::string_view(line).substr(colon + 1));
        if (head[0] == "shift") {
            const auto symbol = head.size() == 3 && head[1] == "after" ? symbolIn(head[2]) : std::nullopt;
            if (!symbol) throw InputError(where + "expected 'shift after SYMBOL: VECTOR PROBABILITY', SYMBOL 0..5");
            const auto shift = rest.size() == 2 ? shiftOf(rest[0]) : std::nullopt;
            const auto p = rest.size() == 2 ? numberIn(rest[1]) : std::nullopt;
            if (!shift || !p) throw InputError(where + "expected a vector such as +b/3 and a probability after the colon");
            if (!(*p > 0 && *p <= 1)) throw InputError(where + "the probability of the shift is not above 0 and up to 1");
            if (shifts.count(*symbol)) throw InputError(where + "a second shift after " + std::to_string(*symbol));
            shifts[*symbol] = {*shift, *p};
            continue;
        }
        WrittenHistory written;
        written.line = lines.number();
        for (std::size_t i = 1; i < head.size(); ++i) {
            const auto symbol = symbolIn(head[i]);
            if (!symbol) throw InputError(where + "RTW symbol " + quoted(head[i]) + " of the history is not 0..5");
            written.history.push_back(*symbol);
        }
        // The length of the first history fixes the Reichweite, and the check after this one holds
        // the later lines to it.
        if (written.history.size() > static_cast<std::size_t>(maxReichweite)) {
            throw InputError(where + "a history of " + std::to_string(written.history.size()) +
                             " symbols: the Reichweite is 0 to 3");
        }
        if (reichweite && *reichweite != written.history.size()) {
            throw InputError(where + "a history of " + std::to_string(written.history.size()) + " symbols after " +
                             std::to_string(*reichweite) + " on the lines before: every line has the same Reichweite");
        }
        reichweite = written.history.size();
        if (index.count(written.history)) throw InputError(where + "a second line after " + historyText(written.history));
        double sum = 0;
        std::array<bool, 6> seen{};
        for (const std::string& word : rest) {
            std::pair<int, double> step;
            // The shared parser throws the exception of the text forms; it is turned into
            // InputError here, with `where` already in its message.
            try {
                step = symbolAndProbability(word, where);
            } catch (const std::invalid_argument& e) {
                throw InputError(e.what());
            }
            if (seen[static_cast<std::size_t>(step.first)]) {
                throw InputError(where + "symbol " + std::to_string(step.first) + " given twice");
            }
            seen[static_cast<std::size_t>(step.first)] = true;
            written.steps.push_back(step);
            sum += step.second;
        }
        if (written.steps.empty()) throw InputError(where + "no SYMBOL:PROBABILITY after the colon");
        if (std::abs(sum - 1) > 1e-9) {
            std::ostringstream message;
            message << where << "the probabilities after " << historyText(written.history) << " sum to " << sum
                    << ", not 1";
            throw InputError(message.str());
        }
        // The index is filled before `written` is moved from.
        index[written.history] = histories.size();
        histories.push_back(std::move(written));
    }
    // The loop ends alike at the end of the file and on a read error. Asking now keeps a broken
    // read from being reported as a file without lines.
    if (lines.failed()) throw InputReadError("cannot read " + name);
    if (histories.empty()) throw InputError(name + ": no line 'after HISTORY: SYMBOL:PROBABILITY ...'");

    StackingRule rule;
    rule.reichweite = static_cast<int>(*reichweite);
    for (const WrittenHistory& written : histories) {
        StackingContext context;
        context.history = written.history;
        for (const auto& [symbol, p] : written.steps) {
            // The next history drops the oldest symbol and adds the new one: after 2 4, symbol 0
            // leads to 4 0. With Reichweite 0 it stays empty and leads back to the single context.
            std::vector<int> next = written.history;
            if (!next.empty()) {
                next.erase(next.begin());
                next.push_back(symbol);
            }
            const auto to = index.find(next);
            if (to == index.end()) {
                throw InputError(name + ":" + std::to_string(written.line) + ": after " + historyText(written.history) +
                                 ", symbol " + std::to_string(symbol) + " leads to the history " + historyText(next) +
                                 ", which no line gives");
            }
            const auto shift = shifts.find(symbol);
            // A shift splits a step in two with the same target. A step of 0.5 with a shift of 0.1
            // gives 0.45 unshifted and 0.05 shifted, so the sum is kept. A shift with probability
            // 1 leaves no unshifted step.
            if (shift == shifts.end() || shift->second.probability < 1) {
                const double kept = shift == shifts.end() ? p : p * (1 - shift->second.probability);
                context.steps.push_back({symbol, kept, {}, to->second});
            }
            if (shift != shifts.end()) {
                context.steps.push_back({symbol, p * shift->second.probability, shift->second.shift, to->second});
            }
        }
        rule.contexts.push_back(std::move(context));
    }
    // Built only to find the contexts that can't be reached from the first; their numbers index
    // `histories` as well.
    const StackingChain chain(rule);
    for (const std::size_t c : chain.unreachedContexts()) {
        warnings.push_back(name + ":" + std::to_string(histories[c].line) + ": the history " +
                           historyText(histories[c].history) + " is never reached from the first line's (" +
                           historyText(histories[0].history) + ")");
    }
    return rule;
}

}  // namespace kerv
