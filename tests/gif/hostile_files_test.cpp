// Small files that cost much when read carelessly: what the reader keeps of them stays bounded, also
// when it reads from a file (a stream whose bytes are not in memory takes a path of its own).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "../support/heap_bytes.h"
#include "gif/extensions.h"
#include "gif/gif_image.h"
#include "hostile_gifs.h"
#include "platform/base/basics.h"

using namespace giftest;

namespace {

// The file of bytes in the test's temporary directory, removed when the object goes.
class TemporaryFile {
 public:
  TemporaryFile(const std::string& name, const Bytes& bytes)
      : path_(std::filesystem::temp_directory_path() / (name + "_" + std::to_string(::getpid()))) {
    std::ofstream out(path_, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  ~TemporaryFile() { std::filesystem::remove(path_); }
  std::string Path() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

constexpr std::size_t kMiB = std::size_t{1} << 20;

TEST(HostileFiles, AMillionTinyCommentsReadFromAFileKeepWellUnderAGibibyte) {
  constexpr std::size_t kComments = 1'000'000;
  const TemporaryFile file("many_tiny_comments.gif", ManyTinyCommentsGif(kComments));
  const std::size_t before = testheap::AllocatedBytes();
  TGIFImage image;
  {
    TFileStream stream(file.Path(), TFileMode::fmOpenRead);
    image.LoadFromStream(stream);
  }
  const std::size_t kept = testheap::AllocatedBytes() - before;
  ASSERT_EQ(image.Images().Count(), 20);  // 50,000 comments before each frame
  std::size_t comments = 0;
  for (std::int32_t i = 0; i < image.Images().Count(); ++i)
    comments += static_cast<std::size_t>(image.Images().Frame(i)->Extensions().Count());
  EXPECT_EQ(comments, kComments);
  // Each comment is a few small objects; a chunk of read-ahead kept per comment took 4 GiB.
  EXPECT_LT(kept, 384 * kMiB) << "kept " << kept / kMiB << " MiB";
}

TEST(HostileFiles, TenThousandEmptyLargeFramesAreRefusedWithoutHoldingTheirBuffers) {
  const Bytes file = EmptyLargeFramesGif(10'000, 1000, 1000);
  const std::size_t before = testheap::AllocatedBytes();
  TGIFImage image;
  try {
    Load(image, file);
    ADD_FAILURE() << "10,000 frames of 1000 x 1000 pixels exceed the image's limit";
  } catch (const Exception& e) {
    EXPECT_NE(std::string(e.what()).find("Image too large"), std::string::npos) << e.what();
  }
  // The frames read before the limit stay, each keeping its few bytes of image data; their decoded
  // pixels (a megabyte each) are held only as far as the image's pixel cache allows.
  EXPECT_GT(image.Images().Count(), 1000);
  const std::size_t kept = testheap::AllocatedBytes() - before;
  EXPECT_LT(kept, 128 * kMiB) << "kept " << kept / kMiB << " MiB";
}

}  // namespace
