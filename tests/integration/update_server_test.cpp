// Everything that talks to the HTTPS test server on 127.0.0.1:9111: the download, the
// installer's signature check, the server API client and the version check.
#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Window.H>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "assets/config-panel/software_about.hpp"
#include "assets/server-api.hpp"
#include "assets/store/data-map.hpp"
#include "assets/store/configuration.hpp"
#include "support/https_test_server.hpp"
#include "lib/download-sys.hpp"
#include "lib/installer-signature.hpp"
#include "platform/fake/update-platform.hpp"
#include "platform/installer-trust.hpp"
#include "platform/process-start.hpp"
#include "platform/temp-folder.hpp"
#include "support/files.hpp"
#include "support/store_fixture.hpp"

namespace brevalink {
namespace {

using testing::HttpsTestServer;
using testing::Route;

// 64 printable characters with punctuation that the form encoding must escape.
constexpr const char* access_token = "Ab1+/=&%~!*-._Zz0123456789abcdefghijklmnopqrstuvwxyz?#[]@$'(),;x";

using testing::read_file;

// Fixture for every test here: one HttpsTestServer lives for the whole suite, while each test
// starts from a reset server and its own download folder. Tests reach the server through the
// server_ pointer, to set routes and read back the requests it recorded, and through the links
// built by HttpsTestServer::url.
class UpdateServer : public ::testing::Test {
 protected:
  // The server is created first because the CA file and the signing public key handed to the
  // environment come from it. The NO_PROXY entry keeps loopback traffic off any proxy the
  // machine's environment names; one later test removes it on purpose.
  static void SetUpTestSuite() {
    server_ = new HttpsTestServer();
    // The configuration is read once, on first use: these must be in place before.
    setenv("NO_PROXY", "127.0.0.1,localhost", 1);
    setenv("BREVALINK_SERVER_BASE_ADDRESS", "https://127.0.0.1", 1);
    setenv("BREVALINK_SERVER_ACCESS_TOKEN", access_token, 1);
    setenv("BREVALINK_SERVER_CA_FILE", server_->ca_file().c_str(), 1);
    setenv("BREVALINK_INSTALLER_SIGNING_KEY", server_->signing_public_key().c_str(), 1);
    // If the configuration had been read before these variables were set, it would hold another CA
    // file, and this assertion stops the suite at once instead of letting every TLS case fail for
    // an unclear reason.
    ASSERT_EQ(configuration().server_ca_file, server_->ca_file().string());
  }
  // Runs after the last test of the suite; the pointer is reset so that no later code can reach a
  // deleted server.
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    // Several tests count server_->requests() from zero and set routes that must not leak into the
    // next test, so the server goes back to its empty state before each one.
    server_->reset();
    ca_file_ = server_->ca_file().string();
    // The folder is named after the test, so a file kept by one test can never meet the
    // keep-the-file-of-the-announced-size rule of another.
    download_dir_ = server_->folder() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // download_file writes into an existing folder; creating it recursively also covers the first
    // test of a run.
    std::filesystem::create_directories(download_dir_);
  }

  // Static because one server serves the whole suite; created in SetUpTestSuite and deleted in
  // TearDownTestSuite.
  static HttpsTestServer* server_;
  std::filesystem::path download_dir_;
  std::string ca_file_;  // the test server's CA, as the settings hold it
};
// Starts null and is set only while the suite runs.
HttpsTestServer* UpdateServer::server_ = nullptr;

// ---- download_file ----

std::string package_bytes(std::size_t size) {
  // Deterministic content, so every comparison is byte for byte against a fresh call with the same
  // size; it holds zero bytes, so any text handling of the body would show up.
  std::string bytes(size, '\0');
  // The i / 251 term shifts the pattern every 251 bytes, so it does not simply repeat every 256
  // bytes and a misplaced block is caught. Worked: i = 1 gives 7, i = 251 gives (1757 + 1) & 0xff
  // = 222.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
  return bytes;
}

// The saved file takes its name from the last path segment of the link as it goes on the wire: an
// escape stays escaped, a blank written in the link arrives as %20, and the query and fragment are
// left out of the name. The route column is what the server matches, so the fragment of the fourth
// case never reaches the server.
TEST_F(UpdateServer, DownloadSavesUnderTheLastEncodedPathSegment) {
  struct Case {
    std::string route;  // what the server sees
    std::string link;
    std::string file_name;
  };
  const Case cases[] = {
      {"/files/setup.exe", HttpsTestServer::url("/files/setup.exe"), "setup.exe"},
      {"/files/setup%20v2.exe", HttpsTestServer::url("/files/setup%20v2.exe"), "setup%20v2.exe"},
      {"/files/setup%20v3.exe", HttpsTestServer::url("/files/setup v3.exe"), "setup%20v3.exe"},
      {"/files/query.exe?build=7&x=1", HttpsTestServer::url("/files/query.exe?build=7&x=1#part"), "query.exe"},
  };
  // The same 5000 bytes for every case; only the names differ.
  const std::string body = package_bytes(5000);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    server_->set_route(c.route, {.body = body, .content_type = "application/octet-stream"});
    // A null progress callback is allowed; these cases care only about the name and the content.
    auto saved = download_file(download_dir_, c.link, ca_file_, nullptr);
    ASSERT_TRUE(saved.has_value()) << saved.error();
    // Example: the third link is written with a blank, yet the file is setup%20v3.exe, the same
    // name the server saw.
    EXPECT_EQ(*saved, download_dir_ / c.file_name);
    EXPECT_EQ(read_file(*saved), body);
  }
  // Redirects are followed; the name still comes from the link, and the checks apply to
  // the final answer, not to the redirect's own head.
  server_->set_route("/old/moved.exe", {.status = 302, .body = "moved", .headers = {{"Location", "/new/package.bin"}}});
  // The 302 answer carries a body of its own; the saved file must hold only the final body.
  server_->set_route("/new/package.bin", {.body = body});
  auto moved = download_file(download_dir_, HttpsTestServer::url("/old/moved.exe"), ca_file_, nullptr);
  ASSERT_TRUE(moved.has_value()) << moved.error();
  // moved.exe comes from the link asked for, not package.bin from the Location header.
  EXPECT_EQ(*moved, download_dir_ / "moved.exe");
  EXPECT_EQ(read_file(*moved), body);
  // The 301 itself has an empty body with a length; only the final answer is sent chunked, with no
  // length.
  server_->set_route("/old/chunked.exe", {.status = 301, .body = "", .headers = {{"Location", "/new/chunked.bin"}}});
  server_->set_route("/new/chunked.bin", {.body = body, .mode = "chunked"});
  auto chunked = download_file(download_dir_, HttpsTestServer::url("/old/chunked.exe"), ca_file_, nullptr);
  // A final answer with no announced length is refused although the first answer had one, which
  // shows the length check looks at the final answer.
  ASSERT_FALSE(chunked.has_value());
  EXPECT_EQ(chunked.error(), "Error: File access error.");
}

// Each link lacks a usable last segment: a trailing slash, no path, a bare slash, or a segment
// with a drive-like colon. All are refused from the link alone.
TEST_F(UpdateServer, DownloadRefusesLinksWithoutAFileNameBeforeAnyRequest) {
  for (std::string link : {HttpsTestServer::url("/files/"), HttpsTestServer::url(""), HttpsTestServer::url("/"),
                           HttpsTestServer::url("/files/c:setup.exe")}) {
    SCOPED_TRACE(link);
    auto saved = download_file(download_dir_, link, ca_file_, nullptr);
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error(), "File name error");
  }
  // No request reached the server, so the name check runs before any connection; SetUp's reset
  // makes this count start at zero.
  EXPECT_TRUE(server_->requests().empty());
  // A text that is not a URL fails earlier still, with libcurl's own description after the prefix.
  auto bad = download_file(download_dir_, "not a link", ca_file_, nullptr);
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().starts_with("Url Parsing Error: ")) << bad.error();
}

// Directory order is not fixed, so the names are sorted before a test compares the listing; an
// empty vector means no partial or temporary file is left.
std::vector<std::string> folder_entries(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Each case fails for its own reason: no announced length, a body cut short, a 404, a length no
// disk can hold, a certificate from another CA, a closed port, plain HTTP and a redirect to plain
// HTTP. The SilentPort counts connections made to it, so plain.connections() tells whether plain
// HTTP was even tried.
TEST_F(UpdateServer, DownloadFailuresGiveTheirTextsAndLeaveNoFile) {
  testing::SilentPort plain;
  server_->set_route("/chunked.exe", {.body = package_bytes(3000), .mode = "chunked"});
  server_->set_route("/short.exe", {.body = package_bytes(200000), .mode = "short"});
  server_->set_route("/missing.exe", {.status = 404, .body = "{}"});
  // Announced larger than any disk: refused before the body is read.
  server_->set_route("/huge.exe", {.body = package_bytes(1000), .announce = std::uint64_t{1} << 60});
  server_->set_route("/to-plain.exe", {.status = 302, .body = "", .headers = {{"Location", plain.url("http", "/x.exe")}}});
  struct Case {
    std::string link;
    std::string error_start;
    // True only where part of the body is received, the one case in which progress reports are
    // expected.
    bool body_read = false;
  };
  const Case cases[] = {
      {HttpsTestServer::url("/chunked.exe"), "Error: File access error."},
      {HttpsTestServer::url("/short.exe"), "Fail downloading full package.", true},
      {HttpsTestServer::url("/missing.exe"), "Error: "},
      {HttpsTestServer::url("/huge.exe"), "Error: No space left on device"},
      {"https://127.0.0.1:" + std::to_string(testing::untrusted_server_port) + "/x.exe", "Error: "},
      {"https://127.0.0.1:9119/nobody-listens.exe", "Error: "},
      // Plain HTTP can be swapped on the way: not even asked for.
      {plain.url("http", "/x.exe"), "Error: "},
      {HttpsTestServer::url("/to-plain.exe"), "Error: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    int reports = 0;
    // Short limits keep the failing cases quick; the closed port fails at once, well inside the 60
    // s connect limit.
    auto saved = download_file(download_dir_, c.link, ca_file_, [&](std::uint32_t) { ++reports; },
                               {.connect = std::chrono::seconds(60), .idle = std::chrono::seconds(5)});
    ASSERT_FALSE(saved.has_value());
    EXPECT_TRUE(saved.error().starts_with(c.error_start)) << saved.error();
    // "Error: " alone is 7 characters, so a longer text proves a description follows the prefix.
    if (c.error_start == "Error: ") {
      EXPECT_GT(saved.error().size(), 7u);
    }
    // Progress is reported only while body bytes arrive: the short transfer reports, and every
    // case refused before or at the head reports nothing.
    EXPECT_EQ(reports > 0, c.body_read);
    // Nothing of a failed transfer stays in the folder.
    EXPECT_EQ(folder_entries(download_dir_), std::vector<std::string>{});
  }
  // Neither the direct plain link nor the redirect to it opened a connection to the plain port.
  EXPECT_EQ(plain.connections(), 0);

  // The same link with a complete body now succeeds: a failed attempt leaves nothing that would
  // stop a later one.
  server_->set_route("/short.exe", {.body = package_bytes(200000)});
  auto retried = download_file(download_dir_, HttpsTestServer::url("/short.exe"), ca_file_, nullptr);
  ASSERT_TRUE(retried.has_value()) << retried.error();
  EXPECT_EQ(read_file(*retried), package_bytes(200000));
}

// 1 000 003 bytes take many reads and are not divisible by 100; the reports must start at 1 or
// more, end at exactly 100 and rise strictly, so no percent comes twice and 0 never does.
TEST_F(UpdateServer, DownloadReportsEachWholePercentOnceAndNeverZero) {
  server_->set_route("/big.exe", {.body = package_bytes(1'000'003)});
  std::vector<std::uint32_t> reported;
  auto saved = download_file(download_dir_, HttpsTestServer::url("/big.exe"), ca_file_,
                             [&](std::uint32_t percent) { reported.push_back(percent); });
  ASSERT_TRUE(saved.has_value()) << saved.error();
  ASSERT_FALSE(reported.empty());
  EXPECT_GE(reported.front(), 1u);
  EXPECT_EQ(reported.back(), 100u);
  for (std::size_t i = 1; i < reported.size(); ++i) EXPECT_GT(reported[i], reported[i - 1]);
  EXPECT_EQ(read_file(*saved), package_bytes(1'000'003));
}

TEST_F(UpdateServer, AnExistingFileOfTheAnnouncedSizeIsKeptWithoutReadingTheBody) {
  server_->set_route("/kept.exe", {.body = package_bytes(4000)});
  // Same size as the announced 4000 bytes but other content, so reading it back tells which copy
  // is on disk.
  const std::string old_bytes(4000, 'k');
  std::ofstream(download_dir_ / "kept.exe", std::ios::binary) << old_bytes;
  int reports = 0;
  auto saved = download_file(download_dir_, HttpsTestServer::url("/kept.exe"), ca_file_,
                             [&](std::uint32_t) { ++reports; });
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_EQ(read_file(*saved), old_bytes);
  // No progress report shows the body was never read; the file was kept only because its size
  // matched the announced length.
  EXPECT_EQ(reports, 0);

  // Another size is overwritten.
  std::ofstream(download_dir_ / "kept.exe", std::ios::binary) << "older and shorter";
  // 17 bytes against 4000 announced: the size differs, so the file is downloaded and replaced.
  saved = download_file(download_dir_, HttpsTestServer::url("/kept.exe"), ca_file_, nullptr);
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_EQ(read_file(*saved), package_bytes(4000));
}

// Someone who can write into the folder plants a link where the download will go.
TEST_F(UpdateServer, DownloadNeverWritesThroughALinkPlantedAtItsTarget) {
  // Links are planted at folder/setup.sh, the name the download will use; victim.txt lies outside
  // that folder.
  const std::string body = package_bytes(5000);
  server_->set_route("/files/setup.sh", {.body = body});
  const auto folder = download_dir_ / "downloads";
  const auto victim = download_dir_ / "victim.txt";
  struct Case {
    std::string name;
    std::optional<std::string> victim_bytes;  // nothing: the link points nowhere
  };
  // The second victim has the announced 5000 bytes, so following the link would let the
  // keep-the-file rule take the victim as the finished download.
  const Case cases[] = {
      {"link to a file", "precious bytes"},
      {"link to a file of the announced size", std::string(5000, 'v')},
      {"dangling link", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case rebuilds the folder and the victim from nothing, so the file saved by the previous
    // case cannot satisfy this one.
    std::filesystem::remove_all(folder);
    std::filesystem::remove(victim);
    std::filesystem::create_directories(folder);
    if (c.victim_bytes) std::ofstream(victim, std::ios::binary) << *c.victim_bytes;
    std::filesystem::create_symlink(victim, folder / "setup.sh");

    auto saved = download_file(folder, HttpsTestServer::url("/files/setup.sh"), ca_file_, nullptr);
    ASSERT_TRUE(saved.has_value()) << saved.error();
    EXPECT_EQ(*saved, folder / "setup.sh");
    // The link itself is replaced by a regular file rather than written through.
    EXPECT_FALSE(std::filesystem::is_symlink(*saved));
    EXPECT_TRUE(read_file(*saved) == body);
    if (c.victim_bytes) {
      EXPECT_TRUE(read_file(victim) == *c.victim_bytes) << "the link's target was written";
    } else {
      EXPECT_FALSE(std::filesystem::exists(victim));
    }
    // Nothing else is left behind in the folder.
    EXPECT_EQ(folder_entries(folder), std::vector<std::string>{"setup.sh"});
  }
}

// An announced length of zero is still a length: the download succeeds with an empty file, and no
// percent at all is reported, not even 100.
TEST_F(UpdateServer, AnEmptyAnnouncedBodyGivesAnEmptyFileAndNoProgress) {
  server_->set_route("/empty.exe", {.body = ""});
  int reports = 0;
  auto saved = download_file(download_dir_, HttpsTestServer::url("/empty.exe"), ca_file_,
                             [&](std::uint32_t) { ++reports; });
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_EQ(std::filesystem::file_size(*saved), 0u);
  EXPECT_EQ(reports, 0);
}

// ---- installer signature ----

TEST_F(UpdateServer, InstallerIsTrustedOnlyWithAValidSignatureFromTheSameLink) {
  // A small shell script; the signature is fetched from the link with ".sig" appended, so each
  // route folder below gives the same file a different signature.
  const std::string installer = "#!/bin/sh\necho installer\n";
  const auto file = download_dir_ / "setup.sh";
  std::ofstream(file, std::ios::binary) << installer;
  // The check installed at this point is the one tested; the test that installs fakes puts the
  // signature check back when it ends.
  auto& trust = platform::installer_trust_provider().get();
  // Opens the file first, as the install job does, and passes the open ProgramFile with the link;
  // an open failure comes back as the error text.
  auto verify = [&](const std::filesystem::path& path, const std::string& link) -> std::expected<void, std::string> {
    auto program = platform::ProgramFile::open(path);
    if (!program) return std::unexpected(program.error());
    return trust.verify_installer(*program, link);
  };

  server_->set_route("/good/setup.sh.sig", {.body = server_->sign(installer)});
  // A valid signature over these exact bytes, fetched from /good/setup.sh.sig.
  auto verified = verify(file, HttpsTestServer::url("/good/setup.sh"));
  EXPECT_TRUE(verified.has_value()) << verified.error();

  std::string tampered_signature = server_->sign(installer);
  // Flips the lowest bit of byte 10, so the signature keeps its length but no longer matches.
  tampered_signature[10] ^= 0x01;
  server_->set_route("/bad/setup.sh.sig", {.body = tampered_signature});
  server_->set_route("/other/setup.sh.sig", {.body = server_->sign(installer + "tampered")});
  server_->set_route("/short/setup.sh.sig", {.body = "abc"});
  // bad holds the altered signature, other a valid signature over other bytes, short a text too
  // short to be one, and absent has no route, so its fetch fails; each must be refused.
  for (std::string dir : {"/bad", "/other", "/short", "/absent"}) {
    SCOPED_TRACE(dir);
    EXPECT_FALSE(verify(file, HttpsTestServer::url(dir + "/setup.sh")).has_value());
  }
  const auto empty = download_dir_ / "empty.sh";
  // Creates an empty file; a signature of other bytes must not let an empty installer pass.
  std::ofstream(empty, std::ios::binary).flush();
  server_->set_route("/empty/empty.sh.sig", {.body = server_->sign("x")});
  EXPECT_FALSE(verify(empty, HttpsTestServer::url("/empty/empty.sh")).has_value());
}

// The server and its twin have certificates of different CAs: each is trusted exactly when
// its own CA is the one handed down, and a refused one never sees the request.
TEST_F(UpdateServer, TheCaFileHandedDownIsTheOneTrusted) {
  // The signature body is not a real signature: here only whether fetch_signature reaches a server
  // is tested.
  server_->set_route("/ca/setup.exe", {.body = package_bytes(3000)});
  server_->set_route("/ca/setup.exe.sig", {.body = "signature"});
  struct Case {
    std::string name;
    std::string ca_file;
    int trusted_port;  // 0: neither
  };
  // An empty CA file accepts neither port rather than falling back to some other trust store.
  const Case cases[] = {
      {"the server's", ca_file_, testing::test_server_port},
      {"the twin's", (server_->folder() / "untrusted-ca.pem").string(), testing::untrusted_server_port},
      {"no", "", 0},
  };
  // Two requests, file and signature, reach a server for each accepted pairing;
  // server_->requests() must equal this count, so a refused pairing sent nothing.
  std::size_t answered = 0;
  for (const auto& c : cases) {
    for (const int port : {testing::test_server_port, testing::untrusted_server_port}) {
      SCOPED_TRACE(c.name + " CA, port " + std::to_string(port));
      const std::string link = "https://127.0.0.1:" + std::to_string(port) + "/ca/setup.exe";
      // A separate folder for each CA and port, so a file saved by one pairing is never kept for
      // another.
      const auto folder = download_dir_ / c.name / std::to_string(port);
      std::filesystem::create_directories(folder);
      // Exactly one port is accepted per case, and none for the empty CA.
      const bool trusted = port == c.trusted_port;
      auto saved = download_file(folder, link, c.ca_file, nullptr);
      EXPECT_EQ(saved.has_value(), trusted) << (saved ? saved->string() : saved.error());
      auto signature = fetch_signature(link + ".sig", c.ca_file);
      EXPECT_EQ(signature.has_value(), trusted) << (signature ? *signature : signature.error());
      if (trusted) answered += 2;
    }
  }
  EXPECT_EQ(server_->requests().size(), answered);
}

// ---- api_request ----

std::string error_text(const ApiError& error) {
  if (const auto* reply = error.reply()) return reply->text;
  return error.local()->text;
}

// `depth` arrays around a value, as a hostile server sends them.
std::string nested_arrays(std::size_t depth, const std::string& inner = "") {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

// Blanks in front of a valid answer make it exactly `size` bytes long.
Route padded_answer(std::size_t size) {
  // This answer is 33 bytes, so size must be at least 33; pad holds the difference, e.g.
  // padded_answer(100) adds 67 blanks.
  const std::string answer = R"({"respond":"success","payload":1})";
  return {.body = answer, .pad = size - answer.size()};
}

// Every case fails locally, not as a server reply: a status other than success, a body that is not
// JSON, a cut transfer, a shape other than an object with a non-null respond and a payload, any
// redirect, nesting too deep and a body too large.
TEST_F(UpdateServer, ApiFailuresGiveTheirErrors) {
  const std::string other_host = "https://localhost:9111/api/collect";
  // Target of the redirect cases; the check at the end shows nothing was posted to it.
  server_->set_route("/api/collect", {.body = R"({"respond":"success","payload":1})"});
  struct Case {
    std::string name;
    Route route;
    std::string error;  // a text ending in ": " is a prefix with a description after it
  };
  const Case cases[] = {
      {"status", {.status = 404, .body = R"({"respond":"success","payload":1})"}, "Api Result error"},
      {"empty", {.body = ""}, "Data decode error: "},
      {"not-json", {.body = "<html>busy</html>"}, "Data decode error: "},
      {"short", {.body = R"({"respond":"success","payload":"a long enough payload"})", .mode = "short"},
       "Api access error: "},
      {"array", {.body = R"([{"respond":"success","payload":1}])"}, "Access Data is not valid."},
      {"payload-null", {.body = R"({"respond":"success","payload":null})"}, "Access Data is not valid."},
      {"respond-null", {.body = R"({"respond":null,"payload":1})"}, "Access Data is not valid."},
      {"no-payload", {.body = R"({"respond":"success"})"}, "Access Data is not valid."},
      // libcurl follows no empty Location: the redirect itself is the answer.
      {"redirect-nowhere",
       {.status = 302, .body = R"({"respond":"success","payload":1})", .headers = {{"Location", " "}}},
       "Api Result error"},
      // The form holds the token: it is posted to the address asked for and nowhere else.
      {"307-other-host", {.status = 307, .body = "", .headers = {{"Location", other_host}}}, "Api Result error"},
      {"308-other-host", {.status = 308, .body = "", .headers = {{"Location", other_host}}}, "Api Result error"},
      {"302-same-host", {.status = 302, .body = "", .headers = {{"Location", "/api/collect"}}}, "Api Result error"},
      {"307-plain-http",
       {.status = 307, .body = "", .headers = {{"Location", "http://127.0.0.1:9111/api/collect"}}},
       "Api Result error"},
      // Nothing a server sends ends the process or its memory: small but deep (under the
      // size limit), and large.
      {"deep-respond", {.body = R"({"respond":)" + nested_arrays(30000) + R"(,"payload":1})"}, "Data decode error: "},
      {"deep-payload",
       {.body = R"({"respond":"success","payload":{"version_name":)" + nested_arrays(30000, "1") + "}}"},
       "Data decode error: "},
      {"one-level-too-deep",
       {.body = R"({"respond":"success","payload":)" + nested_arrays(answer_nesting_limit) + "}"},
       "Data decode error: "},
      {"one-byte-too-large", padded_answer(answer_size_limit + 1), "Api access error: "},
      {"huge", padded_answer(64 << 20), "Api access error: "},
  };
  // All routes are set before the first request, so the count after the loop holds exactly one
  // request per case.
  for (const auto& c : cases) server_->set_route("/api/" + c.name, c.route);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // No form and no loading window; the access token from the configuration is still posted.
    auto result = api_request(HttpsTestServer::url("/api/" + c.name), std::nullopt, false);
    ASSERT_FALSE(result.has_value());
    // local() must be set: none of these failures may come back as a server reply.
    ASSERT_NE(result.error().local(), nullptr);
    const std::string& text = result.error().local()->text;
    // A prefix matches any longer text that starts with it, but not the bare prefix with nothing
    // after it.
    if (c.error.ends_with(": ")) {
      EXPECT_TRUE(text.starts_with(c.error) && text.size() > c.error.size()) << text;
    } else {
      EXPECT_EQ(text, c.error);
    }
  }
  // One request for each case, none of them followed anywhere.
  EXPECT_EQ(server_->requests().size(), std::size(cases));
  for (const auto& request : server_->requests()) EXPECT_NE(request.path, "/api/collect");

  // Each address fails before any answer: a text libcurl cannot parse, a closed port, a
  // certificate of another CA, and plain HTTP, refused before the form with the token goes out.
  const std::string unreachable[] = {
      "not a url",
      "https://127.0.0.1:9119/api/nobody-listens",
      "https://127.0.0.1:" + std::to_string(testing::untrusted_server_port) + "/api/status",
      // The token never travels over plain HTTP.
      "http://127.0.0.1:9111/api/status",
  };
  for (const auto& url : unreachable) {
    SCOPED_TRACE(url);
    auto result = api_request(url, std::nullopt, false);
    ASSERT_FALSE(result.has_value());
    ASSERT_NE(result.error().local(), nullptr);
    EXPECT_TRUE(result.error().local()->text.starts_with("Api request error: ")) << result.error().local()->text;
    // The error text must not carry the token, which is part of the posted form.
    EXPECT_EQ(result.error().local()->text.find(access_token), std::string::npos);
  }
}

// A respond other than exactly "success" makes the answer a reply: its kind comes from the respond
// text and its text from the payload. A string payload is given unescaped and without quotes;
// other payloads become compact JSON. Matching is case-sensitive, and a respond that is not a
// string, or is the string "null", gives the Null kind.
TEST_F(UpdateServer, ApiAnswersOtherThanSuccessAreRepliesWithTheTextFormOfThePayload) {
  struct Case {
    std::string body;
    std::string text;
    ResponseKind kind;
  };
  // The second case shows blanks dropped and z still before a: the text keeps the order of the
  // server's members.
  const Case cases[] = {
      {R"({"respond":"error","payload":"Bad \"token\" \u00e9"})", "Bad \"token\" \u00e9", ResponseKind::Error},
      {R"({"respond":"error","payload":{ "z" : 1, "a" : [true, null] }})", R"({"z":1,"a":[true,null]})",
       ResponseKind::Error},
      {R"({"respond":"info","payload":3})", "3", ResponseKind::Info},
      {R"({"respond":"danger","payload":false})", "false", ResponseKind::Danger},
      {R"({"respond":"Success","payload":"x"})", "x", ResponseKind::Null},
      {R"({"respond":1,"payload":"x"})", "x", ResponseKind::Null},
      {R"({"respond":"null","payload":[]})", "[]", ResponseKind::Null},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    server_->set_route("/api/reply", {.body = c.body});
    auto result = api_request(HttpsTestServer::url("/api/reply"), std::nullopt, false);
    ASSERT_FALSE(result.has_value());
    ASSERT_NE(result.error().reply(), nullptr) << error_text(result.error());
    EXPECT_EQ(result.error().reply()->text, c.text);
    EXPECT_EQ(result.error().reply()->kind, c.kind);
  }
}

// Success returns the payload itself, false, 0, an empty string and an empty array included, so a
// caller cannot mistake a falsy payload for failure; members other than respond and payload are
// ignored.
TEST_F(UpdateServer, ApiSuccessGivesThePayloadWhateverItsType) {
  // The object around the payload is one level; the payload may use all the others.
  const std::string deepest = nested_arrays(answer_nesting_limit - 1, "7");
  // Each element is copied into a std::string; deepest goes in through c_str() so all elements
  // share one type.
  for (const std::string payload : {"false", "0", "\"\"", "[]", R"({"b":1,"a":2})", R"("x")", deepest.c_str()}) {
    SCOPED_TRACE(payload);
    server_->set_route("/api/ok", {.body = R"({"respond":"success","extra":1,"payload":)" + payload + "}"});
    auto result = api_request(HttpsTestServer::url("/api/ok"), std::nullopt, false);
    ASSERT_TRUE(result.has_value()) << error_text(result.error());
    // dump() gives the payload text back unchanged, so member order as in {"b":1,"a":2} must be
    // kept.
    EXPECT_EQ(result->dump(), payload);
  }
  // Exactly answer_size_limit bytes pass; the failure test shows one byte more is refused.
  server_->set_route("/api/at-limit", padded_answer(answer_size_limit));
  auto at_limit = api_request(HttpsTestServer::url("/api/at-limit"), std::nullopt, false);
  ASSERT_TRUE(at_limit.has_value()) << error_text(at_limit.error());
  // The body is read in the charset that the answer names.
  server_->set_route("/api/latin1", {.body = "{\"respond\":\"success\",\"payload\":\"caf\xe9\"}",
                                     .content_type = "application/json; charset=ISO-8859-1"});
  // The body holds the byte E9 as ISO-8859-1; the result holds its UTF-8 form C3 A9.
  auto latin = api_request(HttpsTestServer::url("/api/latin1"), std::nullopt, false);
  ASSERT_TRUE(latin.has_value()) << error_text(latin.error());
  EXPECT_EQ(latin->get<std::string>(), "caf\xc3\xa9");
}

// Splits at every separator and keeps empty parts: "a&&b" gives a, an empty part and b, and an
// empty text gives one empty part.
std::vector<std::string> split(const std::string& text, char at) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find(at, start)) != std::string::npos; start = end + 1)
    parts.push_back(text.substr(start, end - start));
  parts.push_back(text.substr(start));
  return parts;
}

// The encoding keeps letters, digits and * - . _ as they are, writes a blank as +, and writes
// every other byte as % with two capital hex digits, ~ and each byte of a multi-byte UTF-8
// character included. Example: "1&2=3" becomes 1%262%3D3.
TEST_F(UpdateServer, ApiPostsTheFormWithTheAccessTokenEncoded) {
  // access_token with that rule applied, e.g. its leading "Ab1+/" becomes Ab1%2B%2F.
  const std::string encoded_token =
      "Ab1%2B%2F%3D%26%25%7E%21*-._Zz0123456789abcdefghijklmnopqrstuvwxyz%3F%23%5B%5D%40%24%27%28%29%2C%3Bx";
  server_->set_route("/api/form", {.body = R"({"respond":"success","payload":true})"});

  // show_loading without a running UI loop: no window and no error.
  ASSERT_TRUE(api_request(HttpsTestServer::url("/api/form"), std::nullopt, true).has_value());
  // A caller's own "token" field does not survive: the posted body has a single token, the
  // configured one.
  ASSERT_TRUE(api_request(HttpsTestServer::url("/api/form"),
                          ApiForm{{"token", "caller's"}, {"a b", "caf\xc3\xa9 \xe2\x98\x83"}, {"x*~", "1&2=3"}},
                          false)
                  .has_value());
  // Index 0 comes from the call with show_loading, index 1 from the call with a form.
  const auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& request : requests) {
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.content_type, "application/x-www-form-urlencoded; charset=UTF-8");
  }
  // With no form, the body holds the token field only.
  EXPECT_EQ(requests[0].body, "token=" + encoded_token);
  auto fields = split(requests[1].body, '&');
  // The order of fields in the body is not fixed, so they are sorted before comparing.
  std::sort(fields.begin(), fields.end());
  EXPECT_EQ(fields, (std::vector<std::string>{"a+b=caf%C3%A9+%E2%98%83", "token=" + encoded_token, "x*%7E=1%262%3D3"}));
}

// A proxy of the kind the environment names: answers CONNECT and then relays bytes, one
// connection at a time.
class ConnectProxy {
 public:
  // Binds the loopback address with port 0, so the system picks a free port that getsockname reads
  // back. The serving thread starts last, once the port is known.
  ConnectProxy() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(listener_, 4) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      throw std::runtime_error("proxy listen failed");
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // shutdown makes the blocked accept4 fail, which ends serve's loop; only then can join return,
  // and the listener is closed after the thread no longer uses it.
  ~ConnectProxy() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  int port() const { return port_; }
  // Counts tunnels that reached their target.
  int connects() const { return connects_; }

 private:
  // One connection at a time: the next accept waits until relay is done with the current one. The
  // close in the loop header also runs after continue, so a refused client is closed too.
  void serve() {
    for (int client; (client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0; ::close(client)) {
      std::string head;
      // The head is read one byte at a time up to the blank line, so no byte of the TLS stream
      // that follows is taken out of the socket.
      char c;
      while (!head.ends_with("\r\n\r\n") && ::read(client, &c, 1) == 1) head += c;
      unsigned port = 0;
      if (std::sscanf(head.c_str(), "CONNECT 127.0.0.1:%u ", &port) != 1) continue;
      const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in target{};
      target.sin_family = AF_INET;
      target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      target.sin_port = htons(static_cast<std::uint16_t>(port));
      if (::connect(server, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0) {
        // Counted only after the target accepted, so connects() is the number of tunnels opened.
        ++connects_;
        const std::string answer = "HTTP/1.1 200 Connection established\r\n\r\n";
        (void)!::write(client, answer.data(), answer.size());
        relay(client, server);
      }
      ::close(server);
    }
  }
  // Moves bytes both ways until either side closes or fails, a write comes up short, or 10 s pass
  // with no traffic.
  static void relay(int a, int b) {
    pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    char buffer[16384];
    while (::poll(fds, 2, 10000) > 0) {
      for (int i = 0; i < 2; ++i) {
        // Only a ready side is read, so the read does not block.
        if (fds[i].revents == 0) continue;
        const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
        if (n <= 0 || ::write(fds[1 - i].fd, buffer, static_cast<std::size_t>(n)) != n) return;
      }
    }
  }

  int listener_ = -1;
  int port_ = 0;
  // Atomic because serve increments it on the proxy thread while the test reads it.
  std::atomic<int> connects_ = 0;
  std::thread thread_;
};

// Sets the environment for the life of the object, then puts the old values back.
class ScopedEnvironment {
 public:
  // Each name's old value is saved, nullopt when it was unset, then the new value is set, or the
  // variable removed when the value is nullopt.
  explicit ScopedEnvironment(std::vector<std::pair<std::string, std::optional<std::string>>> values) {
    for (auto& [name, value] : values) {
      const char* old = std::getenv(name.c_str());
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str());
    }
  }
  ~ScopedEnvironment() {
    // Restores every saved name, unsetting those that did not exist before.
    for (const auto& [name, value] : saved_) value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str());
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Sets the proxy in both spellings and removes NO_PROXY, no_proxy and the all-proxy names, so
// loopback traffic goes through this proxy and not directly. Two tunnels, one for the API request
// and one for the download, show both paths honour it.
TEST_F(UpdateServer, RequestsAndDownloadsGoThroughTheProxyOfTheEnvironment) {
  ConnectProxy proxy;
  const std::string address = "http://127.0.0.1:" + std::to_string(proxy.port());
  ScopedEnvironment environment({{"https_proxy", address}, {"HTTPS_PROXY", address}, {"NO_PROXY", std::nullopt},
                                 {"no_proxy", std::nullopt}, {"all_proxy", std::nullopt}, {"ALL_PROXY", std::nullopt}});
  server_->set_route("/api/ok", {.body = R"({"respond":"success","payload":[7]})"});
  auto answer = api_request(HttpsTestServer::url("/api/ok"), std::nullopt, false);
  ASSERT_TRUE(answer.has_value()) << error_text(answer.error());
  EXPECT_EQ(answer->dump(), "[7]");
  server_->set_route("/files/proxied.exe", {.body = package_bytes(3000)});
  auto saved = download_file(download_dir_, HttpsTestServer::url("/files/proxied.exe"), ca_file_, nullptr);
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_EQ(read_file(*saved), package_bytes(3000));
  // Each call opened its own tunnel through the proxy.
  EXPECT_EQ(proxy.connects(), 2);
}

// ---- version check and installer job ----

// The About window's status line and button in a window that is never shown.
struct AboutWidgets {
  // Constructed first: FLTK adds widgets created while a window is open as its children, so the
  // label and button made below belong to this window and are destroyed with it.
  Fl_Window window{400, 350};
  Fl_Box* status_label;
  Fl_Button* button;
  AboutControls controls;

  // window.end() closes the group, so widgets made later elsewhere are not added to it.
  AboutWidgets() {
    status_label = new Fl_Box(50, 270, 300, 20);
    button = new Fl_Button(130, 290, 140, 30);
    button->copy_label("Check Updates");
    window.end();
    // Fresh shared cells for each AboutWidgets, so state and stored info start empty and no case
    // sees another's.
    controls = {std::make_shared<UpdateInfoCell>(), std::make_shared<UpdateStateCell>(), button, status_label};
  }
  // label() can be null when no label was set; an empty text stands for it.
  std::string status() const { return status_label->label() ? status_label->label() : ""; }
  std::string button_label() const { return button->label(); }
  UpdateState state() const { return controls.update_state->read(); }
  // Takes the cell's mutex, as the check writes the info under it, and returns a copy.
  std::optional<UpdateInfo> stored() const {
    std::lock_guard lock(controls.update_info->mutex);
    return controls.update_info->info;
  }
};

// Sets the name of the loaded data map: the loader takes it from the file it picks.
std::string load_map_name(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder / "map-data");
  std::ofstream(folder / "map-data" / "shorthand-2026.map", std::ios::binary) << "not a real map";
  const auto saved = std::filesystem::current_path();
  // The working directory is process-wide; this relies on no other thread using relative paths
  // meanwhile.
  std::filesystem::current_path(folder);
  (void)load_data_map();
  std::filesystem::current_path(saved);
  return current_datamap_name().value_or("");
}

// version and io_map are JSON text put in as they are, so a string needs its quotes from the
// caller; extra goes after the last link inside the payload. The full link points at this test
// server.
std::string version_answer(const std::string& version, const std::string& io_map, const std::string& extra = "") {
  return R"({"respond":"success","payload":{"version_name":)" + version + R"(,"io_map":)" + io_map +
         R"(,"full_download_link":"https://127.0.0.1:9111/dl/setup.sh","process_download_link":"p","map_download_link":"m")" +
         extra + "}}";
}

// The first Fl::lock turns on FLTK's thread support; the lock is released at once so the check can
// take it itself.
TEST_F(UpdateServer, VersionCheckReportsOneOfThreeOutcomes) {
  Fl::lock();
  Fl::unlock();
  // The loaded map's name is what io_map is compared with.
  const std::string map = load_map_name(server_->folder() / "maps");
  ASSERT_EQ(map, "shorthand-2026.map");
  const std::string quoted_map = "\"" + map + "\"";
  enum Outcome { Current, Update, Failure };
  struct Case {
    std::string name;
    Route answer;
    Outcome outcome;
    std::string version_shown = "";
  };
  const Case cases[] = {
      {"current", {.body = version_answer(R"("V2.1.3.0")", quoted_map)}, Current},
      {"other map", {.body = version_answer(R"("V2.1.3.0")", R"("shorthand-2027.map")")}, Update, "V2.1.3.0"},
      {"older version", {.body = version_answer(R"("V2.1.2.0")", quoted_map)}, Update, "V2.1.2.0"},
      {"version as number", {.body = version_answer("2130", quoted_map)}, Update, "2130"},
      {"longer version", {.body = version_answer(R"("V2.1.3.0 ")", quoted_map)}, Update, "V2.1.3.0 "},
      {"empty process link",
       {.body = R"({"respond":"success","payload":{"version_name":"V3","io_map":"x","full_download_link":"f","process_download_link":"","map_download_link":"m"}})"},
       Failure},
      {"missing map link",
       {.body = R"({"respond":"success","payload":{"version_name":"V3","io_map":"x","full_download_link":"f","process_download_link":"p"}})"},
       Failure},
      {"false io_map", {.body = version_answer(R"("V3")", "false")}, Failure},
      {"zero version", {.body = version_answer("0", quoted_map)}, Failure},
      {"empty array version", {.body = version_answer("[]", quoted_map)}, Failure},
      {"null version", {.body = version_answer("null", quoted_map)}, Failure},
      {"payload not an object", {.body = R"({"respond":"success","payload":["V2.1.3.0"]})"}, Failure},
      {"server error", {.body = R"({"respond":"error","payload":"later"})"}, Failure},
      {"bad status", {.status = 500, .body = ""}, Failure},
      {"version nested 30000 deep", {.body = version_answer(nested_arrays(30000, "1"), quoted_map)}, Failure},
      {"answer of 64 MB", {.body = version_answer(R"("V2.1.3.0")", quoted_map), .pad = 64 << 20}, Failure},
      {"redirect to another host",
       {.status = 307, .body = "", .headers = {{"Location", "https://localhost:9111/apis/version-checker/last_version.js"}}},
       Failure},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Reset per case, so the request count below sees only this case's request.
    server_->reset();
    server_->set_route("/apis/version-checker/last_version.js", c.answer);
    AboutWidgets about;
    // Set as the button handler would before starting a check.
    about.controls.update_state->write(UpdateState::Checking);
    about.button->deactivate();
    // The call returns when the check is done, so its results are read right after.
    check_latest_version_thread({about.button, about.status_label, about.controls});

    // Whatever the outcome, the button is enabled again.
    EXPECT_TRUE(about.button->active());
    switch (c.outcome) {
      case Current:
        EXPECT_EQ(about.status(), "Software is up to date");
        EXPECT_EQ(about.button_label(), "Check Updates");
        EXPECT_EQ(about.state(), UpdateState::Idle);
        EXPECT_FALSE(about.stored().has_value());
        break;
      case Update: {
        EXPECT_EQ(about.status(), "Install latest version " + c.version_shown);
        EXPECT_EQ(about.button_label(), "Install");
        EXPECT_EQ(about.state(), UpdateState::UpdateAvailable);
        const auto stored = about.stored();
        ASSERT_TRUE(stored.has_value());
        EXPECT_EQ(stored->version_name, c.version_shown);
        EXPECT_EQ(stored->full_download_link, "https://127.0.0.1:9111/dl/setup.sh");
        EXPECT_EQ(stored->process_download_link, "p");
        EXPECT_EQ(stored->map_download_link, "m");
        break;
      }
      case Failure:
        EXPECT_EQ(about.status(), "Please try again!");
        EXPECT_EQ(about.button_label(), "Check Updates");
        EXPECT_EQ(about.state(), UpdateState::Idle);
        EXPECT_FALSE(about.stored().has_value());
        break;
    }
    // The check posts nothing but the token to its endpoint.
    const auto requests = server_->requests();
    // One request only: no redirect is followed and nothing is retried.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/apis/version-checker/last_version.js");
    // A body that starts with token= and has no & holds the token field alone.
    EXPECT_TRUE(requests[0].body.starts_with("token=") && requests[0].body.find('&') == std::string::npos);
  }
}

// The same widgets go through two checks that both announce an update; the second replaces the
// stored info and the status instead of keeping the first.
TEST_F(UpdateServer, ASecondAnnouncedUpdateReplacesTheFirst) {
  Fl::lock();
  Fl::unlock();
  AboutWidgets about;
  for (std::string version : {"V9.0.0.1", "V9.0.0.2"}) {
    server_->set_route("/apis/version-checker/last_version.js",
                       {.body = version_answer("\"" + version + "\"", R"("other.map")")});
    // The cells keep their values between calls; the state is not set back to Checking here.
    check_latest_version_thread({about.button, about.status_label, about.controls});
  }
  ASSERT_TRUE(about.stored().has_value());
  EXPECT_EQ(about.stored()->version_name, "V9.0.0.2");
  EXPECT_EQ(about.status(), "Install latest version V9.0.0.2");
}

// The installer is a script that writes down how many arguments it got.
struct Installer {
  // The script's text, served as the package body.
  std::string bytes;
  // Where the script writes its report when it runs.
  std::filesystem::path report;
};
// The script writes to report.tmp and then renames it, so the waiting test never sees a
// half-written report; "args=$#" records the argument count. The path sits in single quotes, so it
// must not contain one.
Installer make_installer(const std::filesystem::path& dir) {
  const auto report = dir / "installed.txt";
  return {"#!/bin/sh\necho \"args=$#\" > '" + report.string() + ".tmp' && mv '" + report.string() + ".tmp' '" +
              report.string() + "'\n",
          report};
}

// A complete body with a matching signature is required: no signature, a signature of other bytes,
// a body cut short and a body without a length each end in "Please try again!" and no run. Every
// case ends in the same idle state with the button enabled.
TEST_F(UpdateServer, InstallJobStartsOnlyACompleteSignedInstaller) {
  Fl::lock();
  Fl::unlock();
  const Installer installer = make_installer(download_dir_);
  struct Case {
    std::string name;
    Route package;
    std::optional<std::string> signature;  // nothing: no .sig on the server
    bool installs;
  };
  const Case cases[] = {
      {"signed", {.body = installer.bytes}, server_->sign(installer.bytes), true},
      {"unsigned", {.body = installer.bytes}, std::nullopt, false},
      {"signature of other bytes", {.body = installer.bytes}, server_->sign(installer.bytes + " "), false},
      {"short body", {.body = installer.bytes, .mode = "short"}, server_->sign(installer.bytes), false},
      {"no length", {.body = installer.bytes, .mode = "chunked"}, server_->sign(installer.bytes), false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new path per case, /dl1/setup.sh, /dl2/setup.sh and so on, so no route of an earlier case
    // answers this one.
    const std::string path = "/dl" + std::to_string(++n) + "/setup.sh";
    server_->set_route(path, c.package);
    if (c.signature) server_->set_route(path + ".sig", {.body = *c.signature});
    // A report left by the signed case must not count for the next.
    std::filesystem::remove(installer.report);
    // A separate folder per case, so no kept file carries over.
    const auto folder = download_dir_ / std::to_string(n);
    std::filesystem::create_directories(folder);

    AboutWidgets about;
    about.button->copy_label("Install");
    about.button->deactivate();
    about.controls.update_state->write(UpdateState::Downloading);
    // Runs to the end before returning; only the started installer goes on after it.
    download_and_install_thread({folder, HttpsTestServer::url(path), about.status_label, about.button,
                                 about.controls.update_state});

    EXPECT_EQ(about.state(), UpdateState::Idle);
    EXPECT_TRUE(about.button->active());
    EXPECT_EQ(about.button_label(), "Check Updates");
    if (c.installs) {
      EXPECT_EQ(about.status(), "Installing ...");
      // The installer runs in its own process, so the report is polled for.
      ASSERT_TRUE(testing::wait_until([&] { return std::filesystem::exists(installer.report); }));
      // args=0: the installer is started with no arguments.
      EXPECT_EQ(read_file(installer.report), "args=0\n");
    } else {
      EXPECT_EQ(about.status(), "Please try again!");
      EXPECT_FALSE(std::filesystem::exists(installer.report));
    }
  }
}

// The kept file has the announced size, so it is not downloaded, but the fake check still sees it
// once. Cases: refused, so it is deleted and never started; accepted but the start fails; accepted
// and started.
TEST_F(UpdateServer, InstallJobChecksAKeptFileAndRetriesWhenTheStartFails) {
  Fl::lock();
  Fl::unlock();
  server_->set_route("/kept/setup.exe", {.body = package_bytes(3000)});
  struct Case {
    bool trusted;
    bool starts;
    const char* status;
  };
  for (const Case c : {Case{false, true, "Please try again!"}, Case{true, false, "Please try again!"},
                       Case{true, true, "Installing ..."}}) {
    SCOPED_TRACE(c.status);
    // Written again per case, because the refused case deletes it.
    std::ofstream(download_dir_ / "setup.exe", std::ios::binary) << std::string(3000, 'k');
    // install returns the object now installed; the cast reaches what the fake recorded.
    auto& trust = static_cast<platform::fake::FakeInstallerTrust&>(
        platform::installer_trust_provider().install(std::make_unique<platform::fake::FakeInstallerTrust>(c.trusted)));
    auto& start = static_cast<platform::fake::FakeProcessStart&>(
        platform::process_start_provider().install(std::make_unique<platform::fake::FakeProcessStart>(c.starts)));
    AboutWidgets about;
    about.controls.update_state->write(UpdateState::Downloading);
    about.button->deactivate();
    download_and_install_thread({download_dir_, HttpsTestServer::url("/kept/setup.exe"), about.status_label,
                                 about.button, about.controls.update_state});
    EXPECT_EQ(about.status(), c.status);
    EXPECT_EQ(about.state(), UpdateState::Idle);
    EXPECT_TRUE(about.button->active());
    // The kept file is not downloaded again, yet it is checked before it is started; a
    // refused one is deleted.
    if (c.trusted) {
      EXPECT_EQ(read_file(download_dir_ / "setup.exe"), std::string(3000, 'k'));
    } else {
      EXPECT_FALSE(std::filesystem::exists(download_dir_ / "setup.exe"));
    }
    // Exactly one check per job, with the kept file's path and the link asked for.
    ASSERT_EQ(trust.checked().size(), 1u);
    EXPECT_EQ(trust.checked()[0].file, download_dir_ / "setup.exe");
    EXPECT_EQ(trust.checked()[0].link, HttpsTestServer::url("/kept/setup.exe"));
    // A start is attempted only after the check passed.
    EXPECT_EQ(start.started().size(), c.trusted ? 1u : 0u);
  }
  // The real signature check and starter are put back for the tests that follow.
  platform::installer_trust_provider().install(
      make_installer_signature_check(configuration().installer_signing_key, ca_file_));
  platform::process_start_provider().install(platform::make_x11_process_start());
}

// The signature is fetched with the same request as the file, ".sig" added to its path.
TEST_F(UpdateServer, ASignedInstallerVerifiesAndInstallsWithABlankAQueryOrAFragmentInItsLink) {
  Fl::lock();
  Fl::unlock();
  const Installer installer = make_installer(download_dir_);
  struct Case {
    std::string link;
    std::string file_route;  // what the server sees
    std::string signature_route;
  };
  // The .sig goes at the end of the path, before the query; a fragment is sent for neither, and
  // escapes, %20 for the blank included, appear in both routes as in the file route.
  const Case cases[] = {
      {HttpsTestServer::url("/dl/setup v2.sh"), "/dl/setup%20v2.sh", "/dl/setup%20v2.sh.sig"},
      {HttpsTestServer::url("/dl/setup.sh?v=2"), "/dl/setup.sh?v=2", "/dl/setup.sh.sig?v=2"},
      {HttpsTestServer::url("/dl/fragment.sh#x"), "/dl/fragment.sh", "/dl/fragment.sh.sig"},
      // The server matches paths byte for byte: the escapes stay as the link has them.
      {HttpsTestServer::url("/dl/a%7Eb%C3%A9.sh"), "/dl/a%7Eb%C3%A9.sh", "/dl/a%7Eb%C3%A9.sh.sig"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    // Reset per case, so the list of paths holds only this case's two requests.
    server_->reset();
    server_->set_route(c.file_route, {.body = installer.bytes});
    server_->set_route(c.signature_route, {.body = server_->sign(installer.bytes)});
    std::filesystem::remove(installer.report);
    const auto folder = download_dir_ / std::to_string(++n);
    std::filesystem::create_directories(folder);

    AboutWidgets about;
    about.button->deactivate();
    about.controls.update_state->write(UpdateState::Downloading);
    download_and_install_thread({folder, c.link, about.status_label, about.button, about.controls.update_state});

    EXPECT_EQ(about.status(), "Installing ...");
    EXPECT_TRUE(testing::wait_until([&] { return std::filesystem::exists(installer.report); }));
    std::vector<std::string> paths;
    for (const auto& request : server_->requests()) paths.push_back(request.path);
    // The file is fetched first, then its signature, and nothing else.
    EXPECT_EQ(paths, (std::vector<std::string>{c.file_route, c.signature_route}));
  }
}

// Under umask 0 and with no runtime folder, the temporary folder lies in ~/.cache. While
// the signature is on its way, its folder is swapped for one holding another program
// under the same name: the program started is still the one whose bytes were verified.
TEST_F(UpdateServer, TheInstallerStartedIsTheOneVerifiedThoughItsFolderIsSwappedMeanwhile) {
  Fl::lock();
  Fl::unlock();
  std::filesystem::create_directories(download_dir_ / "home");
  // Under umask 0, new folders get wide permissions unless their mode is set explicitly; the two
  // mode checks show it is.
  const testing::ScopedUmask umask(0);
  const testing::ScopedEnv home("HOME", (download_dir_ / "home").string());
  // With both variables unset, the temporary folder goes under HOME/.cache.
  const testing::ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
  const testing::ScopedEnv cache("XDG_CACHE_HOME", std::nullopt);
  auto folder = platform::make_x11_temp_folder()->user_temp_folder();
  ASSERT_TRUE(folder.has_value()) << folder.error();
  // Mode 0700: only the owner may enter.
  EXPECT_EQ(testing::mode_of(download_dir_ / "home" / ".cache"), 0700u);
  EXPECT_EQ(testing::mode_of(*folder), 0700u);

  const Installer genuine = make_installer(download_dir_);
  const auto planted_report = download_dir_ / "planted.txt";
  server_->set_route("/swap/setup.sh", {.body = genuine.bytes});
  server_->set_route("/swap/setup.sh.sig", {.body = server_->sign(genuine.bytes)});
  // Moves the temporary folder aside and puts a new one of the same name in its place, holding an
  // executable setup.sh that writes planted.txt.
  auto swap_folder = [&] {
    std::filesystem::rename(*folder, folder->string() + "-moved");
    std::filesystem::create_directory(*folder);
    std::ofstream(*folder / "setup.sh") << "#!/bin/sh\necho planted > '" << planted_report.string() << "'\n";
    // owner_all is 0700, so the planted script can be run.
    std::filesystem::permissions(*folder / "setup.sh", std::filesystem::perms::owner_all);
  };
  // The third argument replaces the signature fetch: this one swaps the folder and then fetches as
  // usual, so the swap comes after the download and before the check ends.
  platform::installer_trust_provider().install(
      make_installer_signature_check(configuration().installer_signing_key, ca_file_,
                                     [&](const std::string& address, const std::string& ca_file) {
                                       swap_folder();
                                       return fetch_signature(address, ca_file);
                                     }));

  AboutWidgets about;
  about.button->deactivate();
  about.controls.update_state->write(UpdateState::Downloading);
  download_and_install_thread(
      {*folder, HttpsTestServer::url("/swap/setup.sh"), about.status_label, about.button, about.controls.update_state});
  // Put back right after the job, before any assertion can end the test, so later tests get the
  // plain fetch.
  platform::installer_trust_provider().install(
      make_installer_signature_check(configuration().installer_signing_key, ca_file_));

  EXPECT_EQ(about.status(), "Installing ...");
  // The genuine script ran: its report exists and the planted one does not.
  ASSERT_TRUE(testing::wait_until([&] { return std::filesystem::exists(genuine.report); }));
  EXPECT_EQ(read_file(genuine.report), "args=0\n");
  EXPECT_FALSE(std::filesystem::exists(planted_report));
}

// Every name the file system takes, up to its 255 bytes, downloads, verifies and starts.
TEST_F(UpdateServer, AnInstallerWithTheLongestFileNameStillInstalls) {
  Fl::lock();
  Fl::unlock();
  const Installer installer = make_installer(download_dir_);
  // 255 bytes is the longest name expected to work, and 248 one a little shorter.
  for (const std::size_t length : {std::size_t{248}, std::size_t{255}}) {
    SCOPED_TRACE(length);
    // Example: length 255 gives 252 n's followed by ".sh".
    const std::string name = std::string(length - 3, 'n') + ".sh";
    const std::string path = "/long" + std::to_string(length) + "/" + name;
    server_->set_route(path, {.body = installer.bytes});
    server_->set_route(path + ".sig", {.body = server_->sign(installer.bytes)});
    std::filesystem::remove(installer.report);
    const auto folder = download_dir_ / std::to_string(length);
    std::filesystem::create_directories(folder);

    AboutWidgets about;
    about.button->deactivate();
    about.controls.update_state->write(UpdateState::Downloading);
    download_and_install_thread(
        {folder, HttpsTestServer::url(path), about.status_label, about.button, about.controls.update_state});
    EXPECT_EQ(about.status(), "Installing ...");
    EXPECT_TRUE(testing::wait_until([&] { return std::filesystem::exists(installer.report); }));
    // The saved file keeps the full name and the exact bytes.
    EXPECT_EQ(read_file(folder / name), installer.bytes);
  }
}

// Kept, a refused file of the announced size would be taken again at every attempt.
TEST_F(UpdateServer, AFileThatFailsTheSignatureCheckIsDeletedSoTheNextAttemptDownloadsAgain) {
  Fl::lock();
  Fl::unlock();
  const Installer installer = make_installer(download_dir_);
  server_->set_route("/dl/setup.sh", {.body = installer.bytes});
  server_->set_route("/dl/setup.sh.sig", {.body = server_->sign(installer.bytes)});
  const auto folder = download_dir_ / "downloads";
  std::filesystem::create_directories(folder);
  // Same size as the real installer but other bytes: the keep rule takes it, and the signature
  // check refuses it.
  std::ofstream(folder / "setup.sh", std::ios::binary) << std::string(installer.bytes.size(), 'k');

  AboutWidgets about;
  // Resets the button and the state as the UI would before each attempt.
  auto attempt = [&] {
    about.button->deactivate();
    about.controls.update_state->write(UpdateState::Downloading);
    download_and_install_thread(
        {folder, HttpsTestServer::url("/dl/setup.sh"), about.status_label, about.button, about.controls.update_state});
  };
  attempt();
  EXPECT_EQ(about.status(), "Please try again!");
  // The refused file is gone, so the second attempt must download.
  EXPECT_FALSE(std::filesystem::exists(folder / "setup.sh"));
  EXPECT_FALSE(std::filesystem::exists(installer.report));

  attempt();
  EXPECT_EQ(about.status(), "Installing ...");
  EXPECT_TRUE(testing::wait_until([&] { return std::filesystem::exists(installer.report); }));
  // The folder now holds the downloaded bytes.
  EXPECT_EQ(read_file(folder / "setup.sh"), installer.bytes);
}

// The limits of the cases are short so that the test is; the program's are 60 s.
TEST_F(UpdateServer, ADownloadGivesUpOnlyAfterTheLimitWithoutAnyByte) {
  Fl::lock();
  Fl::unlock();
  // A port that takes connections but never answers.
  testing::SilentPort silent;
  const std::string trickled = "abcd";
  // Stall sends half of the body and then nothing more.
  server_->set_route("/stalled/setup.sh", {.body = package_bytes(200000), .mode = "stall"});
  // Less than a byte a second on average, yet never the idle limit without one.
  server_->set_route("/slow/setup.sh", {.body = trickled, .mode = "trickle", .interval_seconds = 1.2});
  using std::chrono::seconds;
  struct Case {
    std::string name;
    std::string link;
    // Limits not named in a case keep their defaults.
    DownloadLimits limits;
    std::optional<std::string> error;  // nothing: the whole body arrives
    std::uint32_t last_percent;
  };
  // The stalled case stops at 50 percent under a 1 s idle limit; the silent port is ended by a 1 s
  // connect limit, which so covers the TLS handshake; the trickle arrives in full, since 1.2 s
  // gaps stay under the 3 s idle limit although the average is below a byte a second.
  const Case cases[] = {
      {"half the body, then silence", HttpsTestServer::url("/stalled/setup.sh"), {.idle = seconds(1)},
       "Fail downloading full package.", 50},
      {"a port that never speaks TLS", silent.url("https", "/setup.sh"), {.connect = seconds(1)},
       "Fail downloading full package.", 0},
      {"a byte every 1.2 s", HttpsTestServer::url("/slow/setup.sh"), {.idle = seconds(3)}, std::nullopt, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto folder = download_dir_ / c.name;
    std::filesystem::create_directories(folder);
    // Stays 0 when no percent is reported.
    std::uint32_t last_percent = 0;
    const auto started = std::chrono::steady_clock::now();
    auto saved = download_file(folder, c.link, ca_file_,
                               [&](std::uint32_t percent) { last_percent = percent; }, c.limits);
    EXPECT_EQ(last_percent, c.last_percent);
    if (c.error) {
      ASSERT_FALSE(saved.has_value());
      EXPECT_EQ(saved.error(), *c.error);
      EXPECT_EQ(folder_entries(folder), std::vector<std::string>{});
      // Bounded by the case's limit, not by libcurl's own five minutes.
      EXPECT_LT(std::chrono::steady_clock::now() - started, seconds(60));
    } else {
      ASSERT_TRUE(saved.has_value()) << saved.error();
      EXPECT_EQ(read_file(*saved), trickled);
    }
  }

  // The job gives up the same way and can be started again.
  AboutWidgets about;
  about.button->deactivate();
  about.controls.update_state->write(UpdateState::Downloading);
  // Built as a named object so its limits can be shortened before the run; the limits not set keep
  // the program's values.
  DownloadJob job{download_dir_ / "job", HttpsTestServer::url("/stalled/setup.sh"), about.status_label, about.button,
                  about.controls.update_state};
  job.limits.idle = seconds(1);
  std::filesystem::create_directories(job.target_folder);
  // Moved in: the job holds folder, link and widget pointers for its run.
  download_and_install_thread(std::move(job));
  // Gives up with the same text as other failures, leaving the state idle and the button enabled
  // so a new attempt can start.
  EXPECT_EQ(about.status(), "Please try again!");
  EXPECT_EQ(about.state(), UpdateState::Idle);
  EXPECT_TRUE(about.button->active());
}

// What comes over plain HTTP can be swapped for an older signed installer on the way.
TEST_F(UpdateServer, InstallJobFetchesNothingButHttps) {
  Fl::lock();
  Fl::unlock();
  testing::SilentPort plain;
  const Installer installer = make_installer(download_dir_);
  // to-plain sends the file itself to plain HTTP, and the setup.sh.sig route sends the signature
  // there.
  server_->set_route("/dl/to-plain.sh", {.status = 302, .body = "", .headers = {{"Location", plain.url("http", "/dl/setup.sh")}}});
  server_->set_route("/dl/setup.sh", {.body = installer.bytes});
  server_->set_route("/dl/setup.sh.sig",
                     {.status = 302, .body = "", .headers = {{"Location", plain.url("http", "/dl/setup.sh.sig")}}});
  int n = 0;
  // The link itself, the link redirected, the signature redirected.
  for (const std::string& link :
       {plain.url("http", "/dl/setup.sh"), HttpsTestServer::url("/dl/to-plain.sh"), HttpsTestServer::url("/dl/setup.sh")}) {
    SCOPED_TRACE(link);
    const auto folder = download_dir_ / std::to_string(++n);
    std::filesystem::create_directories(folder);
    AboutWidgets about;
    about.button->deactivate();
    about.controls.update_state->write(UpdateState::Downloading);
    DownloadJob job{folder, link, about.status_label, about.button, about.controls.update_state};
    // Bounds each attempt in case a request hangs.
    job.limits.idle = std::chrono::seconds(5);
    download_and_install_thread(std::move(job));
    EXPECT_EQ(about.status(), "Please try again!");
    EXPECT_EQ(about.state(), UpdateState::Idle);
    // The plain port saw no connection in any of the three.
    EXPECT_EQ(plain.connections(), 0);
  }
  // No installer ran in any case.
  EXPECT_FALSE(std::filesystem::exists(installer.report));
}

// download_progress_label returns a callable for one label; calling it with a percent writes the
// text at once, with no UI loop running.
TEST_F(UpdateServer, ProgressLabelShowsThePercent) {
  AboutWidgets about;
  download_progress_label(about.status_label)(42);
  // The expected text has two blanks before 42, and the match is exact.
  EXPECT_EQ(about.status(), "Downloading  42%");
}

}  // namespace
}  // namespace brevalink
