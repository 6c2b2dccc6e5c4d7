// What every command of kerv shares on its command line: the options of a
// command in one table read with CLI11, "--opt value" and "--opt=value"
// alike, "--" ending the options, -h/--help and -V/--version everywhere; and
// one error type for whatever ends a command, caught once, in main.
//
//     OptionTable options("match");
//     options.value("--top", "option '--top' needs a value", [&](const std::string& v) { ... });
//     options.flag("--json", [&] { request.json = true; });
//     options.positionals(paths);
//     switch (options.parse(args)) { ... }  // throws CommandError for a misuse
//
// A new option is one more line in its command's table.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "run/command_error.h"

namespace CLI {
class App;
}

namespace kerv {

// A misuse of the command line (status 2), which also names its command,
// so that main can point to its help.
class Misuse : public CommandError {
public:
    // `command` is "kerv", "kerv match", ...
    Misuse(const std::string& problem, std::string command = "kerv")
        : CommandError(2, problem), command_(std::move(command)) {}
    const std::string& command() const { return command_; }
    // The one line a misuse shows: "PROBLEM; try 'kerv match --help'".
    std::string line() const { return std::string(what()) + "; try '" + command_ + " --help'"; }

private:
    std::string command_;
};

// "kerv VERSION\n" and the lines of the licence and the citation, for -V and
// --version.
std::string versionText();

class OptionTable {
public:
    // `command` as the help names it: "kerv", "kerv match", ...
    explicit OptionTable(std::string command);
    ~OptionTable();
    OptionTable(const OptionTable&) = delete;
    OptionTable& operator=(const OptionTable&) = delete;

    // A flag (e.g. "--json", or "-x,--long"): `set` is called when given.
    OptionTable& flag(const std::string& names, std::function<void()> set);
    // An option with one value, `apply`ed to every value given, in turn;
    // `apply` throws Misuse for a bad one. A missing or empty value is the
    // misuse `empty`.
    OptionTable& value(const std::string& names, std::string empty, std::function<void(const std::string&)> apply);
    // An option with `count` values (e.g. --cell a b c alpha beta gamma):
    // `apply` gets those given, fewer when the command line has fewer.
    OptionTable& values(const std::string& names, int count,
                        std::function<void(const std::vector<std::string>&)> apply);
    // A value of `given` that `looksMeant` takes for one of `meant` (whose
    // name is near) is refused as a slip: "--layer '4' is no layer kerv
    // knows and no file (did you mean --layers 4?)". `noun` names what
    // `given` takes ("layer").
    OptionTable& alike(const std::string& given, const std::string& noun, const std::string& meant,
                       std::function<bool(const std::string&)> looksMeant);
    // The arguments that are not options, in order (also those after "--").
    OptionTable& positionals(std::vector<std::string>& into);

    enum class Outcome { Run, Help, Version };
    // Reads `args` (those after the command's name): the options are applied
    // in the order of the table. Throws Misuse, with the problem of the first
    // unknown option or bad value.
    Outcome parse(std::span<const char* const> args);

    const std::string& command() const { return command_; }

private:
    struct Entry;
    struct Alike {
        std::string given, noun, meant;
        std::function<bool(const std::string&)> looksMeant;
    };
    std::string command_;
    std::vector<Alike> alikes_;
    std::unique_ptr<CLI::App> app_;
    std::vector<Entry> entries_;
    std::vector<std::string>* positionals_ = nullptr;
    std::vector<std::string> flagNames_;
};

}  // namespace kerv
