/*
 * Turns observation text into an ObservedFile in one pass. LineReader hands over a line, the part
 * from '#' on is taken off, and the remaining words decide whether the line is skipped, gives the
 * period, or gives one reflection. The first fault throws with its file name and line number, so
 * no partly read result reaches the caller. Two facts carry over from line to line: whether N has
 * been given, and whether the first reflection had a sigma.
 */
#include "files/observed_file.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "files/decimal_numbers.h"
#include "files/input_reader.h"
#include "files/line_reader.h"
#include "kerv/polytype_words.h"

namespace kerv {

namespace {

// The words are views into `line`, not copies. In readObserved they point into the LineReader's
// own line, so they must be used up before the next call of next(). A blank or empty line gives no
// words.
std::vector<std::string_view> wordsOf(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (true) {
        at = line.find_first_not_of(" \t\r", at);
        if (at == std::string_view::npos) return words;
        const std::size_t end = std::min(line.find_first_of(" \t\r", at), line.size());
        words.push_back(line.substr(at, end - at));
        at = end;
    }
}

}  // namespace

ObservedFile readObserved(std::istream& in, const std::string& name, bool lUnits, std::string head) {
    ObservedFile file;
    const std::string positionWord = lUnits ? "l" : "zeta";
    std::int64_t sigmaChosenOn = 0;  // the line of the first reflection
    bool withSigma = false;
    LineReader lines(in, std::move(head));
    while (lines.next()) {
        const std::int64_t number = lines.number();
        const std::string place = name + ":" + std::to_string(number) + ": ";
        const std::string_view text = lines.line();
        const std::size_t comment = text.find('#');
        // A cut line is accepted when '#' lies within the bytes kept, since everything dropped
        // after it then belongs to the comment. Without a '#' the dropped bytes could hold values,
        // so the line is refused rather than read in part.
        if (lines.cut() && comment == std::string_view::npos) throw InputError(place + lineTooLong());
        const std::vector<std::string_view> words = wordsOf(text.substr(0, comment));
        if (words.empty()) continue;
        if (words[0] == "N") {
            if (file.layers) {
                throw InputError(place + "a second line N, after line " + std::to_string(file.layersLine));
            }
            if (words.size() != 2) throw InputError(place + "the line N gives one number, the period in layers");
            const auto layers = integerOf(words[1]);
            if (!layers) throw InputError(place + "malformed integer " + kerv::quoted(words[1]) + " where N was expected");
            if (!isLayerCount(*layers)) {
                throw InputError(place + "N " + std::string(words[1]) + ": " + layerCountRange);
            }
            file.layers = static_cast<int>(*layers);
            // Line numbers are counted in 64 bits but layersLine is an int, so the number stops at
            // the largest int instead of wrapping.
            file.layersLine = static_cast<int>(std::min<std::int64_t>(number, 2147483647));
            continue;
        }
        if (words.size() < 4 || words.size() > 5) {
            throw InputError(place + std::to_string(words.size()) + (words.size() == 1 ? " value" : " values") +
                             "; a reflection is h k " + positionWord + " I [sigma]");
        }
        const auto index = [&](std::string_view word, const char* what) {
            const auto value = integerOf(word);
            // The bound keeps the cast to int and the later sum h + k far from overflow.
            if (!value || std::abs(*value) > 1000000) {
                throw InputError(place + "malformed integer " + kerv::quoted(word) + " where the index " + what +
                                 " was expected");
            }
            return static_cast<int>(*value);
        };
        const auto real = [&](std::string_view word, const std::string& what, bool fraction) {
            const auto value = fraction ? fractionOf(word) : numberOf(word);
            if (!value) {
                // The value is parsed a second time only to choose the message: a well-formed
                // number such as 1e999 is reported as out of range, anything else as malformed.
                // The '+' is taken off because std::from_chars does not accept one.
                double ignored = 0;
                const std::string_view digits = word.starts_with('+') ? word.substr(1) : word;
                const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), ignored);
                if (ec == std::errc::result_out_of_range && end == digits.data() + digits.size()) {
                    throw InputError(place + "number " + kerv::quoted(word) + " is out of range where " + what +
                                     " was expected");
                }
                throw InputError(place + "malformed number " + kerv::quoted(word) + " where " + what + " was expected");
            }
            return *value;
        };
        Observation o;
        o.row = {index(words[0], "h"), index(words[1], "k")};
        // Compared with 0 rather than 1 because the remainder of a negative odd sum is -1: h = -3,
        // k = 2 gives -1 % 2 = -1.
        if ((o.row.h + o.row.k) % 2 != 0) {
            throw InputError(place + "h + k is odd in " + kerv::quoted(std::string(words[0]) + " " + std::string(words[1])) +
                             "; the rows (h k) of the C-centred cell have h + k even");
        }
        o.l = real(words[2], positionWord, lUnits);
        o.intensity = real(words[3], "the intensity", false);
        const bool hasSigma = words.size() == 5;
        if (hasSigma) {
            o.sigma = real(words[4], "sigma", false);
            if (!(o.sigma > 0)) throw InputError(place + "sigma " + kerv::quoted(words[4]) + " is not positive");
        }
        // Lines count from 1, so 0 means that no reflection has been read yet.
        if (sigmaChosenOn == 0) {
            sigmaChosenOn = number;
            withSigma = hasSigma;
        } else if (hasSigma != withSigma) {
            throw InputError(place + (hasSigma ? "a sigma, though line " : "no sigma, though line ") +
                             std::to_string(sigmaChosenOn) + (withSigma ? " has one" : " has none") +
                             "; give sigma on every reflection or on none");
        }
        file.observations.push_back(o);
    }
    // next() returns false both at the end and on a read error, so without this test a broken read
    // would pass for a short file.
    if (lines.failed()) throw InputReadError("cannot read " + name);
    return file;
}

}  // namespace kerv
