// The downloaded archive as a file in the temporary folder, for the installation step to unpack.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"
#include "release/temporary_folder.h"

namespace vorly_installer {

inline constexpr const char* ARCHIVE_NAME = "universal.app.tar.gz";

// "<folder>/Vorly_<version>_universal.app.tar.gz", where the version keeps only ASCII letters,
// digits, "-" and ".", so the name never holds a path separator. Cannot fail.
std::string archive_path(const TemporaryFolder& folder, std::string_view version);

// Writes `bytes` to `path` as a fresh file that only this user can change: a leftover regular
// file or symbolic link of the user's own at `path` is removed first, then the file is created
// exclusively (mode 0600, never through a link, closed on exec). Anything else at `path` (another
// user's file or link, a FIFO, a folder) is left alone and the save fails with "File exists".
// Blocks the calling thread until everything is written. On failure returns `Save` with the
// error's description ("<system message> (os error N)", or "failed to write whole buffer" when a
// write makes no progress) and leaves whatever was written.
Status save_archive(const std::string& path, std::string_view bytes);

} // namespace vorly_installer
