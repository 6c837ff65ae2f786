// Request signing: what the store binding signs with version 2 and version 4,
// on the examples published for S3 and on values computed independently from
// the published rules (the Host signed is the one sent, with its port).
#include <gtest/gtest.h>

#include "json/json.h"
#include "kuvet/kuvet.h"
#include "kuvet/sigv4.h"

namespace {

const char empty[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// A binding signed with version 4 for a region, with version 2 without one.
kuvet bound(const std::string& url, const std::string& region) {
  return kuvet(json::parse("{\"kuvet_url\":\"" + url + "\",\"region\":" + (region.empty() ? "null" : "\"" + region + "\"") +
                           R"(,"aws_id":"AKIAIOSFODNN7EXAMPLE","aws_key":"wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"})"));
}

TEST(Sigv4, EncodingAndCanonicalForms) {
  EXPECT_EQ(sigv4::uri_encode("AZaz09-._~", true), "AZaz09-._~");
  EXPECT_EQ(sigv4::uri_encode("dir/sub file+(1)'!*~\xC3\xA9.txt", false), "dir/sub%20file%2B%281%29%27%21%2A~%C3%A9.txt");
  EXPECT_EQ(sigv4::uri_encode(std::string("a/b=c&d\0\x7F", 9), true), "a%2Fb%3Dc%26d%00%7F");
  EXPECT_EQ(sigv4::canonical_query({{"b", ""}, {"marker", "dir/a b+c"}, {"a", "2"}, {"a", "1"}}),
            "a=1&a=2&b=&marker=dir%2Fa%20b%2Bc");
  // Header values are trimmed, inner runs of blanks made one, repeated names joined.
  sigv4::pairs headers = {{"X-Amz-Meta-B", "  two   words  "}, {"x-amz-meta-a", "1"}, {"X-AMZ-META-A", "2"}};
  EXPECT_EQ(sigv4::canonical_request("GET", "/", "", headers, "h"),
            "GET\n/\n\nx-amz-meta-a:1,2\nx-amz-meta-b:two words\n\nx-amz-meta-a;x-amz-meta-b\nh");
}

TEST(KuvetSigning, VersionsTwoAndFour) {
  // The published example: a "+0000" date and a "/" in the key as it is; If-Match is not signed.
  kuvet store = bound("https://awsexamplebucket1.s3.us-west-1.amazonaws.com/", "");
  EXPECT_EQ(store.header_block("GET", "photos/puppy.jpg", "Tue, 27 Mar 2007 19:36:42 +0000", {{"If-Match", "\"e\""}}),
            "Date: Tue, 27 Mar 2007 19:36:42 +0000\r\n"
            "Authorization: AWS AKIAIOSFODNN7EXAMPLE:qgk2+6Sv9/oM7G3qLEjTH1a1l1g=\r\nIf-Match: \"e\"\r\n");
  // Content-Type and the x-amz- headers (the session token) are; a path-style URL names the bucket in its path.
  kuvet::query_params headers = {{"Content-Type", "text/plain"}, {"If-Match", "\"e\""}, {"x-amz-security-token", "t"}};
  EXPECT_EQ(bound("http://127.0.0.1:9000/photos/", "").string_to_sign("PUT", "D", store.encode_key("a/b c"), headers),
            "PUT\n\ntext/plain\nD\nx-amz-security-token:t\n/photos/a%2Fb%20c");
  // The payload of a file sent as it is read, and the headers every request signs.
  const char streamed[] = "UNSIGNED-PAYLOAD", basic[] = "host;x-amz-content-sha256;x-amz-date";
  const struct { const char *url, *region, *method, *key; kuvet::query_params query, headers;
                 const char *body, *payload, *signed_headers, *signature; } cases[] = {
      // The example published for S3: a ranged GET.
      {"https://examplebucket.s3.amazonaws.com/", "us-east-1", "GET", "test.txt", {}, {{"Range", "bytes=0-9"}}, "",
       empty, "host;range;x-amz-content-sha256;x-amz-date",
       "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41"},
      {"http://127.0.0.1:9000/examplebucket/", "us-east-1", "GET", "", {{"marker", "dir/a b"}}, {}, "", empty, basic,
       "6e4804bbcc22d8f63d1a3c6679ecd3d6f7742383e3ca07a72868571327eeddbd"},
      {"https://examplebucket.s3.amazonaws.com/", "eu-central-1", "PUT", "photos/my file.jpg", {}, {}, "", streamed,
       basic, "168f0b64a197b6c9e60f07b572fe94c816cbc4a38162b864f44babb72eaad9d0"},
      {"http://127.0.0.1:9000/examplebucket/", "auto", "PUT", ".manifest", {}, {}, "{\"a\":1}",
       "015abd7f5cc57a2dd94b7590f04ad8084273905ee33ec5cebeae62276a97f862", basic,
       "490c2613f6437873278f638bc1ad2c8242fde1edf15007ae35774cc815165676"},
      {"https://examplebucket.s3.amazonaws.com/", "us-east-1", "PUT", "k", {},
       {{"Content-Type", "text/plain"}, {"If-Match", "\"e\""}, {"x-amz-security-token", "tok"}}, "", streamed,
       "content-type;host;if-match;x-amz-content-sha256;x-amz-date;x-amz-security-token",
       "c4bf4090005e3692bca9e73bc959a5b5a1a3b2a64d8e7036a24f1384f0bed3c6"},
      {"http://127.0.0.1:9000/examplebucket/", "us-east-1", "POST", "big.bin", {{"uploadId", "7"}, {"partNumber", "2"}},
       {{"If-None-Match", "*"}}, "", streamed, "host;if-none-match;x-amz-content-sha256;x-amz-date",
       "65c0e9892f670c1e81edc40f120e8937281c65b148187f4bc76d712bdcee3b37"},
  };
  for (const auto& c : cases) {
    kuvet v4 = bound(c.url, c.region);
    std::string block = v4.sigv4_header_block(c.method, v4.encode_key(c.key), v4.query_text(c.query),
                                              1369353600, c.body, c.payload == streamed, c.headers);
    EXPECT_NE(block.find(std::string("\r\nx-amz-content-sha256: ") + c.payload + "\r\n"), std::string::npos) << block;
    std::string scope = std::string("AKIAIOSFODNN7EXAMPLE/20130524/") + c.region + "/s3/aws4_request";
    EXPECT_NE(block.find("\r\nAuthorization: AWS4-HMAC-SHA256 Credential=" + scope + ",SignedHeaders=" +
                         c.signed_headers + ",Signature=" + c.signature + "\r\n"), std::string::npos) << block;
  }
}

}  // namespace
