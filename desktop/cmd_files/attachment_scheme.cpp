/*
 * Turns an "att" path into one file answer. The path is split into account, page and attachment on
 * the caller's thread, and a path that cannot be split is answered there at once. Otherwise a
 * runtime task locates the attachment, which may mean a download, and a second, blocking task
 * opens the file and fills in status, headers and byte range. Both tasks answer through one shared
 * `OnceDone`, so the shell gets its answer even when a task throws halfway.
 */
#include "desktop/cmd_files/attachment_scheme.h"

#include <atomic>
#include <memory>

#include "desktop/base/runtime.h"
#include "desktop/cmd_files/attachment_lookup.h"
#include "desktop/cmd_files/lossy_utf8.h"
#include "desktop/state/app_state.h"

namespace plumwick::desktop {

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// An escape is decoded only when two hex digits follow; otherwise the "%" is kept, so "%41" gives
// "A" while "100%" and "%4" pass unchanged. UTF-8 is repaired last, on the finished bytes, because
// one character may span several escapes, as in "%C3%A9".
std::string decode_segment(std::string_view s) {
  std::string bytes;
  bytes.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex_digit(s[i + 1]) >= 0 && hex_digit(s[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_digit(s[i + 1]) * 16 + hex_digit(s[i + 2]));
      i += 2;
    } else {
      bytes += s[i];
    }
  }
  return lossy_utf8(bytes);
}

constexpr std::string_view kPolicy = "default-src 'none'; sandbox";

// Answers 500 when the work ends without an answer (a task that threw).
class OnceDone {
 public:
  OnceDone(shell::FileAnswerDone done, std::string origin) : done_(std::move(done)), origin_(std::move(origin)) {}
  // Runs when the last task holding the shared pointer lets go. The atomic exchange lets the first
  // answer win, whichever thread it comes from, so this does nothing after a normal answer.
  ~OnceDone() {
    if (!answered_.exchange(true)) done_(status_answer(500, origin_));
  }
  void operator()(shell::FileAnswer answer) {
    if (!answered_.exchange(true)) done_(std::move(answer));
  }
  const std::string& origin() const { return origin_; }

 private:
  shell::FileAnswerDone done_;
  std::string origin_;
  std::atomic<bool> answered_{false};
};

}  // namespace

// Splits before decoding, so an encoded slash stays inside its segment: "a/b%2Fc/d" gives "a",
// "b/c" and "d". Text after a third separator is ignored, and a segment may be empty: "a/b/"
// yields an empty `att`.
std::optional<AttAddress> parse_att_path(std::string_view path) {
  while (path.starts_with('/')) path.remove_prefix(1);
  std::vector<std::string> segments;
  while (segments.size() < 3) {
    const auto slash = path.find('/');
    segments.push_back(decode_segment(path.substr(0, slash)));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  if (segments.size() < 3) return std::nullopt;
  return AttAddress{std::move(segments[0]), std::move(segments[1]), std::move(segments[2])};
}

// A value with other bytes is dropped rather than answered with an error; the request then goes on
// as if it had no "Range" at all.
std::optional<std::string> usable_range(std::optional<std::string_view> raw) {
  if (!raw) return std::nullopt;
  for (char c : *raw)
    if (!(c == '\t' || (c >= 0x20 && c <= 0x7E))) return std::nullopt;
  return std::string(*raw);
}

bool is_active_type(std::string_view mime) {
  std::string m;
  // Parameters, blanks and case are removed before comparing: "Text/HTML; charset=utf-8" is
  // compared as "text/html".
  for (char c : mime.substr(0, mime.find(';'))) {
    if (c == ' ' || c == '\t') continue;
    m += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return m == "text/html" || m == "application/xhtml+xml" || m == "text/xml" || m == "application/xml" ||
         m == "image/svg+xml" || m.ends_with("+xml") || m == "text/xsl" || m == "application/xslt+xml" ||
         m.find("javascript") != std::string::npos || m == "text/ecmascript";
}

std::vector<std::pair<std::string, std::string>> attachment_headers(std::string_view mime,
                                                                     const shell::RangePlan& plan,
                                                                     std::string_view origin) {
  std::vector<std::pair<std::string, std::string>> h;
  h.emplace_back("content-type", mime.empty() ? "application/octet-stream" : std::string(mime));
  h.emplace_back("accept-ranges", "bytes");
  // 31,536,000 seconds is 365 days. A browser reuses the answer that long without asking again, so
  // the bytes behind an address must not change.
  h.emplace_back("cache-control", "private, max-age=31536000, immutable");
  h.emplace_back("access-control-allow-origin", std::string(origin));
  h.emplace_back("vary", "Origin");
  h.emplace_back("x-content-type-options", "nosniff");
  h.emplace_back("content-security-policy", std::string(kPolicy));
  if (is_active_type(mime)) h.emplace_back("content-disposition", "attachment");
  if (plan.status == 206) h.emplace_back("content-range", shell::content_range(plan));
  return h;
}

shell::FileAnswer status_answer(int status, std::string_view origin) {
  shell::FileAnswer a;
  a.status = status;
  a.headers.emplace_back("access-control-allow-origin", std::string(origin));
  a.headers.emplace_back("vary", "Origin");
  a.headers.emplace_back("x-content-type-options", "nosniff");
  a.headers.emplace_back("content-security-policy", std::string(kPolicy));
  return a;
}

void serve_attachment(AppState& st, std::string_view path, std::optional<std::string> range, std::string origin,
                      shell::FileAnswerDone done) {
  auto address = parse_att_path(path);
  if (!address) return done(status_answer(400, origin));
  // Takes over `done` and `origin`, so the 400 above has to come first. It is shared because both
  // tasks need the same answered flag.
  auto answer = std::make_shared<OnceDone>(std::move(done), std::move(origin));
  st.runtime().spawn([&st, address = std::move(*address), range = std::move(range), answer]() mutable {
    auto ws = st.account(address.account);
    if (!ws) return (*answer)(status_answer(404, answer->origin()));
    auto found = locate_attachment(**ws, address.page, address.att);
    // Each lookup error ends here as a 404, a failed download included.
    if (!found) return (*answer)(status_answer(404, answer->origin()));
    st.runtime().spawn_blocking([found = std::move(*found), range = std::move(range), answer] {
      auto file = shell::OpenFile::open(found.file.string());
      if (!file) return (*answer)(status_answer(500, answer->origin()));
      const shell::RangePlan plan = shell::plan_range((*file)->size(), range);
      shell::FileAnswer a;
      a.status = plan.status;
      a.headers = attachment_headers(found.mime, plan, answer->origin());
      // With nothing to send, the status and headers go out alone and no file is attached.
      if (plan.length > 0) {
        a.file = std::move(*file);
        a.offset = plan.start;
        a.length = plan.length;
      }
      (*answer)(std::move(a));
    });
  });
}

shell::AttachmentSource attachment_source(AppState& st) {
  return [&st](std::string_view path, std::optional<std::string> range, std::string origin,
               shell::FileAnswerDone done) {
    serve_attachment(st, path, usable_range(range), std::move(origin), std::move(done));
  };
}

}  // namespace plumwick::desktop
