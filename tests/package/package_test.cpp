// The program as it is installed: the install tree (cmake --install into a
// folder of the test's own), the desktop entry and metainfo validators, the
// Debian package's contents and metadata, and, as root, one install/remove
// cycle of the package on this machine. Anything started here runs in a
// network namespace of its own, so nothing leaves the machine.
//
// What is checked is this test's own build (its install tree, and a .deb cpack
// makes of it), or, with QUORVANE_TEST_PACKAGE_BUILD naming a build folder
// where scripts/package ran, that build's install tree and the very .deb
// scripts/package made there: the package as the README makes it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <QImage>
#include <QString>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/app_icon.h"
#include "command.h"
#include "core/app_identity.h"
#include "desktop/autostart.h"
#include "support/x_session.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using testing::CommandResult;
using testing::runCommand;

// The build under test: the one QUORVANE_TEST_PACKAGE_BUILD names, else this test's own.
fs::path buildUnderTest() {
  const char* named = std::getenv("QUORVANE_TEST_PACKAGE_BUILD");
  return named && *named ? fs::path(named) : fs::path(QUORVANE_BUILD_DIR);
}
bool packageBuildNamed() { return buildUnderTest() != fs::path(QUORVANE_BUILD_DIR); }
const int kIconSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};
constexpr const char* kStandardPath = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
constexpr uid_t kNobody = 65534;

std::string str(std::string_view s) { return std::string(s); }
std::string desktopFileName() { return str(kAppId) + ".desktop"; }

// Every file an install puts under its prefix, relative to the prefix.
std::set<std::string> expectedFiles() {
  std::set<std::string> files = {"bin/" + str(kProgramName),
                                 "bin/quorvane-cli",
                                 "lib/systemd/user/quorvane-monitor.service",
                                 "share/applications/" + desktopFileName(),
                                 "share/metainfo/" + str(kAppId) + ".metainfo.xml",
                                 "share/doc/" + str(kProgramName) + "/copyright",
                                 "share/doc/" + str(kProgramName) + "/changelog.gz",
                                 "share/man/man1/" + str(kProgramName) + ".1.gz",
                                 "share/man/man1/quorvane-cli.1.gz"};
  for (int size : kIconSizes) {
    files.insert("share/icons/hicolor/" + std::to_string(size) + "x" + std::to_string(size) + "/apps/" + str(kAppId) +
                 ".png");
  }
  return files;
}

std::set<std::string> filesUnder(const fs::path& root) {
  std::set<std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_directory()) files.insert(fs::relative(e.path(), root).string());
  }
  return files;
}

std::string readFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), {});
}

std::string trimmed(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  std::size_t start = 0;
  while (start < s.size() && std::isspace(static_cast<unsigned char>(s[start]))) ++start;
  return s.substr(start);
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The keys of a desktop entry's main group.
std::map<std::string, std::string> desktopEntry(const fs::path& path) {
  std::map<std::string, std::string> keys;
  bool inMain = false;
  for (const std::string& line : lines(readFile(path))) {
    if (line.starts_with('[')) {
      inMain = line == "[Desktop Entry]";
    } else if (const auto eq = line.find('='); inMain && eq != std::string::npos) {
      keys[trimmed(line.substr(0, eq))] = trimmed(line.substr(eq + 1));
    }
  }
  return keys;
}

std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// A folder of the test's own under /tmp that others may enter (the program runs as nobody too).
class TempFolder {
 public:
  explicit TempFolder(const std::string& what) {
    std::string pattern = (fs::temp_directory_path() / ("quorvane-" + what + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data())) m_path = pattern;
    fs::permissions(m_path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
  }
  ~TempFolder() {
    std::error_code ec;
    // A read-only bin/ left by a test is made writable again, so it can go.
    for (const auto& e : fs::recursive_directory_iterator(m_path, ec)) {
      if (e.is_directory(ec)) fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(m_path, ec);
  }
  const fs::path& path() const { return m_path; }

 private:
  fs::path m_path;
};

// A home folder for one run of the program, owned by the user it runs as.
fs::path makeHome(const fs::path& parent, const std::string& name, uid_t owner) {
  const fs::path home = parent / name;
  fs::create_directories(home);
  EXPECT_EQ(::chown(home.c_str(), owner, owner), 0);
  return home;
}

// The program's command, started in a network namespace with nothing but an
// unconfigured loopback (the compiled-in addresses are the real sites), with a
// clean environment: the home folder, the display or the offscreen platform,
// and the standard PATH, which finds a bare program name. As nobody when asked.
std::vector<std::string> isolated(const std::vector<std::string>& command, const fs::path& home,
                                  const std::string& display, bool asNobody) {
  std::vector<std::string> argv = {"unshare", "-n"};
  if (asNobody) {
    for (const char* a : {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"}) argv.push_back(a);
  }
  for (const std::string& a : {std::string("env"), std::string("-i"), "HOME=" + home.string(),
                               std::string("PATH=") + kStandardPath, "XDG_RUNTIME_DIR=" + (home / ".runtime").string(),
                               display.empty() ? std::string("QT_QPA_PLATFORM=offscreen") : "DISPLAY=" + display}) {
    argv.push_back(a);
  }
  argv.insert(argv.end(), command.begin(), command.end());
  return argv;
}

bool waitFor(const std::function<bool()>& done, std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

bool isRoot() { return ::geteuid() == 0; }

// Whether the build under test updates itself, as its cache has it.
bool selfUpdatingBuild() {
  for (const std::string& line : lines(readFile(buildUnderTest() / "CMakeCache.txt"))) {
    if (line.starts_with("QUORVANE_SELF_UPDATE:")) return trimmed(line.substr(line.find('=') + 1)) == "ON";
  }
  return true;  // the option's default
}

void requireTool(const char* name) {
  ASSERT_FALSE(testing::findProgram(name).empty()) << name << " is installed by scripts/setup";
}

// ---------------------------------------------------------------------------

class InstallTree : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_folder = std::make_unique<TempFolder>("install");
    s_install = runCommand({"cmake", "--install", buildUnderTest().string(), "--prefix", prefix().string()});
  }
  static void TearDownTestSuite() { s_folder.reset(); }
  void SetUp() override { ASSERT_EQ(s_install.exitCode, 0) << s_install.output; }
  static fs::path prefix() { return s_folder->path() / "prefix"; }

  static std::unique_ptr<TempFolder> s_folder;
  static CommandResult s_install;
};
std::unique_ptr<TempFolder> InstallTree::s_folder;
CommandResult InstallTree::s_install;

TEST_F(InstallTree, holdsTheProgramItsDesktopEntryIconsAndMetainfoInTheirPlaces) {
  EXPECT_EQ(filesUnder(prefix()), expectedFiles());
  const fs::perms program = fs::status(prefix() / "bin" / kProgramName).permissions();
  EXPECT_NE(program & fs::perms::others_exec, fs::perms::none);
}

TEST_F(InstallTree, iconsAreTheProgramsOwnIconAtEachSize) {
  for (int size : kIconSizes) {
    const std::string name = std::to_string(size) + "x" + std::to_string(size);
    const fs::path file = prefix() / "share/icons/hicolor" / name / "apps" / (str(kAppId) + ".png");
    const QImage installed(QString::fromStdString(file.string()), "PNG");
    ASSERT_FALSE(installed.isNull()) << file;
    EXPECT_EQ(installed.size(), QSize(size, size)) << name;
    EXPECT_EQ(installed.convertToFormat(QImage::Format_ARGB32),
              appIconImage(size).convertToFormat(QImage::Format_ARGB32))
        << name << " is not the program's own drawing";
  }
}

TEST_F(InstallTree, desktopEntryStartsTheProgramOnPathWithItsIconAndWindowClass) {
  std::map<std::string, std::string> entry = desktopEntry(prefix() / "share/applications" / desktopFileName());
  EXPECT_EQ(entry["Type"], "Application");
  EXPECT_EQ(entry["Name"], "Quorvane");
  EXPECT_FALSE(entry["Name[zh_CN]"].empty());
  EXPECT_FALSE(entry["Comment"].empty());
  EXPECT_FALSE(entry["Comment[zh_CN]"].empty());
  EXPECT_FALSE(entry["Categories"].empty());
  EXPECT_EQ(entry["Terminal"], "false");
  const std::vector<std::string> exec = words(entry["Exec"]);
  ASSERT_FALSE(exec.empty());
  EXPECT_EQ(exec[0], kProgramName) << "a bare name, found on PATH wherever the package puts bin/";
  EXPECT_TRUE(fs::exists(prefix() / "bin" / exec[0]));
  EXPECT_EQ(entry["Icon"], kAppId);
  // The window's class is the program's name (App_Main sets it); the install cycle sees it on a real window.
  EXPECT_EQ(entry["StartupWMClass"], kProgramName);

  const std::string metainfo = readFile(prefix() / "share/metainfo" / (str(kAppId) + ".metainfo.xml"));
  for (const std::string& part :
       {"<id>" + str(kAppId) + "</id>", "<launchable type=\"desktop-id\">" + desktopFileName() + "</launchable>",
        std::string("<screenshot type=\"default\">"), std::string("<release version=\"") + QUORVANE_VERSION + "\"",
        std::string("<binary>") + str(kProgramName) + "</binary>"}) {
    EXPECT_NE(metainfo.find(part), std::string::npos) << part;
  }
}

TEST_F(InstallTree, validatorsAcceptTheDesktopEntryTheMetainfoAndTheAutostartEntries) {
  requireTool("desktop-file-validate");
  requireTool("appstreamcli");
  const auto acceptedByDesktopFileValidate = [](const fs::path& file) {
    const CommandResult r = runCommand({"desktop-file-validate", file.string()});
    // Hints are advice; errors and warnings are not accepted.
    return r.exitCode == 0 && r.output.find("error:") == std::string::npos &&
                   r.output.find("warning:") == std::string::npos
               ? std::string()
               : r.output + " (exit " + std::to_string(r.exitCode) + ")";
  };
  EXPECT_EQ(acceptedByDesktopFileValidate(prefix() / "share/applications" / desktopFileName()), "");

  const CommandResult appstream =
      runCommand({"appstreamcli", "validate", "--no-net", "--pedantic",
                  (prefix() / "share/metainfo" / (str(kAppId) + ".metainfo.xml")).string()});
  EXPECT_EQ(appstream.exitCode, 0) << appstream.output;
  for (const std::string& line : lines(appstream.output)) {
    EXPECT_FALSE(line.size() > 2 && line[1] == ':' && std::string("EWIP").find(line[0]) != std::string::npos)
        << "every finding counts, pedantic ones too: " << line;
  }

  TempFolder entries("autostart");
  for (const char* program : {"/usr/bin/quorvane", "/opt/my apps/quorvane", "/opt/a\"b$c`d\\e/quorvane",
                              "/opt/100%/quorvane", "/home/店主/quorvane"}) {
    const fs::path file = entries.path() / "quorvane.desktop";
    std::ofstream(file, std::ios::binary) << autostartEntryText(program).value_or("");
    EXPECT_EQ(acceptedByDesktopFileValidate(file), "") << program;
  }
}

TEST_F(InstallTree, installedProgramKeepsWhatItWritesInTheUsersFolders) {
  if (!isRoot()) GTEST_SKIP() << "runs the program in a network namespace of its own, which needs root";
  requireTool("unshare");
  requireTool("setpriv");
  const fs::path bin = prefix() / "bin";
  const struct {
    const char* what;
    bool asNobody;
  } cases[] = {
      {"a user who cannot write bin/", true},
      {"root, who could write bin/", false},
  };
  const fs::perms binBefore = fs::status(bin).permissions();
  fs::permissions(bin, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);  // read-only, as an installed bin/ is to its users
  for (const auto& c : cases) {
    TempFolder homes("home");
    const fs::path home = makeHome(homes.path(), "shop", c.asNobody ? kNobody : 0);
    const std::set<std::string> treeBefore = filesUnder(prefix());
    testing::ChildProcess program;
    ASSERT_TRUE(program.start(isolated({(bin / kProgramName).string()}, home, "", c.asNobody))) << c.what;
    const fs::path ini = home / ".config" / kProgramName / "Config.ini";
    // The start-up reading fails (no network) and caches the empty text: the first file it writes.
    EXPECT_TRUE(waitFor([&] { return fs::exists(ini); }, std::chrono::seconds(30))) << c.what;
    program.stop();
    EXPECT_EQ(filesUnder(prefix()), treeBefore) << c.what << ": nothing written beside the program";
  }
  fs::permissions(bin, binBefore);
}

// ---------------------------------------------------------------------------

class DebianPackage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_folder = std::make_unique<TempFolder>("deb");
    fs::path made = s_folder->path() / "out";
    if (packageBuildNamed()) {
      made = buildUnderTest();  // what scripts/package left there
      s_cpack.output = "no .deb in " + made.string() + ": run scripts/package first";
    } else {
      s_cpack = runCommand(
          {"cpack", "-G", "DEB", "-B", made.string(), "--config", (buildUnderTest() / "CPackConfig.cmake").string()});
    }
    std::vector<fs::path> debs;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(made, ec)) {
      if (e.path().extension() == ".deb") debs.push_back(e.path());
    }
    if (debs.size() == 1) s_deb = debs.front();
    if (debs.size() > 1) s_cpack.output = "more than one .deb in " + made.string();
  }
  static void TearDownTestSuite() { s_folder.reset(); }
  void SetUp() override { ASSERT_FALSE(s_deb.empty()) << s_cpack.output; }

  static std::string field(const char* name) {
    return trimmed(runCommand({"dpkg-deb", "-f", s_deb.string(), name}).output);
  }
  // The packages named in a relation field, without versions or alternatives' bars.
  static std::set<std::string> packagesIn(const std::string& relation) {
    std::set<std::string> names;
    std::string current;
    for (char c : relation + ",") {
      if (c == ',' || c == '|') {
        const std::string name = trimmed(current.substr(0, current.find('(')));
        if (!name.empty()) names.insert(name.substr(0, name.find(':')));
        current.clear();
      } else {
        current += c;
      }
    }
    return names;
  }

  static std::unique_ptr<TempFolder> s_folder;
  static CommandResult s_cpack;
  static fs::path s_deb;
};
std::unique_ptr<TempFolder> DebianPackage::s_folder;
CommandResult DebianPackage::s_cpack;
fs::path DebianPackage::s_deb;

TEST_F(DebianPackage, holdsExactlyTheInstallTreeUnderUsrOwnedByRoot) {
  const CommandResult listing = runCommand({"dpkg-deb", "-c", s_deb.string()});
  ASSERT_EQ(listing.exitCode, 0) << listing.output;
  std::set<std::string> files;
  for (const std::string& line : lines(listing.output)) {
    const std::vector<std::string> w = words(line);
    ASSERT_GE(w.size(), 6u) << line;
    const std::string& mode = w[0];
    const std::string& path = w[5];
    EXPECT_EQ(w[1], "root/root") << line;
    if (mode.starts_with('d')) continue;
    ASSERT_TRUE(path.starts_with("./usr/")) << line;
    const std::string relative = path.substr(6);
    files.insert(relative);
    EXPECT_EQ(mode, relative.starts_with("bin/") ? "-rwxr-xr-x" : "-rw-r--r--") << line;
  }
  EXPECT_EQ(files, expectedFiles());
}

TEST_F(DebianPackage, metadataNamesThePackageAndDependsExactlyOnWhatTheProgramLinks) {
  EXPECT_EQ(field("Package"), kProgramName);
  EXPECT_EQ(field("Version"), QUORVANE_VERSION);
  EXPECT_EQ(field("Architecture"), trimmed(runCommand({"dpkg", "--print-architecture"}).output));
  EXPECT_FALSE(field("Maintainer").empty());
  EXPECT_FALSE(field("Description").empty());
  EXPECT_FALSE(field("Section").empty());

  // Every library the packaged programs link comes from a package it depends
  // on, and it depends on nothing else: the list is derived, not written by hand.
  TempFolder unpacked("unpacked");
  ASSERT_EQ(runCommand({"dpkg-deb", "-x", s_deb.string(), unpacked.path().string()}).exitCode, 0);
  std::set<std::string> owners;
  for (const auto& entry : fs::directory_iterator(unpacked.path() / "usr/bin")) {
    const fs::path program = entry.path();
    SCOPED_TRACE(program.filename().string());
    const CommandResult dynamic = runCommand({"objdump", "-p", program.string()});
    const CommandResult resolved = runCommand({"ldd", program.string()});
    ASSERT_EQ(dynamic.exitCode, 0) << dynamic.output;
    ASSERT_EQ(resolved.exitCode, 0) << resolved.output;
    for (const std::string& line : lines(dynamic.output)) {
      const std::vector<std::string> w = words(line);
      if (w.size() != 2 || w[0] != "NEEDED") continue;
      std::string path;
      for (const std::string& l : lines(resolved.output)) {
        const std::vector<std::string> r = words(l);
        if (r.size() >= 3 && r[0] == w[1] && r[1] == "=>") path = r[2];
      }
      ASSERT_FALSE(path.empty()) << w[1] << " is not found on this system";
      // The package database knows a library by the path its package ships, /lib or /usr/lib.
      CommandResult owner = runCommand({"dpkg", "-S", path});
      if (owner.exitCode != 0 && path.starts_with("/lib/")) owner = runCommand({"dpkg", "-S", "/usr" + path});
      if (owner.exitCode != 0 && path.starts_with("/usr/lib/")) owner = runCommand({"dpkg", "-S", path.substr(4)});
      ASSERT_EQ(owner.exitCode, 0) << w[1] << ": " << owner.output;
      owners.insert(owner.output.substr(0, owner.output.find_first_of(":,")));
    }
  }
  const std::string depends = field("Depends");
  EXPECT_EQ(packagesIn(depends), owners) << depends;
  std::stringstream each(depends);
  for (std::string relation; std::getline(each, relation, ',');) {
    EXPECT_NE(relation.find("(>="), std::string::npos) << "a version from the libraries' symbols: " << relation;
  }
}

// One package install on this machine at a time, whichever worktree's tests run it.
class MachineLock {
 public:
  MachineLock() : m_fd(::open("/tmp/quorvane-package-cycle.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666)) {
    if (m_fd >= 0) ::flock(m_fd, LOCK_EX);
  }
  ~MachineLock() {
    if (m_fd >= 0) ::close(m_fd);
  }

 private:
  int m_fd;
};

// dpkg refuses to run while apt or another dpkg holds its lock: wait for it.
CommandResult dpkg(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv = {"dpkg"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  CommandResult r;
  for (int attempt = 0; attempt < 120; ++attempt) {
    r = runCommand(argv);
    if (r.exitCode == 0 || r.output.find("lock") == std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  return r;
}

bool packageInstalled() {
  const CommandResult r = runCommand({"dpkg-query", "-W", "-f=${Status}", str(kProgramName)});
  return r.exitCode == 0 && r.output.find("not-installed") == std::string::npos;
}

// The X window of the program's class that is on the screen, or "".
std::string programWindow(const std::string& windowClass) {
  const CommandResult r = runCommand({"xdotool", "search", "--onlyvisible", "--class", windowClass});
  return r.exitCode == 0 ? trimmed(lines(r.output).empty() ? "" : lines(r.output).front()) : "";
}

// Debian's own checker finds nothing to say: a machine-readable copyright
// file, a changelog and a manual page for each program.
TEST_F(DebianPackage, lintianReportsNoErrorOrWarning) {
  requireTool("lintian");
  const CommandResult r = runCommand({"lintian", "--fail-on", "error,warning", s_deb.string()});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  for (const std::string& line : lines(r.output)) {
    EXPECT_FALSE(line.starts_with("E: ") || line.starts_with("W: ")) << line;
  }
}

TEST_F(DebianPackage, installsStartsFromTheMenuAndFromPathAndPurgesWithoutATrace) {
  if (!isRoot()) GTEST_SKIP() << "installing a package needs root";
  for (const char* tool : {"unshare", "Xvfb", "xdotool", "xprop"}) requireTool(tool);
  MachineLock lock;
  if (packageInstalled()) GTEST_SKIP() << kProgramName << " is installed on this machine already; left alone";

  // Folders of the package that exist before it comes must still be there after it goes; the others must go.
  std::set<fs::path> newFolders;
  for (const std::string& line : lines(runCommand({"dpkg-deb", "-c", s_deb.string()}).output)) {
    const std::vector<std::string> w = words(line);
    if (w.size() >= 6 && w[0].starts_with('d')) {
      const fs::path folder = fs::path(w[5].substr(1)).lexically_normal();
      if (!fs::exists(folder)) newFolders.insert(folder);
    }
  }

  // What a faulty program would leave beside itself, which no purge removes.
  const fs::path besideProgram = fs::path("/usr/bin/Config.ini");
  const bool besideProgramBefore = fs::exists(besideProgram);

  const CommandResult install = dpkg({"-i", s_deb.string()});
  struct CleanUpAtEnd {
    const fs::path& beside;
    bool existedBefore;
    ~CleanUpAtEnd() {
      if (packageInstalled()) dpkg({"-P", str(kProgramName)});
      std::error_code ec;
      if (!existedBefore) fs::remove(beside, ec);
    }
  } cleanUpAtEnd{besideProgram, besideProgramBefore};
  ASSERT_EQ(install.exitCode, 0) << install.output;
  ASSERT_TRUE(packageInstalled());
  std::vector<fs::path> installedFiles;
  for (const std::string& line : lines(runCommand({"dpkg", "-L", str(kProgramName)}).output)) {
    if (!line.empty() && !fs::is_directory(line)) installedFiles.push_back(line);
  }
  EXPECT_EQ(installedFiles.size(), expectedFiles().size());
  const fs::path onPath = fs::path("/usr/bin") / kProgramName;
  EXPECT_TRUE(fs::exists(onPath));
  // The command line's unit, as systemd reads it once the package is in place.
  if (!testing::findProgram("systemd-analyze").empty()) {
    const CommandResult verify =
        runCommand({"systemd-analyze", "verify", "/usr/lib/systemd/user/quorvane-monitor.service"});
    EXPECT_EQ(verify.exitCode, 0) << verify.output;
  }
  const CommandResult help = runCommand({"/usr/bin/quorvane-cli", "--help"});
  EXPECT_EQ(help.exitCode, 0) << help.output;
  EXPECT_NE(help.output.find("monitor"), std::string::npos) << help.output;

  testing::XServer x;
  ASSERT_TRUE(x.start());
  ::setenv("DISPLAY", x.display().c_str(), 1);
  std::map<std::string, std::string> entry = desktopEntry(fs::path("/usr/share/applications") / desktopFileName());
  TempFolder homes("home");
  const fs::path home = makeHome(homes.path(), "shop", 0);
  const struct {
    const char* what;
    std::vector<std::string> command;
  } starts[] = {
      {"the menu's command", words(entry["Exec"])},
      {"the name on PATH", {str(kProgramName)}},
  };
  for (const auto& s : starts) {
    testing::ChildProcess program;
    ASSERT_TRUE(program.start(isolated(s.command, home, x.display(), false))) << s.what;
    std::string window;
    EXPECT_TRUE(
        waitFor([&] { return !(window = programWindow(entry["StartupWMClass"])).empty(); }, std::chrono::seconds(30)))
        << s.what << ": no window of class " << entry["StartupWMClass"];
    if (!window.empty()) {
      EXPECT_NE(runCommand({"xprop", "-id", window, "WM_CLASS"})
                    .output.find("\"" + str(kProgramName) + "\", \"" + entry["StartupWMClass"] + "\""),
                std::string::npos)
          << s.what;
    }
    program.stop();
  }
  ::unsetenv("DISPLAY");
  x.stop();
  const fs::path userIni = home / ".config" / kProgramName / "Config.ini";
  EXPECT_TRUE(fs::exists(userIni)) << "the program's files are in the user's folders";
  if (!besideProgramBefore) {
    EXPECT_FALSE(fs::exists(besideProgram));
  }

  const CommandResult purge = dpkg({"-P", str(kProgramName)});
  ASSERT_EQ(purge.exitCode, 0) << purge.output;
  EXPECT_FALSE(packageInstalled());
  for (const fs::path& file : installedFiles) EXPECT_FALSE(fs::exists(fs::symlink_status(file))) << file;
  for (const fs::path& folder : newFolders) EXPECT_FALSE(fs::exists(folder)) << folder;
  EXPECT_TRUE(fs::exists(userIni)) << "the user's data stay, as with any package";
}

// Started with no network and nothing cached, its compiled-in parameter pages
// out of reach: the package build, which the system keeps up to date, never
// locks its panel for want of a page and says nothing about it in a box; the
// portable build tells it and waits for the pages.
TEST_F(InstallTree, aStartWithoutTheParameterPagesLocksOnlyTheSelfUpdatingBuild) {
  if (!isRoot()) GTEST_SKIP() << "runs the program in a network namespace of its own, which needs root";
  for (const char* tool : {"unshare", "Xvfb", "xdotool"}) requireTool(tool);
  testing::XServer x;
  ASSERT_TRUE(x.start());
  ::setenv("DISPLAY", x.display().c_str(), 1);
  TempFolder homes("home");
  const fs::path home = makeHome(homes.path(), "shop", 0);
  testing::ChildProcess program;
  ASSERT_TRUE(program.start(isolated({(prefix() / "bin" / kProgramName).string()}, home, x.display(), false)));
  EXPECT_TRUE(waitFor([&] { return !programWindow(str(kProgramName)).empty(); }, std::chrono::seconds(30)));
  const bool told = waitFor(
      [] {
        // Names compared here: a search by a Chinese name depends on the locale's conversions.
        const CommandResult r =
            runCommand({"xdotool", "search", "--onlyvisible", "--name", ".", "getwindowname", "%@"});
        for (const std::string& name : lines(r.output)) {
          if (trimmed(name) == "提示") return true;
        }
        return false;
      },
      std::chrono::seconds(10));
  EXPECT_EQ(told, selfUpdatingBuild()) << (selfUpdatingBuild()
                                               ? "the portable build says it cannot reach the pages"
                                               : "the package build is never locked for want of a page");
  program.stop();
  ::unsetenv("DISPLAY");
}

}  // namespace
}  // namespace quorvane
