#pragma once

#include <string>
#include <string_view>

namespace quorvane::standin {

// Who signed the archive the stand-in serves: the demo key, whose public half
// the demo program and the tests are built with, or a key nobody trusts.
enum class ArchiveSigner { DemoKey, OtherKey };

// The demo key's public half in base64, as QUORVANE_UPDATE_PUBLIC_KEY takes it
// (the demo preset in CMakePresets.json carries the same text).
std::string demoUpdatePublicKey();

// The signature file of these bytes, as tools/sign_update writes it.
std::string signatureFileFor(std::string_view archive, ArchiveSigner signer = ArchiveSigner::DemoKey);

}  // namespace quorvane::standin
