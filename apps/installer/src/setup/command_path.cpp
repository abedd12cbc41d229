/*
 * Compares command paths in one normalized form: UTF-8 decoded lossily, slashes turned into
 * backslashes, then lower-cased. command_path_forms gives the form of a path as given and, when it
 * differs, the form of its resolved real path. lists_executable matches a listed path against
 * those forms, first as written and then resolved when it is absolute.
 */
#include "command_path.h"

#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>

#include "common/unicode_text.h"

namespace vorly_installer {
namespace {

struct FreeDeleter {
  void operator()(char* text) const { std::free(text); }
};

// `path` with its links, "." and ".." resolved; none when it names nothing that exists.
std::optional<std::string> resolved(std::string_view path) {
  // An embedded NUL would cut short the C string that realpath receives, so such paths are
  // refused.
  if (path.empty() || path.find('\0') != std::string_view::npos) return std::nullopt;
  std::unique_ptr<char, FreeDeleter> real(::realpath(std::string(path).c_str(), nullptr));
  if (!real) return std::nullopt;
  return std::string(real.get());
}

} // namespace

std::string normalize_command_path(std::string_view bytes) {
  std::string text = decode_utf8_lossy(bytes);
  std::replace(text.begin(), text.end(), '/', '\\');
  return to_lower_case(text);
}

std::vector<std::string> command_path_forms(std::string_view path) {
  std::vector<std::string> forms{normalize_command_path(path)};
  if (std::optional<std::string> real = resolved(path)) {
    std::string form = normalize_command_path(*real);
    if (form != forms.front()) forms.push_back(std::move(form));
  }
  return forms;
}

bool lists_executable(std::string_view listed, const std::vector<std::string>& forms) {
  auto known = [&](std::string_view path) {
    return std::find(forms.begin(), forms.end(), normalize_command_path(path)) != forms.end();
  };
  if (known(listed)) return true;
  // A relative listed path is not resolved, because realpath would resolve it from the current
  // folder.
  if (!listed.starts_with('/')) return false;
  std::optional<std::string> real = resolved(listed);
  return real && known(*real);
}

} // namespace vorly_installer
