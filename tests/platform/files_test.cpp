/*
 * Checks how device paths, written with backslashes, map onto a host folder, and that none of them
 * reaches anything outside it. Each test gets a fresh tree in the temporary folder: root/ is
 * opened as the device root, and outside/ lies beside it as the place that must stay out of reach.
 * Mapping, listing and folder creation are asked of root_ directly. File::Open takes no root, so
 * the test that reads and writes files first installs one with SetDeviceRoot.
 */
#include "platform/files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

class DeviceRootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::temp_directory_path() / ("tavrel-files-" + std::to_string(getpid()));
    // Clears what an interrupted run with the same process id may have left, so that listings hold
    // only what the test made.
    fs::remove_all(base_);
    fs::create_directories(base_ / "root/Storage Card/Music");
    fs::create_directories(base_ / "outside");
    Touch(base_ / "outside/secret.txt");
    Touch(base_ / "root/Storage Card/Music/Track.MP3");
    std::string error;
    auto root = platform::DeviceRoot::Open((base_ / "root").string(), &error);
    ASSERT_TRUE(root) << error;
    root_.emplace(*root);
  }
  void TearDown() override { fs::remove_all(base_); }
  static void Touch(const fs::path& p, const std::string& text = "x") { std::ofstream(p) << text; }
  // The temporary folder may itself be reached through a link, and mapped paths are compared as
  // text, so the root is resolved first. An empty rel gives the root without a trailing slash.
  std::string Host(const char* rel) const { return fs::canonical(base_ / "root").string() + rel; }

  fs::path base_;
  std::optional<platform::DeviceRoot> root_;
};

// Parts that exist take the spelling found on disk, while parts that do not exist keep the
// spelling given. Doubled separators and "." drop out, and forward slashes work as well.
TEST_F(DeviceRootTest, MapsDevicePaths) {
  struct Case {
    const char16_t* device;
    std::string host;
  } cases[] = {
      {u"\\", Host("")},
      {u"\\Storage Card\\Music\\Track.MP3", Host("/Storage Card/Music/Track.MP3")},
      {u"\\storage card\\MUSIC\\track.mp3", Host("/Storage Card/Music/Track.MP3")},  // any case
      {u"\\Storage Card\\\\Music\\.\\Track.MP3", Host("/Storage Card/Music/Track.MP3")},
      {u"/Storage Card/Music", Host("/Storage Card/Music")},
      {u"\\NandFlash\\samples\\SAMPLE0.sam", Host("/NandFlash/samples/SAMPLE0.sam")},  // not yet there
  };
  for (const auto& c : cases) {
    const auto host = root_->ToHost(c.device);
    ASSERT_TRUE(host) << WideString(c.device).ToUtf8();
    EXPECT_EQ(*host, c.host);
  }
}

// Tries the two ways out: ".." and links, whether absolute, relative, to a folder or to a file.
// "\Storage Card\Music\.." must not map to an existing folder either, though it would end up
// inside the root.
TEST_F(DeviceRootTest, NoPathLeavesTheRoot) {
  fs::create_symlink(base_ / "outside", base_ / "root/escape");
  fs::create_symlink(base_ / "outside/secret.txt", base_ / "root/Storage Card/secret.txt");
  fs::create_symlink("../../outside", base_ / "root/Storage Card/up");
  fs::create_symlink(base_ / "root/Storage Card/Music", base_ / "root/inside-link");
  const char16_t* refused[] = {
      u"..\\outside\\secret.txt",
      u"\\..\\outside\\secret.txt",
      u"\\Storage Card\\..\\..\\outside",
      u"\\Storage Card\\Music\\..",
      u"/etc/passwd" /* looks absolute, maps inside: checked below */,
      u"C:\\Windows",
      u"outside",
      u"",
      u"\\escape\\secret.txt",
      u"\\escape",
      u"\\Storage Card\\secret.txt",
      u"\\Storage Card\\up\\secret.txt",
  };
  for (const char16_t* path : refused) {
    const auto host = root_->ToHost(path);
    // "/etc/passwd" may map to etc/passwd under the root. That is acceptable as long as the result
    // starts with the root's path, which rfind at position 0 tests, and nothing exists there.
    if (host) {
      // Only a path read as a device path under the root may map at all.
      EXPECT_EQ(host->rfind(Host(""), 0), 0u) << *host;
      EXPECT_FALSE(fs::exists(*host)) << *host;
    }
    EXPECT_EQ(platform::File::Open(path, platform::File::Mode::Read), nullptr);
  }
  EXPECT_TRUE(root_->ToHost(u"\\inside-link\\Track.MP3"));  // a link that stays inside is fine
  // The escaping links are not even listed.
  auto entries = root_->List(u"\\");
  ASSERT_TRUE(entries);
  for (const auto& e : *entries) EXPECT_NE(e.name.ToUtf8(), "escape");
}

// With case ignored, "Alpha.mp3" comes before "ALPHA2.mp3" because '.' sorts before '2'. The
// folder Crates stands among the files rather than ahead of them, and the dot file is listed too.
TEST_F(DeviceRootTest, ListsSortedIgnoringCase) {
  for (const char* name : {"beta.wav", "Alpha.mp3", "gamma.aiff", "ALPHA2.mp3", ".hidden"}) {
    Touch(base_ / "root/Storage Card/Music" / name);
  }
  fs::create_directories(base_ / "root/Storage Card/Music/Crates");
  const auto entries = root_->List(u"\\Storage Card\\Music\\");
  ASSERT_TRUE(entries);
  std::vector<std::string> names;
  for (const auto& e : *entries) names.push_back(e.name.ToUtf8());
  EXPECT_EQ(names, (std::vector<std::string>{".hidden", "Alpha.mp3", "ALPHA2.mp3", "beta.wav", "Crates", "gamma.aiff",
                                             "Track.MP3"}));
  EXPECT_TRUE((*entries)[4].isFolder);
  // Touch wrote the single character "x".
  EXPECT_EQ((*entries)[1].sizeBytes, 1u);
  EXPECT_FALSE(root_->List(u"\\No Such Folder"));
}

TEST_F(DeviceRootTest, FilesReadWriteThroughTheRoot) {
  platform::SetDeviceRoot(*root_);
  ASSERT_TRUE(root_->CreateFolder(u"\\NandFlash"));
  ASSERT_TRUE(root_->CreateFolder(u"\\NandFlash\\samples"));
  {
    // The inner scope closes the file before it is opened again for reading.
    auto f = platform::File::Open(u"\\NandFlash\\samples\\SAMPLE0.sam", platform::File::Mode::CreateWrite);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->Write("0123456789", 10), 10);
  }
  auto f = platform::File::Open(u"\\nandflash\\SAMPLES\\sample0.sam", platform::File::Mode::Read);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->Size(), 10);
  EXPECT_EQ(f->Seek(4, platform::File::From::Start), 4);
  char buf[16] = {};
  // From offset 4 of 10 bytes only 6 remain, so the read comes back short and the next one returns
  // 0. The zeroed buffer ends the text for the string comparison.
  EXPECT_EQ(f->Read(buf, sizeof buf), 6);
  EXPECT_STREQ(buf, "456789");
  EXPECT_EQ(f->Read(buf, sizeof buf), 0);
  EXPECT_EQ(platform::File::Open(u"\\NandFlash", platform::File::Mode::Read), nullptr);  // a folder is no file
}

TEST(DeviceRoot, MissingRootIsRefused) {
  std::string error;
  EXPECT_FALSE(platform::DeviceRoot::Open("/no/such/folder", &error));
  EXPECT_NE(error.find("/no/such/folder"), std::string::npos);
}

}  // namespace
