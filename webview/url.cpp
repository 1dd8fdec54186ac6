/*
 * Turns address text into a Url and writes one back as text. parse_url cleans the text, then moves
 * one position from left to right through scheme, authority, path, query and fragment, each part
 * ending where the next begins. parse_host reads the host as IPv6, as an opaque name or as a
 * domain, and a domain that ends in a number must then pass as IPv4. A part that breaks its rules
 * makes the whole parse return none. The helpers keep no state between calls.
 */
#include "url.hpp"

#include <array>
#include <cstddef>
#include <vector>

#include "utf8.hpp"

// Reads addresses the way the web view does (the WHATWG URL parser, without a
// base address), so that a host decision made here is the host WebKit loads.
// Where that reading needs tables we do not carry (international domain
// names), the address is refused rather than guessed.
namespace webview {

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Compared exactly, so the scheme must be in lower case already. These schemes require a host and
// read a backslash as a slash.
bool is_special(std::string_view scheme) {
  return scheme == "https" || scheme == "http" || scheme == "wss" || scheme == "ws" || scheme == "ftp";
}

std::optional<uint16_t> default_port(std::string_view scheme) {
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// The percent-encode sets of the URL standard. Every set holds the C0
// controls and every byte from 0x7F up, so UTF-8 is encoded byte by byte.
enum class EncodeSet { c0_control, fragment, query, special_query, path, userinfo };

// The percent sign is in none of the sets, so an existing "%20" passes through and is not turned
// into "%2520".
bool must_encode(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  auto in = [c](std::string_view chars) { return chars.find(static_cast<char>(c)) != std::string_view::npos; };
  switch (set) {
    case EncodeSet::c0_control:
      return false;
    case EncodeSet::fragment:
      return in(" \"<>`");
    case EncodeSet::query:
      return in(" \"#<>");
    case EncodeSet::special_query:
      return in(" \"#<>'");
    case EncodeSet::path:
      return in(" \"#<>?^`{}");
    case EncodeSet::userinfo:
      return in(" \"#<>?^`{}/:;=@[\\]|");
  }
  return true;
}

void append_encoded(std::string& out, char c, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  auto uc = static_cast<unsigned char>(c);
  if (!must_encode(uc, set)) {
    out += c;
    return;
  }
  out += '%';
  out += kHex[uc >> 4];
  out += kHex[uc & 15];
}

std::string encoded(std::string_view s, EncodeSet set) {
  std::string out;
  for (char c : s) append_encoded(out, c, set);
  return out;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

bool forbidden_host_char(char c) {
  switch (c) {
    case '\0': case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<': case '>':
    case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// A percent sign still here after decoding is refused: "a%2541" decodes once to "a%41" and is not
// decoded again.
bool forbidden_domain_char(char c) {
  auto uc = static_cast<unsigned char>(c);
  return forbidden_host_char(c) || uc < 0x20 || c == '%' || uc == 0x7F;
}

// Gives at least one part, so back() is valid on the result: "" gives one empty part, and "a."
// gives "a" and an empty one. The parts point into s, which must outlive them.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t dot = s.find('.', start);
    parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// One part of an IPv4 address: decimal, octal with a leading 0, or hex with
// 0x; none when it is not a number. Large values saturate above 2^32.
std::optional<uint64_t> ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  uint64_t value = 0;
  for (char c : s) {
    int digit = hex_value(c);
    if (digit < 0 || digit >= radix) return std::nullopt;
    value = value * radix + digit;
    // The cap keeps a long run of digits from wrapping round to a small number: 2^40 times 16
    // still fits in 64 bits, and 2^40 is above every limit parse_ipv4 tests.
    if (value > (uint64_t{1} << 40)) value = uint64_t{1} << 40;
  }
  return value;
}

bool ends_in_a_number(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<uint64_t> numbers;
  for (auto part : parts) {
    auto n = ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  // The last number fills all the bytes the others leave: a single number must be below 2^32, the
  // last of two below 2^24, the last of four below 256.
  if (numbers.back() >= (uint64_t{1} << (8 * (5 - numbers.size())))) return std::nullopt;
  uint64_t address = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return std::to_string((address >> 24) & 255) + "." + std::to_string((address >> 16) & 255) + "." +
         std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255);
}

std::optional<std::string> parse_ipv6(std::string_view s) {
  std::array<uint16_t, 8> pieces{};
  // index is the next piece to fill; compress is the index just after the "::" gap, or -1 while
  // none was seen.
  int index = 0, compress = -1;
  size_t p = 0;
  auto at = [&](size_t i) { return i < s.size() ? s[i] : '\0'; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++index;
  }
  while (p < s.size()) {
    if (index == 8) return std::nullopt;
    if (s[p] == ':') {
      // A piece takes its own ":" further down, so a colon found here is the second of "::". Only
      // one gap is allowed, since two would leave their lengths open. The skipped piece stays
      // zero.
      if (compress != -1) return std::nullopt;
      ++p;
      compress = ++index;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && p < s.size() && hex_value(s[p]) >= 0) {
      value = value * 16 + hex_value(s[p]);
      ++p, ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      // The digits were read as hex; go back and read them as decimal. The IPv4 part fills two
      // pieces, so index may be 6 at most.
      p -= length;
      if (index > 6) return std::nullopt;
      int numbers_seen = 0;
      while (p < s.size()) {
        int piece = -1;
        if (numbers_seen > 0) {
          if (s[p] == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (!is_digit(at(p))) return std::nullopt;
        while (is_digit(at(p))) {
          int n = s[p] - '0';
          if (piece == -1) {
            piece = n;
          } else if (piece == 0) {
            return std::nullopt;
          } else {
            piece = piece * 10 + n;
          }
          if (piece > 255) return std::nullopt;
          ++p;
        }
        pieces[index] = static_cast<uint16_t>(pieces[index] * 0x100 + piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++index;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      if (p >= s.size()) return std::nullopt;
    } else if (p < s.size()) {
      return std::nullopt;
    }
    pieces[index++] = static_cast<uint16_t>(value);
  }
  if (compress != -1) {
    // Moves the pieces after the gap to the end. "1::2" has pieces[2] = 2, compress 2 and index 3:
    // one swap puts the 2 in pieces[7] and leaves zero behind.
    int swaps = index - compress;
    index = 7;
    while (index != 0 && swaps > 0) {
      std::swap(pieces[index], pieces[compress + swaps - 1]);
      --index, --swaps;
    }
  } else if (index != 8) {
    return std::nullopt;
  }
  // The first longest run of two or more zero pieces is written as "::".
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (pieces[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && pieces[j] == 0) ++j;
    if (j - i > best_len) best = i, best_len = j - i;
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      // The piece before the run has already written one ":", so only a run at the start writes
      // both.
      out += i == 0 ? "::" : ":";
      i += best_len - 1;
      continue;
    }
    std::string piece;
    for (unsigned v = pieces[i];; v >>= 4) {
      piece.insert(piece.begin(), kHex[v & 15]);
      if (v < 16) break;
    }
    out += piece;
    if (i != 7) out += ':';
  }
  return out + "]";
}

std::optional<std::string> parse_host(std::string_view input, bool special) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return std::nullopt;
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (!special) {
    // Hosts of other schemes are opaque: kept as written, case and all.
    for (char c : input) {
      if (forbidden_host_char(c)) return std::nullopt;
    }
    return encoded(input, EncodeSet::c0_control);
  }
  // Decoded before the checks, so an escaped character is judged as itself: "a%2Fb" becomes "a/b"
  // and is refused.
  std::string domain = percent_decode(input);
  for (char c : domain) {
    // The web view maps non-ASCII names by the IDNA tables (full-width
    // letters, other dots, ignored characters): refused rather than guessed.
    if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
  }
  domain = ascii_lower(domain);
  if (domain.empty()) return std::nullopt;
  for (char c : domain) {
    if (forbidden_domain_char(c)) return std::nullopt;
  }
  for (auto label : split_dots(domain)) {
    // Punycode labels are checked against those tables too.
    if (label.starts_with("xn--")) return std::nullopt;
  }
  if (ends_in_a_number(domain)) return parse_ipv4(domain);
  return domain;
}

bool single_dot(std::string_view s) { return s == "." || ascii_lower(s) == "%2e"; }
bool double_dot(std::string_view s) {
  std::string l = ascii_lower(s);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// The path of a hierarchical address from its first segment to before "?"
// or "#": dot segments resolved, written back with a "/" before each segment.
std::string parse_path(std::string_view s, bool special) {
  std::vector<std::string> segments;
  std::string buffer;
  // Runs one step past the text so that the last segment is handled too. An empty text therefore
  // gives one empty segment, written "/".
  for (size_t i = 0;; ++i) {
    bool end = i >= s.size();
    bool slash = !end && (s[i] == '/' || (special && s[i] == '\\'));
    if (end || slash) {
      if (double_dot(buffer)) {
        // With nothing left to remove, ".." stays at the root. As the last segment it adds an
        // empty one to keep the closing slash: "a/b/.." gives "/a/".
        if (!segments.empty()) segments.pop_back();
        if (!slash) segments.emplace_back();
      } else if (single_dot(buffer)) {
        if (!slash) segments.emplace_back();
      } else {
        segments.push_back(buffer);
      }
      buffer.clear();
      if (end) break;
    } else {
      append_encoded(buffer, s[i], EncodeSet::path);
    }
  }
  std::string out;
  for (const auto& segment : segments) out += "/" + segment;
  return out;
}

}  // namespace

std::optional<Url> parse_url(std::string_view raw) {
  if (!is_utf8(raw)) return std::nullopt;
  auto c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!raw.empty() && c0_or_space(raw.front())) raw.remove_prefix(1);
  while (!raw.empty() && c0_or_space(raw.back())) raw.remove_suffix(1);
  std::string in;
  in.reserve(raw.size());
  // Removed anywhere, even inside the host. From here on positions and views refer to this copy,
  // not to raw.
  for (char c : raw) {
    if (c != '\t' && c != '\n' && c != '\r') in += c;
  }
  const size_t n = in.size();

  size_t p = 0;
  if (n == 0 || !is_alpha(in[0])) return std::nullopt;
  while (p < n && (is_alpha(in[p]) || is_digit(in[p]) || in[p] == '+' || in[p] == '-' || in[p] == '.')) ++p;
  if (p >= n || in[p] != ':') return std::nullopt;
  Url out;
  out.scheme = ascii_lower(std::string_view(in).substr(0, p));
  ++p;
  // File addresses have rules of their own (drive letters, no host); nothing
  // here needs them.
  if (out.scheme == "file") return std::nullopt;
  const bool special = is_special(out.scheme);
  auto is_slash = [&](char c) { return c == '/' || (special && c == '\\'); };

  bool authority = false;
  if (special) {
    // Any run of slashes and backslashes, or none, comes before the host.
    while (p < n && is_slash(in[p])) ++p;
    authority = true;
  } else if (in.compare(p, 2, "//") == 0) {
    p += 2;
    authority = true;
  }

  if (authority) {
    size_t end = in.find_first_of(special ? "/\\?#" : "/?#", p);
    if (end == std::string::npos) end = n;
    std::string_view rest = std::string_view(in).substr(p, end - p);
    // The user information ends at the last "@": the host comes after it.
    size_t at = rest.rfind('@');
    if (at != std::string_view::npos) {
      std::string_view userinfo = rest.substr(0, at);
      rest.remove_prefix(at + 1);
      if (rest.empty()) return std::nullopt;
      // The first ":" splits name and password, so "a:b:c" gives the password "b:c", stored as
      // "b%3Ac". An empty password drops its colon.
      size_t colon = userinfo.find(':');
      out.userinfo = encoded(userinfo.substr(0, colon), EncodeSet::userinfo);
      if (colon != std::string_view::npos) {
        std::string password = encoded(userinfo.substr(colon + 1), EncodeSet::userinfo);
        if (!password.empty()) out.userinfo += ":" + password;
      }
    }
    // The port starts at the first ":" outside brackets.
    size_t colon = std::string_view::npos;
    bool in_brackets = false;
    // In "[::1]:8080" the colons at 1 and 2 are skipped and the one at 5 starts the port.
    for (size_t i = 0; i < rest.size(); ++i) {
      if (rest[i] == ':' && !in_brackets) {
        colon = i;
        break;
      }
      if (rest[i] == '[') in_brackets = true;
      if (rest[i] == ']') in_brackets = false;
    }
    std::string_view host_text = rest.substr(0, colon);
    if (host_text.empty() && (special || colon != std::string_view::npos)) return std::nullopt;
    auto host = parse_host(host_text, special);
    if (!host) return std::nullopt;
    out.host = std::move(*host);
    if (colon != std::string_view::npos) {
      std::string_view digits = rest.substr(colon + 1);
      if (digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
      if (!digits.empty()) {
        uint32_t value = 0;
        for (char d : digits) {
          value = value * 10 + static_cast<uint32_t>(d - '0');
          // Tested at every digit, so value stays at 655359 or less and cannot overflow.
          if (value > 65535) return std::nullopt;
        }
        // Other schemes have no default, so the comparison is unequal and their port is kept.
        if (default_port(out.scheme) != value) out.port = static_cast<uint16_t>(value);
      }
    }
    p = end;
  }

  size_t path_end = in.find_first_of("?#", p);
  if (path_end == std::string::npos) path_end = n;
  std::string_view path_text = std::string_view(in).substr(p, path_end - p);
  if (special) {
    // parse_path writes a "/" before each segment, so the first one is taken off here; left in,
    // "/a" would come back as "//a".
    if (!path_text.empty() && is_slash(path_text.front())) path_text.remove_prefix(1);
    out.path = parse_path(path_text, true);
  } else if (authority || (!path_text.empty() && path_text.front() == '/')) {
    // Without text the path stays empty, where a web address would get "/". After an authority the
    // text can only start with "/", which is dropped here.
    if (!path_text.empty()) out.path = parse_path(path_text.substr(1), false);
  } else {
    out.path = encoded(path_text, EncodeSet::c0_control);
  }

  p = path_end;
  // A lone "?" gives an empty query, not none, and href writes the "?" back.
  if (p < n && in[p] == '?') {
    size_t query_end = in.find('#', p);
    if (query_end == std::string::npos) query_end = n;
    out.query = encoded(std::string_view(in).substr(p + 1, query_end - p - 1),
                        special ? EncodeSet::special_query : EncodeSet::query);
    p = query_end;
  }
  if (p < n && in[p] == '#') out.fragment = encoded(std::string_view(in).substr(p + 1), EncodeSet::fragment);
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
  } else if (path.starts_with("//")) {
    // "web:/.//a" parses to no host and the path "//a", and is written back in the same form.
    s += "/.";  // so that the path is not read back as a host
  }
  s += path;
  if (query) s += "?" + *query;
  if (fragment) s += "#" + *fragment;
  return s;
}

}  // namespace webview
