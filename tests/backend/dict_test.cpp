#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "backend/dict/DictdDictionary.h"
#include "backend/dict/SenseRanking.h"
#include "backend/dict/WordTranslation.h"
#include "tests/backend/DictdFiles.h"
#include "tests/backend/FreedictEntries.h"
#include "tests/support/TestEnvironment.h"

namespace quorvelle::backend {
namespace {

const std::filesystem::path kDictd = "/usr/share/dictd";

std::unique_ptr<DictdDictionary> installed(const std::string& name) {
  return DictdDictionary::open(kDictd / (name + ".index"), kDictd / (name + ".dict.dz"));
}

void writeFile(const std::filesystem::path& file, std::string_view bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string readFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void putLe16(std::string& out, std::size_t value) {
  out.push_back(static_cast<char>(value & 0xff));
  out.push_back(static_cast<char>((value >> 8) & 0xff));
}

// A dictzip file as dictzip writes it: a gzip member whose extra field "RA" lists the compressed size of each
// `chunkLength`-byte chunk, each chunk deflated on its own (full flush), a file name in the header (and
// `comment`, where one is given).
std::string dictzip(std::string_view text, std::size_t chunkLength, const std::string& comment = {}) {
  std::vector<std::string> chunks;
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  for (std::size_t at = 0; at < text.size(); at += chunkLength) {
    std::string_view piece = text.substr(at, chunkLength);
    std::string out(deflateBound(&stream, piece.size()) + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
    stream.avail_in = static_cast<uInt>(piece.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    bool last = at + chunkLength >= text.size();
    deflate(&stream, last ? Z_FINISH : Z_FULL_FLUSH);
    out.resize(out.size() - stream.avail_out);
    chunks.push_back(out);
  }
  deflateEnd(&stream);
  std::string file = {'\x1f', '\x8b', '\x08', static_cast<char>(comment.empty() ? 0x0c : 0x1c), 0, 0, 0,
                      0,      2,      3};
  // FEXTRA | FNAME (| FCOMMENT)
  std::string extra = "RA";
  putLe16(extra, 6 + 2 * chunks.size());
  putLe16(extra, 1);
  putLe16(extra, chunkLength);
  putLe16(extra, chunks.size());
  for (const std::string& chunk : chunks) putLe16(extra, chunk.size());
  putLe16(file, extra.size());
  file += extra;
  file += std::string("fixture.dict", sizeof("fixture.dict"));  // with its NUL
  if (!comment.empty()) file += comment + std::string(1, '\0');
  for (const std::string& chunk : chunks) file += chunk;
  std::uint32_t crc = static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
  for (std::uint32_t value : {crc, static_cast<std::uint32_t>(text.size())}) {
    for (int shift = 0; shift < 32; shift += 8) file.push_back(static_cast<char>((value >> shift) & 0xff));
  }
  return file;
}

// A small dictionary in a temporary folder: entries whose text is long enough to cross the fixture's 16-byte
// chunks, written as .index and .dict.dz (or a plain .dict).
struct Fixture {
  struct Entry {
    std::string headword;
    std::string text;
  };

  explicit Fixture(std::vector<Entry> entries, bool compressed = true, std::size_t chunkLength = 16) {
    for (const Entry& entry : entries) {
      index += entry.headword + "\t" + test::dictdBase64(data.size()) + "\t" +
               test::dictdBase64(entry.text.size()) + "\n";
      data += entry.text;
    }
    indexFile = dir / "fixture.index";
    dataFile = dir / (compressed ? "fixture.dict.dz" : "fixture.dict");
    writeFile(indexFile, index);
    writeFile(dataFile, compressed ? dictzip(data, chunkLength) : data);
  }

  std::unique_ptr<DictdDictionary> open(const DictdCopies& copies = {}) const {
    return DictdDictionary::open(indexFile, dataFile, copies);
  }

  test::TempDir dir;
  std::string index, data;
  std::filesystem::path indexFile, dataFile;
};

const std::vector<Fixture::Entry> kEntries = {
    {"apple", "apple\nder Apfel, ein rundes Obst, das an Bäumen wächst\n"},
    {"house", "house /haʊs/\nHaus <neut>, das Gebäude, in dem man wohnt\n"},
    {"house", "house /haʊs/\nGeschlecht <neut>\n"},
    {"House", "House\nHouse-Musik <fem>\n"},
    {"zebra", "zebra\nZebra <neut>\n"},
};

TEST(DictdDictionary, ReadsEntriesAcrossChunksOfAFixture) {
  for (bool compressed : {true, false}) {
    SCOPED_TRACE(compressed ? "dictzip" : "plain");
    Fixture fixture(kEntries, compressed);
    auto dictionary = fixture.open();
    // Every entry spans several 16-byte chunks, starting and ending inside one.
    EXPECT_EQ(dictionary->lookup("apple"), std::vector<std::string>{kEntries[0].text});
    EXPECT_EQ(dictionary->lookup("house"), (std::vector<std::string>{kEntries[1].text, kEntries[2].text}));
    EXPECT_EQ(dictionary->lookup("zebra"), std::vector<std::string>{kEntries[4].text});
    // Exact case first; another case only where no exact one exists.
    EXPECT_EQ(dictionary->lookup("House"), std::vector<std::string>{kEntries[3].text});
    EXPECT_EQ(dictionary->lookup("ZEBRA"), std::vector<std::string>{kEntries[4].text});
    for (std::string_view absent : {"", "appl", "apples", "aardvark", "zzz", "hous\te"}) {
      EXPECT_TRUE(dictionary->lookup(absent).empty()) << absent;
    }
  }
}

TEST(DictdDictionary, FindsHeadwordsInEveryIndexOrder) {
  // Byte order; case folded; dictfmt's order without --allchars, which ignores case and punctuation; no
  // order at all (scanned).
  for (const std::vector<std::string>& headwords :
       {std::vector<std::string>{"Abc", "B.C.", "a-b", "abd", "bcd", "cab"},
        std::vector<std::string>{"a-b", "Abc", "abd", "B.C.", "bcd", "cab"},
        std::vector<std::string>{"ab", "a-c", "b.c.", "Bd", "c", "c-"},
        std::vector<std::string>{"zeta", "alpha", "mid", "beta", "omega", "Gamma"}}) {
    std::vector<Fixture::Entry> entries;
    for (const std::string& headword : headwords)
      entries.push_back({headword, headword + "\ntext of " + headword});
    Fixture fixture(entries);
    auto dictionary = fixture.open();
    for (const std::string& headword : headwords) {
      EXPECT_EQ(dictionary->lookup(headword), std::vector<std::string>{headword + "\ntext of " + headword})
          << headword;
    }
    EXPECT_TRUE(dictionary->lookup("absent").empty());
  }
}

TEST(DictdDictionary, RealEntrySpanningAChunkBoundaryMatchesTheWholeFile) {
  // eng-deu's 58315-byte chunks: one of "take"'s entries starts in chunk 109 and ends in chunk 110.
  const std::uint64_t offset = 6414637, length = 40, chunk = 58315;
  ASSERT_NE(offset / chunk, (offset + length - 1) / chunk);
  gzFile whole = gzopen((kDictd / "freedict-eng-deu.dict.dz").c_str(), "rb");
  ASSERT_NE(whole, nullptr);
  std::string text(offset + length, '\0');
  ASSERT_EQ(gzread(whole, text.data(), static_cast<unsigned>(text.size())), static_cast<int>(text.size()));
  gzclose(whole);
  std::vector<std::string> entries = installed("freedict-eng-deu")->lookup("take");
  EXPECT_NE(std::find(entries.begin(), entries.end(), text.substr(offset)), entries.end());
}

TEST(DictdDictionary, LooksUpRealDictionaries) {
  std::vector<std::string> house = installed("freedict-eng-deu")->lookup("house");
  ASSERT_EQ(house.size(), 3u);
  EXPECT_TRUE(house[1].starts_with("house /hˈaʊs/\nHaus <neut>\n")) << house[1];
  // Upper case finds the lower-case headwords; dictd's folded headwords ("dont") are found from the spelling.
  EXPECT_EQ(installed("freedict-eng-deu")->lookup("House"), house);
  EXPECT_FALSE(installed("freedict-eng-deu")->lookup("don't").empty());
  // The folded "cant" is another word than "can't", and is not given for it; "e-mail" is "email".
  EXPECT_FALSE(installed("freedict-eng-deu")->lookup("cant").empty());
  EXPECT_TRUE(installed("freedict-eng-deu")->lookup("can't").empty());
  EXPECT_FALSE(installed("freedict-eng-deu")->lookup("e-mail").empty());
  // Dutch "ij" as typed finds FreeDict's entries written with the one letter "ĳ" ("tĳd", "ĳdel").
  const std::vector<std::string> time = installed("freedict-nld-eng")->lookup("tijd");
  ASSERT_EQ(time.size(), 1u);
  EXPECT_TRUE(time[0].starts_with("t\u0133d")) << time[0];
  EXPECT_EQ(installed("freedict-nld-eng")->lookup("TIJD"), time);
  EXPECT_TRUE(installed("freedict-nld-eng")->contains("wetenschappelijk"));
  EXPECT_FALSE(installed("freedict-nld-eng")->lookup("IJdel").empty());
  // An index folded as dictd folds holds a German noun in small letters, its umlaut too ("überblick").
  EXPECT_FALSE(installed("freedict-deu-fra")->lookup("Überblick").empty());
  EXPECT_FALSE(installed("freedict-deu-swe")->lookup("Öl").empty());

  std::vector<std::string> mueller = installed("mueller7")->lookup("house");
  ASSERT_EQ(mueller.size(), 1u);
  EXPECT_TRUE(mueller[0].starts_with("house\n   1. _n. [haʊs]")) << mueller[0];
  EXPECT_TRUE(installed("mueller7")->lookup("serendipity").empty());
  EXPECT_FALSE(installed("mueller7")->lookup("'cause").empty());
}

TEST(DictdDictionary, ConcurrentLookupsAgree) {
  auto dictionary = installed("freedict-eng-deu");
  const std::vector<std::string> expected = dictionary->lookup("house");
  std::vector<std::thread> threads;
  std::vector<int> mismatches(8, 0);
  for (std::size_t t = 0; t < mismatches.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) mismatches[t] += dictionary->lookup("house") != expected;
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(std::count(mismatches.begin(), mismatches.end(), 0), 8);
}

// A broken file fails with an error that names it, at open or at the lookup that reaches the damage.
void expectDictionaryError(const Fixture& fixture, std::string_view word, std::string_view fileName) {
  try {
    auto dictionary = fixture.open();
    dictionary->lookup(word);
    ADD_FAILURE() << "no error for " << word;
  } catch (const DictionaryError& error) {
    EXPECT_NE(std::string_view(error.what()).find(fileName), std::string_view::npos) << error.what();
  }
}

TEST(DictdDictionary, DamagedFilesGiveAnErrorNamingThem) {
  const std::string data = "fixture.dict.dz", index = "fixture.index";
  struct Damage {
    const char* name;
    void (*apply)(Fixture&);
    const char* word;
    const std::string& file;
  };
  const Damage damages[] = {
      {"missing data file", [](Fixture& f) { std::filesystem::remove(f.dataFile); }, "apple", data},
      {"missing index", [](Fixture& f) { std::filesystem::remove(f.indexFile); }, "apple", index},
      {"gzip without a chunk table",
       [](Fixture& f) {
         gzFile out = gzopen(f.dataFile.c_str(), "wb");
         gzputs(out, "apple\nder Apfel\n");
         gzclose(out);
       },
       "apple", data},
      {"data cut in the middle of a chunk",
       [](Fixture& f) {
         std::string bytes = readFile(f.dataFile);
         writeFile(f.dataFile, bytes.substr(0, bytes.size() / 2));
       },
       "zebra", data},
      {"header cut short", [](Fixture& f) { writeFile(f.dataFile, readFile(f.dataFile).substr(0, 14)); },
       "apple", data},
      {"chunk garbled",
       [](Fixture& f) {
         std::string bytes = readFile(f.dataFile);
         for (std::size_t i = bytes.size() - 40; i < bytes.size() - 8; ++i)
           bytes[i] = static_cast<char>(0xff);
         writeFile(f.dataFile, bytes);
       },
       "zebra", data},
      {"chunk size past the end",
       [](Fixture& f) {
         std::string bytes = readFile(f.dataFile);
         bytes[22] = bytes[23] = static_cast<char>(0xff);  // the first chunk's compressed size
         writeFile(f.dataFile, bytes);
       },
       "apple", data},
      {"offset past the end",
       [](Fixture& f) { writeFile(f.indexFile, "apple\tAAAAAB\tM\nzebra\tB/////\tM\n"); }, "zebra", data},
      {"bad base64", [](Fixture& f) { writeFile(f.indexFile, "apple\tA*\tM\nzebra\tA\tM\n"); }, "apple",
       index},
      {"huge length", [](Fixture& f) { writeFile(f.indexFile, "apple\tA\t//////////\n"); }, "apple", data},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.name);
    Fixture fixture(kEntries);
    damage.apply(fixture);
    expectDictionaryError(fixture, damage.word, damage.file);
  }
}

TEST(DictdDictionary, OddIndexLinesAreNoCrash) {
  Fixture fixture(kEntries);
  // No tabs, a missing length, an empty file: nothing found, nothing read out of bounds.
  for (std::string_view index : {"", "\n\n\n", "apple", "apple\tA", "apple\tA\n\tB\tC\nzebra"}) {
    writeFile(fixture.indexFile, index);
    std::vector<std::string> found;
    try {
      found = fixture.open()->lookup("zebra");
    } catch (const DictionaryError&) {
    }
    EXPECT_TRUE(found.empty()) << index;
  }
}

// Headwords in runs longer than the gap between two of the headwords sampled at opening, so that lookups
// start from samples inside a run; in byte order, and in case-folded order with some capitalised.
TEST(DictdDictionary, FindsEveryRunOfHeadwordsInALargeIndex) {
  for (const bool capitals : {false, true}) {
    SCOPED_TRACE(capitals ? "case folded" : "bytes");
    std::vector<Fixture::Entry> entries;
    std::vector<std::pair<std::string, std::vector<std::string>>> expected;  // each headword's entries
    for (int i = 0; i < 3000; ++i) {
      std::string headword = {static_cast<char>('a' + i / 676), static_cast<char>('a' + i / 26 % 26),
                              static_cast<char>('a' + i % 26)};
      if (capitals && i % 5 == 0) headword[0] = static_cast<char>(headword[0] - 'a' + 'A');
      expected.push_back({headword, {}});
      for (int copy = 0; copy < (i % 500 == 0 ? 300 : 1); ++copy) {
        entries.push_back({headword, headword + "\nentry " + std::to_string(entries.size()) + "\n"});
        expected.back().second.push_back(entries.back().text);
      }
    }
    Fixture fixture(entries, false);
    auto dictionary = fixture.open();
    for (const auto& [headword, texts] : expected) {
      ASSERT_EQ(dictionary->lookup(headword), texts) << headword;
      EXPECT_TRUE(dictionary->contains(headword)) << headword;
    }
    // Another case finds a headword that has no entry in it (folded order only: byte order looks for the
    // lower-case, capitalised and upper-case spellings).
    EXPECT_EQ(dictionary->lookup("AAC"), expected[2].second);
    if (capitals) {
      EXPECT_EQ(dictionary->lookup("afa"), expected[130].second);
    }
    for (std::string_view absent : {"", "A", "aa", "aaaa", "abcd", "ZZ", "zzz", "~"}) {
      EXPECT_TRUE(dictionary->lookup(absent).empty()) << absent;
      EXPECT_FALSE(dictionary->contains(absent)) << absent;
    }
  }
}

// --- copies in short chunks ---

// Entries across several of the copy's 64-byte chunks, in an original of more than four 1024-byte ones.
std::vector<Fixture::Entry> longEntries() {
  std::vector<Fixture::Entry> entries;
  for (int i = 0; i < 60; ++i) {
    const std::string headword = "word" + std::to_string(100 + i);
    std::string text = headword + "\n";
    while (text.size() < 150) text += "translation " + std::to_string(i * 7 + text.size()) + ", ";
    entries.push_back({headword, text + "\n"});
  }
  return entries;
}

DictdCopies copiesIn(const test::TempDir& cache) {
  return {cache.path() / "copies", std::chrono::milliseconds(0), 64};
}

void expectEntries(const DictdDictionary& dictionary, const std::vector<Fixture::Entry>& entries) {
  for (const auto& entry : entries) EXPECT_EQ(dictionary.lookup(entry.headword), std::vector{entry.text});
}

// An entry needs its chunk's text only up to its own end: entries of one chunk read in any order, the chunk
// read again further where an earlier entry needed less of it, and across the chunks' ends.
TEST(DictdDictionary, EntriesOfOneChunkReadInAnyOrder) {
  const auto entries = longEntries();  // about seven to a 1024-byte chunk
  Fixture fixture(entries, true, 1024);
  auto dictionary = fixture.open();
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < entries.size(); ++i) order.push_back(i);
  for (std::size_t i = entries.size(); i-- > 0;) order.push_back(i);
  for (std::size_t i = 0; i < entries.size(); ++i) order.push_back(i * 7 % entries.size());
  for (const std::size_t i : order) {
    EXPECT_EQ(dictionary->lookup(entries[i].headword), std::vector{entries[i].text}) << entries[i].headword;
  }
  // A dictionary opened anew (its chunks read afresh), last entry first.
  dictionary = fixture.open();
  EXPECT_EQ(dictionary->lookup(entries.back().headword), std::vector{entries.back().text});
  expectEntries(*dictionary, entries);
}

// The comment of a gzip file's header.
std::string gzipComment(const std::string& file) {
  std::size_t at = 10;
  const auto flags = static_cast<unsigned char>(file.at(3));
  if (flags & 0x04)
    at += 2 + (static_cast<unsigned char>(file.at(10)) | static_cast<unsigned char>(file.at(11)) << 8);
  if (flags & 0x08) at = file.find('\0', at) + 1;
  if (!(flags & 0x10)) return {};
  return file.substr(at, file.find('\0', at) - at);
}

TEST(DictdDictionaryCopy, IsReadInsteadOfTheOriginalWhileItIsTheOriginals) {
  const auto entries = longEntries();
  Fixture fixture(entries, true, 1024);
  test::TempDir cache;
  const DictdCopies copies = copiesIn(cache);
  const auto copyFile = copies.folder / "fixture.dict.dz";
  {
    // Lookups on several threads before, while and after the copy is made and taken up.
    auto dictionary = fixture.open(copies);
    std::atomic<bool> made = false;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&] {
        do {
          expectEntries(*dictionary, entries);
        } while (!made);
        expectEntries(*dictionary, entries);
      });
    }
    EXPECT_TRUE(DictdDictionary::waitForCopies(std::chrono::minutes(1)));
    made = true;
    for (std::thread& thread : threads) thread.join();
    ASSERT_TRUE(std::filesystem::exists(copyFile));
  }
  // The same text in 64-byte chunks (a gzip file any reader reads).
  gzFile whole = gzopen(copyFile.c_str(), "rb");
  ASSERT_NE(whole, nullptr);
  std::string text(fixture.data.size() + 1, '\0');
  EXPECT_EQ(gzread(whole, text.data(), static_cast<unsigned>(text.size())),
            static_cast<int>(fixture.data.size()));
  gzclose(whole);
  EXPECT_EQ(text.substr(0, fixture.data.size()), fixture.data);

  // What is read is the copy: one with the original's mark and other text is believed...
  const std::string mark = gzipComment(readFile(copyFile));
  ASSERT_NE(mark.find(fixture.dataFile.string()), std::string::npos) << mark;
  std::string shouted = fixture.data;
  std::transform(shouted.begin(), shouted.end(), shouted.begin(),
                 [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
  writeFile(copyFile, dictzip(shouted, 64, mark));
  std::string shoutedFirst = entries[0].text;
  std::transform(shoutedFirst.begin(), shoutedFirst.end(), shoutedFirst.begin(),
                 [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
  EXPECT_EQ(fixture.open(copies)->lookup(entries[0].headword), std::vector{shoutedFirst});
  // ...until the original is another file (an upgrade renamed a new one over it): then the original is read,
  // and copied again.
  writeFile(fixture.dir / "new.dict.dz", readFile(fixture.dataFile));
  std::filesystem::rename(fixture.dir / "new.dict.dz", fixture.dataFile);
  expectEntries(*fixture.open(copies), entries);
  ASSERT_TRUE(DictdDictionary::waitForCopies(std::chrono::minutes(1)));
  EXPECT_NE(gzipComment(readFile(copyFile)), mark);
  expectEntries(*fixture.open(copies), entries);
}

// A copy an earlier version of the backend made (its first line "... copy 1", chunks with codes of their own)
// is read until the copy of this version replaces it.
TEST(DictdDictionaryCopy, ACopyOfAnEarlierVersionIsMadeAgain) {
  const auto entries = longEntries();
  Fixture fixture(entries, true, 1024);
  test::TempDir cache;
  const DictdCopies copies = copiesIn(cache);
  const auto copyFile = copies.folder / "fixture.dict.dz";
  fixture.open(copies);
  ASSERT_TRUE(DictdDictionary::waitForCopies(std::chrono::minutes(1)));
  const std::string mark = gzipComment(readFile(copyFile));
  const std::string line = "quorvelle dictionary copy ";
  ASSERT_TRUE(mark.starts_with(line)) << mark;
  ASSERT_NE(mark.substr(line.size(), 2), "1\n");
  writeFile(copyFile, dictzip(fixture.data, 64, line + "1" + mark.substr(mark.find('\n'))));
  expectEntries(*fixture.open(copies), entries);
  ASSERT_TRUE(DictdDictionary::waitForCopies(std::chrono::minutes(1)));
  EXPECT_EQ(gzipComment(readFile(copyFile)), mark);
  expectEntries(*fixture.open(copies), entries);
}

TEST(DictdDictionaryCopy, ADamagedOrMissingCopyLeavesTheOriginalRead) {
  const auto entries = longEntries();
  struct Case {
    const char* name;
    void (*damage)(const std::filesystem::path& copy);
    bool dropped;  // the copy is removed at the lookup that finds it damaged
  };
  const Case cases[] = {
      {"cut short", [](const std::filesystem::path& copy) { writeFile(copy, readFile(copy).substr(0, 300)); },
       false},
      {"garbled in the middle, its size kept",
       [](const std::filesystem::path& copy) {
         std::string bytes = readFile(copy);
         for (std::size_t i = bytes.size() / 2; i < bytes.size() / 2 + 400; ++i) bytes[i] = '\xff';
         writeFile(copy, bytes);
       },
       true},
      {"not a file",
       [](const std::filesystem::path& copy) {
         std::filesystem::remove(copy);
         std::filesystem::create_directory(copy);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture fixture(entries, true, 1024);
    test::TempDir cache;
    const DictdCopies copies = copiesIn(cache);
    const auto copyFile = copies.folder / "fixture.dict.dz";
    fixture.open(copies);
    ASSERT_TRUE(DictdDictionary::waitForCopies(std::chrono::minutes(1)));
    ASSERT_TRUE(std::filesystem::is_regular_file(copyFile));
    c.damage(copyFile);
    expectEntries(*fixture.open(copies), entries);
    if (c.dropped) {
      EXPECT_FALSE(std::filesystem::exists(copyFile));
    }
    ASSERT_TRUE(DictdDictionary::waitForCopies(std::chrono::minutes(1)));
  }
  // A folder that cannot be made: no copy, the original read.
  Fixture fixture(entries, true, 1024);
  const DictdCopies copies{fixture.indexFile / "copies", std::chrono::milliseconds(0), 64};
  auto dictionary = fixture.open(copies);
  ASSERT_TRUE(DictdDictionary::waitForCopies(std::chrono::minutes(1)));
  expectEntries(*dictionary, entries);
}

// Before its first copy into a folder, a process removes the copies there whose original is gone (a package
// removed) and the partial files no process is writing.
TEST(DictdDictionaryCopy, CopiesOfRemovedDictionariesAndLeftPartialFilesAreRemoved) {
  const auto entries = longEntries();
  test::TempDir cache;
  const auto copied = [&](const Fixture& fixture, const std::string& folder) {
    fixture.open({cache / folder, std::chrono::milliseconds(0), 64});
    EXPECT_TRUE(DictdDictionary::waitForCopies(std::chrono::minutes(1)));
    return cache / folder / "fixture.dict.dz";
  };
  auto removed = std::make_unique<Fixture>(entries, true, 1024);
  const Fixture kept(entries, true, 1024);
  const auto folder = cache / "tidied";
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(copied(*removed, "a"), folder / "removed.dict.dz");
  std::filesystem::copy_file(copied(kept, "b"), folder / "kept.dict.dz");
  // (and a copy an earlier version made of a dictionary since removed)
  writeFile(folder / "earlier.dict.dz",
            dictzip(kept.data, 64,
                    "quorvelle dictionary copy 1\n" + (cache / "gone.dict.dz").string() + "\n1 2 3 4"));
  writeFile(folder / "left.dict.dz.partial", "half a copy");
  writeFile(folder / "notes.txt", "not a copy");
  removed.reset();  // its files deleted

  const Fixture another(entries, true, 1024);
  copied(another, "tidied");
  EXPECT_FALSE(std::filesystem::exists(folder / "removed.dict.dz"));
  EXPECT_FALSE(std::filesystem::exists(folder / "earlier.dict.dz"));
  EXPECT_FALSE(std::filesystem::exists(folder / "left.dict.dz.partial"));
  EXPECT_TRUE(std::filesystem::exists(folder / "kept.dict.dz"));
  EXPECT_TRUE(std::filesystem::exists(folder / "notes.txt"));
  EXPECT_TRUE(std::filesystem::exists(folder / "fixture.dict.dz"));
}

// --- cleaners ---

// Real entries, as Debian 12 installs them (FreedictEntries.h), so that the table holds on every release.
TEST(WordTranslation, CleansRealFreeDictEntries) {
  struct Case {
    const char* dictionary;
    const char* word;
    std::vector<std::vector<std::string>> perEntry;
  };
  const Case cases[] = {
      // tags, examples, "see:" and "Synonym:" lines, labels
      {"freedict-eng-deu", "house", {{"Geschlecht", "Familie"}, {"Haus"}, {"House-Musik", "House"}}},
      // a label in the middle of a sense ("auf die Bank bringen [Geld] , einzahlen")
      {"freedict-eng-deu", "bank", {{"Bank", "Gruppe"}, {"auf die Bank bringen", "einzahlen"}}},
      // "Note:" lines
      {"freedict-eng-deu", "run", {{"Ansturm", "Run"}, {"Fahrt"}}},
      // numbered senses
      {"freedict-eng-fra", "run", {{"fonctionner", "fuite", "s'élancer", "se précipiter", "courir"}}},
      // roman and arabic numbers with tags between; a phrase and its translation dropped
      {"freedict-eng-pol",
       "house",
       {{"budynek", "dom", "wydawnictwo", "pracownia", "bank", "izba", "widownia", "dynastia", "mieścić"}}},
      // the parts about compounds and phrasal verbs ("IV.  <N Comp>water lily ...") dropped
      {"freedict-eng-pol", "water", {{"woda", "podlewać", "łzawić", "ciec", "ślinić się"}}},
      // the word with its article before the translation ("the police  policja") is the word's own sense;
      // another expression of it (the plural, a proper name) is not
      {"freedict-eng-pol", "police", {{"policja", "chronić siłami policji", "chronić"}}},
      {"freedict-eng-pol", "same", {{"taki sam", "ten sam", "tak samo"}}},
      {"freedict-eng-pol", "city", {{"miasto"}}},
      {"freedict-eng-pol", "account", {{"sprawozdanie", "opis", "konto", "rachunek"}}},
      // English glosses under each numbered sense, a second homograph's number ("時 2."), an English
      // translation in a Japanese entry
      {"freedict-eng-jpn", "house", {{"議院", "家", "家屋", "お宅", "建物", "一戸建て", "住まい"}}},
      {"freedict-eng-jpn", "time", {{"時", "時間", "ひととき", "時代", "度", "回", "次", "時刻", "時期"}}},
      {"freedict-eng-jpn",
       "good",
       {{"いい", "良い", "善意", "大丈夫", "美味しい", "美味い", "上手", "旨い"}, {"善"}}},
      // "~" for the spaces of a phrase, and a note in braces beside a translation ("वक्त{घड़ी~में}")
      {"freedict-eng-hin",
       "time",
       {{"समय", "वक्त", "कुछ समय तक", "अवसर", "युग", "कोई निश्चित समय", "समय की गणना करने की शैली", "काल"}}},
      {"freedict-eng-ind", "house", {{"balai", "rumah", "bilik", "kamar", "trah", "wangsa", "kandang"}}},
      // a parenthesised qualifier
      {"freedict-eng-ell", "house", {{"σπίτι", "οίκος", "στεγάζω"}}},
      // an entry for the prefix "house‐" is no entry for "house"
      {"freedict-eng-nld", "house", {{}, {"huis", "pand"}}},
      {"freedict-eng-rus", "house", {{"дом"}}},
      // the reverse direction: a label before the sense
      {"freedict-deu-eng", "Haus", {{"establishment", "institution"}, {"house"}, {"home"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.dictionary) + " " + c.word);
    const std::vector<std::string>& entries = quorvelle::test::freedictEntries().at({c.dictionary, c.word});
    ASSERT_GE(entries.size(), c.perEntry.size());
    for (std::size_t i = 0; i < c.perEntry.size(); ++i) {
      EXPECT_EQ(freedictTranslations(entries[i], c.word), c.perEntry[i]) << entries[i];
    }
  }
}

TEST(WordTranslation, CleansRealMuellerEntries) {
  struct Case {
    const char* word;
    std::vector<std::string> first;  // the leading translations
    std::vector<std::string> absent;
  };
  const Case cases[] = {
      // examples with English ("to keep house вести хозяйство") and labels ("_разг.") dropped
      {"house",
       {"дом", "жилище", "здание", "семья", "хозяйство", "род", "династия", "палата"},
       {"вести хозяйство", "палата общин"}},
      // homonyms ("_I [bæŋk]"), domain labels ("_ав. крен")
      {"bank", {"вал", "насыпь", "берег", "отмель", "банка", "нанос", "занос", "крен"}, {"ав. крен"}},
      // sub-senses "б)"
      {"dog", {"собака", "пёс", "кобель"}, {"б) хозяин положения"}},
      // a phrase's translations after it, in the sense or in sub-senses of their own, are not the word's
      // ("to cross the river ... в) умереть", "fall of the leaf листопад; осень", "to go to the dogs
      // гибнуть; разоряться")
      {"river", {"река", "поток", "речной"}, {"переправиться через реку", "умереть"}},
      {"leaf", {"лист", "листва", "страница"}, {"листопад", "осень", "закат"}},
      {"dog", {"собака", "пёс", "кобель"}, {"гибнуть", "разоряться", "идти к чертям"}},
      // the IPA and a part of speech on the translation's line
      {"quickly", {"быстро"}, {}},
  };
  auto mueller = installed("mueller7");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    std::vector<std::string> entries = mueller->lookup(c.word);
    ASSERT_EQ(entries.size(), 1u);
    std::vector<std::string> translations = muellerTranslations(entries[0]);
    ASSERT_GE(translations.size(), c.first.size());
    EXPECT_EQ(std::vector<std::string>(translations.begin(), translations.begin() + c.first.size()), c.first);
    for (const std::string& bad : c.absent) {
      EXPECT_EQ(std::find(translations.begin(), translations.end(), bad), translations.end()) << bad;
    }
    for (const std::string& translation : translations) {
      EXPECT_EQ(translation.find_first_of("_()[]abcdefghijklmnopqrstuvwxyz;"), std::string::npos)
          << translation;
    }
  }
  // "10)колледж университета": a sense number without a space after it
  std::vector<std::string> house = muellerTranslations(mueller->lookup("house")[0]);
  EXPECT_NE(std::find(house.begin(), house.end(), "колледж университета"), house.end());
}

TEST(WordTranslation, OddTextIsNoCrash) {
  for (std::string_view text : {"", "\n", "house", "house /", "house\n1.", "house\n(((", "house\n_",
                                "x\n\xd0", "house\n  <unclosed", "house\n 1) ; , ;", "house\n10)"}) {
    freedictTranslations(text, "house");
    muellerTranslations(text);
  }
  EXPECT_EQ(freedictTranslations("house /haʊs/\nHaus <neut\n", "house"), std::vector<std::string>{"Haus"});
}

// --- ranking ---

// The candidates for `word` from a forward dictionary, ranked by the reverse one as the service does.
std::vector<std::string> rankedTranslations(const std::string& language, const std::string& word) {
  auto forward = installed("freedict-eng-" + language);
  auto reverse = installed("freedict-" + language + "-eng");
  std::vector<SenseCandidate> candidates;
  for (const std::string& entry : forward->lookup(word)) {
    std::size_t examples = freedictExampleCount(entry);
    for (const std::string& translation : freedictTranslations(entry, word)) {
      auto same = std::find_if(candidates.begin(), candidates.end(),
                               [&](const SenseCandidate& c) { return c.translation == translation; });
      if (same == candidates.end()) {
        candidates.push_back({translation, examples});
      } else {
        same->examples = std::max(same->examples, examples);
      }
    }
  }
  return rankSenses(candidates, word, [&](std::string_view candidate) {
    std::vector<std::string> back;
    for (const std::string& entry : reverse->lookup(candidate)) {
      for (std::string& translation : freedictTranslations(entry, candidate))
        back.push_back(std::move(translation));
    }
    return back;
  });
}

TEST(SenseRanking, CommonSenseFirstOnRealDictionaries) {
  struct Case {
    const char* language;
    const char* word;
    const char* first;
  };
  const Case cases[] = {
      {"deu", "house", "Haus"},   {"deu", "dog", "Hund"},   {"deu", "tree", "Baum"},
      {"fra", "house", "maison"}, {"spa", "house", "casa"}, {"ita", "house", "casa"},
      {"fra", "run", "courir"},   {"spa", "bank", "banco"},  // before the glued phrase entries
                                                             // ("billetedebanco") the reverse side lacks
  };
  for (const Case& c : cases) {
    std::vector<std::string> ranked = rankedTranslations(c.language, c.word);
    ASSERT_FALSE(ranked.empty()) << c.language << " " << c.word;
    EXPECT_EQ(ranked.front(), c.first) << c.language << " " << c.word;
  }
}

TEST(SenseRanking, ReversePositionOrdersAndUnknownsKeepTheirOrderAfter) {
  const auto reverse = [](std::string_view candidate) -> std::vector<std::string> {
    if (candidate == "Familie") return {"family", "house"};
    if (candidate == "Haus") return {"House"};
    if (candidate == "Gender") return {"gender"};
    return {};
  };
  EXPECT_EQ(rankSenses({{"Unbekannt", 0}, {"Familie", 0}, {"Gender", 0}, {"Haus", 0}, {"Fremd", 0}}, "house",
                       reverse),
            (std::vector<std::string>{"Haus", "Familie", "Unbekannt", "Gender", "Fremd"}));
  // Examples outweigh the reverse position among the placed ones, never an unplaced candidate.
  EXPECT_EQ(rankSenses({{"Unbekannt", 9}, {"Haus", 0}, {"Familie", 3}}, "house", reverse),
            (std::vector<std::string>{"Familie", "Haus", "Unbekannt"}));
  EXPECT_TRUE(rankSenses({}, "house", reverse).empty());
}

}  // namespace
}  // namespace quorvelle::backend
