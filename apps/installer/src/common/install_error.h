// The one error type of the install flow and the user texts made from it.
#pragma once

#include <string>

namespace vorly_installer {

enum class ErrorKind { Network, NoDownload, Cancelled, BadSignature, StillOpen, Save, Stopped };

struct InstallError {
  ErrorKind kind;
  std::string detail; // only Save and Stopped carry one

  static InstallError network() { return {ErrorKind::Network, {}}; }
  static InstallError no_download() { return {ErrorKind::NoDownload, {}}; }
  static InstallError cancelled() { return {ErrorKind::Cancelled, {}}; }
  static InstallError bad_signature() { return {ErrorKind::BadSignature, {}}; }
  static InstallError still_open() { return {ErrorKind::StillOpen, {}}; }
  static InstallError save(std::string detail) { return {ErrorKind::Save, std::move(detail)}; }
  static InstallError stopped(std::string detail) {
    return {ErrorKind::Stopped, std::move(detail)};
  }

  bool operator==(const InstallError&) const = default;
};

// The sentence the user sees for `error`; the only place these texts are made.
std::string user_message(const InstallError& error);

// The description of a failed system call: the system's message for `error_number`, a blank and
// "(os error N)".
std::string io_error_description(int error_number);

// Save whose detail is the description of the I/O error `error_number`.
InstallError save_error(int error_number);

} // namespace vorly_installer
