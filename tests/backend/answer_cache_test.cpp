#include "backend/service/AnswerCache.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <string>

namespace quorvelle::backend {
namespace {

// Bytes the allocator has handed out and not had back (this thread's arena: the main one).
std::size_t inUse() {
  return mallinfo2().uordblks;
}

// The cache's bound is what the process holds for it: entries with short bodies and long keys (a lookup's
// answer), and recordings whose bodies grew by appending, which hold more than they say.
TEST(AnswerCacheTest, TheBoundHoldsForWhatTheProcessReallyHolds) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's allocator keeps its own account";
#endif
  constexpr std::size_t kBound = 1 << 20;
  struct Case {
    const char* name;
    std::size_t bodyBytes;
    bool grown;
  };
  for (const Case c : {Case{"small answers", 120, false}, Case{"grown recordings", 6000, true}}) {
    SCOPED_TRACE(c.name);
    const std::size_t before = inUse();
    {
      AnswerCache cache(1000000, kBound);
      for (int i = 0; i < 20000; ++i) {
        Answer answer;
        answer.headers.emplace_back("Cache-Control", "public, max-age=604800");
        if (c.grown) {
          for (std::size_t b = 0; b < c.bodyBytes; ++b) answer.body.push_back('x');
        } else {
          answer.body.assign(c.bodyBytes, 'x');
        }
        cache.put("lookup\nus\nsome-rather-long-word-" + std::to_string(i), answer);
      }
      EXPECT_LE(cache.bytes(), kBound);
      // What it counts is what it holds: a little slack for the allocator's own bookkeeping.
      EXPECT_LE(inUse() - before, kBound + kBound / 20);
      EXPECT_GE(inUse() - before, kBound / 2);
    }
  }
}

Answer withBody(std::string body) {
  Answer answer;
  answer.body = std::move(body);
  return answer;
}

TEST(AnswerCacheTest, KeepsTheMostRecentlyUsedAndReplacesARepeatedKey) {
  AnswerCache cache(2, 1 << 20);
  cache.put("a", withBody("1"));
  cache.put("b", withBody("2"));
  ASSERT_TRUE(cache.get("a"));  // "b" is now the least recently used
  cache.put("c", withBody("3"));
  EXPECT_FALSE(cache.get("b"));
  EXPECT_EQ(cache.get("a")->body, "1");
  cache.put("a", withBody("4"));
  EXPECT_EQ(cache.get("a")->body, "4");
  EXPECT_EQ(cache.get("c")->body, "3");
  EXPECT_EQ(cache.size(), 2u);
  // An answer larger than the whole bound is not kept, and keeps nothing out.
  cache.put("huge", withBody(std::string(2 << 20, 'x')));
  EXPECT_FALSE(cache.get("huge"));
  EXPECT_EQ(cache.size(), 2u);
}

}  // namespace
}  // namespace quorvelle::backend
