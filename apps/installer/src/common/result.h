// The result of a step that can fail with an InstallError.
#pragma once

#include <utility>
#include <variant>

#include "install_error.h"

namespace vorly_installer {

template <class T> class [[nodiscard]] Result {
public:
  Result(T value) : value_(std::in_place_index<0>, std::move(value)) {}
  Result(InstallError error) : value_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return value_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(value_); }
  const T& value() const { return std::get<0>(value_); }
  const InstallError& error() const { return std::get<1>(value_); }
  InstallError take_error() { return std::move(std::get<1>(value_)); }

private:
  std::variant<T, InstallError> value_;
};

// Success without a value.
struct Done {};
using Status = Result<Done>;
inline Status success() { return Done{}; }

} // namespace vorly_installer
