// The tray icon under a panel with only the older XEmbed tray, clicked as a pilot clicks it: the
// real program docked in a real tray panel, the pointer and the buttons driven through the X
// server's test extension. A left click brings the window back where it stood when it was closed;
// a right click opens the menu and leaves the window hidden.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "support/process.hpp"
#include "support/temp_dir.hpp"

// Last: Xlib's macros (None, True, Status...) would reach every header included after it.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace tdw {
namespace {

namespace fs = std::filesystem;
using test::Child;
using test::read_text;
using test::wait_until;

// The display of the test, seen as a pilot's hand and eyes see it.
class Screen {
 public:
  struct Box {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
  };

  // Windows come and go while the test looks at them (the menu, its tooltips): a window that is
  // gone by the time it is asked about is not there, rather than Xlib's default end of the program.
  Screen() : display_(XOpenDisplay(nullptr)) {
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  }
  ~Screen() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;
  [[nodiscard]] bool open() const { return display_ != nullptr; }

  // The first window anywhere on the screen whose title is `name`; 0 when there is none.
  ::Window named(const std::string& name) { return named_under(DefaultRootWindow(display_), name); }

  bool viewable(::Window window) {
    XWindowAttributes a{};
    return window != 0 && XGetWindowAttributes(display_, window, &a) != 0 &&
           a.map_state == IsViewable;
  }

  // Where the window is on the screen.
  std::optional<Box> box(::Window window) {
    XWindowAttributes a{};
    if (window == 0 || XGetWindowAttributes(display_, window, &a) == 0) return std::nullopt;
    int x = 0, y = 0;
    ::Window child = 0;
    XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
    return Box{x, y, a.width, a.height};
  }

  // Whether the window asks the window manager for the place it stands at (the user's place, which
  // a window manager keeps, rather than one of its own choosing).
  bool asks_for_its_place(::Window window) {
    XSizeHints hints{};
    long supplied = 0;
    return XGetWMNormalHints(display_, window, &hints, &supplied) != 0 &&
           (hints.flags & USPosition) != 0;
  }

  // Whether a pop-up menu is open on the screen.
  bool menu_open() {
    const Atom type = XInternAtom(display_, "_NET_WM_WINDOW_TYPE", False);
    const Atom popup = XInternAtom(display_, "_NET_WM_WINDOW_TYPE_POPUP_MENU", False);
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    bool open = false;
    if (XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count) == 0)
      return false;
    for (unsigned i = 0; i < count && !open; ++i) {
      Atom actual = 0;
      int format = 0;
      unsigned long items = 0, left = 0;
      unsigned char* data = nullptr;
      if (viewable(children[i]) &&
          XGetWindowProperty(display_, children[i], type, 0, 1, False, XA_ATOM, &actual, &format,
                             &items, &left, &data) == Success &&
          data != nullptr && items == 1) {
        open = *reinterpret_cast<Atom*>(data) == popup;
      }
      if (data != nullptr) XFree(data);
    }
    if (children != nullptr) XFree(children);
    return open;
  }

  // What a pilot's dragging of the title bar comes to.
  void move(::Window window, int x, int y) {
    XMoveWindow(display_, window, x, y);
    XSync(display_, False);
  }

  // The title bar's close button, as a window manager hands it on.
  void close(::Window window) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, window, False, NoEventMask, &e);
    XSync(display_, False);
  }

  // A click of `button` (1 left, 3 right) in the middle of `at`.
  void click(const Box& at, unsigned button) {
    XTestFakeMotionEvent(display_, -1, at.x + at.width / 2, at.y + at.height / 2, CurrentTime);
    XTestFakeButtonEvent(display_, button, True, CurrentTime);
    XTestFakeButtonEvent(display_, button, False, CurrentTime);
    XSync(display_, False);
  }

  void press_key(KeySym key) {
    const KeyCode code = XKeysymToKeycode(display_, key);
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
    XSync(display_, False);
  }

 private:
  ::Window named_under(::Window under, const std::string& name) {
    char* title = nullptr;
    if (XFetchName(display_, under, &title) != 0 && title != nullptr) {
      const bool match = name == title;
      XFree(title);
      if (match) return under;
    }
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    ::Window found = 0;
    if (XQueryTree(display_, under, &root, &parent, &children, &count) != 0) {
      for (unsigned i = 0; i < count && found == 0; ++i) found = named_under(children[i], name);
      if (children != nullptr) XFree(children);
    }
    return found;
  }

  Display* display_;
};

TEST(TrayUnderXEmbed, ALeftClickBringsTheWindowBackWhereItStoodAndARightClickOpensTheMenu) {
  ASSERT_TRUE(fs::exists("/usr/bin/trayer")) << "the XEmbed tray trayer is missing (scripts/setup)";
  Screen screen;
  ASSERT_TRUE(screen.open());
  Child tray({"/usr/bin/trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel",
              "--width", "200", "--heighttype", "pixel", "--height", "32"});
  // The panel owns the tray selection before its window is up.
  ASSERT_TRUE(wait_until([&] { return screen.viewable(screen.named("panel")); }));

  testing::TempDir dir;
  const fs::path home = dir.path() / "home";
  Child app({TDW_COMPANION_EXE}, {{"TDW_HOME", home.string()},
                                  {"TDW_API_URL", "http://127.0.0.1:9"}});
  ::Window window = 0;
  ::Window icon = 0;
  ASSERT_TRUE(wait_until([&] {
    window = screen.named("Corvane");
    icon = screen.named("Corvane: not signed in");
    return screen.viewable(window) && screen.viewable(icon);
  })) << read_text(home / "logs" / "companion.log");
  const auto icon_box = screen.box(icon);
  ASSERT_TRUE(icon_box);

  // The pilot puts the window somewhere, then closes it: it goes to the tray.
  screen.move(window, 310, 220);
  ASSERT_TRUE(wait_until([&] {
    const auto at = screen.box(window);
    return at && at->x == 310 && at->y == 220;
  }));
  screen.close(window);
  ASSERT_TRUE(wait_until([&] { return !screen.viewable(window); }));

  // A right click opens the menu, and the window stays in the tray.
  screen.click(*icon_box, 3);
  ASSERT_TRUE(wait_until([&] { return screen.menu_open(); }));
  EXPECT_FALSE(screen.viewable(window));
  screen.press_key(XK_Escape);
  ASSERT_TRUE(wait_until([&] { return !screen.menu_open(); }));
  EXPECT_FALSE(screen.viewable(window));

  // A left click brings the window back, where it stood, and opens no menu.
  screen.click(*icon_box, 1);
  ASSERT_TRUE(wait_until([&] { return screen.viewable(window); }))
      << (screen.menu_open() ? "the menu opened instead" : "nothing opened");
  const auto at = screen.box(window);
  ASSERT_TRUE(at);
  EXPECT_EQ(at->x, 310);
  EXPECT_EQ(at->y, 220);
  EXPECT_TRUE(screen.asks_for_its_place(window));
  EXPECT_FALSE(screen.menu_open());

  ::kill(app.pid(), SIGTERM);
  EXPECT_EQ(app.wait(), 0);
  ::kill(tray.pid(), SIGTERM);
  tray.wait();
}

}  // namespace
}  // namespace tdw
