/*
 * Moves bytes between callers and a growing memory block, borrowed bytes or a file descriptor, all
 * behind one interface. The concrete streams transfer what they can and return the count;
 * ReadBuffer and WriteBuffer turn a short count into an exception, and copying, loading and saving
 * rely on them. Each stream has a single position that every transfer advances, so code that needs
 * a certain starting point must seek there first.
 */
#include "platform/base/stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

// Measures by seeking to the end and back, so the position is unchanged afterwards. File streams
// use this version.
std::int64_t TStream::GetSize() {
  const std::int64_t pos = Seek(0, TSeekOrigin::soCurrent);
  const std::int64_t size = Seek(0, TSeekOrigin::soEnd);
  Seek(pos, TSeekOrigin::soBeginning);
  return size;
}

void TStream::ReadBuffer(void* buffer, std::int64_t count) {
  // A count of 0 never reaches Read, so buffer may then be null. After a short read the position
  // has already moved past the bytes that did arrive.
  if (count != 0 && Read(buffer, count) != count) throw EReadError(msg::ReadError);
}

void TStream::WriteBuffer(const void* buffer, std::int64_t count) {
  if (count != 0 && Write(buffer, count) != count) throw EWriteError(msg::WriteError);
}

std::int64_t TStream::CopyFrom(TStream& source, std::int64_t count) {
  if (count == 0) {
    source.SetPosition(0);
    count = source.GetSize();
  }
  // One chunk holds at most 65536 bytes: a count of 150000 is copied as 65536, 65536 and 18928.
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min<std::int64_t>(count, 1 << 16)));
  std::int64_t left = count;
  while (left > 0) {
    const std::int64_t n = std::min<std::int64_t>(left, static_cast<std::int64_t>(buffer.size()));
    source.ReadBuffer(buffer.data(), n);
    WriteBuffer(buffer.data(), n);
    left -= n;
  }
  return count;
}

// ---- TMemoryStream ----

std::int64_t TMemoryStream::Read(void* buffer, std::int64_t count) {
  // The position may lie past the end, which would make the difference below negative.
  if (count <= 0 || position_ >= GetSize()) return 0;
  const std::int64_t n = std::min(count, GetSize() - position_);
  std::memcpy(buffer, data_.data() + position_, static_cast<std::size_t>(n));
  position_ += n;
  return n;
}

std::int64_t TMemoryStream::Write(const void* buffer, std::int64_t count) {
  if (count <= 0) return 0;
  const std::int64_t end = position_ + count;
  // Grows only when the write passes the end. With 4 bytes held and position 6, writing 2 gives
  // size 8, and bytes 4 and 5 become zero.
  if (end > GetSize()) data_.resize(static_cast<std::size_t>(end));
  std::memcpy(data_.data() + position_, buffer, static_cast<std::size_t>(count));
  position_ = end;
  return count;
}

std::int64_t TMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  std::int64_t base = 0;
  if (origin == TSeekOrigin::soCurrent) base = position_;
  if (origin == TSeekOrigin::soEnd) base = GetSize();
  position_ = std::max<std::int64_t>(0, base + offset);
  return position_;
}

void TMemoryStream::SetSize(std::int64_t size) {
  data_.resize(static_cast<std::size_t>(std::max<std::int64_t>(0, size)));
  if (position_ > size) position_ = size;
}

void TMemoryStream::Clear() {
  data_.clear();
  // clear alone keeps the capacity; this asks for the memory to be given back.
  data_.shrink_to_fit();
  position_ = 0;
}

void TMemoryStream::LoadFromStream(TStream& source) {
  // GetSize restores the position it finds, so rewinding first leaves the source at 0 for the
  // read.
  source.SetPosition(0);
  const std::int64_t size = source.GetSize();
  SetSize(size);
  if (size > 0) source.ReadBuffer(data_.data(), size);
  position_ = 0;
}

void TMemoryStream::LoadFromFile(const std::string& fileName) {
  // If reading the file raises, the old contents and position are still in place.
  data_ = ReadWholeFile(fileName);
  position_ = 0;
}

void TMemoryStream::SaveToStream(TStream& target) { target.WriteBuffer(data_.data(), GetSize()); }

void TMemoryStream::SaveToFile(const std::string& fileName) {
  TFileStream file(fileName, TFileMode::fmCreate);
  SaveToStream(file);
}

// ---- TBytesStream ----

std::int64_t TBytesStream::Read(void* buffer, std::int64_t count) {
  if (count <= 0 || position_ >= GetSize()) return 0;
  const std::int64_t n = std::min(count, GetSize() - position_);
  std::memcpy(buffer, bytes_.data() + position_, static_cast<std::size_t>(n));
  position_ += n;
  return n;
}

// Accepting nothing makes WriteBuffer raise EWriteError for any count but 0.
std::int64_t TBytesStream::Write(const void*, std::int64_t) { return 0; }

std::int64_t TBytesStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  std::int64_t base = 0;
  if (origin == TSeekOrigin::soCurrent) base = position_;
  if (origin == TSeekOrigin::soEnd) base = GetSize();
  position_ = std::max<std::int64_t>(0, base + offset);
  return position_;
}

void TBytesStream::SetSize(std::int64_t) { throw EStreamError(msg::ReadOnlyStream); }

std::string SystemErrorText(int code) { return msg::SystemError(code); }

// ---- TFileStream ----

TFileStream::TFileStream(const std::string& fileName, TFileMode mode) : fileName_(fileName) {
  int flags = O_RDONLY;
  if (mode == TFileMode::fmOpenReadWrite) flags = O_RDWR;
  if (mode == TFileMode::fmCreate) flags = O_RDWR | O_CREAT | O_TRUNC;
  fd_ = ::open(fileName.c_str(), flags | O_CLOEXEC, 0666);
  if (fd_ < 0) {
    // Fetched before other calls can overwrite errno.
    const std::string reason = SystemErrorText(errno);
    if (mode == TFileMode::fmCreate)
      throw EFCreateError(msg::WithReason(FormatMessage(msg::FCreateError, fileName), reason));
    throw EFOpenError(msg::WithReason(FormatMessage(msg::FOpenError, fileName), reason));
  }
  struct stat st {};
  // Opening a directory for reading succeeds, so it is refused here. The descriptor is closed by
  // hand because the destructor does not run when a constructor throws.
  if (::fstat(fd_, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd_);
    fd_ = -1;
    throw EFOpenError(msg::WithReason(FormatMessage(msg::FOpenError, fileName), SystemErrorText(EISDIR)));
  }
}

TFileStream::~TFileStream() {
  if (fd_ >= 0) ::close(fd_);
}

std::int64_t TFileStream::Read(void* buffer, std::int64_t count) {
  std::int64_t done = 0;
  auto* p = static_cast<std::uint8_t*>(buffer);
  while (done < count) {
    const ssize_t n = ::read(fd_, p + done, static_cast<std::size_t>(count - done));
    // A signal arriving before any byte was transferred is no failure: try again.
    if (n < 0 && errno == EINTR) continue;
    // End of file and errors both stop the loop; the caller sees only the smaller count.
    if (n <= 0) break;
    done += n;
  }
  return done;
}

std::int64_t TFileStream::Write(const void* buffer, std::int64_t count) {
  std::int64_t done = 0;
  const auto* p = static_cast<const std::uint8_t*>(buffer);
  while (done < count) {
    const ssize_t n = ::write(fd_, p + done, static_cast<std::size_t>(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
  }
  return done;
}

std::int64_t TFileStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  const int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET
                     : origin == TSeekOrigin::soCurrent ? SEEK_CUR
                                                        : SEEK_END;
  off_t r = ::lseek(fd_, offset, whence);
  // lseek refuses a target below 0 and stays put, so going to the start gives the clamping that
  // TStream promises.
  if (r < 0) r = ::lseek(fd_, 0, SEEK_SET);
  return r;
}

void TFileStream::SetSize(std::int64_t size) {
  // The position does not move, even when the file becomes shorter than it.
  if (::ftruncate(fd_, size) != 0) throw EWriteError(msg::WriteError);
}

std::vector<std::uint8_t> ReadWholeFile(const std::string& fileName) {
  TFileStream file(fileName, TFileMode::fmOpenRead);
  const std::int64_t size = file.GetSize();
  std::vector<std::uint8_t> data(static_cast<std::size_t>(size));
  file.ReadBuffer(data.data(), size);
  return data;
}
