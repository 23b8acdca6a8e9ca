// Reading the next picture of the show in the background, so that its tick only draws it.
//
// While a picture is on screen, the one the next tick (or Right) shows is read on a worker thread:
// the graphic class is picked by the file's extension and the graphic loads the file, exactly as the
// picture facility does, and a JPEG picture's pixels are decoded too (otherwise decoded at its first
// draw) unless they are too many to be held beside the picture on screen; a GIF keeps only the few
// decoded frames its pixel cache always holds. Nothing else happens to the graphic there: no change reports,
// no drawing, so an animated GIF starts nothing before it is shown. When the picture's turn comes, the result
// is taken if it is of that very path and the file has not changed on disk since it was read; otherwise the
// file is read again then. A read that failed is not reported by the worker: its error is raised when the
// picture's turn comes, with the same text as a read at that moment, as the user would see it without
// preloading.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/graphics/graphics.h"

// What a change of a file on disk changes: whether it exists, which file the name leads to, its size
// and its modification and status-change times (to the nanosecond).
struct FileStamp {
  bool exists = false;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modifiedNs = 0;
  std::int64_t changedNs = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};
FileStamp StampOf(const std::string& path);

// Reads a picture file into a new graphic as the picture facility loads it (class by extension, the
// graphic's own load) and makes it ready to draw (a JPEG picture of up to 16 million pixels decoded, a
// GIF's decoded frames trimmed to the fewest; a failure to decode stays with the graphic and is raised
// by its first draw, as it would be without this step). Raises what the load raises. Safe on any
// thread: it touches no state shared with other graphics. Returns nothing for a GIF whose few kept
// decoded frames alone are too large to wait beside the picture on screen.
std::unique_ptr<TGraphic> ReadPictureFile(const std::string& path);

// The bytes of the picture's pixels at 32 bits as its file's header declares them (a GIF's logical
// screen, a BMP's size), 0 for other formats or an unreadable file. A picture declaring more than the
// read-ahead's share is not read ahead: it is read when its turn comes.
std::uint64_t DeclaredDecodedBytes(const std::string& path);
bool MayReadAhead(const std::string& path);

// A picture read ahead: the graphic, or the error its read raised.
struct PreloadedPicture {
  std::unique_ptr<TGraphic> graphic;
  std::exception_ptr error;
};

class TPicturePreloader {
 public:
  TPicturePreloader();
  // Waits for a read in progress to end.
  ~TPicturePreloader();
  TPicturePreloader(const TPicturePreloader&) = delete;
  TPicturePreloader& operator=(const TPicturePreloader&) = delete;

  // Starts reading the file in the background; what was read or asked for before is dropped. Asking
  // again for the path already asked for keeps that read.
  void Preload(const std::string& path);
  // The picture read for the path, waiting for its read to end; empty when nothing was asked for that
  // path or the file changed on disk since it was read (then the caller reads it). What is held is
  // handed out once.
  std::optional<PreloadedPicture> Take(const std::string& path);
  // Drops what was read or asked for.
  void Discard();

  // The path asked for last (empty when none is held); whether its read has ended.
  std::string PendingPath() const;
  bool Ready() const;
  // Waits until the read asked for last has ended.
  void WaitUntilReady();

 private:
  struct Result {
    std::uint64_t job = 0;
    FileStamp stamp;  // taken before the file was read
    PreloadedPicture picture;
  };
  void Run();
  // Takes the results of dropped jobs out of the lock; they are freed by the caller (the user-interface
  // thread), never by the worker.
  std::vector<Result> TakeStaleLocked();

  mutable std::mutex mutex_;
  std::condition_variable wake_;   // the worker: a job or the end
  std::condition_variable ended_;  // the user-interface thread: a read ended
  std::uint64_t job_ = 0;          // the job asked for last and not yet taken; 0 = none
  std::uint64_t nextJob_ = 1;      // every job has its own number
  std::string path_;               // its path
  bool started_ = false;           // the worker has begun reading job_
  std::vector<Result> results_;    // ended reads (of job_ and of dropped jobs)
  bool stop_ = false;
  std::thread worker_;  // last: started when everything above exists
};
