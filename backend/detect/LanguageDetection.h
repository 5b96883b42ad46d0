#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvelle::backend {

// Which language a text is in, for translating text whose language nobody named.
struct DetectedLanguage {
  // An ISO 639-1 code as the program writes them ("en", "es", "zh-CN"); empty when the text has no letters
  // or nothing could tell.
  std::string code;
  // What told: "script" (a script only one language here writes: Greek, Hangul, kana), "detector" (CLD2),
  // "dictionaries" (which dictionaries hold the text's words), or "" with no code.
  std::string how;
};

// Whether the dictionary of the language `code` ("en" for English) holds `word` as a headword.
using KnowsWord = std::function<bool(std::string_view code, std::string_view word)>;

// Script first: a script that only one language writes here settles it (Cyrillic by its letters: і ї є ґ
// are Ukrainian, ы э ъ ё Russian). Then CLD2 for the rest. A short text (up to six words) or one CLD2 is
// unsure of is settled by the dictionaries of `dictionaryLanguages` and English: the language whose
// dictionary holds more of its words than CLD2's choice's does wins ("God morgon": Swedish, not English),
// ties going to CLD2's choice, then (for several words CLD2 is unsure of) its best guess ("do not": English,
// though German's dictionary holds both words), then (for a single word) English, then the order given, then
// (for several words) English; where CLD2 chose a language without a dictionary here, only a dictionary
// holding every word wins ("Grazie mille": Italian, not Estonian). Where no engine here serves CLD2's choice
// (`served`, when given, tells which languages one does), a served language whose dictionary holds at least
// half the words wins, else its close relative that is served: CLD2 takes short Spanish sentences for
// Galician ("¿Dónde vives?"), which nothing here translates. `unlikely` (the language the user translates
// into) wins only where CLD2 is sure of it: "Jag heter Anna" into English is Swedish, though WordNet knows
// its words' look-alikes. `preferred` (the user's own languages, most used first) win where CLD2 hesitates:
// in a text it is not sure of, one it names among its likely languages or whose dictionary holds as many of
// the words as its choice's does ("Obrigado": Portuguese, not Galician, for a Portuguese user), and ties
// between dictionaries ("casa": Portuguese or Italian, not Spanish, for a user of either). Any thread.
DetectedLanguage detectLanguage(std::string_view text, const std::vector<std::string>& dictionaryLanguages,
                                const KnowsWord& knows,
                                const std::function<bool(std::string_view code)>& served = {},
                                std::string_view unlikely = {},
                                const std::vector<std::string>& preferred = {});

// Whether `text` has a letter of any script (digits, punctuation and symbols are the same in every
// language).
bool hasLetters(std::string_view text);

}  // namespace quorvelle::backend
