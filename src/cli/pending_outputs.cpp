/*
 * Resolves named outputs, holds them as completed but uncommitted files, and commits them in one
 * pass, so each add() has to come before commit().
 */
#include "cli/pending_outputs.h"

#include "run/command_error.h"
#include "run/run.h"

namespace kerv {

Destination destinationFor(const std::string& path) {
    std::string problem;
    std::optional<Destination> destination = resolveDestination(path, problem);
    if (!destination) throw CommandError(EXIT_FILE_FAULT, "cannot create " + path + ": " + problem);
    return *destination;
}

void PendingOutputs::add(const Destination& destination, const std::string& text) {
    outputs_.push_back(std::make_unique<OutputFile>(destination));
    OutputFile& output = *outputs_.back();
    if (!output.ok()) throw CommandError(EXIT_FILE_FAULT, "cannot create " + destination.name + ": " + output.problem());
    output.stream() << text;
    output.complete();
}

void PendingOutputs::commit() {
    // Held for the whole loop, so that a blocked signal cannot leave some outputs in place and
    // others not.
    const SignalsBlocked blocked;
    for (const std::unique_ptr<OutputFile>& output : outputs_) output->commit();
}

}  // namespace kerv
