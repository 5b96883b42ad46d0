#include "backend/dict/WordTranslation.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>

namespace quorvelle::backend {

namespace {

constexpr std::string_view kSpaces = " \t\r\n";

std::string_view trim(std::string_view text) {
  std::size_t start = text.find_first_not_of(kSpaces);
  if (start == std::string_view::npos) return {};
  std::size_t end = text.find_last_not_of(kSpaces);
  return text.substr(start, end - start + 1);
}

char asciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool isAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isAsciiDigit(char c) {
  return c >= '0' && c <= '9';
}

// Lower case, without the punctuation dictd drops from headwords ("A.D." and "ad", "don't" and "dont").
std::string foldHeadword(std::string_view text) {
  std::string folded;
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u >= 0x80 || isAsciiLetter(c) || isAsciiDigit(c)) {
      folded.push_back(asciiLower(c));
    } else if (c == ' ' && !folded.empty() && folded.back() != ' ') {
      folded.push_back(' ');
    }
  }
  while (!folded.empty() && folded.back() == ' ') folded.pop_back();
  return folded;
}

std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The text without the abbreviation FreeDict's German dictionaries write right after a word's gender or
// part of speech ("Punkt <masc>Pkt.", "Abfahrt <fem>Abf.", "vehicle <n>NBCRV"), which would otherwise be
// glued to the word once the tag is gone ("PunktPkt."): the abbreviation runs to the next comma, semicolon
// or space. Other tags ("<sup>", "<V Phras>") stay as they are.
std::string withoutGluedAbbreviations(std::string_view text) {
  static constexpr std::array<std::string_view, 11> kTagWords{"masc", "fem", "neut", "pl",   "sg",  "n",
                                                              "v",    "adj", "adv",  "prep", "conj"};
  const auto isGrammarTag = [](std::string_view tag) {
    if (tag.empty()) return false;
    for (std::string_view rest = tag; !rest.empty();) {
      const std::size_t comma = rest.find(',');
      const std::string_view word = trim(rest.substr(0, comma));
      if (std::find(kTagWords.begin(), kTagWords.end(), word) == kTagWords.end()) return false;
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    return true;
  };
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t open = text.find('<', i);
    if (open == std::string_view::npos) break;
    const std::size_t close = text.find('>', open);
    if (close == std::string_view::npos) break;
    out.append(text.substr(i, close + 1 - i));
    i = close + 1;
    const auto next = i < text.size() ? static_cast<unsigned char>(text[i]) : 0;
    const bool glued = (next >= 'A' && next <= 'Z') || (next >= 'a' && next <= 'z') || next >= 0x80;
    if (!glued || !isGrammarTag(text.substr(open + 1, close - open - 1))) continue;
    while (i < text.size() && text[i] != ',' && text[i] != ';' && text[i] != ' ' && text[i] != '\n') ++i;
  }
  if (i < text.size()) out.append(text.substr(i));
  return out;
}

// The text without its bracketed parts: `open`...`close` pairs, nested or not; an unclosed one runs to the
// end.
std::string removeBracketed(std::string_view text, char open, char close) {
  std::string out;
  int depth = 0;
  for (char c : text) {
    if (c == open) {
      ++depth;
    } else if (c == close && depth > 0) {
      --depth;
    } else if (depth == 0) {
      out.push_back(c);
    }
  }
  return out;
}

// Splits at any of `separators`, trims the pieces and collapses their inner runs of spaces.
std::vector<std::string> splitItems(std::string_view text, std::string_view separators) {
  std::vector<std::string> items;
  std::string current;
  const auto flush = [&] {
    std::string item;
    for (char c : trim(current)) {
      if ((c == ' ' || c == '\t') && !item.empty() && item.back() == ' ') continue;
      item.push_back(c == '\t' ? ' ' : c);
    }
    items.push_back(std::move(item));
    current.clear();
  };
  for (char c : text) {
    if (separators.find(c) != std::string_view::npos) {
      flush();
    } else {
      current.push_back(c);
    }
  }
  flush();
  return items;
}

// Whether the text holds a letter: any byte beyond ASCII counts (the scripts of the targets), or an ASCII
// one.
bool hasLetter(std::string_view text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) >= 0x80 || isAsciiLetter(c); });
}

// A long run of text after a full stop is a dictionary's run-on phrase list ("santranç hanesi. house agent
// ev simsarı ..."): the item keeps what comes before it. A short one is an abbreviation ("auf etw.
// abfärben").
std::string_view cutRunOn(std::string_view item) {
  for (std::size_t dot = item.find(". "); dot != std::string_view::npos; dot = item.find(". ", dot + 1)) {
    if (dot < 2 || item[dot - 1] == '.' || item[dot - 2] == '.') continue;
    std::string_view rest = trim(item.substr(dot + 1));
    if (std::count(rest.begin(), rest.end(), ' ') >= 2) return item.substr(0, dot);
  }
  return item;
}

// Russian and Ukrainian dictionaries mark the stressed vowel with a combining accent ("бе́рег"), which text
// never carries: a user's search, and the same word from another dictionary, have none.
std::string withoutStressMarks(std::string_view item) {
  static constexpr std::string_view kAcute = "\u0301";
  static constexpr std::string_view kGrave = "\u0300";
  std::string out;
  out.reserve(item.size());
  for (std::size_t at = 0; at < item.size();) {
    const std::string_view rest = item.substr(at);
    // After a Cyrillic letter (two bytes, lead byte 0xD0 to 0xD4).
    const bool afterCyrillic = out.size() >= 2 && static_cast<unsigned char>(out[out.size() - 2]) >= 0xD0 &&
                               static_cast<unsigned char>(out[out.size() - 2]) <= 0xD4;
    if (afterCyrillic && (rest.starts_with(kAcute) || rest.starts_with(kGrave))) {
      at += kAcute.size();
      continue;
    }
    out.push_back(item[at++]);
  }
  return out;
}

// `opensSense`: the item is the first of a numbered sense, whose repeat is a further sense giving it (Debian
// 13's "bank": "2. банк", "4. банк, банкомёт"); an item further on repeats a word in a list or a phrase.
void addUnique(std::vector<Sense>& out, std::string_view rawItem, char partOfSpeech, bool specialised = false,
               bool opensSense = false, bool firstSense = false) {
  // What an unmatched closing bracket leaves ("heads) baş": the end of "(pl. heads)" cut at a separator) is
  // the item after it; an unmatched opening one starts a remark ("oruç (tutmak"), and a colon a label or
  // an example ("ayıya benzer hayvan: ant bear"), which are no translation.
  if (const auto close = rawItem.rfind(')'); close != std::string_view::npos)
    rawItem.remove_prefix(close + 1);
  if (const auto open = rawItem.find('('); open != std::string_view::npos) rawItem = rawItem.substr(0, open);
  if (rawItem.find(':') != std::string_view::npos) return;
  const std::string unligated = withoutStressMarks(withoutLigatures(rawItem));
  std::string_view item = trim(cutRunOn(unligated));
  // The object a verb takes, which the dictionary writes before it ("etw. vergessen", "jdn./etw. mustern").
  for (bool stripped = true; stripped;) {
    stripped = false;
    for (const std::string_view object : {"etw. ", "jdn. ", "jdm. ", "jds. ", "jdn./etw. ", "etw./jdn. "}) {
      if (item.size() > object.size() && item.starts_with(object)) {
        item.remove_prefix(object.size());
        stripped = true;
      }
    }
  }
  // The object an English verb takes, which the dictionary writes after it ("buy sth.", "tell sb. sth.").
  for (bool stripped = true; stripped;) {
    stripped = false;
    for (const std::string_view object : {" sth.", " sb.", " sth", " sb", " sb./sth.", " sth./sb."}) {
      if (item.size() > object.size() && item.ends_with(object)) {
        item.remove_suffix(object.size());
        stripped = true;
      }
    }
  }
  // Stray punctuation left at either end by the removed parts ("bringen ," or "- mieszkać"); ASCII only, so
  // that no byte of a longer character is cut.
  while (!item.empty() && std::string_view(" .,:-=*!?'\"").find(item.front()) != std::string_view::npos) {
    item.remove_prefix(1);
  }
  while (!item.empty() && std::string_view(" ,:-=*'\"").find(item.back()) != std::string_view::npos) {
    item.remove_suffix(1);
  }
  // A closing full stop, unless the item is an abbreviation with stops of its own.
  if (item.size() > 1 && item.back() == '.' && std::count(item.begin(), item.end(), '.') == 1)
    item.remove_suffix(1);
  // A sense number that ended up after the last item of its line ("bilik, dewan, kamar 2.").
  const auto space = item.rfind(' ');
  const bool endsInNumber =
      space != std::string_view::npos && space + 1 < item.size() &&
      std::all_of(item.begin() + static_cast<std::ptrdiff_t>(space) + 1, item.end(), isAsciiDigit);
  if (endsInNumber) item = trim(item.substr(0, space));
  if (!hasLetter(item)) return;
  std::string cleaned(item);
  const auto same = [&](const Sense& sense) { return sense.translation == cleaned; };
  if (const auto found = std::find_if(out.begin(), out.end(), same); found != out.end()) {
    if (opensSense) ++found->senses;
    found->firstSense = found->firstSense || firstSense;
  } else {
    out.push_back({std::move(cleaned), partOfSpeech, specialised, 1, firstSense});
  }
}

// The part of speech a grammar tag names ("n", "masc", "<v, trans>", "N Comp", "adj"): 'n', 'v', 'a', 'r'
// (adverb), or 0 for another tag.
char tagPartOfSpeech(std::string_view tag) {
  std::string first;
  for (char c : tag) {
    if (c == ',' || c == ' ' || c == '.') break;
    first.push_back(asciiLower(c));
  }
  if (first == "n" || first == "noun" || first == "masc" || first == "fem" || first == "neut" ||
      first == "pl" || first == "m" || first == "f" || first == "nt") {
    return 'n';
  }
  if (first == "v" || first == "vt" || first == "vi" || first == "vti" || first == "verb") return 'v';
  if (first == "adj" || first == "a") return 'a';
  if (first == "adv") return 'r';
  if (first == "pn") return 'p';  // a proper noun
  return 0;
}

// The part of speech the first tag in `text` that names one gives, 0 when none does.
char firstTaggedPartOfSpeech(std::string_view text) {
  for (std::size_t open = text.find('<'); open != std::string_view::npos; open = text.find('<', open + 1)) {
    const std::size_t close = text.find('>', open);
    if (close == std::string_view::npos) return 0;
    if (char pos = tagPartOfSpeech(text.substr(open + 1, close - open - 1))) return pos;
  }
  return 0;
}

// The length of a sub-sense letter at the start of `text` ("а) ", "b) "), with the spaces after it.
std::size_t subSenseLetterLength(std::string_view text) {
  std::size_t letter = 0;
  if (!text.empty() && isAsciiLetter(text[0])) {
    letter = 1;
  } else if (text.size() >= 2 && (static_cast<unsigned char>(text[0]) & 0xE0) == 0xC0) {
    letter = 2;  // a two-byte character: Cyrillic among them
  }
  if (letter == 0 || text.size() <= letter || text[letter] != ')') return 0;
  std::size_t i = letter + 1;
  while (i < text.size() && text[i] == ' ') ++i;
  return i;
}

// The length of a sense number at the start of `text` ("1.", "12)", "IV."), with the spaces after it; 0 when
// there is none.
std::size_t senseNumberLength(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && isAsciiDigit(text[i])) {
    while (i < text.size() && isAsciiDigit(text[i])) ++i;
  } else {
    while (i < text.size() && std::string_view("IVX").find(text[i]) != std::string_view::npos) ++i;
    if (i == 0) return 0;
  }
  if (i >= text.size() || (text[i] != '.' && text[i] != ')')) return 0;
  ++i;
  // "1.5" is a number, not a sense
  if (i < text.size() && isAsciiDigit(text[i])) return 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  return i;
}

// The leading markers of a FreeDict sense line, removed: roman and arabic sense numbers and the grammar tags
// between them ("I.  <N> 1.  budynek").
struct SenseLine {
  std::string_view body;
  bool numbered = false;  // an arabic or roman number
  bool section = false;   // a roman number: a new part of the entry
  bool compound = false;  // the part is about a compound or phrasal verb ("<N Comp>light bulb")
  char partOfSpeech = 0;  // the part of speech a leading tag names ("<V>")
};

// What a numbered sense writes before its translation and two spaces ("the City  centrum Londynu",
// "accounts  rachunki księgowe", "wire up  łączyć" under "city", "account", "wire").
enum class Expression {
  None,     // nothing: the translation alone
  Article,  // the headword with its article ("the news  wiadomości"): the word's own sense
  Other,    // the word in the plural, in a phrasal verb or with an article where it names something else
};

Expression expressionBefore(std::string_view body, std::string_view headword, std::string_view& rest) {
  const std::size_t gap = body.find("  ");
  if (gap == std::string_view::npos || gap == 0) return Expression::None;
  std::string_view expression = body.substr(0, gap);
  if (std::any_of(expression.begin(), expression.end(),
                  [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
    return Expression::None;
  bool article = false;
  for (const std::string_view leading : {"the ", "a ", "an "}) {
    if (expression.starts_with(leading)) {
      expression.remove_prefix(leading.size());
      article = true;
      break;
    }
  }
  // (Written as the headword: "the City", London's, is another.)
  if (article && expression == headword) {
    rest = body.substr(gap);
    return Expression::Article;
  }
  // The headword's stem: "accessory" is "accessories" in the plural.
  std::string stem;
  for (const char c : headword.substr(0, headword.size() > 4 ? headword.size() - 2 : headword.size()))
    stem.push_back(asciiLower(c));
  std::string lower;
  for (const char c : expression) lower.push_back(asciiLower(c));
  return stem.size() >= 2 && lower.starts_with(stem) ? Expression::Other : Expression::None;
}

SenseLine stripSenseMarkers(std::string_view text) {
  SenseLine sense;
  for (;;) {
    text = trim(text);
    if (std::size_t n = senseNumberLength(text)) {
      sense.numbered = true;
      sense.section = sense.section || !isAsciiDigit(text.front());
      text.remove_prefix(n);
    } else if (!text.empty() && text.front() == '<') {
      std::size_t close = text.find('>');
      if (close == std::string_view::npos) return sense;
      std::string_view tag = text.substr(1, close - 1);
      if (sense.partOfSpeech == 0) sense.partOfSpeech = tagPartOfSpeech(tag);
      sense.compound = sense.compound || tag.find("Comp") != std::string_view::npos ||
                       tag.find("Phras") != std::string_view::npos;
      text.remove_prefix(close + 1);
    } else {
      sense.body = text;
      return sense;
    }
  }
}

bool isMetaLine(std::string_view line) {
  static constexpr std::array kLabels{
      "note:",     "notes:",   "see:",       "see also:", "synonym:", "synonyms:", "antonym:", "antonyms:",
      "hypernym:", "hyponym:", "hypernyms:", "hyponyms:", "example:", "examples:", "usage:",   "related:"};
  std::string start;
  for (char c : line.substr(0, 12)) start.push_back(asciiLower(c));
  return std::any_of(kLabels.begin(), kLabels.end(), [&](std::string_view label) {
    return std::string_view(start).substr(0, label.size()) == label;
  });
}

// Whether a dictionary's label marks a sense a user does not mean first: a trade's field ("[techn.]",
// "[med.]"), a register ("[ugs.]", "[slang]", "[veraltet]", "[fig.]") or a region ("[Norddt.]", "[Ös.]"),
// in English, German, Czech or Polish abbreviations. The English variants ("[Br.]", "[Am.]") are no such
// label: they say where the English word is used so; nor are the labels of everyday things' fields, the
// body's, living things' and clothes' ("Herz [anat.]", "Mantel [textil.]").
bool isSpecialisedLabel(std::string_view label) {
  static constexpr auto kLabels = std::to_array<std::string_view>(
      {// fields
       "techn", "constr", "mach", "min", "naut", "mil", "jur", "chem", "phys", "math", "electr", "comp",
       "telco", "print", "archit", "aviat", "agr", "geol", "econ", "fin", "relig", "mus", "med", "astron",
       "ling", "sport", "auto", "adm", "hist", "envir", "pharm", "photo", "tech", "eko", "fyz", "voj", "náb",
       "astr", "hud", "práv", "lingv", "muz", "praw", "wojsk", "termin", "komp",
       // registers
       "ugs", "slang", "vulg", "veraltet", "veraltend", "selten", "geh", "poet", "pej", "humor", "übtr",
       "fig", "coll", "obs", "rare", "dated", "archaic", "hovor", "přen", "zast", "bás", "nieform", "przest",
       "przen", "wulg",
       // Turkish ("(k. dili) eş, karı", "(mat.) kere"), in round brackets; not the labels of living things
       // and the body ("Herz [anat.]", "Bär [zool.]"), which mark everyday words
       "k. dili", "argo", "eski", "şiir", "leh", "mec", "mat", "tic", "elek", "foto", "müz", "kim", "tıb",
       "den", "ask", "huk", "mak", "fiz", "coğr", "gram", "mim", "jeol", "ekon", "hav", "matb", "psik",
       "fels",
       // regions of the target's language
       "norddt", "süddt", "westdt", "ostdt", "mittelostdt", "mitteldt", "ös", "schw", "bw", "bayr"});
  std::string name;
  for (const char c : trim(label)) name.push_back(asciiLower(c));
  while (!name.empty() && name.back() == '.') name.pop_back();
  return std::find(kLabels.begin(), kLabels.end(), name) != kLabels.end();
}

// Whether one of the bracketed labels in `text` is a specialised one.
bool hasSpecialisedLabel(std::string_view text) {
  // In square brackets, and in round ones where a dictionary writes its labels so ("(k. dili)").
  for (const auto& [opening, closing] : {std::pair{'[', ']'}, std::pair{'(', ')'}}) {
    for (std::size_t open = text.find(opening); open != std::string_view::npos;
         open = text.find(opening, open + 1)) {
      const std::size_t close = text.find(closing, open);
      if (close == std::string_view::npos) break;
      if (isSpecialisedLabel(text.substr(open + 1, close - open - 1))) return true;
    }
  }
  return false;
}

// The labels a sense line opens with ("[fig.] Herzstück, Innerstes"), which are all its items'; the rest of
// the line after them.
std::string_view leadingLabels(std::string_view body, bool& specialised) {
  for (body = trim(body); body.starts_with('[') || body.starts_with('('); body = trim(body)) {
    const std::size_t close = body.find(body.front() == '[' ? ']' : ')');
    if (close == std::string_view::npos) break;
    const bool label = isSpecialisedLabel(body.substr(1, close - 1));
    // A remark in round brackets that is no label stays with the item it stands before.
    if (body.front() == '(' && !label) break;
    specialised = specialised || label;
    body.remove_prefix(close + 1);
  }
  return body;
}

// Splits at any of `separators` that stands outside brackets of every kind, keeping the brackets: each
// piece's labels stay with it ("schlafen, pennen [Norddt.] [ugs.], pofen").
std::vector<std::string> splitOutsideBrackets(std::string_view text, std::string_view separators) {
  std::vector<std::string> pieces(1);
  int round = 0, square = 0, curly = 0;
  for (const char c : text) {
    if (c == '(') ++round;
    if (c == ')' && round > 0) --round;
    if (c == '[') ++square;
    if (c == ']' && square > 0) --square;
    if (c == '{') ++curly;
    if (c == '}' && curly > 0) --curly;
    if (round == 0 && square == 0 && curly == 0 && separators.find(c) != std::string_view::npos) {
      pieces.emplace_back();
    } else {
      pieces.back().push_back(c);
    }
  }
  return pieces;
}

// JMdict's notes on a sense, as FreeDict's Japanese-English dictionary writes them, and whether each says the
// sense is not the everyday one (archaic, slang, rude, obscure).
constexpr std::array<std::pair<std::string_view, bool>, 30> kJmdictNotes{{
    {"word usually written using kana alone", false},
    {"usually written using kanji alone", false},
    {"abbreviation", false},
    {"archaism", true},
    {"colloquialism", false},
    {"slang", true},
    {"honorific or respectful (sonkeigo) language", false},
    {"derogatory", true},
    {"obscure term", true},
    {"polite (teineigo) language", false},
    {"vulgar expression or word", true},
    {"humble (kenjougo) language", false},
    {"idiomatic expression", false},
    {"onomatopoeic or mimetic word", false},
    {"familiar language", false},
    {"sensitive", true},
    {"female term or language", false},
    {"obsolete term", true},
    {"male term or language", false},
    {"children's language", true},
    {"jocular, humorous term", true},
    {"yojijukugo", false},
    {"rare", true},
    {"dated term", true},
    {"poetical term", true},
    {"manga slang", true},
    {"Internet slang", true},
    {"euphemistic", false},
    {"formal or literary term", false},
    {"historical term", true},
}};

// The objects a verb's headword names, folded (foldHeadword): German's before it ("etw. kaufen", "jdn./etw.
// mustern"), English's after it ("buy sth.", "ring sb.").
constexpr std::array<std::string_view, 7> kLeadingObjects = {"etw ",    "jdn ",    "jdm ",    "jds ",
                                                             "jdnetw ", "etwjdn ", "jdm etw "};
constexpr std::array<std::string_view, 4> kTrailingObjects = {" sth", " sb", " sbsth", " sthsb"};

template <std::size_t N>
bool namesObject(const std::array<std::string_view, N>& objects, std::string_view part) {
  return std::find(objects.begin(), objects.end(), part) != objects.end();
}

bool headwordLineNames(std::string_view firstLine, std::string_view headword) {
  // The headword comes before its pronunciation or grammar tags: "house /haʊs/ <n>", "adapter, adaptor /../".
  std::size_t end = firstLine.find_first_of("/<[");
  std::string_view names = firstLine.substr(0, end);
  // (Dutch "tijd" as typed is FreeDict's "tĳd"; a suffix's dash stays: "‐ship" is not "ship".)
  const auto unligated = [](std::string_view text) {
    std::string out(text);
    for (std::size_t at = out.find("\u0133"); at != std::string::npos; at = out.find("\u0133", at))
      out.replace(at, 2, "ij");
    return out;
  };
  std::string wanted = foldHeadword(unligated(headword));
  if (wanted.empty()) return true;
  for (const std::string& name : splitItems(names, ",")) {
    const std::string folded = foldHeadword(unligated(name));
    if (folded == wanted) return true;
    // A verb with its object, where the dictionary enters it so: "buy sth." and "etw. kaufen" are entries
    // of "buy" and "kaufen".
    if (folded.size() > wanted.size() && folded.ends_with(wanted) &&
        namesObject(kLeadingObjects, std::string_view(folded).substr(0, folded.size() - wanted.size())))
      return true;
    if (folded.size() > wanted.size() && folded.starts_with(wanted) &&
        namesObject(kTrailingObjects, std::string_view(folded).substr(wanted.size())))
      return true;
  }
  // JMdict's entries name several written forms, each after its priority tags and before its
  // pronunciation: " [ichi1]  家 /../,  [ichi1] いえ /../".
  for (const std::string& part : splitItems(removeBracketed(firstLine, '[', ']'), ",")) {
    const std::string_view name = std::string_view(part).substr(0, part.find_first_of("/<("));
    if (foldHeadword(name) == wanted) return true;
  }
  return false;
}

// Whether a FreeDict body line is a definition in English rather than translations: a sentence of five words
// or more, ending with a full stop ("(music) A technique where material is repeated with alterations to the
// melody, harmony, rhythm, timbre, ..."), which the dictionaries made from Wiktionary put under a sense's
// number; translations end without one.
bool isEnglishDefinition(std::string_view line) {
  if (!line.ends_with('.')) return false;
  const std::string_view body = line.substr(0, line.size() - 1);
  if (body.find('.') != std::string_view::npos && body.size() < 40) return false;  // "etc.", "z. B."
  return std::count(line.begin(), line.end(), ' ') >= 4;
}

// Whether a FreeDict body line is unindented: the gloss lines that some dictionaries put after a numbered
// sense ("1. balai, rumah" then "archetypal structure of a human abode") start at the margin, while the
// senses' own continuation lines are indented.
bool startsAtMargin(std::string_view line) {
  return !line.empty() && line.front() != ' ' && line.front() != '\t';
}

// A note in braces in the translation's own script, as English-Hindi writes one beside a translation
// ("चुकाना{पैसा}", to pay money; "{संगीत~में}संगतकार", in music: an accompanist), at times closed by a
// round bracket ("इक्का{ताश~का)") or not at all: the line with each such note closed by its brace. Nothing
// where a brace holds Latin text (a cross-reference: "see: {house}"), nor where the text beside the braces
// is Latin: JMdict's references to other Japanese words before an English translation
// ("{丸・まる・1}circle").
std::optional<std::string> withClosedScriptNotes(std::string_view line) {
  // (Lead bytes from Greek, U+0370, on: Cyrillic, Arabic, Devanagari...)
  const auto script = [](char c) { return static_cast<unsigned char>(c) >= 0xCD; };
  std::string out;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '{') {
      out.push_back(line[i]);
      continue;
    }
    if (i + 1 >= line.size() || !script(line[i + 1])) return std::nullopt;
    out.push_back('{');
    int round = 0;
    std::size_t j = i + 1;
    for (; j < line.size(); ++j) {
      const char c = line[j];
      if (c == '(') ++round;
      if (c == ')' && round > 0) {
        --round;
      } else if (c == '}' || c == ')' || c == '{') {
        break;
      }
      out.push_back(c);
    }
    out.push_back('}');
    i = (j < line.size() && line[j] == '{') ? j - 1 : j;
  }
  const std::string outside = removeBracketed(out, '{', '}');
  if (std::none_of(outside.begin(), outside.end(), script)) return std::nullopt;
  return out;
}

}  // namespace

std::string withoutLigatures(std::string_view item) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 15> kLetters{{
      {"\u0133", "ij"},
      {"\u0132", "IJ"},
      {"\uFB00", "ff"},
      {"\uFB01", "fi"},
      {"\uFB02", "fl"},
      {"\uFB03", "ffi"},
      {"\uFB04", "ffl"},
      // Arabic's lam-alef ligatures, a presentation form English-Arabic writes inside words ("اﻷرض").
      {"\uFEF5", "\u0644\u0622"},
      {"\uFEF6", "\u0644\u0622"},
      {"\uFEF7", "\u0644\u0623"},
      {"\uFEF8", "\u0644\u0623"},
      {"\uFEF9", "\u0644\u0625"},
      {"\uFEFA", "\u0644\u0625"},
      {"\uFEFB", "\u0644\u0627"},
      {"\uFEFC", "\u0644\u0627"},
  }};
  std::string out(item);
  for (const auto& [letter, spelled] : kLetters) {
    for (std::size_t at = out.find(letter); at != std::string::npos;
         at = out.find(letter, at + spelled.size()))
      out.replace(at, letter.size(), spelled);
  }
  static constexpr std::string_view kDash = "\u2010";
  while (out.ends_with(kDash)) out.resize(out.size() - kDash.size());
  while (out.starts_with(kDash)) out.erase(0, kDash.size());
  return out;
}

std::vector<Sense> freedictSenses(std::string_view entry, std::string_view headword) {
  std::vector<std::string_view> lines = splitLines(entry);
  std::vector<Sense> out;
  if (lines.empty() || !headwordLineNames(lines.front(), headword)) return out;
  // The part of speech: the headword line's tag ("fast /fˈast/ <v>"), then a section's ("II.  <V> 1. ...").
  char partOfSpeech = firstTaggedPartOfSpeech(lines.front());
  bool previousNumbered = false;
  std::size_t numberedSenses = 0;  // of the entry so far
  bool inCompound = false;  // in a part about a compound ("IV.  <N Comp>light bulb ...") until the next part
  bool notedSpecialised = false;  // a JMdict note before the translations marks them
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::string_view raw = lines[i];
    std::string_view line = trim(raw);
    // JMdict's notes run into the sense's translations ("Note: word usually written using kana alonehouse",
    // "Note: polite (teineigo) languagemoney"); one that says the sense is archaic, slang or rude marks it.
    bool noted = false;
    for (bool found = true; found && line.starts_with("Note: ");) {
      found = false;
      for (const auto& [note, register_] : kJmdictNotes) {
        if (line.substr(6).starts_with(note)) {
          line = trim(line.substr(6 + note.size()));
          raw = line;
          found = true;
          noted = true;
          notedSpecialised = notedSpecialised || register_;
          break;
        }
      }
    }
    if (noted && line.empty()) continue;  // the note alone: about the translations on the next line
    const bool jmdictSpecialised = std::exchange(notedSpecialised, false);
    if (line.empty()) {
      previousNumbered = false;
      continue;
    }
    std::optional<std::string> scriptNotes;
    if (line.find('{') != std::string_view::npos && !isMetaLine(line)) {
      scriptNotes = withClosedScriptNotes(line);
      if (scriptNotes) line = *scriptNotes;
    }
    if (line.front() == '"' || isMetaLine(line) ||
        (!scriptNotes && line.find('{') != std::string_view::npos)) {
      // examples, notes, cross-references
      continue;
    }
    // A phrase and, on the next line, its translation (" - mieszkać"): both about another expression.
    if (line.front() == '-') continue;
    if (i + 1 < lines.size() && trim(lines[i + 1]).starts_with("- ")) continue;
    SenseLine sense = stripSenseMarkers(line);
    if (sense.partOfSpeech != 0) partOfSpeech = sense.partOfSpeech;

    // A tag after the translations ("fest, schnell <adj>") is theirs alone.
    const char linePartOfSpeech =
        sense.partOfSpeech != 0 ? sense.partOfSpeech : firstTaggedPartOfSpeech(sense.body);
    if (sense.section) inCompound = sense.compound;
    if (inCompound) continue;
    if (std::string_view rest; sense.numbered) {
      const Expression expression = expressionBefore(sense.body, headword, rest);
      if (expression == Expression::Other) continue;
      if (expression == Expression::Article) sense.body = rest;
    }
    if (!sense.numbered && isEnglishDefinition(line)) {
      previousNumbered = false;
      continue;
    }
    if (!sense.numbered && previousNumbered && startsAtMargin(raw)) {
      previousNumbered = false;  // a gloss in English under the sense before
      continue;
    }
    // A number with nothing but tags after it ("1. (noun (common))") has its translations on the next line.
    previousNumbered =
        sense.numbered && hasLetter(removeBracketed(removeBracketed(sense.body, '(', ')'), '<', '>'));
    if (previousNumbered) ++numberedSenses;
    bool lineSpecialised = false;
    const std::string_view body = leadingLabels(sense.body, lineSpecialised);
    std::string text = removeBracketed(withoutGluedAbbreviations(body), '<', '>');
    // Arabic's comma and the ideographic one separate translations as the ASCII comma does.
    for (const std::string_view comma : {std::string_view("\u060C"), std::string_view("\u3001")}) {
      for (std::size_t at = text.find(comma); at != std::string::npos; at = text.find(comma, at + 1))
        text.replace(at, comma.size(), ",");
    }
    bool firstItem = true;
    for (const std::string& piece : splitOutsideBrackets(text, ",;")) {
      const bool specialised = lineSpecialised || jmdictSpecialised || hasSpecialisedLabel(piece);
      std::string unbracketed = removeBracketed(piece, '[', ']');
      unbracketed = removeBracketed(unbracketed, '(', ')');
      unbracketed = removeBracketed(unbracketed, '{', '}');
      // eng-hin writes the spaces of a phrase as "~".
      std::replace(unbracketed.begin(), unbracketed.end(), '~', ' ');
      std::string item = splitItems(unbracketed, "").front();
      // eng-jpn numbers a second sense of the same word: "時 2.".
      if (!item.empty() && item.back() == '.' && std::count(item.begin(), item.end(), '.') == 1)
        item.pop_back();
      std::size_t digits = item.find_last_not_of("0123456789");
      if (digits != std::string::npos && digits + 1 < item.size() && item[digits] == ' ' && digits > 0 &&
          static_cast<unsigned char>(item[digits - 1]) >= 0x80) {
        item.resize(digits);
      }
      addUnique(out, item, linePartOfSpeech != 0 ? linePartOfSpeech : partOfSpeech, specialised,
                firstItem && sense.numbered, previousNumbered && numberedSenses == 1);
      firstItem = false;
      // Once a run-on phrase list starts, the rest of the line translates its phrases, not the word
      // ("eş, karı. the little woman (A.B.D.), (k. dili) kadın, karı, eş. woman hater ...").
      if (const std::string_view whole = trim(unbracketed); cutRunOn(whole).size() < whole.size()) break;
    }
  }
  // lead bytes from Greek (U+0370) on: Cyrillic, Arabic, Devanagari, CJK...
  // (Not the general punctuation, U+2000 to U+207F, which Latin text writes too: "sleeping‐place".)
  const auto nonLatinText = [](std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      const auto c = static_cast<unsigned char>(text[i]);
      if (c == 0xE2 && i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xFE) == 0x80) {
        i += 2;
        continue;
      }
      if (c >= 0xCD) return true;
    }
    return false;
  };
  const auto nonLatin = [&](const Sense& sense) { return nonLatinText(sense.translation); };
  if (nonLatinText(headword)) {
    // From such a script into English, a translation in that script is a gloss in the headword's own
    // language ("κόκκινος": "red", then "που έχει κόκκινο χρώμα").
    if (!std::all_of(out.begin(), out.end(), nonLatin))
      out.erase(std::remove_if(out.begin(), out.end(), nonLatin), out.end());
  } else if (std::any_of(out.begin(), out.end(), nonLatin)) {
    // Into a script other than Latin, a translation in plain ASCII is an English gloss ("the forces of
    // good").
    out.erase(std::remove_if(out.begin(), out.end(),
                             [](const Sense& sense) {
                               return std::all_of(
                                   sense.translation.begin(), sense.translation.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
                             }),
              out.end());
  }
  return out;
}

std::vector<Sense> muellerSenses(std::string_view entry) {
  // The body as one text. A sense number ("1)") or part of speech ("2.") starts a piece with kNewSense, a
  // sub-sense letter ("а)") with kSubSense; a plain ";" only separates translations within one.
  static constexpr char kNewSense = '\x01';
  static constexpr char kSubSense = '\x02';
  std::vector<std::string_view> lines = splitLines(entry);
  std::string body;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::string_view line = trim(lines[i]);
    while (!line.empty()) {
      std::size_t n = senseNumberLength(line);
      if (n == 0 && !line.empty() && isAsciiDigit(line.front())) {
        // "10)колледж": no space after the number
        std::size_t digits = line.find_first_not_of("0123456789");
        if (digits != std::string_view::npos && line[digits] == ')') n = digits + 1;
      }
      const bool letter = n == 0;
      if (n == 0) n = subSenseLetterLength(line);
      if (n == 0) break;
      body += ';';
      body += letter ? kSubSense : kNewSense;
      line.remove_prefix(n);
      line = trim(line);
    }
    body += ' ';
    body += line;
  }
  // "{см. appease}": a reference to the entry of a related word, beside the translation it follows.
  std::string text = removeBracketed(removeBracketed(body, '(', ')'), '{', '}');
  text = removeBracketed(text, '[', ']');
  std::vector<Sense> out;
  char partOfSpeech = 0;
  // A sense lists its translations first, then its examples and phrases, each with its own translations
  // after it ("1) река; поток; to cross the river а) переправиться через реку; ... в) умереть"; "листва;
  // fall of the leaf листопад; осень"): from the first English in a sense to the next sense, nothing
  // translates the word. Sub-senses after a phrase are the phrase's.
  bool inPhrases = false;
  for (std::string piece : splitItems(text, ";")) {
    if (!piece.empty() && (piece.front() == kNewSense || piece.front() == kSubSense)) {
      if (piece.front() == kNewSense) inPhrases = false;
      piece = std::string(trim(std::string_view(piece).substr(1)));
    }
    if (std::size_t n = subSenseLetterLength(piece)) piece.erase(0, n);
    // A part of speech's label starts its senses: "_n.", "_v.", "_a.", "_adv.".
    for (const auto& [label, pos] :
         {std::pair{"_n.", 'n'}, std::pair{"_v.", 'v'}, std::pair{"_a.", 'a'}, std::pair{"_adv.", 'r'}}) {
      const std::string_view name(label);
      for (std::size_t at = piece.find(name); at != std::string::npos; at = piece.find(name, at + 1)) {
        const std::size_t after = at + name.size();
        if (after == piece.size() || piece[after] == ' ' || piece[after] == ',') partOfSpeech = pos;
      }
    }
    // A field's label in Russian ("_тех.", "_ж-д.", "_разг."): a specialised or colloquial sense.
    bool specialised = false;
    for (std::size_t at = piece.find('_'); at != std::string::npos; at = piece.find('_', at + 1)) {
      if (at + 1 < piece.size() && (static_cast<unsigned char>(piece[at + 1]) & 0xE0) == 0xC0)
        specialised = true;
    }
    // Labels: "_n.", "_разг.", "_с-х.", homonym numbers "_I".
    std::string cleaned;
    for (std::size_t i = 0; i < piece.size();) {
      if (piece[i] == '_') {
        std::size_t end = i + 1;
        while (end < piece.size() && std::string_view(" \t,;.").find(piece[end]) == std::string_view::npos)
          ++end;
        if (end < piece.size() && piece[end] == '.') ++end;
        i = end;
        continue;
      }
      cleaned.push_back(piece[i++]);
    }
    // A piece with English in it is an example or a phrase with its translation ("to keep house вести
    // хозяйство"), or a cross-reference ("= colour").
    if (std::any_of(cleaned.begin(), cleaned.end(), isAsciiLetter) ||
        cleaned.find('=') != std::string::npos) {
      inPhrases = true;
      continue;
    }
    if (inPhrases) continue;
    for (std::string item : splitItems(cleaned, ",")) {
      static constexpr std::string_view kEtc = " и т.п.";
      if (item.size() > kEtc.size() && item.ends_with(kEtc)) item.resize(item.size() - kEtc.size());
      static constexpr std::string_view kEtc2 = " и т. п.";
      if (item.size() > kEtc2.size() && item.ends_with(kEtc2)) item.resize(item.size() - kEtc2.size());
      static constexpr std::string_view kEtc3 = " и пр.";
      if (item.size() > kEtc3.size() && item.ends_with(kEtc3)) item.resize(item.size() - kEtc3.size());
      addUnique(out, item, partOfSpeech, specialised);
    }
  }
  return out;
}

std::vector<std::string> freedictTranslations(std::string_view entry, std::string_view headword) {
  std::vector<std::string> out;
  for (Sense& sense : freedictSenses(entry, headword)) out.push_back(std::move(sense.translation));
  return out;
}

std::vector<std::string> muellerTranslations(std::string_view entry) {
  std::vector<std::string> out;
  for (Sense& sense : muellerSenses(entry)) out.push_back(std::move(sense.translation));
  return out;
}

std::size_t freedictExampleCount(std::string_view entry) {
  std::vector<std::string_view> lines = splitLines(entry);
  return static_cast<std::size_t>(std::count_if(lines.begin() + 1, lines.end(), [](std::string_view line) {
    line = trim(line);
    return !line.empty() && line.front() == '"';
  }));
}

}  // namespace quorvelle::backend
