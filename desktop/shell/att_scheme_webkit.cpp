/*
 * Answers WebKit's requests for the "att" scheme from an AttachmentSource. on_request hands the
 * source the path, the Range header and the origin, together with a callback that may run on
 * another thread. The callback boxes the answer and passes it to the default main context, where
 * finish builds the response around the stream from body_stream. A counted reference to the
 * request travels along, so the request is still alive when its answer comes. In a build without
 * WebKit, registration does nothing.
 */
#include "desktop/shell/att_scheme_webkit.h"

#if PLUMWICK_HAVE_WEBKIT

#include <gio/gunixinputstream.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <vector>

#include "common/panic.h"

namespace plumwick::desktop::shell {

namespace {

struct SchemeData {
  AttachmentSource source;
  std::string origin;
};

// The body: a part that ends before the file does is at most 4 MiB and is
// read into memory; a part that runs to the end of the file (the whole
// file, a suffix range) is read from a stream of its own.
GInputStream* body_stream(const FileAnswer& a) {
  // An empty stream is a valid body, for instance for an answer without a file; nullptr stands for
  // a failed read, which finish reports as a request error.
  if (!a.file || a.length == 0) return g_memory_input_stream_new();
  // A descriptor stream reads on to the end of the file, so it suits only a part that ends there.
  // In a 10 MiB file, offset 9 MiB with length 1 MiB is streamed, while offset 0 with length 1 MiB
  // is read into memory.
  if (a.offset + a.length == a.file->size()) {
    // The stream closes the descriptor it is given (TRUE below), so it gets a duplicate and
    // OpenFile keeps its own.
    const int fd = ::dup(a.file->fd());
    if (fd >= 0 && ::lseek(fd, static_cast<off_t>(a.offset), SEEK_SET) >= 0)
      return g_unix_input_stream_new(fd, TRUE);
    if (fd >= 0) ::close(fd);
    return nullptr;
  }
  std::vector<char> bytes(static_cast<std::size_t>(a.length));
  auto got = a.file->read_at(a.offset, bytes.data(), bytes.size());
  if (!got || *got != bytes.size()) return nullptr;
  // g_bytes_new copies the data, so the vector may go when this function returns.
  GBytes* gb = g_bytes_new(bytes.data(), bytes.size());
  GInputStream* s = g_memory_input_stream_new_from_bytes(gb);
  g_bytes_unref(gb);
  return s;
}

void finish(WebKitURISchemeRequest* request, const FileAnswer& a) {
  GInputStream* stream = body_stream(a);
  if (!stream) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "attachment read failed");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(stream && a.file ? a.length : 0));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(a.status), nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : a.headers) {
    // The content type has its own setter in WebKit. The comparison is exact, so the source must
    // spell this name in lower case.
    if (name == "content-type")
      webkit_uri_scheme_response_set_content_type(response, value.c_str());
    else
      soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void on_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* scheme = static_cast<SchemeData*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::optional<std::string> range;
  if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request))
    if (const char* r = soup_message_headers_get_one(h, "Range")) range = std::string(r);
  // The request is answered after this handler may have returned, so it needs a reference of its
  // own. The shared_ptr lets the copyable callback carry it and drops it with the last copy.
  g_object_ref(request);
  auto held = std::shared_ptr<WebKitURISchemeRequest>(request, [](WebKitURISchemeRequest* r) { g_object_unref(r); });
  try {
    scheme->source(path ? path : "/", std::move(range), scheme->origin, [held](FileAnswer answer) {
      // The web view is answered on the main loop.
      auto* boxed = new std::pair<std::shared_ptr<WebKitURISchemeRequest>, FileAnswer>(held, std::move(answer));
      g_main_context_invoke_full(
          nullptr, G_PRIORITY_DEFAULT,
          [](gpointer p) -> gboolean {
            auto* item = static_cast<std::pair<std::shared_ptr<WebKitURISchemeRequest>, FileAnswer>*>(p);
            // An exception must not unwind through GLib's C frames.
            try {
              finish(item->first.get(), item->second);
            } catch (...) {
              record_panic(std::current_exception());
            }
            return G_SOURCE_REMOVE;
          },
          boxed,
          [](gpointer p) { delete static_cast<std::pair<std::shared_ptr<WebKitURISchemeRequest>, FileAnswer>*>(p); });
    });
  } catch (...) {
    record_panic(std::current_exception());
  }
}

}  // namespace

void register_att_scheme(WebKitWebContext* context, AttachmentSource source, std::string origin) {
  // With no source nothing is registered, so on_request can call its source without a check.
  if (!source) return;
  auto* data = new SchemeData{std::move(source), std::move(origin)};
  webkit_web_context_register_uri_scheme(context, "att", on_request, data,
                                         [](gpointer p) { delete static_cast<SchemeData*>(p); });
  // Reads through fetch() follow the answers' CORS headers (the interface's
  // origin only).
  webkit_security_manager_register_uri_scheme_as_cors_enabled(webkit_web_context_get_security_manager(context),
                                                                "att");
}

}  // namespace plumwick::desktop::shell

#else

namespace plumwick::desktop::shell {
void register_att_scheme(WebKitWebContext*, AttachmentSource, std::string) {}
}  // namespace plumwick::desktop::shell

#endif
