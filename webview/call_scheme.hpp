#pragma once
// The page API's byte carrier: a POST to
// "vmcall://localhost/invoke/<command>?<invoke key>" whose body is the raw
// bytes, read as a stream and handed to the dispatch as a raw body as they
// came. The answer is the response: status 200 with the answer's JSON text,
// else the failure text. Neither process keeps the bytes as a script value,
// which the message channel does for every fresh text. Internal to the layer.
#include <webkit2/webkit2.h>

namespace webview {

inline constexpr const char* kCallScheme = "vmcall";

// Registers the scheme on the context: secure (no mixed-content block from
// https pages) and open to cross-origin requests; the key, the calling
// document and the permission table decide what a request may do.
void register_call_scheme(WebKitWebContext* context);

}  // namespace webview
