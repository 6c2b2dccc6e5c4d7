// The named outputs of a command (a pattern, a picture ...), each written
// and completed before any is put in place, so that one that cannot be
// written leaves every destination as it was; then all put in place
// together.
//
//     PendingOutputs outputs;
//     outputs.add(destinationFor(*line.svg), picture);
//     if (const int written = writeStandardOutput(text, std::cerr); written != EXIT_OK) return written;
//     outputs.commit();
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cli/output_file.h"

namespace kerv {

// Where the output named `path` goes, resolved before anything is computed.
// Throws CommandError (2, "cannot create PATH: REASON") where it cannot go.
Destination destinationFor(const std::string& path);

class PendingOutputs {
public:
    // Writes `text` for `destination` and completes it. Throws CommandError
    // (2, "cannot create NAME: REASON") for a file that cannot be created,
    // WriteError for one that cannot be written.
    void add(const Destination& destination, const std::string& text);
    // Puts every output in place, the signals blocked meanwhile. Throws
    // WriteError.
    void commit();

private:
    std::vector<std::unique_ptr<OutputFile>> outputs_;
};

}  // namespace kerv
