#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvelle::backend {

// A target language of the program's settings and the dictionaries of the archive that cover it.
struct TargetLanguage {
  std::string code;  // as the program sends it ("ru", "zh-CN")
  std::string name;  // "Russian"
  // FreeDict's three-letter code ("rus"), empty where the archive has no FreeDict from English.
  std::string freedict;
  bool reverseFreedict = false;  // FreeDict also has a dictionary from this language into English
  bool mueller = false;          // Müller's English-Russian dictionary covers it
};

const std::vector<TargetLanguage>& targetLanguages();
// Nothing when `code` is not one of the program's targets.
const TargetLanguage* findTarget(std::string_view code);

}  // namespace quorvelle::backend
