// The token file and the sessions file as anyone with a text editor might
// leave them: a file that is read gives back exactly what it held when written
// again, every token in it has a name the commands accept, and no session
// outlasts its lifetime or the bound on their number.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "cli/web_sessions.h"
#include "cli/web_tokens.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const quorvane::WebSessionTable sessions = quorvane::parseSessionFile(text);
  if (sessions.size() > quorvane::WebSessions::kMaxSessions) std::abort();
  for (const auto& [key, s] : sessions) {
    if (s.ends < s.created || s.ends - s.created > quorvane::WebSessions::kLifetimeMs) std::abort();
  }
  if (quorvane::parseSessionFile(quorvane::sessionFileText(sessions)) != sessions) std::abort();

  const auto tokens = quorvane::parseTokenFile(text);
  if (!tokens) return 0;
  for (const quorvane::WebToken& t : *tokens) {
    if (!quorvane::tokenNameProblem(t.name).empty()) std::abort();
  }
  if (quorvane::parseTokenFile(quorvane::tokenFileText(*tokens)) != tokens) std::abort();
  return 0;
}
