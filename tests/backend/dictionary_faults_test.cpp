// Dictionaries damaged, replaced or changed in place while the backend uses them: real dictd files from
// Debian, copied to a private folder and changed there, read by the dictionary reader in process and by
// the real backend pointed at that folder. Nothing crashes or blocks; the damaged file is named.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "backend/dict/DictdDictionary.h"
#include "tests/backend/RunningBackend.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ScopedEnvironment.h"

namespace {

namespace fs = std::filesystem;
using quorvelle::backend::DictdDictionary;
using quorvelle::backend::DictionaryError;
using quorvelle::test::ChildProcess;
using quorvelle::test::ProgramSide;
using quorvelle::test::RunningBackend;

const fs::path kInstalled = "/usr/share/dictd";

std::string readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes over the file in place, as cp does: the same file, truncated and written again.
void writeInPlace(const fs::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A private folder with copies of some of Debian's dictionaries, removed with the object.
struct DictionaryFolder {
  explicit DictionaryFolder(const std::vector<std::string>& names) {
    path = fs::temp_directory_path() /
           ("quorvelle-dict-faults-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    fs::remove_all(path);
    fs::create_directories(path);
    for (const std::string& name : names) {
      for (const char* ending : {".index", ".dict.dz"}) {
        fs::copy_file(kInstalled / (name + ending), path / (name + ending));
      }
    }
  }
  ~DictionaryFolder() { fs::remove_all(path); }
  fs::path file(const std::string& name) const { return path / name; }

  static inline int counter = 0;
  fs::path path;
};

// The real backend pointed at a folder of dictionaries, and the program's client of it. The environment names
// the folder while the object lives, for a `--check` run beside it too.
struct BackendOnFolder {
  explicit BackendOnFolder(const DictionaryFolder& folder)
      : environment{{"QUORVELLE_BACKEND_DICTIONARIES", folder.path.string()}},
        client(program.client(backend.base())) {}

  const quorvelle::test::ScopedEnvironment environment;
  RunningBackend backend;
  ProgramSide program;
  const quorvelle::LookupClient client;
};

// What a lookup gives: the entries, or the error's sentence.
struct Outcome {
  std::vector<std::string> entries;
  std::string error;
};

Outcome lookUp(const DictdDictionary& dictionary, const std::string& word) {
  try {
    return {dictionary.lookup(word), {}};
  } catch (const DictionaryError& e) {
    return {{}, e.what()};
  }
}

// A dictionary in use whose files are cut short, or copied over with another dictionary's, in place:
// each lookup answers or names the damaged file; none crashes. Put back, the dictionary answers again.
TEST(DictdDictionaryChangedInPlace, IsNamedAsDamagedOrReadAgainNeverACrash) {
  ASSERT_TRUE(fs::exists(kInstalled / "freedict-eng-por.index")) << "dict-freedict-eng-por is not installed";
  ASSERT_TRUE(fs::exists(kInstalled / "freedict-eng-pol.index")) << "dict-freedict-eng-pol is not installed";
  const DictionaryFolder folder({"freedict-eng-por"});
  const fs::path index = folder.file("freedict-eng-por.index");
  const fs::path data = folder.file("freedict-eng-por.dict.dz");
  const std::string originalIndex = readFile(index);
  const std::string originalData = readFile(data);
  const std::unique_ptr<DictdDictionary> dictionary = DictdDictionary::open(index, data);
  const std::vector<std::string> words = {"house", "water", "zebra", "apple", "yellow"};
  for (const std::string& word : words) ASSERT_FALSE(lookUp(*dictionary, word).entries.empty()) << word;

  struct Change {
    const char* name;
    fs::path file;
    std::string bytes;
    bool damaged;  // every lookup then names the file as damaged
  };
  const std::vector<Change> changes = {
      {"data cut to half", data, originalData.substr(0, originalData.size() / 2), true},
      {"data emptied", data, "", true},
      {"data not dictzip", data, std::string(4096, 'x'), true},
      {"index cut to a third", index, originalIndex.substr(0, originalIndex.size() / 3), false},
      {"index emptied", index, "", true},
      {"data of another dictionary", data, readFile(kInstalled / "freedict-eng-pol.dict.dz"), false},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    writeInPlace(change.file, change.bytes);
    for (const std::string& word : words) {
      const Outcome outcome = lookUp(*dictionary, word);
      if (!outcome.error.empty()) {
        EXPECT_NE(outcome.error.find("The dictionary file " + change.file.string() + " is damaged"),
                  std::string::npos)
            << outcome.error;
      } else {
        EXPECT_FALSE(change.damaged) << word << " found no damage";
      }
    }
    writeInPlace(index, originalIndex);
    writeInPlace(data, originalData);
    for (const std::string& word : words) EXPECT_FALSE(lookUp(*dictionary, word).entries.empty()) << word;
  }

  // Replaced by rename, as a package upgrade does: the new files are read.
  const DictionaryFolder other({"freedict-eng-pol"});
  fs::rename(other.file("freedict-eng-pol.index"), index);
  fs::rename(other.file("freedict-eng-pol.dict.dz"), data);
  const Outcome polish = lookUp(*dictionary, "house");
  ASSERT_FALSE(polish.entries.empty()) << polish.error;
  EXPECT_EQ(polish.entries, DictdDictionary::open(kInstalled / "freedict-eng-pol.index",
                                                  kInstalled / "freedict-eng-pol.dict.dz")
                                ->lookup("house"));
}

// The backend pointed at a folder where one dictionary's index is a FIFO, one's data is cut short, and one
// is cut short in place while in use: each word into those languages says which file is damaged (never
// "not installed"), promptly; stderr and --check say it too; other lookups go on; SIGTERM ends it.
TEST(BackendDictionaryFaults, FifoDamagedAndTruncatedFilesAreNamed) {
  for (const char* name : {"freedict-eng-por", "freedict-eng-pol", "freedict-eng-ell", "mueller7"}) {
    ASSERT_TRUE(fs::exists(kInstalled / (std::string(name) + ".index"))) << name << " is not installed";
  }
  const DictionaryFolder folder({"freedict-eng-por", "freedict-eng-pol", "freedict-eng-ell"});
  fs::remove(folder.file("freedict-eng-pol.index"));
  ASSERT_EQ(::mkfifo(folder.file("freedict-eng-pol.index").c_str(), 0600), 0);
  const std::string greek = readFile(folder.file("freedict-eng-ell.dict.dz"));
  writeInPlace(folder.file("freedict-eng-ell.dict.dz"), greek.substr(0, greek.size() / 3));
  // Russian: Müller's index a folder, FreeDict's dictionary not installed.
  fs::create_directories(folder.file("mueller7.index"));
  fs::copy_file(kInstalled / "mueller7.dict.dz", folder.file("mueller7.dict.dz"));

  BackendOnFolder served(folder);
  ASSERT_TRUE(served.backend.started()) << served.backend.process().output();

  const auto portuguese = served.program.translate(served.client, "house", "pt");
  ASSERT_TRUE(portuguese.ok()) << portuguese.error().errorDescription();

  struct Case {
    const char* word;
    const char* target;
    const char* file;
    const char* why;
  };
  const auto expectDamaged = [&](const Case& c) {
    SCOPED_TRACE(c.target);
    const auto result = served.program.translate(served.client, c.word, c.target);
    ASSERT_FALSE(result.ok());
    const std::string said = result.error().errorDescription();
    EXPECT_NE(said.find("The dictionary file " + folder.file(c.file).string() + " is damaged: " + c.why),
              std::string::npos)
        << said;
    EXPECT_EQ(said.find("not installed"), std::string::npos) << said;
  };
  expectDamaged({"house", "pl", "freedict-eng-pol.index", "it is not a regular file"});
  expectDamaged({"house", "el", "freedict-eng-ell.dict.dz", "its chunk table reaches past the end"});
  expectDamaged({"house", "ru", "mueller7.index", "it is not a regular file"});
  // Cut short in place while in use.
  const std::string data = readFile(folder.file("freedict-eng-por.dict.dz"));
  ASSERT_EQ(::truncate(folder.file("freedict-eng-por.dict.dz").c_str(), static_cast<off_t>(data.size() / 2)),
            0);
  expectDamaged({"water", "pt", "freedict-eng-por.dict.dz", "its chunk table reaches past the end"});
  // The FIFO held no lock: asked again, it is refused again at once.
  expectDamaged({"dog", "pl", "freedict-eng-pol.index", "it is not a regular file"});

  // The lookups that need no dictionary are answered.
  std::optional<quorvelle::LookupResult<quorvelle::DictionaryEntry>> entry;
  served.client.lookup("house", "uk", {}, [&](auto r) { entry.emplace(std::move(r)); });
  ASSERT_TRUE(served.program.executor.runUntil([&] { return entry.has_value(); }));
  EXPECT_TRUE(entry->ok());

  served.backend.process().signal(SIGTERM);
  EXPECT_EQ(served.backend.process().wait(), 0);
  for (const char* file :
       {"freedict-eng-pol.index", "freedict-eng-ell.dict.dz", "freedict-eng-por.dict.dz"}) {
    EXPECT_NE(served.backend.process().output().find("The dictionary file " + folder.file(file).string() +
                                                     " is damaged"),
              std::string::npos)
        << file << "\n"
        << served.backend.process().output();
  }

  ChildProcess check({QUORVELLE_BACKEND_EXE, "--check"});
  EXPECT_EQ(check.wait(), 0);
  for (const char* file :
       {"freedict-eng-pol.index", "freedict-eng-ell.dict.dz", "freedict-eng-por.dict.dz"}) {
    EXPECT_NE(check.output().find("The dictionary file " + folder.file(file).string() + " is damaged"),
              std::string::npos)
        << file << "\n"
        << check.output();
  }
  EXPECT_EQ(check.output().find("FreeDict English-Polish (dict-freedict-eng-pol)"), std::string::npos)
      << check.output();
}

// The text of the backend's /status for `target`.
std::string statusText(BackendOnFolder& served, const std::string& target) {
  platform::HttpRequest request;
  request.url = served.backend.base() + "/status?format=text&target=" + target;
  request.timeout = std::chrono::seconds(20);
  std::optional<platform::HttpResult> result;
  served.program.http.send(request, served.program.executor,
                           [&](platform::HttpResult r) { result.emplace(std::move(r)); });
  EXPECT_TRUE(served.program.executor.runUntil([&] { return result.has_value(); }));
  return result ? result->body : std::string();
}

// Damage the user would otherwise never hear of, each named in the answer that met it, in /status and in
// --check: an index cut short in place while the backend uses it (its words would otherwise come from
// another engine), Müller's dictionary damaged beside FreeDict's (whose shorter answer would otherwise come
// alone), and German-English, which tells German words, damaged (otherwise "Haus" is in no language).
TEST(BackendDictionaryFaults, DamageAnAnswerDependsOnIsNamedInItInStatusAndCheck) {
  const std::vector<std::string> names = {"freedict-eng-spa", "freedict-eng-rus", "mueller7",
                                          "freedict-deu-eng", "freedict-eng-deu", "freedict-eng-fra",
                                          "freedict-eng-por"};
  for (const auto& name : names)
    ASSERT_TRUE(fs::exists(kInstalled / (name + ".index"))) << name << " is not installed";
  const DictionaryFolder folder(names);
  BackendOnFolder served(folder);
  ASSERT_TRUE(served.backend.started()) << served.backend.process().output();
  for (const auto& [word, target] :
       {std::pair{"water", "es"}, {"house", "ru"}, {"Haus", "en"}, {"water", "pt"}}) {
    const auto before = served.program.translate(served.client, word, target);
    ASSERT_TRUE(before.ok()) << word << ": " << before.error().errorDescription();
  }

  const std::string cut = " is damaged: it is cut short (its last line is unended).";
  ASSERT_EQ(::truncate(folder.file("freedict-eng-spa.index").c_str(), 1000), 0);
  ASSERT_EQ(::truncate(folder.file("mueller7.index").c_str(), 100000), 0);
  ASSERT_EQ(::truncate(folder.file("freedict-deu-eng.index").c_str(), 5000), 0);
  // Written over in place with another dictionary's index, whose entries lie past this one's data.
  writeInPlace(folder.file("freedict-eng-por.index"), readFile(kInstalled / "freedict-eng-deu.index"));
  const std::string overwritten = " is damaged: an entry lies past the end of ";
  struct Case {
    const char* word;
    const char* target;
    const char* file;
    const char* package;
    const std::string* why;
  };
  // Words not asked before (those were answered before the damage, and are kept).
  for (const Case& c : {Case{"window", "es", "freedict-eng-spa.index", "dict-freedict-eng-spa", &cut},
                        Case{"dog", "ru", "mueller7.index", "mueller7-dict", &cut},
                        Case{"Hund", "en", "freedict-deu-eng.index", "dict-freedict-deu-eng", &cut},
                        Case{"dog", "pt", "freedict-eng-por.index", "dict-freedict-eng-por", &overwritten}}) {
    SCOPED_TRACE(c.word);
    const auto result = served.program.translate(served.client, c.word, c.target);
    const std::string said = result.ok() ? result.value().translated : result.error().errorDescription();
    EXPECT_NE(said.find("The dictionary file " + folder.file(c.file).string() + *c.why), std::string::npos)
        << said;
    EXPECT_NE(said.find("Reinstall the package " + std::string(c.package) + "."), std::string::npos) << said;
  }
  // Müller's damage leaves FreeDict's answer, with the note.
  const auto russian = served.program.translate(served.client, "river", "ru");
  ASSERT_TRUE(russian.ok()) << russian.error().errorDescription();

  for (const auto& [target, file] : {std::pair{"es", "freedict-eng-spa.index"},
                                     {"ru", "mueller7.index"},
                                     {"en", "freedict-deu-eng.index"},
                                     {"fr", "freedict-deu-eng.index"}}) {
    SCOPED_TRACE(target);
    const std::string status = statusText(served, target);
    EXPECT_NE(status.find("The dictionary file " + folder.file(file).string() + cut), std::string::npos)
        << status;
  }
  ChildProcess check({QUORVELLE_BACKEND_EXE, "--check"});
  EXPECT_EQ(check.wait(), 0);
  for (const char* file : {"freedict-eng-spa.index", "mueller7.index", "freedict-deu-eng.index"}) {
    EXPECT_NE(check.output().find("The dictionary file " + folder.file(file).string() + cut),
              std::string::npos)
        << file << "\n"
        << check.output();
  }
}

}  // namespace
