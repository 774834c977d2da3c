// The web view's token file and its check: only hashes kept, mode 0600, a
// file that cannot be read or that others may write lets nobody in and is told
// in the log, a revocation counts at the next request, and two commands at
// once never lose a token. The sessions a browser's cookie holds instead of a
// token, and the guard that slows wrong tokens without ever refusing a right one.
#include "cli/web_tokens.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "cli/web_guard.h"
#include "cli/web_sessions.h"
#include "support/temp_folder.h"
#include "tests/cli/web_fixture.h"

namespace quorvane {
namespace {

// 64 lowercase hex characters, the one hash shape parseTokenFile accepts; 63 characters, or the
// same length in upper case, is refused.
const std::string kHashA(64, 'a');

// newTokenText gives 46 characters beginning "qv_". update hands the current list to the callback
// and writes it when the callback returns true. The written file must hold tokenHash of the token
// and never its text, and must be mode 0600. The fields are name, hash, a time and an optional
// end.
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
  // Masking with 0777 keeps only the permission bits, dropping the file-type bits of st_mode.
  struct stat st {};
  ASSERT_EQ(::stat(file.path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const auto loaded = file.load(&problem);
  ASSERT_TRUE(loaded);
  ASSERT_EQ(loaded->size(), 1u);
  EXPECT_EQ((*loaded)[0].name, "手机");
  EXPECT_EQ((*loaded)[0].hash, tokenHash(first));
}

// Each non-comment line has four tab-separated fields. The name is non-empty UTF-8 with no control
// characters and unique in the file, the hash is 64 lowercase hex characters, the time is
// non-negative digits, and the end is "-" or a number. Lines starting with '#' and blank lines are
// skipped, and CR LF endings are accepted. One bad line makes the whole file unreadable, never a
// partial list.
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
    // Written by tokenFileText and parsed again, every readable list must come back equal.
    if (parsed) {
      // What is written reads back the same.
      EXPECT_EQ(parseTokenFile(tokenFileText(*parsed)), parsed);
    } else {
      EXPECT_FALSE(problem.empty());
    }
  }
}

// tokenNameProblem returns an empty string for a name it keeps and a reason otherwise. The refused
// names are the empty one, a 65-byte one, one with a tab or newline, one starting with '#' or a
// space, and a run of bytes that does not form whole UTF-8.
TEST(WebTokens, namesThatCannotBeKept) {
  EXPECT_EQ(tokenNameProblem("我的手机"), "");
  EXPECT_EQ(tokenNameProblem("laptop-2"), "");
  for (const std::string& bad : {std::string(), std::string(65, 'x'), std::string("a\tb"), std::string("a\nb"),
                                 std::string("#x"), std::string(" x"), std::string("\xe4\xb8")}) {
    EXPECT_NE(tokenNameProblem(bad), "") << bad;
  }
}

// The checker sees each change to the file at the very next check, with no reload call. No file at
// all means Unknown. The end is exclusive: "old" ends at 5000, so it is Valid at 4999 and Expired
// at 5000. The token with one more character must not match.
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

  // Revoking is just update removing the entry; the checker holding no token list of its own is
  // what makes 374 pass.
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
  // Written under another name and renamed over, so the checker meets a complete but damaged file.
  // desk is still listed, yet a bad hash on the first line makes the whole file unreadable. load's
  // problem text must name that line.
  std::ofstream(damaged) << "desk\tnot-a-hash\t0\t-\n";
  std::filesystem::rename(damaged, file.path());
  EXPECT_EQ(checker.check(desk, 1000), WebTokenChecker::Verdict::Unknown);
  EXPECT_FALSE(file.load(&problem));
  EXPECT_NE(problem.find("第 1 行"), std::string::npos) << problem;
}

// Each of the four threads has its own WebTokenFile and adds 25 tokens. All 100 must load back, so
// each update's read, edit and write must not overlap another object's; an overwritten list would
// show as fewer entries.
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

// What the checker told the monitor's log.
struct RecordedLog : WebTokenLog {
  // Stores each message with its flag: true for a problem, false for the news that the file is
  // usable again.
  void tokenFileTold(const std::string& text, bool problem) override { lines.push_back({text, problem}); }
  std::vector<std::pair<std::string, bool>> lines;
};

// File text with the single token named "phone", created at 0 and with no end.
std::string withToken(const std::string& token) {
  return tokenFileText({{"phone", tokenHash(token), 0, std::nullopt}});
}

// Group or others having write (0660, 0666, 0602) means refusal, the mode is left alone, and the
// refusal text tells the user to run chmod 600. Group or others having only read (0644, 0640) is
// accepted, set to 0600 and reported in notice. 0600 and 0400 pass untouched. A checker logs one
// line for each mended or refused file, and nothing when the file was left as it was.
TEST(WebTokens, aFileOthersMayWriteLetsNobodyInAndOneOthersMayReadIsMended) {
  struct Case {
    const char* what;
    mode_t mode;
    bool taken;
    mode_t modeAfter;
  } cases[] = {
      {"the owner's alone", 0600, true, 0600},       {"read-only for the owner", 0400, true, 0400},
      {"others may read: mended", 0644, true, 0600}, {"the group may read: mended", 0640, true, 0600},
      {"the group may write", 0660, false, 0660},    {"anyone may write", 0666, false, 0666},
      {"others may write only", 0602, false, 0602},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempFolder folder;
    WebTokenFile file(folder.path());
    const std::string token = newTokenText();
    std::ofstream(file.path()) << withToken(token);
    ASSERT_EQ(::chmod(file.path().c_str(), c.mode), 0);

    std::string problem, notice;
    EXPECT_EQ(file.load(&problem, &notice).has_value(), c.taken) << problem;
    EXPECT_EQ(problem.empty(), c.taken) << "a refusal says why";
    EXPECT_EQ(notice.empty(), c.mode == c.modeAfter) << "a mended mode is said";
    struct stat st {};
    ASSERT_EQ(::stat(file.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, c.modeAfter);

    // The running monitor the same, and its log told as the view starts.
    ASSERT_EQ(::chmod(file.path().c_str(), c.mode), 0);
    RecordedLog log;
    WebTokenChecker checker(file.path(), &log);
    EXPECT_EQ(checker.check(token, 1000) == WebTokenChecker::Verdict::Valid, c.taken);
    EXPECT_EQ(log.lines.size(), c.mode == c.modeAfter && c.taken ? 0u : 1u);
    if (!c.taken && !log.lines.empty()) {
      EXPECT_NE(log.lines.front().first.find("chmod 600"), std::string::npos) << log.lines.front().first;
    }
  }
}

// Only root may chown, so elsewhere this is skipped. A 0600 file owned by uid 4242 is refused all
// the same, and the problem text names that uid.
TEST(WebTokens, aFileAnotherUserOwnsLetsNobodyIn) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  testing::TempFolder folder;
  WebTokenFile file(folder.path());
  const std::string token = newTokenText();
  std::ofstream(file.path()) << withToken(token);
  ASSERT_EQ(::chmod(file.path().c_str(), 0600), 0);
  ASSERT_EQ(::chown(file.path().c_str(), 4242, 4242), 0);
  std::string problem;
  EXPECT_FALSE(file.load(&problem));
  EXPECT_NE(problem.find("4242"), std::string::npos) << problem;
  WebTokenChecker checker(file.path());
  EXPECT_EQ(checker.check(token, 1000), WebTokenChecker::Verdict::Unknown);
}

// The log hears of changes of state, not of requests. Breaking gives one problem line however many
// checks follow, and mending gives one line flagged false and then silence. A checker built over
// an already damaged file logs during construction.
TEST(WebTokens, theLogHearsOnceWhenTheFileBreaksAndOnceWhenItIsMended) {
  testing::TempFolder folder;
  WebTokenFile file(folder.path());
  const std::string token = newTokenText();
  RecordedLog log;
  WebTokenChecker checker(file.path(), &log);
  EXPECT_TRUE(log.lines.empty()) << "no file yet is no problem";

  // Writes to "next" at 0600 and renames it over the file, so the checker reads either the old
  // content or the new, and the mode check passes.
  const auto replace = [&](const std::string& text) {
    const auto next = folder.file("next");
    std::ofstream(next) << text;
    ::chmod(next.c_str(), 0600);
    std::filesystem::rename(next, file.path());
  };
  // "not-a-hash" fails the hash rule on the first line.
  replace("phone\tnot-a-hash\t0\t-\n");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(checker.check(token, 1000), WebTokenChecker::Verdict::Unknown);
  ASSERT_EQ(log.lines.size(), 1u) << "said once, not at every request";
  EXPECT_TRUE(log.lines[0].second);
  EXPECT_NE(log.lines[0].first.find("第 1 行"), std::string::npos) << log.lines[0].first;
  EXPECT_NE(log.lines[0].first.find("谁都打不开"), std::string::npos) << log.lines[0].first;

  replace(withToken(token));
  EXPECT_EQ(checker.check(token, 1000), WebTokenChecker::Verdict::Valid);
  ASSERT_EQ(log.lines.size(), 2u);
  EXPECT_FALSE(log.lines[1].second) << "mended is good news";
  EXPECT_EQ(checker.check(token, 1000), WebTokenChecker::Verdict::Valid);
  EXPECT_EQ(log.lines.size(), 2u);

  // Damaged as the view starts: said at once, before anyone visits.
  replace("phone\t" + kHashA + "\n");
  RecordedLog atStart;
  // A three-field line, so this checker must report the file as damaged from its constructor.
  WebTokenChecker started(file.path(), &atStart);
  EXPECT_EQ(atStart.lines.size(), 1u);
}

// A token file with two tokens, and where the sessions are kept beside it.
struct SessionFolder {
  // The constructor body runs after every member is built, so phone and desk already hold tokens
  // when their hashes are written. The file is then set to 0600, as the checker requires.
  SessionFolder() {
    std::ofstream(tokens) << tokenFileText(
        {{"phone", tokenHash(phone), 0, std::nullopt}, {"desk", tokenHash(desk), 0, std::nullopt}});
    ::chmod(tokens.c_str(), 0600);
  }
  // Declared first because tokens and sessions are built from folder.file, and members are
  // initialised in declaration order.
  testing::TempFolder folder;
  std::filesystem::path tokens = folder.file(kWebTokensFileName);
  std::filesystem::path sessions = folder.file("web-sessions");
  std::string phone = newTokenText(), desk = newTokenText();
  // Declared after phone and desk and built on the path tokens names. It reads the file at each
  // check, so writing the file later in the constructor body is enough.
  WebTokenChecker checker{tokens};
};

// open returns a value beginning "qs_" and ends = start + kLifetimeMs, and admits holds strictly
// before ends. The last case shows that a session found over at ends is gone for good, since it
// fails even when asked again at kStart.
TEST(WebSessions, aSessionLetsInWhileItsTokenDoesAndForThirtyDaysAtMost) {
  SessionFolder f;
  WebSessions sessions(f.sessions, f.checker);
  constexpr EpochMs kStart = 1'000'000;
  const WebSessions::Opened phone = sessions.open(tokenHash(f.phone), kStart);
  const WebSessions::Opened desk = sessions.open(tokenHash(f.desk), kStart);
  EXPECT_TRUE(phone.value.starts_with("qs_")) << phone.value;
  EXPECT_NE(phone.value, desk.value);
  EXPECT_EQ(phone.ends, kStart + WebSessions::kLifetimeMs);

  struct Case {
    const char* what;
    std::string value;
    EpochMs at;
    bool admits;
  } cases[] = {
      {"a session just opened", phone.value, kStart, true},
      {"on its last day", phone.value, phone.ends - 1, true},
      {"the token itself is no session", f.phone, kStart, false},
      {"a value never handed out", newSessionText(), kStart, false},
      {"empty", "", kStart, false},
      {"one character more", phone.value + "A", kStart, false},
      {"its thirty days are over", phone.value, phone.ends, false},
      {"once over, over for good", phone.value, kStart, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(sessions.admits(c.value, c.at), c.admits);
  }

  // The file keeps hashes only, for its owner alone; a restart keeps the sessions.
  std::ifstream in(f.sessions);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text.find(desk.value), std::string::npos);
  EXPECT_EQ(text.find(f.desk), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(f.sessions.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A new WebSessions over the same file must admit desk's session, so sessions are kept in the
  // file, not only in memory.
  WebSessions restarted(f.sessions, f.checker);
  EXPECT_TRUE(restarted.admits(desk.value, kStart + 1));

  // Revoking the token ends its sessions, and only its own.
  const WebSessions::Opened phoneAgain = restarted.open(tokenHash(f.phone), kStart);
  // Revoking desk ends desk's sessions at the next admits, so each session is checked against its
  // token in the current token file, while phone's stays open.
  testing::revokeToken(f.folder.path(), "desk");
  EXPECT_FALSE(restarted.admits(desk.value, kStart + 2));
  EXPECT_TRUE(restarted.admits(phoneAgain.value, kStart + 2));
}

// Opening kMaxPerToken + 1 phone sessions at increasing times pushes out only the first phone one,
// and desk's survives. The overall limit is then filled by hand to kMaxSessions. Desk's session
// from 100 is the oldest, and each made-up token gets kMaxPerToken sessions, so no token is over
// its own limit. One more desk session must push out the oldest of all.
TEST(WebSessions, theOldestMakeRoomPerTokenAndInAll) {
  SessionFolder f;
  WebSessions sessions(f.sessions, f.checker);
  std::vector<std::string> phones;
  for (std::size_t i = 0; i <= WebSessions::kMaxPerToken; ++i) {
    phones.push_back(sessions.open(tokenHash(f.phone), 1000 + static_cast<EpochMs>(i)).value);
  }
  const WebSessions::Opened desk = sessions.open(tokenHash(f.desk), 5000);
  EXPECT_FALSE(sessions.admits(phones.front(), 6000)) << "the token's oldest made room";
  for (std::size_t i = 1; i < phones.size(); ++i) EXPECT_TRUE(sessions.admits(phones[i], 6000)) << i;
  EXPECT_TRUE(sessions.admits(desk.value, 6000)) << "another token's session is not the one to go";

  // In all: a file as full as it may be (as a long run leaves it), the oldest session the desk's.
  std::vector<WebToken> many = {{"desk", tokenHash(f.desk), 0, std::nullopt}};
  WebSessionTable full;
  const std::string oldest = newSessionText();
  full[tokenHash(oldest)] = {tokenHash(f.desk), 100, 100 + WebSessions::kLifetimeMs};
  // A new made-up token starts every kMaxPerToken entries, and each entry goes to the newest
  // token, many.back().
  for (EpochMs i = 0; full.size() < WebSessions::kMaxSessions; ++i) {
    if (i % WebSessions::kMaxPerToken == 0) {
      many.push_back({"t" + std::to_string(i), tokenHash(newTokenText()), 0, std::nullopt});
    }
    full[tokenHash(newSessionText())] = {many.back().hash, 200 + i, 200 + i + WebSessions::kLifetimeMs};
  }
  // The token file is rewritten to list desk and every made-up token, so every session in the
  // table belongs to a known token.
  std::ofstream(f.tokens) << tokenFileText(many);
  std::ofstream(f.sessions) << sessionFileText(full);
  ::chmod(f.sessions.c_str(), 0600);
  WebSessions restarted(f.sessions, f.checker);
  EXPECT_TRUE(restarted.admits(oldest, 5000));
  const WebSessions::Opened newer = restarted.open(tokenHash(f.desk), 5000);
  EXPECT_FALSE(restarted.admits(oldest, 5001)) << "the oldest of all made room";
  EXPECT_TRUE(restarted.admits(newer.value, 5001));
  // Written and read back, a full table keeps all kMaxSessions entries.
  EXPECT_EQ(parseSessionFile(sessionFileText(full)).size(), WebSessions::kMaxSessions);
}

// groupOf puts IPv4 addresses in their /24 and an IPv4-mapped IPv6 address in its IPv4 /24. Other
// IPv6 addresses go in their /64, and text that is no address is its own group.
TEST(WebGuard, addressesCountInTheirGroups) {
  struct Case {
    const char* address;
    const char* group;
  } cases[] = {
      {"192.168.1.7", "192.168.1.0/24"},
      {"192.168.1.250", "192.168.1.0/24"},
      {"::ffff:192.168.1.9", "192.168.1.0/24"},
      {"192.168.2.7", "192.168.2.0/24"},
      {"2001:db8:1:2:aaaa::1", "2001:db8:1:2::/64"},
      {"2001:db8:1:2:bbbb:cccc:dddd:eeee", "2001:db8:1:2::/64"},
      {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
      {"not an address", "not an address"},
  };
  for (const Case& c : cases) EXPECT_EQ(WebAttemptGuard::groupOf(c.address), c.group) << c.address;
}

TEST(WebGuard, wrongTriesWaitDoublingAndATryDuringTheWaitIsRefusedUncounted) {
  using namespace std::chrono_literals;
  WebAttemptGuard guard;
  const WebAttemptGuard::Clock::time_point t0{};
  struct Step {
    const char* what;
    const char* address;
    std::chrono::milliseconds after;  // since t0
    std::chrono::milliseconds wait;   // what failed() answers
  } steps[] = {
      {"1st, free", "10.0.0.1", 0ms, 0ms},
      {"2nd, free", "10.0.0.2", 0ms, 0ms},
      {"3rd, free", "10.0.0.3", 0ms, 0ms},
      {"4th, free", "10.0.0.4", 0ms, 0ms},
      {"5th, free", "10.0.0.5", 0ms, 0ms},
      {"6th: counted, then 1 s", "10.0.0.6", 0ms, 0ms},
      {"a neighbour waits too", "10.0.0.7", 400ms, 600ms},
      {"not counted: the wait stays", "10.0.0.1", 900ms, 100ms},
      {"another group is free", "10.0.1.1", 900ms, 0ms},
      {"7th: counted, then 2 s", "10.0.0.1", 1000ms, 0ms},
      {"waits", "10.0.0.1", 2999ms, 1ms},
      {"8th: counted, then 4 s", "10.0.0.1", 3000ms, 0ms},
      {"waits 4 s", "10.0.0.1", 3000ms, 4000ms},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    EXPECT_EQ(guard.failed(s.address, t0 + s.after), s.wait);
  }
  // An hour without a wrong try forgets them.
  const auto later = t0 + 3000ms + WebAttemptGuard::kForgetAfter + 5s;
  EXPECT_EQ(guard.failed("10.0.0.1", later), 0ms);
  EXPECT_EQ(guard.failed("10.0.0.1", later + 1ms), 0ms) << "free again";
}

}  // namespace
}  // namespace quorvane
