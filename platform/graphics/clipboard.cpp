/*
 * Keeps one process-wide clipboard and a table that numbers named formats. Data and palette calls
 * go under one mutex to the current backend, which does the storing. Changing or reading contents
 * needs OpenClipboard first on the same thread and CloseClipboard after, while asking which
 * formats are present does not. ClipboardEntries is a plain container that owns memory blocks by
 * format plus one palette, and does no locking of its own. The format table has a separate mutex,
 * so registering a name never waits for a backend.
 */
#include "platform/graphics/clipboard.h"

#include <algorithm>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/graphics/graphics_messages.h"

namespace {

// ---- Format registry ----

struct FormatRegistry {
  std::mutex mutex;
  std::unordered_map<std::string, std::uint32_t> byFoldedName;
  std::vector<std::string> names;  // names[n] is the name of format kFirstRegisteredClipboardFormat + n
};

FormatRegistry& Registry() {
  static FormatRegistry registry;
  return registry;
}

// Names compare without regard to the case of ASCII letters; other bytes (UTF-8 text) compare as they are.
std::string FoldCase(const std::string& name) {
  // The folded copy serves only as the lookup key; the name list keeps the spelling of the first
  // registration.
  std::string folded = name;
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return folded;
}

// ---- The clipboard ----

struct Clipboard {
  // Not recursive, so a backend method must not call the clipboard functions below: it would lock
  // this mutex again on the same thread.
  std::mutex mutex;  // guards everything below and every call of the backend
  std::unique_ptr<ClipboardBackend> backend = std::make_unique<MemoryClipboardBackend>();
  std::thread::id owner;  // the thread that has the clipboard open; meaningful while opens > 0
  int opens = 0;          // how often the owner opened it without closing yet
  // Call with the mutex held, since it reads both opens and owner.
  bool OpenedByCaller() const { return opens > 0 && owner == std::this_thread::get_id(); }
};

Clipboard& TheClipboard() {
  static Clipboard clipboard;
  return clipboard;
}

}  // namespace

std::uint32_t RegisterClipboardFormat(const std::string& name) {
  if (name.empty() || name.size() > kMaxClipboardFormatName) return 0;
  FormatRegistry& registry = Registry();
  std::lock_guard lock(registry.mutex);
  std::string folded = FoldCase(name);
  const auto found = registry.byFoldedName.find(folded);
  if (found != registry.byFoldedName.end()) return found->second;
  const std::size_t count = registry.names.size();
  // Both ends of the range are usable: with last - first = 9 there are ten numbers, so a count of
  // 9 still gets the last one and 10 is refused.
  if (count > kLastRegisteredClipboardFormat - kFirstRegisteredClipboardFormat) return 0;  // all taken
  const auto format = static_cast<std::uint32_t>(kFirstRegisteredClipboardFormat + count);
  registry.names.push_back(name);
  registry.byFoldedName.emplace(std::move(folded), format);
  return format;
}

std::string GetClipboardFormatName(std::uint32_t format) {
  FormatRegistry& registry = Registry();
  std::lock_guard lock(registry.mutex);
  // Must come before the subtraction, which is unsigned and would wrap for smaller numbers.
  if (format < kFirstRegisteredClipboardFormat) return {};
  const std::size_t index = format - kFirstRegisteredClipboardFormat;
  return index < registry.names.size() ? registry.names[index] : std::string();
}

// ---- ClipboardEntries ----

void ClipboardEntries::Clear() {
  entries_.clear();
  palette_.reset();
}

HGLOBAL ClipboardEntries::Set(std::uint32_t format, std::unique_ptr<GlobalMemoryBlock> data) {
  // Taken before the move below empties data; the caller gets a plain handle while the entry owns
  // the block.
  HGLOBAL kept = data.get();
  const auto it =
      std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.format == format; });
  if (it != entries_.end()) {
    // Frees the block held before, so handles handed out earlier for this format become invalid.
    // The entry keeps its place in the order of Formats.
    it->data = std::move(data);
  } else {
    entries_.push_back(Entry{format, std::move(data)});
  }
  return kept;
}

HGLOBAL ClipboardEntries::Find(std::uint32_t format) const {
  for (const Entry& e : entries_) {
    if (e.format == format) return e.data.get();
  }
  return nullptr;
}

HPALETTE ClipboardEntries::SetPalette(std::unique_ptr<GdiPalette> palette) {
  palette_ = std::move(palette);
  return palette_.get();
}

bool ClipboardEntries::Has(std::uint32_t format) const {
  // The palette lives outside entries_, so Find would not see it.
  if (format == CF_PALETTE) return palette_ != nullptr;
  return Find(format) != nullptr;
}

std::vector<std::uint32_t> ClipboardEntries::Formats() const {
  std::vector<std::uint32_t> formats;
  for (const Entry& e : entries_) formats.push_back(e.format);
  if (palette_) formats.push_back(CF_PALETTE);
  return formats;
}

// ---- Clipboard functions ----

std::unique_ptr<ClipboardBackend> SetClipboardBackend(std::unique_ptr<ClipboardBackend> backend) {
  // Null selects a fresh in-memory backend, which lets the other functions use the pointer
  // unchecked.
  if (!backend) backend = std::make_unique<MemoryClipboardBackend>();
  Clipboard& clipboard = TheClipboard();
  std::lock_guard lock(clipboard.mutex);
  if (clipboard.opens > 0) throw EClipboardException(msg::ClipboardBackendWhileOpen);
  // After the swap the local holds the previous backend, whose ownership passes to the caller.
  std::swap(backend, clipboard.backend);
  return backend;
}

bool OpenClipboard() {
  Clipboard& clipboard = TheClipboard();
  std::lock_guard lock(clipboard.mutex);
  if (clipboard.opens > 0) {
    if (clipboard.owner != std::this_thread::get_id()) return false;
    // Opens nest on the owner thread: two calls give opens = 2 but open the backend once, and only
    // the second close releases it.
    ++clipboard.opens;
    return true;
  }
  // Owner and count are set only after the backend agrees, so a refusal leaves the clipboard
  // closed.
  if (!clipboard.backend->Open()) return false;
  clipboard.owner = std::this_thread::get_id();
  clipboard.opens = 1;
  return true;
}

bool CloseClipboard() {
  Clipboard& clipboard = TheClipboard();
  std::lock_guard lock(clipboard.mutex);
  if (!clipboard.OpenedByCaller()) return false;
  if (--clipboard.opens == 0) {
    clipboard.owner = std::thread::id();
    clipboard.backend->Close();
  }
  return true;
}

bool EmptyClipboard() {
  Clipboard& clipboard = TheClipboard();
  std::lock_guard lock(clipboard.mutex);
  if (!clipboard.OpenedByCaller()) return false;
  clipboard.backend->Clear();
  return true;
}

HGLOBAL SetClipboardData(std::uint32_t format, std::unique_ptr<GlobalMemoryBlock> data) {
  // Palettes go through SetClipboardPalette instead. The block was passed by value, so a refused
  // one is freed, not handed back.
  if (format == 0 || format == CF_PALETTE || !data) return nullptr;
  Clipboard& clipboard = TheClipboard();
  std::lock_guard lock(clipboard.mutex);
  if (!clipboard.OpenedByCaller()) return nullptr;
  return clipboard.backend->SetData(format, std::move(data));
}

HGLOBAL GetClipboardData(std::uint32_t format) {
  Clipboard& clipboard = TheClipboard();
  std::lock_guard lock(clipboard.mutex);
  if (!clipboard.OpenedByCaller() || format == 0) return nullptr;
  return clipboard.backend->GetData(format);
}

HPALETTE SetClipboardPalette(std::unique_ptr<GdiPalette> palette) {
  if (!palette) return nullptr;
  Clipboard& clipboard = TheClipboard();
  std::lock_guard lock(clipboard.mutex);
  if (!clipboard.OpenedByCaller()) return nullptr;
  return clipboard.backend->SetPalette(std::move(palette));
}

HPALETTE GetClipboardPalette() {
  Clipboard& clipboard = TheClipboard();
  std::lock_guard lock(clipboard.mutex);
  if (!clipboard.OpenedByCaller()) return nullptr;
  return clipboard.backend->GetPalette();
}

bool IsClipboardFormatAvailable(std::uint32_t format) {
  if (format == 0) return false;
  Clipboard& clipboard = TheClipboard();
  std::lock_guard lock(clipboard.mutex);
  // Needs no open, so the answer may be outdated as soon as the lock is released.
  return clipboard.backend->HasFormat(format);
}

std::vector<std::uint32_t> GetClipboardFormats() {
  Clipboard& clipboard = TheClipboard();
  std::lock_guard lock(clipboard.mutex);
  return clipboard.backend->Formats();
}
