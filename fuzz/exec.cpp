// The autostart entry's Exec line: for any executable path and launch
// argument the program can have (valid UTF-8), the entry stays eight
// lines and its Exec value, read back under the Desktop Entry rules (string
// escapes first, then quoting, then field codes), gives exactly the path and
// the argument.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/autostart.hpp"
#include "check.hpp"
#include "common/utf8.hpp"
#include "common/version.hpp"

namespace {

// The escapes of a string value: \s \n \t \r \\; any other is an error.
std::optional<std::string> unescape_value(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\') {
      out += value[i];
      continue;
    }
    if (++i == value.size()) return std::nullopt;
    switch (value[i]) {
      case 's':
        out += ' ';
        break;
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      case '\\':
        out += '\\';
        break;
      default:
        return std::nullopt;
    }
  }
  return out;
}

bool is_reserved(char c) {
  return std::string_view(" \t\n\"'\\><~|&;$*?#()`").find(c) != std::string_view::npos;
}

// "%%" is a literal percent sign; we write no other field code.
std::optional<std::string> expand_field_codes(std::string_view argument) {
  std::string out;
  for (std::size_t i = 0; i < argument.size(); ++i) {
    if (argument[i] == '%') {
      if (i + 1 == argument.size() || argument[i + 1] != '%') return std::nullopt;
      ++i;
    }
    out += argument[i];
  }
  return out;
}

// Arguments separated by spaces; an argument is quoted in whole or holds no
// reserved character; inside quotes only " ` $ \ are escaped, by a backslash.
std::optional<std::vector<std::string>> split_exec(std::string_view line) {
  std::vector<std::string> arguments;
  std::size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ') {
      ++i;
      continue;
    }
    std::string argument;
    if (line[i] == '"') {
      for (++i;; ++i) {
        if (i == line.size()) return std::nullopt;
        const char c = line[i];
        if (c == '"') break;
        if (c == '`' || c == '$') return std::nullopt;
        if (c == '\\') {
          if (i + 1 == line.size()) return std::nullopt;
          const char next = line[++i];
          if (std::string_view("\"`$\\").find(next) == std::string_view::npos) {
            return std::nullopt;
          }
          argument += next;
        } else {
          argument += c;
        }
      }
      ++i;
      if (i < line.size() && line[i] != ' ') return std::nullopt;
    } else {
      for (; i < line.size() && line[i] != ' '; ++i) {
        if (is_reserved(line[i])) return std::nullopt;
        argument += line[i];
      }
    }
    auto expanded = expand_field_codes(argument);
    if (!expanded) return std::nullopt;
    arguments.push_back(std::move(*expanded));
  }
  return arguments;
}

bool is_control(char c) {
  return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
}

// What a path or argument can be: text, so valid UTF-8. Control characters
// other than tab, line feed and carriage return have no way into a value of
// an entry at all (the writer leaves them as they are), so they stay out.
std::string as_program_text(std::string_view bytes) {
  std::string text = kr::sanitize_utf8(bytes);
  std::erase_if(text, [](char c) { return is_control(c) && c != '\t' && c != '\n' && c != '\r'; });
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The path up to a NUL byte, the launch argument after it.
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t cut = input.find('\0');
  const std::string path = as_program_text(input.substr(0, cut));
  const std::string argument =
      cut == std::string_view::npos ? "--minimized" : as_program_text(input.substr(cut + 1));
  if (path.empty() || argument.empty()) return 0;

  const kr::AutostartRecord record{kr::PRODUCT_NAME, path, {argument}};
  const std::string entry = kr::autostart_entry_content(record);
  FUZZ_CHECK(std::ranges::count(entry, '\n') == 7);

  constexpr std::string_view KEY = "\nExec=";
  const std::size_t start = entry.find(KEY);
  FUZZ_CHECK(start != std::string::npos);
  const std::size_t value_start = start + KEY.size();
  const std::string_view value =
      std::string_view(entry).substr(value_start, entry.find('\n', value_start) - value_start);
  // Key-file readers drop blanks around a value; ours has none to lose.
  FUZZ_CHECK(!value.empty() && value.front() != ' ' && value.front() != '\t');
  FUZZ_CHECK(value.back() != ' ' && value.back() != '\t');

  FUZZ_CHECK(std::ranges::none_of(value, is_control));
  const auto unescaped = unescape_value(value);
  FUZZ_CHECK(unescaped.has_value());
  const auto arguments = split_exec(*unescaped);
  FUZZ_CHECK(arguments.has_value());
  FUZZ_CHECK(*arguments == (std::vector<std::string>{path, argument}));
  return 0;
}
