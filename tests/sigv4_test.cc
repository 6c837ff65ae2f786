// The signature version 4 signer against the examples published for S3
// (GET object with a Range header, PUT object, GET bucket), stage by stage.
#include "kuvet/sigv4.h"

#include <gtest/gtest.h>

#include "base/hex.h"
#include "base/sha256.h"

namespace {

const char access_id[] = "AKIAIOSFODNN7EXAMPLE";
const char secret[] = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
const char when[] = "20130524T000000Z";
const char host[] = "examplebucket.s3.amazonaws.com";
const char empty_hash[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

std::string example_scope() { return sigv4::scope("20130524", "us-east-1", "s3"); }

std::string example_signature(const std::string& canonical) {
  return sigv4::signature(sigv4::signing_key(secret, "20130524", "us-east-1", "s3"),
                          sigv4::string_to_sign(when, example_scope(), canonical));
}

TEST(Sigv4Example, GetObjectWithRange) {
  sigv4::pairs headers = {{"Host", host},
                          {"Range", "bytes=0-9"},
                          {"x-amz-content-sha256", empty_hash},
                          {"x-amz-date", when}};
  std::string canonical = sigv4::canonical_request(
      "GET", "/" + sigv4::uri_encode("test.txt", false), "", headers, empty_hash);
  EXPECT_EQ(canonical,
            "GET\n"
            "/test.txt\n"
            "\n"
            "host:examplebucket.s3.amazonaws.com\n"
            "range:bytes=0-9\n"
            "x-amz-content-sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\n"
            "x-amz-date:20130524T000000Z\n"
            "\n"
            "host;range;x-amz-content-sha256;x-amz-date\n"
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sigv4::string_to_sign(when, example_scope(), canonical),
            "AWS4-HMAC-SHA256\n"
            "20130524T000000Z\n"
            "20130524/us-east-1/s3/aws4_request\n"
            "7344ae5b7ee6c3e7e6b0fe0640412a37625d1fbfff95c48bbb2dc43964946972");
  std::string signature = example_signature(canonical);
  EXPECT_EQ(signature, "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41");
  EXPECT_EQ(sigv4::authorization(access_id, example_scope(), sigv4::signed_headers(headers),
                                 signature),
            "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request,"
            "SignedHeaders=host;range;x-amz-content-sha256;x-amz-date,"
            "Signature=f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41");
}

TEST(Sigv4Example, PutObject) {
  std::string payload = base::hex(base::sha256("Welcome to Amazon S3."));
  EXPECT_EQ(payload, "44ce7dd67c959e0d3524ffac1771dfbba87d2b6b4b4e99e42034a8b803f8b072");
  // Headers in the order the example sends them; the signer sorts them.
  sigv4::pairs headers = {{"Host", host},
                          {"Date", "Fri, 24 May 2013 00:00:00 GMT"},
                          {"x-amz-date", when},
                          {"x-amz-storage-class", "REDUCED_REDUNDANCY"},
                          {"x-amz-content-sha256", payload}};
  std::string canonical = sigv4::canonical_request(
      "PUT", "/" + sigv4::uri_encode("test$file.text", false), "", headers, payload);
  EXPECT_EQ(canonical,
            "PUT\n"
            "/test%24file.text\n"
            "\n"
            "date:Fri, 24 May 2013 00:00:00 GMT\n"
            "host:examplebucket.s3.amazonaws.com\n"
            "x-amz-content-sha256:44ce7dd67c959e0d3524ffac1771dfbba87d2b6b4b4e99e42034a8b803f8b072\n"
            "x-amz-date:20130524T000000Z\n"
            "x-amz-storage-class:REDUCED_REDUNDANCY\n"
            "\n"
            "date;host;x-amz-content-sha256;x-amz-date;x-amz-storage-class\n"
            "44ce7dd67c959e0d3524ffac1771dfbba87d2b6b4b4e99e42034a8b803f8b072");
  EXPECT_EQ(sigv4::string_to_sign(when, example_scope(), canonical),
            "AWS4-HMAC-SHA256\n"
            "20130524T000000Z\n"
            "20130524/us-east-1/s3/aws4_request\n"
            "9e0e90d9c76de8fa5b200d8c849cd5b8dc7a3be3951ddb7f6a76b4158342019d");
  EXPECT_EQ(example_signature(canonical),
            "98ad721746da40c64f1a55b78f14c238d841ea1380cd77a1b5971af0ece108bd");
}

TEST(Sigv4Example, GetBucketListing) {
  sigv4::pairs headers = {{"Host", host}, {"x-amz-date", when}, {"x-amz-content-sha256", empty_hash}};
  // Given out of order: the canonical query sorts the parameters.
  std::string query = sigv4::canonical_query({{"prefix", "J"}, {"max-keys", "2"}});
  EXPECT_EQ(query, "max-keys=2&prefix=J");
  std::string canonical = sigv4::canonical_request("GET", "/", query, headers, empty_hash);
  EXPECT_EQ(canonical,
            "GET\n"
            "/\n"
            "max-keys=2&prefix=J\n"
            "host:examplebucket.s3.amazonaws.com\n"
            "x-amz-content-sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\n"
            "x-amz-date:20130524T000000Z\n"
            "\n"
            "host;x-amz-content-sha256;x-amz-date\n"
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sigv4::string_to_sign(when, example_scope(), canonical),
            "AWS4-HMAC-SHA256\n"
            "20130524T000000Z\n"
            "20130524/us-east-1/s3/aws4_request\n"
            "df57d21db20da04d7fa30298dd4488ba3a2b47ca3a489c74750e0f1e7df1b9b7");
  EXPECT_EQ(example_signature(canonical),
            "34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7");
}

// The key derivation example published with the general signing rules.
TEST(Sigv4, SigningKeyDerivation) {
  EXPECT_EQ(base::hex(sigv4::signing_key("wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "20120215",
                                         "us-east-1", "iam")),
            "f4780e2d9f65fa895f9c67b32ce1baf0b0d8a43505a000a1a9e090d414db404d");
}

TEST(Sigv4, UriEncodeKeepsOnlyTheUnreservedBytes) {
  EXPECT_EQ(sigv4::uri_encode("AZaz09-._~", true), "AZaz09-._~");
  EXPECT_EQ(sigv4::uri_encode("dir/sub file+(1)'!*~\xC3\xA9.txt", false),
            "dir/sub%20file%2B%281%29%27%21%2A~%C3%A9.txt");
  EXPECT_EQ(sigv4::uri_encode("a/b=c&d", true), "a%2Fb%3Dc%26d");
  EXPECT_EQ(sigv4::uri_encode(std::string("\0\x7F", 2), false), "%00%7F");
  EXPECT_EQ(sigv4::uri_encode("", false), "");
}

TEST(Sigv4, CanonicalQueryEncodesNamesAndValues) {
  EXPECT_EQ(sigv4::canonical_query({}), "");
  EXPECT_EQ(sigv4::canonical_query({{"marker", "dir/a b+c"}}), "marker=dir%2Fa%20b%2Bc");
  EXPECT_EQ(sigv4::canonical_query({{"b", ""}, {"a", "2"}, {"a", "1"}}), "a=1&a=2&b=");
}

TEST(Sigv4, HeaderValuesAreTrimmedAndRepeatedNamesMerged) {
  sigv4::pairs headers = {{"X-Amz-Meta-B", "  two   words  "}, {"x-amz-meta-a", "1"},
                          {"X-AMZ-META-A", "2"}};
  EXPECT_EQ(sigv4::signed_headers(headers), "x-amz-meta-a;x-amz-meta-b");
  EXPECT_EQ(sigv4::canonical_request("GET", "/", "", headers, "h"),
            "GET\n/\n\nx-amz-meta-a:1,2\nx-amz-meta-b:two words\n\nx-amz-meta-a;x-amz-meta-b\nh");
}

TEST(Sigv4, AmzDateIsBasicIsoInUtc) {
  EXPECT_EQ(sigv4::amz_date(0), "19700101T000000Z");
  EXPECT_EQ(sigv4::amz_date(1369353600), "20130524T000000Z");
  EXPECT_EQ(sigv4::amz_date(1175024202), "20070327T193642Z");
}

}  // namespace
