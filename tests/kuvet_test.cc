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

}  // namespace

TEST(KuvetConfig, NameIsTheFirstHostLabel) {
  EXPECT_EQ(bound("https://photos.s3.eu-central-1.amazonaws.com/").name, "photos");
  EXPECT_EQ(bound("http://kuvet.s3.localhost:4568/").name, "kuvet");
  EXPECT_EQ(bound("https://host/").name, "");
  EXPECT_EQ(bound("no-scheme.example/").name, "");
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

TEST(KuvetSigning, PublishedExampleSignature) {
  // The published example signs "+0000" dates and a literal "/" in the key;
  // the resource is whatever follows the bucket name.
  kuvet store = bound("https://awsexamplebucket1.s3.us-west-1.amazonaws.com/");
  std::string block =
      store.header_block("GET", "photos/puppy.jpg", "Tue, 27 Mar 2007 19:36:42 +0000", "");
  EXPECT_EQ(block,
            "Date: Tue, 27 Mar 2007 19:36:42 +0000\r\n"
            "Authorization: AWS AKIAIOSFODNN7EXAMPLE:qgk2+6Sv9/oM7G3qLEjTH1a1l1g=\r\n"
            "\r\n");
}

TEST(KuvetSigning, BodyCarriesItsLength) {
  kuvet store = bound("https://b.s3.example.com/", "ID", "secret");
  std::string block = store.header_block("PUT", ".manifest", "D", "{\"a\":1}");
  size_t head_end = block.find("\r\n\r\n");
  ASSERT_NE(head_end, std::string::npos);
  EXPECT_NE(block.find("\r\nContent-Length: 7\r\n"), std::string::npos);
  EXPECT_EQ(block.substr(head_end + 4), "{\"a\":1}");
  EXPECT_EQ(block.compare(0, 8, "Date: D\r"), 0);
}
