#include "url.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include <charconv>

namespace webview {

namespace {

std::string ascii_lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

std::optional<uint16_t> default_port(std::string_view scheme) {
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_special(std::string_view scheme) {
  return scheme == "https" || scheme == "http" || scheme == "wss" || scheme == "ws" || scheme == "ftp";
}

// Characters a browser refuses in a domain once percent-decoding is done.
bool valid_domain(std::string_view host) {
  if (host.empty()) return false;
  for (unsigned char c : host) {
    if (c <= 0x20 || c == 0x7f) return false;
    switch (c) {
      case '#': case '%': case '/': case ':': case '<': case '>': case '?': case '@':
      case '[': case '\\': case ']': case '^': case '|':
        return false;
      default:
        break;
    }
  }
  return true;
}

}  // namespace

std::optional<Url> parse_url(std::string_view text) {
  auto parsed = boost::urls::parse_uri(boost::core::string_view(text.data(), text.size()));
  if (!parsed) return std::nullopt;
  const boost::urls::url_view& u = *parsed;

  Url out;
  out.scheme = ascii_lower(std::string(u.scheme()));
  if (u.has_authority()) {
    switch (u.host_type()) {
      case boost::urls::host_type::name: {
        std::string name = ascii_lower(u.host_name());
        if (name.empty() && !is_special(out.scheme)) {
          out.host = std::string();
          break;
        }
        if (!valid_domain(name)) return std::nullopt;
        out.host = std::move(name);
        break;
      }
      case boost::urls::host_type::ipv4:
        out.host = std::string(u.encoded_host());
        break;
      case boost::urls::host_type::ipv6:
        out.host = ascii_lower(std::string(u.encoded_host()));
        break;
      default:
        return std::nullopt;
    }
    if (u.has_port()) {
      std::string_view digits(u.port().data(), u.port().size());
      if (!digits.empty()) {
        unsigned value = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (ec != std::errc() || end != digits.data() + digits.size() || value > 65535) return std::nullopt;
        if (default_port(out.scheme) != static_cast<uint16_t>(value)) out.port = static_cast<uint16_t>(value);
      }
    }
    if (u.has_userinfo()) out.userinfo = std::string(u.encoded_userinfo());
  } else if (is_special(out.scheme)) {
    return std::nullopt;
  }
  if (is_special(out.scheme) && out.host && out.host->empty()) return std::nullopt;
  out.path = std::string(u.encoded_path());
  if (is_special(out.scheme) && out.path.empty()) out.path = "/";
  if (u.has_query()) out.query = std::string(u.encoded_query());
  if (u.has_fragment()) out.fragment = std::string(u.encoded_fragment());
  return out;
}

std::optional<std::string> url_host(std::string_view text) {
  auto u = parse_url(text);
  if (!u) return std::nullopt;
  return u->host;
}

std::string Url::origin() const {
  std::string s = scheme + "://" + host.value_or("");
  if (port) s += ":" + std::to_string(*port);
  return s;
}

std::string Url::href() const {
  std::string s = scheme + ":";
  if (host) {
    s += "//";
    if (!userinfo.empty()) s += userinfo + "@";
    s += *host;
    if (port) s += ":" + std::to_string(*port);
  }
  s += path;
  if (query) s += "?" + *query;
  if (fragment) s += "#" + *fragment;
  return s;
}

}  // namespace webview
