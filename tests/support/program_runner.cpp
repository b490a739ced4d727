/*
 * Starts the program under test in a private folder tree, reads what it prints, and gives tests
 * small X desktop probes. ProgramFolders builds the work and data folders and the database, and a
 * ProgramRun points the program at them through APPDATA and its working directory. A ProgramRun
 * spawns the program with standard output either in a file or on a pseudo-terminal read by a
 * background thread, and kills it when destroyed. ToastLog and TopLevelLog record notifications
 * and new windows through dbus-monitor and xev started in a DesktopSession; the free functions
 * find, click and type into windows with xdotool and xwininfo.
 */
#include "support/program_runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <fmt/format.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace brevalink::testing {

namespace {

namespace fs = std::filesystem;

const fs::path source_dir = BREVALINK_SOURCE_DIR;
const fs::path program = fs::path(BREVALINK_BINARY_DIR) / "brevalink";
// Numbers the output files of each run, so runs sharing one scratch folder do not overwrite each
// other's files.
std::atomic<int> run_count{0};

void copy_folder(const fs::path& from, const fs::path& to) {
  fs::create_directories(to);
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void write_bytes(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

void prepare_data_map(const fs::path& folder, DataMapFile kind) {
  fs::create_directories(folder);
  // Missing leaves an empty folder; every other kind copies each shipped .map file.
  if (kind == DataMapFile::Missing) return;
  for (const auto& entry : fs::directory_iterator(source_dir / "map-data")) {
    if (entry.path().extension() != ".map") continue;
    std::string bytes = read_bytes(entry.path());
    if (bytes.size() < 64) throw std::runtime_error("shipped data map too short; build it first");
    // Altered flips bits of the middle byte (XOR 0x5A) so the size stays and the content differs;
    // Truncated keeps only the first 10 bytes.
    if (kind == DataMapFile::Altered) bytes[bytes.size() / 2] ^= 0x5A;
    if (kind == DataMapFile::Truncated) bytes.resize(10);
    write_bytes(folder / entry.path().filename(), bytes);
  }
}

std::string sql_text(std::string_view text) {
  std::string quoted = "'";
  // Doubles each single quote, the SQL escape: it's becomes 'it''s'.
  for (char c : text) quoted += c == '\'' ? std::string("''") : std::string(1, c);
  return quoted + "'";
}

std::vector<std::string> environment_with(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry; ++entry) {
    std::string text = *entry;
    // The name keeps its '=', so APPDATA=x replaces the inherited APPDATA but not an inherited
    // APPDATA_EXTRA.
    auto name = text.substr(0, text.find('=') + 1);
    bool replaced = text.starts_with("BREVALINK_");  // no overrides from the test's own shell
    for (const auto& e : extra) replaced |= e.starts_with(name);
    if (!replaced) env.push_back(text);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

std::vector<char*> c_strings(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  // The pointers point into texts, which must stay alive and unchanged until the spawn; the
  // trailing null ends the array as exec-style calls need.
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// xdotool gives ids in decimal, xprop and xwininfo in hexadecimal.
unsigned long window_number(const std::string& id) {
  // For example "0x1a" reads as 26 and "26" as 26, so ids from either tool compare equal once
  // printed in decimal.
  return std::stoul(id, nullptr, id.starts_with("0x") ? 16 : 10);
}

int count_of(std::string_view text, std::string_view part) {
  int n = 0;
  // The search restarts one past each hit, so overlapping hits count: "aa" is found twice in
  // "aaa".
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

}  // namespace

std::string read_text(const fs::path& path) { return read_bytes(path); }

ProgramFolders::ProgramFolders(ProgramSetup setup)
    : workdir_(root_.path() / "work"), appdata_(root_.path() / "appdata") {
  fs::create_directories(appdata_);
  fs::create_directories(scratch());
  copy_folder(source_dir / "images", workdir_ / "images");
  if (!setup.posters) {
    fs::remove(workdir_ / "images" / "startup-poster.png");
    fs::remove(workdir_ / "images" / "startup-poster2.png");
  }
  prepare_data_map(workdir_ / "map-data", setup.data_map);
  fs::copy_file(source_dir / "brevalink.conf", workdir_ / "brevalink.conf");
}

fs::path ProgramFolders::database() const {
  return appdata_ / "BrevaLink" / "db" / "application.v2.1.db";
}

void ProgramFolders::write_tables(const std::vector<TableRow>& softwares,
                                  const std::vector<TableRow>& settings) {
  RawDatabase db(database());
  std::string sql;
  auto fill = [&](std::string_view table, const std::vector<TableRow>& rows) {
    // IF NOT EXISTS keeps a table already there, so rows are added to what it holds; active is
    // stored as the text 'true' or 'false'.
    sql += fmt::format("CREATE TABLE IF NOT EXISTS {} (name TEXT,label TEXT,active BOOLEAN);", table);
    for (const auto& row : rows) {
      sql += fmt::format("INSERT INTO {} (name,label,active) VALUES ({},{},'{}');", table,
                         sql_text(row.name), sql_text(row.label), row.active ? "true" : "false");
    }
  };
  fill("softwares_list", softwares);
  fill("settings", settings);
  if (auto error = db.exec(sql); !error.empty()) throw std::runtime_error(error);
}

std::vector<std::vector<std::string>> ProgramFolders::query(const std::string& sql) const {
  RawDatabase db(database());
  return db.query(sql);
}

ProgramRun::ProgramRun(const ProgramFolders& folders, const std::vector<std::string>& args,
                       Console console, const ProgramPlace& place)
    : stdout_path_(folders.scratch() / fmt::format("stdout-{}.txt", ++run_count)),
      stderr_path_(folders.scratch() / fmt::format("stderr-{}.txt", run_count.load())) {
  std::string slave_name;
  if (console == Console::Terminal) {
    // In terminal mode the program writes to a pseudo-terminal, so it sees a terminal on standard
    // output, and the master side is read here.
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
      throw std::runtime_error("no pseudo-terminal");
    slave_name = ptsname(master_);
    // Held open here too, so the master never reads end-of-file before the program opens it.
    slave_ = open(slave_name.c_str(), O_RDWR | O_NOCTTY);
    termios modes{};
    tcgetattr(slave_, &modes);
    // Output processing off, so newlines are not turned into CR LF; echo off, so nothing written
    // into the terminal comes back on the master.
    modes.c_oflag &= ~OPOST;
    modes.c_lflag &= ~ECHO;
    tcsetattr(slave_, TCSANOW, &modes);
  }

  std::vector<std::string> argv = {(place.program.empty() ? program : place.program).string()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> env = environment_with({"APPDATA=" + folders.appdata().string()});
  auto arg_pointers = c_strings(argv);
  auto env_pointers = c_strings(env);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input is /dev/null in both modes; standard error always goes to a file.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (console == Console::Terminal) {
    posix_spawn_file_actions_addopen(&actions, 1, slave_name.c_str(), O_RDWR | O_NOCTTY, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, stdout_path_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  posix_spawn_file_actions_addopen(&actions, 2, stderr_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  const fs::path workdir = place.workdir.empty() ? folders.workdir() : place.workdir;
  // Changes directory in the child only, before exec; the test process keeps its own directory.
  posix_spawn_file_actions_addchdir_np(&actions, workdir.c_str());
  pid_t pid = -1;
  // posix_spawn does no PATH search, so argv[0] must be a path to the program.
  int rc = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, arg_pointers.data(),
                       env_pointers.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start the program");
  process_ = ChildProcess(pid);
  // Started only once nothing above can throw: a constructor that throws never runs the
  // destructor that joins it. The terminal keeps what the program writes meanwhile.
  if (console == Console::Terminal) reader_ = std::thread([this] { read_terminal(); });
}

ProgramRun::~ProgramRun() {
  // The program is killed before the reader stops, and the descriptors close only after the join,
  // so the thread never polls a closed descriptor.
  kill_hard();
  stop_reading_ = true;
  if (reader_.joinable()) reader_.join();
  if (slave_ >= 0) close(slave_);
  if (master_ >= 0) close(master_);
}

std::optional<int> ProgramRun::wait_exit(std::chrono::milliseconds timeout) {
  return process_.wait_exit(timeout);
}

void ProgramRun::kill_hard() {
  if (process_.running()) {
    kill(process_.pid(), SIGKILL);
    process_.wait_exit(5s);
  }
}

void ProgramRun::read_terminal() {
  char buffer[4096];
  while (!stop_reading_) {
    pollfd entry{master_, POLLIN, 0};
    // The 20 ms poll limit lets the loop see stop_reading_ soon after the destructor sets it.
    if (poll(&entry, 1, 20) <= 0 || !(entry.revents & POLLIN)) continue;
    ssize_t n = read(master_, buffer, sizeof buffer);
    if (n <= 0) continue;
    std::lock_guard lock(output_mutex_);
    for (ssize_t i = 0; i < n; ++i)
      if (buffer[i] != '\r') output_ += buffer[i];
  }
}

std::string ProgramRun::output() {
  // Without a terminal the output is whatever the program has written to its stdout file so far.
  if (master_ < 0) return read_bytes(stdout_path_);
  std::lock_guard lock(output_mutex_);
  return output_;
}

std::vector<std::string> ProgramRun::output_lines() {
  std::vector<std::string> lines;
  std::istringstream in(output());
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool ProgramRun::wait_for_output(std::string_view text, std::chrono::milliseconds timeout) {
  return wait_until([&] { return output().find(text) != std::string::npos; }, timeout);
}

std::string ProgramRun::errors() const { return read_bytes(stderr_path_); }

ToastLog::ToastLog(DesktopSession& session)
    : path_(artifact_dir() / ("program-toasts-" + std::to_string(getpid()) + "-" +
                              session.display().substr(1) + ".txt")) {
  session.start({"dbus-monitor", "--session", "interface='org.freedesktop.Notifications'"},
                {.stdout_path = path_});
  // NameAcquired is the bus's greeting to the monitor, so once it is in the file the monitor is
  // connected and later notifications are caught.
  if (!wait_until([&] { return text().find("NameAcquired") != std::string::npos; }))
    throw std::runtime_error("dbus-monitor did not start");
}

std::string ToastLog::text() const { return read_bytes(path_); }

int ToastLog::count(std::string_view summary) const {
  // dbus-monitor prints string arguments as string "…", so any string argument equal to summary
  // counts, not only the summary field.
  return count_of(text(), fmt::format("string \"{}\"", summary));
}

bool ToastLog::wait_for(std::string_view summary, int times, std::chrono::milliseconds timeout) const {
  return wait_until([&] { return count(summary) >= times; }, timeout);
}

std::vector<std::string> find_windows(std::string_view classname, bool visible_only) {
  std::vector<std::string> args = {"xdotool", "search"};
  if (visible_only) args.push_back("--onlyvisible");
  args.insert(args.end(), {"--classname", std::string(classname)});
  std::vector<std::string> windows;
  std::istringstream in(run_command(args).output);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) windows.push_back(line);
  return windows;
}

std::optional<std::string> wait_for_visible(std::string_view classname,
                                            std::chrono::milliseconds timeout) {
  std::optional<std::string> found;
  wait_until(
      [&] {
        auto windows = find_windows(classname, true);
        // The first visible match is taken; the poll runs until one appears or the time-out
        // passes.
        if (!windows.empty()) found = windows.front();
        return found.has_value();
      },
      timeout);
  return found;
}

std::string window_parent(const std::string& window) {
  auto result = run_command({"xwininfo", "-tree", "-id", std::to_string(window_number(window))});
  std::smatch m;
  // xwininfo prints the parent in hexadecimal; it is turned into decimal to match xdotool ids, and
  // output without a match gives an empty string.
  if (!std::regex_search(result.output, m, std::regex("Parent window id: (0x[0-9a-f]+)"))) return {};
  return std::to_string(window_number(m[1]));
}

std::string root_window() {
  auto result = run_command({"xwininfo", "-root"});
  std::smatch m;
  if (!std::regex_search(result.output, m, std::regex("Window id: (0x[0-9a-f]+)"))) return {};
  return std::to_string(window_number(m[1]));
}

bool viewable(const std::string& window) {
  auto result = run_command({"xwininfo", "-id", std::to_string(window_number(window))});
  return result.exit_code == 0 && result.output.find("IsViewable") != std::string::npos;
}

void click_in_window(DesktopSession& session, const std::string& window, int x, int y, int repeat) {
  // One xdotool run keeps the move and the click in order; --sync would wait for ever when
  // the pointer is there already.
  session.xdotool({"mousemove", "--window", window, std::to_string(x), std::to_string(y), "click",
                   "--repeat", std::to_string(repeat), "--delay", "80", "1"});
}

TopLevelLog::TopLevelLog(DesktopSession& session)
    : path_(artifact_dir() / ("program-windows-" + std::to_string(getpid()) + "-" +
                              session.display().substr(1) + ".txt")) {
  // stdbuf -oL makes xev write each line at once instead of holding output in a buffer while
  // writing to a file.
  session.start({"stdbuf", "-oL", "xev", "-root", "-event", "substructure", "-event", "property"},
                {.stdout_path = path_});
  // A property change on the root shows that xev listens.
  bool listening = wait_until([&] {
    // The property is set again on each poll, so a change made before xev listened does not leave
    // the wait hanging.
    run_command({"xprop", "-root", "-f", "_BREVALINK_TEST_MARK", "8s", "-set",
                 "_BREVALINK_TEST_MARK", "1"});
    return read_bytes(path_).find("PropertyNotify") != std::string::npos;
  });
  if (!listening) throw std::runtime_error("xev did not start");
}

std::vector<TopLevelLog::Created> TopLevelLog::created() const {
  std::string text = read_bytes(path_);
  std::regex pattern(
      R"(CreateNotify event[^\n]*\n\s*parent 0x[0-9a-f]+, window (0x[0-9a-f]+), \((-?\d+),(-?\d+)\), width (\d+), height (\d+))");
  std::vector<Created> windows;
  for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it) {
    windows.push_back({(*it)[1], std::stoi((*it)[2]), std::stoi((*it)[3]), std::stoi((*it)[4]),
                       std::stoi((*it)[5])});
  }
  return windows;
}

std::optional<std::string> docked_tray_icon() {
  auto icons = find_windows("^brevalink-tray$", true);
  // Exactly one visible icon is required, and a parent other than the root shows it was reparented
  // into the tray; a top-level icon is not docked.
  if (icons.size() != 1 || window_parent(icons.front()) == root_window()) return std::nullopt;
  return icons.front();
}

bool choose_tray_entry(DesktopSession& session, const std::string& icon, TrayEntry entry) {
  auto geometry = window_geometry(icon);
  if (!geometry) return false;
  session.xdotool({"mousemove", std::to_string(geometry->x + geometry->w / 2),
                   std::to_string(geometry->y + geometry->h / 2), "click", "3"});
  std::string menu;
  if (!wait_until([&] {
        auto menus = find_windows("^brevalink-tray-menu$", true);
        if (!menus.empty()) menu = menus.front();
        return !menu.empty();
      }))
    return false;
  auto m = window_geometry(menu);
  if (!m) return false;
  // Five entries and two 9-pixel separators (after Active and before Close), inside 4
  // pixels of padding.
  const int line = (m->h - 8 - 18) / 5;
  const int row = static_cast<int>(entry);
  const int top = 4 + row * line + (row >= 1 ? 9 : 0) + (row >= 4 ? 9 : 0);
  session.xdotool({"mousemove", std::to_string(m->x + m->w / 2),
                   std::to_string(m->y + top + line / 2), "click", "1"});
  return true;
}

std::vector<std::string> visible_windows_of_class(std::string_view window_class) {
  std::vector<std::string> windows;
  std::istringstream in(
      run_command({"xdotool", "search", "--onlyvisible", "--class", std::string(window_class)}).output);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) windows.push_back(line);
  return windows;
}

std::string start_raw_text_target(DesktopSession& session, const fs::path& path,
                                  const std::string& program) {
  static std::atomic<int> count{0};
  // The title is unique per process and call, so wait_for_window_named finds this terminal only.
  std::string title = fmt::format("brevalink-raw-target-{}-{}", getpid(), ++count);
  session.start({program, "-T", title, "-e", "sh", "-c",
                 "stty raw -echo; exec cat > '" + path.string() + "'"},
                {.env = {"LANG=C.UTF-8", "LC_ALL=C.UTF-8"}});
  std::string window = session.wait_for_window_named(title);
  // The file appears once the shell has set the terminal up.
  if (window.empty() || !wait_until([&] { return fs::exists(path); }) || !session.activate(window))
    throw std::runtime_error("raw target window not ready");
  return window;
}

std::string type_until(DesktopSession& session, const fs::path& typed, std::string_view keys,
                       const std::string& wanted) {
  type_keys(session, keys);
  std::string text;
  // Reads the file until it equals wanted, for up to 5 s, and returns the last text read either
  // way, so the test can compare it.
  wait_until([&] { return (text = typed_text(typed)) == wanted; }, std::chrono::seconds(5));
  return text;
}

std::string typed_text(const fs::path& path) {
  std::string text;
  for (char c : read_bytes(path)) {
    // DEL and backspace both erase the previous character; for example "é" (C3 A9) then DEL pops
    // A9 as a continuation byte, then C3.
    if (c != '\x7f' && c != '\b') {
      text += c;
      continue;
    }
    // One character, with its UTF-8 continuation bytes.
    while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) text.pop_back();
    if (!text.empty()) text.pop_back();
  }
  return text;
}

void type_keys(DesktopSession& session, std::string_view text) {
  std::vector<std::string> args;
  for (char c : text) {
    // Space, ? and . get their keysym names; any other character is passed as its own
    // one-character key name.
    std::string key = c == ' ' ? "space" : c == '?' ? "question" : c == '.' ? "period" : std::string(1, c);
    // One xdotool run types every key with 60 ms between them, so the keys keep their order.
    args.insert(args.end(), {"key", "--delay", "0", key, "sleep", "0.06"});
  }
  session.xdotool(args);
}

}  // namespace brevalink::testing
