// The picture facility: TPersistent, TGraphic, TCanvas, TPicture and the format registry.
#include "platform/graphics/graphics.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/base/limits.h"
#include "platform/graphics/bitmap.h"
#include "platform/graphics/graphics_messages.h"
#include "platform/graphics/raster_ops.h"

namespace {

std::string LowerAscii(std::string s) {
  // The lambda takes unsigned char because tolower is undefined for negative values, which a plain
  // char above 127 may become.
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// The text is built in two passes: the source's name is filled in first, and the result serves as
// the format for the target's name. A null object on either side appears as "nil".
std::string CannotAssignText(const TPersistent* source, const TPersistent* dest) {
  const std::string first = FormatMessage(msg::CannotAssign, source ? source->ClassName() : "nil");
  return FormatMessage(first.c_str(), dest ? dest->ClassName() : "nil");
}

}  // namespace

// ---- TPersistent ----

void TPersistent::Assign(const TPersistent* source) {
  // Double dispatch: a target that does not know the source's type lets the source try to write
  // itself into the target. If the source has no AssignTo for this target either, the base
  // AssignTo below throws, so the exchange ends there and cannot loop.
  if (source != nullptr) {
    source->AssignTo(this);
    return;
  }
  throw EConvertError(CannotAssignText(nullptr, this));
}

void TPersistent::AssignTo(TPersistent* dest) const { throw EConvertError(CannotAssignText(this, dest)); }

// ---- TGraphic ----

bool TGraphic::Equals(const TGraphic* other) const {
  // Classes are compared by name, and two empty graphics of one class are equal without being
  // saved. Otherwise equality means that both save to identical bytes.
  if (other == nullptr || std::strcmp(ClassName(), other->ClassName()) != 0) return false;
  if (GetEmpty() || other->GetEmpty()) return GetEmpty() && other->GetEmpty();
  // Saving does not change a graphic; the interface is not const because saving may build caches.
  TMemoryStream mine, theirs;
  const_cast<TGraphic*>(this)->SaveToStream(mine);
  const_cast<TGraphic*>(other)->SaveToStream(theirs);
  // The sizes must be compared first: std::equal gets no end for the second range and would read
  // past a shorter one.
  return mine.GetSize() == theirs.GetSize() &&
         std::equal(mine.Bytes().begin(), mine.Bytes().end(), theirs.Bytes().begin());
}

HPALETTE TGraphic::GetPalette() { return nullptr; }

void TGraphic::SetPalette(HPALETTE) {}

TFileBytes TFileBytes::ReadRest(TStream& stream) {
  TFileBytes bytes;
  bytes.bytes_ = ReadStreamRest(stream);
  return bytes;
}

void TFileBytes::SaveToStream(TStream& stream) const {
  if (!bytes_.empty()) stream.WriteBuffer(bytes_.data(), static_cast<std::int64_t>(bytes_.size()));
}

void TGraphic::SetTransparent(bool value) {
  // Setting the same value again neither marks the graphic as modified nor raises OnChange.
  if (value == transparent_) return;
  transparent_ = value;
  Changed(this);
}

void TGraphic::LoadFromFile(const std::string& fileName) {
  // The stream lives only for this call, so an override of LoadFromStream must not keep a
  // reference to it.
  TFileStream stream(fileName, TFileMode::fmOpenRead);
  LoadFromStream(stream);
}

void TGraphic::SaveToFile(const std::string& fileName) {
  TFileStream stream(fileName, TFileMode::fmCreate);
  SaveToStream(stream);
}

void TGraphic::LoadFromClipboardFormat(std::uint32_t, HGLOBAL, HPALETTE) {
  throw EInvalidGraphic(msg::UnsupportedClipboardFormat);
}

void TGraphic::SaveToClipboardFormat(std::uint32_t&, std::unique_ptr<GlobalMemoryBlock>&,
                                     std::unique_ptr<GdiPalette>&) {
  throw EInvalidGraphic(msg::UnsupportedClipboardFormat);
}

// The argument is ignored: the handler receives this graphic as sender and finds Modified already
// set.
void TGraphic::Changed(TObject*) {
  Modified = true;
  if (OnChange) OnChange(this);
}

void TGraphic::Progress(TObject* sender, TProgressStage stage, std::uint8_t percentDone, bool redrawNow,
                        const TRect& rect, const std::string& msg) {
  if (OnProgress) OnProgress(sender, stage, percentDone, redrawNow, rect, msg);
}

// ---- TCanvas ----

TCanvas::TCanvas() = default;
TCanvas::~TCanvas() = default;

HDC TCanvas::Handle() { return dc_; }

HDC TCanvas::RequiredHandle() {
  // Goes through the virtual Handle() rather than dc_, so that a derived canvas can supply its
  // context there.
  HDC dc = Handle();
  if (dc == nullptr) throw EInvalidGraphicOperation(msg::NoCanvasHandle);
  return dc;
}

namespace {

TRect Intersect(const TRect& a, const TRect& b) {
  TRect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
          std::min(a.bottom, b.bottom)};
  // Disjoint rectangles give crossed edges: {0,0,10,10} and {20,0,30,10} meet in left 20, right
  // 10. Such results are reduced to all zeros.
  if (r.IsEmpty()) r = TRect{};
  return r;
}
}  // namespace

TRect TCanvas::DrawableArea(const TRect& rect, GdiBitmap*& target) {
  HDC dc = Handle();
  // The target is set before the emptiness tests, so it can be non-null although nothing may be
  // drawn. Callers must test the returned rectangle as well.
  target = dc ? dc->SelectedBitmap() : nullptr;
  if (target == nullptr || rect.IsEmpty()) return TRect{};
  const TRect clip = ClipRect();
  // With no clip set, {-5,10,50,40} on a 32 x 32 bitmap becomes {0,10,32,32}.
  TRect area{std::max({rect.left, clip.left, 0}), std::max({rect.top, clip.top, 0}),
             std::min({rect.right, clip.right, target->Width()}),
             std::min({rect.bottom, clip.bottom, target->Height()})};
  // The context's clip is a public field that can be set without going through this canvas, so it
  // is applied separately from ClipRect().
  if (dc->HasClipRect) {
    area.left = std::max(area.left, dc->ClipRect.left);
    area.top = std::max(area.top, dc->ClipRect.top);
    area.right = std::min(area.right, dc->ClipRect.right);
    area.bottom = std::min(area.bottom, dc->ClipRect.bottom);
  }
  return area.IsEmpty() ? TRect{} : area;
}

TRect TCanvas::ClipRect() {
  HDC dc = Handle();
  TRect surface{};
  if (dc != nullptr && dc->SelectedBitmap() != nullptr)
    surface = TRect{0, 0, dc->SelectedBitmap()->Width(), dc->SelectedBitmap()->Height()};
  // The clip is cut to the surface at each call, so it follows a change of bitmap. Without a
  // context or bitmap the result is empty even when a clip is set.
  return hasClip_ ? Intersect(clip_, surface) : surface;
}

void TCanvas::SetClipRect(const TRect& rect) {
  hasClip_ = true;
  clip_ = rect;
  // The clip is kept twice: clip_ serves ClipRect(), while PatBlt and StretchBlt are given just
  // the context and so depend on its copy.
  if (HDC dc = Handle()) {
    dc->HasClipRect = true;
    dc->ClipRect = rect;
  }
}

void TCanvas::FillRect(const TRect& rect) {
  HDC dc = RequiredHandle();
  // A clear brush paints nothing and raises no notification, but a canvas without a context has
  // already thrown by now.
  if (Brush.Style == TBrushStyle::bsClear) return;
  Changing();
  PatBlt(dc, rect.left, rect.top, rect.Width(), rect.Height(), Brush.Color);
  Changed();
}

void TCanvas::CopyRect(const TRect& dest, TCanvas& source, const TRect& sourceRect) {
  // Both contexts are obtained before Changing(), so a missing one throws before any handler has
  // run.
  HDC dc = RequiredHandle();
  HDC src = source.RequiredHandle();
  Changing();
  StretchBlt(dc, dest.left, dest.top, dest.Width(), dest.Height(), src, sourceRect.left, sourceRect.top,
             sourceRect.Width(), sourceRect.Height(), CopyMode);
  Changed();
}

void TCanvas::Draw(std::int32_t x, std::int32_t y, TGraphic& graphic) {
  if (graphic.GetEmpty()) return;
  // Called only for its exception, so that Changing() is not raised on a canvas that cannot be
  // drawn on. An empty graphic has already returned and never throws here.
  RequiredHandle();
  Changing();
  graphic.Draw(*this, Bounds(x, y, graphic.GetWidth(), graphic.GetHeight()));
  Changed();
}

void TCanvas::StretchDraw(const TRect& rect, TGraphic& graphic) {
  if (graphic.GetEmpty()) return;
  RequiredHandle();
  Changing();
  graphic.Draw(*this, rect);
  Changed();
}

TColor TCanvas::GetPixel(std::int32_t x, std::int32_t y) {
  HDC dc = RequiredHandle();
  const GdiBitmap* b = dc->SelectedBitmap();
  // Positions outside the bitmap read as clNone. The clip limits drawing only and is not consulted
  // here.
  if (b == nullptr || x < 0 || y < 0 || x >= b->Width() || y >= b->Height()) return clNone;
  return b->GetPixel(x, y);
}

void TCanvas::SetPixel(std::int32_t x, std::int32_t y, TColor color) {
  HDC dc = RequiredHandle();
  GdiBitmap* b = dc->SelectedBitmap();
  if (b == nullptr) return;
  // Right and bottom are exclusive: with a clip of {0,0,10,10}, x = 9 is written and x = 10 is
  // ignored without a notification.
  if (dc->HasClipRect &&
      (x < dc->ClipRect.left || y < dc->ClipRect.top || x >= dc->ClipRect.right || y >= dc->ClipRect.bottom))
    return;
  Changing();
  b->SetPixel(x, y, color);
  Changed();
}

void TCanvas::Changing() {
  if (OnChanging) OnChanging(this);
}

void TCanvas::Changed() {
  if (OnChange) OnChange(this);
}

// ---- TPicture ----

namespace {

std::vector<TPicture::FileFormat>& FileFormatTable() {
  // A function-local static is built on first use, so formats can be registered during the
  // start-up of other source files, whatever the order of initialisation.
  static std::vector<TPicture::FileFormat> table;
  return table;
}

struct ClipboardFormatEntry {
  std::uint32_t format;
  TGraphicClass graphicClass;
};
std::vector<ClipboardFormatEntry>& ClipboardFormatTable() {
  static std::vector<ClipboardFormatEntry> table;
  return table;
}

std::string WithoutDot(const std::string& extension) {
  return (!extension.empty() && extension[0] == '.') ? extension.substr(1) : extension;
}

}  // namespace

void TGraphic::Release(std::unique_ptr<TGraphic> graphic) {
  // When no call is using the graphic, the by-value unique_ptr deletes it on return.
  if (!graphic || graphic->uses_ == 0) return;  // freed here
  TGraphic* busy = graphic.release();           // from here on the last UseGuard frees it
  busy->releasePending_ = true;
  // The handlers set by TPicture::Adopt capture the picture, which may be destroyed before this
  // graphic is, so they must go now.
  busy->OnChange = nullptr;
  busy->OnProgress = nullptr;
  busy->Releasing();
}

TGraphic::UseGuard::~UseGuard() {
  // With nested guards only the outermost reaches zero: 2 to 1 keeps the graphic, 1 to 0 deletes
  // it if it was released. The guard's reference dangles after the delete, so nothing may follow
  // it.
  if (--graphic_.uses_ == 0 && graphic_.releasePending_) delete &graphic_;
}

TPicture::TPicture() = default;
// Release instead of plain destruction, because the picture may be destroyed from within a draw of
// its own graphic.
TPicture::~TPicture() { TGraphic::Release(std::move(graphic_)); }

void TPicture::Adopt(std::unique_ptr<TGraphic> graphic) {
  // The new graphic is in place before the old one is released, so code reached through
  // Releasing() already sees the new one.
  TGraphic::Release(std::exchange(graphic_, std::move(graphic)));
  if (graphic_) {
    // Changes are reported with the picture as sender, while progress keeps the sender it came
    // with. Both handlers overwrite those the graphic had before.
    graphic_->OnChange = [this](TObject*) { Changed(this); };
    graphic_->OnProgress = [this](TObject* sender, TProgressStage stage, std::uint8_t percent, bool redraw,
                                  const TRect& rect, const std::string& text) {
      if (OnProgress) OnProgress(sender, stage, percent, redraw, rect, text);
    };
  }
  Changed(this);
}

// Takes over the object itself, unlike the overload below, which copies.
void TPicture::SetGraphic(std::unique_ptr<TGraphic> graphic) { Adopt(std::move(graphic)); }

void TPicture::SetGraphic(TGraphic* graphic) {
  if (graphic == nullptr) {
    Adopt(nullptr);
    return;
  }
  if (graphic == graphic_.get()) return;
  // A new graphic of the same class, found among the known classes, takes a copy.
  std::vector<TGraphicClass> candidates = {TBitmap::Class()};
  for (auto it = FileFormatTable().rbegin(); it != FileFormatTable().rend(); ++it)
    candidates.push_back(it->graphicClass);
  for (const auto& entry : ClipboardFormatTable()) candidates.push_back(entry.graphicClass);
  for (const auto& cls : candidates) {
    if (std::strcmp(cls.name, graphic->ClassName()) != 0) continue;
    auto copy = cls.create();
    // The registered name is only a label, so the created object must confirm it; otherwise the
    // search goes on.
    if (std::strcmp(copy->ClassName(), graphic->ClassName()) != 0) continue;
    // Copied before Adopt, so that a failing Assign leaves the present graphic untouched.
    copy->Assign(graphic);
    Adopt(std::move(copy));
    return;
  }
  throw EConvertError(CannotAssignText(graphic, this));
}

std::int32_t TPicture::Width() const { return graphic_ ? graphic_->GetWidth() : 0; }
std::int32_t TPicture::Height() const { return graphic_ ? graphic_->GetHeight() : 0; }

void TPicture::LoadFromFile(const std::string& fileName) {
  const std::string extension = ExtractExtension(fileName);
  const TGraphicClass* cls = FindFileFormat(extension);
  if (cls == nullptr) throw EInvalidGraphic(FormatMessage(msg::UnknownExtension, extension));
  auto graphic = cls->create();
  // Adopt connects the handlers only after loading, so progress during the load needs its own
  // forwarding here.
  graphic->OnProgress = [this](TObject* sender, TProgressStage stage, std::uint8_t percent, bool redraw,
                               const TRect& rect, const std::string& text) {
    if (OnProgress) OnProgress(sender, stage, percent, redraw, rect, text);
  };
  graphic->LoadFromFile(fileName);  // on failure the new graphic goes and the old one stays
  Adopt(std::move(graphic));
}

void TPicture::SaveToFile(const std::string& fileName) {
  if (graphic_) graphic_->SaveToFile(fileName);
}

void TPicture::LoadFromClipboardFormat(std::uint32_t format, HGLOBAL data, HPALETTE palette) {
  const auto& table = ClipboardFormatTable();
  // Searched backwards, so the latest registration of a format wins. The data is loaded before
  // Adopt, and a failure keeps the old graphic.
  for (auto it = table.rbegin(); it != table.rend(); ++it) {
    if (it->format != format) continue;
    auto graphic = it->graphicClass.create();
    graphic->LoadFromClipboardFormat(format, data, palette);
    Adopt(std::move(graphic));
    return;
  }
  throw EInvalidGraphic(msg::UnsupportedClipboardFormat);
}

bool TPicture::SupportsClipboardFormat(std::uint32_t format) {
  const auto& table = ClipboardFormatTable();
  return std::any_of(table.begin(), table.end(),
                     [&](const ClipboardFormatEntry& e) { return e.format == format; });
}

void TPicture::RegisterFileFormat(const std::string& extension, const std::string& description,
                                  TGraphicClass graphicClass) {
  // Stored in the form FindFileFormat searches for: ".JPG" and "jpg" both become "jpg". A repeated
  // extension is appended rather than replaced, so the earlier class comes back into use when the
  // later one is unregistered.
  FileFormatTable().push_back(FileFormat{LowerAscii(WithoutDot(extension)), description, graphicClass});
}

void TPicture::RegisterClipboardFormat(std::uint32_t format, TGraphicClass graphicClass) {
  ClipboardFormatTable().push_back(ClipboardFormatEntry{format, graphicClass});
}

// Classes match by their factory function, not by name. Erasing entries invalidates pointers
// obtained from FindFileFormat.
void TPicture::UnregisterGraphicClass(TGraphicClass graphicClass) {
  auto& files = FileFormatTable();
  files.erase(std::remove_if(files.begin(), files.end(),
                             [&](const FileFormat& f) { return f.graphicClass == graphicClass; }),
              files.end());
  auto& clips = ClipboardFormatTable();
  clips.erase(std::remove_if(clips.begin(), clips.end(),
                             [&](const ClipboardFormatEntry& e) { return e.graphicClass == graphicClass; }),
              clips.end());
}

const std::vector<TPicture::FileFormat>& TPicture::FileFormats() { return FileFormatTable(); }

const TGraphicClass* TPicture::FindFileFormat(const std::string& extension) {
  const std::string key = LowerAscii(WithoutDot(extension));
  const auto& table = FileFormatTable();
  // The returned pointer refers into the table and holds only until a format is registered or
  // unregistered.
  for (auto it = table.rbegin(); it != table.rend(); ++it)
    if (it->extension == key) return &it->graphicClass;
  return nullptr;
}

std::string TPicture::ExtractExtension(const std::string& fileName) {
  const auto slash = fileName.find_last_of('/');
  // The directory is cut off first, so that a dot in it does not count: "/a.b/photo" has no
  // extension, while "/a.b/photo.tar.gz" gives "gz".
  const std::string name = slash == std::string::npos ? fileName : fileName.substr(slash + 1);
  const auto dot = name.find_last_of('.');
  return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

std::string TPicture::GraphicFilter() {
  std::string all, each;
  for (const auto& f : FileFormatTable()) {
    const std::string pattern = "*." + f.extension;
    if (!all.empty()) all += ';';
    all += pattern;
    // For "bmp" described as "Bitmaps" this adds "|Bitmaps (*.bmp)|*.bmp". The leading bar joins
    // it to the text before it, first of all to the combined entry, whose patterns are separated
    // by semicolons.
    each += '|' + f.description + " (" + pattern + ")|" + pattern;
  }
  return std::string(msg::AllFilter) + " (" + all + ")|" + all + each;
}

void TPicture::Assign(const TPersistent* source) {
  if (source == nullptr) {
    // The cast picks the overload; a bare nullptr would be ambiguous between the raw and the
    // owning pointer.
    SetGraphic(static_cast<TGraphic*>(nullptr));
  } else if (const auto* picture = dynamic_cast<const TPicture*>(source)) {
    // A source picture without a graphic passes nullptr and so clears this one.
    if (picture != this) SetGraphic(picture->Graphic());
  } else if (const auto* graphic = dynamic_cast<const TGraphic*>(source)) {
    SetGraphic(const_cast<TGraphic*>(graphic));  // only read: a copy is taken
  } else {
    TPersistent::Assign(source);
  }
}

void TPicture::AssignTo(TPersistent* dest) const {
  // Reached when a graphic is assigned from a picture: the graphic is then assigned from the one
  // held here. An empty picture or another kind of target ends in EConvertError.
  if (auto* graphic = dynamic_cast<TGraphic*>(dest); graphic != nullptr && graphic_) {
    graphic->Assign(graphic_.get());
    return;
  }
  TPersistent::AssignTo(dest);
}

void TPicture::Changed(TObject*) {
  if (OnChange) OnChange(this);
}
