/*
 * Screens the values of --layer and --svg, throwing Misuse for a refused one and passing the rest
 * on unchanged, whether or not such a file exists.
 */
#include "cli/layer_and_picture_options.h"

#include "cli/cli.h"
#include "cli/command_line.h"
#include "files/input_reader.h"

namespace kerv {

std::string realLayerOption(const std::string& value) {
    if (value == "auto" || value == "points") {
        throw Misuse("--layer " + kerv::quoted(value) + ": trioctahedral, dioctahedral or FILE.cif[:i]");
    }
    return value;
}

void pictureFileOption(std::optional<std::string>& picture, const std::string& value) {
    // Tested first, so a picture already named is never overwritten.
    if (picture) throw Misuse("option '--svg' given twice");
    if (value == STANDARD_STREAM) throw Misuse(pictureFileMissing);
    picture = value;
}

}  // namespace kerv
