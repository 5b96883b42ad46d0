#include "backend/common/Languages.h"

namespace quorvelle::backend {

const std::vector<TargetLanguage>& targetLanguages() {
  static const std::vector<TargetLanguage> kAll = {
      {"ru", "Russian", "rus", false, true},
      {"uk", "Ukrainian", "", false, false},
      {"es", "Spanish", "spa", true, false},
      {"fr", "French", "fra", true, false},
      {"de", "German", "deu", true, false},
      {"it", "Italian", "ita", true, false},
      {"pt", "Portuguese", "por", true, false},
      {"pl", "Polish", "pol", true, false},
      {"tr", "Turkish", "tur", true, false},
      {"nl", "Dutch", "nld", true, false},
      {"sv", "Swedish", "swe", true, false},
      {"cs", "Czech", "ces", true, false},
      {"el", "Greek", "ell", true, false},
      {"he", "Hebrew", "", false, false},
      {"ar", "Arabic", "ara", true, false},
      {"hi", "Hindi", "hin", false, false},
      {"vi", "Vietnamese", "", false, false},
      {"id", "Indonesian", "ind", false, false},
      {"ja", "Japanese", "jpn", true, false},
      {"ko", "Korean", "", false, false},
      {"zh-CN", "Chinese (Simplified)", "", false, false},
  };
  return kAll;
}

const TargetLanguage* findTarget(std::string_view code) {
  for (const auto& language : targetLanguages()) {
    if (language.code == code) return &language;
  }
  return nullptr;
}

}  // namespace quorvelle::backend
