// The system tools the program runs, by absolute path.
#pragma once

#include <string>

namespace vorly_installer {

struct Tools {
  std::string tar;
  std::string pgrep;
  std::string ps;
  std::string kill;
  std::string open;
};

} // namespace vorly_installer
