#include "desktop/cmd_files/attachment_scheme.h"

#include <gtest/gtest.h>

#include <sstream>

#include "desktop/shell/byte_range.h"
#include "desktop/shell/loopback_server.h"
#include "desktop/tests/http_client.h"
#include "engine/repo/repo.h"
#include "desktop/tests/state_fixture.h"
#include "engine/repo/attachments.h"

namespace plumwick::desktop {
namespace attachment_scheme_test {

using shell::plan_range;
using shell::RangePlan;

TEST(ByteRange, EveryEdge) {
  struct Case {
    std::uint64_t size;
    std::optional<std::string_view> range;
    int status;
    std::uint64_t start, length;
  };
  const std::uint64_t ten = 10485760;
  const Case cases[] = {
      {ten, "bytes=0-", 206, 0, 4194304},             // an open end stops at 4 MiB
      {ten, "bytes=0-99", 206, 0, 100},
      {ten, "bytes=10485000-", 206, 10485000, 760},   // the window ends with the file
      {ten, "bytes=-20", 206, ten - 20, 20},          // suffix ranges are not capped
      {ten, "bytes=-9000000", 206, ten - 9000000, 9000000},
      {1000, "bytes=-500", 206, 500, 500},
      {1000, "bytes=-5000", 206, 0, 1000},
      {1000, "bytes=-0", 416, 0, 0},
      {1000, "bytes=-", 416, 0, 0},
      {1000, "bytes=", 416, 0, 0},
      {1000, "bytes=5-2", 416, 0, 0},
      {1000, "bytes=2000-", 416, 0, 0},
      {1000, "bytes=1000-", 416, 0, 0},
      {1000, "bytes=999-", 206, 999, 1},
      {1000, "bytes=100", 206, 100, 900},             // no "-": an open end
      {1000, "bytes=abc-10", 206, 0, 11},
      {1000, "bytes=0-1,5-6", 206, 0, 1000},          // "1,5-6" is no number
      {1000, "bytes=+5-+9", 206, 5, 5},
      {1000, "bytes=0-99999999999999999999", 206, 0, 1000},  // past 64 bits: no number
      {1000, "bytes=18446744073709551615-", 416, 0, 0},
      {1000, "Bytes=0-1", 200, 0, 1000},              // the unit is case-sensitive
      {1000, "items=0-1", 200, 0, 1000},
      {1000, std::nullopt, 200, 0, 1000},
      {0, std::nullopt, 200, 0, 0},
      {0, "bytes=0-", 416, 0, 0},
      {0, "bytes=-5", 416, 0, 0},
  };
  for (const Case& c : cases) {
    const RangePlan p = plan_range(c.size, c.range);
    const std::string label = std::string(c.range.value_or("(none)")) + " of " + std::to_string(c.size);
    EXPECT_EQ(p.status, c.status) << label;
    EXPECT_EQ(p.start, c.start) << label;
    EXPECT_EQ(p.length, c.length) << label;
    EXPECT_EQ(p.total, c.size) << label;
  }
  EXPECT_EQ(shell::content_range(plan_range(ten, "bytes=0-")), "bytes 0-4194303/10485760");
  EXPECT_EQ(shell::content_range(plan_range(1000, "bytes=-500")), "bytes 500-999/1000");
}

TEST(AttachmentAddress, PathsAndRanges) {
  auto a = parse_att_path("/acc/p%20g/x%2Fy/extra");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->account, "acc");
  EXPECT_EQ(a->page, "p g");
  EXPECT_EQ(a->att, "x/y");
  EXPECT_FALSE(parse_att_path("/acc/page"));
  EXPECT_FALSE(parse_att_path(""));
  EXPECT_FALSE(parse_att_path("///"));  // leading slashes go before the split
  auto empty = parse_att_path("/a//");   // empty segments count
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->page, "");
  EXPECT_EQ(empty->att, "");
  EXPECT_EQ(parse_att_path("/a/b/%FF%41")->att, "\xEF\xBF\xBD" "A");
  EXPECT_EQ(usable_range("bytes=0-\t1"), "bytes=0-\t1");
  EXPECT_FALSE(usable_range("bytes=\xC3\xA9"));
  EXPECT_FALSE(usable_range(std::nullopt));
}

TEST(AttachmentAddress, ActiveTypesAreDownloads) {
  for (std::string_view t : {"text/html", "TEXT/HTML; charset=utf-8", "image/svg+xml", "application/xhtml+xml",
                             "text/xml", "application/xml", "application/rss+xml", "text/javascript"})
    EXPECT_TRUE(is_active_type(t)) << t;
  for (std::string_view t : {"image/png", "audio/ogg", "application/pdf", "text/plain", ""})
    EXPECT_FALSE(is_active_type(t)) << t;
}

// No command runs through this sink: only /att/ is asked.
class NoCalls final : public shell::CallSink {
 public:
  bool call(const std::string&, std::string, shell::Reply&) override { return false; }
};

class AttachmentServe : public testing::OnePageTest {
 protected:
  void SetUp() override {
    OnePageTest::SetUp();
    shell::ServerOptions o;
    o.token = shell::make_token();
    o.attachments = attachment_source(*fx.st);
    token = o.token;
    server = std::move(*shell::LoopbackServer::start(std::move(o), sink));
    port = server->port();
  }
  std::string add(const std::string& name, const std::string& mime, const std::string& content) {
    std::istringstream in(content);
    auto repo = ws->repo().value();
    return repo::add_attachment(*repo, page, name, mime, in, std::nullopt, std::nullopt).value().first;
  }
  // Header names in lower case; bodies of any size.
  testing::HttpAnswer get(const std::string& target, std::map<std::string, std::string> headers = {}) {
    namespace http = testing::http;
    testing::net::io_context ioc;
    testing::beast::tcp_stream stream(ioc);
    stream.expires_after(std::chrono::seconds(10));
    stream.connect(testing::tcp::endpoint(testing::net::ip::make_address("127.0.0.1"), port));
    http::request<http::empty_body> req{http::verb::get, target, 11};
    req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    for (auto& [k, v] : headers) req.set(k, v);
    http::write(stream, req);
    testing::beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(boost::none);
    testing::beast::error_code ec;
    http::read(stream, buffer, parser, ec);
    testing::HttpAnswer a;
    if (ec) return a;
    a.status = static_cast<int>(parser.get().result_int());
    a.body = parser.get().body();
    for (auto& f : parser.get()) {
      std::string name(f.name_string());
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      a.headers[name] = std::string(f.value());
    }
    return a;
  }
  std::string at(const std::string& att, bool with_token = true) {
    return "/att/" + account + "/" + page + "/" + att + (with_token ? "?t=" + token : "");
  }

  NoCalls sink;
  std::string token;
  std::unique_ptr<shell::LoopbackServer> server;
  uint16_t port = 0;
};

TEST_F(AttachmentServe, StreamsRangesFromTheFile) {
  std::string content(10485760, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  const std::string id = add("clip.mp4", "video/mp4", content);

  auto whole = get(at(id));
  EXPECT_EQ(whole.status, 200);
  EXPECT_TRUE(whole.body == content) << whole.body.size();
  EXPECT_EQ(whole.headers["content-type"], "video/mp4");
  EXPECT_EQ(whole.headers["accept-ranges"], "bytes");
  EXPECT_EQ(whole.headers["cache-control"], "private, max-age=31536000, immutable");
  EXPECT_EQ(whole.headers["x-content-type-options"], "nosniff");
  EXPECT_EQ(whole.headers["access-control-allow-origin"], "http://127.0.0.1:" + std::to_string(port));
  EXPECT_NE(whole.headers["content-security-policy"].find("default-src 'none'"), std::string::npos);
  EXPECT_FALSE(whole.headers.contains("content-range"));
  EXPECT_FALSE(whole.headers.contains("content-disposition"));

  auto first = get(at(id), {{"Range", "bytes=0-"}});
  EXPECT_EQ(first.status, 206);
  EXPECT_TRUE(first.body == content.substr(0, 4194304)) << first.body.size();
  EXPECT_EQ(first.headers["content-range"], "bytes 0-4194303/10485760");

  auto tail = get(at(id), {{"Range", "bytes=-500"}});
  EXPECT_EQ(tail.status, 206);
  EXPECT_TRUE(tail.body == content.substr(content.size() - 500)) << tail.body.size();
  EXPECT_EQ(tail.headers["content-range"], "bytes 10485260-10485759/10485760");

  auto past = get(at(id), {{"Range", "bytes=20000000-"}});
  EXPECT_EQ(past.status, 416);
  EXPECT_EQ(past.body, "");
  EXPECT_FALSE(past.headers.contains("content-range"));
  EXPECT_EQ(past.headers["accept-ranges"], "bytes");
}

TEST_F(AttachmentServe, RefusesWhatItMustNotServe) {
  const std::string id = add("a.txt", "text/plain", "hello");
  EXPECT_EQ(get(at(id, false)).status, 403);                           // no token
  EXPECT_EQ(get(at(id, false) + "?t=" + std::string(64, '0')).status, 403);
  EXPECT_EQ(get(at(id), {{"Origin", "http://evil.example"}}).status, 403);
  EXPECT_EQ(get("/att/" + account + "/" + page + "?t=" + token).status, 400);  // two segments
  EXPECT_EQ(get("/att/nobody/" + page + "/" + id + "?t=" + token).status, 404);
  EXPECT_EQ(get(at("00000000-0000-0000-0000-000000000000")).status, 404);
  auto other = get("/att/" + account + "/" + ids::new_uuid() + "/" + id + "?t=" + token);  // the lookup is per page
  EXPECT_EQ(other.status, 404);
  EXPECT_EQ(other.headers["access-control-allow-origin"], "http://127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(other.headers["x-content-type-options"], "nosniff");

  // A file another device recorded but this one does not hold, without sync.
  {
    auto repo = ws->repo().value();
    ASSERT_TRUE(repo->edit(page, repo::EditOptions::on_page(), [&](Editor& e) {
      e.push_op(Path{"att", "11111111-1111-1111-1111-111111111111"},
                json::parse(R"({"name":"x","mime":"image/png","size":3,"sha256":")" + std::string(64, 'a') + "\"}")
                    .value());
    }));
  }
  EXPECT_EQ(get(at("11111111-1111-1111-1111-111111111111")).status, 404);
}

TEST_F(AttachmentServe, ActiveDocumentsAreDownloadsAndEmptyFilesAnswer) {
  const std::string html = add("page.html", "text/html", "<script>alert(1)</script>");
  auto a = get(at(html) + "&x=%2F");  // a query after the path is not part of it
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.headers["content-disposition"], "attachment");
  EXPECT_NE(a.headers["content-security-policy"].find("sandbox"), std::string::npos);

  const std::string empty = add("empty.bin", "", "");
  auto e = get(at(empty));
  EXPECT_EQ(e.status, 200);
  EXPECT_EQ(e.body, "");
  EXPECT_EQ(e.headers["content-type"], "application/octet-stream");
  EXPECT_EQ(get(at(empty), {{"Range", "bytes=0-"}}).status, 416);
  EXPECT_EQ(get(at(empty), {{"Range", "bytes=-1"}}).status, 416);
}

}  // namespace attachment_scheme_test
}  // namespace plumwick::desktop
