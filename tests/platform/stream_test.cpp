/*
 * Checks how a memory stream tracks size and position, then a file round trip and the error for a
 * missing file.
 */
#include "platform/base/stream.h"

#include <gtest/gtest.h>

#include <filesystem>

TEST(MemoryStream, ReadWriteSeekAndExactRead) {
  TMemoryStream s;
  const char text[] = "abcdef";
  s.WriteBuffer(text, 6);
  EXPECT_EQ(s.GetSize(), 6);
  EXPECT_EQ(s.GetPosition(), 6);
  s.SetPosition(2);
  char buf[4] = {};
  // Only 6 - 2 = 4 bytes remain, so the request for 10 comes back short and fits buf.
  EXPECT_EQ(s.Read(buf, 10), 4);
  EXPECT_EQ(std::string(buf, 4), "cdef");
  EXPECT_EQ(s.Read(buf, 1), 0);
  s.SetPosition(4);
  EXPECT_THROW(s.ReadBuffer(buf, 3), EReadError);
  // Ten back from anywhere within the 6 bytes is negative, so the position stops at 0.
  EXPECT_EQ(s.Seek(-10, TSeekOrigin::soCurrent), 0);
  // Writing beyond the end zero-fills the gap.
  s.SetPosition(8);
  s.WriteBuffer("x", 1);
  EXPECT_EQ(s.GetSize(), 9);
  EXPECT_EQ(s.Memory()[7], 0);
}

TEST(FileStream, RoundTripAndMissingFile) {
  const auto path = std::filesystem::temp_directory_path() / "pelvado_stream_test.bin";
  {
    // The inner scope destroys the writer before the file is loaded and removed below.
    TFileStream f(path.string(), TFileMode::fmCreate);
    f.WriteBuffer("hello", 5);
  }
  TMemoryStream m;
  m.LoadFromFile(path.string());
  EXPECT_EQ(m.GetSize(), 5);
  std::filesystem::remove(path);
  try {
    TFileStream f("/nonexistent/dir/x.bmp", TFileMode::fmOpenRead);
    FAIL() << "opened a missing file";
  } catch (const EFOpenError& e) {
    EXPECT_NE(e.Message().find("/nonexistent/dir/x.bmp"), std::string::npos);
  }
}
