// Threads, and synchronization of worker threads with the user-interface thread.
//
// Everything of the user interface runs on one thread, the UI thread. A worker thread hands a piece of
// work to it with Synchronize: the call goes into a process-wide queue, the wake hook tells the UI event
// loop that work is waiting, and the worker blocks until the UI thread has run the call (from its event
// loop, or from any wait that pumps the queue: CheckSynchronize, WaitFor on the UI thread).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>

#include "platform/base/basics.h"
#include "platform/base/event.h"

// The same alias as in platform/graphics.h: an event with its sender.
using TNotifyEvent = std::function<void(TObject* sender)>;
using TThreadMethod = std::function<void()>;
using TThreadID = std::thread::id;

// The seven thread priorities. On Linux an unprivileged process can only make a thread nicer, so the
// priorities below normal take effect and those above it are applied only where the system allows.
enum TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

class TThread : public TObject {
 public:
  // createSuspended: true leaves the thread waiting for Start (or Resume). false asks for a running
  // thread; it starts once the object is complete (Execute must never run on a half-built object, and a
  // base constructor cannot see the end of construction), that is in CreateThread, AfterConstruction or
  // StartFreeOnTerminate, whichever comes first, or in an explicit Start.
  explicit TThread(bool createSuspended);
  // Destroying a thread that still runs asks it to terminate and waits for it (on the UI thread while
  // running queued calls of other threads). Calls of this thread still waiting in the Synchronize queue
  // are not run: they fail in the worker with EThread. A class whose Execute uses members of its own
  // must terminate and wait in its own destructor, before those members go away. A thread must not be
  // destroyed from inside one of its own synchronized calls (OnTerminate included): that destruction
  // would wait for a thread that waits for it; such a thread should free itself (FreeOnTerminate).
  ~TThread() override;
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  // Starts the thread. EThread when it was started before or the system cannot create a thread.
  // With FreeOnTerminate set the object belongs to the thread from here on (see StartFreeOnTerminate).
  void Start();
  // Starts a thread that has not been started yet; does nothing otherwise.
  void Resume();
  // Starts a thread created with createSuspended = false; does nothing otherwise.
  void AfterConstruction();
  // Gives the thread object to itself: sets FreeOnTerminate and starts it. The object deletes itself
  // after Execute and OnTerminate. If the thread cannot be started the object is freed and EThread raised.
  static void StartFreeOnTerminate(std::unique_ptr<TThread> thread);

  // Sets Terminated and calls TerminatedSet, which a class overrides to cut its waits short. Execute is
  // expected to look at Terminated and return.
  void Terminate();
  // Waits until the thread has ended (Execute and OnTerminate done) and answers ReturnValue. On the UI
  // thread the wait runs queued Synchronize calls, so a thread that synchronizes can still end. EThread
  // for a thread that was never started, for a free-on-terminate thread (it may be gone at any moment)
  // and when a thread waits for itself.
  int WaitFor();

  bool Terminated() const { return terminated_.load(); }
  bool Suspended() const;  // created and not started yet
  bool Finished() const { return finished_.load(); }
  // Whether the object deletes itself at the end of its thread; set it before the thread ends.
  bool FreeOnTerminate() const { return freeOnTerminate_.load(); }
  void SetFreeOnTerminate(bool value) { freeOnTerminate_.store(value); }
  // The stored priority; setting it never fails, it applies what the system allows.
  TThreadPriority Priority() const;
  void SetPriority(TThreadPriority value);
  // The id of the thread; the default (no thread) value until it has been started.
  TThreadID ThreadID() const;
  int ReturnValue() const { return returnValue_.load(); }
  // The exception that left Execute (or OnTerminate), kept for OnTerminate and for the owner after WaitFor.
  std::exception_ptr FatalException() const;

  // Raised on the UI thread (through Synchronize) after Execute has returned, with this thread as the
  // sender. Assign it before the thread starts.
  TNotifyEvent OnTerminate;

  // Runs method on the UI thread and returns when it has run. From a worker thread the call is queued,
  // the wake hook is called and the caller blocks until the UI thread ran it; an exception raised by
  // method is carried back and raised again here. On the UI thread method runs at once.
  void Synchronize(TThreadMethod method) { Synchronize(this, std::move(method)); }
  // The same for any thread; thread (may be nullptr) is the thread object the call belongs to, whose
  // destruction cancels it.
  static void Synchronize(TThread* thread, TThreadMethod method);

  // Runs the calls that are queued for the UI thread. When none is queued it first waits up to
  // timeoutMs (INFINITE: without limit) for one to arrive; the end of a thread also ends that wait, so
  // that a caller looping on a thread's end sees it at once. Returns whether it ran any. Only the UI
  // thread may call it (EThread otherwise). Calls queued while it runs wait for the next round.
  static bool CheckSynchronize(std::uint32_t timeoutMs = 0);
  // The hook called (on the queuing thread) every time a call is queued for the UI thread, so that the
  // UI event loop can be woken and run CheckSynchronize. Empty by default.
  static void SetWakeMainThread(std::function<void()> wake);

  static TThreadID MainThreadID();
  static bool IsMainThread();
  // Declares the calling thread the UI thread (the program's main thread by default); for tests and for
  // programs that run their event loop elsewhere.
  static void SetMainThread();

 protected:
  virtual void Execute() = 0;
  // Raises OnTerminate on the UI thread; runs on this thread after Execute.
  virtual void DoTerminate();
  // Called by Terminate on the terminating thread, after Terminated is set.
  virtual void TerminatedSet() {}
  void SetReturnValue(int value) { returnValue_.store(value); }

 private:
  void Run();
  void StartLocked();          // with mutex_ held
  void ApplyPriorityLocked();  // with mutex_ held, while the thread runs
  void WaitUntilFinished();
  friend class TSyncQueue;

  const bool createSuspended_;
  std::atomic<bool> terminated_{false};
  std::atomic<bool> finished_{false};
  std::atomic<bool> freeOnTerminate_{false};
  std::atomic<int> returnValue_{0};

  mutable std::mutex mutex_;  // guards the members below
  std::condition_variable finishedChanged_;
  std::thread thread_;
  bool started_ = false;
  bool running_ = false;  // Run has begun and not yet reached its end
  TThreadID threadId_;
  int kernelTid_ = 0;  // the system's id of the running thread, for its scheduling priority
  int baseNice_ = 0;   // the nice value the thread started with (that of the thread creating it)
  TThreadPriority priority_ = tpNormal;
  std::exception_ptr fatalException_;

  bool syncCancelled_ = false;  // guarded by the Synchronize queue's lock: the object is being destroyed
};

// Creates a thread object of class T owned by the caller and starts it when T was not created suspended.
// Threads that free themselves are started with TThread::StartFreeOnTerminate instead (EThread here).
template <class T, class... Args>
std::unique_ptr<T> CreateThread(Args&&... args) {
  static_assert(std::is_base_of_v<TThread, T>);
  auto thread = std::make_unique<T>(std::forward<Args>(args)...);
  if (thread->FreeOnTerminate()) throw EThread(msg::ThreadCreateFreeOnTerminate);
  thread->AfterConstruction();
  return thread;
}

// The message pump for code that waits on the UI thread without returning to the event loop (a painter
// without a thread of its own). The application installs a pump that dispatches the window messages that
// are waiting and answers false when the application has been asked to quit (the quit request stays
// pending for the event loop). Without a pump, ProcessMessages runs the queued Synchronize calls when
// called on the UI thread and answers true.
void SetMessagePump(std::function<bool()> pump);
bool ProcessMessages();
