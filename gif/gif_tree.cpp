#include "gif/gif_tree.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "color/codec_exception.h"
#include "color/fixed_palettes.h"
#include "gif/extensions.h"
#include "gif/frame_decoding.h"
#include "gif/frame_pixels.h"
#include "gif/gif_image.h"
#include "gif/gif_messages.h"
#include "gif/gif_reader.h"

// ---- TGIFItem ----

std::uint8_t TGIFItem::RequiredVersion() const { return GIFVersion87a; }

void TGIFItem::ReportWarning(std::uint8_t severity, const std::string& message) {
  if (image_) image_->ReportWarning(this, severity, message);
}

void TGIFItem::LoadFromStream(TStream& stream) {
  TGIFReader reader(stream);
  LoadFromReader(reader);
}

void TGIFItem::ReadFromFile(const std::string& fileName) {
  TFileStream stream(fileName, TFileMode::fmOpenRead);
  LoadFromStream(stream);
}

// ---- TGIFOwnedItems ----

void TGIFOwnedItems::PushBackToVector(std::unique_ptr<TGIFItem> item) {
  if (!inVector_) {
    vector_.reserve(8);
    for (std::size_t i = 0; i < count_; ++i) vector_.push_back(std::move(inPlace_[i]));
    count_ = 0;
    inVector_ = true;
  }
  vector_.push_back(std::move(item));
}

void TGIFOwnedItems::erase(std::size_t index) {
  if (inVector_) {
    vector_.erase(vector_.begin() + static_cast<std::ptrdiff_t>(index));
    return;
  }
  for (std::size_t i = index; i + 1 < count_; ++i) inPlace_[i] = std::move(inPlace_[i + 1]);
  inPlace_[--count_].reset();
}

TGIFOwnedItems TGIFOwnedItems::TakeAll() {
  TGIFOwnedItems taken;
  if (inVector_) {
    taken.vector_.swap(vector_);
    taken.inVector_ = true;
    inVector_ = false;
  } else {
    for (std::size_t i = 0; i < count_; ++i) taken.inPlace_[i] = std::move(inPlace_[i]);
    taken.count_ = count_;
    count_ = 0;
  }
  return taken;
}

// ---- TGIFList ----

TGIFList::~TGIFList() { Clear(); }

void TGIFList::LoadFromStream(TStream& stream, TObject* owner) {
  TGIFReader reader(stream);
  LoadFromReader(reader, owner);
}

void TGIFList::ReportWarning(std::uint8_t severity, const std::string& message) {
  if (image_) image_->ReportWarning(this, severity, message);
}

TGIFItem* TGIFList::Item(std::int32_t index) const {
  if (index < 0 || index >= Count()) throw EListError(FormatMessage(msg::ListIndexError, index));
  return items_[static_cast<std::size_t>(index)].get();
}

void TGIFList::Delete(std::int32_t index) {
  Item(index);  // index check
  // Out of the list first, so that the item's destructor no longer finds itself here.
  std::unique_ptr<TGIFItem> item = std::move(items_[static_cast<std::size_t>(index)]);
  items_.erase(static_cast<std::size_t>(index));
  // The item's destructor detaches it: it is known to be out, so that freeing many items of a long list
  // does not search the list for each of them.
  const TGIFItem* outer = leaving_;
  leaving_ = item.get();
  item.reset();
  leaving_ = outer;
}

std::unique_ptr<TGIFItem> TGIFList::Remove(TGIFItem* item) {
  const std::int32_t index = IndexOf(item);
  if (index < 0) return nullptr;
  std::unique_ptr<TGIFItem> taken = std::move(items_[static_cast<std::size_t>(index)]);
  items_.erase(static_cast<std::size_t>(index));
  return taken;
}

std::int32_t TGIFList::IndexOf(const TGIFItem* item) const {
  // From the end: items are taken out and looked up mostly at the end of a list (the newest first), and
  // an item stands in a list only once.
  for (std::size_t i = items_.size(); i-- > 0;)
    if (items_[i].get() == item) return static_cast<std::int32_t>(i);
  return -1;
}

void TGIFList::Clear() {
  // Out of the list first, then freed first to last; the list is empty while they go.
  if (items_.size() == 0) return;
  TGIFOwnedItems items = items_.TakeAll();
  for (std::size_t i = 0; i < items.size(); ++i) items[i].reset();
}

void TGIFList::DetachListed(TGIFItem* item) {
  const std::int32_t index = IndexOf(item);
  if (index < 0) return;
  // The item is being destroyed by its caller: give up ownership without freeing it a second time.
  static_cast<void>(items_[static_cast<std::size_t>(index)].release());
  items_.erase(static_cast<std::size_t>(index));
}

// ---- TGIFImageList ----

TGIFSubImage* TGIFImageList::Frame(std::int32_t index) const {
  return static_cast<TGIFSubImage*>(Item(index));
}

namespace {
// Reads bytes until one is not 0x00; nothing at the end of the stream.
std::optional<std::uint8_t> SkipZeroBytes(TGIFReader& reader) {
  for (;;) {
    const auto b = reader.ReadByte();
    if (!b || *b != 0) return b;
  }
}
}  // namespace

void TGIFImageList::LoadFromReader(TGIFReader& reader, TObject* owner) {
  LoadForImage(reader, dynamic_cast<TGIFImage*>(owner));
}

void TGIFImageList::LoadForImage(TGIFReader& reader, TGIFImage* image) {
  // Made only for a load that decodes on several threads (a plain empty optional of it would cost a
  // tiny file's load more than a pointer does).
  std::unique_ptr<TGIFFrameDecoding> decoding;
  try {
    LoadFrames(reader, image, decoding);
  } catch (...) {
    // What was read before the error is handed on first; an error among it passes on instead.
    if (decoding) decoding->Finish();
    throw;
  }
  if (decoding) decoding->Finish();
}

namespace {
// Frames smaller than this decode in less time than handing them to another thread takes.
constexpr std::int32_t kParallelFromPixels = 1 << 16;
}  // namespace

void TGIFImageList::LoadFrames(TGIFReader& reader, TGIFImage* image,
                               std::unique_ptr<TGIFFrameDecoding>& parallel) {
  // The pixels of the frames in the list, for the image's memory limit: counted once and then kept up
  // to date as frames are added, so that a file of many frames does not take time in the square of
  // their number.
  std::uint64_t framesPixels = image && Count() > 0 ? PixelsExcept(nullptr) : 0;
  bool processorsAsked = false;
  std::uint64_t framesRead = static_cast<std::uint64_t>(Count());
  auto b = SkipZeroBytes(reader);
  while (b && *b != 0x3B) {
    reader.Skip(-1);
    if (*b != 0x21 && *b != 0x2C) {
      ReportWarning(GIFWarningSeverity, gifmsg::UnknownBlockType);
      return;
    }
    // Frames read so far: with decoding on several threads a frame joins the list only once decoded.
    // (The call only when the limit is reached: a tiny file's load would spend a good part of its time
    // on it.)
    if (framesRead >= kMaxGIFFrames) [[unlikely]]
      CheckGIFBlockCount(framesRead, TGIFBlockKind::Frame);
    ++framesRead;
    // From the second frame on, large frames are decoded on several threads when the machine has the
    // processors for it; the reports of the load come in the order of a load on one thread all the same.
    // The first frame decides, so this is asked once.
    if (!processorsAsked && Count() > 0) {
      processorsAsked = true;
      if (image && !parallel &&
          static_cast<const TGIFSubImage*>(ItemAt(0))->pixelCount_ >= kParallelFromPixels) {
        const std::size_t processors = TGIFFrameDecoding::UsableProcessors();
        if (processors > 1) parallel = std::make_unique<TGIFFrameDecoding>(*image, *this, processors);
      }
    }
    TGIFFrameDecoding* decoding = parallel.get();
    auto frame = std::make_unique<TGIFSubImage>(image);
    try {
      frame->LoadParts(reader, framesPixels);  // on an error the frame is freed by its unique_ptr
    } catch (...) {
      // The reports kept so far are handed on while the frame and its extensions, which may have sent
      // some of them, still exist.
      if (decoding) decoding->Finish();
      throw;
    }
    if (image) framesPixels += static_cast<std::uint64_t>(frame->pixelCount_);
    if (decoding)
      decoding->FrameRead(std::move(frame));  // joins the list once decoded, in file order
    else
      Add(std::move(frame));
    if (image && image->OnProgress) {  // Progress only calls OnProgress
      const auto position = static_cast<std::int32_t>(reader.Position());
      const auto size = static_cast<std::int32_t>(reader.Size());
      const auto percent = static_cast<std::uint8_t>(std::clamp(MulDiv(position, 100, size), 0, 100));
      if (decoding)
        decoding->DeferProgress(this, percent);
      else
        image->Progress(this, TProgressStage::psRunning, percent, false, TRect{}, gifmsg::Loading);
    }
    b = SkipZeroBytes(reader);
    if (!b) return;
  }
  if (b) reader.Skip(-1);
}

// ---- TGIFExtensionList ----

TGIFExtension* TGIFExtensionList::Extension(std::int32_t index) const {
  return static_cast<TGIFExtension*>(Item(index));
}

void TGIFExtensionList::LoadFromReader(TGIFReader& reader, TObject* owner) {
  LoadForFrame(reader, dynamic_cast<TGIFSubImage*>(owner));
}

void TGIFExtensionList::LoadForFrame(TGIFReader& reader, TGIFSubImage* frame) {
  auto b = reader.ReadByte();
  if (!b) return;
  while (*b != 0x2C && *b != 0x3B) {
    if (*b != 0x21) {
      ReportWarning(GIFWarningSeverity, gifmsg::InvalidExtensionIntroducer);
      break;
    }
    const TGIFExtensionClass* extensionClass = ResolveExtensionClass(reader);
    if (!extensionClass) {
      // Extension labels no class reads are allowed by the format for later uses: such a block is
      // passed over with a warning instead of failing the whole picture.
      ReportWarning(GIFWarningSeverity, gifmsg::UnknownExtensionType);
      if (reader.ReadByte()) SkipSubBlocks(reader);
      b = reader.ReadByte();
      if (!b) return;
      continue;
    }
    reader.Skip(-1);
    if (static_cast<std::uint64_t>(Count()) >= kMaxGIFExtensions) [[unlikely]]
      CheckGIFBlockCount(static_cast<std::uint64_t>(Count()), TGIFBlockKind::Extension);
    std::unique_ptr<TGIFExtension> extension = extensionClass->create(frame);
    // On an error the extension is freed, which also undoes its link to the frame.
    extension->LoadFromReader(reader);
    Add(std::move(extension));
    b = reader.ReadByte();
    if (!b) return;
  }
  reader.Skip(-1);
}

// ---- TGIFHeader ----

TGIFHeader::TGIFHeader(TGIFImage* image) : TGIFItem(image), colorMap_(this) { Clear(); }

TGIFHeader::~TGIFHeader() = default;

void TGIFHeader::Clear() {
  colorMap_.Clear();
  descriptor_ = TGIFScreenDescriptor{};
}

void TGIFHeader::Assign(const TPersistent* source) {
  if (const auto* header = dynamic_cast<const TGIFHeader*>(source)) {
    if (header == this) return;
    colorMap_.Assign(&header->ColorMap());
    descriptor_ = header->descriptor_;
  } else if (const auto* map = dynamic_cast<const TGIFColorMap*>(source)) {
    Clear();
    colorMap_.Assign(map);
  } else {
    TGIFItem::Assign(source);
  }
}

std::uint8_t TGIFHeader::RequiredVersion() const {
  return colorMap_.Sorted() || descriptor_.AspectRatio != 0 ? GIFVersion89a : GIFVersion87a;
}

TColor TGIFHeader::BackgroundColor() { return colorMap_.Color(descriptor_.BackgroundColorIndex); }

void TGIFHeader::LoadFromReader(TGIFReader& reader) {
  const std::int64_t start = reader.Position();
  auto isSignature = [](const std::uint8_t* b) {
    return (b[0] == 'G' || b[0] == 'g') && (b[1] == 'I' || b[1] == 'i') && (b[2] == 'F' || b[2] == 'f');
  };
  std::uint8_t signature[6];
  reader.ReadExact(signature, 6);
  if (!isSignature(signature)) {
    // A file may be preceded by exactly four bytes of other data.
    reader.SetPosition(start);
    reader.SkipExact(4);
    reader.ReadExact(signature, 6);
    if (!isSignature(signature)) RaiseCodecError(gifmsg::InvalidSignature);
  }
  std::uint8_t buffer[7];
  const std::uint8_t* lsd = reader.ReadRecord(buffer, 7);
  descriptor_.ScreenWidth = GetLE16(lsd);
  descriptor_.ScreenHeight = GetLE16(lsd + 2);
  descriptor_.PackedFields = lsd[4];
  descriptor_.BackgroundColorIndex = lsd[5];
  descriptor_.AspectRatio = lsd[6];
  if (descriptor_.PackedFields & 0x80)
    colorMap_.LoadFromReader(reader, 2 << (descriptor_.PackedFields & 0x07));
  else
    colorMap_.Clear();
}

void TGIFHeader::PrepareFlags() {
  std::uint8_t packed = 0;
  const bool hasTable = colorMap_.Count() > 0;
  std::int32_t resolution = ColorResolution();
  std::int32_t bits = BitsPerPixel();
  if (image_) {
    resolution = image_->ColorResolution();
    bits = image_->BitsPerPixel();
  }
  if (hasTable) {
    packed |= 0x80;
    if (colorMap_.Sorted()) packed |= 0x08;
  }
  packed |= static_cast<std::uint8_t>((resolution & 0x07) << 4);
  packed |= static_cast<std::uint8_t>(hasTable ? (colorMap_.BitsPerPixel() - 1) & 0x07 : (bits - 1) & 0x07);
  descriptor_.PackedFields = packed;
}

// ---- TGIFTrailer ----

void TGIFTrailer::LoadFromReader(TGIFReader& reader) {
  const auto b = reader.ReadByte();
  if (b && *b != 0x3B) ReportWarning(GIFWarningSeverity, gifmsg::InvalidTrailer);
}

// ---- TGIFSubImage ----

TGIFSubImage::TGIFSubImage(TGIFImage* image) : TGIFItem(image), colorMap_(this), extensions_(image) {}

TGIFSubImage::~TGIFSubImage() {
  if (image_) image_->Images().Detach(this);
  DropImageData();
  if (image_) image_->RenderingCache().Remove(renderingLink_);
  // Freed without going through the bounds setters: a frame that goes away leaves the image's logical
  // screen as it is.
  extensions_.Clear();
  graphicControl_ = nullptr;
  colorMap_.Clear();
}

void TGIFSubImage::Clear() {
  extensions_.Clear();
  colorMap_.Clear();
  FreePixels();
  // Bounds that are all 0 already (a new frame) need no trip through the bounds setters, which would
  // change nothing.
  if (descriptor_.Left != 0 || descriptor_.Top != 0 || descriptor_.Width != 0 || descriptor_.Height != 0) {
    SetHeight(0);
    SetWidth(0);
  }
  transparent_ = false;
  graphicControl_ = nullptr;
  FreeBitmap();
  FreeMask();
}

bool TGIFSubImage::Empty() const {
  return (!pixels_ && !imageData_) || pixelCount_ == 0 || descriptor_.Height == 0 || descriptor_.Width == 0;
}

std::uint8_t TGIFSubImage::RequiredVersion() const {
  return colorMap_.Sorted() || extensions_.Count() > 0 ? GIFVersion89a : GIFVersion87a;
}

TRect TGIFSubImage::BoundsRect() const { return Bounds(Left(), Top(), Width(), Height()); }

void TGIFSubImage::SetBounds(std::uint16_t left, std::uint16_t top, std::uint16_t width,
                             std::uint16_t height) {
  const bool sizeChanged = width != descriptor_.Width || height != descriptor_.Height;
  PixelBuffer pixels;
  const std::size_t count = static_cast<std::size_t>(width) * height;
  // Allocated before anything changes, so that a size the memory gate refuses leaves the frame as it was.
  if (sizeChanged && count != 0) pixels = PreparePixels(width, height, true, OtherFramesPixels());
  descriptor_.Left = left;
  descriptor_.Top = top;
  descriptor_.Width = width;
  descriptor_.Height = height;
  if (sizeChanged) {
    FreeBitmap();
    FreeMask();
    if (count != 0)
      InstallPixels(std::move(pixels), count, true);
    else
      FreePixels();
  }
  if (!image_) return;
  bool warned = false;
  // The screen is 16 bits wide: a frame reaching beyond 65535 enlarges it to 65535.
  const auto right = static_cast<std::uint16_t>(std::min<std::int32_t>(left + width, 0xFFFF));
  const auto bottom = static_cast<std::uint16_t>(std::min<std::int32_t>(top + height, 0xFFFF));
  if (image_->Header().Width() < right) {
    if (image_->Header().Width() >= 1) {
      ReportWarning(GIFWarningSeverity, gifmsg::WidthTooSmall);
      warned = true;
    }
    image_->ApplyWidth(right);
  }
  if (image_->Header().Height() < bottom) {
    if (image_->Header().Height() > 0) {
      ReportWarning(GIFWarningSeverity, gifmsg::HeightTooSmall);
      warned = true;
    }
    image_->ApplyHeight(bottom);
  }
  if (warned) ReportWarning(GIFWarningSeverity, gifmsg::ImageExceedsScreen);
}

std::uint8_t* TGIFSubImage::Scanline(std::int32_t y) {
  if (y < 0 || y >= Height()) RaiseCodecError(gifmsg::InvalidPixelCoordinates);
  NeedPixels();
  // The caller may change the row's pixels: the rendering made from them is dropped.
  FreeBitmap();
  FreeMask();
  return OwnPixels() + static_cast<std::size_t>(y) * Width();
}

std::uint8_t TGIFSubImage::Pixel(std::int32_t x, std::int32_t y) {
  if (x < 0 || x >= Width() || y < 0 || y >= Height()) RaiseCodecError(gifmsg::InvalidPixelCoordinates);
  NeedPixels();
  return ReadPixels().data()[static_cast<std::size_t>(y) * Width() + static_cast<std::size_t>(x)];
}

void TGIFSubImage::NeedPixels() {
  if (!pixels_ && !imageData_) NewPixels();
  if (pixelCount_ == 0) RaiseCodecError(gifmsg::ImageEmpty);
}

TGIFFramePixels TGIFSubImage::ReadPixels() const {
  if (!imageData_) return {pixels_, pixels_ ? static_cast<std::size_t>(pixelCount_) : 0};
  const auto count = static_cast<std::size_t>(pixelCount_);
  auto decode = [&] {
    if (!decoded_) decoded_ = SharePixels(DecodeImageDataAgain(*imageData_));
  };
  if (!image_) {
    decode();
    return {decoded_.get(), count, decoded_};
  }
  // Decoded under the cache's lock: two threads asking for the same frame decode it once, and the
  // cache cannot drop it in between.
  std::lock_guard<std::mutex> lock(image_->PixelCache().Mutex());
  decode();
  image_->PixelCache().UseLocked(pixelLink_, count + kPixelSlack);
  return {decoded_.get(), count, decoded_};
}

void TGIFSubImage::KeepImageData(std::shared_ptr<const TGIFImageData> data, PixelBuffer decoded) {
  DropImageData();
  heapPixels_.reset();
  pixels_ = nullptr;
  pixelCount_ = static_cast<std::int32_t>(data->PixelCount());
  imageData_ = std::move(data);
  if (!decoded) return;  // decoded when first asked for
  SharedPixels shared = SharePixels(std::move(decoded));
  if (!image_) {
    decoded_ = std::move(shared);
    return;
  }
  std::lock_guard<std::mutex> lock(image_->PixelCache().Mutex());
  decoded_ = std::move(shared);
  image_->PixelCache().UseLocked(pixelLink_, static_cast<std::size_t>(pixelCount_) + kPixelSlack);
}

std::uint8_t* TGIFSubImage::OwnPixels() {
  if (!imageData_) return pixels_;
  const TGIFFramePixels decoded = ReadPixels();
  const std::size_t count = decoded.size();
  PixelBuffer own = AllocateCheckedPixels(count, false);
  std::memcpy(own.get(), decoded.data(), count);
  DropImageData();
  InstallPixels(std::move(own), count, false);
  return pixels_;
}

void TGIFSubImage::DropImageData() {
  if (!imageData_) return;
  // Decoded pixels of a frame of an image are in its cache exactly while they exist: when they are
  // not there, nothing needs the lock.
  if (image_ && pixelLink_.linked.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> lock(image_->PixelCache().Mutex());
    image_->PixelCache().RemoveLocked(pixelLink_);
    decoded_.reset();
  } else {
    decoded_.reset();
  }
  imageData_.reset();
}

void TGIFSubImage::DropDecodedPixels(TGIFSubImage& frame) { frame.decoded_.reset(); }

std::uint64_t TGIFSubImage::OtherFramesPixels() const {
  return image_ ? image_->Images().PixelsExcept(this) : 0;
}

PixelBuffer TGIFSubImage::PreparePixels(std::uint16_t width, std::uint16_t height, bool zero,
                                        std::uint64_t otherPixels) const {
  const std::size_t count = CheckFramePixels(width, height, otherPixels);
  if (count <= kOwnRoomPixels) return nullptr;
  return AllocateCheckedPixels(count, zero);
}

void TGIFSubImage::NewPixels() { NewPixelsForDecoding(true, OtherFramesPixels()); }

std::uint8_t* TGIFSubImage::NewPixelsForDecoding(bool zero, std::uint64_t otherPixels) {
  FreePixels();
  const std::size_t count = static_cast<std::size_t>(Width()) * Height();
  if (count != 0) InstallPixels(PreparePixels(Width(), Height(), zero, otherPixels), count, zero);
  return pixels_;
}

void TGIFSubImage::FreePixels() {
  // A rendering of pixels that are gone (or about to be replaced) is dropped with them.
  if (pixels_ || imageData_) {
    FreeBitmap();
    FreeMask();
  }
  DropImageData();
  heapPixels_.reset();
  pixels_ = nullptr;
  pixelCount_ = 0;
}

TGIFColorMap& TGIFSubImage::ActiveColorMap() {
  if (colorMap_.Count() > 0) return colorMap_;
  if (image_ && image_->GlobalColorMap().Count() > 0) return image_->GlobalColorMap();
  return colorMap_;
}

std::uint8_t TGIFSubImage::FillValue() const {
  if (transparent_ && graphicControl_) return graphicControl_->TransparentColorIndex();
  return 0;
}

void TGIFSubImage::FreeMask() {
  mask_.reset();
  needMask_ = true;
}

HPALETTE TGIFSubImage::Palette() {
  DropStaleRendering();
  if (bitmap_ && bitmap_->GetPalette()) return bitmap_->GetPalette();
  const bool dither = image_ && image_->ShouldDither();
  // A palette made for the other dither decision (the cube, or the local colors) no longer applies.
  if (palette_ && paletteDerived_ && paletteForDither_ != dither) palette_.reset();
  if (palette_) return palette_.get();
  if (dither) {
    palette_ = ColorCubePalette();
  } else if (colorMap_.Count() > 0) {
    palette_ = colorMap_.ExportPalette();
  } else {
    return image_ ? image_->GetPalette() : nullptr;
  }
  paletteDerived_ = true;
  paletteForDither_ = dither;
  return palette_.get();
}

void TGIFSubImage::SetPalette(std::unique_ptr<GdiPalette> palette) {
  if (palette.get() == palette_.get()) return;  // also: nothing cached and nothing given
  palette_ = std::move(palette);
  paletteDerived_ = false;
  if (bitmap_ && bitmap_->GetPalette() != palette_.get()) {
    bitmap_.reset();
    if (image_) {
      image_->PaletteModified = true;
      image_->Changed(this);
    }
  }
}

void TGIFSubImage::LoadFromReader(TGIFReader& reader) {
  Clear();
  LoadParts(reader, OtherFramesPixels());
}

void TGIFSubImage::LoadParts(TGIFReader& reader, std::uint64_t otherPixels) {
  extensions_.LoadForFrame(reader, this);
  const auto b = reader.ReadByte();
  if (!b) return;  // extensions only
  reader.Skip(-1);
  if (*b == 0x3B || *b == 0x00) return;  // extensions only

  std::uint8_t buffer[10];
  const std::uint8_t* id = reader.ReadRecord(buffer, 10);
  descriptor_.Separator = id[0];
  descriptor_.Left = GetLE16(id + 1);
  descriptor_.Top = GetLE16(id + 3);
  descriptor_.Width = GetLE16(id + 5);
  descriptor_.Height = GetLE16(id + 7);
  descriptor_.PackedFields = id[9];
  if (descriptor_.Width == 0 || descriptor_.Height == 0) {
    if (image_) {
      descriptor_.Height = image_->Header().Height();
      descriptor_.Width = image_->Header().Width();
    }
    ReportWarning(GIFWarningSeverity, gifmsg::ImageExceedsScreen);
  }
  if (descriptor_.PackedFields & 0x80)
    colorMap_.LoadFromReader(reader, 2 << (descriptor_.PackedFields & 0x07));
  TGIFFramePixelReader::Read(*this, reader, otherPixels);
}
