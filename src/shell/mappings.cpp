/*
 * Finds the mappings of one file in the text of the process's memory map and advises the kernel to
 * page them out. The text is walked twice: first for the mapping around the address, then for
 * those that share its device and inode. Parsed devices are views into that text, so it has to
 * stay alive until both walks are done.
 */
#include "shell/mappings.hpp"

#include <sys/mman.h>

#include <cerrno>
#include <charconv>
#include <optional>

#include "common/file_io.hpp"
#include "common/posix.hpp"

namespace kr::shell {

namespace {

struct Mapping {
  AddressRange range;
  std::string_view device;
  std::uint64_t inode = 0;
};

// Cuts the next field off the front of the line and returns it, empty when none is left. A run of
// spaces counts as one separator.
std::string_view next_field(std::string_view& line) {
  const auto start = line.find_first_not_of(' ');
  if (start == std::string_view::npos) {
    line = {};
    return {};
  }
  line.remove_prefix(start);
  const auto end = line.find(' ');
  const std::string_view field = line.substr(0, end);
  line.remove_prefix(end == std::string_view::npos ? line.size() : end);
  return field;
}

template <typename T>
bool parse_number(std::string_view text, T& value, int base) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // The whole text has to be a number: "12x" is refused, as are an empty text and a value too
  // large for the type.
  return error == std::errc{} && end == text.data() + text.size();
}

// "begin-end perms offset dev inode [path]"; nullopt for a line of another shape.
std::optional<Mapping> parse_line(std::string_view line) {
  const std::string_view span = next_field(line);
  next_field(line);  // permissions
  next_field(line);  // offset
  const std::string_view device = next_field(line);
  const std::string_view inode = next_field(line);
  const auto dash = span.find('-');
  Mapping mapping{.range = {}, .device = device};
  // Addresses are hexadecimal, the inode decimal: "1000-3000 r-xp 0 08:01 42" gives the range
  // 0x1000 to 0x3000, device "08:01" and inode 42.
  if (dash == std::string_view::npos || device.empty() ||
      !parse_number(span.substr(0, dash), mapping.range.begin, 16) ||
      !parse_number(span.substr(dash + 1), mapping.range.end, 16) ||
      !parse_number(inode, mapping.inode, 10)) {
    return std::nullopt;
  }
  return mapping;
}

template <typename Visit>
void for_each_mapping(std::string_view maps, Visit visit) {
  while (!maps.empty()) {
    const auto end = maps.find('\n');
    if (auto mapping = parse_line(maps.substr(0, end))) visit(*mapping);
    // The last line may lack its newline; then the rest is dropped and the loop ends.
    maps.remove_prefix(end == std::string_view::npos ? maps.size() : end + 1);
  }
}

}  // namespace

std::vector<AddressRange> ranges_of_file_holding(std::string_view maps, std::uintptr_t address) {
  std::optional<Mapping> holder;
  for_each_mapping(maps, [&](const Mapping& m) {
    // The end is exclusive: where one mapping ends at 0x2000 and the next begins there, 0x2000
    // belongs to the second.
    if (m.range.begin <= address && address < m.range.end) holder = m;
  });
  std::vector<AddressRange> ranges;
  // Inode 0: anonymous memory, the heap, the stack; not a file.
  if (!holder || holder->inode == 0) return ranges;
  for_each_mapping(maps, [&](const Mapping& m) {
    // Inode numbers repeat across file systems, so the device has to match too.
    if (m.inode == holder->inode && m.device == holder->device) ranges.push_back(m.range);
  });
  return ranges;
}

std::expected<std::size_t, std::string> page_out_file_holding(const void* address) {
  const auto maps = read_whole_file("/proc/self/maps");
  if (!maps) return std::unexpected(maps.error());
  std::size_t advised = 0;
  for (const AddressRange& range :
       ranges_of_file_holding(*maps, reinterpret_cast<std::uintptr_t>(address))) {
    // The first refusal ends the loop; ranges before it stay advised, but their count is not
    // reported. An address outside any file gives 0, not an error.
    if (madvise(reinterpret_cast<void*>(range.begin), range.end - range.begin, MADV_PAGEOUT) != 0)
      return std::unexpected(describe_errno(errno));
    ++advised;
  }
  return advised;
}

}  // namespace kr::shell
