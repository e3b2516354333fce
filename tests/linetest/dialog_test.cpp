// The dialog as its user meets it: the real program in a window on a virtual
// display, clicked and typed into with xdotool, its texts and controls read
// back through the accessibility bus, and a pseudo-terminal mapped as
// "COM2:" as the far end of the line.
#include <atspi/atspi.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/linetest/test_pty.h"
#include "tools/linetest/dialog_layout.h"
#include "tools/linetest/line_text.h"

// POSIX leaves this declaration to the program; Spawn copies the inherited environment from it.
extern char** environ;

namespace {

using linetest::ControlKind;
using linetest::Rect;
using Bytes = std::vector<uint8_t>;

// Debian's accessibility bus: its own message bus and the registry on it.
constexpr char kAccessibilityBusConfig[] = "/usr/share/defaults/at-spi2/accessibility.conf";
constexpr char kRegistry[] = "/usr/libexec/at-spi2-registryd";

// The four texts are compared byte for byte with what the message box shows, so punctuation
// counts: the third mixes a full-width comma with an ASCII exclamation mark.
constexpr char kOpened[] = "打开COM2:成功!";
constexpr char kCannotOpen[] = "无法打开端口或端口已打开!请检查是否已被占用.";
constexpr char kCannotConfigure[] = "无法按当前参数配置端口，请检查参数!";
constexpr char kNotOpen[] = "串口未打开!";

// The values are positions among the dialog's combo boxes, and also index the tables of expected
// entries in the first test. Their order must follow the dialog's.
enum ListIndex { kPortList, kBaudList, kDataBitsList, kStopBitsList, kParityList };

// The bus calls hand out objects with a reference the caller must drop; as a unique_ptr deleter
// this does so on every way out of a scope.
struct Unref {
  void operator()(gpointer object) const {
    if (object != nullptr) g_object_unref(object);
  }
};
using Accessible = std::unique_ptr<AtspiAccessible, Unref>;

// The bus library returns an allocated string that must be freed, or null on failure, which
// becomes an empty name here.
std::string Name(AtspiAccessible* a) {
  gchar* name = atspi_accessible_get_name(a, nullptr);
  std::string copy = name != nullptr ? name : "";
  g_free(name);
  return copy;
}

bool Has(AtspiAccessible* a, AtspiStateType state) {
  AtspiStateSet* set = atspi_accessible_get_state_set(a);
  const bool has = set != nullptr && atspi_state_set_contains(set, state);
  if (set != nullptr) g_object_unref(set);
  return has;
}

// Every descendant of `root` with the role, in the dialog's order; with a
// name, only those of that name.
void Collect(AtspiAccessible* root, AtspiRole role, const char* name, std::vector<Accessible>* found) {
  // A failed call gives -1, so the loop simply doesn't run.
  const int children = atspi_accessible_get_child_count(root, nullptr);
  for (int i = 0; i < children; ++i) {
    Accessible child(atspi_accessible_get_child_at_index(root, i, nullptr));
    // The program goes on changing its controls while the tree is walked, so a child that was
    // counted may be gone when it is fetched.
    if (!child) continue;
    // Taken before `child` may be moved into `found`, after which child.get() would be null. The
    // object stays alive either way, held by the vector or by `child`.
    AtspiAccessible* const node = child.get();
    if (atspi_accessible_get_role(node, nullptr) == role && (name == nullptr || Name(node) == name)) {
      // Stored before its own children are searched, so parents come before children and siblings
      // keep their order. List and the layout test rely on this.
      found->push_back(std::move(child));
    }
    Collect(node, role, name, found);
  }
}

std::vector<Accessible> FindAll(AtspiAccessible* root, AtspiRole role, const char* name = nullptr) {
  std::vector<Accessible> found;
  Collect(root, role, name, &found);
  return found;
}

// The first match in the order of Collect, or null when there is none, which lets WaitFor use the
// result as a condition.
Accessible Find(AtspiAccessible* root, AtspiRole role, const char* name = nullptr) {
  std::vector<Accessible> found = FindAll(root, role, name);
  return found.empty() ? nullptr : std::move(found.front());
}

Rect Extents(AtspiAccessible* a) {
  // Returned as it is when the position can't be had. Its zero width is what callers test to learn
  // that a control isn't on the screen yet.
  Rect r{-1, -1, 0, 0};
  AtspiComponent* component = atspi_accessible_get_component_iface(a);
  if (component == nullptr) return r;
  // Screen coordinates, because xdotool moves the pointer in those.
  if (AtspiRect* e = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, nullptr)) {
    r = {e->x, e->y, e->width, e->height};
    g_free(e);
  }
  g_object_unref(component);
  return r;
}

// `from` and `to` count characters, not bytes, and -1 means up to the end. An object without text
// gives an empty string, just like an empty edit.
std::string Text(AtspiAccessible* a, int from = 0, int to = -1) {
  AtspiText* text = atspi_accessible_get_text_iface(a);
  if (text == nullptr) return {};
  gchar* chars = atspi_text_get_text(text, from, to, nullptr);
  std::string copy = chars != nullptr ? chars : "";
  g_free(chars);
  g_object_unref(text);
  return copy;
}

// Gives -1 when the object has no text, which keeps that case apart from an empty edit's 0.
int CharCount(AtspiAccessible* a) {
  AtspiText* text = atspi_accessible_get_text_iface(a);
  const int count = text != nullptr ? atspi_text_get_character_count(text, nullptr) : -1;
  if (text != nullptr) g_object_unref(text);
  return count;
}

// Starts a program; `extraEnv` entries ("NAME=value") replace inherited
// ones, `unsetEnv` names are dropped; `stdoutFd` (if not -1) becomes its
// standard output.
pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv = {},
            const std::vector<std::string>& unsetEnv = {}, int stdoutFd = -1) {
  std::vector<std::string> env;
  // Compares only the part before '='. An inherited entry has to go rather than be followed by the
  // new one, since a lookup normally stops at the first entry of that name.
  auto replaced = [&](const std::string& entry) {
    const std::string name = entry.substr(0, entry.find('='));
    for (const auto& e : extraEnv) {
      if (e.substr(0, e.find('=')) == name) return true;
    }
    for (const auto& u : unsetEnv) {
      if (u == name) return true;
    }
    return false;
  };
  for (char** e = environ; *e != nullptr; ++e) {
    if (!replaced(*e)) env.push_back(*e);
  }
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  // The pointers refer into the strings of `args` and `env`. Nothing may be added to `env` from
  // here on, as a reallocation would leave them dangling.
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  // Everything that allocates is done before the fork; the child only redirects its output and
  // starts the program.
  const pid_t pid = fork();
  if (pid == 0) {
    // The copy made by dup2 lacks the close-on-exec flag, so it survives into the new program
    // although the pipe was opened with that flag.
    if (stdoutFd >= 0) dup2(stdoutFd, STDOUT_FILENO);
    execvpe(argv[0], argv.data(), envp.data());
    // Reached only when the program could not be started. _exit skips the exit handlers and the
    // output buffers copied from the test process, which would otherwise be run and written twice.
    _exit(127);
  }
  return pid;
}

void End(pid_t* pid) {
  // More than a shortcut: kill with -1 signals every process the user may signal, and with 0 the
  // whole process group. Resetting the id below makes a second call do nothing.
  if (*pid <= 0) return;
  kill(*pid, SIGTERM);
  waitpid(*pid, nullptr, 0);
  *pid = -1;
}

// Reads the first line a child writes to the pipe.
std::string FirstLine(int fd) {
  // One byte at a time, so nothing after the line is taken from the pipe, which serves a second
  // child later.
  std::string line;
  char c = 0;
  while (read(fd, &c, 1) == 1 && c != '\n') line.push_back(c);
  return line;
}

// Another process's state has no event to wait on here: look again until it
// holds or the time is up.
bool WaitFor(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Tested before the clock, so the condition is tried at least once, and once more after a
    // sleep that ran past the deadline.
    if (done()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    // Handles the events waiting in GLib's main loop, through which libatspi learns of changes on
    // the bus.
    while (g_main_context_iteration(nullptr, FALSE)) {}
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// The arguments pass through a shell, so characters special to it would need quoting. The result
// is true only when xdotool exits with 0.
bool Xdotool(const std::string& args) { return std::system(("xdotool " + args + " >/dev/null").c_str()) == 0; }

// The display, the bus and the registry are shared by the whole suite, while each test gets its
// own pseudo-terminal and its own run of the program. Controls are looked up afresh for most
// steps, and since the program reacts in its own time, results are awaited with WaitFor.
class LinetestDialog : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A reason left in `missing_` makes every test fail in SetUp with that text; the tests are not
    // skipped silently.
    if (std::system("command -v Xvfb xdotool >/dev/null") != 0 || access(kRegistry, X_OK) != 0 ||
        access(kAccessibilityBusConfig, R_OK) != 0) {
      missing_ = "Xvfb, xdotool or the accessibility bus are not installed (scripts/install-deps)";
      return;
    }
    // A display and a bus of our own, found free by the servers themselves.
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return;
    // With -displayfd the server picks a free display and writes its number to descriptor 1, here
    // the pipe. The line also tells that the server is ready.
    xvfb_ = Spawn({"Xvfb", "-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"}, {}, {}, pipeFds[1]);
    const std::string display = ":" + FirstLine(pipeFds[0]);
    // Started only after the display's line was read, because both children write to the same pipe
    // and their lines could otherwise come in either order. --nofork keeps the returned id that of
    // the bus itself, so End can stop it.
    bus_ = Spawn({"dbus-daemon", "--config-file", kAccessibilityBusConfig, "--nofork", "--print-address=1"}, {}, {},
                 pipeFds[1]);
    const std::string address = FirstLine(pipeFds[0]);
    close(pipeFds[0]);
    close(pipeFds[1]);
    if (display == ":" || address.empty()) {
      missing_ = "the virtual display or the accessibility bus did not start";
      return;
    }
    // These must be set before the registry is started and atspi_init is called: the children
    // inherit them, and this process finds the display and the bus through them too.
    setenv("DISPLAY", display.c_str(), 1);
    setenv("AT_SPI_BUS_ADDRESS", address.c_str(), 1);
    // If this were inherited, GTK would not publish its controls on the bus and no dialog would be
    // found.
    unsetenv("NO_AT_BRIDGE");
    registry_ = Spawn({kRegistry});
    atspi_init();
  }

  static void TearDownTestSuite() {
    // In reverse order of starting, so the registry ends while its bus is still there.
    End(&registry_);
    End(&bus_);
    End(&xvfb_);
  }

  void SetUp() override {
    ASSERT_TRUE(missing_.empty()) << missing_;
    ASSERT_TRUE(pty_.ok());
    // GTK's own allocations outlive its main loop; ours are checked by the
    // display-free tests.
    app_ = Spawn({LINETEST_BIN, "--port", "COM2:=" + pty_.path()},
                 {"GSETTINGS_BACKEND=memory", "ASAN_OPTIONS=detect_leaks=0", "LANG=C.UTF-8"});
    // A successful FindDialog also fills `window_` and `application_`, which the other helpers use
    // without checking.
    ASSERT_TRUE(WaitFor([&] { return FindDialog(); })) << "the dialog did not appear";
  }

  void TearDown() override {
    // The id is -1 when SetUp failed early or the test closed the dialog itself; in other cases
    // the clean exit is checked here after each test.
    if (app_ > 0) {
      EXPECT_EQ(CloseDialog(), 0) << "the program ends cleanly when its dialog is closed";
    }
  }

  // Closes the dialog as a user does, with Escape over it.
  // Returns: the program's exit status, or -1 when it did not end.
  int CloseDialog() {
    // No window manager runs on this display, so keys go to the window under the pointer. The
    // pointer is therefore put just inside the dialog's corner before Escape is sent.
    const Rect r = Extents(window_.get());
    Xdotool("mousemove --sync " + std::to_string(r.x + 5) + " " + std::to_string(r.y + 5) + " key Escape");
    int status = -1;
    // With WNOHANG, waitpid returns 0 while the program runs and its id once it has ended, which
    // also reaps it. End is called only if that never happened, as a reaped id may be given to
    // another process.
    const bool ended = WaitFor([&] { return waitpid(app_, &status, WNOHANG) == app_; });
    if (!ended) End(&app_);
    app_ = -1;
    return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  bool FindDialog() {
    Accessible desktop(atspi_get_desktop(0));
    const int apps = atspi_accessible_get_child_count(desktop.get(), nullptr);
    for (int i = 0; i < apps; ++i) {
      Accessible app(atspi_accessible_get_child_at_index(desktop.get(), i, nullptr));
      // Matched by process id, so that another program on the bus can't be mistaken for the one
      // under test.
      if (!app || static_cast<pid_t>(atspi_accessible_get_process_id(app.get(), nullptr)) != app_) continue;
      window_ = Find(app.get(), ATSPI_ROLE_FRAME, linetest::kCaption);
      // The frame can be on the bus before it has a size on the screen, and clicks need real
      // positions. The application is kept as well because message boxes are searched for from
      // there.
      if (window_ && Extents(window_.get()).width > 0) {
        application_ = std::move(app);
        return true;
      }
    }
    return false;
  }

  Accessible Button(const char* name) const { return Find(window_.get(), ATSPI_ROLE_PUSH_BUTTON, name); }
  Accessible List(ListIndex which) const {
    std::vector<Accessible> lists = FindAll(window_.get(), ATSPI_ROLE_COMBO_BOX);
    // Any number other than five means the tree is not as expected, and an index into it could
    // pick the wrong list; null makes Click report it.
    return lists.size() == 5 ? std::move(lists[which]) : nullptr;
  }
  // The two edits: the receive area is the read-only one.
  Accessible Edit(bool receive) const {
    for (Accessible& edit : FindAll(window_.get(), ATSPI_ROLE_TEXT)) {
      // For the receive area `receive` is true and the edit is not editable, so false != true
      // matches; for the send area true != false does.
      if (Has(edit.get(), ATSPI_STATE_EDITABLE) != receive) return std::move(edit);
    }
    return nullptr;
  }
  std::string Received() const { return Text(Edit(true).get()); }
  bool Enabled(const char* button) const { return Has(Button(button).get(), ATSPI_STATE_SENSITIVE); }

  // The ASSERTs return from Click alone: the test is marked as failed, but the caller carries on
  // with its next line.
  static void Click(AtspiAccessible* a) {
    ASSERT_NE(a, nullptr);
    const Rect r = Extents(a);
    ASSERT_TRUE(Xdotool("mousemove --sync " + std::to_string(r.x + r.width / 2) + " " +
                        std::to_string(r.y + r.height / 2) + " click 1"));
  }
  void Press(const char* button) { Click(Button(button).get()); }

  // Waits for a message box and returns its text after pressing its OK.
  std::string TakeMessage() {
    Accessible box;
    // No expected message equals this text, so the caller's comparison fails and shows that no box
    // came up.
    if (!WaitFor([&] { return (box = Find(application_.get(), ATSPI_ROLE_ALERT)) != nullptr; })) return "(no box)";
    std::string text;
    // The box may appear before its labels do. The text is put together anew on each try, so
    // labels from an earlier look aren't counted twice.
    WaitFor([&] {
      text.clear();
      for (const Accessible& label : FindAll(box.get(), ATSPI_ROLE_LABEL)) {
        if (Has(label.get(), ATSPI_STATE_SHOWING)) text += Name(label.get());
      }
      return !text.empty();
    });
    std::vector<Accessible> buttons = FindAll(box.get(), ATSPI_ROLE_PUSH_BUTTON);
    EXPECT_EQ(buttons.size(), 1u) << "one OK button";
    if (!buttons.empty()) Click(buttons.front().get());
    // Returning earlier would let the next click meet the box, or the next TakeMessage find this
    // same one.
    EXPECT_TRUE(WaitFor([&] { return Find(application_.get(), ATSPI_ROLE_ALERT) == nullptr; }));
    return text;
  }

  // Picks an entry of a drop-down list with the mouse.
  void Choose(ListIndex which, const char* entry) {
    Accessible list = List(which);
    Click(list.get());
    Accessible item;
    ASSERT_TRUE(WaitFor([&] {
      // The entries are in the tree even while the list is closed, so finding one is not enough:
      // it must be showing and have a real width before it can be clicked.
      item = Find(list.get(), ATSPI_ROLE_MENU_ITEM, entry);
      return item && Has(item.get(), ATSPI_STATE_SHOWING) && Extents(item.get()).width > 1;
    }));
    Click(item.get());
    // A list's accessible name is its current entry; waiting for it makes sure the choice has
    // taken effect before the port is opened.
    ASSERT_TRUE(WaitFor([&] { return Name(List(which).get()) == entry; }));
  }

  void OpenPort() {
    Press("打开端口");
    ASSERT_EQ(TakeMessage(), kOpened);
  }

  inline static std::string missing_;
  inline static pid_t xvfb_ = -1;
  inline static pid_t bus_ = -1;
  inline static pid_t registry_ = -1;

  TestPty pty_;
  pid_t app_ = -1;
  Accessible application_;
  Accessible window_;
};

TEST_F(LinetestDialog, OpensAtTheTemplateSizeWithItsTextsAndInitialSelections) {
  const Rect window = Extents(window_.get());
  // The base units that give the template's size; every control must then
  // stand where those units put it.
  const linetest::BaseUnits base{static_cast<int>(std::lround(window.width * 4.0 / linetest::kDialogUnits.width)),
                                 static_cast<int>(std::lround(window.height * 8.0 / linetest::kDialogUnits.height))};
  const Rect size = linetest::ToPixels(linetest::kDialogUnits, base);
  // The base was rounded to whole numbers, so converting back gives the same size only if the
  // window really follows from whole base units.
  EXPECT_EQ(window.width, size.width);
  EXPECT_EQ(window.height, size.height);
  // Keeps the base within the size of a readable font; without it a window scaled to an absurd
  // size would still agree with itself.
  EXPECT_TRUE(base.x >= 4 && base.x <= 12 && base.y >= 10 && base.y <= 24) << base.x << "x" << base.y;

  auto within = [&](AtspiAccessible* a) {
    Rect r = Extents(a);
    r.x -= window.x;
    r.y -= window.y;
    return r;
  };
  std::vector<Accessible> lists = FindAll(window_.get(), ATSPI_ROLE_COMBO_BOX);
  std::vector<Accessible> panes = FindAll(window_.get(), ATSPI_ROLE_SCROLL_PANE);
  ASSERT_EQ(lists.size(), 5u);
  ASSERT_EQ(panes.size(), 2u);
  // These pair the template's nth drop-down or edit with the nth one in the tree, as neither is
  // looked up by name. Both sides must list them in the same order.
  size_t list = 0;
  size_t pane = 0;
  for (const linetest::ControlTemplate& c : linetest::DialogControls()) {
    Rect units = c.units;
    Accessible found;
    switch (c.kind) {
      case ControlKind::kGroupBox: found = Find(window_.get(), ATSPI_ROLE_PANEL, c.text); break;
      case ControlKind::kLabel: found = Find(window_.get(), ATSPI_ROLE_LABEL, c.text); break;
      case ControlKind::kButton: found = Button(c.text); break;
      case ControlKind::kDropDown:
        found = std::move(lists[list++]);
        // Only the closed box is on the screen, so its height replaces the template's before the
        // comparison.
        units.height = linetest::kDropDownClosedUnits;
        break;
      case ControlKind::kReceiveEdit:
      case ControlKind::kSendEdit: found = std::move(panes[pane++]); break;
    }
    ASSERT_TRUE(found) << "control " << c.id << " '" << c.text << "'";
    const Rect expected = linetest::ToPixels(units, base);
    const Rect actual = within(found.get());
    EXPECT_EQ(actual.x, expected.x) << c.text << " " << c.id;
    EXPECT_EQ(actual.y, expected.y) << c.text << " " << c.id;
    if (c.kind != ControlKind::kLabel) {  // a label's box is its text's
      EXPECT_EQ(actual.width, expected.width) << c.text << " " << c.id;
      EXPECT_EQ(actual.height, expected.height) << c.text << " " << c.id;
    }
  }

  // Rows follow ListIndex, and the order of entries within a row is checked too.
  const std::vector<std::vector<std::string>> entries = {{"COM1", "COM2", "COM3", "COM4"},
                                                         {"19200", "38400", "115200", "230400", "460800", "921600"},
                                                         {"7", "8"},
                                                         {"1", "1.5", "2"},
                                                         {"None", "Odd", "Even", "Mark"}};
  const std::vector<std::string> initial = {"COM2", "115200", "8", "1", "None"};
  for (int i = kPortList; i <= kParityList; ++i) {
    Accessible box = List(static_cast<ListIndex>(i));
    EXPECT_EQ(Name(box.get()), initial[static_cast<size_t>(i)]);
    std::vector<std::string> shown;
    for (const Accessible& item : FindAll(box.get(), ATSPI_ROLE_MENU_ITEM)) shown.push_back(Name(item.get()));
    EXPECT_EQ(shown, entries[static_cast<size_t>(i)]);
  }
  EXPECT_TRUE(Enabled("打开端口"));
  EXPECT_FALSE(Enabled("关闭端口"));
  EXPECT_EQ(Received(), "");
}

TEST_F(LinetestDialog, OpensShowsWhatArrivesSendsWhatIsTypedAndCloses) {
  OpenPort();
  EXPECT_FALSE(Enabled("打开端口"));
  EXPECT_TRUE(Enabled("关闭端口"));

  // The carriage return and line feed must both arrive in the text unchanged.
  pty_.Send({0x41, 0x42, 0x0D, 0x0A});
  EXPECT_TRUE(WaitFor([&] { return Received() == "AB\r\n"; })) << Received();
  // A single byte E9 shows as é, so bytes are not read as UTF-8, and it is added after the earlier
  // text.
  pty_.Send({0xE9});
  EXPECT_TRUE(WaitFor([&] { return Received() == "AB\r\né"; })) << Received();

  // The click gives the edit the keyboard focus, without which the typed letters would go
  // elsewhere.
  Click(Edit(false).get());
  ASSERT_TRUE(Xdotool("type --delay 50 AT"));
  // Typing reaches the program some time after xdotool returns; pressing the send button sooner
  // could send only part of the text.
  ASSERT_TRUE(WaitFor([&] { return Text(Edit(false).get()) == "AT"; }));
  Press("发送");
  // Exactly the two typed bytes, with no line end added.
  EXPECT_EQ(pty_.Receive(300, 10000), (Bytes{0x41, 0x54}));

  Press("清空发送区");
  EXPECT_TRUE(WaitFor([&] { return Text(Edit(false).get()).empty(); }));
  Press("清空接收区");
  EXPECT_TRUE(WaitFor([&] { return Received().empty(); }));

  Press("关闭端口");
  EXPECT_TRUE(WaitFor([&] { return Enabled("打开端口") && !Enabled("关闭端口"); }));
  // The lock can be had only once the program has given up its own. It is released again at once
  // so that the test itself doesn't hold the port.
  EXPECT_EQ(flock(pty_.slave(), LOCK_EX | LOCK_NB), 0) << "the port is free again";
  flock(pty_.slave(), LOCK_UN);
  Press("发送");
  EXPECT_EQ(TakeMessage(), kNotOpen);
}

TEST_F(LinetestDialog, APortHeldByAnotherProgramIsRefused) {
  const std::string path = pty_.path();
  // A separate process stands for the other program. The lock belongs to the file it opens itself,
  // so it conflicts with locks taken through other descriptors.
  const pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    // O_NOCTTY keeps the terminal from becoming the child's controlling terminal.
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
    // Sleeps with the lock held until it is killed below.
    if (fd >= 0 && flock(fd, LOCK_EX) == 0) pause();
    _exit(1);
  }
  const bool held = WaitFor([&] {
    if (flock(pty_.slave(), LOCK_EX | LOCK_NB) != 0) return true;
    // Getting the lock means that the holder hasn't taken it yet. It must be given back, or this
    // probe would itself keep the holder out.
    flock(pty_.slave(), LOCK_UN);
    return false;
  });
  // A plain `if` and not an ASSERT, so the child is killed and reaped whatever happens; the
  // failure is reported after that.
  if (held) {
    Press("打开端口");
    EXPECT_EQ(TakeMessage(), kCannotOpen);
    EXPECT_TRUE(Enabled("打开端口"));
    EXPECT_FALSE(Enabled("关闭端口"));
  }
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  EXPECT_TRUE(held) << "the other program never took the port";
}

TEST_F(LinetestDialog, OddParityReachesThePortAndARefusedSettingClosesIt) {
  Choose(kParityList, "Odd");
  OpenPort();
  termios t{};
  // A terminal's settings belong to the device and not to a descriptor, so the test's own
  // descriptor shows what the program set.
  ASSERT_EQ(tcgetattr(pty_.slave(), &t), 0);
  // The pseudo-terminal keeps the parity sense; it has no line to enable it on.
  EXPECT_NE(t.c_cflag & PARODD, 0u);
  // Mark parity sets CMSPAR together with PARODD, so PARODD alone would not tell the two apart.
  EXPECT_EQ(t.c_cflag & CMSPAR, 0u) << "odd, not mark";
  Press("关闭端口");
  ASSERT_TRUE(WaitFor([&] { return Enabled("打开端口"); }));

  Choose(kStopBitsList, "1.5");  // with 8 data bits: no such line on Linux
  Press("打开端口");
  EXPECT_EQ(TakeMessage(), kCannotConfigure);
  EXPECT_TRUE(Enabled("打开端口"));
  EXPECT_FALSE(Enabled("关闭端口"));
  EXPECT_EQ(flock(pty_.slave(), LOCK_EX | LOCK_NB), 0) << "the refused port was closed again";
}

TEST_F(LinetestDialog, HoursOfTrafficKeepTheNewestTextWithinTheLimit) {
  OpenPort();
  std::string sent;
  // Each line is 44 characters, so 4000 of them make 176,000, and its number makes every line
  // different.
  for (int line = 0; line < 4000; ++line) {
    char text[64];
    std::snprintf(text, sizeof text, "line %05d: the quick brown fox jumps over\r\n", line);
    sent += text;
  }
  pty_.Send(Bytes(sent.begin(), sent.end()));
  Accessible area = Edit(true);
  // 48 characters are the whole last line and the final four of the one before.
  const std::string last = sent.substr(sent.size() - 48);
  ASSERT_TRUE(WaitFor(
      [&] {
        const int count = CharCount(area.get());
        // Only the tail is fetched on each try, which avoids copying the whole text over the bus
        // every 20 milliseconds.
        return count >= 48 && Text(area.get(), count - 48, count) == last;
      },
      std::chrono::seconds(60)))
      << "the newest line never showed";
  const size_t count = static_cast<size_t>(CharCount(area.get()));
  // The text may not exceed the limit, and trimming may not cut it below the amount to be kept;
  // the exact count depends on where the last trim fell.
  EXPECT_LE(count, linetest::kReceiveLimitChars);
  EXPECT_GE(count, linetest::kReceiveKeepChars);
  // The text is plain ASCII, so the count of characters is also one of bytes. A line lost or
  // doubled anywhere in the kept part would break the match.
  EXPECT_EQ(Text(area.get()), sent.substr(sent.size() - count)) << "the newest text, nothing lost in between";
}

TEST_F(LinetestDialog, ClosingTheDialogWithThePortOpenFreesIt) {
  OpenPort();
  pty_.Send({0x41});
  // Seeing the byte arrive proves the port is in use when the dialog is closed.
  ASSERT_TRUE(WaitFor([&] { return Received() == "A"; }));
  // This also clears `app_`, so TearDown doesn't try to close the dialog again.
  EXPECT_EQ(CloseDialog(), 0);
  EXPECT_EQ(flock(pty_.slave(), LOCK_EX | LOCK_NB), 0) << "the port is free";
}

}  // namespace
