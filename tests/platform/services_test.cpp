// The system services other than threads: the auto-reset event, the clock, memory blocks, the clipboard.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/event.h"
#include "platform/base/global_memory.h"
#include "platform/base/limits.h"
#include "platform/graphics/clipboard.h"

namespace {

constexpr std::uint32_t kHangGuardMs = 10000;  // only against hangs; no test expects to come near it

// Waits until count reaches at least n, or the hang guard runs out.
bool WaitForCount(const std::atomic<int>& count, int n) {
  // The difference is taken in unsigned 32-bit arithmetic, so the guard also works when the tick
  // counter wraps: from 0xFFFFFFF0 to 0x10 it gives 32 ms, not a huge or negative span.
  const std::uint32_t start = timeGetTime();
  while (count.load() < n) {
    if (timeGetTime() - start > kHangGuardMs) return false;
    Sleep(1);
  }
  return true;
}

// ---- TEvent ----

TEST(EventTest, InitialStateAndAutoReset) {
  // The fields are applied in declaration order, set before reset, so {false, true, true} ends
  // unsignaled and its first wait times out.
  struct Case {
    bool initial;
    bool setBefore;
    bool resetBefore;
    TWaitResult first;
  };
  const Case cases[] = {
      {false, false, false, wrTimeout}, {true, false, false, wrSignaled}, {false, true, false, wrSignaled},
      {true, false, true, wrTimeout},   {false, true, true, wrTimeout},
  };
  for (const Case& c : cases) {
    // A new event for each case keeps a leftover signal from deciding the next one.
    TEvent event(c.initial);
    if (c.setBefore) event.SetEvent();
    if (c.resetBefore) event.ResetEvent();
    // A timeout of 0 only polls, so a wrong state shows as a wrong result and not as a hang. The
    // three flags in the message read as digits, for example 010 for the case that is only set.
    EXPECT_EQ(event.WaitFor(0), c.first) << c.initial << c.setBefore << c.resetBefore;
    // Whatever happened, a signaled wait has reset the event.
    EXPECT_EQ(event.WaitFor(0), wrTimeout) << c.initial << c.setBefore << c.resetBefore;
  }
}

TEST(EventTest, SetsAreNotCounted) {
  TEvent event;
  event.SetEvent();
  // The event holds one signal at most: the second set finds it already signaled and adds nothing,
  // so one wait uses it up and the next times out.
  event.SetEvent();
  EXPECT_EQ(event.WaitFor(0), wrSignaled);
  EXPECT_EQ(event.WaitFor(0), wrTimeout);
}

TEST(EventTest, TimedWaitRunsOutAfterItsTime) {
  TEvent event;
  for (std::uint32_t timeout : {1u, 30u}) {
    const std::uint32_t start = timeGetTime();
    EXPECT_EQ(event.WaitFor(timeout), wrTimeout);
    // Only the lower bound is checked, because a busy machine may wake the thread much later than
    // asked.
    EXPECT_GE(timeGetTime() - start, timeout);
  }
}

TEST(EventTest, SetFromAnotherThreadEndsAnUnlimitedWait) {
  TEvent event;
  std::thread setter([&] {
    // The delay makes it likely that the main thread is already blocked when the set comes. The
    // result does not depend on it: a set that came first would stay pending and end the wait at
    // once.
    Sleep(10);
    event.SetEvent();
  });
  EXPECT_EQ(event.WaitFor(INFINITE), wrSignaled);
  setter.join();
  EXPECT_EQ(event.WaitFor(0), wrTimeout);
}

TEST(EventTest, OneSetReleasesExactlyOneWaiter) {
  TEvent event;
  std::atomic<int> released{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&] {
      // A wait that ends by timeout is not counted, so released grows only through real signals.
      if (event.WaitFor(kHangGuardMs) == wrSignaled) ++released;
    });
  }
  for (int n = 1; n <= 3; ++n) {
    // The next set is sent only after the previous release has been counted. Since sets do not add
    // up, two in quick succession could merge into one and leave a waiter blocked until its
    // timeout.
    event.SetEvent();
    ASSERT_TRUE(WaitForCount(released, n));
    Sleep(20);  // a second waiter let through by the same set would show up here
    EXPECT_EQ(released.load(), n);
  }
  for (auto& t : waiters) t.join();
  // Three sets have released three waiters, so no signal may be left over.
  EXPECT_EQ(event.WaitFor(0), wrTimeout);
}

TEST(EventTest, WaiterMayDestroyTheEventOnceReleased) {
  // The setting thread must be done with the event when the waiter gets through (checked by the
  // sanitizers: the event is freed right after the wait).
  for (int i = 0; i < 200; ++i) {
    auto event = std::make_unique<TEvent>();
    TEvent* raw = event.get();
    // The thread gets a copy of the raw pointer. Capturing the unique_ptr by reference would make
    // it race with the reset below.
    std::thread setter([raw] { raw->SetEvent(); });
    ASSERT_EQ(event->WaitFor(kHangGuardMs), wrSignaled);
    // This has to come before the join: joining first would guarantee that SetEvent had returned,
    // and the test would no longer exercise the overlap.
    event.reset();
    setter.join();
  }
}

// ---- Clock ----

TEST(ClockTest, TimeNeverGoesBack) {
  std::uint32_t last = timeGetTime();
  for (int i = 0; i < 100000; ++i) {
    const std::uint32_t now = timeGetTime();
    // Differences in the lower half of the unsigned range count as forward. A step back by 1 ms
    // gives 0xFFFFFFFF and fails, while a wrap from 0xFFFFFFFF to 0 gives 1 and passes.
    EXPECT_LT(now - last, 0x80000000u) << "went back from " << last << " to " << now;
    last = now;
  }
}

TEST(ClockTest, SleepLastsAtLeastItsTime) {
  for (std::uint32_t ms : {0u, 1u, 15u, 40u}) {
    const std::uint32_t start = timeGetTime();
    Sleep(ms);
    EXPECT_GE(timeGetTime() - start, ms);
  }
  SwitchToThread();
}

// ---- Memory blocks ----

TEST(GlobalMemoryTest, AllocatesTheSizeAskedFor) {
  struct Case {
    std::uint32_t flags;
    std::size_t size;
  };
  const Case cases[] = {
      {GMEM_MOVEABLE, 1}, {GHND, 0}, {GHND, 1}, {GHND, 4096}, {GMEM_FIXED | GMEM_ZEROINIT, 100003}};
  for (const Case& c : cases) {
    auto block = GlobalAlloc(c.flags, c.size);
    ASSERT_NE(block, nullptr) << c.size;
    // The size must come back exactly, not rounded up to some allocation unit; 100003 would expose
    // such rounding.
    EXPECT_EQ(GlobalSize(block.get()), c.size);
    auto* bytes = static_cast<std::uint8_t*>(GlobalLock(block.get()));
    ASSERT_NE(bytes, nullptr) << "a live block always has an address, also of size 0";
    // Contents are checked only where zeroing was requested; the plain GMEM_MOVEABLE case promises
    // nothing about them. For size 0 the range is empty and the check holds trivially.
    if (c.flags & GMEM_ZEROINIT) {
      EXPECT_TRUE(std::all_of(bytes, bytes + c.size, [](std::uint8_t b) { return b == 0; })) << c.size;
    }
    std::memset(bytes, 0xA5, c.size);  // the whole size is writable (checked under the address sanitizer)
    // The result tells whether the block is still locked. One lock was taken above, so this unlock
    // brings the count to 0 and returns false.
    EXPECT_FALSE(GlobalUnlock(block.get()));
  }
}

TEST(GlobalMemoryTest, LocksAreCounted) {
  auto block = GlobalAlloc(GMEM_MOVEABLE, 16);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block->LockCount(), 0);
  void* first = GlobalLock(block.get());
  EXPECT_EQ(GlobalLock(block.get()), first);  // blocks do not move
  EXPECT_EQ(GlobalLock(block.get()), first);
  EXPECT_EQ(block->LockCount(), 3);
  // The count goes 3, 2, 1, 0, and only the unlock that reaches 0 returns false. An unlock without
  // a lock returns false too, so LockCount is what shows that it stays at 0 and does not become
  // negative.
  EXPECT_TRUE(GlobalUnlock(block.get()));
  EXPECT_TRUE(GlobalUnlock(block.get()));
  EXPECT_FALSE(GlobalUnlock(block.get()));
  EXPECT_EQ(block->LockCount(), 0);
  EXPECT_FALSE(GlobalUnlock(block.get()));  // not locked: nothing to undo
  EXPECT_EQ(block->LockCount(), 0);
}

TEST(GlobalMemoryTest, RefusesSizesBeyondTheLimitWithoutAllocating) {
  // One byte past the limit tests the exact boundary; the largest size_t is the value at which any
  // added overhead would wrap around to a small size.
  for (std::size_t size : {kMaxGlobalMemoryBytes + 1, std::numeric_limits<std::size_t>::max()}) {
    EXPECT_EQ(GlobalAlloc(GHND, size), nullptr) << size;
    // The same refusal has two forms: GlobalAlloc returns null, while constructing the block
    // directly throws.
    EXPECT_THROW(GlobalMemoryBlock(size, true), EOutOfMemory) << size;
  }
  EXPECT_GT(kMaxGlobalMemoryBytes, kMaxPixelBytes);  // the largest picture plus its headers still fits
}

TEST(GlobalMemoryTest, NoBlockIsHandledSafely) {
  EXPECT_EQ(GlobalLock(nullptr), nullptr);
  EXPECT_FALSE(GlobalUnlock(nullptr));
  EXPECT_EQ(GlobalSize(nullptr), 0u);
}

// ---- Clipboard ----

std::unique_ptr<GlobalMemoryBlock> BlockOf(const std::string& bytes) {
  // A failed allocation is passed on as a null pointer, which the caller's check on the clipboard
  // result then reports.
  auto block = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
  if (block) {
    std::memcpy(GlobalLock(block.get()), bytes.data(), bytes.size());
    GlobalUnlock(block.get());
  }
  return block;
}

std::string BytesOf(HGLOBAL block) {
  // The marker keeps a missing block apart from an existing block of size 0, which gives an empty
  // string.
  if (block == nullptr) return "<none>";
  const auto* bytes = static_cast<const char*>(GlobalLock(block));
  // The length comes from the block and not from a terminator, so zero bytes inside the data
  // survive. The string is a copy and stays valid after the unlock.
  std::string s(bytes, GlobalSize(block));
  GlobalUnlock(block);
  return s;
}

TEST(ClipboardFormatTest, SameNameGivesTheSameNumber) {
  const std::uint32_t gif = RegisterClipboardFormat("GIF Image");
  EXPECT_GE(gif, kFirstRegisteredClipboardFormat);
  EXPECT_LE(gif, kLastRegisteredClipboardFormat);
  EXPECT_EQ(RegisterClipboardFormat("GIF Image"), gif);
  EXPECT_EQ(RegisterClipboardFormat("gif image"), gif);
  EXPECT_EQ(RegisterClipboardFormat("GIF IMAGE"), gif);
  // Lookup ignores case, but the name is reported in the spelling first registered, not in that of
  // the later calls.
  EXPECT_EQ(GetClipboardFormatName(gif), "GIF Image");

  // The trailing space counts: names are not trimmed before they are compared.
  const std::uint32_t other = RegisterClipboardFormat("GIF Image ");
  EXPECT_NE(other, gif);
  const std::uint32_t japanese = RegisterClipboardFormat("ピクチャ スライドショー");
  EXPECT_NE(japanese, 0u);
  EXPECT_NE(japanese, gif);
  EXPECT_NE(japanese, other);
  EXPECT_EQ(GetClipboardFormatName(japanese), "ピクチャ スライドショー");
}

TEST(ClipboardFormatTest, BadNamesAndStandardNumbers) {
  EXPECT_EQ(RegisterClipboardFormat(""), 0u);
  EXPECT_EQ(RegisterClipboardFormat(std::string(kMaxClipboardFormatName + 1, 'x')), 0u);
  // The limit is inclusive: a name of exactly kMaxClipboardFormatName bytes is accepted, one byte
  // more gives 0.
  const std::uint32_t longest = RegisterClipboardFormat(std::string(kMaxClipboardFormatName, 'x'));
  EXPECT_GE(longest, kFirstRegisteredClipboardFormat);
  for (std::uint32_t standard : {0u, CF_TEXT, CF_BITMAP, CF_DIB, CF_PALETTE, 0xBFFFu, 0xFFFFu, 0x10000u})
    EXPECT_EQ(GetClipboardFormatName(standard), "") << standard;
  EXPECT_EQ(CF_BITMAP, 2u);
  EXPECT_EQ(CF_DIB, 8u);
  EXPECT_EQ(CF_PALETTE, 9u);
}

TEST(ClipboardFormatTest, ThreadsRegisteringTheSameNamesAgree) {
  constexpr int kThreads = 4;
  constexpr int kNames = 40;
  // The outer vector has its full size before the threads start and each thread appends only to
  // its own element, so no lock is needed here.
  std::vector<std::vector<std::uint32_t>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kNames; ++i) {
        const std::string name = "Concurrent Format " + std::to_string(i);
        std::string upper = name;
        // The cast to unsigned char is required because toupper is undefined for negative char
        // values.
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // Odd threads register the upper-case spelling, so thread 1 asks for "CONCURRENT FORMAT 0"
        // while thread 0 asks for "Concurrent Format 0"; both must get one number.
        got[t].push_back(RegisterClipboardFormat(t % 2 ? upper : name));
      }
    });
  }
  for (auto& t : threads) t.join();
  for (int t = 1; t < kThreads; ++t) EXPECT_EQ(got[t], got[0]) << "thread " << t;
  // Sorting puts equal numbers side by side for adjacent_find. Checking thread 0 is enough, since
  // the others were just compared with it.
  std::vector<std::uint32_t> sorted = got[0];
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "two names got one number";
}

// Every clipboard test starts with a fresh memory backend and leaves the clipboard closed.
class ClipboardTest : public ::testing::Test {
 protected:
  void SetUp() override { SetClipboardBackend(nullptr); }
  void TearDown() override {
    // Opens nest, so one close may not be enough after a test that stopped early. The loop runs
    // until nothing is open, because replacing the backend of an open clipboard throws.
    while (CloseClipboard()) {
    }
    SetClipboardBackend(nullptr);
  }
  const std::uint32_t gifFormat_ = RegisterClipboardFormat("GIF Image");
};

TEST_F(ClipboardTest, DataRoundTripsThroughTheClipboard) {
  // The explicit length of 14 keeps the zero bytes; built from the literal alone, the string would
  // end after 7 bytes.
  const std::string gif = std::string("GIF89a\x01\x00\x01\x00\x00\x00\x00;", 14);
  const std::string dib = "packed bitmap";
  {
    TClipboardSession session;
    ASSERT_TRUE(session.IsOpen());
    EXPECT_TRUE(EmptyClipboard());
    // The clipboard takes over the block and returns a handle that does not own it, so the test
    // must not free it.
    const HGLOBAL kept = SetClipboardData(gifFormat_, BlockOf(gif));
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(BytesOf(kept), gif);
    EXPECT_NE(SetClipboardData(CF_DIB, BlockOf(dib)), nullptr);
  }
  // The session has ended here: data outlives the close, and asking which formats exist does not
  // need an open clipboard.
  EXPECT_TRUE(IsClipboardFormatAvailable(gifFormat_));
  EXPECT_TRUE(IsClipboardFormatAvailable(CF_DIB));
  EXPECT_FALSE(IsClipboardFormatAvailable(CF_BITMAP));
  EXPECT_FALSE(IsClipboardFormatAvailable(CF_PALETTE));
  // Formats are listed in the order in which they were set.
  EXPECT_EQ(GetClipboardFormats(), (std::vector<std::uint32_t>{gifFormat_, CF_DIB}));

  TClipboardSession session;
  ASSERT_TRUE(session.IsOpen());
  const HGLOBAL data = GetClipboardData(gifFormat_);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(GlobalSize(data), gif.size());
  EXPECT_EQ(BytesOf(data), gif);
  EXPECT_EQ(BytesOf(GetClipboardData(CF_DIB)), dib);
  EXPECT_EQ(GetClipboardData(CF_BITMAP), nullptr);
  EXPECT_EQ(GetClipboardData(0), nullptr);
}

TEST_F(ClipboardTest, SettingAFormatAgainReplacesItsData) {
  TClipboardSession session;
  ASSERT_TRUE(session.IsOpen());
  SetClipboardData(gifFormat_, BlockOf("old"));
  SetClipboardData(gifFormat_, BlockOf("new"));
  EXPECT_EQ(BytesOf(GetClipboardData(gifFormat_)), "new");
  // Replacing leaves a single entry for the format; a second one would make this list longer.
  EXPECT_EQ(GetClipboardFormats(), std::vector<std::uint32_t>{gifFormat_});
}

TEST_F(ClipboardTest, EmptyClipboardDropsDataAndPalette) {
  TClipboardSession session;
  ASSERT_TRUE(session.IsOpen());
  SetClipboardData(CF_DIB, BlockOf("bits"));
  const TPaletteEntry entries[2] = {{1, 2, 3, 0}, {4, 5, 6, 0}};
  const HPALETTE palette = SetClipboardPalette(CreatePalette(entries, 2));
  ASSERT_NE(palette, nullptr);
  EXPECT_EQ(GetClipboardPalette(), palette);
  EXPECT_EQ(palette->Entries()[1], entries[1]);
  EXPECT_TRUE(IsClipboardFormatAvailable(CF_PALETTE));
  // The palette is stored through its own call but is still listed as CF_PALETTE.
  EXPECT_EQ(GetClipboardFormats(), (std::vector<std::uint32_t>{CF_DIB, CF_PALETTE}));
  EXPECT_TRUE(EmptyClipboard());
  EXPECT_EQ(GetClipboardData(CF_DIB), nullptr);
  EXPECT_EQ(GetClipboardPalette(), nullptr);
  EXPECT_TRUE(GetClipboardFormats().empty());
}

TEST_F(ClipboardTest, RefusedDataIsFreedAndNothingChanges) {
  // Closed clipboard: every operation that needs it open fails and changes nothing.
  EXPECT_FALSE(EmptyClipboard());
  EXPECT_EQ(SetClipboardData(gifFormat_, BlockOf("x")), nullptr);
  EXPECT_EQ(SetClipboardPalette(CreatePalette(nullptr, 0)), nullptr);
  EXPECT_EQ(GetClipboardData(gifFormat_), nullptr);
  EXPECT_EQ(GetClipboardPalette(), nullptr);
  EXPECT_FALSE(CloseClipboard());
  EXPECT_FALSE(IsClipboardFormatAvailable(gifFormat_));

  TClipboardSession session;
  ASSERT_TRUE(session.IsOpen());
  // From here on the clipboard is open, so each refusal is due to the argument alone: format 0, a
  // block offered as CF_PALETTE, or null.
  EXPECT_EQ(SetClipboardData(0, BlockOf("x")), nullptr);
  EXPECT_EQ(SetClipboardData(CF_PALETTE, BlockOf("x")), nullptr);  // a palette is not a memory block
  EXPECT_EQ(SetClipboardData(gifFormat_, nullptr), nullptr);
  EXPECT_EQ(SetClipboardPalette(nullptr), nullptr);
  EXPECT_TRUE(GetClipboardFormats().empty());
}

TEST_F(ClipboardTest, OneThreadAtATimeHasItOpen) {
  ASSERT_TRUE(OpenClipboard());
  ASSERT_TRUE(OpenClipboard());  // the same thread again: nested
  auto tryFromOtherThread = [] {
    bool opened = false;
    std::thread other([&] {
      opened = OpenClipboard();
      // An open that succeeds is undone on the thread that made it, since another thread could not
      // close it.
      if (opened) CloseClipboard();
      EXPECT_FALSE(EmptyClipboard());  // a thread that does not have it open cannot change it
    });
    // Joining before the return makes opened final and lets it be read without a race.
    other.join();
    return opened;
  };
  EXPECT_FALSE(tryFromOtherThread());
  EXPECT_TRUE(CloseClipboard());
  EXPECT_FALSE(tryFromOtherThread());  // still open once
  EXPECT_TRUE(CloseClipboard());
  EXPECT_FALSE(CloseClipboard());
  EXPECT_TRUE(tryFromOtherThread());
}

TEST_F(ClipboardTest, SessionClosesAlsoWhenTheOperationFails) {
  try {
    TClipboardSession session;
    ASSERT_TRUE(session.IsOpen());
    // Unwinding destroys the session before the handler runs, and that closes the clipboard.
    throw EClipboardException("failed");
  } catch (const EClipboardException&) {
  }
  EXPECT_FALSE(CloseClipboard());  // nothing left open
}

// A backend that records what the clipboard asks of it and keeps the data in memory.
class RecordingBackend : public MemoryClipboardBackend {
 public:
  // Only a reference to the log is kept, so the test can read the entries while the clipboard owns
  // the backend.
  RecordingBackend(std::vector<std::string>& log, bool refuseOpen) : log_(log), refuseOpen_(refuseOpen) {}
  bool Open() override {
    log_.push_back("open");
    return !refuseOpen_;
  }
  void Close() override { log_.push_back("close"); }
  HGLOBAL SetData(std::uint32_t format, std::unique_ptr<GlobalMemoryBlock> data) override {
    const std::string name = GetClipboardFormatName(format);
    // Standard formats have no registered name and are logged by number: CF_DIB appears as "set
    // 8".
    log_.push_back("set " + (name.empty() ? std::to_string(format) : name));
    return MemoryClipboardBackend::SetData(format, std::move(data));
  }

 private:
  std::vector<std::string>& log_;
  bool refuseOpen_;
};

TEST_F(ClipboardTest, InstalledBackendSeesOpenCloseAndNamedFormats) {
  std::vector<std::string> log;
  auto previous = SetClipboardBackend(std::make_unique<RecordingBackend>(log, false));
  EXPECT_NE(previous, nullptr);
  ASSERT_TRUE(OpenClipboard());
  ASSERT_TRUE(OpenClipboard());
  SetClipboardData(gifFormat_, BlockOf("GIF89a"));
  SetClipboardData(CF_DIB, BlockOf("bits"));
  // Replacing the backend while the clipboard is open would strand the open state: refused.
  EXPECT_THROW(SetClipboardBackend(nullptr), EClipboardException);
  CloseClipboard();
  CloseClipboard();
  // Two nested opens and closes reach the backend as one "open" and one "close"; only the
  // outermost pair is passed on.
  EXPECT_EQ(log, (std::vector<std::string>{"open", "set GIF Image", "set 8", "close"}));

  // The old backend goes back to the caller with its data; the default memory backend starts empty.
  auto recording = SetClipboardBackend(nullptr);
  EXPECT_TRUE(recording->HasFormat(gifFormat_));
  EXPECT_FALSE(IsClipboardFormatAvailable(gifFormat_));
}

TEST_F(ClipboardTest, BackendThatRefusesToOpenKeepsTheClipboardClosed) {
  std::vector<std::string> log;
  SetClipboardBackend(std::make_unique<RecordingBackend>(log, true));
  EXPECT_FALSE(OpenClipboard());
  EXPECT_FALSE(CloseClipboard());
  EXPECT_EQ(SetClipboardData(gifFormat_, BlockOf("x")), nullptr);
  // A refused open is followed by neither "close" nor "set": the clipboard counts as closed, so
  // later calls fail before they reach the backend.
  EXPECT_EQ(log, std::vector<std::string>{"open"});
}

}  // namespace
