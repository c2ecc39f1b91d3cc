#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace kr::shell {

// One page file compiled into the program, Brotli-compressed.
struct EmbeddedFile {
  std::string_view key;  // absolute path, e.g. "/index.html"
  const unsigned char* data;
  std::size_t size;
  std::size_t original_size;
};

// The page's files, generated at build time from the page's build output.
std::span<const EmbeddedFile> page_files();

const EmbeddedFile* find_file(std::span<const EmbeddedFile> files, std::string_view key);
std::expected<std::string, std::string> decompress(const EmbeddedFile& file);

struct PageAnswer {
  std::string key;
  std::string_view content_type;
  std::string body;
};

// The answer to a request of the private scheme for `uri`.
std::expected<PageAnswer, std::string> answer_request(std::span<const EmbeddedFile> files,
                                                      std::string_view uri);

}  // namespace kr::shell
