#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tools/standin_site/demo_update_key.h"

namespace httplib {
class Server;
}

namespace quorvane::standin {

// Trouble the goods search runs into for a while, whatever the title: it
// refuses (429), finds nothing at all (a broken search), or answers pages whose
// markers were renamed (a changed site).
enum class SearchTrouble { None, Refusing, NothingFound, MarkersRenamed };

// One way the parameter pages answer. A page left empty (nullopt) answers 404;
// "{base}" in a text stands for the site's own address with a trailing "/",
// "{current}" for this program's version number and "{newer}" for the next one.
struct Scenario {
  const char* name;
  const char* description;
  std::optional<std::string> page1;     // marked text of the first parameter page (UTF-8)
  std::optional<std::string> page2;     // marked text of the second parameter page (UTF-8)
  std::optional<std::string> fallback;  // marked text of the fallback page (served in GBK)
  std::chrono::milliseconds pageDelay{0};
  ArchiveSigner signer = ArchiveSigner::DemoKey;  // who signed the update archive's signature file
  // The goods search's trouble: after this many searches, for that many (-1: for good).
  SearchTrouble trouble = SearchTrouble::None;
  int troubleAfter = 0;
  int troubleFor = -1;
};

// The updater program inside the update archive; started, it writes
// "m_update_ran.txt" beside itself.
inline constexpr const char* kUpdaterProgramName = "m_update.exe";

// The update archive the site serves at /update/zujian/m_update.zip, its
// signature file beside it as m_update.zip.sig.
const std::string& updateArchive();

// Every scenario the site can play, in the order --help lists them.
const std::vector<Scenario>& scenarios();
const Scenario* findScenario(std::string_view name);

// How the goods search answers a title: the first rule whose word the decoded
// title contains wins; a title matching none is found with 36 goods.
struct SearchRule {
  const char* word;
  const char* description;
};
const std::vector<SearchRule>& searchRules();

// A small stand-in for the goods search, the parameter pages and the maker's
// pages, on 127.0.0.1 only.
class StandinSite {
 public:
  explicit StandinSite(std::string scenario = "ready");
  ~StandinSite();
  StandinSite(const StandinSite&) = delete;
  StandinSite& operator=(const StandinSite&) = delete;

  // Listens on 127.0.0.1:port (0: any free port) on a thread of its own.
  // Returns the bound port, or -1.
  int start(int port = 0);
  void stop();
  int port() const { return m_port; }
  std::string baseUrl() const;  // http://127.0.0.1:port, no trailing "/"

  bool setScenario(std::string_view name);  // false for an unknown name
  // From the next search on, after `after` more searches, the search has this
  // trouble for `count` searches (-1: until told otherwise).
  void setSearchTrouble(SearchTrouble trouble, int after = 0, int count = -1);
  // How long the "slow" search waits before it answers.
  void setSlowDelay(std::chrono::milliseconds delay);
  // The pause between the four parts of the update archive.
  void setArchiveDelay(std::chrono::milliseconds delay);
  // What the archive's signature file answers from now on: this text, or 404
  // for nullopt. Until set, the scenario's signer's signature of the archive.
  void setSignatureFile(std::optional<std::string> text);
  // How long the signature file's answer waits before it is sent.
  void setSignatureDelay(std::chrono::milliseconds delay);
  // How many times the signature file was asked for.
  int signatureRequests() const;
  // Runs on the server thread before any parameter page is answered.
  void setBeforeParameterPage(std::function<void()> hook);
  // The raw request targets (path and query, as sent) of the search, in order.
  std::vector<std::string> searchTargets() const;
  // When each of those requests arrived.
  std::vector<std::chrono::steady_clock::time_point> searchArrivals() const;
  // The path of every request, in order.
  std::vector<std::string> requestedPaths() const;

 private:
  void routes();
  std::string marked(const std::optional<std::string>& text) const;

  std::unique_ptr<httplib::Server> m_server;
  std::thread m_thread;
  int m_port = -1;
  mutable std::mutex m_mutex;
  const Scenario* m_scenario;
  std::chrono::milliseconds m_slowDelay{3000};
  std::chrono::milliseconds m_archiveDelay{400};
  bool m_signatureFileSet = false;
  std::optional<std::string> m_signatureFile;
  std::chrono::milliseconds m_signatureDelay{0};
  int m_signatureRequests = 0;
  std::function<void()> m_beforeParameterPage;
  struct SearchRequest {
    std::string target;
    std::chrono::steady_clock::time_point arrived;
  };
  std::vector<SearchRequest> m_searches;
  std::vector<std::string> m_paths;
  std::map<std::string, int> m_searchesOfTitle;
  SearchTrouble m_trouble = SearchTrouble::None;
  int m_troubleAfter = 0;
  int m_troubleFor = -1;
};

}  // namespace quorvane::standin
