#include "platform/base/thread.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <string>
#include <system_error>

// The calls waiting for the UI thread, shared by the whole process.
class TSyncQueue {
 public:
  static TSyncQueue& Instance() {
    // Never destroyed: threads that free themselves may still queue calls while the process exits.
    static TSyncQueue& queue = *new TSyncQueue;
    return queue;
  }

  // Queues method for the UI thread and blocks until it has run there; raises what it raised.
  void Synchronize(TThread* thread, const TThreadMethod& method) {
    Request request{thread, &method};
    std::function<void()> wake;
    {
      std::lock_guard lock(mutex_);
      if (thread != nullptr && thread->syncCancelled_) throw EThread(msg::SynchronizeCancelled);
      queue_.push_back(&request);
      wake = wake_;
    }
    work_.notify_all();
    if (wake) {
      // The hook only tells the event loop to look at the queue; when it fails, the call still runs at
      // the UI thread's next CheckSynchronize, so the failure is not the caller's.
      try {
        wake();
      } catch (...) {
      }
    }
    std::unique_lock lock(mutex_);
    request.finished.wait(lock, [&] { return request.done; });
    if (request.error) std::rethrow_exception(request.error);
  }

  // UI thread: waits up to timeoutMs for a queued call (or the end of a thread), then runs the calls.
  bool Check(std::uint32_t timeoutMs) {
    std::unique_lock lock(mutex_);
    if (queue_.empty() && timeoutMs != 0) {
      const std::uint64_t seen = pokes_;
      const auto ready = [&] { return !queue_.empty() || pokes_ != seen; };
      if (timeoutMs == INFINITE) {
        work_.wait(lock, ready);
      } else {
        work_.wait_until(lock, std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs),
                         ready);
      }
    }
    return RunQueued(lock);
  }

  // UI thread: runs queued calls until done() holds. done is tested with the queue's lock held, and
  // whatever makes it true must Poke afterwards.
  void PumpUntil(const std::function<bool()>& done) {
    std::unique_lock lock(mutex_);
    while (!done()) {
      if (!RunQueued(lock)) work_.wait(lock);
    }
  }

  // Wakes the UI thread's waits to look at their conditions again.
  void Poke() {
    {
      std::lock_guard lock(mutex_);
      ++pokes_;
    }
    work_.notify_all();
  }

  // The thread object is going away: its waiting calls fail in their callers with EThread, and so do
  // the calls it makes from now on.
  void Cancel(TThread* thread) {
    std::lock_guard lock(mutex_);
    thread->syncCancelled_ = true;
    for (auto it = queue_.begin(); it != queue_.end();) {
      Request* request = *it;
      if (request->thread != thread) {
        ++it;
        continue;
      }
      it = queue_.erase(it);
      request->error = std::make_exception_ptr(EThread(msg::SynchronizeCancelled));
      request->done = true;
      request->finished.notify_one();
    }
  }

  void SetWake(std::function<void()> wake) {
    std::lock_guard lock(mutex_);
    wake_ = std::move(wake);
  }

  void SetPump(std::function<bool()> pump) {
    std::lock_guard lock(mutex_);
    pump_ = std::move(pump);
  }

  std::function<bool()> Pump() {
    std::lock_guard lock(mutex_);
    return pump_;
  }

 private:
  TSyncQueue() = default;

  // A call waiting for the UI thread; lives on the stack of the thread that waits for it.
  struct Request {
    TThread* thread;  // whose call it is; nullptr for a plain thread
    const TThreadMethod* method;
    std::exception_ptr error;  // what the call raised (guarded by mutex_)
    bool done = false;         // guarded by mutex_
    std::condition_variable finished;
  };

  // Runs the calls queued now, each without the lock (a call may queue, cancel or pump itself); calls
  // queued meanwhile are left for the next round so that busy workers cannot keep the UI thread here.
  bool RunQueued(std::unique_lock<std::mutex>& lock) {
    bool ran = false;
    for (std::size_t n = queue_.size(); n > 0 && !queue_.empty(); --n) {
      Request* request = queue_.front();
      queue_.pop_front();
      lock.unlock();
      std::exception_ptr error;
      try {
        (*request->method)();
      } catch (...) {
        error = std::current_exception();
      }
      lock.lock();
      request->error = error;
      request->done = true;
      // Under the lock: the waiter destroys the request as soon as it sees done.
      request->finished.notify_one();
      ran = true;
    }
    return ran;
  }

  std::mutex mutex_;
  std::condition_variable work_;  // a call was queued, or Poke
  std::deque<Request*> queue_;    // in the order the calls were made
  std::uint64_t pokes_ = 0;
  std::function<void()> wake_;
  std::function<bool()> pump_;
};

namespace {

std::atomic<TThreadID>& MainThreadSlot() {
  static std::atomic<TThreadID> id{std::this_thread::get_id()};
  return id;
}
// The thread that initializes the program, its main thread, is the UI thread unless declared otherwise.
[[maybe_unused]] const bool kMainThreadTaken = (MainThreadSlot(), true);

// Nice values relative to the one the thread started with, tpIdle to tpTimeCritical.
constexpr int kNiceOffset[] = {19, 10, 5, 0, -5, -10, -15};

}  // namespace

TThread::TThread(bool createSuspended) : createSuspended_(createSuspended) {}

TThread::~TThread() {
  TSyncQueue::Instance().Cancel(this);
  bool mustWait;
  {
    std::lock_guard lock(mutex_);
    mustWait = started_ && !finished_.load() && threadId_ != std::this_thread::get_id();
  }
  if (mustWait) {
    Terminate();
    WaitUntilFinished();
  }
  std::thread thread;
  {
    std::lock_guard lock(mutex_);
    thread = std::move(thread_);
  }
  if (thread.joinable()) {
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();
    } else {
      thread.join();
    }
  }
}

void TThread::StartLocked() {
  if (started_) throw EThread(msg::ThreadStartTwice);
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::system_error& e) {
    throw EThread(FormatMessage(msg::ThreadCreateError, std::string(e.what())));
  }
  started_ = true;
  threadId_ = thread_.get_id();
}

void TThread::Start() {
  std::lock_guard lock(mutex_);
  StartLocked();
}

void TThread::Resume() {
  std::lock_guard lock(mutex_);
  if (!started_) StartLocked();
}

void TThread::AfterConstruction() {
  std::lock_guard lock(mutex_);
  if (!createSuspended_ && !started_) StartLocked();
}

void TThread::StartFreeOnTerminate(std::unique_ptr<TThread> thread) {
  if (!thread) return;
  TThread* self = thread.get();
  std::lock_guard lock(self->mutex_);
  self->freeOnTerminate_.store(true);
  self->StartLocked();  // when this raises, `thread` still owns the object and frees it
  // Ownership passes to the thread, which deletes the object at the end of Run. Run cannot get there
  // before this function lets go of mutex_.
  (void)thread.release();
}

void TThread::Terminate() {
  terminated_.store(true);
  TerminatedSet();
}

void TThread::WaitUntilFinished() {
  if (IsMainThread()) {
    TSyncQueue::Instance().PumpUntil([this] { return finished_.load(); });
  } else {
    std::unique_lock lock(mutex_);
    finishedChanged_.wait(lock, [this] { return finished_.load(); });
  }
}

int TThread::WaitFor() {
  if (freeOnTerminate_.load()) throw EThread(msg::ThreadWaitFreeOnTerminate);
  {
    std::lock_guard lock(mutex_);
    if (!started_) throw EThread(msg::ThreadWaitNotStarted);
    if (threadId_ == std::this_thread::get_id()) throw EThread(msg::ThreadWaitSelf);
  }
  WaitUntilFinished();
  return returnValue_.load();
}

bool TThread::Suspended() const {
  std::lock_guard lock(mutex_);
  return !started_;
}

TThreadPriority TThread::Priority() const {
  std::lock_guard lock(mutex_);
  return priority_;
}

void TThread::SetPriority(TThreadPriority value) {
  if (value < tpIdle || value > tpTimeCritical) value = tpNormal;
  std::lock_guard lock(mutex_);
  priority_ = value;
  if (running_) ApplyPriorityLocked();
}

void TThread::ApplyPriorityLocked() {
  // Only while Run holds the thread alive (running_ is cleared under mutex_ before the thread ends), so
  // kernelTid_ cannot name a thread that has gone, or another thread that got its number.
  const int nice = std::clamp(baseNice_ + kNiceOffset[priority_], -20, 19);
  if (setpriority(PRIO_PROCESS, static_cast<id_t>(kernelTid_), nice) != 0) {
    // Not allowed (a less nice value needs privileges): the thread keeps the priority it has.
  }
}

TThreadID TThread::ThreadID() const {
  std::lock_guard lock(mutex_);
  return threadId_;
}

std::exception_ptr TThread::FatalException() const {
  std::lock_guard lock(mutex_);
  return fatalException_;
}

void TThread::Run() {
  {
    // Also waits until StartLocked, which holds mutex_, has stored thread_.
    std::lock_guard lock(mutex_);
    kernelTid_ = static_cast<int>(gettid());
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(kernelTid_));
    baseNice_ = (nice == -1 && errno != 0) ? 0 : nice;
    running_ = true;
    if (priority_ != tpNormal) ApplyPriorityLocked();
  }
  try {
    Execute();
  } catch (...) {
    std::lock_guard lock(mutex_);
    fatalException_ = std::current_exception();
  }
  try {
    DoTerminate();
  } catch (...) {
    std::lock_guard lock(mutex_);
    if (!fatalException_) fatalException_ = std::current_exception();
  }
  bool freeSelf;
  {
    std::lock_guard lock(mutex_);
    running_ = false;
    freeSelf = freeOnTerminate_.load();
    if (freeSelf) thread_.detach();
    finished_.store(true);
    finishedChanged_.notify_all();
  }
  // From here on an owner may delete this object at any moment: only the process-wide queue is used,
  // unless the object belongs to this thread.
  TSyncQueue::Instance().Poke();
  if (freeSelf) delete this;  // free-on-terminate: the thread owns its object and ends its life here
}

void TThread::DoTerminate() {
  if (OnTerminate) Synchronize([this] { OnTerminate(this); });
}

void TThread::Synchronize(TThread* thread, TThreadMethod method) {
  if (!method) return;
  if (IsMainThread()) {
    method();
    return;
  }
  TSyncQueue::Instance().Synchronize(thread, method);
}

bool TThread::CheckSynchronize(std::uint32_t timeoutMs) {
  if (!IsMainThread()) throw EThread(msg::CheckSynchronizeOffMainThread);
  return TSyncQueue::Instance().Check(timeoutMs);
}

void TThread::SetWakeMainThread(std::function<void()> wake) {
  TSyncQueue::Instance().SetWake(std::move(wake));
}

TThreadID TThread::MainThreadID() { return MainThreadSlot().load(); }

bool TThread::IsMainThread() { return MainThreadSlot().load() == std::this_thread::get_id(); }

void TThread::SetMainThread() { MainThreadSlot().store(std::this_thread::get_id()); }

void SetMessagePump(std::function<bool()> pump) { TSyncQueue::Instance().SetPump(std::move(pump)); }

bool ProcessMessages() {
  if (const auto pump = TSyncQueue::Instance().Pump()) return pump();
  if (TThread::IsMainThread()) TThread::CheckSynchronize(0);
  return true;
}
