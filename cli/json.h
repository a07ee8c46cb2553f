// The JSON of quillmark-cli, written as it is made: a member or an element of the
// outermost value a line, through a buffer of stdout's own, so that a long list
// is never held whole.
#pragma once

#include <QUtf8StringView>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mapimage/codecs.h"
#include "mapimage/refusal.h"

namespace quillmark::cli {

std::string SignatureText(std::uint32_t signature);

// Stdout through a buffer of its own, written out as it fills, so that a long
// list is never held whole and costs little more than its bytes; and whether a
// JSON value was printed, so that a refusal after it is not a second value.
class Stdout {
 public:
  static Stdout& Get() {
    static Stdout out;
    return out;
  }
  // Room for `count` more bytes: the caller writes them from the pointer, and
  // gives the end of what it wrote to Wrote.
  char* Room(std::size_t count) {
    if (used_ + count > buffer_.size()) Flush();
    if (count > buffer_.size()) buffer_.resize(count);
    return buffer_.data() + used_;
  }
  void Wrote(const char* end) { used_ = static_cast<std::size_t>(end - buffer_.data()); }
  void Put(std::string_view text) {
    char* at = Room(text.size());
    Wrote(Copy(at, text));
  }
  // The bytes at `at`, and the end of them: a loop for the few bytes of a key or a
  // number, which costs less than a call of memcpy.
  static char* Copy(char* at, std::string_view text) {
    if (text.size() > 16) return static_cast<char*>(std::memcpy(at, text.data(), text.size())) + text.size();
    for (const char c : text) *at++ = c;
    return at;
  }
  void Put(char c) {
    char* at = Room(1);
    *at = c;
    Wrote(at + 1);
  }
  void Flush() {
    std::cout.write(buffer_.data(), static_cast<std::streamsize>(used_));
    used_ = 0;
  }
  bool jsonPrinted = false;

 private:
  std::vector<char> buffer_ = std::vector<char>(std::size_t{64} << 10);
  std::size_t used_ = 0;
};

inline bool IsUtf8(std::string_view bytes) {
  const bool ascii =
      std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  return ascii || QUtf8StringView(bytes.data(), static_cast<qsizetype>(bytes.size())).isValidUtf8();
}

// DisplayHex written at `at`, and the end of it.
inline char* PutDisplayHex(char* at, std::int64_t value) {
  if (value < 0 || value > 0x7FFFFFFF) return Stdout::Copy(at, DisplayHex(value));
  static constexpr char kDigits[] = "0123456789ABCDEF";
  char digits[8];
  char* first = digits + sizeof digits;
  do {
    *--first = kDigits[value & 0xF];
    value >>= 4;
  } while (value != 0);
  return Stdout::Copy(at, std::string_view(first, static_cast<std::size_t>(digits + sizeof digits - first)));
}

// `utf8` as a JSON string at `at`, which has room for 6 * size + 2 bytes, and
// the end of it; each byte first passed through `shown` (which must map no byte
// to or from one that needs an escape, as upper-casing ASCII letters does).
template <typename Shown>
char* PutQuoted(char* at, std::string_view utf8, const Shown& shown) {
  static constexpr char kHex[] = "0123456789abcdef";
  // The escape of each byte: 0 for none, 'u' for \u00XX, or its letter.
  static constexpr auto kEscape = [] {
    std::array<char, 256> escape{};
    for (int byte = 0; byte < 0x20; ++byte) escape[static_cast<std::size_t>(byte)] = 'u';
    for (const auto& [byte, letter] :
         {std::pair{'"', '"'}, {'\\', '\\'}, {'\b', 'b'}, {'\f', 'f'}, {'\n', 'n'}, {'\r', 'r'}, {'\t', 't'}}) {
      escape[static_cast<unsigned char>(byte)] = letter;
    }
    return escape;
  }();
  *at++ = '"';
  for (const char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    const char escape = kEscape[byte];
    if (escape == 0) {
      *at++ = shown(c);
    } else if (escape != 'u') {
      *at++ = '\\';
      *at++ = escape;
    } else {
      for (const char e : {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0xF]}) *at++ = e;
    }
  }
  *at++ = '"';
  return at;
}

inline char* PutQuoted(char* at, std::string_view utf8) {
  return PutQuoted(at, utf8, [](char c) { return c; });
}

// One JSON value written as it is made: a member or an element of the outermost
// object or array a line, indented by four spaces, and what it holds on that line,
// so that a list of tens of thousands of tags reads as a tag a line.
class Json {
 public:
  explicit Json(Stdout& out) : out_(out) {}
  void BeginObject() { Open('{'); }
  void EndObject() { Close('}'); }
  void BeginArray() { Open('['); }
  void EndArray() { Close(']'); }
  // The program's own keys, which need no escapes.
  Json& Key(std::string_view key) {
    NextLine();
    char* at = out_.Room(key.size() + 4);
    *at++ = '"';
    at = Stdout::Copy(at, key);
    for (const char c : {'"', ':', ' '}) *at++ = c;
    out_.Wrote(at);
    afterKey_ = true;
    return *this;
  }
  void Number(std::int64_t value) {
    BeforeValue();
    char* at = out_.Room(20);  // -9223372036854775808
    out_.Wrote(std::to_chars(at, at + 20, value).ptr);
  }
  void Bool(bool value) {
    BeforeValue();
    out_.Put(value ? "true" : "false");
  }
  void Null() {
    BeforeValue();
    out_.Put("null");
  }
  // Bytes as JSON text: UTF-8 as it is, anything else a character a byte.
  void Text(std::string_view bytes) { Text(bytes, IsUtf8(bytes)); }
  void Text(std::string_view bytes, bool isUtf8) {
    BeforeValue();
    if (isUtf8) {
      Quote(bytes);
      return;
    }
    std::string latin1;
    latin1.reserve(bytes.size() * 2);
    for (const char c : bytes) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte < 0x80) {
        latin1 += c;
      } else {
        latin1 += static_cast<char>(0xC0 | (byte >> 6));
        latin1 += static_cast<char>(0x80 | (byte & 0x3F));
      }
    }
    Quote(latin1);
  }
  // A value that is JSON already, such as a text that needs no escape.
  void Raw(std::string_view json) {
    BeforeValue();
    out_.Put(json);
  }
  // Room for a value of at most `count` bytes that the caller writes as JSON
  // already, ending it with Stdout::Wrote: a list of tens of thousands of objects
  // is written an object at a time, not a member at a time.
  char* RawRoom(std::size_t count) {
    BeforeValue();
    return out_.Room(count);
  }
  void End() { out_.Put('\n'); }

 private:
  void Open(char bracket) {
    BeforeValue();
    out_.Put(bracket);
    empty_.push_back(1);
  }
  void Close(char bracket) {
    empty_.pop_back();
    if (empty_.empty()) out_.Put('\n');
    out_.Put(bracket);
  }
  // A member or an element of the outermost value starts a line of its own; one
  // within it follows on its line. A comma comes before all but the first.
  void NextLine() {
    if (empty_.empty()) return;
    const bool first = empty_.back() != 0;
    empty_.back() = 0;
    if (empty_.size() == 1) {
      out_.Put(first ? std::string_view("\n    ") : std::string_view(",\n    "));
    } else if (!first) {
      out_.Put(std::string_view(", "));
    }
  }
  void BeforeValue() {
    if (afterKey_) {
      afterKey_ = false;
    } else {
      NextLine();
    }
  }
  void Quote(std::string_view utf8) {
    char* at = out_.Room(6 * utf8.size() + 2);  // at most six bytes a byte, \u001f
    out_.Wrote(PutQuoted(at, utf8));
  }

  Stdout& out_;
  std::vector<char> empty_;  // for each open object or array: whether nothing is in it yet
  bool afterKey_ = false;
};

// A name as JSON text under `key` and, where it is no UTF-8, its bytes in
// hexadecimal under key + "Bytes".
inline void Name(Json& json, std::string_view key, std::string_view bytes) {
  const bool utf8 = IsUtf8(bytes);
  json.Key(key).Text(bytes, utf8);
  if (utf8) return;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    hex += kHex[static_cast<unsigned char>(c) >> 4];
    hex += kHex[static_cast<unsigned char>(c) & 0xF];
  }
  json.Key(std::string(key) + "Bytes").Text(hex);
}

// A tag's meta offset as a number and as the text --tag takes.
inline void Meta(Json& json, std::int64_t metaOffset) {
  json.Key("meta").Number(metaOffset);
  char hex[32] = {'"'};
  char* end = PutDisplayHex(hex + 1, metaOffset);
  *end++ = '"';
  json.Key("metaHex").Raw(std::string_view(hex, static_cast<std::size_t>(end - hex)));
}

template <typename T>
void NumberOrNull(Json& json, std::string_view key, const std::optional<T>& value) {
  if (value) {
    json.Key(key).Number(static_cast<std::int64_t>(*value));
  } else {
    json.Key(key).Null();
  }
}

inline void Signature(Json& json, const std::optional<std::uint32_t>& signature) {
  if (signature) {
    json.Key("signature").Text(SignatureText(*signature));
  } else {
    json.Key("signature").Null();
  }
}

// One JSON value on stdout, written by `write`.
template <typename Write>
void PrintJson(const Write& write) {
  Stdout& out = Stdout::Get();
  Json json(out);
  write(json);
  json.End();
  out.Flush();
  out.jsonPrinted = true;
}

inline void RefusalMembers(Json& json, const Refusal& refusal) {
  json.BeginObject();
  Name(json, "message", refusal.message);
  if (refusal.reason.empty()) {
    json.Key("reason").Null();
  } else {
    Name(json, "reason", refusal.reason);
  }
  if (refusal.step) json.Key("step").Number(static_cast<std::int64_t>(*refusal.step));
  json.EndObject();
}

}  // namespace quillmark::cli
