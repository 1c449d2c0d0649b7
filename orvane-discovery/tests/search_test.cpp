#include <gtest/gtest.h>

#include "orvane/discovery/search.hpp"

namespace orvane::discovery {
namespace {

TEST(SearchSettings, UserinfoIsHiddenFromLoggedUrls) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://user:secret@host:8080/x", "http://***@host:8080/x"},
      {"https://token@host", "https://***@host"},
      {"http://a:b@c@host/p@q", "http://***@host/p@q"},  // the last '@' of the authority ends it
      {"http://host:8080/path@x", "http://host:8080/path@x"},
      {"unix:///run/a@b.sock", "unix:///run/a@b.sock"},
      {"/run/user/1/quenmar.sock", "/run/user/1/quenmar.sock"},
      {"unix:///a.sock,http://u:p@h/,ftp://x@y", "unix:///a.sock,http://***@h/,ftp://***@y"},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(hide_userinfo(in), want) << in;
}

TEST(SearchSettings, SocketPathsComeFromUnixUrlsAndAbsolutePaths) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"unix:///run/a.sock", "/run/a.sock"},
      {"unix://", ""},
      {"unix://relative.sock", "relative.sock"},
      {"/b.sock", "/b.sock"},
      {"UNIX:///c.sock", std::nullopt},
      {"http://host/", std::nullopt},
      {" /d.sock", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(socket_path_of(in), want) << in;
}

}  // namespace
}  // namespace orvane::discovery
