// ControlLink over a scripted port: batching, modem-line wake-ups, the three
// failure reports and the reader's end when the port fails.
#include "link/control_link.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/host.h"

namespace {

using platform::SerialPort;
using surface::ControlLink;

// A port whose received bytes and line changes the test feeds. Like a real
// one, buffered bytes keep waking the reader until they are read.
class ScriptedPort : public SerialPort {
 public:
  // Both flags have to be set before the link receives the port, since it configures the port
  // while it is being constructed.
  bool configureOk = true;
  bool timeoutsOk = true;

  bool Configure(uint32_t baud) override {
    baud_ = baud;
    return configureOk;
  }
  bool SetTimeouts(uint32_t writeTimeoutMs) override {
    writeTimeoutMs_ = writeTimeoutMs;
    return timeoutsOk;
  }
  // Records each mask so that tests can compare successive waits. Returning false after a cancel
  // covers a cancel that arrives between two waits, when no wait is there to be woken.
  bool SetEventMask(uint32_t events) override {
    std::lock_guard<std::mutex> guard(mutex_);
    masks_.push_back(events);
    return !cancelled_;
  }
  bool WaitEvent(uint32_t* events) override {
    std::unique_lock<std::mutex> lock(mutex_);
    // Counted on entry, so a count of n means the reader has finished handling its first n - 1
    // wake-ups.
    ++waits_;
    // Wakes the test thread in AwaitWaits, which sleeps on the same condition variable. Read does
    // not notify, so this is where a drained queue becomes visible to it.
    changed_.notify_all();
    changed_.wait(lock, [&] { return cancelled_ || failed_ || !rx_.empty() || !lineEvents_.empty(); });
    // A cancel or failure wins over anything still queued, so pending bytes are not announced once
    // the port has failed.
    if (cancelled_ || failed_) return false;
    *events = 0;
    // Takes one line change per wake-up, so two changes produce two separate returns even when
    // both are queued before the reader looks.
    if (!lineEvents_.empty()) {
      *events |= lineEvents_.front();
      lineEvents_.pop_front();
    }
    // Depends on the queue's state and not on a new arrival, so bytes left behind by a short read
    // cause the next wait to return at once.
    if (!rx_.empty()) *events |= platform::kSerialBytes;
    return true;
  }
  void CancelWait() override {
    std::lock_guard<std::mutex> guard(mutex_);
    // Stays set, so a wait that begins after the cancel also returns false instead of sleeping
    // forever.
    cancelled_ = true;
    changed_.notify_all();
  }
  int Read(uint8_t* bytes, size_t capacity) override {
    std::lock_guard<std::mutex> guard(mutex_);
    size_t n = 0;
    // Never blocks: it hands over what is queued, up to the capacity, and returns 0 when there is
    // nothing.
    while (n < capacity && !rx_.empty()) {
      bytes[n++] = rx_.front();
      rx_.pop_front();
    }
    return static_cast<int>(n);
  }
  size_t Write(const uint8_t* bytes, size_t count) override {
    std::lock_guard<std::mutex> guard(mutex_);
    tx_.insert(tx_.end(), bytes, bytes + count);
    return count;
  }

  // Test side.
  void Receive(const std::vector<uint8_t>& bytes) {
    std::lock_guard<std::mutex> guard(mutex_);
    rx_.insert(rx_.end(), bytes.begin(), bytes.end());
    changed_.notify_all();
  }
  void LineChange(uint32_t events) {
    std::lock_guard<std::mutex> guard(mutex_);
    lineEvents_.push_back(events);
    changed_.notify_all();
  }
  void Fail() {
    std::lock_guard<std::mutex> guard(mutex_);
    failed_ = true;
    changed_.notify_all();
  }
  // Waits until the reader sits in its n-th wait, having handled all before it.
  bool AwaitWaits(int n) {
    // The count shows that the reader has come back to wait, and the empty queues show that
    // nothing is left to wake it. Returns false after five seconds, so a stuck reader fails the
    // test instead of hanging it.
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(5),
                             [&] { return waits_ >= n && rx_.empty() && lineEvents_.empty(); });
  }
  std::vector<uint32_t> masks() {
    std::lock_guard<std::mutex> guard(mutex_);
    return masks_;
  }
  std::vector<uint8_t> tx() {
    std::lock_guard<std::mutex> guard(mutex_);
    return tx_;
  }
  uint32_t baud_ = 0, writeTimeoutMs_ = 0;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<uint8_t> rx_;
  std::deque<uint32_t> lineEvents_;
  std::vector<uint32_t> masks_;
  std::vector<uint8_t> tx_;
  int waits_ = 0;
  bool cancelled_ = false;
  bool failed_ = false;
};

// Collects the batches handed to the callback (reader thread) for the test thread.
struct Batches {
  // Guards the list, which the reader thread fills while the test thread looks at it.
  std::mutex mutex;
  std::vector<std::vector<uint8_t>> batches;
  static void Callback(const uint8_t* bytes, uint32_t count, void* context) {
    // The callback is a plain function pointer, so the object arrives through the context
    // argument; Rig passes the address of its own batches.
    auto* self = static_cast<Batches*>(context);
    std::lock_guard<std::mutex> guard(self->mutex);
    // Copies the bytes into a vector of its own, so the record doesn't depend on the caller's
    // buffer after the call.
    self->batches.emplace_back(bytes, bytes + count);
  }
  // Hands back a copy and leaves the list as it is, so a second call returns the earlier batches
  // again.
  std::vector<std::vector<uint8_t>> Take() {
    std::lock_guard<std::mutex> guard(mutex);
    return batches;
  }
};

// Builds a link on a ScriptedPort and keeps a view of the port.
struct Rig {
  explicit Rig(bool configureOk = true, bool timeoutsOk = true) {
    // The link calls the opener during construction, so the port pointer and the opened name are
    // already filled in when this statement ends.
    link = std::make_unique<ControlLink>(&Batches::Callback, &batches, "COM2:", 38400, nullptr,
                                         [&, configureOk, timeoutsOk](const std::string& name, std::string*) {
                                           openedName = name;
                                           auto p = std::make_unique<ScriptedPort>();
                                           p->configureOk = configureOk;
                                           p->timeoutsOk = timeoutsOk;
                                           port = p.get();
                                           return p;
                                         });
  }
  Batches batches;
  ScriptedPort* port = nullptr;  // owned by the link; gone once a failed Open dropped it
  std::string openedName;
  // Declared last so that it is destroyed first: its destructor joins the reader, which may still
  // be using the batches and the port.
  std::unique_ptr<ControlLink> link;
};

TEST(ControlLink, OpensWithTheRequestedSettingsAndArmsTheWaits) {
  Rig rig;
  ASSERT_TRUE(rig.link->IsOpen());
  EXPECT_EQ(rig.openedName, "COM2:");
  EXPECT_EQ(rig.port->baud_, 38400u);
  // The tests don't pass this value; the link picks the 50 ms write time-out itself.
  EXPECT_EQ(rig.port->writeTimeoutMs_, 50u);
  // Without an event the reader would stay in its first wait and a second mask would never be
  // recorded.
  rig.port->LineChange(platform::kSerialCts);
  ASSERT_TRUE(rig.port->AwaitWaits(2));
  const std::vector<uint32_t> masks = rig.port->masks();
  ASSERT_EQ(masks.size(), 2u);
  EXPECT_TRUE(masks[0] & platform::kSerialCarrier);   // the first wait watches the carrier...
  EXPECT_FALSE(masks[1] & platform::kSerialCarrier);  // ...later ones do not
  // Adding the carrier bit to the later mask must give the first one, so the two differ in that
  // bit alone.
  EXPECT_EQ(masks[1] | platform::kSerialCarrier, masks[0]);
}

TEST(ControlLink, ModemLineWakeUpWithoutDataDeliversNothing) {
  Rig rig;
  rig.port->LineChange(platform::kSerialDsr);
  rig.port->LineChange(platform::kSerialRing);
  // Two line changes cause two wake-ups, so reaching the third wait means both were handled, and
  // the empty list is then a real result and not an early look.
  ASSERT_TRUE(rig.port->AwaitWaits(3));
  EXPECT_TRUE(rig.batches.Take().empty());
  rig.port->Receive({0x55, 0x33, 0x05, 0xFF});  // the reader is still there
  ASSERT_TRUE(rig.port->AwaitWaits(4));
  EXPECT_EQ(rig.batches.Take(), (std::vector<std::vector<uint8_t>>{{0x55, 0x33, 0x05, 0xFF}}));
}

TEST(ControlLink, LongBurstArrivesInBatchesOfAtMost4096InOrder) {
  Rig rig;
  std::vector<uint8_t> burst(10000);
  for (size_t i = 0; i < burst.size(); ++i) burst[i] = static_cast<uint8_t>(i * 7);
  rig.port->Receive(burst);
  // The reader makes one read per wake-up: 4096, 4096 and then 1808 bytes. The remaining bytes
  // wake it again each time, and the fourth wait shows that the burst is finished.
  ASSERT_TRUE(rig.port->AwaitWaits(4));
  const auto batches = rig.batches.Take();
  ASSERT_EQ(batches.size(), 3u);
  EXPECT_EQ(batches[0].size(), 4096u);
  EXPECT_EQ(batches[1].size(), 4096u);
  EXPECT_EQ(batches[2].size(), 10000u - 2 * 4096u);
  std::vector<uint8_t> joined;
  for (const auto& b : batches) joined.insert(joined.end(), b.begin(), b.end());
  EXPECT_EQ(joined, burst);
}

TEST(ControlLink, SetUpFailuresShowTheirBoxAndLeaveTheLinkClosed) {
  struct Case {
    bool configureOk, timeoutsOk;
    const char* box;  // null: opens
  } cases[] = {
      {false, true, "Unable to configure the serial port"},
      {true, false, "Unable to set the timeout parameters"},
      {true, true, nullptr},
  };
  for (const Case& c : cases) {
    std::vector<std::string> boxes;
    platform::SetMessageBoxSink(
        [&](const std::string& text, const std::string& caption) { boxes.push_back(caption + ": " + text); });
    // Constructing the rig runs the whole set-up, so the message box sink must already be in
    // place.
    Rig rig(c.configureOk, c.timeoutsOk);
    // Cleared before the list goes out of scope, because the sink holds a reference to it.
    platform::SetMessageBoxSink(nullptr);
    const uint8_t frame[4] = {0xAA, 0x12, 0x00, 0xFF};
    if (c.box == nullptr) {
      EXPECT_TRUE(boxes.empty());
      EXPECT_TRUE(rig.link->IsOpen());
      EXPECT_EQ(rig.link->Write(frame, 4), 4u);
    } else {
      EXPECT_EQ(boxes, std::vector<std::string>{std::string("Error: ") + c.box});
      // A failed set-up step leaves an object that can still be called: it reports itself closed,
      // and Write returns 0.
      EXPECT_FALSE(rig.link->IsOpen());
      EXPECT_EQ(rig.link->Write(frame, 4), 0u);
    }
  }
}

TEST(ControlLink, PortThatCannotBeOpenedIsLoggedOnceAndNeverBoxed) {
  std::vector<std::string> boxes;
  platform::SetMessageBoxSink([&](const std::string& text, const std::string&) { boxes.push_back(text); });
  Batches batches;
  // Capture surrounds just the constructor, which is where the open is attempted and its failure
  // logged.
  testing::internal::CaptureStderr();
  ControlLink link(&Batches::Callback, &batches, "COM2:", 38400, nullptr,
                   [](const std::string&, std::string* error) -> std::unique_ptr<SerialPort> {
                     *error = "no such device";
                     // A null port signals the failed open, with the reason passed back through
                     // the error string.
                     return nullptr;
                   });
  const std::string log = testing::internal::GetCapturedStderr();
  platform::SetMessageBoxSink(nullptr);
  EXPECT_TRUE(boxes.empty());
  EXPECT_FALSE(link.IsOpen());
  const std::string line = "Open Serial Port FAILED!(COM2:)";
  ASSERT_NE(log.find(line), std::string::npos) << log;
  // Searching again from one character past the first match proves that the line was logged a
  // single time.
  EXPECT_EQ(log.find(line, log.find(line) + 1), std::string::npos) << log;
  const uint8_t frame[4] = {0xAA, 0x12, 0x00, 0xFF};
  EXPECT_EQ(link.Write(frame, 4), 0u);
}

TEST(ControlLink, ReaderEndsWhenThePortFailsButWritesStillGoOut) {
  Rig rig;
  // The failure must come before the bytes. In the other order the reader could wake for the data
  // and deliver a batch before it saw the failure.
  rig.port->Fail();
  rig.port->Receive({0x55, 0x33, 0x05, 0xFF});
  const uint8_t frame[4] = {0xAA, 0x10, 0x00, 0xFF};
  EXPECT_EQ(rig.link->Write(frame, 4), 4u);
  // Looked at before the link is reset, because the link owns the port and this pointer is invalid
  // afterwards.
  EXPECT_EQ(rig.port->tx(), std::vector<uint8_t>(frame, frame + 4));
  rig.link.reset();  // joins the ended reader
  // With the reader joined no batch can arrive any more, so the empty list is final.
  EXPECT_TRUE(rig.batches.Take().empty());
}

}  // namespace
