// SHA-256 with Qt's own, read a piece at a time so that memory stays flat
// whatever the map's size.
#include "recipes/fingerprint.h"

#include <QCryptographicHash>

#include "mapimage/map_source.h"

#include <algorithm>
#include <vector>

namespace quillmark {

std::variant<Refusal, MapFingerprint> FingerprintOf(const MapBytes& bytes, std::int64_t length, std::string name,
                                                    const char* message) {
  constexpr std::int64_t kPiece = std::int64_t{1} << 20;
  QCryptographicHash hash(QCryptographicHash::Sha256);
  // The buffer is no larger than the map needs, and at least one byte. A length of 0 skips the
  // loop and gives the SHA-256 of no bytes.
  std::vector<std::uint8_t> piece(static_cast<std::size_t>(std::min(kPiece, std::max<std::int64_t>(length, 1))));
  for (std::int64_t at = 0; at < length; at += kPiece) {
    // The last piece may be short: a length of 2.5 MiB is read as 1, 1 and 0.5 MiB, and only count
    // bytes of the buffer are hashed.
    const std::int64_t count = std::min(kPiece, length - at);
    if (!bytes.Read(at, count, piece.data())) {
      return Refusal(message, bytes.WhyUnread("its bytes could not be read whole for their SHA-256"));
    }
    hash.addData(QByteArrayView(piece.data(), static_cast<qsizetype>(count)));
  }
  return MapFingerprint{std::move(name), length, hash.result().toHex().toStdString()};
}

std::variant<Refusal, bool> IsRecordedResult(const Recipe& recipe, const MapBytes& bytes, std::int64_t length) {
  // A recipe without a recorded result, or one of another size, answers false before any byte is
  // read, so neither can end in a refusal.
  if (!recipe.result || recipe.result->size != length) return false;
  QUILLMARK_TRY(print, FingerprintOf(bytes, length, std::string(), kMapFileUnreadable));
  return print.SameBytes(*recipe.result);
}

std::string FingerprintText(const MapFingerprint& print) {
  return std::to_string(print.size) + " bytes, SHA-256 " + print.sha256;
}

}  // namespace quillmark
