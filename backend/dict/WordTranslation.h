#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quorvelle::backend {

// One translation an entry gives, with the part of speech of the sense it stands in when the entry tags it:
// 'n' noun, 'v' verb, 'a' adjective, 'r' adverb, 0 unknown.
struct Sense {
  std::string translation;
  char partOfSpeech = 0;
  bool specialised = false;  // the sense carries a specialised field's label ("[techn.]")
  std::size_t senses = 1;    // how many of the entry's numbered senses open with it ("bank": "банк" for
                             // the institution and for a gambler's fund)
  bool firstSense = false;   // it stands in the first of the entry's numbered senses, the main one
};

// What a bilingual dictionary entry gives for a word: its translations, cleaned of grammar tags, labels,
// notes, examples, cross-references and pronunciations, one string each, in the entry's order.
std::vector<std::string> freedictTranslations(std::string_view entry, std::string_view headword);
// The same for an entry of the Müller English-Russian dictionary (mueller7).
std::vector<std::string> muellerTranslations(std::string_view entry);
// The same with each translation's part of speech: FreeDict's tags ("<adj>", "<V>", "<masc>"), Müller's
// labels ("_n.", "_v.", "_a.").
std::vector<Sense> freedictSenses(std::string_view entry, std::string_view headword);
std::vector<Sense> muellerSenses(std::string_view entry);
// The number of usage examples (quoted lines: "\"build a house\" - ein Haus bauen") a FreeDict entry gives: a
// measure of how common the sense is, for rankSenses.
std::size_t freedictExampleCount(std::string_view entry);
// Letters a dictionary writes as one ligature character, in the spelling a user types: the Dutch "ĳ", the
// typographic "ﬁ" and "ﬂ", Arabic's lam-alef ("ﻻ" as "لا"); and the dash U+2010 left at an end ("boom‐").
std::string withoutLigatures(std::string_view item);

}  // namespace quorvelle::backend
