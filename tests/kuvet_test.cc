// Request signing of the store binding.
#include "kuvet/kuvet.h"

#include <gtest/gtest.h>

#include "base/url_encode.h"
#include "json/json.h"

namespace {

kuvet bound(const std::string& url, const std::string& id = "AKIAIOSFODNN7EXAMPLE",
            const std::string& key = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY") {
  var config = var::object();
  config.set("kuvet_url", url);
  config.set("aws_id", id);
  config.set("aws_key", key);
  return kuvet(config);
}

kuvet bound_v4(const std::string& url, const std::string& region) {
  var config = json::parse("{\"aws_id\":\"AKIAIOSFODNN7EXAMPLE\","
                           "\"aws_key\":\"wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY\"}");
  config.set("kuvet_url", url);
  config.set("region", region);
  return kuvet(config);
}

const double example_time = 1369353600;  // 20130524T000000Z
const char empty_hash[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

}  // namespace

TEST(KuvetConfig, NameIsTheFirstHostLabel) {
  EXPECT_EQ(bound("https://photos.s3.eu-central-1.amazonaws.com/").name, "photos");
  EXPECT_EQ(bound("http://kuvet.s3.localhost:4568/").name, "kuvet");
  EXPECT_EQ(bound("https://host/").name, "");
  EXPECT_EQ(bound("no-scheme.example/").name, "");
}

TEST(KuvetConfig, PathStyleUrlNamesTheBucketInItsPath) {
  kuvet store = bound("http://127.0.0.1:9000/photos/");
  EXPECT_TRUE(store.path_style);
  EXPECT_EQ(store.name, "photos");
  EXPECT_EQ(store.url_path, "/photos/");
  EXPECT_EQ(bound("https://acc.r2.cloudflarestorage.com/photos").name, "photos");
  kuvet hosted = bound("https://photos.s3.eu-central-1.amazonaws.com/");
  EXPECT_FALSE(hosted.path_style);
  EXPECT_EQ(hosted.url_path, "/");
}

TEST(KuvetConfig, OnlyAStringRegionSelectsVersionFour) {
  EXPECT_EQ(bound_v4("https://b.s3.example/", "eu-central-1").region, "eu-central-1");
  EXPECT_EQ(bound("https://b.s3.example/").region, "");
  kuvet numbered(json::parse("{\"kuvet_url\":\"https://b.s3.example/\",\"region\":5}"));
  EXPECT_EQ(numbered.region, "");
}

TEST(KuvetConfig, MissingMembersReadAsNull) {
  kuvet store(json::parse("{\"kuvet_url\":\"https://b.s3.example/\"}"));
  EXPECT_EQ(store.url, "https://b.s3.example/");
  EXPECT_EQ(store.aws_id, "null");
  EXPECT_EQ(store.aws_key, "null");
  kuvet empty{var()};
  EXPECT_EQ(empty.url, "null");
  EXPECT_EQ(empty.name, "");
}

TEST(KuvetSigning, DateTextIsTheHttpDate) {
  EXPECT_EQ(kuvet::date_text(0), "Thu, 01 Jan 1970 00:00:00 GMT");
  EXPECT_EQ(kuvet::date_text(1175024202), "Tue, 27 Mar 2007 19:36:42 GMT");
}

TEST(KuvetSigning, StringToSignNamesTheEncodedResource) {
  kuvet store = bound("https://photos.s3.example.com/");
  EXPECT_EQ(store.string_to_sign("PUT", "Tue, 27 Mar 2007 19:36:42 GMT", base::url_encode("a/b c", true)),
            "PUT\n\n\nTue, 27 Mar 2007 19:36:42 GMT\n/photos/a%2Fb%20c");
  EXPECT_EQ(store.string_to_sign("GET", "D", ""), "GET\n\n\nD\n/photos/");
}

TEST(KuvetSigning, PathStyleResourceIsTheUrlPath) {
  kuvet store = bound("http://127.0.0.1:9000/photos/");
  EXPECT_EQ(store.string_to_sign("PUT", "D", store.encode_key("a/b c")), "PUT\n\n\nD\n/photos/a%2Fb%20c");
  EXPECT_EQ(store.string_to_sign("GET", "D", ""), "GET\n\n\nD\n/photos/");
}

TEST(KuvetSigning, KeysAndQueriesAreEncodedForTheScheme) {
  kuvet v2 = bound("https://photos.s3.example.com/");
  kuvet v4 = bound_v4("https://photos.s3.example.com/", "us-east-1");
  EXPECT_EQ(v2.encode_key("dir/a b(1)!.txt"), "dir%2Fa%20b(1)!.txt");
  EXPECT_EQ(v4.encode_key("dir/a b(1)!.txt"), "dir/a%20b%281%29%21.txt");
  kuvet::query_params marker = {{"marker", "dir/it's"}};
  EXPECT_EQ(v2.query_text(marker), "marker=dir%2Fit's");
  EXPECT_EQ(v4.query_text(marker), "marker=dir%2Fit%27s");
  EXPECT_EQ(v4.query_text({}), "");
}

// Expected signatures computed independently from the published rules (the
// Host signed is the one sent: with the port when it is not the default).
TEST(KuvetSigv4, VirtualHostedGet) {
  kuvet store = bound_v4("https://examplebucket.s3.amazonaws.com/", "us-east-1");
  EXPECT_EQ(store.sigv4_header_block("GET", "test.txt", "", example_time, "", false),
            std::string("x-amz-date: 20130524T000000Z\r\n"
                        "x-amz-content-sha256: ") + empty_hash + "\r\n"
            "Authorization: AWS4-HMAC-SHA256 "
            "Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request,"
            "SignedHeaders=host;x-amz-content-sha256;x-amz-date,"
            "Signature=df548e2ce037944d03f3e68682813b093763996d597cf890ca3d9037fd231eb4\r\n");
}

TEST(KuvetSigv4, PathStyleListingSignsTheBucketPathAndMarker) {
  kuvet store = bound_v4("http://127.0.0.1:9000/examplebucket/", "us-east-1");
  std::string query = store.query_text({{"marker", "dir/a b"}});
  std::string block = store.sigv4_header_block("GET", "", query, example_time, "", false);
  EXPECT_NE(block.find(",Signature=6e4804bbcc22d8f63d1a3c6679ecd3d6f7742383e3ca07a72868571327eeddbd\r\n"),
            std::string::npos)
      << block;
}

TEST(KuvetSigv4, StreamedUploadIsUnsigned) {
  kuvet store = bound_v4("https://examplebucket.s3.amazonaws.com/", "eu-central-1");
  std::string block = store.sigv4_header_block("PUT", store.encode_key("photos/my file.jpg"), "",
                                               example_time, "", true);
  EXPECT_NE(block.find("\r\nx-amz-content-sha256: UNSIGNED-PAYLOAD\r\n"), std::string::npos);
  EXPECT_NE(block.find("/20130524/eu-central-1/s3/aws4_request,"), std::string::npos);
  EXPECT_NE(block.find(",Signature=168f0b64a197b6c9e60f07b572fe94c816cbc4a38162b864f44babb72eaad9d0\r\n"),
            std::string::npos)
      << block;
  EXPECT_EQ(block.find("Content-Length"), std::string::npos);
}

TEST(KuvetSigv4, BodyIsHashed) {
  kuvet store = bound_v4("http://127.0.0.1:9000/examplebucket/", "auto");
  std::string block = store.sigv4_header_block("PUT", ".manifest", "", example_time, "{\"a\":1}", false);
  EXPECT_NE(block.find("\r\nx-amz-content-sha256: "
                       "015abd7f5cc57a2dd94b7590f04ad8084273905ee33ec5cebeae62276a97f862\r\n"),
            std::string::npos);
  EXPECT_NE(block.find(",Signature=490c2613f6437873278f638bc1ad2c8242fde1edf15007ae35774cc815165676\r\n"),
            std::string::npos)
      << block;
}

TEST(KuvetSigning, PublishedExampleSignature) {
  // The published example signs "+0000" dates and a literal "/" in the key;
  // the resource is whatever follows the bucket name.
  kuvet store = bound("https://awsexamplebucket1.s3.us-west-1.amazonaws.com/");
  std::string block =
      store.header_block("GET", "photos/puppy.jpg", "Tue, 27 Mar 2007 19:36:42 +0000");
  EXPECT_EQ(block,
            "Date: Tue, 27 Mar 2007 19:36:42 +0000\r\n"
            "Authorization: AWS AKIAIOSFODNN7EXAMPLE:qgk2+6Sv9/oM7G3qLEjTH1a1l1g=\r\n");
}
