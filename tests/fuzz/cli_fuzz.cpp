// libFuzzer target: the command line and SOURCE_DATE_EPOCH. The input is the
// value of SOURCE_DATE_EPOCH up to the first line feed, then the arguments,
// separated by NUL bytes; a first argument "enumerate", "match" or "powder"
// gives the options of that command. Besides a crash or a sanitizer report, a finding
// is a broken promise: a misuse says what was wrong, in one line of printable
// ASCII for the classic run and enumerate (arguments shown escaped); a run
// never sends both outputs to standard output; enumerate runs only over a
// range of 1 to 99 layers, match only with values in their ranges; an
// accepted SOURCE_DATE_EPOCH is a decimal count with a well-formed stamp; a
// refused one is named in a one-line message of printable ASCII.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli.h"
#include "cli/enumerate.h"
#include "cli/match.h"
#include "cli/powder.h"

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// One line of printable ASCII, not empty.
void checkMessage(const std::string& message) {
    if (message.empty()) __builtin_trap();
    for (const char c : message) {
        if (c < 0x20 || c > 0x7e) __builtin_trap();
    }
}

void checkEnumeration(std::span<const char* const> args) {
    const kerv::EnumerationCommandLine line = kerv::parseEnumerationCommandLine(args);
    if (line.action == kerv::EnumerationCommandLine::Action::Misuse) checkMessage(line.misuse);
    if (line.action != kerv::EnumerationCommandLine::Action::Run) return;
    const kerv::EnumerationRequest& r = line.request;
    if (r.firstLayers < 1 || r.firstLayers > r.lastLayers || r.lastLayers > 99) __builtin_trap();
    if (r.idealStructure && r.format != kerv::EnumerationRequest::Format::Json) __builtin_trap();
}

void checkMatch(std::span<const char* const> args) {
    const kerv::MatchCommandLine line = kerv::parseMatchCommandLine(args);
    if (line.action == kerv::MatchCommandLine::Action::Misuse && line.misuse.empty()) __builtin_trap();
    if (line.action != kerv::MatchCommandLine::Action::Run) return;
    const kerv::MatchRequest& r = line.request;
    if (r.top < 1 || (r.layers && (*r.layers < 1 || *r.layers > 99))) __builtin_trap();
    if (r.candidates && (r.candidates->empty() || (*r.candidates == "-" && r.observed == "-"))) __builtin_trap();
}

// kerv powder runs only an ordered stacking of 1 to 99 layers or chains (a
// share for each where shares are given, and no list of lines), with a range
// of angles, a profile and a preferred orientation the engine takes.
void checkPowder(std::span<const char* const> args) {
    const kerv::PowderCommandLine line = kerv::parsePowderCommandLine(args);
    if (line.action == kerv::PowderCommandLine::Action::Misuse &&
        (line.misuse.empty() || line.misuse.find('\n') != std::string::npos)) {
        __builtin_trap();
    }
    if (line.action != kerv::PowderCommandLine::Action::Run) return;
    const kerv::PowderSetup& s = line.request.setup;
    const std::vector<std::string>& chains = line.request.chains;
    if (chains.empty() == s.rtw.empty() || s.rtw.size() > 99) __builtin_trap();
    if (!chains.empty() && (line.sticks || (!line.request.fractions.empty() &&
                                            line.request.fractions.size() != chains.size()))) {
        __builtin_trap();
    }
    if (s.range && !(s.range->from >= 0 && s.range->to > s.range->from && s.range->to < 180 && s.range->step > 0)) {
        __builtin_trap();
    }
    const kerv::PowderConditions& c = s.conditions;
    if (c.radiation.lines.empty() || !(c.marchDollase > 0) || !(c.profile.eta >= 0 && c.profile.eta <= 1)) {
        __builtin_trap();
    }
    if (line.svg && line.output && *line.svg == *line.output) __builtin_trap();
}

void checkCommandLine(std::string_view text) {
    std::vector<std::string> args;
    for (std::size_t at = 0; at <= text.size();) {
        const auto end = std::min(text.find('\0', at), text.size());
        args.emplace_back(text.substr(at, end - at));
        at = end + 1;
    }
    std::vector<const char*> argv;
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    const std::span<const char* const> all(argv);
    if (args[0] == "enumerate") return checkEnumeration(all.subspan(1));
    if (args[0] == "match") return checkMatch(all.subspan(1));
    if (args[0] == "powder") return checkPowder(all.subspan(1));
    const kerv::CommandLine line = kerv::parseCommandLine(all);
    switch (line.action) {
    case kerv::CommandLine::Action::Misuse:
        checkMessage(line.misuse);
        break;
    case kerv::CommandLine::Action::Run:
        if (line.json && (line.json->empty() || (*line.json == "-" && line.output == "-"))) __builtin_trap();
        break;
    case kerv::CommandLine::Action::Help:
    case kerv::CommandLine::Action::Version:
        break;
    }
}

void checkEpoch(std::string_view value) {
    std::string problem;
    const auto stamp = kerv::epochStamp(value, problem);
    if (stamp) {
        if (value.empty()) __builtin_trap();
        for (const char c : value) {
            if (!isDigit(c)) __builtin_trap();
        }
        const std::string& date = stamp->date;
        const std::string& time = stamp->time;
        if (date.size() != 9 || date[8] != ' ' || time.size() != 10 || time.substr(6) != ".000") __builtin_trap();
        for (std::size_t i = 0; i < 8; ++i) {
            if (!isDigit(date[i])) __builtin_trap();
        }
        for (std::size_t i = 0; i < 6; ++i) {
            if (!isDigit(time[i])) __builtin_trap();
        }
        return;
    }
    if (!problem.starts_with("SOURCE_DATE_EPOCH=\"")) __builtin_trap();
    for (const char c : problem) {
        if (c < 0x20 || c > 0x7e) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto lineEnd = text.find('\n');
    checkEpoch(text.substr(0, lineEnd));
    if (lineEnd != std::string_view::npos) checkCommandLine(text.substr(lineEnd + 1));
    return 0;
}
