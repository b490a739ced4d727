// The one road to the program's web server: a form POST over HTTPS that always carries the
// access token, answered by a JSON object with `respond` and `payload`.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

#include "assets/ui/message-dialog.hpp"

namespace brevalink {

using Json = nlohmann::ordered_json;
using ApiForm = std::unordered_map<std::string, std::string>;

// An answer is small and flat (a version answer is a few hundred bytes, two levels deep):
// a larger body ends the call as soon as it passes the size, and a deeper one is refused
// before any value is built.
inline constexpr std::size_t answer_size_limit = 64 * 1024;
inline constexpr std::size_t answer_nesting_limit = 32;

struct ApiRequest {
  std::string url;
  std::optional<ApiForm> form;  // none: no field besides `token`
  bool show_loading = false;
};

// The server's answer; both members present and not null.
struct ApiReply {
  Json respond;
  Json payload;
};

struct ApiError {
  // The server answered with a `respond` other than "success".
  struct Reply {
    std::string text;  // the text form of `payload`
    ResponseKind kind;
  };
  // No usable answer arrived.
  struct Local {
    std::string text;
  };
  std::variant<Reply, Local> value;

  const Reply* reply() const { return std::get_if<Reply>(&value); }
  const Local* local() const { return std::get_if<Local>(&value); }
};

// Posts the form plus `token` to the url and gives the answer's `payload` on success.
// Blocks the calling thread; call it only from worker threads (the loading window waits
// for the UI thread).
std::expected<Json, ApiError> api_request(std::string url, std::optional<ApiForm> form, bool show_loading);
inline std::expected<Json, ApiError> api_request(ApiRequest request) {
  return api_request(std::move(request.url), std::move(request.form), request.show_loading);
}

// Whether the text can be the server access token: exactly 64 printable ASCII
// characters, no blanks. Any other token fails every request before it is sent.
bool is_access_token(std::string_view token);

// A string without quotes or escapes; any other value as compact JSON ("null", "true", 3).
std::string json_text_form(const Json& value);

// application/x-www-form-urlencoded as the URL Standard serializes it; empty when a value
// cannot be encoded.
std::string encode_form(const ApiForm& form);

}  // namespace brevalink
