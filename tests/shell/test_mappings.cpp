// Handing a library's pages back to the kernel once the page that needed
// them is gone: finding every mapping of the one file, and the reclaim.
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/mappings.hpp"

namespace kr::shell {
namespace {

// A library mapped in four parts, a second library on another device with
// the same inode, anonymous memory right after the first library (its .bss),
// the heap, and lines of other shapes.
constexpr std::string_view MAPS =
    "7f0000000000-7f0000100000 r--p 00000000 fe:01 4242     /usr/lib/libweb.so.1\n"
    "7f0000100000-7f0000900000 r-xp 00100000 fe:01 4242     /usr/lib/libweb.so.1\n"
    "7f0000900000-7f0000a00000 r--p 00900000 fe:01 4242     /usr/lib/libweb.so.1\n"
    "7f0000a00000-7f0000a10000 rw-p 00a00000 fe:01 4242     /usr/lib/libweb.so.1\n"
    "7f0000a10000-7f0000a20000 rw-p 00000000 00:00 0 \n"
    "7f0001000000-7f0001100000 r-xp 00000000 fe:02 4242     /mnt/other lib.so\n"
    "5600000000-5600021000 rw-p 00000000 00:00 0          [heap]\n"
    "not a mapping line\n"
    "7f0002000000 r-xp 00000000 fe:01 4243 /usr/lib/broken.so\n";

TEST(Mappings, EveryMappingOfTheFileHoldingTheAddress) {
  const std::vector<AddressRange> libweb = {{0x7f0000000000, 0x7f0000100000},
                                            {0x7f0000100000, 0x7f0000900000},
                                            {0x7f0000900000, 0x7f0000a00000},
                                            {0x7f0000a00000, 0x7f0000a10000}};
  const struct {
    std::uintptr_t address;
    std::vector<AddressRange> expected;
  } cases[] = {
      {0x7f0000000000, libweb},                              // first byte of the first part
      {0x7f0000123456, libweb},                              // inside the code
      {0x7f0000a0ffff, libweb},                              // last byte of the last part
      {0x7f0001000010, {{0x7f0001000000, 0x7f0001100000}}},  // same inode, other device
      {0x7f0000a10000, {}},                                  // anonymous memory after the library
      {0x5600000100, {}},                                    // the heap
      {0x7f0002000000, {}},                                  // only in a line of another shape
      {0x1000, {}},                                          // in nothing
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ranges_of_file_holding(MAPS, c.address), c.expected) << std::hex << c.address;
  }
}

TEST(Mappings, PagesOfAMappedFileLeaveMemory) {
  // A file on a disk-backed file system (the build folder), flushed, so that
  // its pages in memory are clean and only this process maps them.
  const std::filesystem::path path =
      std::filesystem::current_path() / ("mappings-test-" + std::to_string(getpid()));
  struct statfs fs {};
  ASSERT_EQ(statfs(".", &fs), 0);
  if (fs.f_type == TMPFS_MAGIC) GTEST_SKIP() << "a file in memory (tmpfs) has nowhere to go";
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t size = 256 * page;
  {
    const int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string chunk(page, 'k');
    for (std::size_t i = 0; i < size / page; ++i)
      ASSERT_EQ(write(fd, chunk.data(), page), static_cast<ssize_t>(page));
    ASSERT_EQ(fsync(fd), 0);
    close(fd);
  }
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  close(fd);
  std::filesystem::remove(path);
  ASSERT_NE(mapped, MAP_FAILED);
  const auto* bytes = static_cast<const volatile char*>(mapped);
  for (std::size_t i = 0; i < size; i += page) ASSERT_EQ(bytes[i], 'k');

  const auto resident = [&] {
    std::vector<unsigned char> pages(size / page);
    EXPECT_EQ(mincore(mapped, size, pages.data()), 0);
    std::size_t count = 0;
    for (unsigned char p : pages) count += p & 1;
    return count;
  };
  ASSERT_EQ(resident(), size / page);

  const auto advised = page_out_file_holding(static_cast<const char*>(mapped) + 3 * page);
  ASSERT_TRUE(advised.has_value()) << advised.error();
  EXPECT_EQ(*advised, 1u);
  EXPECT_LT(resident(), size / page / 4);
  // Still readable: the pages come back from the file.
  EXPECT_EQ(bytes[size - 1], 'k');
  munmap(mapped, size);
}

}  // namespace
}  // namespace kr::shell
