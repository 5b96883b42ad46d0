#include "backend/dict/SenseRanking.h"

#include "backend/common/Text.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <string>

namespace quorvelle::backend {

namespace {

char asciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return asciiLower(x) == asciiLower(y); });
}

}  // namespace

std::vector<std::string> rankSenses(
    const std::vector<SenseCandidate>& candidates, std::string_view englishWord,
    const std::function<std::vector<std::string>(std::string_view)>& reverseTranslations) {
  constexpr std::size_t kUnplaced = std::numeric_limits<std::size_t>::max();
  struct Placed {
    std::size_t position;  // of the word among the reverse translations; kUnplaced when absent
    std::size_t examples;
    std::size_t order;
  };
  std::vector<Placed> placed;
  placed.reserve(candidates.size());
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    std::vector<std::string> back = reverseTranslations(candidates[i].translation);
    auto found = std::find_if(back.begin(), back.end(), [&](const std::string& word) {
      return equalsIgnoringAsciiCase(word, englishWord);
    });
    placed.push_back({found == back.end() ? kUnplaced : static_cast<std::size_t>(found - back.begin()),
                      candidates[i].examples, i});
  }
  std::stable_sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) {
    bool aPlaced = a.position != kUnplaced, bPlaced = b.position != kUnplaced;
    if (aPlaced != bPlaced) return aPlaced;
    if (!aPlaced) return false;
    if (a.examples != b.examples) return a.examples > b.examples;
    return a.position < b.position;
  });
  std::vector<std::string> ranked;
  ranked.reserve(candidates.size());
  for (const Placed& candidate : placed) ranked.push_back(candidates[candidate.order].translation);
  return ranked;
}

}  // namespace quorvelle::backend

namespace quorvelle::backend {

namespace {

// What the part of speech the word is most used in is worth.
constexpr double kPartOfSpeechWeight = 6.0;

// What naming the English word's most used sense is worth, against naming a rare one.
constexpr double kSenseWeight = 5.0;

// What being among the target's common words is worth (a tie-breaker: the sense is the strong vote).
constexpr double kFrequencyWeight = 1.5;

// What a misspelling, a pronunciation or a non-word costs: more than any other vote can give.
constexpr double kSpellingWeight = 12.0;

// What the reverse dictionary naming the word for a candidate is worth, wherever it names it.
constexpr double kNamedWeight = 3.0;

// What a common word of the target that a small reverse dictionary lacks is worth.
constexpr double kUnlistedCommonWeight = 2.0;

// How alike a Czech and a Polish word must be spelled (likeness) to count as the same word.
constexpr double kRelatedLikenessFloor = 0.3;

// What a reverse translation that names none of the word's senses costs.
constexpr double kOtherWordWeight = 2.5;

double partOfSpeechShare(char partOfSpeech, const std::array<std::uint64_t, 4>& use) {
  const std::uint64_t total = use[0] + use[1] + use[2] + use[3];
  std::size_t index = 4;
  if (partOfSpeech == 'n') index = 0;
  if (partOfSpeech == 'v') index = 1;
  if (partOfSpeech == 'a') index = 2;
  if (partOfSpeech == 'r') index = 3;
  if (partOfSpeech == 'p') return 0;  // a name ("Apple", the company) is not the word's common sense
  // Nothing known either way: as likely as not.
  if (total == 0) return 0.4;
  if (index == 4) {
    // Untagged: any part of speech, as often as the word is used in it: a translation of "woman", nearly
    // always a noun, is as likely a noun as one tagged so.
    double expected = 0;
    for (const auto n : use) {
      const double share = (static_cast<double>(n) + 0.5) / (static_cast<double>(total) + 2.0);
      expected += share * share;
    }
    return expected;
  }
  return (static_cast<double>(use[index]) + 0.5) / (static_cast<double>(total) + 2.0);
}

// The word's letters in lower case, without accents or umlauts, one code point each: Dutch "moeder" and
// Swedish "fågel" against German "Mutter" and "Vogel".
std::u32string foldedLetters(std::string_view text) {
  std::u32string out;
  for (char32_t code : decodeValidUtf8(text)) {
    code = lowerCaseLetter(code);
    // Latin-1's accented letters by their base letter.
    static constexpr std::u32string_view kAccented = U"àáâãäåèéêëìíîïòóôõöøùúûüýÿçñ";
    static constexpr std::u32string_view kBase = U"aaaaaaeeeeiiiioooooouuuuyycn";
    if (const auto at = kAccented.find(code); at != std::u32string_view::npos) code = kBase[at];
    if (code == U'ß') {
      out += U"ss";
      continue;
    }
    out.push_back(code);
  }
  return out;
}

// Czech and Polish letters as the two languages' shared words differ by spelling alone, in lower case: the
// Polish digraphs ("rz", "sz", "cz") and "w" as Czech's "ř", "š", "č" and "v" ("koszula", "košile"), the
// accents and hooks of both without them, "y" as "i", "ó" and "ů" as "u" ("stół", "stůl"), and the Polish
// infinitive's "ć" as Czech's "t" ("pisać", "psát"; "dać", "dát").
std::u32string westSlavicLetters(std::string_view text) {
  std::u32string lower;
  for (const char32_t code : decodeValidUtf8(text)) lower.push_back(lowerCaseLetter(code));
  if (!lower.empty() && lower.back() == U'ć' && lower.find(U' ') == std::u32string::npos) lower.back() = U't';
  static constexpr std::u32string_view kMarked = U"łąęśćźżńóyřščžůúýíáéěňťď";
  static constexpr std::u32string_view kPlain = U"laesczznuirsczuuiiaeentd";
  std::u32string out;
  for (std::size_t i = 0; i < lower.size(); ++i) {
    const char32_t code = lower[i];
    const char32_t next = i + 1 < lower.size() ? lower[i + 1] : U'\0';
    if (next == U'z' && (code == U'r' || code == U's' || code == U'c')) {
      out.push_back(code);
      ++i;
      continue;
    }
    if (code == U'c' && next == U'h') {
      out.push_back(U'h');
      ++i;
      continue;
    }
    if (code == U'w') {
      out.push_back(U'v');
      continue;
    }
    const auto at = kMarked.find(code);
    out.push_back(at == std::u32string_view::npos ? code : kPlain[at]);
  }
  return out;
}

// How alike two words are spelled, from 0 (not at all) to 1 (the same letters): one less the edit distance
// over the longer word's length, scaled so that words half of whose letters differ count nothing.
double likeness(const std::u32string& x, const std::u32string& y) {
  if (x.empty() || y.empty()) return 0;
  std::vector<std::size_t> row(y.size() + 1);
  for (std::size_t j = 0; j <= y.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= x.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= y.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (x[i - 1] == y[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  const double distance =
      static_cast<double>(row[y.size()]) / static_cast<double>(std::max(x.size(), y.size()));
  return std::max(0.0, 1.0 - 2.0 * distance);
}

double spellingLikeness(std::string_view a, std::string_view b) {
  return likeness(foldedLetters(a), foldedLetters(b));
}

}  // namespace

std::optional<double> senseShare(const std::vector<std::string>& english,
                                 const std::vector<WordSense>& senses) {
  if (senses.size() < 2) return std::nullopt;
  std::uint64_t total = 0;
  for (const WordSense& sense : senses) total += sense.tagCount;
  const auto inSense = [](const WordSense& sense, const std::string& word) {
    return std::find(sense.words.begin(), sense.words.end(), word) != sense.words.end();
  };
  std::size_t bestOverlap = 0;
  const WordSense* best = nullptr;
  for (const WordSense& sense : senses) {
    std::size_t overlap = 0;
    for (const std::string& word : english) {
      if (!inSense(sense, word)) continue;
      const bool everywhere = std::all_of(senses.begin(), senses.end(),
                                          [&](const WordSense& other) { return inSense(other, word); });
      if (!everywhere) ++overlap;
    }
    // The first of equal matches: WordNet lists the more used senses first.
    if (overlap > bestOverlap) {
      bestOverlap = overlap;
      best = &sense;
    }
  }
  if (best == nullptr) return std::nullopt;
  const bool mostUsed = std::none_of(senses.begin(), senses.end(),
                                     [&](const WordSense& other) { return other.tagCount > best->tagCount; });
  if (!mostUsed) return 0.0;
  return (static_cast<double>(best->tagCount) + 0.5) / (static_cast<double>(total) + 1.0);
}

double forwardOrderVote(const WordCandidate& candidate, const std::array<std::uint64_t, 4>& use) {
  double share = partOfSpeechShare(candidate.partOfSpeech, use);
  if (candidate.partOfSpeechGuessed) share = (share + partOfSpeechShare(0, use)) / 2;
  double score = kPartOfSpeechWeight * share;
  score += 0.75 * static_cast<double>(std::min<std::size_t>(candidate.examples, 4));
  if (candidate.dictionaries > 1) score += 2.5 * static_cast<double>(candidate.dictionaries - 1);
  if (candidate.mentions > 1)
    score += 1.0 * static_cast<double>(std::min<std::size_t>(candidate.mentions - 1, 3));
  if (candidate.specialised) score -= 2.0;
  if (candidate.firstSense) score += 2.0;
  // First in one of two dictionaries that both give it (FreeDict beside Müller), or the pivot's first.
  if (candidate.dictionaries != 1) score += 1.5 * static_cast<double>(candidate.firstListed);
  if (candidate.derived) score -= 1.5;
  score -= 0.03 * static_cast<double>(std::min<std::size_t>(candidate.order, 40));
  const auto words =
      static_cast<std::size_t>(std::count(candidate.translation.begin(), candidate.translation.end(), ' ')) +
      1;
  score -= 0.8 * static_cast<double>(words - 1);
  if (words > 3) score -= 3.0;
  if (!candidate.translation.empty() && candidate.translation.back() == '!') score -= 4.0;
  return score;
}

double pivotAgreementVote(const WordCandidate& candidate) {
  double score = 0;
  if (candidate.throughGerman) score += candidate.dictionaries > 0 ? 2.0 : -2.0;
  if (candidate.backToGerman) score += 2.0;
  // The target's dictionary into German knows the candidate, and as another German word than the first
  // one: another sense ("stänga": "schließen" for "open", "öffnen").
  if (candidate.otherGerman && !candidate.backToGerman) score -= 2.5;
  if (candidate.opposite) score -= kSpellingWeight;
  if (!candidate.germanFirst.empty())
    score += 3.0 * spellingLikeness(candidate.translation, candidate.germanFirst);
  if (!candidate.relatedFirst.empty()) {
    // (Words that share a few letters by chance are not the same word: "mizerný" and "biedny".)
    const double alike =
        likeness(westSlavicLetters(candidate.translation), westSlavicLetters(candidate.relatedFirst));
    if (alike >= kRelatedLikenessFloor) score += 3.0 * alike;
  }
  return score;
}

double targetFrequencyVote(const WordCandidate& candidate) {
  if (!candidate.frequencyRank) return 0;
  // Among the target's 10,000 most common words at all (the step), and a little more the commoner.
  const double place = std::log(static_cast<double>(std::max<std::size_t>(*candidate.frequencyRank, 1)));
  return kFrequencyWeight + 0.5 * kFrequencyWeight * std::max(0.0, 1.0 - place / std::log(10000.0));
}

double spellingVote(const WordCandidate& candidate) {
  return candidate.spelling == Spelling::NotAWord ? -kSpellingWeight : 0.0;
}

bool onlyPhrasesWith(const std::vector<std::string>& english, std::string_view word) {
  if (english.empty() || word.empty()) return false;
  return std::all_of(english.begin(), english.end(), [&](const std::string& back) {
    if (back.find(' ') == std::string::npos && back.find('-') == std::string::npos) return false;
    // Its words, split at spaces and hyphens ("son-in-law").
    std::size_t start = 0;
    for (std::size_t at = 0; at <= back.size(); ++at) {
      if (at == back.size() || back[at] == ' ' || back[at] == '-') {
        if (std::string_view(back).substr(start, at - start) == word) return true;
        start = at + 1;
      }
    }
    return false;
  });
}

double reverseLookupVote(const WordCandidate& candidate, const ReverseEvidence& evidence,
                         const std::array<std::uint64_t, 4>& use) {
  double score = 0;
  if (evidence.onlyPhrases) score -= kSpellingWeight;
  if (evidence.position) {
    score += kNamedWeight;
    if (*evidence.position == 0) score += 2.5;
    if (*evidence.position == 1) score += 1.0;
    if (*evidence.position > 1 && *evidence.position <= 4) score += 0.5;
    score += 0.2 * static_cast<double>(std::min<std::size_t>(evidence.breadth, 12));
  }
  if (!evidence.known && evidence.sparse && candidate.frequencyRank) score += kUnlistedCommonWeight;
  if (evidence.common) score += 2.0;
  // The part of speech the target's dictionary does not give, its reverse may ("ποτίζω <v>": water, the
  // verb).
  if ((candidate.partOfSpeech == 0 || candidate.partOfSpeechGuessed) && evidence.partOfSpeech != 0) {
    const double guessed =
        candidate.partOfSpeechGuessed
            ? (partOfSpeechShare(candidate.partOfSpeech, use) + partOfSpeechShare(0, use)) / 2
            : partOfSpeechShare(0, use);
    score += kPartOfSpeechWeight * (partOfSpeechShare(evidence.partOfSpeech, use) - guessed);
  }
  return score;
}

double wordNetSenseVote(const ReverseEvidence& evidence, const std::vector<WordSense>& senses) {
  // Only a candidate whose translations back name the word translates one of its senses ("闇": "darkness,
  // dark" is no sense of "night").
  if (evidence.position) {
    const auto share = senseShare(evidence.english, senses);
    return share ? kSenseWeight * *share : 0.0;
  }
  // Known to the reverse dictionary, which names neither the word nor a word of any of its senses: another
  // word's translation ("cuadro", a picture, for "bed").
  if (!evidence.known || evidence.english.empty() || senses.empty()) return 0;
  const bool namesASense =
      std::any_of(evidence.english.begin(), evidence.english.end(), [&](const std::string& w) {
        return std::any_of(senses.begin(), senses.end(), [&](const WordSense& sense) {
          return std::find(sense.words.begin(), sense.words.end(), w) != sense.words.end();
        });
      });
  return namesASense ? 0.0 : -kOtherWordWeight;
}

double CandidateVotes::total() const {
  return forwardOrder + pivotAgreement + targetFrequency + spelling + reverseLookup + wordNetSense +
         triangulation;
}

std::vector<WordCandidate> rankWordCandidates(std::vector<WordCandidate> candidates,
                                              const std::array<std::uint64_t, 4>& use,
                                              const std::function<ReverseEvidence(std::string_view)>& reverse,
                                              const std::vector<WordSense>& senses,
                                              std::size_t reverseChecked) {
  // The votes that need no look-up first: they choose which candidates the reverse dictionary is asked about.
  std::vector<CandidateVotes> votes(candidates.size());
  std::vector<std::size_t> order(candidates.size());
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    votes[i].forwardOrder = forwardOrderVote(candidates[i], use);
    votes[i].pivotAgreement = pivotAgreementVote(candidates[i]);
    votes[i].targetFrequency = targetFrequencyVote(candidates[i]);
    votes[i].spelling = spellingVote(candidates[i]);
    votes[i].triangulation = triangulationVote(candidates[i]);
    order[i] = i;
  }
  const auto byTotal = [&](std::size_t a, std::size_t b) { return votes[a].total() > votes[b].total(); };
  std::stable_sort(order.begin(), order.end(), byTotal);
  if (reverse) {
    for (std::size_t i = 0; i < order.size() && i < reverseChecked; ++i) {
      const ReverseEvidence evidence = reverse(candidates[order[i]].translation);
      votes[order[i]].reverseLookup = reverseLookupVote(candidates[order[i]], evidence, use);
      votes[order[i]].wordNetSense = wordNetSenseVote(evidence, senses);
    }
  }
  std::stable_sort(order.begin(), order.end(), byTotal);
  std::vector<WordCandidate> ranked;
  ranked.reserve(candidates.size());
  for (const std::size_t index : order) {
    candidates[index].senseVotes = votes[index].total() - votes[index].targetFrequency;
    ranked.push_back(std::move(candidates[index]));
  }
  return ranked;
}

void preferCommonFirst(std::vector<WordCandidate>& ranked) {
  if (ranked.size() < 2 || ranked.front().frequencyRank) return;
  for (std::size_t i = 1; i < ranked.size() && i < kCommonFirstAmong; ++i) {
    const WordCandidate& next = ranked[i];
    if (!next.frequencyRank || next.spelling == Spelling::NotAWord) continue;
    // Not a translation only the pivot gives before one of the target's own dictionaries.
    if (next.dictionaries == 0 && ranked.front().dictionaries > 0) continue;
    // Not past a first item the sense votes put ahead by as much as naming the word's most used sense is
    // worth: the list only breaks near ties ("garçon", which the French list lacks, before "domestique").
    // The word a second language's pair gives for that language's first candidate is evidence of its own,
    // which the sense votes do not see ("quente" for hot, through Spanish "caliente", before "ardente").
    if (!next.pairFirst && ranked.front().senseVotes - next.senseVotes > kSenseWeight) continue;
    std::rotate(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(i),
                ranked.begin() + static_cast<std::ptrdiff_t>(i) + 1);
    return;
  }
}

}  // namespace quorvelle::backend
