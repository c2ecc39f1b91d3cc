#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kr::shell {

// The page is served from this private scheme; its origin is the only one
// allowed to call commands.
inline constexpr std::string_view SCHEME = "klivora";
inline constexpr std::string_view ORIGIN = "klivora://app";
inline constexpr std::string_view ENTRY_URI = "klivora://app/";

// True for addresses of our own origin (and nothing that merely starts like it,
// such as "klivora://apple/").
bool is_own_uri(std::string_view uri);

// The file key a request for `uri` is answered with: the first of the
// candidates path, path + ".html", path + "/index.html", "/index.html" for
// which `has_file` holds; none when no candidate exists.
std::optional<std::string> resolve_file_key(std::string_view uri,
                                            const std::function<bool(std::string_view)>& has_file);

std::string_view content_type_for(std::string_view key);

}  // namespace kr::shell
