// The web view's token file and its check: only hashes kept, mode 0600, a
// file that cannot be read lets nobody in, a revocation counts at the next
// request, and two commands at once never lose a token.
#include "cli/web_tokens.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "support/temp_folder.h"

namespace quorvane {
namespace {

const std::string kHashA(64, 'a');

TEST(WebTokens, madeTokensAreUniqueAndOnlyTheirHashIsWritten) {
  testing::TempFolder folder;
  const std::string first = newTokenText(), second = newTokenText();
  EXPECT_NE(first, second);
  EXPECT_EQ(first.size(), 46u);
  EXPECT_TRUE(first.starts_with("qv_"));
  WebTokenFile file(folder.path());
  std::string problem;
  ASSERT_TRUE(file.update(
      [&](std::vector<WebToken>& tokens) {
        tokens.push_back({"手机", tokenHash(first), 1000, std::nullopt});
        return true;
      },
      &problem))
      << problem;
  std::ifstream in(file.path());
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text.find(first), std::string::npos) << "the token itself is never kept";
  struct stat st {};
  ASSERT_EQ(::stat(file.path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const auto loaded = file.load(&problem);
  ASSERT_TRUE(loaded);
  ASSERT_EQ(loaded->size(), 1u);
  EXPECT_EQ((*loaded)[0].name, "手机");
  EXPECT_EQ((*loaded)[0].hash, tokenHash(first));
}

TEST(WebTokens, aFileWithAnyLineItCannotReadIsRefusedWhole) {
  struct Case {
    const char* what;
    std::string text;
    bool readable;
  } cases[] = {
      {"empty", "", true},
      {"comments and blank lines", "# x\n\n# y\r\n", true},
      {"one good line, CR LF", "甲\t" + kHashA + "\t5\t-\r\n", true},
      {"an end", "甲\t" + kHashA + "\t5\t99\n", true},
      {"three fields", "甲\t" + kHashA + "\t5\n", false},
      {"five fields", "甲\t" + kHashA + "\t5\t-\tx\n", false},
      {"short hash", "甲\t" + kHashA.substr(1) + "\t5\t-\n", false},
      {"upper-case hash", "甲\t" + std::string(64, 'A') + "\t5\t-\n", false},
      {"negative time", "甲\t" + kHashA + "\t-5\t-\n", false},
      {"time with letters", "甲\t" + kHashA + "\t5x\t-\n", false},
      {"empty name", "\t" + kHashA + "\t5\t-\n", false},
      {"control character in the name",
       "a\x1b"
       "b\t" +
           kHashA + "\t5\t-\n",
       false},
      {"name not UTF-8", "\xff\xfe\t" + kHashA + "\t5\t-\n", false},
      {"the same name twice", "甲\t" + kHashA + "\t5\t-\n甲\t" + kHashA + "\t6\t-\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string problem;
    const auto parsed = parseTokenFile(c.text, &problem);
    EXPECT_EQ(parsed.has_value(), c.readable) << problem;
    if (parsed) {
      // What is written reads back the same.
      EXPECT_EQ(parseTokenFile(tokenFileText(*parsed)), parsed);
    } else {
      EXPECT_FALSE(problem.empty());
    }
  }
}

TEST(WebTokens, namesThatCannotBeKept) {
  EXPECT_EQ(tokenNameProblem("我的手机"), "");
  EXPECT_EQ(tokenNameProblem("laptop-2"), "");
  for (const std::string& bad : {std::string(), std::string(65, 'x'), std::string("a\tb"), std::string("a\nb"),
                                 std::string("#x"), std::string(" x"), std::string("\xe4\xb8")}) {
    EXPECT_NE(tokenNameProblem(bad), "") << bad;
  }
}

TEST(WebTokens, theCheckerSeesANewRevokedOrUnreadableFileAtTheNextRequest) {
  testing::TempFolder folder;
  WebTokenFile file(folder.path());
  WebTokenChecker checker(file.path());
  const std::string phone = newTokenText(), desk = newTokenText(), old = newTokenText();
  EXPECT_EQ(checker.check(phone, 0), WebTokenChecker::Verdict::Unknown) << "no file: nobody";
  std::string problem;
  ASSERT_TRUE(file.update(
      [&](std::vector<WebToken>& t) {
        t.push_back({"phone", tokenHash(phone), 0, std::nullopt});
        t.push_back({"desk", tokenHash(desk), 0, std::nullopt});
        t.push_back({"old", tokenHash(old), 0, EpochMs{5000}});
        return true;
      },
      &problem));
  EXPECT_EQ(checker.check(phone, 1000), WebTokenChecker::Verdict::Valid);
  EXPECT_EQ(checker.check(old, 4999), WebTokenChecker::Verdict::Valid);
  EXPECT_EQ(checker.check(old, 5000), WebTokenChecker::Verdict::Expired);
  EXPECT_EQ(checker.check(phone + "x", 1000), WebTokenChecker::Verdict::Unknown);

  ASSERT_TRUE(file.update(
      [](std::vector<WebToken>& t) {
        std::erase_if(t, [](const WebToken& w) { return w.name == "phone"; });
        return true;
      },
      &problem));
  EXPECT_EQ(checker.check(phone, 1000), WebTokenChecker::Verdict::Unknown) << "revoked at once";
  EXPECT_EQ(checker.check(desk, 1000), WebTokenChecker::Verdict::Valid);

  // A damaged file gives access to nobody; mended, it does again.
  const std::filesystem::path damaged = folder.path() / "damaged";
  std::ofstream(damaged) << "desk\tnot-a-hash\t0\t-\n";
  std::filesystem::rename(damaged, file.path());
  EXPECT_EQ(checker.check(desk, 1000), WebTokenChecker::Verdict::Unknown);
  EXPECT_FALSE(file.load(&problem));
  EXPECT_NE(problem.find("第 1 行"), std::string::npos) << problem;
}

TEST(WebTokens, commandsChangingTheFileAtOnceKeepEveryToken) {
  testing::TempFolder folder;
  constexpr int kThreads = 4, kEach = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      WebTokenFile file(folder.path());
      for (int i = 0; i < kEach; ++i) {
        std::string problem;
        EXPECT_TRUE(file.update(
            [&](std::vector<WebToken>& tokens) {
              tokens.push_back({"t" + std::to_string(t) + "-" + std::to_string(i), tokenHash(newTokenText()), 0, {}});
              return true;
            },
            &problem))
            << problem;
      }
    });
  }
  for (auto& t : threads) t.join();
  std::string problem;
  const auto loaded = WebTokenFile(folder.path()).load(&problem);
  ASSERT_TRUE(loaded) << problem;
  EXPECT_EQ(loaded->size(), static_cast<std::size_t>(kThreads * kEach));
}

}  // namespace
}  // namespace quorvane
