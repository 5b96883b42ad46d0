#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace quorvelle::backend {

// The dictionaries of one of Apertium's pairs, for single words: the source language's analyser (a word
// into its lemmas and tags) and the pair's bilingual dictionary (a lemma with its tags into the target's),
// each read by lttoolbox's lt-proc, processes kept running between requests in null-flush mode; and the
// target's generator (a third process, started with the first word that needs it), for a feminine noun the
// analyser gives by its masculine lemma ("reina": "rey", female; the bilingual dictionary's "re", female, is
// generated as "regina"), and for a word used in the plural ("noticias": "notizie").
//
// The files are those the pair's mode file names ("spa-ita.mode": spa-ita.automorf.bin,
// spa-ita.autobil.bin and spa-ita.autogen.bin; a pair without the generator gives no such noun). The
// processes start with the first request and get an environment of their own (a UTF-8 character type and
// nothing else). A request that finds one dead is sent once more to new ones; one that gets no answer within
// the bound gets no translation, and the next starts them again. Left without requests for the idle time they
// are ended (about 15 MiB each), by a thread of this object's own, and start again with the next request in
// some milliseconds. Thread-safe: requests wait for each other.
class ApertiumLexicon {
 public:
  struct Translation {
    std::string lemma;      // "mangiare", "camicia", "fare caso"
    char partOfSpeech = 0;  // 'n', 'v', 'a', 'r' (adverb); 0 for another
    // Generated from the translation of a feminine noun's masculine lemma ("regina" for "reina").
    bool feminine = false;
    // Generated as the target's plural, for a noun the source word is the plural of ("noticias": "notizie").
    bool plural = false;
  };
  // `modes`: Apertium's modes folder; `mode`: the pair's direction ("spa-ita"). Starts nothing.
  ApertiumLexicon(std::filesystem::path modes, std::string mode,
                  std::chrono::milliseconds bound = std::chrono::seconds(2),
                  std::chrono::milliseconds idle = std::chrono::minutes(5));
  ~ApertiumLexicon();
  ApertiumLexicon(const ApertiumLexicon&) = delete;
  ApertiumLexicon& operator=(const ApertiumLexicon&) = delete;

  // Whether the pair is installed (its mode file names both dictionaries, and they are there).
  bool installed() const { return !analyser_.empty() && !bilingual_.empty(); }
  // For each of `lemmas` ("comer", "caliente"), what the bilingual dictionary gives for each reading of it
  // as a lemma (the analyser's readings whose lemma is the word as written: "casa" the noun, not a form of
  // "casar"; and a feminine noun's reading by its masculine lemma, translated into the target's feminine
  // noun: "reina", "regina"), in the dictionary's order, each once; none for a word the pair lacks, or that
  // holds one of the stream format's reserved characters.
  std::vector<std::vector<Translation>> translate(const std::vector<std::string>& lemmas);
  // The running processes, the analyser first; none while they are not running.
  std::vector<pid_t> processes();

 private:
  struct Process {
    pid_t pid = -1;
    int in = -1;
    int out = -1;
  };
  // Starts the analyser and the bilingual dictionary's processes, or (`generator`) the generator's.
  bool start(bool generator = false);
  void stop();
  enum class Result { answered, died, hung };
  // One NUL-ended block to `process` and its answer up to the NUL.
  Result exchange(Process& process, const std::string& request, std::string& answer,
                  std::chrono::steady_clock::time_point deadline);

  std::filesystem::path analyser_;
  std::filesystem::path bilingual_;
  std::filesystem::path generator_;  // empty where the pair has none
  std::chrono::milliseconds bound_;
  std::chrono::milliseconds idle_;
  std::mutex mutex_;  // guards the processes and lastUse_
  Process analysing_;
  Process translating_;
  Process generating_;
  std::chrono::steady_clock::time_point lastUse_;
  std::condition_variable_any idleWake_;
  std::jthread idleThread_;  // last: it stops and is joined before the rest goes
};

}  // namespace quorvelle::backend
