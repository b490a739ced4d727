#include "platform/x11/foreground-x11.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XRes.h>
#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "platform/x11/display-loss.hpp"

namespace brevalink::platform {

namespace {

template <typename T>
struct FreeDeleter {
  void operator()(T* pointer) const { std::free(pointer); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter<T>>;

struct XcbDisconnect {
  void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
struct XlibClose {
  void operator()(Display* display) const { XCloseDisplay(display); }
};

using Clock = std::chrono::steady_clock;

xcb_atom_t intern_atom(xcb_connection_t* connection, const char* name) {
  Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 0, std::strlen(name), name), nullptr));
  return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// A 32-bit property of one item, or nothing (also when the window is gone).
std::optional<std::uint32_t> cardinal_of(xcb_connection_t* connection,
                                         xcb_get_property_cookie_t cookie) {
  Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(connection, cookie, nullptr));
  if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4)
    return std::nullopt;
  std::uint32_t value = 0;
  std::memcpy(&value, xcb_get_property_value(reply.get()), sizeof value);
  return value;
}

xcb_get_property_cookie_t ask_cardinal(xcb_connection_t* connection, xcb_window_t window,
                                       xcb_atom_t property, xcb_atom_t type) {
  return xcb_get_property(connection, 0, window, property, type, 0, 1);
}

struct ScreenConnection {
  std::unique_ptr<xcb_connection_t, XcbDisconnect> connection;
  xcb_window_t root = XCB_WINDOW_NONE;
};

// A connection to the display's default screen, with that screen's root window.
std::optional<ScreenConnection> connect_default_screen() {
  int screen_number = 0;
  std::unique_ptr<xcb_connection_t, XcbDisconnect> connection(xcb_connect(nullptr, &screen_number));
  if (xcb_connection_has_error(connection.get())) return std::nullopt;
  auto iterator = xcb_setup_roots_iterator(xcb_get_setup(connection.get()));
  for (int i = 0; i < screen_number && iterator.rem; ++i) xcb_screen_next(&iterator);
  if (!iterator.rem) return std::nullopt;
  const xcb_window_t root = iterator.data->root;
  return ScreenConnection{std::move(connection), root};
}

// The sensor's own connection. It hears the window manager name a new active window
// (PropertyNotify of _NET_ACTIVE_WINDOW on the root) and the focus leave the window that
// has it (FocusOut there, or on the root for PointerRoot and None), and follows the focus
// from window to window. An eventfd ends a wait from another thread. Each wait ends with
// one flight that asks for the focus and the active window together; the active window is
// kept for the check that the waiting thread makes next, which then asks nothing itself.
class FocusWatch {
 public:
  FocusWatch() : wake_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~FocusWatch() {
    if (wake_fd_ >= 0) close(wake_fd_);
  }
  FocusWatch(const FocusWatch&) = delete;
  FocusWatch& operator=(const FocusWatch&) = delete;

  void wait(std::chrono::milliseconds timeout) {
    std::lock_guard lock(mutex_);
    const bool connected = connect();
    if (connected && take_events()) {
      look();
      return;
    }
    pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {-1, POLLIN, 0}};
    if (connected) fds[1].fd = xcb_get_file_descriptor(connection_.get());
    (void)poll(fds, 2, static_cast<int>(timeout.count()));
    std::uint64_t count = 0;
    if (wake_fd_ >= 0) (void)!read(wake_fd_, &count, sizeof count);
    if (!connected) return;
    // Also after a quiet second: a focus change this connection was not told of.
    take_events();
    look();
  }

  void wake() {
    const std::uint64_t one = 1;
    if (wake_fd_ >= 0) (void)!write(wake_fd_, &one, sizeof one);
  }

  std::uint64_t focus() const { return focus_.load(std::memory_order_acquire); }

  // The active window that the calling thread's last wait saw as it ended, once, and only
  // right after it: a check made later, or on another thread, asks for itself.
  std::optional<xcb_window_t> take_active() {
    std::lock_guard lock(seen_mutex_);
    std::optional<Seen> seen = std::exchange(seen_, std::nullopt);
    if (!seen || seen->thread != std::this_thread::get_id() ||
        Clock::now() - seen->at > std::chrono::milliseconds(200))
      return std::nullopt;
    return seen->window;
  }

  // Counts the passes whose events said the focus or the active window may have moved.
  std::uint64_t changes() const { return changes_.load(std::memory_order_acquire); }

 private:
  bool connect() {
    if (connection_ && !xcb_connection_has_error(connection_.get())) return true;
    connection_.reset();
    focus_.store(0, std::memory_order_release);
    watched_ = XCB_WINDOW_NONE;
    auto screen = connect_default_screen();
    if (!screen) return false;
    auto connection = std::move(screen->connection);
    root_ = screen->root;
    active_atom_ = intern_atom(connection.get(), "_NET_ACTIVE_WINDOW");
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_FOCUS_CHANGE;
    xcb_change_window_attributes(connection.get(), root_, XCB_CW_EVENT_MASK, &mask);
    connection_ = std::move(connection);
    follow_focus();
    return true;
  }

  // The pass's one flight: the focus, followed, and the active window, kept.
  void look() {
    auto* connection = connection_.get();
    const auto focus_cookie = xcb_get_input_focus(connection);
    const auto active_cookie = ask_cardinal(connection, root_, active_atom_, XCB_ATOM_WINDOW);
    Reply<xcb_get_input_focus_reply_t> focus(
        xcb_get_input_focus_reply(connection, focus_cookie, nullptr));
    const auto active = cardinal_of(connection, active_cookie);
    follow_focus(std::move(focus));
    std::lock_guard lock(seen_mutex_);
    if (active) {
      seen_ = Seen{*active, Clock::now(), std::this_thread::get_id()};
    } else {
      seen_.reset();
    }
  }

  // Handles the events that have arrived; true when one says the focus may have moved.
  bool take_events() {
    bool changed = false;
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_.get())) {
      switch (event->response_type & 0x7f) {
        case XCB_PROPERTY_NOTIFY:
          changed |= reinterpret_cast<xcb_property_notify_event_t*>(event)->atom == active_atom_;
          break;
        case XCB_FOCUS_IN:
        case XCB_FOCUS_OUT:
          changed = true;
          break;
        default:  // errors of windows gone before their selection
          break;
      }
      std::free(event);
    }
    if (changed) changes_.fetch_add(1, std::memory_order_acq_rel);
    return changed;
  }

  // Listens on the focus's window, starting from the answer given when there is one; asks
  // again after each move, so a focus that moved between the question and the selection is
  // not missed.
  void follow_focus(Reply<xcb_get_input_focus_reply_t> answer = nullptr) {
    auto* connection = connection_.get();
    for (int attempt = 0; attempt < 4; ++attempt) {
      Reply<xcb_get_input_focus_reply_t> reply =
          attempt == 0 && answer ? std::move(answer)
                                 : Reply<xcb_get_input_focus_reply_t>(xcb_get_input_focus_reply(
                                       connection, xcb_get_input_focus(connection), nullptr));
      if (!reply) return;
      const xcb_window_t focus = reply->focus;
      if (focus == watched_) break;
      if (is_other_window(watched_)) {
        const std::uint32_t none = 0;
        xcb_change_window_attributes(connection, watched_, XCB_CW_EVENT_MASK, &none);
      }
      if (is_other_window(focus)) {
        const std::uint32_t mask = XCB_EVENT_MASK_FOCUS_CHANGE;
        xcb_change_window_attributes(connection, focus, XCB_CW_EVENT_MASK, &mask);
      }
      watched_ = focus;
    }
    focus_.store(watched_, std::memory_order_release);
  }

  // Not None, PointerRoot or the root, whose events are selected for good.
  bool is_other_window(xcb_window_t window) const {
    return window > XCB_INPUT_FOCUS_POINTER_ROOT && window != root_;
  }

  std::mutex mutex_;
  std::unique_ptr<xcb_connection_t, XcbDisconnect> connection_;
  xcb_window_t root_ = XCB_WINDOW_NONE;
  xcb_atom_t active_atom_ = XCB_ATOM_NONE;
  xcb_window_t watched_ = XCB_WINDOW_NONE;
  std::atomic<std::uint64_t> focus_{0};
  std::atomic<std::uint64_t> changes_{0};
  struct Seen {
    xcb_window_t window;
    Clock::time_point at;
    std::thread::id thread;
  };
  std::mutex seen_mutex_;  // not mutex_, which a wait holds while it sleeps
  std::optional<Seen> seen_;
  int wake_fd_ = -1;
};

// Frames of a reparenting window manager hold the client a level or two down; a bound
// keeps a hostile window tree from making the walk long.
constexpr std::size_t max_windows_walked = 64;

class X11Foreground final : public Foreground {
 public:
  // The window-to-process walk is made only for an active window other than the last
  // one, or after the watch was told of a move since.
  std::uint32_t foreground_process_id() override {
    std::lock_guard lock(mutex_);
    std::optional<xcb_window_t> active = watch_.take_active();
    if (!active) {
      if (!connect()) return 0;
      active = active_window();
    }
    // Briefly 0 while focus moves between windows.
    if (*active == XCB_WINDOW_NONE) return 0;
    const std::uint64_t changes = watch_.changes();
    if (last_pid_ && *active == last_active_ && changes == last_changes_) return last_pid_;
    if (!connect()) return 0;
    std::uint32_t pid = pid_below(*active);
    if (!pid) pid = pid_from_resource_extension(*active);
    last_active_ = *active;
    last_changes_ = changes;
    last_pid_ = pid;
    return pid;
  }

  std::optional<std::string> image_path(std::uint32_t pid) override {
    return proc_image_path(pid);
  }

  std::optional<std::vector<ProcessEntry>> process_snapshot() override { return proc_snapshot(); }

  void wait_for_change(std::chrono::milliseconds timeout) override { watch_.wait(timeout); }
  void wake() override { watch_.wake(); }
  std::uint64_t input_focus() override { return watch_.focus(); }

 private:
  bool connect() {
    if (connection_ && !xcb_connection_has_error(connection_.get())) return true;
    connection_.reset();
    auto screen = connect_default_screen();
    if (!screen) return false;
    auto connection = std::move(screen->connection);
    root_ = screen->root;
    active_atom_ = intern_atom(connection.get(), "_NET_ACTIVE_WINDOW");
    pid_atom_ = intern_atom(connection.get(), "_NET_WM_PID");
    if (active_atom_ == XCB_ATOM_NONE || pid_atom_ == XCB_ATOM_NONE) return false;
    connection_ = std::move(connection);
    return true;
  }

  xcb_window_t active_window() {
    auto* connection = connection_.get();
    return cardinal_of(connection, ask_cardinal(connection, root_, active_atom_, XCB_ATOM_WINDOW))
        .value_or(XCB_WINDOW_NONE);
  }

  // The first window at or below `top` (breadth first) that carries _NET_WM_PID. A window's
  // property and children are asked for in one flight.
  std::uint32_t pid_below(xcb_window_t top) {
    auto* connection = connection_.get();
    std::deque<xcb_window_t> pending{top};
    for (std::size_t walked = 0; !pending.empty() && walked < max_windows_walked; ++walked) {
      xcb_window_t window = pending.front();
      pending.pop_front();
      const auto pid_cookie = ask_cardinal(connection, window, pid_atom_, XCB_ATOM_CARDINAL);
      const auto tree_cookie = xcb_query_tree(connection, window);
      const auto pid = cardinal_of(connection, pid_cookie);
      Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(connection, tree_cookie, nullptr));
      if (pid && *pid) return *pid;
      if (!tree) continue;
      xcb_window_t* children = xcb_query_tree_children(tree.get());
      pending.insert(pending.end(), children, children + xcb_query_tree_children_length(tree.get()));
    }
    return 0;
  }

  // The X-Resource extension knows the pid of local clients that never set _NET_WM_PID.
  // Its connection is made per query: such windows are rare, and an Xlib connection left
  // open would end the process once its server is gone.
  static std::uint32_t pid_from_resource_extension(xcb_window_t window) {
    std::unique_ptr<Display, XlibClose> display(XOpenDisplay(nullptr));
    if (!display) return 0;
    guard_connection(display.get());
    int event_base = 0;
    int error_base = 0;
    if (!XResQueryExtension(display.get(), &event_base, &error_base)) return 0;
    XResClientIdSpec spec{window, XRES_CLIENT_ID_PID_MASK};
    long count = 0;
    XResClientIdValue* values = nullptr;
    if (XResQueryClientIds(display.get(), 1, &spec, &count, &values) != Success) return 0;
    std::uint32_t pid = 0;
    for (long i = 0; i < count && !pid; ++i) {
      pid_t found = XResGetClientPid(&values[i]);
      if (found > 0) pid = static_cast<std::uint32_t>(found);
    }
    XResClientIdsDestroy(count, values);
    return pid;
  }

  std::mutex mutex_;
  std::unique_ptr<xcb_connection_t, XcbDisconnect> connection_;
  xcb_window_t root_ = XCB_WINDOW_NONE;
  xcb_atom_t active_atom_ = XCB_ATOM_NONE;
  xcb_atom_t pid_atom_ = XCB_ATOM_NONE;
  xcb_window_t last_active_ = XCB_WINDOW_NONE;
  std::uint64_t last_changes_ = 0;
  std::uint32_t last_pid_ = 0;
  FocusWatch watch_;
};

std::optional<std::uint32_t> parse_pid(std::string_view text) {
  std::uint32_t pid = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
  if (error != std::errc() || end != text.data() + text.size() || pid == 0) return std::nullopt;
  return pid;
}

// The name in /proc/PID/stat sits between the first '(' and the last ')': it may itself
// hold blanks and parentheses.
std::optional<std::string> stat_name(std::uint32_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  if (!in) return std::nullopt;
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto open = stat.find('(');
  auto close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open)
    return std::nullopt;
  return stat.substr(open + 1, close - open - 1);
}

std::string file_name(std::string_view path) {
  auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The kernel keeps this many bytes of a process's name in /proc/PID/stat.
constexpr std::size_t kStatNameLength = 15;

// The stat name, or the file name of the command line's first argument when the stat name
// is that name cut short: the kernel cuts gnome-text-editor to gnome-text-edit.
std::string full_name(std::uint32_t pid, std::string stat_name) {
  if (stat_name.size() != kStatNameLength) return stat_name;
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
  std::string first;
  if (!in || !std::getline(in, first, '\0')) return stat_name;
  std::string name = file_name(first);
  return name.starts_with(stat_name) ? name : stat_name;
}

constexpr std::string_view kDeletedSuffix = " (deleted)";

}  // namespace

std::optional<std::string> proc_image_path(std::uint32_t pid) {
  if (pid == 0) return std::nullopt;
  std::string link = "/proc/" + std::to_string(pid) + "/exe";
  std::string path(4096, '\0');
  ssize_t length = readlink(link.c_str(), path.data(), path.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= path.size()) return std::nullopt;
  path.resize(static_cast<std::size_t>(length));
  // An executable that was removed or replaced while it runs (a package upgrade) reads
  // with this suffix. A file whose own name ends so is still there, as the same file.
  if (path.ends_with(kDeletedSuffix)) {
    struct stat running {};
    struct stat named {};
    const bool literal = stat(link.c_str(), &running) == 0 && stat(path.c_str(), &named) == 0 &&
                         running.st_dev == named.st_dev && running.st_ino == named.st_ino;
    if (!literal) path.resize(path.size() - kDeletedSuffix.size());
  }
  return path;
}

std::optional<std::vector<ProcessEntry>> proc_snapshot() {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir("/proc"), closedir);
  if (!dir) return std::nullopt;
  std::vector<ProcessEntry> entries;
  while (dirent* entry = readdir(dir.get())) {
    auto pid = parse_pid(entry->d_name);
    if (!pid) continue;
    // A process may end while the list is read.
    if (auto name = stat_name(*pid)) entries.push_back({*pid, full_name(*pid, std::move(*name))});
  }
  return entries;
}

std::unique_ptr<Foreground> make_x11_foreground() { return std::make_unique<X11Foreground>(); }

}  // namespace brevalink::platform
