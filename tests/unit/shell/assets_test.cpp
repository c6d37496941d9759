/*
 * Tests load_asset and content_type_for, both on small Brotli-packed files made here and on the
 * generated page files. store compresses a string. The EmbeddedFile entries point into the Stored
 * strings, so those must live as long as the list. load_asset gives no value for an unknown path,
 * and otherwise a result holding either an error or the unpacked content and its type.
 */
#include "shell/assets.hpp"

#include <gtest/gtest.h>

#include <brotli/encode.h>

#include <string>
#include <vector>

namespace plovex::shell {
namespace {

struct Stored {
  std::string path;
  std::string packed;
  std::size_t raw_size;
};

Stored store(std::string path, const std::string& raw) {
  // Sized to Brotli's bound for the input plus a margin. n goes in as the room available and comes
  // out as the bytes written, and the string is then cut to n.
  std::string out(BrotliEncoderMaxCompressedSize(raw.size()) + 16, '\0');
  size_t n = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
                                    reinterpret_cast<const uint8_t*>(raw.data()), &n,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(n);
  return {std::move(path), out, raw.size()};
}

TEST(Assets, LooksUpByPathAndDecompresses) {
  std::vector<Stored> stored{store("/assets/index-a1.js", "console.log(1)"),
                             store("/assets/x.woff2", std::string(100, '\x01')),
                             store("/index.html", "<!doctype html>"), store("/logo.svg", "<svg/>")};
  // The entries point into the strings held by stored, so stored must not change or be destroyed
  // while files is in use.
  std::vector<EmbeddedFile> files;
  for (const auto& s : stored) {
    files.push_back({s.path.c_str(), reinterpret_cast<const unsigned char*>(s.packed.data()),
                     s.packed.size(), s.raw_size});
  }
  struct Case {
    const char* path;
    const char* content;
    const char* type;
  } cases[] = {
      {"/index.html", "<!doctype html>", "text/html"},
      {"/", "<!doctype html>", "text/html"},
      {"/assets/index-a1.js", "console.log(1)", "text/javascript"},
      {"/logo.svg", "<svg/>", "image/svg+xml"},
  };
  // / is served as /index.html; every other path matches exactly.
  for (const auto& c : cases) {
    auto a = load_asset(files, c.path);
    ASSERT_TRUE(a.has_value()) << c.path;
    ASSERT_TRUE(a->ok()) << c.path;
    EXPECT_EQ((*a)->content, c.content) << c.path;
    EXPECT_EQ((*a)->content_type, c.type) << c.path;
  }
  auto font = load_asset(files, "/assets/x.woff2");
  ASSERT_TRUE(font && font->ok());
  EXPECT_EQ((*font)->content, std::string(100, '\x01'));
  EXPECT_EQ((*font)->content_type, "font/woff2");
  // Lookups are exact: no missing extension, relative path or directory prefix finds a file.
  for (const char* missing : {"/missing.js", "/index.htm", "index.html", "/assets"}) {
    EXPECT_FALSE(load_asset(files, missing).has_value()) << missing;
  }
}

// A path that is found but whose bytes do not decompress gives a value holding an error, not an
// empty result.
TEST(Assets, DamagedDataIsAnError) {
  const unsigned char junk[] = {1, 2, 3, 4};
  EmbeddedFile f{"/index.html", junk, sizeof junk, 10};
  auto a = load_asset(std::span(&f, 1), "/index.html");
  ASSERT_TRUE(a.has_value());
  EXPECT_FALSE(a->ok());
}

TEST(Assets, ContentTypes) {
  // Extensions match in any case, and a dot in a directory name is not an extension, so the
  // default type applies.
  EXPECT_EQ(content_type_for("/a/b.CSS"), "text/css");
  EXPECT_EQ(content_type_for("/a.json"), "application/json");
  EXPECT_EQ(content_type_for("/a.d/readme"), "application/octet-stream");
}

// The generated files are sorted strictly by path, which also rules out duplicates, and each one
// unpacks to its recorded raw size.
TEST(Assets, EveryEmbeddedPageFileDecompresses) {
  auto files = generated::page_files();
  ASSERT_FALSE(files.empty());
  for (std::size_t i = 1; i < files.size(); ++i) {
    EXPECT_LT(std::string_view(files[i - 1].path), std::string_view(files[i].path));
  }
  for (const auto& f : files) {
    auto a = load_asset(files, f.path);
    ASSERT_TRUE(a && a->ok()) << f.path;
    EXPECT_EQ((*a)->content.size(), f.raw_size);
  }
  EXPECT_TRUE(load_asset(files, "/index.html").has_value());
}

}  // namespace
}  // namespace plovex::shell
