// sign_update: makes the key pair update archives are signed with, signs an
// archive, and checks one as the program will. See the README.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "tools/sign_update/update_signer.h"
#include "update/update_signature.h"

namespace {

using namespace quorvane;

int usage() {
  std::fprintf(stderr,
               "usage:\n"
               "  sign_update keygen KEYFILE        make a key pair: the private key goes into KEYFILE\n"
               "                                    (a new file, readable by you only), the public key is printed\n"
               "  sign_update public-key KEYFILE    print the public key of a private key\n"
               "  sign_update sign KEYFILE ARCHIVE  write ARCHIVE.sig, the archive's signature\n"
               "  sign_update verify PUBLICKEY ARCHIVE [SIGFILE]\n"
               "                                    check ARCHIVE against SIGFILE (ARCHIVE.sig) as the program will\n");
  return 2;
}

std::optional<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return bytes.str();
}

bool writeFile(const std::string& path, const std::string& bytes, bool secret) {
  // A private key is written into a new file only, never readable by others.
  const int flags = O_WRONLY | O_CREAT | (secret ? O_EXCL : O_TRUNC);
  const int fd = ::open(path.c_str(), flags, secret ? 0600 : 0644);
  if (fd < 0) return false;
  const bool written = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  return ::close(fd) == 0 && written;
}

std::optional<signing::SecretKey> loadKey(const std::string& path) {
  const std::optional<std::string> text = readFile(path);
  std::optional<signing::SecretKey> key = text ? signing::readSecretKeyFile(*text) : std::nullopt;
  if (!key) std::fprintf(stderr, "%s is not a private key file of sign_update\n", path.c_str());
  return key;
}

void printPublicKey(const signing::SecretKey& key) {
  const std::string text = publicKeyText(signing::publicKeyOf(key));
  std::printf("%s\n\nbuild the program with it:\n  cmake --preset default -DQUORVANE_UPDATE_PUBLIC_KEY=%s\n",
              text.c_str(), text.c_str());
}

const char* verdictText(SignatureVerdict verdict) {
  switch (verdict) {
    case SignatureVerdict::Good:
      return "good: signed by this key";
    case SignatureVerdict::NoKey:
      return "no public key given";
    case SignatureVerdict::BadKey:
      return "the public key is not the base64 of an Ed25519 key";
    case SignatureVerdict::NoSignatureFile:
      return "the signature file cannot be read";
    case SignatureVerdict::OversizedFile:
      return "the signature file is far too large to be one";
    case SignatureVerdict::MalformedFile:
      return "the signature file is not the base64 of one signature";
    case SignatureVerdict::WrongSignature:
      return "WRONG: not this archive's signature by this key";
    case SignatureVerdict::ArchiveUnreadable:
      return "the archive cannot be read";
  }
  return "?";
}

int keygen(const std::string& keyFile) {
  const signing::SecretKey key = signing::newSecretKey();
  if (!writeFile(keyFile, signing::secretKeyFileText(key), true)) {
    std::fprintf(stderr, "cannot create %s (an existing key file is never overwritten): %s\n", keyFile.c_str(),
                 std::strerror(errno));
    return 1;
  }
  std::printf(
      "private key written to %s: keep it secret and safe, updates cannot be signed without it\n\n"
      "public key:\n",
      keyFile.c_str());
  printPublicKey(key);
  return 0;
}

int sign(const std::string& keyFile, const std::string& archivePath) {
  const std::optional<signing::SecretKey> key = loadKey(keyFile);
  if (!key) return 1;
  const std::optional<std::string> archive = readFile(archivePath);
  if (!archive) {
    std::fprintf(stderr, "cannot read %s\n", archivePath.c_str());
    return 1;
  }
  const std::string signaturePath = archivePath + ".sig";
  if (!writeFile(signaturePath, signatureFileText(signing::signArchive(*archive, *key)), false)) {
    std::fprintf(stderr, "cannot write %s: %s\n", signaturePath.c_str(), std::strerror(errno));
    return 1;
  }
  std::printf("%s written: publish it in the same folder as the archive\n", signaturePath.c_str());
  return 0;
}

int verify(const std::string& publicKey, const std::string& archivePath, const std::string& signaturePath) {
  const SignatureVerdict verdict = judgeUpdateSignature(archivePath, readFile(signaturePath), publicKey);
  std::printf("%s\n", verdictText(verdict));
  return verdict == SignatureVerdict::Good ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "keygen" && argc == 3) return keygen(argv[2]);
  if (command == "public-key" && argc == 3) {
    const std::optional<signing::SecretKey> key = loadKey(argv[2]);
    if (!key) return 1;
    printPublicKey(*key);
    return 0;
  }
  if (command == "sign" && argc == 4) return sign(argv[2], argv[3]);
  if (command == "verify" && (argc == 4 || argc == 5)) {
    return verify(argv[2], argv[3], argc == 5 ? argv[4] : std::string(argv[3]) + ".sig");
  }
  return usage();
}
