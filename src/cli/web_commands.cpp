#include "cli/web_commands.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "cli/cli_folder.h"
#include "cli/terminal_text.h"
#include "cli/web_tokens.h"
#include "core/clock.h"
#include "core/user_folders.h"
#include "monitor/status_text.h"

namespace quorvane {
namespace {

constexpr std::int64_t kDayMs = 24LL * 3600 * 1000;

std::string timeText(EpochMs at) { return Text_DateTime(fromEpochMs(at)); }

// That the token file's mode was narrowed to the owner's, when it was.
void tellMended(TerminalOutput& out, const std::string& notice) {
  if (!notice.empty()) out.messageBox(notice, kProblemWarns, "提示");
}

int makeToken(TerminalOutput& out, const WebTokenCommands& c) {
  if (const std::string why = tokenNameProblem(c.name); !why.empty()) {
    out.messageBox(why, kProblemWarns, "提示");
    return kExitFailed;
  }
  const EpochMs now = toEpochMs(clockNow());
  const std::string token = newTokenText();
  if (token.empty()) {
    out.messageBox("生成不了随机的令牌（系统的随机数用不了）。", kProblemWarns, "提示");
    return kExitFailed;
  }
  WebToken made{c.name, tokenHash(token), now, std::nullopt};
  if (c.expiresDays > 0) made.expires = now + c.expiresDays * kDayMs;
  bool taken = false;
  std::string problem, notice;
  const bool written =
      WebTokenFile(userDataFolder())
          .update(
              [&](std::vector<WebToken>& tokens) {
                taken = std::any_of(tokens.begin(), tokens.end(), [&](const WebToken& t) { return t.name == c.name; });
                if (taken) return false;
                tokens.push_back(made);
                return true;
              },
              &problem, &notice);
  tellMended(out, notice);
  if (!written) {
    out.messageBox(problem, kProblemWarns, "提示");
    return kExitFailed;
  }
  if (taken) {
    out.messageBox("已经有叫“" + c.name + "”的令牌了：换个名字，或先用 quorvane-cli web token revoke 撤销它。",
                   kProblemWarns, "提示");
    return kExitFailed;
  }
  const std::optional<std::string> address = readWebAddress(userDataFolder());
  const std::string link = (address ? *address : std::string("http://这台电脑的地址:端口")) + "/?token=" + token;
  if (out.style() == OutputStyle::Json) {
    nlohmann::json line{{"name", c.name}, {"token", token}, {"link", link}, {"created_ms", now}};
    line["expires_ms"] = made.expires ? nlohmann::json(*made.expires) : nlohmann::json(nullptr);
    out.say(jsonLine(line));
    return 0;
  }
  out.say("令牌“" + c.name + "”（只显示这一次，请马上保存）：" + token);
  out.say("在手机上打开：" + link);
  if (!address) {
    out.say(
        "（网页查看没有在运行，或者上次没能打开：用 quorvane-cli monitor --listen 端口 "
        "启动后，把上面的地址换成它说的地址）");
  }
  out.say(made.expires ? "到期时间：" + timeText(*made.expires) : std::string("不会过期，不用时请撤销。"));
  return 0;
}

int listTokens(TerminalOutput& out) {
  std::string problem, notice;
  const std::optional<std::vector<WebToken>> tokens = WebTokenFile(userDataFolder()).load(&problem, &notice);
  tellMended(out, notice);
  if (!tokens) {
    out.messageBox(problem, kProblemWarns, "提示");
    return kExitFailed;
  }
  const EpochMs now = toEpochMs(clockNow());
  if (out.style() == OutputStyle::Json) {
    nlohmann::json list = nlohmann::json::array();
    for (const WebToken& t : *tokens) {
      list.push_back({{"name", t.name},
                      {"created_ms", t.created},
                      {"expires_ms", t.expires ? nlohmann::json(*t.expires) : nlohmann::json(nullptr)},
                      {"expired", t.expires && *t.expires <= now}});
    }
    out.say(jsonLine(list));
    return 0;
  }
  if (tokens->empty()) {
    out.say("还没有令牌：用 quorvane-cli web token new 名字 生成一个。");
    return 0;
  }
  for (const WebToken& t : *tokens) {
    const bool expired = t.expires && *t.expires <= now;
    out.say(t.name + "\t创建于 " + timeText(t.created) + "\t" +
            (t.expires ? (expired ? "已过期 " : "到期 ") + timeText(*t.expires) : std::string("不过期")));
  }
  return 0;
}

int revokeToken(TerminalOutput& out, const std::string& name) {
  bool found = false;
  std::string problem, notice;
  const bool written = WebTokenFile(userDataFolder())
                           .update(
                               [&](std::vector<WebToken>& tokens) {
                                 const auto at = std::find_if(tokens.begin(), tokens.end(),
                                                              [&](const WebToken& t) { return t.name == name; });
                                 found = at != tokens.end();
                                 if (found) tokens.erase(at);
                                 return found;
                               },
                               &problem, &notice);
  tellMended(out, notice);
  if (!written) {
    out.messageBox(problem, kProblemWarns, "提示");
    return kExitFailed;
  }
  if (!found) {
    out.messageBox("没有叫“" + name + "”的令牌（quorvane-cli web token list 列出所有令牌）。", kProblemWarns, "提示");
    return kExitFailed;
  }
  out.say("已撤销令牌“" + name + "”：正在运行的监测马上不再接受它。");
  return 0;
}

}  // namespace

void addWebTokenCommands(CLI::App& app, WebTokenCommands& into, const CliWords& say) {
  into.web = app.add_subcommand("web", say("网页查看：管理访问令牌", "The web view: its access tokens"));
  into.web->require_subcommand(1);
  CLI::App* token = into.web->add_subcommand("token", say("访问令牌", "Access tokens"));
  token->require_subcommand(1);
  into.create = token->add_subcommand("new", say("生成一个令牌，只显示这一次，并给出手机上打开的链接",
                                                 "Make a token, shown once, with a link for the phone"));
  into.create->add_option("name", into.name, say("令牌的名字（如 我的手机）", "The token's name (say, my phone)"))
      ->required();
  into.create
      ->add_option("--expires", into.expiresDays,
                   say("多少天后过期（不写就不过期）", "Days until it expires (never when not given)"))
      ->check(CLI::Range(1, kMaxTokenDays));
  into.list =
      token->add_subcommand("list", say("列出令牌（不显示令牌本身）", "List the tokens (never the tokens themselves)"));
  into.revoke = token->add_subcommand("revoke", say("撤销一个令牌，马上生效", "Revoke a token, at once"));
  into.revoke->add_option("name", into.name, say("令牌的名字", "The token's name"))->required();
}

int runWebTokenCommand(TerminalOutput& out, const WebTokenCommands& command) {
  if (*command.create) return makeToken(out, command);
  if (*command.list) return listTokens(out);
  if (*command.revoke) return revokeToken(out, command.name);
  return kExitFailed;
}

void addWebMonitorFlags(CLI::App& monitor, WebMonitorFlags& into, const CliWords& say) {
  const CLI::Validator listenForm(
      [](std::string& text) {
        std::string problem;
        return parseListen(text, &problem) ? std::string() : problem;
      },
      "[ADDRESS:]PORT");
  CLI::Option* listen =
      monitor
          .add_option("--listen", into.listen,
                      say("打开网页查看（只读，要令牌）：端口，或 地址:端口；不写地址就只在本机 127.0.0.1",
                          "Serve the read-only web view (tokens needed): PORT, or ADDRESS:PORT; 127.0.0.1 when no "
                          "address is given"))
          ->check(listenForm);
  CLI::Option* cert =
      monitor
          .add_option("--tls-cert", into.tlsCert, say("HTTPS 的证书文件（PEM）", "The HTTPS certificate file (PEM)"))
          ->check(CLI::ExistingFile)
          ->needs(listen);
  CLI::Option* key =
      monitor.add_option("--tls-key", into.tlsKey, say("HTTPS 的私钥文件（PEM）", "The HTTPS private key file (PEM)"))
          ->check(CLI::ExistingFile)
          ->needs(listen);
  cert->needs(key);
  key->needs(cert);
}

std::optional<WebViewOptions> webViewOptionsOf(const WebMonitorFlags& flags) {
  if (flags.listen.empty()) return std::nullopt;
  WebViewOptions options;
  options.listen = *parseListen(flags.listen, nullptr);
  options.tlsCert = flags.tlsCert;
  options.tlsKey = flags.tlsKey;
  return options;
}

}  // namespace quorvane
