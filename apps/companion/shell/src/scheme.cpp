// The pages' own scheme: every request of the window for it is answered by the program's asset
// table (Config::serve), on the main thread.
#include <libsoup/soup.h>

#include <string>

#include "loop_probe.hpp"
#include "shell_state.hpp"
#include "window_parts.hpp"

namespace tdw::shell {

// Builds the whole answer before it returns, passing the body from string to GBytes to stream
// without copying it again.
void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  TDW_NOTE_WORK(work, "page request");
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  // With no serve function the page gets a plain 500 answer, so the request is still finished.
  AssetAnswer a = g_shell->config.serve ? g_shell->config.serve(uri) : AssetAnswer{500, "text/plain", "no pages", {}};
  // Moved to the heap because the stream may be read after this function returns; the GBytes frees
  // it with its last reference.
  auto* body = new std::string(std::move(a.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), +[](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  // The stream holds its own reference, so the bytes outlive this one.
  g_bytes_unref(bytes);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(a.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, a.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [k, v] : a.headers) soup_message_headers_append(headers, k.c_str(), v.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  // Drops only this function's references; the request keeps what it needs.
  g_object_unref(response);
  g_object_unref(stream);
}

}  // namespace tdw::shell
