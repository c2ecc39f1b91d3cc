/*
 * Turns a request URI into the bytes of a compiled-in page file, unpacking the file anew for each
 * request and passing any failure back as text.
 */
#include "shell/assets.hpp"

#include <brotli/decode.h>

#include "shell/paths.hpp"

namespace kr::shell {

const EmbeddedFile* find_file(std::span<const EmbeddedFile> files, std::string_view key) {
  for (const auto& file : files) {
    if (file.key == key) return &file;
  }
  return nullptr;
}

std::expected<std::string, std::string> decompress(const EmbeddedFile& file) {
  std::string out(file.original_size, '\0');
  std::size_t decoded = out.size();
  const auto result = BrotliDecoderDecompress(file.size, file.data, &decoded,
                                              reinterpret_cast<std::uint8_t*>(out.data()));
  // The decoder sets `decoded` to the number of bytes it wrote, so a stream that ends short of
  // original_size is refused instead of being answered with trailing zero bytes.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != file.original_size) {
    return std::unexpected("corrupt embedded file " + std::string(file.key));
  }
  return out;
}

std::expected<PageAnswer, std::string> answer_request(std::span<const EmbeddedFile> files,
                                                      std::string_view uri) {
  const auto key = resolve_file_key(
      uri, [&](std::string_view candidate) { return find_file(files, candidate) != nullptr; });
  if (!key) return std::unexpected("no page file for " + std::string(uri));
  // The dereference relies on resolve_file_key returning only a key that the predicate above
  // accepted.
  auto body = decompress(*find_file(files, *key));
  if (!body) return std::unexpected(body.error());
  return PageAnswer{*key, content_type_for(*key), std::move(*body)};
}

}  // namespace kr::shell
