/*
 * Holds the shell's process-wide core: fatal error reporting, a per-type state registry behind a
 * mutex, and the handles programs are given. AppHandle forwards events and exit requests to the
 * core's backend, and gives false or does nothing when there is no core or backend. Reply wraps a
 * shared record so that only the first answer reaches its sink, and the record's destructor
 * rejects a call left unanswered. bool_arg and the text helpers build the messages for bad
 * arguments, and dispatch rejects what the handler declines. Builder fills the core before it is
 * read.
 */
#include "vshell/app.h"

#include <cxxabi.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>

#include "backend.h"

namespace vshell {

void report_fatal(std::string_view message) {
  char name[32] = "<unnamed>";
  // When pthread_getname_np fails the buffer keeps "<unnamed>", so the report always names
  // something.
  pthread_getname_np(pthread_self(), name, sizeof name);
  (void)std::fprintf(stderr, "thread '%s' ended with a fatal error: %.*s\n", name,
                     static_cast<int>(message.size()), message.data());
  (void)std::fflush(stderr);
}

void fatal(std::string_view message) {
  report_fatal(message);
  // _Exit ends the process at once, without atexit handlers or static destructors, which is why
  // stderr is flushed just before.
  std::_Exit(101);
}

namespace {
// The full name of a type as the compiler spells it, e.g. "ns::Type".
std::string type_name(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  // A nonzero status or a null result falls back to the mangled name.
  return status == 0 && demangled ? std::string(demangled.get()) : std::string(type.name());
}
} // namespace

void StateStore::put(const std::type_info& type, std::shared_ptr<void> value) {
  std::lock_guard lock(mutex_);
  // emplace leaves the map unchanged when the type is already a key, so a second registration ends
  // the process instead of replacing the first value.
  if (!values_.emplace(type, std::move(value)).second)
    fatal("state for type '" + type_name(type) + "' is already being managed");
}

std::shared_ptr<void> StateStore::get(std::type_index type) const {
  std::lock_guard lock(mutex_);
  auto found = values_.find(type);
  // An unregistered type gives an empty pointer, not an error.
  return found == values_.end() ? nullptr : found->second;
}

std::shared_ptr<void> AppHandle::state_of(std::type_index type) const {
  return core_ ? core_->states.get(type) : nullptr;
}

namespace {
// Event names are kept to a plain alphabet so that they are safe wherever the page uses them.
bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}
} // namespace

bool AppHandle::emit(std::string_view event, std::string payload_json) const {
  if (!valid_event_name(event) || !core_ || !core_->backend) return false;
  return core_->backend->emit(event, std::move(payload_json));
}

void AppHandle::exit(int code) const {
  if (core_ && core_->backend) core_->backend->request_exit(code);
}

Reply::Reply(std::shared_ptr<ReplySink> sink) : shared_(std::make_shared<Shared>()) {
  shared_->sink = std::move(sink);
}

void Reply::answer(bool ok, std::string json_text) const {
  // exchange sets done and returns its old value atomically, so of two answers, even from
  // different threads, only the first reaches the sink.
  if (shared_->done.exchange(true)) return;
  shared_->sink->send(ok, std::move(json_text));
}

Reply::Shared::~Shared() {
  // Runs when the last Reply sharing this record goes; an unanswered call is then rejected with
  // UNANSWERED_TEXT, so the page's promise does not stay pending.
  if (done.exchange(true)) return;
  try {
    sink->send(false, Json(std::string(UNANSWERED_TEXT)).dump());
  } catch (...) {
    // A destructor must not throw; a sink that cannot send has no page to tell.
  }
}

void Reply::reject_text(std::string_view text) const {
  // The replace handler turns invalid UTF-8 into replacement characters instead of letting dump
  // throw.
  reject(Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace));
}

namespace {
std::string describe_value(const Json& value) {
  switch (value.type()) {
  case Json::value_t::null: return "null";
  case Json::value_t::boolean: return "boolean `" + value.dump() + "`";
  case Json::value_t::string:
    return "string " + value.dump(-1, ' ', false, Json::error_handler_t::replace);
  case Json::value_t::array: return "sequence";
  case Json::value_t::object: return "map";
  // Signed, unsigned and floating values land here, e.g. 3 is described as "number 3".
  default: return "number " + value.dump();
  }
}
} // namespace

std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(reason);
}

std::optional<bool> bool_arg(const Invoke& call, std::string_view key, std::string& error) {
  auto fail = [&](const std::string& reason) {
    error = invalid_args_text(key, call.command, reason);
    return std::nullopt;
  };
  const Json* args = std::get_if<Json>(&call.args);
  // Raw byte arguments have no keys, so no key can be found in them.
  if (!args) return fail("expected a JSON object of arguments, got raw bytes");
  // Arguments that are not an object get the same message as an absent key.
  if (!args->is_object())
    return fail("command " + call.command + " missing required key " + std::string(key));
  auto found = args->find(key);
  if (found == args->end())
    return fail("command " + call.command + " missing required key " + std::string(key));
  if (!found->is_boolean())
    return fail("invalid type: " + describe_value(*found) + ", expected a boolean");
  return found->get<bool>();
}

std::string missing_state_text(std::string_view parameter, std::string_view command) {
  return "state not managed for field `" + std::string(parameter) + "` on command `" +
         std::string(command) + "`; it must be managed before the command is used";
}

void dispatch(const CommandHandler& handler, Invoke call) {
  // An empty handler, or one that returns false, counts as declining.
  if (handler && handler(call)) return;
  call.reply.reject_text("Command " + call.command + " not found");
}

Builder::Builder() : core_(std::make_shared<AppCore>()) {}

Builder& Builder::manage_state(const std::type_info& type, std::shared_ptr<void> value) {
  core_->states.put(type, std::move(value));
  return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) {
  core_->handler = std::move(handler);
  return *this;
}

} // namespace vshell
