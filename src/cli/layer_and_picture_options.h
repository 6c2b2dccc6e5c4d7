// Two options that kerv powder and kerv quantify take alike: --layer, the
// one real layer the polytypes are built from, and --svg, the file of the
// picture. Each throws Misuse, naming its option, for a value it cannot take.
#pragma once

#include <optional>
#include <string>

namespace kerv {

// What --layer says without a value.
inline constexpr const char* realLayerMissing = "--layer \"\": trioctahedral, dioctahedral or FILE.cif[:i]";

// The value of --layer: trioctahedral, dioctahedral or FILE.cif[:i]; not
// auto or points, which name no one real layer.
std::string realLayerOption(const std::string& value);

// What --svg says without a value.
inline constexpr const char* pictureFileMissing =
    "option '--svg' needs a file name; the picture does not go to standard output";

// Sets `picture` to the value of --svg: a file name, given once; the picture
// never goes to standard output.
void pictureFileOption(std::optional<std::string>& picture, const std::string& value);

}  // namespace kerv
