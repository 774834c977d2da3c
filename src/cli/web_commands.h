#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <optional>
#include <string>

#include "cli/terminal_output.h"
#include "cli/web_view.h"

namespace quorvane {

// The command line's words in Chinese or English.
using CliWords = std::function<std::string(const char* zh, const char* en)>;

// `web token new NAME [--expires DAYS]`, `web token list`, `web token revoke NAME`.
struct WebTokenCommands {
  CLI::App* web = nullptr;
  CLI::App* create = nullptr;
  CLI::App* list = nullptr;
  CLI::App* revoke = nullptr;
  std::string name;
  int expiresDays = 0;
  bool chosen() const { return web && web->parsed(); }
};
void addWebTokenCommands(CLI::App& app, WebTokenCommands& into, const CliWords& say);
// They read and write only the token file: they work while a monitor holds the data folder.
int runWebTokenCommand(TerminalOutput& out, const WebTokenCommands& command);

// `monitor --listen [ADDRESS:]PORT [--tls-cert FILE --tls-key FILE]`.
struct WebMonitorFlags {
  std::string listen, tlsCert, tlsKey;
};
void addWebMonitorFlags(CLI::App& monitor, WebMonitorFlags& into, const CliWords& say);
// Nothing when --listen was not given (checked by the parser already).
std::optional<WebViewOptions> webViewOptionsOf(const WebMonitorFlags& flags);

}  // namespace quorvane
