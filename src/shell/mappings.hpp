#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace kr::shell {

// One mapping of the process's address space: [begin, end).
struct AddressRange {
  std::uintptr_t begin = 0;
  std::uintptr_t end = 0;
  bool operator==(const AddressRange&) const = default;
};

// Every mapping of the file that holds `address`, read from the text of
// /proc/<pid>/maps: the same device and inode as the mapping around the
// address. Empty when the address lies in no file-backed mapping.
std::vector<AddressRange> ranges_of_file_holding(std::string_view maps, std::uintptr_t address);

// Asks the kernel to reclaim the pages of every mapping of the file that
// holds `address` in this process (MADV_PAGEOUT): clean pages no other
// process maps leave memory and are read again from the file when next
// touched; written pages go to swap if there is any, else stay. Nothing is
// lost either way. Answers the number of mappings advised.
std::expected<std::size_t, std::string> page_out_file_holding(const void* address);

}  // namespace kr::shell
