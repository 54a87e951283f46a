// Reading API bodies, Status objects, base64, RFC 3339 and declared charsets.

#include <gtest/gtest.h>

#include "platform/http/http_client.hpp"
#include "platform/kube/encoding.hpp"
#include "platform/kube/kube_json.hpp"

using namespace veltra;
using namespace veltra::kube;

TEST(KubeJson, PodListKeepsOrderAndTheFieldsTheListingUses) {
    auto pods =
        parse_pod_list(R"({"kind":"PodList","apiVersion":"v1","metadata":{"resourceVersion":"7"},"items":[
      {"metadata":{"name":"web","namespace":"shop","creationTimestamp":"2024-05-01T10:00:00Z","labels":{"a":"b"}},
       "spec":{"initContainers":[{"name":"init"}],"containers":[{"name":"app","image":"x"},{"name":"side"}],
               "ephemeralContainers":[{"name":"debug"}]},
       "status":{"phase":"Running","podIP":"10.0.0.1"}},
      {"metadata":{"generateName":"job-","namespace":"shop"},"status":{}},
      {"metadata":null,"spec":{"containers":[]},"status":{"phase":null}}
    ]})");
    ASSERT_TRUE(pods) << pods.error().full();
    ASSERT_EQ(pods->size(), 3u);
    const PodItem& web = (*pods)[0];
    EXPECT_EQ(web.name, "web");
    EXPECT_EQ(web.namespace_, "shop");
    EXPECT_EQ(web.created_at,
              std::chrono::sys_days(std::chrono::year(2024) / 5 / 1) + std::chrono::hours(10));
    EXPECT_EQ(web.containers, (std::vector<std::string>{"app", "side"}));
    EXPECT_EQ(web.phase, "Running");
    EXPECT_EQ((*pods)[1].name, "job-");
    EXPECT_FALSE((*pods)[1].has_spec);
    EXPECT_TRUE((*pods)[1].containers.empty());
    EXPECT_FALSE((*pods)[1].phase);
    EXPECT_FALSE((*pods)[1].created_at);
    EXPECT_EQ((*pods)[2].name, "");
    EXPECT_TRUE((*pods)[2].has_spec);
    EXPECT_FALSE((*pods)[2].phase);

    auto one = parse_pod(R"({"kind":"Pod","metadata":{"name":"p1"},"status":{"phase":"Pending"}})");
    ASSERT_TRUE(one);
    EXPECT_EQ(one->phase, "Pending");
}

TEST(KubeJson, NamespaceListAndBadBodies) {
    auto ns = parse_namespace_list(
        R"({"kind":"NamespaceList","items":[{"metadata":{"name":"default"}},{"metadata":{"generateName":"tmp-"}},{}]})");
    ASSERT_TRUE(ns) << ns.error().full();
    ASSERT_EQ(ns->size(), 3u);
    EXPECT_EQ((*ns)[0].name, "default");
    EXPECT_EQ((*ns)[1].name, "tmp-");
    EXPECT_EQ((*ns)[2].name, "");
    auto empty = parse_namespace_list(R"({"kind":"NamespaceList","items":[]})");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());

    struct Case {
        const char* body;
        const char* message;
    } cases[] = {
        {"<html>oops</html>", "could not decode the PodList: "},
        {"", "could not decode the PodList: "},
        {R"({"items":[)", "could not decode the PodList: "},
        {"[1,2]", "could not decode the PodList: the body is not a JSON object"},
        {R"({"kind":"PodList"})", "could not decode the PodList: it has no items"},
        {R"({"items":{}})", "could not decode the PodList: items is not a list"},
        {R"({"items":[{"metadata":{"name":5}}]})",
         "could not decode the PodList: metadata.name is not a string"},
        {R"({"items":[{"spec":{"containers":[{"image":"x"}]}}]})",
         "could not decode the PodList: a container in spec.containers has no name"},
        {R"({"items":[{"metadata":{"creationTimestamp":"yesterday"}}]})",
         "could not decode the PodList: metadata.creationTimestamp is not an RFC 3339 time"},
        {R"({"items":[{"status":{"phase":3}}]})",
         "could not decode the PodList: status.phase is not a string"},
    };
    for (const auto& c : cases) {
        auto r = parse_pod_list(c.body);
        ASSERT_FALSE(r) << c.body;
        EXPECT_TRUE(r.error().message.starts_with(c.message)) << r.error().message;
    }
}

TEST(KubeJson, StatusObjectsAsTheApiServerSendsThem) {
    auto st = parse_api_status(
        R"({"kind":"Status","apiVersion":"v1","metadata":{},"status":"Failure","message":"pods \"p1\" not found","reason":"NotFound","details":{"name":"p1","kind":"pods"},"code":404})");
    ASSERT_TRUE(st);
    EXPECT_EQ(st->status, "Failure");
    EXPECT_EQ(st->code, 404);
    EXPECT_EQ(st->message, "pods \"p1\" not found");
    EXPECT_EQ(st->reason, "NotFound");
    EXPECT_TRUE(st->has_details);

    auto bare = parse_api_status("{}");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->code, 0);
    EXPECT_FALSE(bare->message);

    auto success = parse_api_status(R"({"status":"Success","code":200})");
    ASSERT_TRUE(success);
    EXPECT_EQ(success->status, "Success");

    auto positional = parse_api_status(R"(["Failure", 400, "bad", "BadRequest"])");
    ASSERT_TRUE(positional);
    EXPECT_EQ(positional->code, 400);
    EXPECT_EQ(positional->reason, "BadRequest");

    for (const char* not_status :
         {"2024-05-01T10:00:00.000000000Z {\"code\":500}",  // a log line with its timestamp
          R"({"code":70000})", R"({"code":-1})", R"({"code":"500"})", R"({"code":404.5})", R"({"message":1})",
          R"({"code":1,"code":2})", R"({"details":"x"})", R"({"details":{"retryAfterSeconds":"soon"}})",
          R"(["a",1,"m","r",{},"extra"])", "plain text", "42",
          // "status" names the outcome only
          R"({"status":"Pending","code":400})", R"({"status":"failure"})", R"({"status":""})",
          R"(["Maybe", 500])"}) {
        EXPECT_FALSE(parse_api_status(not_status)) << not_status;
    }
}

TEST(KubeEncoding, Base64AndRfc3339) {
    EXPECT_EQ(decode_base64("aGVsbG8=").value(), "hello");
    EXPECT_EQ(decode_base64("aGVs\nbG8h").value(), "hello!");
    EXPECT_EQ(decode_base64("").value(), "");
    EXPECT_EQ(encode_base64("hello!?"), "aGVsbG8hPw==");
    EXPECT_EQ(decode_base64(encode_base64(std::string("\0\xff\x10", 3))).value(),
              std::string("\0\xff\x10", 3));
    for (const char* bad : {"aGVsbG8", "aGVs*G8=", "aGVsbG8=x", "=abc", "a==="}) {
        auto r = decode_base64(bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_TRUE(r.error().message.starts_with("illegal base64 data at input byte ")) << r.error().message;
    }

    using namespace std::chrono;
    const TimePoint noon = sys_days(year(2024) / 5 / 1) + hours(12);
    EXPECT_EQ(parse_rfc3339("2024-05-01T12:00:00Z"), noon);
    EXPECT_EQ(parse_rfc3339("2024-05-01T12:00:00.123456789Z"), noon + nanoseconds(123456789));
    EXPECT_EQ(parse_rfc3339("2024-05-01T14:30:00.5+02:30"), noon + milliseconds(500));
    for (const char* bad : {"2024-05-01 12:00:00Z", "2024-02-30T00:00:00Z", "2024-05-01T12:00:00",
                            "2024-05-01T24:00:00Z", "2024-05-01T12:00:00.Z", "2024-05-01T12:00:00Zjunk"})
        EXPECT_FALSE(parse_rfc3339(bad)) << bad;
}

TEST(HttpCharset, DecodesByDeclaredCharset) {
    struct Case {
        std::string body, content_type, text;
    } cases[] = {
        {"caf\xC3\xA9", "text/plain; charset=utf-8", "caf\xC3\xA9"},
        {"caf\xC3\xA9", "text/plain", "caf\xC3\xA9"},
        {"caf\xE9", "text/plain; charset=ISO-8859-1", "caf\xC3\xA9"},
        {"caf\xE9", "text/plain;charset=\"latin1\"", "caf\xC3\xA9"},
        {"\x80 5", "text/plain; charset=windows-1252", "\xE2\x82\xAC 5"},
        {"caf\xE9", "text/plain; charset=x-unknown", "caf\xEF\xBF\xBD"},
        {"\xEF\xBB\xBFhi", "text/plain; charset=iso-8859-1", "hi"},  // a byte-order mark decides
        {std::string("h\0i\0", 4), "text/plain; charset=utf-16le", "hi"},
        {std::string("\xFE\xFF\0h\xD8\x3D\xDE\x00", 8), "", "h\xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(http::decode_text(c.body, c.content_type), c.text) << c.content_type;
}
