#include "bundle_swap.h"

#include <cerrno>

#include "common/paths.h"
#include "install_step.h"

namespace vorly_installer {

SwapOutcome swap_bundle(const std::string& new_bundle, const std::string& target,
                        const std::string& parked, const RenameFunction& rename) {
  if (path_exists(target) && rename(target.c_str(), parked.c_str()) != 0)
    return {save_error(errno)};
  if (rename(new_bundle.c_str(), target.c_str()) == 0) return {success()};
  InstallError failed_move = save_error(errno);
  bool stranded = path_exists(parked) && rename(parked.c_str(), target.c_str()) != 0;
  return {std::move(failed_move), stranded};
}

} // namespace vorly_installer
