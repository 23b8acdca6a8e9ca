#include "platform/base/thread.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/event.h"

namespace {

constexpr std::uint32_t kHangGuardMs = 10000;  // only against hangs; no test expects to come near it

// A thread whose body is a function. It stops and waits for its thread in its own destructor, before the
// body goes away.
class LambdaThread : public TThread {
 public:
  using Body = std::function<void(LambdaThread& self)>;
  LambdaThread(bool createSuspended, Body body) : TThread(createSuspended), body_(std::move(body)) {}
  ~LambdaThread() override {
    if (!Suspended() && !Finished() && !FreeOnTerminate()) {
      Terminate();
      WaitFor();
    }
  }
  using TThread::SetReturnValue;

 protected:
  void Execute() override { body_(*this); }

 private:
  Body body_;
};

// Runs queued calls until done() holds or the hang guard runs out; answers done().
bool PumpUntil(const std::function<bool()>& done) {
  const std::uint32_t start = timeGetTime();
  while (!done()) {
    if (timeGetTime() - start > kHangGuardMs) return false;
    TThread::CheckSynchronize(10);
  }
  return true;
}

int OwnNice() {
  errno = 0;
  return getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
}

class ThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TThread::SetMainThread();
    TThread::SetWakeMainThread(nullptr);
  }
  void TearDown() override {
    TThread::SetWakeMainThread(nullptr);
    SetMessagePump(nullptr);
    while (TThread::CheckSynchronize(0)) {
    }
  }
};

TEST_F(ThreadTest, SynchronizeRunsOnTheUiThreadWhileTheWorkerWaits) {
  std::vector<TThreadID> ranOn;  // touched only on the UI thread
  int value = -1;                // written on the UI thread, read by the worker after each call
  std::vector<int> seenByWorker;
  LambdaThread worker(true, [&](LambdaThread& self) {
    for (int i = 0; i < 3; ++i) {
      self.Synchronize([&, i] {
        ranOn.push_back(std::this_thread::get_id());
        value = i * 10;
      });
      seenByWorker.push_back(value);
    }
  });
  worker.Start();
  ASSERT_TRUE(PumpUntil([&] { return worker.Finished(); }));
  worker.WaitFor();
  EXPECT_EQ(ranOn, std::vector<TThreadID>(3, std::this_thread::get_id()));
  EXPECT_EQ(seenByWorker, (std::vector<int>{0, 10, 20}));
  EXPECT_NE(worker.ThreadID(), std::this_thread::get_id());
}

TEST_F(ThreadTest, ExceptionsRaisedInSynchronizedCallsReachTheCaller) {
  struct Case {
    std::function<void()> raise;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {[] { throw EInvalidGraphic("壊れた画像"); }, "EInvalidGraphic:壊れた画像"},
      {[] { throw EAbort("中断"); }, "Exception:中断"},
      {[] { throw std::runtime_error("plain"); }, "std::exception:plain"},
      {[] { throw 42; }, "other"},
      {[] {}, "none"},
  };
  std::vector<std::string> got;
  LambdaThread worker(true, [&](LambdaThread& self) {
    for (const auto& c : cases) {
      try {
        self.Synchronize(c.raise);
        got.push_back("none");
      } catch (const EInvalidGraphic& e) {
        got.push_back("EInvalidGraphic:" + e.Message());
      } catch (const Exception& e) {
        got.push_back("Exception:" + e.Message());
      } catch (const std::exception& e) {
        got.push_back(std::string("std::exception:") + e.what());
      } catch (...) {
        got.push_back("other");
      }
    }
  });
  worker.Start();
  worker.WaitFor();
  ASSERT_EQ(got.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(got[i], cases[i].expected) << "case " << i;
}

TEST_F(ThreadTest, SynchronizeOnTheUiThreadRunsAtOnce) {
  bool ran = false;
  TThread::Synchronize(nullptr, [&] { ran = true; });
  EXPECT_TRUE(ran);
  EXPECT_THROW(TThread::Synchronize(nullptr, [] { throw EAbort("x"); }), EAbort);
  EXPECT_FALSE(TThread::CheckSynchronize(0));      // nothing was queued
  TThread::Synchronize(nullptr, TThreadMethod());  // an empty method is no call
}

TEST_F(ThreadTest, SynchronizeFromAPlainThread) {
  std::atomic<bool> done{false};
  TThreadID ranOn;
  std::thread plain([&] {
    TThread::Synchronize(nullptr, [&] { ranOn = std::this_thread::get_id(); });
    done = true;
  });
  EXPECT_TRUE(PumpUntil([&] { return done.load(); }));
  plain.join();
  EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST_F(ThreadTest, WakeHookIsCalledForEveryQueuedCall) {
  TEvent queued;
  std::atomic<int> wakes{0};
  std::atomic<bool> wokenOffUiThread{true};
  TThread::SetWakeMainThread([&] {
    if (TThread::IsMainThread()) wokenOffUiThread = false;
    ++wakes;
    queued.SetEvent();
  });
  constexpr int kCalls = 5;
  int ran = 0;
  LambdaThread worker(true, [&](LambdaThread& self) {
    for (int i = 0; i < kCalls; ++i) self.Synchronize([&] { ++ran; });
  });
  worker.Start();
  for (int i = 0; i < kCalls; ++i) {
    ASSERT_EQ(queued.WaitFor(kHangGuardMs), wrSignaled) << "call " << i;
    // The hook runs after the call is queued, so a woken event loop always finds it.
    EXPECT_TRUE(TThread::CheckSynchronize(0)) << "call " << i;
  }
  worker.WaitFor();
  EXPECT_EQ(ran, kCalls);
  EXPECT_EQ(wakes.load(), kCalls);
  EXPECT_TRUE(wokenOffUiThread.load());
}

TEST_F(ThreadTest, FailingWakeHookDoesNotLoseTheCall) {
  TThread::SetWakeMainThread([] { throw std::runtime_error("event loop gone"); });
  int ran = 0;
  std::atomic<bool> returned{false};
  LambdaThread worker(true, [&](LambdaThread& self) {
    self.Synchronize([&] { ++ran; });
    returned = true;
  });
  worker.Start();
  EXPECT_TRUE(PumpUntil([&] { return returned.load(); }));
  worker.WaitFor();
  EXPECT_EQ(ran, 1);
}

TEST_F(ThreadTest, CheckSynchronizeTimesOutAndBelongsToTheUiThread) {
  EXPECT_FALSE(TThread::CheckSynchronize(0));
  EXPECT_FALSE(TThread::CheckSynchronize(20));
  std::string error;
  LambdaThread worker(true, [&](LambdaThread&) {
    try {
      TThread::CheckSynchronize(0);
    } catch (const EThread& e) {
      error = e.Message();
    }
  });
  worker.Start();
  worker.WaitFor();
  EXPECT_EQ(error, msg::CheckSynchronizeOffMainThread);
}

TEST_F(ThreadTest, SuspendedThreadRunsOnlyAfterStart) {
  std::atomic<bool> ran{false};
  LambdaThread worker(true, [&](LambdaThread& self) {
    ran = true;
    self.SetReturnValue(17);
  });
  EXPECT_TRUE(worker.Suspended());
  EXPECT_EQ(worker.ThreadID(), TThreadID());
  Sleep(20);
  EXPECT_FALSE(ran.load());
  EXPECT_FALSE(worker.Finished());
  worker.Start();
  EXPECT_FALSE(worker.Suspended());
  EXPECT_EQ(worker.WaitFor(), 17);
  EXPECT_TRUE(ran.load());
  EXPECT_TRUE(worker.Finished());
  EXPECT_EQ(worker.ReturnValue(), 17);
  EXPECT_THROW(worker.Start(), EThread);
  worker.Resume();                  // started before: nothing happens
  EXPECT_EQ(worker.WaitFor(), 17);  // waiting again for an ended thread answers at once
}

TEST_F(ThreadTest, ThreadCreatedRunningStartsOnceConstructed) {
  std::atomic<bool> ran{false};
  auto worker = CreateThread<LambdaThread>(false, [&](LambdaThread&) { ran = true; });
  EXPECT_FALSE(worker->Suspended());
  worker->WaitFor();
  EXPECT_TRUE(ran.load());

  auto suspended = CreateThread<LambdaThread>(true, [](LambdaThread&) {});
  EXPECT_TRUE(suspended->Suspended());
}

// Waits on an event until terminated; Terminate wakes the wait.
class WaitingThread : public TThread {
 public:
  WaitingThread() : TThread(true) {}
  ~WaitingThread() override {
    if (!Suspended()) {
      Terminate();
      WaitFor();
    }
  }
  TEvent waiting;
  std::atomic<int> wakeUps{0};

 protected:
  void Execute() override {
    // Whether Terminate comes before or during the wait, the set event ends it: one wake-up.
    do {
      waiting.SetEvent();
      wake_.WaitFor(INFINITE);
      ++wakeUps;
    } while (!Terminated());
    SetReturnValue(7);
  }
  void TerminatedSet() override { wake_.SetEvent(); }

 private:
  TEvent wake_;
};

TEST_F(ThreadTest, TerminateWakesAThreadWaitingOnAnEvent) {
  WaitingThread worker;
  worker.Start();
  ASSERT_EQ(worker.waiting.WaitFor(kHangGuardMs), wrSignaled);
  EXPECT_FALSE(worker.Terminated());
  worker.Terminate();
  EXPECT_TRUE(worker.Terminated());
  EXPECT_EQ(worker.WaitFor(), 7);
  EXPECT_EQ(worker.wakeUps.load(), 1);
}

TEST_F(ThreadTest, WaitForOnTheUiThreadRunsQueuedCalls) {
  int ran = 0;
  LambdaThread worker(true, [&](LambdaThread& self) {
    for (int i = 0; i < 3; ++i) self.Synchronize([&] { ++ran; });
    self.SetReturnValue(5);
  });
  worker.Start();
  EXPECT_EQ(worker.WaitFor(), 5);  // would never return if it did not run the worker's calls
  EXPECT_EQ(ran, 3);
}

TEST_F(ThreadTest, WaitForOffTheUiThreadLeavesCallsToTheUiThread) {
  int ran = 0;
  LambdaThread worker(true, [&](LambdaThread& self) { self.Synchronize([&] { ++ran; }); });
  worker.Start();  // it cannot end before the UI thread runs its call below
  std::atomic<int> waited{-1};
  std::thread waiter([&] { waited = worker.WaitFor(); });
  EXPECT_TRUE(PumpUntil([&] { return waited.load() == 0; }));
  waiter.join();
  EXPECT_EQ(ran, 1);
}

// Records its life in a log shared with the test.
struct LifeLog {
  std::mutex mutex;
  std::vector<std::string> entries;
  TEvent destroyed;
  void Add(std::string entry) {
    std::lock_guard lock(mutex);
    entries.push_back(std::move(entry));
  }
  std::vector<std::string> Entries() {
    std::lock_guard lock(mutex);
    return entries;
  }
};

class LoggingThread : public TThread {
 public:
  explicit LoggingThread(LifeLog& log) : TThread(true), log_(log) {
    OnTerminate = [this](TObject* sender) {
      log_.Add(std::string("terminate") + (TThread::IsMainThread() ? " on ui" : " off ui") +
               (sender == this ? "" : " (wrong sender)") + (FatalException() ? " with error" : ""));
    };
  }
  ~LoggingThread() override {
    log_.Add("destroyed");
    log_.destroyed.SetEvent();
  }
  std::function<void()> body;

 protected:
  void Execute() override {
    log_.Add("execute");
    if (body) body();
  }

 private:
  LifeLog& log_;
};

TEST_F(ThreadTest, FreeOnTerminateThreadDeletesItselfAfterOnTerminate) {
  LifeLog log;
  TThread::StartFreeOnTerminate(std::make_unique<LoggingThread>(log));
  EXPECT_TRUE(PumpUntil([&] { return log.destroyed.WaitFor(0) == wrSignaled; }));
  EXPECT_EQ(log.Entries(), (std::vector<std::string>{"execute", "terminate on ui", "destroyed"}));
}

TEST_F(ThreadTest, FreeOnTerminateThreadKeepsItsErrorForOnTerminate) {
  LifeLog log;
  auto thread = std::make_unique<LoggingThread>(log);
  thread->body = [] { throw EInvalidGraphic("broken"); };
  TThread::StartFreeOnTerminate(std::move(thread));
  EXPECT_TRUE(PumpUntil([&] { return log.destroyed.WaitFor(0) == wrSignaled; }));
  EXPECT_EQ(log.Entries(), (std::vector<std::string>{"execute", "terminate on ui with error", "destroyed"}));
}

TEST_F(ThreadTest, FreeOnTerminateThreadEndsWhileTheUiThreadWaitsForAnother) {
  LifeLog log;
  // The other thread ends only after the free-on-terminate one is gone, whose OnTerminate needs the UI
  // thread, which is blocked in WaitFor of the other thread.
  LambdaThread other(true, [&](LambdaThread& self) {
    self.SetReturnValue(log.destroyed.WaitFor(kHangGuardMs) == wrSignaled ? 1 : 0);
  });
  other.Start();
  TThread::StartFreeOnTerminate(std::make_unique<LoggingThread>(log));
  EXPECT_EQ(other.WaitFor(), 1);
  EXPECT_EQ(log.Entries(), (std::vector<std::string>{"execute", "terminate on ui", "destroyed"}));
}

TEST_F(ThreadTest, ErrorLeavingExecuteIsKeptAndOnTerminateStillRuns) {
  std::vector<std::string> log;  // UI thread only
  LambdaThread worker(true, [](LambdaThread&) { throw EInvalidGraphic("壊れています"); });
  worker.OnTerminate = [&](TObject* sender) {
    log.push_back(TThread::IsMainThread() ? "ui" : "worker");
    log.push_back(static_cast<TThread*>(sender)->FatalException() ? "error" : "no error");
  };
  worker.Start();
  worker.WaitFor();
  EXPECT_EQ(log, (std::vector<std::string>{"ui", "error"}));
  ASSERT_TRUE(worker.FatalException());
  try {
    std::rethrow_exception(worker.FatalException());
  } catch (const EInvalidGraphic& e) {
    EXPECT_EQ(e.Message(), "壊れています");
  }
}

// A thread that does not wait for itself in its destructor, so that what is tested is the destruction
// done by TThread itself. The body touches nothing of the object but the TThread part, which lives until
// that destruction has waited for the thread.
class BareThread : public TThread {
 public:
  using Body = std::function<void(TThread& self)>;
  explicit BareThread(Body body) : TThread(true), body_(std::move(body)) {}

 protected:
  void Execute() override {
    const Body body = body_;  // a copy: body_ goes away with the object while the body still runs
    body(*this);
  }

 private:
  Body body_;
};

TEST_F(ThreadTest, DestroyingAThreadCancelsItsPendingSynchronize) {
  TEvent queued;
  TThread::SetWakeMainThread([&] { queued.SetEvent(); });
  std::atomic<bool> ran{false};
  std::vector<std::string> outcomes;  // written by the worker, read after the destruction waited for it
  auto thread = std::make_unique<BareThread>([&](TThread& self) {
    for (int i = 0; i < 2; ++i) {  // the second call comes after the cancellation and fails at once
      try {
        self.Synchronize([&] { ran = true; });
        outcomes.push_back("ran");
      } catch (const EThread& e) {
        outcomes.push_back(e.Message());
      }
    }
  });
  thread->Start();
  ASSERT_EQ(queued.WaitFor(kHangGuardMs), wrSignaled);
  thread.reset();  // on the UI thread, while the worker's call waits in the queue
  EXPECT_FALSE(ran.load());
  EXPECT_EQ(outcomes, std::vector<std::string>(2, msg::SynchronizeCancelled));
  EXPECT_FALSE(TThread::CheckSynchronize(0));
}

TEST_F(ThreadTest, DestroyingARunningThreadTerminatesAndWaitsForIt) {
  std::atomic<bool> exited{false};
  int calls = 0;
  auto thread = std::make_unique<BareThread>([&](TThread& self) {
    // Keeps the UI thread busy with calls of a plain thread, which the waiting destruction must run.
    while (!self.Terminated()) TThread::Synchronize(nullptr, [&] { ++calls; });
    exited = true;
  });
  thread->Start();
  EXPECT_TRUE(PumpUntil([&] { return calls > 0; }));
  thread.reset();
  EXPECT_TRUE(exited.load());
}

TEST_F(ThreadTest, NeverStartedThreadIsDestroyedWithoutRunning) {
  std::atomic<bool> ran{false};
  bool terminated = false;
  {
    BareThread thread([&](TThread&) { ran = true; });
    thread.OnTerminate = [&](TObject*) { terminated = true; };
  }
  while (TThread::CheckSynchronize(0)) {
  }
  EXPECT_FALSE(ran.load());
  EXPECT_FALSE(terminated);
}

class SelfFreeingByConstruction : public TThread {
 public:
  SelfFreeingByConstruction() : TThread(false) { SetFreeOnTerminate(true); }

 protected:
  void Execute() override {}
};

TEST_F(ThreadTest, MisuseRaisesEThread) {
  LambdaThread unstarted(true, [](LambdaThread&) {});
  EXPECT_THROW(unstarted.WaitFor(), EThread);

  LambdaThread freeing(true, [](LambdaThread&) {});
  freeing.SetFreeOnTerminate(true);
  EXPECT_THROW(freeing.WaitFor(), EThread);
  freeing.SetFreeOnTerminate(false);  // never started: its owner frees it

  std::string selfWait;
  LambdaThread self(true, [&](LambdaThread& me) {
    try {
      me.WaitFor();
    } catch (const EThread& e) {
      selfWait = e.Message();
    }
  });
  self.Start();
  self.WaitFor();
  EXPECT_EQ(selfWait, msg::ThreadWaitSelf);

  // A thread that frees itself cannot also be owned: refused before it starts.
  EXPECT_THROW(CreateThread<SelfFreeingByConstruction>(), EThread);
}

TEST_F(ThreadTest, PriorityIsStoredAndAppliedWhereTheSystemAllows) {
  const int base = OwnNice();
  struct Case {
    TThreadPriority priority;
    int sign;  // expected direction of the thread's nice value against the base: +1 nicer, 0 same, -1 less
  };
  const Case cases[] = {{tpIdle, +1},   {tpLowest, +1},  {tpLower, +1},       {tpNormal, 0},
                        {tpHigher, -1}, {tpHighest, -1}, {tpTimeCritical, -1}};
  for (const Case& c : cases) {
    std::atomic<int> nice{0};
    LambdaThread worker(true, [&](LambdaThread&) { nice = OwnNice(); });
    worker.SetPriority(c.priority);
    EXPECT_EQ(worker.Priority(), c.priority);
    worker.Start();
    worker.WaitFor();
    if (c.sign > 0 && base < 19) {
      EXPECT_GT(nice.load(), base) << "priority " << c.priority;
    } else if (c.sign == 0) {
      EXPECT_EQ(nice.load(), base) << "priority " << c.priority;
    } else if (c.sign < 0) {
      // Above normal needs privileges; without them the thread keeps the base value.
      EXPECT_LE(nice.load(), base) << "priority " << c.priority;
    }
  }
  EXPECT_EQ(OwnNice(), base);  // the creating thread is untouched
}

TEST_F(ThreadTest, PriorityOfARunningThreadChanges) {
  TEvent changed, measured;
  std::atomic<int> nice{0};
  LambdaThread worker(true, [&](LambdaThread&) {
    changed.WaitFor(kHangGuardMs);
    nice = OwnNice();
    measured.SetEvent();
    changed.WaitFor(kHangGuardMs);
  });
  worker.Start();
  worker.SetPriority(tpIdle);
  changed.SetEvent();
  ASSERT_EQ(measured.WaitFor(kHangGuardMs), wrSignaled);
  EXPECT_EQ(nice.load(), 19);
  worker.SetPriority(tpNormal);  // back up: may be refused by the system, never raises
  EXPECT_EQ(worker.Priority(), tpNormal);
  changed.SetEvent();
  worker.WaitFor();
  worker.SetPriority(tpHighest);  // after the end: only stored
  EXPECT_EQ(worker.Priority(), tpHighest);
}

TEST_F(ThreadTest, ManyThreadsSynchronizeAtOnce) {
  constexpr int kThreads = 6;
  constexpr int kCalls = 100;
  int counter = 0;  // UI thread only
  std::vector<std::unique_ptr<LambdaThread>> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.push_back(std::make_unique<LambdaThread>(true, [&](LambdaThread& self) {
      for (int i = 0; i < kCalls; ++i) self.Synchronize([&] { ++counter; });
    }));
  }
  for (auto& t : threads) t->Start();
  for (auto& t : threads) t->WaitFor();
  EXPECT_EQ(counter, kThreads * kCalls);
}

TEST_F(ThreadTest, TheUiThreadCanBeDeclared) {
  EXPECT_TRUE(TThread::IsMainThread());
  EXPECT_EQ(TThread::MainThreadID(), std::this_thread::get_id());
  std::atomic<bool> workerIsMain{true};
  LambdaThread worker(true, [&](LambdaThread&) { workerIsMain = TThread::IsMainThread(); });
  worker.Start();
  worker.WaitFor();
  EXPECT_FALSE(workerIsMain.load());

  std::atomic<bool> declaredIsMain{false};
  std::thread other([&] {
    TThread::SetMainThread();
    declaredIsMain = TThread::IsMainThread();
  });
  other.join();
  EXPECT_TRUE(declaredIsMain.load());
  EXPECT_FALSE(TThread::IsMainThread());
  TThread::SetMainThread();
  EXPECT_TRUE(TThread::IsMainThread());
}

TEST_F(ThreadTest, ProcessMessagesRunsTheInstalledPump) {
  // Without a pump it runs the queued calls.
  int ran = 0;
  LambdaThread worker(true, [&](LambdaThread& self) { self.Synchronize([&] { ++ran; }); });
  worker.Start();
  const std::uint32_t start = timeGetTime();
  while (ran == 0 && timeGetTime() - start < kHangGuardMs) EXPECT_TRUE(ProcessMessages());
  EXPECT_EQ(ran, 1);
  worker.WaitFor();

  int pumped = 0;
  SetMessagePump([&] { return ++pumped < 2; });  // the second round sees a quit request
  EXPECT_TRUE(ProcessMessages());
  EXPECT_FALSE(ProcessMessages());
  EXPECT_EQ(pumped, 2);
}

}  // namespace
