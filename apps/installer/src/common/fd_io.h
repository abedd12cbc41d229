// Whole reads and writes on a file descriptor, repeating what a signal interrupted.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace vorly_installer {

// Writes all of `bytes` to `fd` in calls of at most 2^31 - 1 bytes, repeating a call that a
// signal interrupted and going on where a short one stopped. On failure returns `Save` with the
// error's description ("<system message> (os error N)", or "failed to write whole buffer" when a
// write makes no progress) and leaves whatever was written.
Status write_whole(int fd, std::string_view bytes);

// Everything `fd` gives up to its end, when that is at most `limit` bytes; none when a read fails
// or there is more. No more than `limit` + 1 bytes are read, however much there is.
std::optional<std::string> read_up_to(int fd, std::size_t limit);

} // namespace vorly_installer
