// Code page 936 conversion through glibc's iconv.
#include <iconv.h>

#include <cerrno>

#include "core/text/cp936.h"

namespace vardelm {

namespace {

std::optional<std::string> convert(const char* to, const char* from, const std::string& in) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  // UTF-8 needs at most four bytes for a character, so 3 bytes of input get 16 of room; the extra
  // 4 keep the buffer from being empty.
  std::string out(in.size() * 4 + 4, '\0');
  char* src = const_cast<char*>(in.data());
  size_t srcLeft = in.size();
  char* dst = out.data();
  size_t dstLeft = out.size();
  const size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
  // The second call, without input, writes out whatever the converter still holds back; either
  // call failing discards the whole result.
  const bool ok = r != static_cast<size_t>(-1) &&
                  iconv(cd, nullptr, nullptr, &dst, &dstLeft) != static_cast<size_t>(-1);
  iconv_close(cd);
  if (!ok) return std::nullopt;
  // dstLeft counts the bytes not used.
  out.resize(out.size() - dstLeft);
  return out;
}

}  // namespace

std::optional<std::string> cp936ToUtf8(const Text& text) { return convert("UTF-8", "CP936", text); }

std::optional<Text> utf8ToCp936(const std::string& utf8) { return convert("CP936", "UTF-8", utf8); }

}  // namespace vardelm
