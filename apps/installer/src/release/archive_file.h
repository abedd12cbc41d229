// The downloaded archive as a file in the temporary folder, for the installation step to unpack.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace vorly_installer {

inline constexpr const char* ARCHIVE_NAME = "universal.app.tar.gz";

// "<temporary folder>/Vorly_<version>_universal.app.tar.gz", where the version keeps only ASCII
// letters, digits, "-" and ".", so the name never holds a path separator. The temporary folder is
// TMPDIR when set (unchanged, even when empty: the path is then the bare name, relative to the
// current folder), else the user's temporary folder as the system reports it, else "/tmp".
// Reads the environment on every call; cannot fail.
std::string archive_path(std::string_view version);

// Writes `bytes` to `path`, creating the file (0666 before the umask) or cutting an existing one
// to length zero (same file, not replaced); symbolic links are followed and the descriptor is
// closed on exec. Blocks the calling thread until everything is written. On failure returns
// `Save` with the error's description ("<system message> (os error N)", or "failed to write
// whole buffer" when a write makes no progress) and leaves whatever was written.
Status save_archive(const std::string& path, std::string_view bytes);

} // namespace vorly_installer
