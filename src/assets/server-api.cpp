/*
 * Sends the program's one kind of server request. api_request checks the token, adds it to the
 * form, encodes the form and hands it to post_form, which runs one libcurl transfer. The
 * transfer's callbacks share an Exchange: on_header notes the final head and stops on a non-2xx
 * status, on_body caps the body, and on_progress applies the two 30-second budgets. The answer is
 * then decoded to UTF-8, screened for nesting depth, parsed and split into respond and payload; a
 * respond other than success becomes an ApiError::Reply.
 */
#include "assets/server-api.hpp"

#include <fmt/format.h>
#include <unicode/ucnv.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "assets/store/configuration.hpp"
#include "assets/ui/loading-window.hpp"
#include "lib/https-client.hpp"
#include "lib/process-flags.hpp"

namespace brevalink {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto head_time_out = std::chrono::seconds(30);  // until the answer's head
constexpr auto body_time_out = std::chrono::seconds(30);  // from the head to the body's end

ApiError local(std::string text) { return ApiError{ApiError::Local{std::move(text)}}; }

// Closes the loading window however the call ends.
class LoadingWindow {
 public:
  // opened_ stays empty when show is false, and then the destructor has nothing to close.
  explicit LoadingWindow(bool show) {
    if (show) opened_ = call_on_ui_thread(&loading_window_ui, std::nullopt);
  }
  ~LoadingWindow() {
    if (opened_) close_loading_window(std::move(opened_));
  }
  // Copying is deleted so the window is closed by exactly one destructor.
  LoadingWindow(const LoadingWindow&) = delete;
  LoadingWindow& operator=(const LoadingWindow&) = delete;

 private:
  std::optional<UiValue> opened_;
};

struct Exchange {
  CURL* handle = nullptr;
  Clock::time_point started = Clock::now();
  Clock::time_point head_at{};
  bool head_done = false;
  FinalHead final_head{false};  // a redirect is an answer of its own
  bool bad_status = false;
  bool timed_out = false;
  bool too_large = false;
  std::string content_type;
  std::string body;
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& x = *static_cast<Exchange*>(user);
  const size_t bytes = size * count;
  long status = 0;
  // head_done stops further head checks once the final head is seen, and head_at starts the body's
  // 30-second budget.
  if (!x.head_done && x.final_head.complete(x.handle, std::string_view(data, bytes), status)) {
    x.head_done = true;
    x.head_at = Clock::now();
    if (status < 200 || status > 299) {
      x.bad_status = true;
      // Answering fewer bytes than given makes libcurl abort the transfer; post_form checks
      // bad_status before the result code, so the status is what gets reported.
      return 0;  // the body is not read
    }
  }
  return bytes;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& x = *static_cast<Exchange*>(user);
  const size_t bytes = size * count;
  // Subtracting instead of adding cannot overflow, because a chunk that would pass the limit is
  // refused, so body.size() never exceeds it. Example: with 65000 bytes held, a 600-byte chunk
  // exceeds the 536 left and sets too_large.
  if (bytes > answer_size_limit - x.body.size()) {
    x.too_large = true;
    return 0;  // ends the transfer: nothing more is read
  }
  x.body.append(data, bytes);
  return bytes;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& x = *static_cast<Exchange*>(user);
  const auto now = Clock::now();
  // Before the final head the clock runs from the start of the call, afterwards from head_at; a
  // nonzero answer makes libcurl abort the transfer.
  x.timed_out = x.head_done ? now - x.head_at > body_time_out : now - x.started > head_time_out;
  return x.timed_out ? 1 : 0;
}

// A lower-cased copy of the same length finds "charset=" in any case, and the name is cut from the
// original at that offset up to ';', with blanks and quotes trimmed. Example: text/html;
// Charset="ISO-8859-1" gives ISO-8859-1.
std::string charset_of(std::string_view content_type) {
  std::string lower;
  for (char c : content_type) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const auto at = lower.find("charset=");
  if (at == std::string::npos) return "";
  std::string name(content_type.substr(at + 8));
  name = name.substr(0, name.find(';'));
  while (!name.empty() && (name.back() == ' ' || name.back() == '"')) name.pop_back();
  while (!name.empty() && (name.front() == ' ' || name.front() == '"')) name.erase(0, 1);
  return name;
}

// The body as UTF-8; an unknown charset is read as UTF-8.
std::string decode_text(std::string body, const std::string& charset) {
  // ucnv_compareNames ignores case and punctuation, so "utf8" also skips conversion.
  if (charset.empty() || ucnv_compareNames(charset.c_str(), "UTF-8") == 0 || body.empty()) return body;
  UErrorCode status = U_ZERO_ERROR;
  // The first call, with a null zero-size target, only measures: ICU reports
  // U_BUFFER_OVERFLOW_ERROR together with the length needed.
  const int32_t needed = ucnv_convert("UTF-8", charset.c_str(), nullptr, 0, body.data(),
                                      static_cast<int32_t>(body.size()), &status);
  // Any other failure, such as an unknown charset name, keeps the body as received.
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return body;
  std::string text(static_cast<std::size_t>(needed), '\0');
  status = U_ZERO_ERROR;
  ucnv_convert("UTF-8", charset.c_str(), text.data(), needed, body.data(), static_cast<int32_t>(body.size()),
               &status);
  return U_FAILURE(status) ? body : text;
}

// Reads the structure only, building no value, and stops at the first container that lies
// deeper than the limit; a syntax error is left to the parse that follows.
class NestingCheck final : public nlohmann::json_sax<Json> {
 public:
  bool too_deep() const { return too_deep_; }

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool key(string_t&) override { return true; }
  bool start_object(std::size_t) override { return enter(); }
  bool end_object() override { return leave(); }
  bool start_array(std::size_t) override { return enter(); }
  bool end_array() override { return leave(); }
  // Returning false ends the scan with too_deep still false, so the syntax error surfaces from
  // Json::parse below.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  bool enter() {
    // Example: with a limit of 32, the 33rd nested open container sets too_deep_, and returning
    // false stops the scan there.
    too_deep_ = ++depth_ > answer_nesting_limit;
    return !too_deep_;
  }
  bool leave() {
    --depth_;
    return true;
  }
  std::size_t depth_ = 0;
  bool too_deep_ = false;
};

std::string failure_text(CURLcode rc, const char* detail) {
  // The error buffer holds libcurl's specific message when it wrote one; otherwise the generic
  // text for the code is used.
  return detail[0] != '\0' ? std::string(detail) : std::string(curl_easy_strerror(rc));
}

std::expected<Json, ApiError> post_form(const std::string& url, const std::string& body) {
  auto client = make_https_client(configuration().server_ca_file);
  if (!client) return std::unexpected(local(fmt::format("Api process error: {}", client.error())));
  CURL* h = client->get();
  Exchange x;
  x.handle = h;
  // Zero-filled so failure_text finds an empty message when libcurl wrote none.
  char detail[CURL_ERROR_SIZE] = {};
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(
      curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded; charset=UTF-8"),
      &curl_slist_free_all);
  // The form carries the access token: it goes to this address and nowhere else, so a
  // redirect is not followed (libcurl would post the form again to wherever it points).
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  // libcurl does not copy POSTFIELDS, so body must live until curl_easy_perform returns; it is the
  // caller's string, which does.
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, detail);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &x);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &x);
  // libcurl leaves progress callbacks off by default; turning them on is what lets on_progress
  // enforce the time limits.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &x);

  const CURLcode rc = curl_easy_perform(h);
  // The callback flags are checked before rc because an abort from a callback also makes rc fail,
  // and the flag names the real cause.
  if (x.bad_status) return std::unexpected(local("Api Result error"));
  if (x.too_large)
    return std::unexpected(
        local(fmt::format("Api access error: the answer is larger than {} bytes", answer_size_limit)));
  if (rc != CURLE_OK) {
    const std::string why = x.timed_out ? std::string("operation timed out") : failure_text(rc, detail);
    // "access" when the head had arrived and "request" when it had not, so the text tells whether
    // the server answered at all.
    if (x.head_done) return std::unexpected(local(fmt::format("Api access error: {}", why)));
    return std::unexpected(local(fmt::format("Api request error: {}", why)));
  }
  char* content_type = nullptr;
  curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &content_type);
  const std::string text = decode_text(std::move(x.body), charset_of(content_type ? content_type : ""));

  NestingCheck nesting;
  // The depth screen runs first so that a deeply nested text is refused before Json::parse builds
  // any value.
  Json::sax_parse(text, &nesting);
  if (nesting.too_deep())
    return std::unexpected(
        local(fmt::format("Data decode error: the answer is nested deeper than {} levels", answer_nesting_limit)));
  Json answer;
  try {
    answer = Json::parse(text);
  } catch (const Json::exception& error) {
    return std::unexpected(local(fmt::format("Data decode error: {}", error.what())));
  }
  const bool shaped = answer.is_object() && answer.contains("respond") && answer.contains("payload") &&
                      !answer["respond"].is_null() && !answer["payload"].is_null();
  if (!shaped) return std::unexpected(local("Access Data is not valid."));
  ApiReply reply{std::move(answer["respond"]), std::move(answer["payload"])};
  // respond goes through its text form, so only what parse_response_kind reads as Success yields
  // the payload; every other kind carries the payload's text.
  const ResponseKind kind = parse_response_kind(json_text_form(reply.respond));
  if (kind == ResponseKind::Success) return std::move(reply.payload);
  return std::unexpected(ApiError{ApiError::Reply{json_text_form(reply.payload), kind}});
}

}  // namespace

std::string json_text_form(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  // The replace handler substitutes invalid UTF-8 in strings instead of throwing.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string encode_form(const ApiForm& form) {
  // libcurl escapes all but RFC 3986's unreserved bytes; the form serializer differs in
  // three: '*' stays, '~' is escaped, and a blank becomes '+'.
  auto escape = [](const std::string& text) -> std::optional<std::string> {
    char* escaped = curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size()));
    // When escaping fails, the whole form is answered empty rather than dropping one field.
    if (escaped == nullptr) return std::nullopt;
    std::string_view raw(escaped);
    std::string out;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      // Example: "a b*~" escapes to "a%20b%2A~" and leaves as "a+b*%7E".
      if (raw.substr(i, 3) == "%20") {
        out += '+';
        i += 2;
      } else if (raw.substr(i, 3) == "%2A") {
        out += '*';
        i += 2;
      } else if (raw[i] == '~') {
        out += "%7E";
      } else {
        out += raw[i];
      }
    }
    curl_free(escaped);
    return out;
  };
  std::string body;
  // Fields come out in the unordered map's iteration order, not in the order they were added.
  for (const auto& [name, value] : form) {
    auto n = escape(name);
    auto v = escape(value);
    if (!n || !v) return "";
    if (!body.empty()) body += '&';
    body += *n + "=" + *v;
  }
  return body;
}

bool is_access_token(std::string_view token) {
  // Only bytes above the blank and below DEL count, so control characters, blanks and bytes of
  // 0x7f or above all fail.
  return token.size() == 64 && std::all_of(token.begin(), token.end(), [](char c) { return c > ' ' && c < 0x7f; });
}

std::expected<Json, ApiError> api_request(std::string url, std::optional<ApiForm> form, bool show_loading) {
  // Built first so the loading window also covers the token check and closes on every return.
  LoadingWindow loading(show_loading);
  // Without a real token there is no server to ask: nothing is looked up or sent, and the
  // line names the setting, never its value.
  if (!is_access_token(configuration().server_access_token)) {
    debug_printf("server_access_token is not set to 64 printable ASCII characters");
    return std::unexpected(local("Api request error: no valid server access token is set"));
  }
  ApiForm fields = form ? std::move(*form) : ApiForm{};
  // Written last, so a caller's own "token" field is overwritten.
  fields["token"] = configuration().server_access_token;
  const std::string body = encode_form(fields);
  return post_form(url, body);
}

}  // namespace brevalink
