/*
 * Decides whether a command may be called, from the caller's window labels and the address of its
 * page. acl_allows looks the command up in the denied table and then in the granted one, and a
 * grant counts when its context and one of its label patterns fit. A command in neither table is
 * refused.
 */
#include "acl.hpp"

namespace webview {

// On a mismatch the last star swallows one more character and matching resumes after it. For "*ab"
// on "aab", the star first takes nothing, "b" fails against the second "a", the star then takes
// the first "a" and the rest fits.
bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative matcher with one back-track point: linear enough for labels.
  size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

namespace {

bool host_matches(std::string_view pattern, std::string_view host) {
  if (pattern.starts_with("*.")) {
    std::string_view suffix = pattern.substr(1);  // ".example.com"
    // The suffix keeps its dot, so "a.example.com" matches but "badexample.com" and "example.com"
    // itself do not.
    return host.size() > suffix.size() && host.ends_with(suffix);
  }
  return host == pattern;
}

bool context_matches(const CommandContext& context, const Caller& caller) {
  if (context.kind == CommandContext::Kind::local) return caller.local;
  if (caller.local || !caller.page) return false;
  // Only scheme and host are compared; port and path play no part.
  return caller.page->scheme == "https" && caller.page->host && host_matches(context.host, *caller.page->host);
}

bool any_glob(const std::vector<std::string>& patterns, std::string_view label) {
  for (const auto& p : patterns) {
    if (glob_match(p, label)) return true;
  }
  return false;
}

bool any_grant(const std::map<std::string, std::vector<CommandGrant>>& table, std::string_view command,
               const Caller& caller) {
  auto it = table.find(std::string(command));
  if (it == table.end()) return false;
  for (const auto& grant : it->second) {
    if (grant_matches(grant, caller)) return true;
  }
  return false;
}

}  // namespace

// One label match in either list is enough, but a grant with both lists empty matches nobody.
bool grant_matches(const CommandGrant& grant, const Caller& caller) {
  return context_matches(grant.context, caller) &&
         (any_glob(grant.webviews, caller.webview_label) || any_glob(grant.windows, caller.window_label));
}

bool acl_allows(const Permissions& permissions, std::string_view command, const Caller& caller) {
  // Denials come first, so a matching one wins over any number of grants.
  if (any_grant(permissions.denied, command, caller)) return false;
  return any_grant(permissions.granted, command, caller);
}

std::string acl_refusal(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

}  // namespace webview
