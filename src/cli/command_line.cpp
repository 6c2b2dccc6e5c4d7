/*
 * Reads a command's arguments with CLI11 and hands the values to callbacks registered beforehand.
 * The registering calls store one entry per option, and parse then works in stages: flags written
 * with a value are refused, CLI11 splits the arguments, help, version and unknown options are
 * dealt with, and only then do the callbacks run, in table order. Positionals are the exception,
 * since CLI11 fills their vector while it parses. Problems leave as Misuse carrying the command's
 * name.
 */
#include "cli/command_line.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <iterator>
#include <string_view>

#include "cli/cli.h"

namespace kerv {

// The version, then the licence and how to cite, which a user's institution
// and a paper's methods section need.
std::string versionText() {
    return "kerv " KERV_VERSION "\n"
           "Licence: BSD 3-Clause (the file LICENSE)\n"
           "Cite as: the kerv developers, kerv " KERV_VERSION " (the file CITATION.cff)\n";
}

// One of the three callbacks is filled, by the method that registers the option. parse picks it by
// count first (0 means set), then by whether apply is filled, and otherwise takes applyAll.
struct OptionTable::Entry {
    CLI::Option* option = nullptr;
    int count = 0;  // values at once; 0 for a flag
    std::string empty;
    std::function<void()> set;
    std::function<void(const std::string&)> apply;
    std::function<void(const std::vector<std::string>&)> applyAll;
};

OptionTable::OptionTable(std::string command) : command_(std::move(command)), app_(std::make_unique<CLI::App>()) {
    app_->name(command_);
    // Unknown options are kept for a message of kerv's own.
    app_->allow_extras();
    app_->set_help_flag("-h,--help");
    app_->add_flag("-V,--version");
}

// Defined here because Entry and CLI::App are incomplete types in the header, where their
// containers could not be destroyed.
OptionTable::~OptionTable() = default;

OptionTable& OptionTable::flag(const std::string& names, std::function<void()> set) {
    Entry entry;
    entry.option = app_->add_flag(names)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    // Splits "-x,--long" into "-x" and "--long" for the check in parse. At the last name find
    // gives npos, which min turns into the size 9; at becomes 10 and the loop ends, whereas npos +
    // 1 would wrap to 0 and start over.
    for (std::size_t at = 0; at <= names.size();) {
        const std::size_t comma = std::min(names.find(',', at), names.size());
        flagNames_.push_back(names.substr(at, comma - at));
        at = comma + 1;
    }
    entry.set = std::move(set);
    entries_.push_back(std::move(entry));
    return *this;
}

OptionTable& OptionTable::value(const std::string& names, std::string empty,
                                std::function<void(const std::string&)> apply) {
    Entry entry;
    // With a minimum of 0 values CLI11 accepts a bare option and records an empty string, so parse
    // can answer with the message in empty instead of CLI11's.
    entry.option = app_->add_option(names)->expected(0, 1)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    entry.count = 1;
    entry.empty = std::move(empty);
    entry.apply = std::move(apply);
    entries_.push_back(std::move(entry));
    return *this;
}

OptionTable& OptionTable::values(const std::string& names, int count,
                                 std::function<void(const std::vector<std::string>&)> apply) {
    Entry entry;
    entry.option = app_->add_option(names)->expected(0, count)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    entry.count = count;
    entry.applyAll = std::move(apply);
    entries_.push_back(std::move(entry));
    return *this;
}

OptionTable& OptionTable::alike(const std::string& given, const std::string& noun, const std::string& meant,
                                std::function<bool(const std::string&)> looksMeant) {
    alikes_.push_back({given, noun, meant, std::move(looksMeant)});
    return *this;
}

OptionTable& OptionTable::positionals(std::vector<std::string>& into) {
    // The vector is kept by address and written during parse, so it must live until parse has
    // returned.
    app_->add_option("positionals", into)->expected(0, -1);
    positionals_ = &into;
    return *this;
}

OptionTable::Outcome OptionTable::parse(std::span<const char* const> args) {
    // The arguments after "--" are positional whatever they look like: they
    // are kept from CLI11, which would take "--" for the end of an option's
    // values only.
    const auto end = std::find(args.begin(), args.end(), std::string_view("--"));
    // A flag takes no value: CLI11 would read "--json=x" as --json.
    for (auto arg = args.begin(); arg != end; ++arg) {
        const std::string_view text = *arg;
        const std::size_t equals = text.find('=');
        if (!text.starts_with("--") || equals == std::string_view::npos) continue;
        const std::string_view name = text.substr(0, equals);
        if (name == "--help" || name == "--version" ||
            std::find(flagNames_.begin(), flagNames_.end(), name) != flagNames_.end()) {
            throw Misuse("option '" + std::string(name) + "' takes no value, not " +
                             quotedArgument(text.substr(equals + 1)),
                         command_);
        }
    }
    // CLI11 reads the arguments last first.
    std::vector<std::string> reversed(std::make_reverse_iterator(end), args.rend());
    // CallForHelp derives from ParseError, so its handler has to stand first or --help would end
    // as a misuse.
    try {
        app_->parse(reversed);
    } catch (const CLI::CallForHelp&) {
        return Outcome::Help;
    } catch (const CLI::ParseError& e) {
        throw Misuse("the options cannot be read: " + quotedArgument(e.what()), command_);
    }
    if (app_->get_option("--version")->count() > 0) return Outcome::Version;
    if (const std::vector<std::string> unknown = app_->remaining(); !unknown.empty()) {
        throw Misuse("unknown option " + quotedArgument(unknown.front()), command_);
    }
    if (end != args.end()) {
        if (!positionals_) throw Misuse("unknown option '--'", command_);
        positionals_->insert(positionals_->end(), end + 1, args.end());
    }
    // Runs before the callbacks, so a slip is refused before an option takes effect. The name in
    // given must be registered, as get_option throws for an unknown one.
    for (const Alike& alike : alikes_) {
        for (const std::string& value : app_->get_option(alike.given)->results()) {
            if (!alike.looksMeant(value)) continue;
            throw Misuse(alike.given + " " + quotedArgument(value) + " is no " + alike.noun +
                             " kerv knows and no file (did you mean " + alike.meant + " " + value + "?)",
                         command_);
        }
    }
    for (const Entry& entry : entries_) {
        const std::vector<std::string>& results = entry.option->results();
        if (entry.count == 0) {
            for (std::size_t i = 0; i < entry.option->count(); ++i) entry.set();
        } else if (entry.apply) {
            for (const std::string& value : results) {
                if (value.empty()) throw Misuse(entry.empty, command_);
                entry.apply(value);
            }
        } else {
            const auto step = static_cast<std::size_t>(entry.count);
            if (entry.option->count() == 0) continue;
            // An option given without values shows as a single empty string and reaches applyAll
            // as an empty list.
            if (results.empty() || (results.size() == 1 && results[0].empty())) {
                entry.applyAll({});
                continue;
            }
            // The values are one flat list, cut into groups here: with a count of 6, 12 values
            // make two calls, and 8 make one call with 6 and one with 2.
            for (std::size_t at = 0; at < results.size(); at += step) {
                entry.applyAll({results.begin() + static_cast<std::ptrdiff_t>(at),
                                results.begin() + static_cast<std::ptrdiff_t>(std::min(at + step, results.size()))});
            }
        }
    }
    return Outcome::Run;
}

}  // namespace kerv
