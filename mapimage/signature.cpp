// Sixty-four bytes at a time in four 128-bit lanes: the exclusive-or of the wide
// words, folded, is the exclusive-or of the 32-bit words they hold. The pass is as
// fast as the bytes can be read from memory.
#include "mapimage/signature.h"

#include <sys/mman.h>

#include <algorithm>
#include <csetjmp>
#include <csignal>
#include <cstring>
#include <new>

#include "mapimage/map_format.h"

namespace quillmark {

std::uint32_t SignatureOfWords(const std::uint8_t* p, std::int64_t count) {
  // The words are little-endian in the file; so are this machine's.
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "signatures are read as little-endian words");
  using Lane = std::uint64_t __attribute__((vector_size(16)));
  const std::int64_t words = count / 4;
  const auto load = [](const std::uint8_t* at) {
    Lane lane;
    std::memcpy(&lane, at, sizeof lane);
    return lane;
  };
  Lane a = {}, b = {}, c = {}, d = {};
  std::int64_t i = 0;
  for (; i + 16 <= words; i += 16) {
    const std::uint8_t* at = p + 4 * i;
    a ^= load(at);
    b ^= load(at + 16);
    c ^= load(at + 32);
    d ^= load(at + 48);
  }
  const Lane folded = a ^ b ^ c ^ d;
  std::uint64_t wide = folded[0] ^ folded[1];
  for (; i + 2 <= words; i += 2) {
    std::uint64_t two;
    std::memcpy(&two, p + 4 * i, sizeof two);
    wide ^= two;
  }
  std::uint32_t signature = static_cast<std::uint32_t>(wide) ^ static_cast<std::uint32_t>(wide >> 32);
  if (i < words) {
    std::uint32_t last;
    std::memcpy(&last, p + 4 * i, sizeof last);
    signature ^= last;
  }
  return signature;
}

namespace {

// A file is read for its signature through a mapping, a window at a time: no copy
// of its bytes is made, which halves the cost of the pass. A file cut short by
// someone else while it is mapped raises SIGBUS on the bytes that are gone; the
// pass is then abandoned as a failed read, never a crash.
constexpr std::int64_t kWindow = std::int64_t{8} << 20;

thread_local sigjmp_buf* guardedRead = nullptr;

extern "C" void AbandonGuardedRead(int signal) {
  if (guardedRead != nullptr) siglongjmp(*guardedRead, 1);
  std::signal(signal, SIG_DFL);  // a bus error of some other read: the usual end
  std::raise(signal);
}

enum class Mapped { Whole, NotMapped, CutShort };

// The signature of [from, end) through mappings; NotMapped where a window could
// not be mapped (too little address space, ulimit -v), CutShort on a SIGBUS.
Mapped SignatureOfMappedFile(int fd, std::int64_t from, std::int64_t end, std::uint32_t& signature) {
  struct sigaction action {
  }, saved{};
  action.sa_handler = AbandonGuardedRead;
  sigemptyset(&action.sa_mask);
  if (::sigaction(SIGBUS, &action, &saved) != 0) return Mapped::NotMapped;
  signature = 0;
  void* volatile window = MAP_FAILED;
  volatile std::size_t windowSize = 0;
  volatile Mapped outcome = Mapped::Whole;
  sigjmp_buf jump;
  if (sigsetjmp(jump, 1) == 0) {
    guardedRead = &jump;
    for (std::int64_t at = from / kWindow * kWindow; at < end; at += kWindow) {
      windowSize = static_cast<std::size_t>(std::min(kWindow, end - at));
      window = ::mmap(nullptr, windowSize, PROT_READ, MAP_SHARED | MAP_POPULATE, fd, at);
      if (window == MAP_FAILED) {
        outcome = Mapped::NotMapped;
        break;
      }
      ::madvise(window, windowSize, MADV_SEQUENTIAL | MADV_WILLNEED);
      const std::int64_t start = std::max(at, from), stop = std::min(at + kWindow, end);
      signature ^= SignatureOfWords(static_cast<const std::uint8_t*>(window) + (start - at), stop - start);
      ::munmap(window, windowSize);
      window = MAP_FAILED;
    }
  } else {
    outcome = Mapped::CutShort;  // SIGBUS: the file was cut short while it was read
    if (window != MAP_FAILED) ::munmap(window, windowSize);
  }
  guardedRead = nullptr;
  ::sigaction(SIGBUS, &saved, nullptr);
  return outcome;
}

}  // namespace

std::variant<std::string, std::uint32_t> ComputeSignatureOrWhy(const MapBytes& bytes, std::int64_t size) {
  size = std::min(size, bytes.size());
  if (size <= map_format::kSignedFrom) return std::uint32_t{0};
  const std::int64_t end = map_format::kSignedFrom + (size - map_format::kSignedFrom) / 4 * 4;
  std::uint32_t signature = 0;
  if (bytes.descriptor() >= 0) {
    const Mapped mapped = SignatureOfMappedFile(bytes.descriptor(), map_format::kSignedFrom, end, signature);
    if (mapped == Mapped::Whole) return signature;
    if (mapped == Mapped::CutShort) return bytes.WhyUnread("it was cut short while it was read");
    signature = 0;  // no address space for a window: read a piece at a time instead
  }
  try {
    // Pieces start at 2048 and are whole multiples of 4 bytes long, so no word is split.
    const bool read = ForEachPiece(bytes, map_format::kSignedFrom, end,
                                   [&](std::int64_t, const std::uint8_t* piece, std::int64_t count) {
                                     signature ^= SignatureOfWords(piece, count);
                                     return true;
                                   });
    if (!read) return bytes.WhyUnread("it could not be read whole");
  } catch (const std::bad_alloc&) {
    return NotEnoughMemory("read it for its signature");
  }
  return signature;
}

std::optional<std::uint32_t> ComputeSignature(const MapBytes& bytes, std::int64_t size) {
  const auto computed = ComputeSignatureOrWhy(bytes, size);
  if (const auto* signature = std::get_if<std::uint32_t>(&computed)) return *signature;
  return std::nullopt;
}

std::optional<std::uint32_t> StoredSignature(const MapBytes& bytes, std::int64_t size) {
  if (size < map_format::kSignatureField + 4) return std::nullopt;
  const auto stored = bytes.ReadUInt32(map_format::kSignatureField);
  if (!stored) return std::nullopt;
  return static_cast<std::uint32_t>(*stored);
}

}  // namespace quillmark
