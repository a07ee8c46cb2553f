// MapBytes: the bytes of one map, read where they lie, a few at a time: from an
// open file (pread on the descriptor, never past the length checked when it was
// opened) or from memory. No reader ever holds a whole map, so memory does not
// grow with the map.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "mapimage/byte_range.h"
#include "mapimage/refusal.h"

namespace quillmark {

// What a path names now, as the map files are looked at: nothing there, a file of
// some length, or the system's reason it cannot be told (a link loop, say).
struct FileOnDisk {
  bool exists = false;
  bool regular = false;  // a regular file, not a FIFO, a device or a folder
  std::int64_t length = 0;
  std::string error;  // empty where the answer is known
};

// Clears this thread's reason for a failed file read (see WhyUnread).
void ForgetReadError();

class MapBytes {
 public:
  virtual ~MapBytes() = default;
  virtual std::int64_t size() const = 0;
  // Reads `count` bytes at `position` into `out`; false when any of them lies
  // outside [0, size()) or the read fails, and then `out` holds nothing useful.
  [[nodiscard]] virtual bool Read(std::int64_t position, std::int64_t count, std::uint8_t* out) const = 0;
  // The descriptor the bytes are read from, for copies made by the kernel; -1 for
  // bytes in memory.
  virtual int descriptor() const { return -1; }
  // Why the last read of this thread failed, in words (a file cut short since it
  // was opened says so, with the length it has now); `otherwise` where it cannot
  // be told.
  virtual std::string WhyUnread(const std::string& otherwise) const { return otherwise; }
  // The file the bytes were opened from, as its path names it now (it may have
  // been cut, replaced or removed since); none for bytes that are no named file.
  virtual std::optional<FileOnDisk> LookAgain() const { return std::nullopt; }

  // A read that this refuses is the caller's to explain: an earlier read's failure
  // is no longer the reason WhyUnread gives.
  bool Contains(std::int64_t position, std::int64_t count = 1) const {
    if (position >= 0 && count >= 0 && position <= size() && count <= size() - position) return true;
    ForgetReadError();
    return false;
  }
  std::optional<std::uint8_t> ReadByte(std::int64_t position) const;
  // Unsigned 32-bit value, little-endian.
  std::optional<std::int64_t> ReadUInt32(std::int64_t position) const;
  std::optional<std::int64_t> ReadUInt16(std::int64_t position) const;
  // `count` bytes at `position`, or nothing.
  std::optional<std::vector<std::uint8_t>> ReadBytes(std::int64_t position, std::int64_t count) const;
};

// A regular file, opened for reading without blocking (a FIFO or device put in its
// place is refused, not waited on) and checked on the open descriptor.
class FileBytes : public MapBytes {
 public:
  // A refusal with `unreadable` as its message when the file cannot be opened or is
  // no regular file; the path and the system's reason are the reason.
  static std::variant<Refusal, std::shared_ptr<FileBytes>> Open(const std::string& path, const char* unreadable);
  // Reads up to `size` bytes from the descriptor, which it closes at the end when it
  // owns it.
  FileBytes(int fd, std::int64_t size, bool owned, std::string path = std::string())
      : fd_(fd), size_(size), owned_(owned), path_(std::move(path)) {}
  ~FileBytes() override;
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;

  std::int64_t size() const override { return size_; }
  bool Read(std::int64_t position, std::int64_t count, std::uint8_t* out) const override;
  int descriptor() const override { return fd_; }
  std::string WhyUnread(const std::string& otherwise) const override;
  std::optional<FileOnDisk> LookAgain() const override;

 private:
  int fd_ = -1;
  std::int64_t size_ = 0;
  bool owned_ = true;
  std::string path_;  // as it was opened; empty for a descriptor handed over
};

// The bytes of another MapBytes (or none), and zero bytes after them up to `size`:
// the working copy as the chunk viewer has always read it, a 70,000,001-byte
// image that holds the staged map from its start.
class ZeroExtendedBytes : public MapBytes {
 public:
  ZeroExtendedBytes(std::shared_ptr<const MapBytes> bytes, std::int64_t size) : bytes_(std::move(bytes)), size_(size) {}
  std::int64_t size() const override { return size_; }
  bool Read(std::int64_t position, std::int64_t count, std::uint8_t* out) const override;
  std::string WhyUnread(const std::string& otherwise) const override {
    return bytes_ ? bytes_->WhyUnread(otherwise) : otherwise;
  }

 private:
  std::shared_ptr<const MapBytes> bytes_;
  std::int64_t size_;
};

// "there is not enough memory to " + `toDo`, with the process's address-space limit
// (ulimit -v) where it has one.
std::string NotEnoughMemory(const std::string& toDo);

FileOnDisk LookAtFile(const std::string& path);

// Length of the run of 0xCD bytes that ends a map of end position `end`: the bytes
// from end - 3 downwards are examined (the last two count as fill whatever they
// hold). No value when every examined byte is 0xCD or nothing is examined.
[[nodiscard]] std::optional<std::int64_t> MeasureTrailingFill(const MapBytes& bytes, std::int64_t end);

// The first position in [from, to) whose byte is not zero, or `to`.
std::int64_t FirstNonZero(const MapBytes& bytes, std::int64_t from, std::int64_t to);

// Calls `take` with the bytes in [from, to) in consecutive pieces of at most a few
// hundred kilobytes; false when a read fails or `take` returns false.
[[nodiscard]] bool ForEachPiece(const MapBytes& bytes, std::int64_t from, std::int64_t to,
                                const std::function<bool(std::int64_t at, const std::uint8_t*, std::int64_t)>& take);

}  // namespace quillmark
