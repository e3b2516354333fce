// Runs the real tavrel program and checks how it starts and stops.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {

struct Outcome {
  int exitCode = -1;
  std::string output;  // stdout and stderr
};

// Runs tavrel with `args` under a clean environment plus `env` (VAR=value ...).
Outcome RunTavrel(const std::string& args, const std::string& env = "") {
  const fs::path out = fs::temp_directory_path() / ("tavrel-entry-" + std::to_string(getpid()) + ".txt");
  std::string sanitizer;  // a sanitizer build's settings reach the program too
  for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
    if (const char* v = std::getenv(name)) sanitizer += std::string(" ") + name + "='" + v + "'";
  }
  const std::string cmd = "env -i HOME=" + fs::temp_directory_path().string() + sanitizer + " " + env + " " +
                          TAVREL_BIN + " " + args + " >" + out.string() + " 2>&1";
  const int status = std::system(cmd.c_str());
  Outcome o;
  o.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream in(out);
  std::stringstream ss;
  ss << in.rdbuf();
  o.output = ss.str();
  fs::remove(out);
  return o;
}

class EntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("tavrel-entry-root-" + std::to_string(getpid()));
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  std::string Root() const { return " --root " + root_.string(); }
  fs::path root_;
};

TEST_F(EntryTest, RunsHeadlessAndStopsAfterRunFor) {
  const Outcome o = RunTavrel("--run-for 200" + Root());
  EXPECT_EQ(o.exitCode, 0) << o.output;
  EXPECT_NE(o.output.find("console running headless"), std::string::npos) << o.output;
  EXPECT_NE(o.output.find("console stopped"), std::string::npos) << o.output;
}

TEST_F(EntryTest, ScreenshotOnExitShowsTheSplash) {
  const fs::path png = root_ / "shot.png";
  const Outcome o = RunTavrel("--run-for 200 --screenshot " + png.string() + Root());
  EXPECT_EQ(o.exitCode, 0) << o.output;
  ASSERT_TRUE(fs::exists(png)) << o.output;
  std::ifstream in(png, std::ios::binary);
  unsigned char header[24] = {};
  in.read(reinterpret_cast<char*>(header), sizeof header);
  EXPECT_EQ(header[1], 'P');
  const auto be32 = [&](int at) {
    return (header[at] << 24) | (header[at + 1] << 16) | (header[at + 2] << 8) | header[at + 3];
  };
  EXPECT_EQ(be32(16), 800);  // IHDR width and height
  EXPECT_EQ(be32(20), 480);
  EXPECT_GT(fs::file_size(png), 2000u);  // the splash, not a blank screen
}

TEST_F(EntryTest, RefusesToRunUnderADesktop) {
  const Outcome o = RunTavrel("--run-for 5000" + Root(), "XDG_CURRENT_DESKTOP=GNOME");
  EXPECT_EQ(o.exitCode, 10);
  EXPECT_NE(o.output.find("ERROR: You can't run this program on desktop mode."), std::string::npos) << o.output;
  EXPECT_EQ(o.output.find("console running"), std::string::npos);  // nothing else was started
}

TEST_F(EntryTest, BadInputGivesOneLineAndNonZeroExit) {
  struct Case {
    std::string args;
    std::string fragment;
  } cases[] = {
      {"--frobnicate", "unknown option '--frobnicate'"},
      {"--root /no/such/root/folder", "root folder '/no/such/root/folder' does not exist"},
      {"--run-for", "needs a value"},
  };
  for (const auto& c : cases) {
    const Outcome o = RunTavrel(c.args);
    EXPECT_EQ(o.exitCode, 2) << c.args;
    EXPECT_NE(o.output.find(c.fragment), std::string::npos) << o.output;
    EXPECT_EQ(std::count(o.output.begin(), o.output.end(), '\n'), 1) << o.output;
  }
}

TEST_F(EntryTest, CtrlCStopsCleanly) {
  // Ctrl-C once the console says it runs: a fixed delay would race a slow
  // start (a sanitizer build on a loaded machine) and kill it before its
  // handlers are in place.
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(out[1], STDERR_FILENO);
    close(out[0]);
    const std::string root = root_.string();
    execl(TAVREL_BIN, TAVREL_BIN, "--headless", "--root", root.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  std::string said;
  char buffer[256];
  for (ssize_t n; said.find("console running") == std::string::npos && (n = read(out[0], buffer, sizeof buffer)) > 0;) {
    said.append(buffer, static_cast<size_t>(n));
  }
  EXPECT_NE(said.find("console running"), std::string::npos) << said;
  kill(pid, SIGINT);
  while (read(out[0], buffer, sizeof buffer) > 0) {}  // keeps the pipe open until it ends
  close(out[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(EntryTest, WindowedOpensAnEightHundredByFourEightyWindowUnderXvfb) {
  if (std::system("command -v Xvfb >/dev/null 2>&1") != 0) GTEST_SKIP() << "Xvfb not installed";
  const int display = 90 + getpid() % 500;
  const pid_t xvfb = fork();
  ASSERT_GE(xvfb, 0);
  if (xvfb == 0) {
    const std::string name = ":" + std::to_string(display);
    execlp("Xvfb", "Xvfb", name.c_str(), "-screen", "0", "1024x768x16", "-nolisten", "tcp",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  // Wait for the server's socket rather than a fixed time.
  const fs::path socket = "/tmp/.X11-unix/X" + std::to_string(display);
  for (int i = 0; i < 100 && !fs::exists(socket); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // SDL loads the X libraries itself and unloads them at exit, so a leak checker
  // cannot attribute their allocations; the headless runs above check ours.
  const Outcome o =
      RunTavrel("--windowed --verbose 2 --run-for 500" + Root(),
                "DISPLAY=:" + std::to_string(display) + " XDG_CURRENT_DESKTOP=GNOME ASAN_OPTIONS=detect_leaks=0");
  kill(xvfb, SIGTERM);
  waitpid(xvfb, nullptr, 0);
  EXPECT_EQ(o.exitCode, 0) << o.output;
  EXPECT_NE(o.output.find("window 800x480 open"), std::string::npos) << o.output;
  EXPECT_NE(o.output.find("console running in a window"), std::string::npos) << o.output;
}

}  // namespace
