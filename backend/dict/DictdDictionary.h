#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quorvelle::backend {

// A dictionary file that is missing, unreadable or not in the format it claims. The message is one plain
// sentence naming the file (and, where the caller knows it, the package that installs it).
class DictionaryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A dictionary file that is there but cannot be used: not a regular file, unreadable, empty, cut short or
// not in its format, or changed into such a file while in use. The message is "The dictionary file X is
// damaged: ...". The first time a sentence is thrown it is also written to stderr.
class DamagedDictionary : public DictionaryError {
 public:
  using DictionaryError::DictionaryError;
};

// Where a dictionary keeps its copy in short chunks. dictzip's chunks are about 58 KB, and reading an entry
// inflates its chunk from the start: a few hundred bytes cost a whole chunk, each time a word reaches a part
// of a large dictionary not read lately. A copy in chunks of `chunkLength` bytes, made once in the background
// (after `delay`, so that a short-lived process makes none) and kept in `folder`, marked with the original's
// path, size, time and file, is read instead whenever it is complete and still the original's.
struct DictdCopies {
  std::filesystem::path folder;  // empty: no copy
  std::chrono::milliseconds delay{0};
  std::size_t chunkLength = 4096;
};

// A dictionary in the dictd format: NAME.index (headword, offset and length in base64, one entry a line)
// and NAME.dict.dz (dictzip, read by chunk) or a plain NAME.dict. Both files are read by offset, never
// loaded or mapped: a lookup reads the part of the index between two of the headwords sampled at opening
// and the chunks the entry spans. Only regular files are opened, and opening never blocks. Before each
// lookup the files are checked for a change (size, time, or another file under the name): a changed
// dictionary is opened again, and a file cut short while in use is damage, not a crash. Lookups may run on
// several threads at once.
class DictdDictionary {
 public:
  // Throws DictionaryError when either file is missing, DamagedDictionary when one is damaged (the data
  // file gzip without a dictzip chunk table, for one). With `copies`, a large dictzip file is read from its
  // copy in short chunks once there is one (see DictdCopies); a copy that turns out unreadable is dropped
  // and the original read.
  static std::unique_ptr<DictdDictionary> open(const std::filesystem::path& indexFile,
                                               const std::filesystem::path& dataFile,
                                               const DictdCopies& copies = {});
  // Waits until no copy is waiting to be made or being made (their delays included), at most `timeout`:
  // whether none is.
  static bool waitForCopies(std::chrono::milliseconds timeout);
  virtual ~DictdDictionary() = default;
  // The sentences of the damage found on this thread (each file's once) since the last call, which clears
  // them: the damaged files a request met, also where it went on without them.
  static std::vector<std::string> takeDamageSeen();

  // The raw text of every entry whose headword is `headword` (compared exactly, then without regard to
  // ASCII letter case), in index order. Empty when there is none. Throws DamagedDictionary when a file
  // turns out damaged at that entry, DictionaryError when it has gone. An index made by dictfmt without
  // --allchars holds its headwords folded (lower case, no punctuation: "dont"); there the headword folded the
  // same way is tried last, and an entry whose first line names the word without its apostrophe ("cant"
  // for "can't") is left out.
  virtual std::vector<std::string> lookup(std::string_view headword) const = 0;
  // Whether lookup() would find an entry, from the index alone (nothing is inflated): through a folded
  // headword, an entry that may turn out another spelling's.
  virtual bool contains(std::string_view headword) const = 0;
};

}  // namespace quorvelle::backend
