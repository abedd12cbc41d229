// The quit channel's port file and the running copy's reply line.
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "reference.h"
#include "setup/quit_channel_text.h"

namespace {

using vorly_fuzz::utf8_valid;
using vorly_fuzz::WHITE_SPACE;

std::optional<std::uint16_t> reference_port(std::string_view content) {
  if (!utf8_valid(content)) return std::nullopt;
  std::optional<std::uint64_t> value =
      vorly_fuzz::decimal_value(vorly_fuzz::strip_white_space(content), 65535);
  if (!value) return std::nullopt;
  return static_cast<std::uint16_t>(*value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  using vorly_installer::is_quit_accepted;
  using vorly_installer::parse_port_file;

  // The input as a port file and as a reply line, against the rules read apart.
  FUZZ_CHECK(parse_port_file(input) == reference_port(input));
  FUZZ_CHECK(is_quit_accepted(input) ==
             (utf8_valid(input) && vorly_fuzz::strip_white_space(input) == "ok"));

  // Built from the input: any port among any white space is read, "ok" among any white space
  // is a yes, and nothing else but white space may stand beside it.
  if (size >= 2) {
    std::string_view before = WHITE_SPACE[data[0] % WHITE_SPACE.size()];
    std::string_view after = WHITE_SPACE[data[1] % WHITE_SPACE.size()];
    std::uint16_t port = static_cast<std::uint16_t>(data[0] << 8 | data[1]);
    std::string sign = size % 2 ? "+" : "";
    FUZZ_CHECK(parse_port_file(std::string(before) + sign + std::to_string(port) +
                               std::string(after)) == port);
    FUZZ_CHECK(is_quit_accepted(std::string(before) + "ok" + std::string(after)));
    std::string rest(input.substr(2));
    if (!vorly_fuzz::strip_white_space(rest).empty())
      FUZZ_CHECK(!is_quit_accepted("ok" + rest) && !is_quit_accepted(rest + "ok"));
  }
  return 0;
}
