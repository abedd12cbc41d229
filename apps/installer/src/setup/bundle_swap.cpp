#include "bundle_swap.h"

#include <cerrno>
#include <cstdio>

#include "common/install_error.h"
#include "common/paths.h"
#include "platform/platform.h"

namespace vorly_installer {

FileMoves system_file_moves() {
  return FileMoves{[](const char* from, const char* to) { return ::rename(from, to); },
                   platform::exchange_paths};
}

SwapOutcome swap_bundle(const std::string& new_bundle, const std::string& target,
                        const std::string& parked, const FileMoves& moves) {
  if (path_exists(target)) {
    if (moves.exchange(new_bundle.c_str(), target.c_str()) == 0) return {success()};
    // The failed exchange moved nothing. The renames either do the job (a system or file system
    // without the exchange) or fail on the same cause, and theirs is the error reported.
    if (moves.rename(target.c_str(), parked.c_str()) != 0) return {save_error(errno)};
  }
  if (moves.rename(new_bundle.c_str(), target.c_str()) == 0) return {success()};
  InstallError failed_move = save_error(errno);
  bool stranded = path_exists(parked) && moves.rename(parked.c_str(), target.c_str()) != 0;
  return {std::move(failed_move), stranded};
}

} // namespace vorly_installer
