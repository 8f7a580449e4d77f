// Compression done once: the interface's files from memory in the coding the browser accepts,
// with tags that make asking again cheap; large JSON answers gzip-compressed when accepted.
#include <brotli/decode.h>
#include <zlib.h>

#include "service_fixture.h"

namespace velmora::svc_test {
namespace {

// Sends requests to the service and checks the content coding of each answer by undoing it and
// comparing the result with the uncoded text. The two unpacking helpers return a marker string
// instead of throwing, so a body in the wrong coding fails the comparison with a readable value.
// One test writes a script under the web root, fetches it with several Accept-Encoding values and
// repeats each request with the tag it got. The other builds reviews large enough to compress and
// compares their JSON with and without gzip.
std::string gunzip(const std::string& in) {
  z_stream z{};
  // Window bits 15 plus 16 tell zlib to take a gzip wrapper only, so a raw deflate or zlib stream
  // ends in the marker string.
  inflateInit2(&z, 16 + 15);
  std::string out;
  char buf[65536];
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  int rc = Z_OK;
  // Runs until the stream ends or zlib reports an error. Input that is cut short stops it too:
  // with nothing left to read, inflate returns Z_BUF_ERROR, not Z_OK.
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
  }
  inflateEnd(&z);
  return rc == Z_STREAM_END ? out : "<not gzip>";
}

std::string unbrotli(const std::string& in) {
  // The one-shot decoder cannot grow its output, so the room is fixed up front: 250 bytes in allow
  // 11,024 out. Anything longer also yields the marker.
  std::string out(in.size() * 40 + 1024, '\0');
  std::size_t size = out.size();
  if (BrotliDecoderDecompress(in.size(), reinterpret_cast<const uint8_t*>(in.data()), &size,
                              reinterpret_cast<uint8_t*>(out.data())) != BROTLI_DECODER_RESULT_SUCCESS) {
    return "<not brotli>";
  }
  out.resize(size);
  return out;
}

class Compression : public ServiceTest {};

TEST_F(Compression, InterfaceFilesInTheAcceptedCodingWithTags) {
  std::string script = "console.log('velmora');\n";
  for (int i = 0; i < 200; ++i) script += "export const line" + std::to_string(i) + " = 'the same words again';\n";
  // The temporary stream closes at the end of this statement, so the whole file is on disk before
  // the first request.
  std::ofstream(web_root() / "assets" / "index-CyKXGJA8.js") << script;
  const std::string path = "/assets/index-CyKXGJA8.js";

  struct Case {
    const char* accept;
    const char* coding;
  };
  std::string plain_tag;
  // With both codings accepted br wins, and a bare star also gets br. A q of 0 rules a coding out,
  // while 0.5 still accepts it, so the fourth case falls to gzip.
  for (const Case& c : std::vector<Case>{{"", ""},
                                         {"gzip, deflate, br", "br"},
                                         {"gzip", "gzip"},
                                         {"br;q=0, gzip;q=0.5", "gzip"},
                                         {"gzip;q=0", ""},
                                         {"identity", ""},
                                         {"*", "br"}}) {
    Headers h;
    if (*c.accept) h.emplace("Accept-Encoding", c.accept);
    Reply r = call("GET", path, "", nullptr, h);
    ASSERT_EQ(r.status, 200) << c.accept;
    EXPECT_EQ(r.header("Content-Encoding"), c.coding) << c.accept;
    std::string coding = c.coding;
    std::string text = coding == "br" ? unbrotli(r.text) : coding == "gzip" ? gunzip(r.text) : r.text;
    EXPECT_EQ(text, script) << c.accept;
    if (!coding.empty()) {
      EXPECT_LT(r.text.size(), script.size() / 4) << c.accept;
    }
    EXPECT_EQ(r.header("Content-Type"), "text/javascript; charset=utf-8");
    EXPECT_EQ(r.header("Cache-Control"), "no-cache");
    EXPECT_EQ(r.header("Vary"), "Accept-Encoding");
    std::string tag = r.header("ETag");
    ASSERT_FALSE(tag.empty());
    // Kept from the uncoded cases because the request after the rewrite sends no Accept-Encoding
    // and must be compared with the tag of that same form.
    if (coding.empty()) plain_tag = tag;
    // The tag answers a 304 without a body, for the same coding.
    Headers again = h;
    again.emplace("If-None-Match", tag);
    Reply same = call("GET", path, "", nullptr, again);
    EXPECT_EQ(same.status, 304) << c.accept;
    EXPECT_TRUE(same.text.empty());
    EXPECT_EQ(same.header("ETag"), tag);
  }

  // A rebuilt file is served new at once, under a new tag.
  std::ofstream(web_root() / "assets" / "index-CyKXGJA8.js") << script << "// rebuilt\n";
  // Sends the tag of the old content: a 304 here would mean the copy in memory outlived the file.
  Reply fresh = call("GET", path, "", nullptr, {{"If-None-Match", plain_tag}});
  EXPECT_EQ(fresh.status, 200);
  EXPECT_EQ(fresh.text, script + "// rebuilt\n");
  EXPECT_NE(fresh.header("ETag"), plain_tag);
}

TEST_F(Compression, LargeJsonAnswersAreGzippedWhenAccepted) {
  std::string token = sign_in("t@school.test");
  json file = sample_review_file();
  for (int i = 0; i < 40; ++i) {
    json q = file["questions"][0];
    q["id"] = 1000 + i;
    q["numberLabel"] = std::to_string(30 + i);
    file["questions"].push_back(q);
  }
  std::int64_t id = call("POST", "/api/reviews/import", token, {{"file", file}}).body["id"];
  for (int i = 0; i < 60; ++i) create_review(token);

  for (std::string path : {"/api/reviews/" + std::to_string(id), std::string("/api/reviews")}) {
    Reply plain = call("GET", path, token);
    ASSERT_EQ(plain.status, 200);
    // Guards the checks below, which hold for large answers only; the added questions and reviews
    // are there to get past this size.
    ASSERT_GT(plain.text.size(), 4096u) << path;
    EXPECT_EQ(plain.header("Content-Encoding"), "");
    EXPECT_EQ(plain.header("Vary"), "Accept-Encoding");
    for (int round = 0; round < 2; ++round) {  // built, then kept
      // Offers br as well, yet JSON comes back as gzip, unlike the interface's files.
      Reply gz = call("GET", path, token, nullptr, {{"Accept-Encoding", "gzip, br"}});
      ASSERT_EQ(gz.status, 200);
      EXPECT_EQ(gz.header("Content-Encoding"), "gzip") << path;
      EXPECT_EQ(gunzip(gz.text), plain.text) << path;
      EXPECT_LT(gz.text.size(), plain.text.size() / 3) << path;
      EXPECT_EQ(gz.header("Cache-Control"), "no-store");
    }
  }
  // Small answers and failures go out as they are.
  for (std::string path : {std::string("/api/auth/me"), std::string("/api/reviews/999999")}) {
    Reply r = call("GET", path, token, nullptr, {{"Accept-Encoding", "gzip"}});
    EXPECT_EQ(r.header("Content-Encoding"), "") << path;
    EXPECT_TRUE(r.body.is_object()) << path << ": " << r.text;
  }
  // An export is not kept, so it is compressed on the way out.
  Reply exported =
      call("GET", "/api/reviews/" + std::to_string(id) + "/export", token, nullptr, {{"Accept-Encoding", "gzip"}});
  EXPECT_EQ(exported.header("Content-Encoding"), "gzip");
  EXPECT_EQ(json::parse(gunzip(exported.text))["format"], "velmora-review");
}

}  // namespace
}  // namespace velmora::svc_test
