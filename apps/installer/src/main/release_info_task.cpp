#include "common/installed_app.h"
#include "common/json_text.h"
#include "common/paths.h"
#include "common/settings.h"
#include "release/fetch_release.h"
#include "release/size_probe.h"
#include "tasks.h"

namespace vorly_installer {
namespace {

// The default for starting at sign-in: on for a first install; for an installed copy, whether
// its launch agent file is there. The installer never writes that file.
bool starts_with_computer(const Settings& config) {
  if (!find_installed_app(config)) return true;
  std::optional<std::string> home = usable_home();
  if (!home) return false;
  return path_exists(
      join_path(join_path(*home, "Library/LaunchAgents"), std::string(APP_NAME) + ".plist"));
}

// {"version":"...","bytes":N|null,"starts_with_computer":true|false}, compact, in this order.
std::string release_info_json(const std::string& version, std::optional<std::uint64_t> bytes,
                              bool starts) {
  std::string out = "{\"version\":";
  append_json_string(out, version);
  out += ",\"bytes\":";
  append_json_number(out, bytes);
  out += ",\"starts_with_computer\":";
  out += starts ? "true" : "false";
  out += '}';
  return out;
}

} // namespace

void release_info_task(const vshell::Invoke& call) {
  std::shared_ptr<Installer> installer = vshell::state_arg<Installer>(call, "state");
  if (!installer) return;
  const Settings& config = installer->settings();
  HttpClient client = http_client(client_setup(config));
  Result<Release> release = fetch_release(client, config);
  if (!release) {
    call.reply.reject_text(user_message(release.error()));
    return;
  }
  std::optional<std::uint64_t> bytes = download_size(client, release.value().url);
  std::string version = release.value().version;
  installer->store_release(std::move(release.value()));
  call.reply.resolve(release_info_json(version, bytes, starts_with_computer(config)));
}

} // namespace vorly_installer
