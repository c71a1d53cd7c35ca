// The desktop commands against a private X server with a window manager.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <sys/select.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "core/utf8.hpp"
#include "support/support.hpp"

namespace varnok::testing {
namespace {

namespace fsys = std::filesystem;

// Polls every 50 ms until the condition holds or the time is up. The steady clock keeps the limit
// independent of changes to the system time.
bool wait_for(const std::function<bool()>& done, int seconds = 20) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // One last check, so that a condition that came true during the final sleep still counts.
  return done();
}

// A window of our own that records the key events it receives.
class KeyLogWindow {
 public:
  // The thread starts last, after the Xlib calls made here. From then on the loop is alone in
  // using this connection, until the destructor has joined it.
  explicit KeyLogWindow(const std::string& title) {
    d_ = XOpenDisplay(nullptr);
    w_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 200, 200, 300, 200, 0, 0, 0xffffff);
    XStoreName(d_, w_, title.c_str());
    XWMHints hints{};
    // Tells the window manager that this window takes keyboard input, so that it may be given the
    // focus.
    hints.flags = InputHint;
    hints.input = True;
    XSetWMHints(d_, w_, &hints);
    // Has to come before the window is mapped, or the first focus and key events could be missed.
    XSelectInput(d_, w_, KeyPressMask | KeyReleaseMask | FocusChangeMask | StructureNotifyMask);
    XMapWindow(d_, w_);
    XFlush(d_);
    thread_ = std::thread([this] { loop(); });
  }
  ~KeyLogWindow() {
    // The loop must have ended before the window and the connection go away. It sees the flag
    // within about 20 ms, when its select times out.
    stop_ = true;
    thread_.join();
    XDestroyWindow(d_, w_);
    XCloseDisplay(d_);
  }
  bool focused() const { return focused_; }
  // Hands over the events so far and leaves the log empty, so one row of a test does not see the
  // keys of the row before.
  std::vector<std::string> take() {
    std::lock_guard l(m_);
    return std::exchange(events_, {});
  }
  std::size_t count() {
    std::lock_guard l(m_);
    return events_.size();
  }

 private:
  void loop() {
    int fd = ConnectionNumber(d_);
    while (!stop_) {
      // The queue has to be emptied before select is called: Xlib may already have read events
      // from the socket, and select would not report those.
      while (XPending(d_)) {
        XEvent ev;
        XNextEvent(d_, &ev);
        // Xlib keeps its own copy of the keyboard mapping. Without this refresh, a character bound
        // to a key during the test would be looked up in the old mapping.
        if (ev.type == MappingNotify) {
          XRefreshKeyboardMapping(&ev.xmapping);
        } else if (ev.type == FocusIn) {
          focused_ = true;
        } else if (ev.type == FocusOut) {
          focused_ = false;
        } else if (ev.type == KeyPress || ev.type == KeyRelease) {
          char buf[16];
          KeySym ks = 0;
          // Takes the modifiers into account, so the F key with Shift held is logged as "F" and
          // not as "f".
          XLookupString(&ev.xkey, buf, sizeof buf, &ks, nullptr);
          std::string name;
          // Keysyms of this form carry a Unicode code point in their low 24 bits: 0x01000151 is
          // U+0151, logged as "ő".
          if ((ks & 0xff000000) == 0x01000000) {
            append_utf8(name, static_cast<char32_t>(ks & 0xffffff));
          } else if (ks == XK_odoubleacute) {
            name = "ő";
          } else if (ks == XK_udoubleacute) {
            // These two letters also have older keysyms of their own, which Xlib names
            // "odoubleacute" and "udoubleacute". Mapping them to the letters gives the same log
            // text whichever form arrives.
            name = "ű";
          } else if (const char* s = XKeysymToString(ks)) {
            name = s;
          }
          std::lock_guard l(m_);
          events_.push_back((ev.type == KeyPress ? "+" : "-") + name);
        }
      }
      // The set and the timeout are built anew in each pass, because select may change both. The
      // 20 ms limit lets the loop notice stop_ when no event arrives.
      fd_set set;
      FD_ZERO(&set);
      FD_SET(fd, &set);
      timeval tv{0, 20000};
      select(fd + 1, &set, nullptr, nullptr, &tv);
    }
  }

  Display* d_ = nullptr;
  Window w_ = 0;
  std::thread thread_;
  // Atomic because the test thread and the loop both use them without taking m_; events_ is the
  // part that m_ guards.
  std::atomic<bool> stop_{false}, focused_{false};
  std::mutex m_;
  std::vector<std::string> events_;
};

class DesktopX : public ::testing::Test {
 protected:
  // Runs once for the whole suite, so the tests share the screen, the launcher entries and the
  // launch cache, and windows opened by one test may still be there in the next.
  static void SetUpTestSuite() {
    server_ = new XServer(true);
    dir_ = new TempDir();
    fsys::create_directories(*dir_ / "data" / "applications");
    fsys::create_directories(*dir_ / "bin");
    fsys::create_directories(*dir_ / "home");
    // The %U between the arguments has to disappear from the launch command, which a test below
    // checks.
    write_file(*dir_ / "data" / "applications" / "hellonote.desktop",
               "[Desktop Entry]\nType=Application\nName=Hello Note\nExec=xmessage -title \"Hello Note\" %U hello\n");
    write_file(*dir_ / "data" / "applications" / "hidden.desktop",
               "[Desktop Entry]\nType=Application\nName=Hidden Thing\nNoDisplay=true\nExec=xmessage hidden\n");
    // The notepad catalogue record finds this entry; what it starts keeps running but never shows a window.
    write_file(*dir_ / "data" / "applications" / "editor.desktop",
               "[Desktop Entry]\nType=Application\nName=Text Editor\nExec=sleep 12\n");
  }
  static void TearDownTestSuite() {
    delete dir_;
    delete server_;
  }

  // Runs the tool through the env program, so the settings reach that process and not the test
  // itself. Launcher entries come from the data directory filled above, since XDG_DATA_DIRS names
  // a directory that nothing here creates. LOCALAPPDATA decides where the launch cache is written.
  static std::vector<std::string> env() {
    return {"env",
            "HOME=" + (*dir_ / "home").string(),
            "XDG_DATA_HOME=" + (*dir_ / "data").string(),
            "XDG_DATA_DIRS=" + (*dir_ / "nothing").string(),
            "LOCALAPPDATA=" + (*dir_ / "local").string(),
            "PATH=" + (*dir_ / "bin").string() + ":/usr/bin:/bin",
            "DISPLAY=" + server_->display()};
  }
  static ProcessOutput invoke(const std::string& name, const std::string& args) {
    auto argv = env();
    argv.push_back(invoke_path());
    argv.push_back(name);
    argv.push_back(args);
    return run_program(argv);
  }
  static Json answer_text(const ProcessOutput& out) {
    // The command answers a JSON text, printed as a JSON string.
    return Json::parse(Json::parse(out.out).get<std::string>());
  }
  static std::string active_window_name() {
    auto out = run_program({"xdotool", "getactivewindow", "getwindowname"});
    // Trimmed because the tool ends its output with a line break.
    return std::string(trim_unicode(out.out));
  }

  static XServer* server_;
  static TempDir* dir_;
};
XServer* DesktopX::server_ = nullptr;
TempDir* DesktopX::dir_ = nullptr;

TEST_F(DesktopX, OpensAnExecutableThenServesItFromTheLaunchCache) {
  auto first = invoke("desktop_open_app", R"({"name":"xclock"})");
  ASSERT_EQ(first.exit_code, 0) << first.out << first.err;
  Json r = answer_text(first);
  EXPECT_EQ(r["status"], "opened");
  EXPECT_EQ(r["verified"], true);
  EXPECT_EQ(r["strategy_path"], "fallback_semantic");
  EXPECT_EQ(r["launch_command"], "/usr/bin/xclock");
  EXPECT_EQ(r["selected_app"]["id"], "xclock|exe|/usr/bin/xclock");
  EXPECT_EQ(r["query"], "xclock");
  EXPECT_EQ(r["app_id"], nullptr);

  // The entry is filed under the normalised name "xclock", which is why "XClock!" finds it in the
  // second call.
  auto cache = Json::parse(read_file(*dir_ / "local" / "VovedaZezav" / "app_launch_cache.json"));
  EXPECT_EQ(cache["xclock"]["launch"], Json::parse(R"({"kind":"Direct","program":"/usr/bin/xclock","args":[]})"));

  // The new window was maximised when it was brought forward.
  auto states = run_program({"sh", "-c", "for w in $(xdotool search --name '^xclock$'); do xprop -id $w _NET_WM_STATE; done"});
  EXPECT_NE(states.out.find("_NET_WM_STATE_MAXIMIZED_HORZ"), std::string::npos) << states.out;

  // A new process, so what the first call learned can reach it just through the cache file.
  auto second = invoke("desktop_open_app", R"({"name":"XClock!"})");
  ASSERT_EQ(second.exit_code, 0) << second.out << second.err;
  Json r2 = answer_text(second);
  EXPECT_EQ(r2["strategy_path"], "learned_cache");
  EXPECT_EQ(r2["verified"], true);
  EXPECT_EQ(r2["query"], "XClock!");
}

TEST_F(DesktopX, OpensALauncherEntryAndActivatesItsWindow) {
  auto listed = invoke("desktop_list_apps", R"({"query":"hello"})");
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  Json list = answer_text(listed);
  ASSERT_EQ(list["total"], 1) << list.dump();
  EXPECT_EQ(list["apps"][0]["launch_kind"], "shortcut");
  EXPECT_EQ(list["apps"][0]["install_source"], "start_menu_shortcut");
  EXPECT_EQ(answer_text(invoke("desktop_list_apps", R"({"query":"Hidden Thing"})"))["total"], 0);

  // The id comes from the listing, as a client would take it. The name passed along matches no
  // entry, so success shows that the id decided.
  std::string id = list["apps"][0]["id"];
  auto out = invoke("desktop_open_app", Json{{"name", "ignored"}, {"appId", id}}.dump());
  ASSERT_EQ(out.exit_code, 0) << out.out << out.err;
  Json r = answer_text(out);
  EXPECT_EQ(r["strategy_path"], "explicit_app_id");
  // Either proof may come first: the window title or the program named in the entry.
  EXPECT_TRUE(r["detected_window"] == "Hello Note" || r["detected_window"] == "xmessage (process running)") << r;
  // Built from the parsed arguments: the %U is gone and the title with a space is quoted again.
  EXPECT_EQ(r["launch_command"], "xmessage -title \"Hello Note\" hello");
  EXPECT_EQ(active_window_name(), "Hello Note");
}

TEST_F(DesktopX, CatalogLaunchThatNeverShowsUpIsUnverified) {
  // The program does start and keeps running for 12 seconds, so the failure expected here is the
  // missing window and not a failed start.
  auto out = invoke("desktop_open_app", R"({"name":"notepad"})");
  EXPECT_EQ(out.exit_code, 1);
  EXPECT_EQ(Json::parse(out.out).get<std::string>(),
            "app_launch_unverified: matched 'Notepad' in the catalog and tried 1 launch strategy, but none produced "
            "a visible window. The app may not be installed. Attempts: sleep 12");
  // A path that does not exist is treated as a name. It matches nothing well, so the answer lists
  // candidates instead of starting something.
  auto app_open = invoke("app_open", R"({"name":"/nonexistent/tool"})");
  EXPECT_EQ(app_open.exit_code, 1);
  EXPECT_TRUE(Json::parse(app_open.out).get<std::string>().starts_with("ambiguous_app_match:[")) << app_open.out;
}

TEST_F(DesktopX, KeysReachTheFocusedWindow) {
  KeyLogWindow log("varnok key log");
  // Mapping a window takes effect some time after the request, so the test waits until the window
  // list shows it.
  ASSERT_TRUE(wait_for([] {
    auto titles = call("get_window_list");
    return titles.ok && answer_of(titles).dump().find("varnok key log") != std::string::npos;
  }));
  // The title is given in capitals to show that case does not matter in the search.
  auto focus = call("focus_window", R"({"title":"VARNOK KEY LOG"})");
  ASSERT_TRUE(focus.ok) << error_line(focus);
  EXPECT_EQ(answer_of(focus), nullptr);
  // Keys go to whichever window has the focus, so none may be sent before this window has reported
  // it.
  ASSERT_TRUE(wait_for([&] { return log.focused(); }));
  EXPECT_EQ(active_window_name(), "varnok key log");

  struct Row { std::string command, args; std::vector<std::string> events; };
  // A combination presses its keys in order and releases them in reverse; Escape is tapped while
  // both modifiers are held. Names it does not know, such as "f5" and "return", are passed over
  // without an error. "A" is sent there as a plain a, while key_press with "F13" types a capital F
  // and so needs Shift.
  std::vector<Row> rows = {
      {"key_combo", R"({"keys":["ctrl","shift","esc","f5"]})",
       {"+Control_L", "+Shift_L", "+Escape", "-Escape", "-Shift_L", "-Control_L"}},
      {"key_combo", R"({"keys":["CTRL","A"]})", {"+Control_L", "+a", "-a", "-Control_L"}},
      {"key_combo", R"({"keys":["return"]})", {}},
      {"key_press", R"({"key":"EnTeR"})", {"+Return", "-Return"}},
      {"key_press", R"({"key":"F13"})", {"+Shift_L", "+F", "-F", "-Shift_L"}},
      {"type_text", R"({"text":"a\tőű"})", {"+a", "-a", "+Tab", "-Tab", "+ő", "-ő", "+ű", "-ű"}},
  };
  for (const auto& r : rows) {
    auto out = call(r.command, r.args);
    ASSERT_TRUE(out.ok) << r.command << ": " << error_line(out);
    EXPECT_EQ(answer_of(out), nullptr);
    EXPECT_TRUE(wait_for([&] { return log.count() >= r.events.size(); }, 10));
    // Gives surplus events time to arrive. The wait above ends at once for the row that expects
    // none, since 0 >= 0, and an unwanted key would otherwise be missed.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(log.take(), r.events) << r.command << " " << r.args;
  }
  // The text is refused as a whole: the check below shows that not even the "a" before the null
  // byte was typed.
  auto bad = call("type_text", R"({"text":"a\u0000b"})");
  EXPECT_EQ(error_line(bad), "you tried to simulate invalid input: (the text contained a null byte)");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(log.take().empty());
}

TEST_F(DesktopX, CaptureShowsTheScreen) {
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  XSetWindowAttributes attrs{};
  // Keeps the window manager from moving or framing the window, so it covers exactly the top left
  // 120 by 90 pixels.
  attrs.override_redirect = True;
  attrs.background_pixel = 0xff0000;
  Window w = XCreateWindow(d, DefaultRootWindow(d), 0, 0, 120, 90, 0, CopyFromParent, InputOutput, CopyFromParent,
                           CWOverrideRedirect | CWBackPixel, &attrs);
  // Must be selected before the window is mapped, or the wait for the Expose event below could
  // block for good.
  XSelectInput(d, w, ExposureMask);
  XMapRaised(d, w);
  XEvent ev;
  // Waits until the window is on the screen; the server fills in the background before it sends
  // this event.
  XWindowEvent(d, w, ExposureMask, &ev);
  XSync(d, False);

  auto out = call("desktop_capture_screen");
  // The clean-up comes before the first check of the result, since a failed ASSERT leaves the
  // function at once.
  XDestroyWindow(d, w);
  XCloseDisplay(d);
  ASSERT_TRUE(out.ok) << error_line(out);
  auto cap = answer_of(out);
  EXPECT_EQ(cap["width"], 1280);
  EXPECT_EQ(cap["height"], 800);
  TempDir tmp;
  write_file(tmp / "b64", cap["base64"].get<std::string>());
  auto decoded = run_program({"sh", "-c", "base64 -d '" + (tmp / "b64").string() + "' > '" + (tmp / "s.jpg").string() + "'"});
  ASSERT_EQ(decoded.exit_code, 0) << decoded.err;
  auto info = run_program({"identify", "-format", "%m %w %h", (tmp / "s.jpg").string()});
  EXPECT_EQ(info.out, "JPEG 1280 800");
  // Reads one pixel with ImageMagick, whose channel values run from 0 to 1 and are scaled to 0 to
  // 255 here.
  auto px = [&](int x, int y) {
    auto o = run_program({"convert", (tmp / "s.jpg").string(), "-format",
                          "%[fx:int(255*p{" + std::to_string(x) + "," + std::to_string(y) + "}.r)] "
                          "%[fx:int(255*p{" + std::to_string(x) + "," + std::to_string(y) + "}.g)] "
                          "%[fx:int(255*p{" + std::to_string(x) + "," + std::to_string(y) + "}.b)]",
                          "info:-"});
    // If the output cannot be read, the zeros remain, and the check for red on the top left pixel
    // then fails.
    int r = 0, g = 0, b = 0;
    std::sscanf(o.out.c_str(), "%d %d %d", &r, &g, &b);
    return std::array<int, 3>{r, g, b};
  };
  auto top_left = px(5, 3);
  // JPEG does not keep colours exactly, so the checks use bounds instead of 255, 0, 0. Swapped red
  // and blue channels would fail them too.
  EXPECT_GT(top_left[0], 200);
  EXPECT_LT(top_left[1], 60);
  EXPECT_LT(top_left[2], 60);
  auto outside = px(600, 700);
  // A point far outside the window must not be red, which rules out a picture filled with one
  // colour.
  EXPECT_FALSE(outside[0] > 200 && outside[1] < 60 && outside[2] < 60);
}

}  // namespace
}  // namespace varnok::testing
