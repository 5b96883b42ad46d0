#include "backend/dict/ReverseIndex.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <unordered_map>

#include "backend/common/MappedFile.h"
#include "backend/common/Text.h"
#include "backend/dict/DictdDictionary.h"
#include "backend/dict/DictdFormat.h"
#include "backend/dict/WordTranslation.h"

namespace quorvelle::backend {
namespace {

// The most a reverse dictionary's files may hold, index and text: far above the small dictionaries read
// whole (a few MB), so that a file written over with something huge, or a gzip bomb, is refused rather than
// read into memory.
constexpr std::uint64_t kMostRead = 64u << 20;

// The whole of a regular file, opened as every dictionary file is (never blocking: a FIFO in its place is
// refused) and read by offset.
std::string readWhole(const std::filesystem::path& file) {
  try {
    const OpenFile opened(file);
    if (opened.size() > kMostRead)
      throw DamagedDictionary("The dictionary file " + file.string() + " is damaged: it is too large.");
    std::string text(static_cast<std::size_t>(opened.size()), '\0');
    std::size_t got = 0;
    while (got < text.size()) {
      const ssize_t n = ::pread(opened.fd(), text.data() + got, text.size() - got, static_cast<off_t>(got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0)
        throw DamagedDictionary("The dictionary file " + file.string() + " is damaged: it cannot be read.");
      got += static_cast<std::size_t>(n);
    }
    return text;
  } catch (const FileOpenError& e) {
    throw DictionaryError("The dictionary file " + file.string() + " cannot be read (" + e.what() + ").");
  }
}

// The text of a dictionary's data file: dictzip (gzip) inflated, at most kMostRead bytes of it.
std::string readData(const std::filesystem::path& data) {
  std::string compressed = readWhole(data);
  if (data.extension() != ".dz") return compressed;
  const auto damaged = [&](const char* what) {
    return DamagedDictionary("The dictionary file " + data.string() + " is damaged: " + what + ".");
  };
  z_stream stream = {};
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) throw damaged("it does not inflate");
  stream.next_in = reinterpret_cast<Bytef*>(compressed.data());
  stream.avail_in = static_cast<uInt>(compressed.size());
  std::string text;
  int status = Z_OK;
  char buffer[1 << 16];
  while (status == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    status = inflate(&stream, Z_NO_FLUSH);
    text.append(buffer, sizeof buffer - stream.avail_out);
    if (text.size() > kMostRead) status = Z_MEM_ERROR;
  }
  inflateEnd(&stream);
  if (status == Z_MEM_ERROR) throw damaged("its text is too large");
  if (status != Z_STREAM_END) throw damaged("it does not inflate");
  return text;
}

}  // namespace

std::unique_ptr<ReverseIndex> ReverseIndex::build(const std::filesystem::path& index,
                                                  const std::filesystem::path& data) {
  const std::string lines = readWhole(index);
  const std::string text = readData(data);
  auto built = std::make_unique<ReverseIndex>();
  // A dictionary that marks its common headwords (JMdict's priority tags: "[ichi1] 写真") has hundreds of
  // thousands of rare ones: only the common are read. An entry under several headwords (its written form and
  // its reading: "写真" and "しゃしん") is read once, under the one its first line names first.
  const bool marksCommon = text.find("[ichi1]") != std::string::npos;
  std::unordered_map<std::uint64_t, std::size_t> namedAt;  // entry offset -> where its headword is named
  if (marksCommon) {
    for (std::size_t at = 0; at < lines.size();) {
      const std::size_t end = std::min(lines.find('\n', at), lines.size());
      const std::string_view line = std::string_view(lines).substr(at, end - at);
      at = end + 1;
      const auto tab = line.find('\t');
      const auto second = tab == std::string::npos ? tab : line.find('\t', tab + 1);
      if (second == std::string::npos || tab == 0) continue;
      const auto offset = dictd::decodeNumber(line.substr(tab + 1, second - tab - 1));
      if (!offset || *offset >= text.size()) continue;
      const std::string_view head =
          std::string_view(text).substr(*offset, text.find('\n', *offset) - *offset);
      const std::size_t named = head.find(line.substr(0, tab));
      auto& first = namedAt.try_emplace(*offset, named).first->second;
      first = std::min(first, named);
    }
  }
  for (std::size_t at = 0; at < lines.size();) {
    const std::size_t end = std::min(lines.find('\n', at), lines.size());
    const std::string line = lines.substr(at, end - at);
    at = end + 1;
    const auto tab = line.find('\t');
    const auto second = tab == std::string::npos ? tab : line.find('\t', tab + 1);
    if (second == std::string::npos || tab == 0) continue;
    const std::string headword = line.substr(0, tab);
    // dictd's own entries ("00databaseinfo") and numbers are no words of the language.
    if (headword.find_first_of("0123456789") != std::string::npos) continue;
    const auto offset = dictd::decodeNumber(std::string_view(line).substr(tab + 1, second - tab - 1));
    const auto length = dictd::decodeNumber(std::string_view(line).substr(second + 1));
    if (!offset || !length || *offset > text.size() || *length > text.size() - *offset) continue;
    const std::string_view entry = std::string_view(text).substr(*offset, *length);
    if (marksCommon) {
      const std::string_view head = entry.substr(0, entry.find('\n'));
      if (head.find("[ichi1]") == std::string_view::npos && head.find("[news1]") == std::string_view::npos &&
          head.find("[spec1]") == std::string_view::npos && head.find("[gai1]") == std::string_view::npos)
        continue;
      if (head.find(headword) != namedAt[*offset]) continue;  // the entry's other headword comes first
    }
    std::size_t position = 0;
    for (const Sense& sense : freedictSenses(entry, headword)) {
      if (position >= kTranslationsIndexed) break;
      std::string english = asciiLower(sense.translation);
      if (english.starts_with("to ")) english.erase(0, 3);
      auto& headwords = built->byEnglish_[english];
      if (headwords.size() < 32) headwords.push_back({headword, position});
      ++position;
    }
  }
  for (auto& [english, headwords] : built->byEnglish_) {
    std::stable_sort(headwords.begin(), headwords.end(),
                     [](const Headword& a, const Headword& b) { return a.position < b.position; });
  }
  return built;
}

std::vector<ReverseIndex::Headword> ReverseIndex::headwordsFor(std::string_view english) const {
  const auto found = byEnglish_.find(std::string(english));
  return found == byEnglish_.end() ? std::vector<Headword>{} : found->second;
}

}  // namespace quorvelle::backend
