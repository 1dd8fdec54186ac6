#pragma once
// The page API's message channel of one window: decodes a page call,
// checks its invoke key, and hands it to the dispatch with a resolver that
// answers the page's promise. Internal to the layer.
#include <webkit2/webkit2.h>

namespace webview {

struct NativeWindow;

inline constexpr const char* kHandlerName = "__vm_ipc";

// Registers the handler on the window's content manager.
void connect_invoke_channel(NativeWindow& native);

}  // namespace webview
