#include "bundle_swap.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "common/install_error.h"
#include "common/installed_app.h"
#include "platform/platform.h"
#include "staging.h"

namespace vorly_installer {
namespace {

bool exists_at(int folder, const char* name) {
  struct stat info;
  return ::fstatat(folder, name, &info, 0) == 0;
}

} // namespace

FileMoves system_file_moves() {
  return FileMoves{[](int from_folder, const char* from, int to_folder, const char* to) {
                     return ::renameat(from_folder, from, to_folder, to);
                   },
                   platform::exchange_at};
}

SwapOutcome swap_bundle(int staging, int destination, const FileMoves& moves) {
  const std::string bundle = bundle_name();
  const char* name = bundle.c_str();
  if (exists_at(destination, name)) {
    if (moves.exchange(staging, name, destination, name) == 0) return {success()};
    // The failed exchange moved nothing. The renames either do the job (a system or file system
    // without the exchange) or fail on the same cause, and theirs is the error reported.
    if (moves.rename(destination, name, staging, PARKED_NAME) != 0) return {save_error(errno)};
  }
  if (moves.rename(staging, name, destination, name) == 0) return {success()};
  InstallError failed_move = save_error(errno);
  bool stranded =
      exists_at(staging, PARKED_NAME) && moves.rename(staging, PARKED_NAME, destination, name) != 0;
  return {std::move(failed_move), stranded};
}

} // namespace vorly_installer
