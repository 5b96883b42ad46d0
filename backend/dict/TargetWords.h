#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quorvelle::backend {

// What the target language itself says of a translation: how common its words are there, and whether
// they are words of it at all.

// The word's place among the target's 10,000 most common words (1 the most common), from the ranked
// word lists built into the backend (subtitle and Wiktionary counts; backend/dict/frequency/); for a phrase,
// the place of its rarest word. Letter case is ignored. Nothing when a word of it is not among them, or the
// target (by its code: "de", "ja") has no list of at least 5,000 words (Hindi's has 2,968).
std::optional<std::size_t> frequencyRank(std::string_view code, std::string_view text);
// The built-in list of the target (by its code), one word a line, most common first; empty when there is
// none. (FrequencyLists.cpp, which the build fills from backend/dict/frequency/CODE.txt.)
std::string_view builtInFrequencyList(std::string_view code);

// Whether a translation is spelled as words of the target, by Debian's spelling dictionary for it
// (hunspell-*, read through libhunspell): Unchecked where none is installed (or the target has none:
// Japanese), NotAWord when one of its words is misspelled, IPA, a non-word or an English word the
// dictionary does not know ("grind up mielić"). The dictionaries are read from `folder` with the first
// word of each target, then kept; thread-safe.
enum class Spelling { Unchecked, Word, NotAWord };
inline constexpr const char* kDefaultSpellingFolder = "/usr/share/hunspell";
Spelling spellingOf(std::string_view code, std::string_view text,
                    const std::string& folder = kDefaultSpellingFolder);

// The target's spelling dictionary's correction of a misspelled single word, when it differs from it by one
// letter (an accent left out: "dificil" -> "difícil"; a letter dropped: "marmelata" -> "marmellata");
// nothing when there is none, or no dictionary that writes UTF-8.
std::optional<std::string> spellingCorrection(std::string_view code, std::string_view word,
                                              const std::string& folder = kDefaultSpellingFolder);

// The text with the accents put back on each word typed without them where only the accented spelling is a
// word of the language (by its spelling dictionary): Spanish "donde esta la estacion" is "donde esta la
// estación" ("donde" and "esta" are words as they are). Unchanged where it has no spelling dictionary.
std::string accentsRestored(std::string_view code, std::string_view text,
                            const std::string& folder = kDefaultSpellingFolder);

// The past tense by which Arabic dictionaries name a verb, for a verb written as its imperative, as a
// phrase book gives it (FreeDict's English-Arabic: "اكتب", write!, for "write"). The imperative opens with
// the alif of its helping vowel (hamzat al-wasl), written "ا" or, with a needless hamza, "إ": before three
// letters (a verb of the first form) the past tense is those three ("اكتب" -> "كتب", "إذهب" -> "ذهب");
// before four or more (the seventh, eighth and tenth forms) it is the imperative with a plain alif
// ("إستمع" -> "استمع", "إنتظرْ" -> "انتظر"), where the spelling dictionary does not have the hamza (it
// has "إرسال", a sending). Vowel marks are left out. Only where the spelling dictionary
// (read from `folder`) has the past tense: "اشتر", buy!, is the imperative of "اشترى", and "شتر" no word.
// Nothing for anything else: a phrase, a noun with its article ("الإبن"), a word spelled with "أ", a past
// tense of the eighth form whose shadda shows it ("اتّفق", agreed).
std::optional<std::string> arabicPastTense(std::string_view imperative,
                                           const std::string& folder = kDefaultSpellingFolder);

// The form by which an Indonesian verb is written in a sentence, for a verb given by its root, as
// Indonesian dictionaries enter it (FreeDict's English-Indonesian: "bawa" for "carry", "ajar" for
// "teach"): the active prefix "meN-" as the root's first letter shapes it ("membawa", "mengajar",
// "memimpin" from "pimpin", "menulis" from "tulis", "menyerang" from "serang"), or, where that is no word,
// the intransitive "ber-" ("bertanya" from "tanya"). Only a form among the language's most common words
// (frequencyRank), and more common than the root: nothing for a root used as a word of its own ("datang",
// to come, is no "mendatang", coming), nor for a phrase, a word with letters other than a to z, or one
// shorter than three letters.
std::optional<std::string> indonesianVerb(std::string_view root);

// Whether the text holds letters of the phonetic alphabet or its marks (a pronunciation standing in for a
// translation: "/ˌɛstˌiːˈɑː/").
bool looksLikePronunciation(std::string_view text);

}  // namespace quorvelle::backend
