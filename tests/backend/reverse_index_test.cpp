#include "backend/dict/ReverseIndex.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <chrono>
#include <fstream>
#include <future>
#include <string>

#include "backend/dict/DictdDictionary.h"
#include "tests/support/TestEnvironment.h"

namespace {

using quorvelle::backend::DamagedDictionary;
using quorvelle::backend::DictionaryError;
using quorvelle::backend::ReverseIndex;

void write(const std::filesystem::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary) << bytes;
}

// gzip of `text`, as dictzip's files are (one gzip member).
std::string gzipped(const std::string& text) {
  z_stream stream = {};
  EXPECT_EQ(deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY),
            Z_OK);
  std::string out(deflateBound(&stream, static_cast<uLong>(text.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// A dictionary from Spanish into English of two entries, each 20 bytes ("U"), the second at offset 20.
constexpr const char* kText = "cama\nbed, couch\n\n\n\ncasa\nhouse, home\n\n\n";
constexpr const char* kIndex = "cama\tA\tU\ncasa\tU\tT\n";

// A number as dictd's index writes it (base64 digits, most significant first).
std::string dictdNumber(std::size_t n) {
  static constexpr const char* kDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  do {
    out.insert(out.begin(), kDigits[n % 64]);
    n /= 64;
  } while (n > 0);
  return out;
}

// JMdict's dictionary into English has its entries under their written form and their reading, and marks
// the common ones: only those are read, each under the headword its first line names first ("写真", not
// its reading "しゃしん", nor the rare "捨身" read alike).
TEST(ReverseIndexTest, ReadsTheCommonEntriesOfADictionaryThatMarksThemOnceEach) {
  const std::string photo =
      " [ichi1]  [news1]  写真 /ɕaɕiɴ/,  [ichi1] しゃしん /ɕaɕiɴ/\n1. (noun (common) (futsuumeishi))\n"
      "photograph, photo, picture\n2. {活動写真}movie\n\n";
  const std::string rare =
      "捨身 /ɕaɕiɴ/, しゃしん /ɕaɕiɴ/\n(noun (common) (futsuumeishi))\nphoto, renouncing\n\n";
  const std::string pool =
      " [gai1]  [ichi1] プール /puːɾu/\n1. (noun (common) (futsuumeishi))\n(swimming) pool\n\n";
  const std::string text = photo + rare + pool;
  const auto line = [](const std::string& headword, std::size_t offset, std::size_t length) {
    return headword + "\t" + dictdNumber(offset) + "\t" + dictdNumber(length) + "\n";
  };
  const std::string index = line("しゃしん", 0, photo.size()) + line("しゃしん", photo.size(), rare.size()) +
                            line("プール", photo.size() + rare.size(), pool.size()) +
                            line("写真", 0, photo.size()) + line("捨身", photo.size(), rare.size());
  const quorvelle::test::TempDir folder;
  write(folder / "jpn-eng.index", index);
  write(folder / "jpn-eng.dict.dz", gzipped(text));
  const auto built = ReverseIndex::build(folder / "jpn-eng.index", folder / "jpn-eng.dict.dz");
  const auto photos = built->headwordsFor("photo");
  ASSERT_EQ(photos.size(), 1u);
  EXPECT_EQ(photos[0].headword, "写真");
  const auto pools = built->headwordsFor("pool");
  ASSERT_EQ(pools.size(), 1u);
  EXPECT_EQ(pools[0].headword, "プール");
}

// The reverse index reads its two files whole, as the dictionaries are opened: a regular file, never a
// FIFO (which would hold the request, and every later one, forever), dictzip inflated within a bound.
TEST(ReverseIndexTest, ReadsAWholeDictionaryAndRefusesWhatIsNoDictionaryAtOnce) {
  const quorvelle::test::TempDir folder;
  write(folder / "spa-eng.index", kIndex);
  write(folder / "spa-eng.dict.dz", gzipped(kText));
  const auto built = ReverseIndex::build(folder / "spa-eng.index", folder / "spa-eng.dict.dz");
  ASSERT_EQ(built->headwordsFor("bed").size(), 1u);
  EXPECT_EQ(built->headwordsFor("bed")[0].headword, "cama");
  EXPECT_TRUE(built->headwordsFor("table").empty());

  ASSERT_EQ(::mkfifo((folder / "fifo.index").c_str(), 0600), 0);
  auto fromFifo = std::async(std::launch::async, [&] {
    try {
      ReverseIndex::build(folder / "fifo.index", folder / "spa-eng.dict.dz");
    } catch (const DictionaryError&) {
      return true;
    }
    return false;
  });
  ASSERT_EQ(fromFifo.wait_for(std::chrono::seconds(20)), std::future_status::ready)
      << "a FIFO held the reader";
  EXPECT_TRUE(fromFifo.get());

  // A gzip bomb: 100 MiB of one letter in a few hundred kB.
  write(folder / "bomb.dict.dz", gzipped(std::string(100u << 20, 'a')));
  EXPECT_THROW(ReverseIndex::build(folder / "spa-eng.index", folder / "bomb.dict.dz"), DamagedDictionary);
}

}  // namespace
