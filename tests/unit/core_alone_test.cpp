// Linked with the layer's core library alone: whatever the core's calls and
// the context need must be in the core, not in the WebKit side.
#include <gtest/gtest.h>

#include <future>

#include "context.hpp"
#include "invoke.hpp"

namespace {

TEST(CoreAlone, RunsACommandTaskAndCarriesThePageScript) {
  auto promise = std::make_shared<std::promise<std::string>>();
  auto answer = promise->get_future();
  webview::Invoke invoke{"t", {}, nullptr, webview::AppHandle{},
                         webview::Resolver("t", [promise](bool, std::string text) { promise->set_value(text); })};
  webview::spawn_command_task(std::move(invoke), [](webview::Invoke& i) { i.resolver.resolve(webview::Json(1)); });
  EXPECT_EQ(answer.get(), "1");
  EXPECT_NE(webview::page_api_script().find("__VM_INVOKE_KEY__"), std::string::npos);
}

}  // namespace
