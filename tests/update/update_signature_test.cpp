#include "update/update_signature.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tools/sign_update/update_signer.h"
#include "tools/standin_site/demo_update_key.h"
#include "tools/standin_site/standin_site.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

const signing::SecretKey& makerKey() {
  static const signing::SecretKey key = signing::newSecretKey();
  return key;
}

std::string makerPublicKey() { return publicKeyText(signing::publicKeyOf(makerKey())); }

std::string signatureFile(std::string_view bytes, const signing::SecretKey& key = makerKey()) {
  return signatureFileText(signing::signArchive(bytes, key));
}

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

TEST(SignatureFile, onlyTheBase64OfOneSignatureIsRead) {
  const std::string good = signatureFile("archive");
  const std::string base64 = good.substr(0, good.size() - 1);
  ASSERT_EQ(base64.size(), 88u);
  std::string strayBits = base64;
  strayBits[85] = strayBits[85] == 'B' ? 'C' : 'B';  // the bits after the last byte must be zero

  UpdateSignature allOnes;
  allOnes.fill(0xFF);
  std::string highByte = signatureFileText(allOnes);  // "/////...", where a high byte once read as "/"
  highByte[10] = '\xD8';

  struct Case {
    const char* name;
    std::string text;
    bool read;
  } cases[] = {
      {"as sign_update writes it", good, true},
      {"no line break", base64, true},
      {"CR LF and spaces around", "  " + base64 + "\r\n\r\n", true},
      {"empty", "", false},
      {"truncated", base64.substr(0, 80), false},
      {"padding missing", base64.substr(0, 86), false},
      {"a character outside base64", base64.substr(0, 40) + "*" + base64.substr(41), false},
      {"URL-safe alphabet", "-_" + base64.substr(2), false},
      {"a byte outside ASCII", highByte, false},
      {"broken into lines", base64.substr(0, 76) + "\n" + base64.substr(76), false},
      {"stray bits after the last byte", strayBits, false},
      {"63 bytes", std::string(84, 'A'), false},
      {"65 bytes", std::string(87, 'A') + "=", false},
      {"two signatures", base64 + "\n" + base64 + "\n", false},
      {"a public key, not a signature", makerPublicKey(), false},
      {"a signature padded past the cap", base64 + std::string(kSignatureFileCap, ' '), false},
  };
  for (const Case& c : cases) {
    const std::optional<UpdateSignature> read = readSignatureFile(c.text);
    EXPECT_EQ(read.has_value(), c.read) << c.name;
    if (read) {
      EXPECT_EQ(signatureFileText(*read), good) << c.name;
    }
  }
}

class SignatureVerdicts : public ::testing::Test {
 protected:
  void SetUp() override {
    archive = fs::temp_directory_path() / ("quorvane-signature-" + std::to_string(::getpid()) + ".zip");
    std::ofstream(archive, std::ios::binary) << standin::updateArchive();
  }
  void TearDown() override { fs::remove(archive); }
  fs::path archive;
};

TEST_F(SignatureVerdicts, onlyTheMakersSignatureOfTheseBytesIsGood) {
  const std::string& bytes = standin::updateArchive();
  const std::string good = signatureFile(bytes);
  struct Case {
    const char* name;
    std::optional<std::string> file;
    std::string key;
    SignatureVerdict verdict;
  } cases[] = {
      {"good signature", good, makerPublicKey(), SignatureVerdict::Good},
      {"signature of another archive", signatureFile(bytes + "x"), makerPublicKey(), SignatureVerdict::WrongSignature},
      {"signature by another key", signatureFile(bytes, signing::newSecretKey()), makerPublicKey(),
       SignatureVerdict::WrongSignature},
      {"checked against another key", good, standin::demoUpdatePublicKey(), SignatureVerdict::WrongSignature},
      {"truncated signature", good.substr(0, 60), makerPublicKey(), SignatureVerdict::MalformedFile},
      {"non-base64 signature", "<html>404 页面不存在</html>", makerPublicKey(), SignatureVerdict::MalformedFile},
      {"no signature file", std::nullopt, makerPublicKey(), SignatureVerdict::NoSignatureFile},
      {"a signature file of 10 MB", good + std::string(10 << 20, ' '), makerPublicKey(),
       SignatureVerdict::OversizedFile},
      {"no key built in", std::nullopt, "", SignatureVerdict::NoKey},
      {"a built-in key that is no key", good, "not a key", SignatureVerdict::BadKey},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(judgeUpdateSignature(archive.string(), c.file, c.key), c.verdict) << c.name;
  }
  EXPECT_EQ(judgeUpdateSignature(archive.string() + ".gone", good, makerPublicKey()),
            SignatureVerdict::ArchiveUnreadable);
}

TEST_F(SignatureVerdicts, anArchiveChangedAfterSigningIsRefused) {
  const std::string good = signatureFile(standin::updateArchive());
  std::string changed = standin::updateArchive();
  changed[changed.size() / 2] ^= 0x01;
  std::ofstream(archive, std::ios::binary) << changed;
  EXPECT_EQ(judgeUpdateSignature(archive.string(), good, makerPublicKey()), SignatureVerdict::WrongSignature);
  std::ofstream(archive, std::ios::binary) << standin::updateArchive().substr(0, changed.size() - 1);
  EXPECT_EQ(judgeUpdateSignature(archive.string(), good, makerPublicKey()), SignatureVerdict::WrongSignature);
}

TEST(DemoKey, theDemoPresetIsBuiltWithTheStandinSitesKey) {
  const std::string presets = readFile(fs::path(QUORVANE_SOURCE_DIR) / "CMakePresets.json");
  const std::string entry = "\"QUORVANE_UPDATE_PUBLIC_KEY\": \"" + standin::demoUpdatePublicKey() + "\"";
  EXPECT_NE(presets.find(entry), std::string::npos) << "the demo's update would be refused";
}

// The tool a publisher uses, run as a program: a key pair, a signature beside
// the archive, and the program's own check of it.
class SignUpdateTool : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = fs::temp_directory_path() / ("quorvane-sign-update-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    std::ofstream(folder / "m_update.zip", std::ios::binary) << standin::updateArchive();
  }
  void TearDown() override { fs::remove_all(folder); }
  int run(const std::string& arguments) {
    const std::string command =
        std::string(QUORVANE_SIGN_UPDATE) + " " + arguments + " >" + (folder / "out.txt").string() + " 2>&1";
    const int status = std::system(command.c_str());
    output = readFile(folder / "out.txt");
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string path(const char* name) const { return (folder / name).string(); }
  fs::path folder;
  std::string output;
};

TEST_F(SignUpdateTool, keygenSignAndVerifyAsTheProgramWill) {
  ASSERT_EQ(run("keygen " + path("maker.key")), 0) << output;
  EXPECT_EQ(fs::status(folder / "maker.key").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write)
      << "the private key is readable by its owner only";
  const std::optional<signing::SecretKey> key = signing::readSecretKeyFile(readFile(folder / "maker.key"));
  ASSERT_TRUE(key);
  const std::string publicKey = publicKeyText(signing::publicKeyOf(*key));
  EXPECT_NE(output.find("-DQUORVANE_UPDATE_PUBLIC_KEY=" + publicKey), std::string::npos) << output;

  const std::string keyFileBefore = readFile(folder / "maker.key");
  EXPECT_NE(run("keygen " + path("maker.key")), 0) << "an existing key is never overwritten";
  EXPECT_EQ(readFile(folder / "maker.key"), keyFileBefore);

  ASSERT_EQ(run("sign " + path("maker.key") + " " + path("m_update.zip")), 0) << output;
  EXPECT_EQ(judgeUpdateSignature(path("m_update.zip"), readFile(folder / "m_update.zip.sig"), publicKey),
            SignatureVerdict::Good);
  EXPECT_EQ(run("verify " + publicKey + " " + path("m_update.zip")), 0) << output;
  EXPECT_NE(run("verify " + standin::demoUpdatePublicKey() + " " + path("m_update.zip")), 0) << output;
  EXPECT_NE(output.find("WRONG"), std::string::npos) << output;
}

}  // namespace
}  // namespace quorvane
