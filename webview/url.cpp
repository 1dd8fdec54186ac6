#include "url.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include <cctype>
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

bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Brings an address into the strict grammar the way a browser reads it:
// outer blanks and inner tabs and line breaks go, a backslash before the
// query of a web address is a slash, and characters the grammar does not
// allow are percent-encoded. The host decision must agree with what the web
// view will load.
std::string prepare(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string in;
  for (char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') in += c;
  }
  size_t colon = in.find(':');
  std::string scheme = colon == std::string::npos ? "" : ascii_lower(in.substr(0, colon));
  bool special = is_special(scheme);
  size_t authority_begin = std::string::npos, authority_end = std::string::npos;
  if (colon != std::string::npos && in.compare(colon + 1, 2, "//") == 0) {
    authority_begin = colon + 3;
    authority_end = in.find_first_of(special ? "/\\?#" : "/?#", authority_begin);
    if (authority_end == std::string::npos) authority_end = in.size();
  }
  std::string out;
  bool in_query_or_fragment = false, seen_fragment = false;
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    auto uc = static_cast<unsigned char>(c);
    bool in_authority = i >= authority_begin && i < authority_end;
    if (c == '#') {
      if (seen_fragment) {
        out += "%23";
        continue;
      }
      seen_fragment = in_query_or_fragment = true;
    } else if (c == '?' && !in_authority) {
      in_query_or_fragment = true;
    }
    if (c == '\\' && special && !in_query_or_fragment) {
      out += '/';
      continue;
    }
    if (c == '%' && i + 2 < in.size() && is_hex(in[i + 1]) && is_hex(in[i + 2])) {
      out += c;
      continue;
    }
    bool allowed = uc > 0x20 && uc < 0x7f && std::string_view("\"<>\\^`{|}%").find(c) == std::string_view::npos &&
                   (in_authority || (c != '[' && c != ']'));
    if (allowed) {
      out += c;
    } else {
      out += '%';
      out += kHex[uc >> 4];
      out += kHex[uc & 15];
    }
  }
  return out;
}

}  // namespace

std::optional<Url> parse_url(std::string_view raw) {
  std::string text = prepare(raw);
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
