// tonehall: the music library server. Reads the configuration, builds the service and serves
// HTTP until the process is killed. Every start-up failure is one log line and exit status 1.

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "api/api.h"
#include "core/config.h"
#include "core/log.h"
#include "http/server.h"

namespace {

constexpr const char* kUsage =
    "Usage of tonehall:\n"
    "  -config string\n"
    "    \tbackend config file path (default \"config.json\")\n";

[[noreturn]] void Fatal(std::string_view text) {
  core::Log(text);
  std::_Exit(1);
}

[[noreturn]] void UsageError(const std::string& message) {
  std::fprintf(stderr, "%s\n%s", message.c_str(), kUsage);
  std::exit(2);
}

// Parses the command line: one option "config" written -config path, -config=path, or with two
// hyphens; -h/-help print the usage and exit 0; any other option exits 2. Arguments after the
// options are ignored.
std::string ParseCommandLine(int argc, char** argv) {
  std::string config_path = "config.json";
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.size() < 2 || arg[0] != '-') break;  // first non-option ends the options
    size_t dashes = arg[1] == '-' ? 2 : 1;
    if (dashes == 2 && arg.size() == 2) break;  // "--" ends the options
    std::string_view name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      UsageError("bad flag syntax: " + std::string(arg));
    }
    std::optional<std::string_view> value;
    if (size_t eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    if (name == "h" || name == "help") {
      std::fputs(kUsage, stderr);
      std::exit(0);
    }
    if (name != "config") UsageError("flag provided but not defined: -" + std::string(name));
    if (!value) {
      if (i + 1 >= argc) UsageError("flag needs an argument: -config");
      value = argv[++i];
    }
    config_path = std::string(*value);
  }
  return config_path;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string config_path = ParseCommandLine(argc, argv);
  core::Result<core::Config> config = core::LoadConfig(config_path);
  if (!config.ok()) Fatal(config.outcome().text());
  if (core::Outcome s = core::CheckConfig(*config); !s.ok()) Fatal(s.text());

  core::Result<std::unique_ptr<api::API>> service = api::API::Create(*config);
  if (!service.ok()) Fatal(service.outcome().text());
  api::API& api = **service;  // lives until the process ends

  httpd::Server server(api.TopLevelHandler());
  core::Log("Starting", config->api.database_name, config->api.addr);
  if (core::Outcome s = server.Listen(config->api.addr); !s.ok()) Fatal(s.text());
  core::Outcome s = server.Serve();
  Fatal(s.text());
}
