#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvelle::backend {

// Plain text into Apertium's stream format, as apertium-destxt writes it: the characters the stream
// reserves are escaped, line breaks travel as superblanks, and the text ends in a full stop of its own
// marked by an empty superblank (".[]"), so that the tagger and the transfer stages close the last sentence.
// Bytes below 0x20 other than tab and line breaks are dropped (NUL ends a request on the pipe).
std::string apertiumDeformat(std::string_view text);
// A pipeline's answer back into plain text, as apertium-retxt would, tidied: escapes undone, superblanks
// unwrapped, the added full stops removed, unknown-word marks dropped, runs of spaces the stages leave
// ("que  estamos") made one, and no blanks at either end.
std::string apertiumReformat(std::string_view stream);

// One stage of a pipeline: the program and its arguments.
using ApertiumStage = std::vector<std::string>;
// The stages of a mode file ("lt-proc -z 'x.bin' | apertium-tagger ..."), each in null-flush mode (-z), with
// unknown words left unmarked ($1 is -n; $2, the tagger's option, is dropped). Nothing when the file's text
// is not a pipeline of plain commands (quotes unbalanced, an empty stage, a redirection or a subshell).
std::optional<std::vector<ApertiumStage>> parseApertiumMode(std::string_view mode);

}  // namespace quorvelle::backend
