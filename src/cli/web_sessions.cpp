#include "cli/web_sessions.h"

#include <algorithm>

#include "cli/web_request.h"
#include "core/plain_files.h"

namespace quorvane {
namespace {

constexpr std::string_view kSessionPrefix = "qs_";
constexpr std::string_view kHeader = "# Quorvane 网页会话：会话哈希\t令牌哈希\t开始时间\t结束时间（毫秒）\n";

}  // namespace

std::string newSessionText() { return randomKeyText(kSessionPrefix); }

WebSessionTable parseSessionFile(std::string_view text) {
  WebSessionTable sessions;
  for (const AccessFileLine& line : accessFileLines(text)) {
    if (sessions.size() >= WebSessions::kMaxSessions) break;
    if (line.fields.size() != 4) continue;
    const auto key = tokenHashFromHex(line.fields[0]);
    const auto token = tokenHashFromHex(line.fields[1]);
    const auto created = epochMsFromText(line.fields[2]);
    const auto ends = epochMsFromText(line.fields[3]);
    if (!key || !token || !created || !ends || *ends < *created || *ends - *created > WebSessions::kLifetimeMs) {
      continue;
    }
    sessions[*key] = {*token, *created, *ends};
  }
  return sessions;
}

std::string sessionFileText(const WebSessionTable& sessions) {
  std::string text(kHeader);
  for (const auto& [key, s] : sessions) {
    text += tokenHashHex(key) + "\t" + tokenHashHex(s.token) + "\t" + std::to_string(s.created) + "\t" +
            std::to_string(s.ends) + "\n";
  }
  return text;
}

WebSessions::WebSessions(std::filesystem::path file, WebTokenChecker& tokens)
    : m_file(std::move(file)), m_tokens(tokens) {
  if (const AccessFileText read = readAccessFile(m_file, "会话文件"); read.text)
    m_sessions = parseSessionFile(*read.text);
}

WebSessions::Opened WebSessions::open(const TokenHash& token, EpochMs now) {
  Opened opened{newSessionText(), now + kLifetimeMs};
  if (opened.value.empty()) return {};
  std::lock_guard lock(m_mutex);
  // Those that ended go first, their tokens each looked up once.
  std::map<TokenHash, bool> live;
  std::erase_if(m_sessions, [&](const auto& s) {
    const auto [known, fresh] = live.try_emplace(s.second.token);
    if (fresh) known->second = m_tokens.checkHash(s.second.token, now) == WebTokenChecker::Verdict::Valid;
    return s.second.ends <= now || !known->second;
  });
  const auto mine =
      std::count_if(m_sessions.begin(), m_sessions.end(), [&](const auto& s) { return s.second.token == token; });
  if (static_cast<std::size_t>(mine) >= kMaxPerToken) dropOldest(&token);
  if (m_sessions.size() >= kMaxSessions) dropOldest(nullptr);
  m_sessions[tokenHash(opened.value)] = {token, now, opened.ends};
  replaceFileWhole(m_file, sessionFileText(m_sessions), 0600);
  return opened;
}

bool WebSessions::admits(std::string_view value, EpochMs now) {
  if (!value.starts_with(kSessionPrefix) || !looksLikeToken(value)) return false;
  std::lock_guard lock(m_mutex);
  const auto found = m_sessions.find(tokenHash(value));
  if (found == m_sessions.end()) return false;
  if (found->second.ends > now && m_tokens.checkHash(found->second.token, now) == WebTokenChecker::Verdict::Valid) {
    return true;
  }
  m_sessions.erase(found);
  return false;
}

void WebSessions::dropOldest(const TokenHash* ofToken) {
  auto oldest = m_sessions.end();
  for (auto s = m_sessions.begin(); s != m_sessions.end(); ++s) {
    if (ofToken && s->second.token != *ofToken) continue;
    if (oldest == m_sessions.end() || s->second.created < oldest->second.created) oldest = s;
  }
  if (oldest != m_sessions.end()) m_sessions.erase(oldest);
}

}  // namespace quorvane
