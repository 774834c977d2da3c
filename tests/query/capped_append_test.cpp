#include "query/capped_append.h"

#include <gtest/gtest.h>

#include <string>

#include "query/fetch_caps.h"

namespace quorvane {
namespace {

// Pieces of libcurl's usual size until the answer ends or its cap is reached,
// with the room the answer held after each piece.
struct Growth {
  std::string body;
  std::size_t largestRoom = 0;
  int moves = 0;
  bool refused = false;
};

Growth feed(std::size_t answerBytes, std::size_t cap, std::size_t pieceBytes = 16 * 1024) {
  Growth g;
  const std::string piece(pieceBytes, 'x');
  while (g.body.size() < answerBytes) {
    const char* before = g.body.data();
    const std::size_t take = std::min(pieceBytes, answerBytes - g.body.size());
    if (!appendCapped(g.body, std::string_view(piece).substr(0, take), cap)) {
      g.refused = true;
      break;
    }
    if (g.body.data() != before) ++g.moves;
    g.largestRoom = std::max(g.largestRoom, g.body.capacity());
  }
  return g;
}

TEST(CappedAppend, roomGrowsWithTheAnswerAndNeverPastTheCap) {
  const struct {
    const char* name;
    std::size_t answer;
    std::size_t cap;
    std::size_t piece;
  } cases[] = {
      {"a one-piece answer", 900, kSearchAnswerCap, 16 * 1024},
      {"a search page", 300 * 1024, kSearchAnswerCap, 16 * 1024},
      {"an answer of exactly the cap", kSearchAnswerCap, kSearchAnswerCap, 16 * 1024},
      {"a cap that is no power of two", 3'000'001, 3'000'001, 16 * 1024},
      {"pieces of odd sizes", 1'000'000, 1'000'000, 1'234},
      {"the header block", 40 * 1024, kHeaderBlockCap, 300},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Growth g = feed(c.answer, c.cap, c.piece);
    EXPECT_FALSE(g.refused);
    EXPECT_EQ(g.body.size(), c.answer);
    EXPECT_LE(g.largestRoom, c.cap) << "no doubling past the cap";
    if (c.answer <= 512 * 1024) {
      EXPECT_LE(g.largestRoom, std::max<std::size_t>(2 * c.answer, 64)) << "no room reserved far beyond the answer";
    }
    EXPECT_LE(g.moves, 32) << "the room doubles, it does not creep";
  }
}

// Doubling on to the cap would leave the old rooms with the allocator beside
// the new: past a megabyte the cap is taken in one step.
TEST(CappedAppend, anAnswerPastAMegabyteTakesTheCapAtOnce) {
  const Growth g = feed(3 << 20, kSearchAnswerCap);
  EXPECT_EQ(g.body.capacity(), kSearchAnswerCap);
  std::string room;
  for (std::size_t size = 0; size < (1u << 20); size += 16 * 1024) {
    ASSERT_TRUE(appendCapped(room, std::string(16 * 1024, 'x'), kSearchAnswerCap));
  }
  EXPECT_LE(room.capacity(), std::size_t{1} << 20) << "up to a megabyte the room doubles";
}

TEST(CappedAppend, aPieceThatWouldPassTheCapIsRefusedWhole) {
  const Growth endless = feed(kSearchAnswerCap + 1, kSearchAnswerCap);
  EXPECT_TRUE(endless.refused);
  EXPECT_EQ(endless.body.size(), kSearchAnswerCap) << "every piece that fitted was kept";
  EXPECT_LE(endless.largestRoom, kSearchAnswerCap);

  std::string body(10, 'a');
  EXPECT_FALSE(appendCapped(body, std::string(11, 'b'), 20));
  EXPECT_EQ(body, std::string(10, 'a'));
  EXPECT_TRUE(appendCapped(body, std::string(10, 'b'), 20));
  EXPECT_FALSE(appendCapped(body, "c", 20));
  EXPECT_TRUE(appendCapped(body, "", 20));
}

}  // namespace
}  // namespace quorvane
