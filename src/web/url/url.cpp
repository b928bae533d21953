/*
 * Turns URL text into the components of a Url and keeps the serialized form in step with them.
 * Url::parse starts Parser::run with no state override and serializes the result on success. Most
 * setters enter the same state machine at the state of their component, through apply_setter,
 * which serializes afterwards; the username and password setters encode their value directly.
 * Since href_ is a cache of the components, and both operator== and apply_setter compare it, a
 * change to a component must be followed by serialize() before the URL is read again.
 */
#include "web/url/url.hpp"

#include <cstddef>

#include "tavro/text.hpp"
#include "web/url/host.hpp"

namespace tavro_mox::web::url {
namespace {

// The parser reads bytes as ints (0 to 255, or kEof); the byte rules take them as chars.
bool is_alpha(int c) {
  // The cast turns kEof (-1) into byte 0xff, which is not ASCII, so end of input counts as neither
  // letter nor digit and needs no test of its own.
  return tavro::text::is_ascii_alpha(static_cast<char>(c));
}
bool is_digit(int c) {
  return tavro::text::is_ascii_digit(static_cast<char>(c));
}
char lower(int c) {
  return tavro::text::ascii_lower(static_cast<char>(c));
}

// The default port of a special scheme, -1 for "file" (special, without a port), and
// Url::kNotSpecial (-2) for every other scheme.
std::int32_t special_default_port(std::string_view scheme) {
  // Switching on the length first means a scheme is compared with at most two candidates. Only
  // lower-case names match, so callers pass schemes already lowered by the parser.
  switch (scheme.size()) {
    case 2:
      if (scheme == "ws") return 80;
      break;
    case 3:
      if (scheme == "wss") return 443;
      if (scheme == "ftp") return 21;
      break;
    case 4:
      if (scheme == "http") return 80;
      if (scheme == "file") return -1;
      break;
    case 5:
      if (scheme == "https") return 443;
      break;
  }
  return -2;
}

// Accepts both "C:" and "C|". The normalized form below takes only the colon, which is what the
// path state writes into a file path.
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0]))
         && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
  return is_windows_drive_letter(s) && s[1] == ':';
}
bool starts_with_windows_drive_letter(std::string_view s) {
  // The two bytes must be the whole segment: "C:", "C|/x" and "C:?q" match, while "C:x" does not.
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool is_dot_2e(std::string_view s) {  // "%2e" in any case
  // The path encode set leaves "%" alone, so a "%2e" in the input reaches the path state's buffer
  // unchanged and can be recognized there.
  return s.size() == 3 && s[0] == '%' && s[1] == '2' && (s[2] == 'e' || s[2] == 'E');
}
bool is_single_dot(std::string_view s) {
  return s == "." || is_dot_2e(s);
}
bool is_double_dot(std::string_view s) {
  // The length selects the possible spellings: ".." has 2 bytes, ".%2e" and "%2e." have 4, and
  // "%2e%2e" has 6.
  switch (s.size()) {
    case 2:
      return s == "..";
    case 4:
      return (s[0] == '.' && is_dot_2e(s.substr(1))) || (is_dot_2e(s.substr(0, 3)) && s[3] == '.');
    case 6:
      return is_dot_2e(s.substr(0, 3)) && is_dot_2e(s.substr(3));
    default:
      return false;
  }
}

// The first segment of a path held as "/seg/seg", or "" when the path is empty.
std::string_view first_segment(std::string_view path) {
  if (path.empty()) return {};
  // Drops the leading slash, so "/C:/dir" gives "C:". Without a second slash, find returns npos
  // and substr keeps all that is left.
  path.remove_prefix(1);
  return path.substr(0, path.find('/'));
}

}  // namespace

// Setters start at scheme_start, host, hostname, port, path_start, query or fragment; the other
// states are reached only by transitions.
enum class State : std::uint8_t {
  scheme_start,
  scheme,
  no_scheme,
  special_relative_or_authority,
  path_or_authority,
  relative,
  relative_slash,
  special_authority_slashes,
  special_authority_ignore_slashes,
  authority,
  host,
  hostname,
  port,
  file,
  file_slash,
  file_host,
  path_start,
  path,
  opaque_path,
  query,
  fragment,
};

// `unchanged` is returned only under a state override, when a setter's value is refused without
// being malformed. Url::parse therefore meets just ok and failure, and apply_setter treats the two
// refusals alike.
enum class Outcome : std::uint8_t { ok, failure, unchanged };

// The basic URL parser: a state machine over the bytes of the input. UTF-8 text is handled byte
// by byte, which gives the same result as the standard's code points because every non-ASCII
// byte is percent-encoded wherever it ends up (hosts are decoded as UTF-8 before UTS #46).
struct Parser {
  // Writes into `url` as it goes and does not roll back, so components set before a failure stay
  // set. Url::parse discards such a URL, while apply_setter keeps it. `base` may be null; the
  // setters always pass null.
  static Outcome run(std::string_view input, const Url* base, Url& url,
                     std::optional<State> state_override);
  static bool apply_setter(Url& url, std::string_view value, State state);

  static bool includes_credentials(const Url& url) {
    return !url.username_.empty() || !url.password_.empty();
  }

  // Removes the last segment: "/a/b" becomes "/a", and "/a" becomes "". An empty path stays empty.
  static void shorten_path(Url& url) {
    std::string& path = url.path_;
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return;
    // A slash at index 0 means a single segment is left. If that is the drive of a file URL it
    // stays, so ".." cannot climb above "/C:".
    if (slash == 0 && url.scheme_ == "file"
        && is_normalized_windows_drive_letter(std::string_view(path).substr(1))) {
      return;
    }
    path.resize(slash);
  }

  // Copies all five authority fields together, since host_ has meaning only along with host_kind_.
  // The scheme is not included; the relative state sets it beforehand.
  static void copy_authority(Url& url, const Url& base) {
    url.username_ = base.username_;
    url.password_ = base.password_;
    url.host_ = base.host_;
    url.host_kind_ = base.host_kind_;
    url.port_ = base.port_;
  }

  static void set_host(Url& url, ParsedHost&& host) {
    url.host_kind_ = host.kind;
    url.host_ = std::move(host.text);
  }
};

Outcome Parser::run(std::string_view input, const Url* base, Url& url,
                    std::optional<State> state_override) {
  // Only whole URLs are trimmed; a setter's value keeps its outer spaces. The cast to unsigned
  // char keeps bytes from 0x80 up from comparing as negative and being trimmed too.
  if (!state_override) {
    while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) {
      input.remove_prefix(1);
    }
    while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) {
      input.remove_suffix(1);
    }
  }
  // Declared outside the block because `input` becomes a view of it and is read until the end of
  // the function.
  std::string without_tabs;
  if (input.find_first_of("\t\n\r") != std::string_view::npos) {
    without_tabs.reserve(input.size());
    for (const char ch : input) {
      if (ch != '\t' && ch != '\n' && ch != '\r') without_tabs += ch;
    }
    input = without_tabs;
  }

  constexpr int kEof = -1;
  // Under an override, the states stop at the end of their component instead of moving on, and "?"
  // and "#" no longer end a path.
  const bool has_override = state_override.has_value();
  State state = state_override.value_or(State::scheme_start);
  std::string buffer;
  bool at_sign_seen = false;
  bool inside_brackets = false;
  bool password_token_seen = false;
  // Signed, like `p`, because a step may set p to -1 so that the increment at the loop's end lands
  // on the first byte.
  const auto n = static_cast<std::ptrdiff_t>(input.size());
  std::ptrdiff_t p = 0;
  const auto next_is = [&](char ch) { return p + 1 < n && input[p + 1] == ch; };
  const auto rest = [&] { return input.substr(static_cast<std::size_t>(p)); };

  for (;;) {
    // Going through unsigned char keeps byte 0xff apart from kEof, which is -1.
    const int c = p < n ? static_cast<unsigned char>(input[p]) : kEof;
    switch (state) {
      case State::scheme_start:
        if (is_alpha(c)) {
          buffer += lower(c);
          state = State::scheme;
        } else if (!has_override) {
          state = State::no_scheme;
          // Stepping back cancels the increment at the end of the loop, so the next state sees the
          // same byte. Each `--p` in the states below serves this purpose.
          --p;
        } else {
          return Outcome::failure;
        }
        break;

      case State::scheme:
        if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer += lower(c);
        } else if (c == ':') {
          if (has_override) {
            // Until set_scheme runs, `url` still has its old scheme, so these tests compare old
            // with new. Refused are a change between special and non-special, a change to "file"
            // with credentials or a port present, and a change away from "file" while the host is
            // empty.
            const bool buffer_special = special_default_port(buffer) != Url::kNotSpecial;
            if (url.is_special() != buffer_special) return Outcome::unchanged;
            if ((includes_credentials(url) || url.port_ != Url::kNoPort) && buffer == "file") {
              return Outcome::unchanged;
            }
            if (url.scheme_ == "file" && url.host_kind_ == HostKind::empty) {
              return Outcome::unchanged;
            }
          }
          url.set_scheme(std::move(buffer));
          // A moved-from string has an unspecified value, and later states expect an empty buffer.
          buffer.clear();
          if (has_override) {
            if (url.port_ == url.default_port_) url.port_ = Url::kNoPort;
            return Outcome::ok;
          }
          // From here the slashes and the base decide. "http:x" with an http base is relative to
          // it, "foo:/x" may hold an authority, and "foo:x" has an opaque path. A special scheme
          // without a matching base goes on to an authority, whatever the number of slashes.
          if (url.scheme_ == "file") {
            state = State::file;
          } else if (url.is_special() && base != nullptr && base->scheme_ == url.scheme_) {
            state = State::special_relative_or_authority;
          } else if (url.is_special()) {
            state = State::special_authority_slashes;
          } else if (next_is('/')) {
            state = State::path_or_authority;
            ++p;
          } else {
            url.opaque_path_ = true;
            url.path_.clear();
            state = State::opaque_path;
          }
        } else if (!has_override) {
          // No colon was found, so what was read is not a scheme. Setting p to -1 restarts at the
          // first byte, so "path/x" is read again as a relative reference.
          buffer.clear();
          state = State::no_scheme;
          p = -1;
        } else {
          return Outcome::failure;
        }
        break;

      case State::no_scheme:
        // A base with an opaque path has no segments to resolve against, so it accepts only a
        // fragment: "#f" works against "data:x", "y" fails.
        if (base == nullptr || (base->opaque_path_ && c != '#')) return Outcome::failure;
        if (base->opaque_path_) {
          url.set_scheme(base->scheme_);
          url.path_ = base->path_;
          url.opaque_path_ = true;
          url.query_ = base->query_;
          url.fragment_.emplace();
          state = State::fragment;
        } else if (base->scheme_ != "file") {
          state = State::relative;
          --p;
        } else {
          state = State::file;
          --p;
        }
        break;

      case State::special_relative_or_authority:
        if (c == '/' && next_is('/')) {
          state = State::special_authority_ignore_slashes;
          ++p;
        } else {
          state = State::relative;
          --p;
        }
        break;

      case State::path_or_authority:
        if (c == '/') {
          state = State::authority;
        } else {
          state = State::path;
          --p;
        }
        break;

      case State::relative:
        url.set_scheme(base->scheme_);
        if (c == '/' || (url.is_special() && c == '\\')) {
          state = State::relative_slash;
        } else {
          // The base's path and query are copied first, then cut back as the next byte demands.
          // Empty input keeps both, "?" replaces the query, "#" keeps both and adds a fragment,
          // and anything else drops the query and the last segment: "c" against "/a/b?q" gives
          // "/a/c". The base's fragment is never taken over.
          copy_authority(url, *base);
          url.path_ = base->path_;
          url.query_ = base->query_;
          if (c == '?') {
            url.query_.emplace();
            state = State::query;
          } else if (c == '#') {
            url.fragment_.emplace();
            state = State::fragment;
          } else if (c != kEof) {
            url.query_.reset();
            shorten_path(url);
            state = State::path;
            --p;
          }
        }
        break;

      case State::relative_slash:
        if (url.is_special() && (c == '/' || c == '\\')) {
          state = State::special_authority_ignore_slashes;
        } else if (c == '/') {
          state = State::authority;
        } else {
          copy_authority(url, *base);
          state = State::path;
          --p;
        }
        break;

      case State::special_authority_slashes:
        state = State::special_authority_ignore_slashes;
        if (c == '/' && next_is('/')) {
          ++p;
        } else {
          --p;
        }
        break;

      case State::special_authority_ignore_slashes:
        if (c != '/' && c != '\\') {
          state = State::authority;
          --p;
        }
        break;

      case State::authority:
        if (c == '@') {
          // An earlier "@" turned out to belong to the credentials, so it is put back encoded. For
          // "a@b@h" the first "@" adds "a" to the username and the second adds "%40b", giving
          // "a%40b" with host "h". "%" is not in the userinfo set, so the inserted "%40" is not
          // encoded again.
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (const char ch : buffer) {
            // Only the first colon separates username from password. The flag outlives this loop,
            // so later colons, even after another "@", are encoded into the password.
            if (ch == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            append_encoded(password_token_seen ? url.password_ : url.username_,
                           static_cast<unsigned char>(ch), EncodeSet::userinfo);
          }
          buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#'
                   || (url.is_special() && c == '\\')) {
          if (at_sign_seen && buffer.empty()) return Outcome::failure;
          // The buffer holds the raw bytes since the last "@", or since the start of the
          // authority. Going back by its size plus one, with the loop's increment, puts p on its
          // first byte, and the host state reads those bytes again.
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::host;
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::host:
      case State::hostname:
        // A file URL may have an empty host and takes no port, so its host setter continues in the
        // file_host state.
        if (has_override && url.scheme_ == "file") {
          --p;
          state = State::file_host;
        } else if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return Outcome::failure;
          auto host = parse_host(buffer, !url.is_special());
          if (!host) return Outcome::failure;
          set_host(url, std::move(*host));
          buffer.clear();
          state = State::port;
          // The hostname setter takes the host and leaves the port alone.
          if (state_override == State::hostname) return Outcome::ok;
        } else if (c == kEof || c == '/' || c == '?' || c == '#'
                   || (url.is_special() && c == '\\')) {
          --p;
          if (url.is_special() && buffer.empty()) return Outcome::failure;
          // Only non-special URLs get here with an empty buffer. Credentials or a port cannot
          // stand without a host, so the setter refuses to empty it.
          if (has_override && buffer.empty()
              && (includes_credentials(url) || url.port_ != Url::kNoPort)) {
            return Outcome::unchanged;
          }
          auto host = parse_host(buffer, !url.is_special());
          if (!host) return Outcome::failure;
          set_host(url, std::move(*host));
          buffer.clear();
          state = State::path_start;
          if (has_override) return Outcome::ok;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer += static_cast<char>(c);
        }
        break;

      case State::port:
        if (is_digit(c)) {
          buffer += static_cast<char>(c);
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url.is_special() && c == '\\')
                   || has_override) {
          if (!buffer.empty()) {
            std::int32_t port = 0;
            for (const char d : buffer) {
              port = port * 10 + (d - '0');
              // Checked after every digit, so `port` never exceeds 655359 and cannot overflow
              // however long the digits run. Leading zeros are harmless: "00080" is 80.
              if (port > 65535) return Outcome::failure;
            }
            url.port_ = port == url.default_port_ ? Url::kNoPort : port;
            buffer.clear();
          } else if (has_override) {
            return Outcome::unchanged;
          }
          if (has_override) return Outcome::ok;
          state = State::path_start;
          --p;
        } else {
          return Outcome::failure;
        }
        break;

      case State::file:
        url.set_scheme("file");
        url.host_kind_ = HostKind::empty;
        url.host_.clear();
        if (c == '/' || c == '\\') {
          state = State::file_slash;
        } else if (base != nullptr && base->scheme_ == "file") {
          url.host_kind_ = base->host_kind_;
          url.host_ = base->host_;
          url.path_ = base->path_;
          url.query_ = base->query_;
          if (c == '?') {
            url.query_.emplace();
            state = State::query;
          } else if (c == '#') {
            url.fragment_.emplace();
            state = State::fragment;
          } else if (c != kEof) {
            url.query_.reset();
            // Input that brings its own drive, such as "C|/x", replaces the base's whole path;
            // other input replaces only its last segment.
            if (!starts_with_windows_drive_letter(rest())) {
              shorten_path(url);
            } else {
              url.path_.clear();
            }
            state = State::path;
            --p;
          }
        } else {
          state = State::path;
          --p;
        }
        break;

      case State::file_slash:
        if (c == '/' || c == '\\') {
          state = State::file_host;
        } else {
          if (base != nullptr && base->scheme_ == "file") {
            url.host_kind_ = base->host_kind_;
            url.host_ = base->host_;
            const std::string_view drive = first_segment(base->path_);
            if (!starts_with_windows_drive_letter(rest())
                && is_normalized_windows_drive_letter(drive)) {
              url.path_ += '/';
              url.path_ += drive;
            }
          }
          state = State::path;
          --p;
        }
        break;

      case State::file_host:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (!has_override && is_windows_drive_letter(buffer)) {
            // A drive letter is not a host: the buffer becomes the first path segment.
            state = State::path;
          } else if (buffer.empty()) {
            url.host_kind_ = HostKind::empty;
            url.host_.clear();
            if (has_override) return Outcome::ok;
            state = State::path_start;
          } else {
            auto host = parse_host(buffer, !url.is_special());
            if (!host) return Outcome::failure;
            if (host->text == "localhost") host = ParsedHost{HostKind::empty, {}};
            set_host(url, std::move(*host));
            if (has_override) return Outcome::ok;
            buffer.clear();
            state = State::path_start;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::path_start:
        if (url.is_special()) {
          state = State::path;
          if (c != '/' && c != '\\') --p;
        } else if (!has_override && c == '?') {
          url.query_.emplace();
          state = State::query;
        } else if (!has_override && c == '#') {
          url.fragment_.emplace();
          state = State::fragment;
        } else if (c != kEof) {
          state = State::path;
          if (c != '/') --p;
        } else if (has_override && url.host_kind_ == HostKind::none) {
          url.path_ += '/';
        }
        break;

      case State::path: {
        const bool special = url.is_special();
        const bool slash = c == '/' || (special && c == '\\');
        if (c == kEof || slash || (!has_override && (c == '?' || c == '#'))) {
          // `buffer` holds one complete, encoded segment. A dot segment that ends the path still
          // leaves an empty segment behind: "/a/b/.." gives "/a/", while "/a/b/../c" gives "/a/c".
          if (is_double_dot(buffer)) {
            shorten_path(url);
            if (!slash) url.path_ += '/';
          } else if (is_single_dot(buffer)) {
            if (!slash) url.path_ += '/';
          } else {
            // Only the first segment of a file path can be a drive. Rewriting "C|" as "C:" here is
            // what lets shorten_path recognize it later.
            if (url.scheme_ == "file" && url.path_.empty() && is_windows_drive_letter(buffer)) {
              buffer[1] = ':';
            }
            url.path_ += '/';
            url.path_ += buffer;
          }
          buffer.clear();
          if (has_override && url.scheme_ == "file" && !slash) {
            // The pathname setter drops the empty segments a file path would start with.
            while (url.path_.size() > 1 && url.path_[1] == '/') url.path_.erase(0, 1);
          }
          if (c == '?') {
            url.query_.emplace();
            state = State::query;
          } else if (c == '#') {
            url.fragment_.emplace();
            state = State::fragment;
          }
        } else {
          // The rest of the segment in one go.
          std::ptrdiff_t q = p + 1;
          while (q < n) {
            const char ch = input[q];
            if (ch == '/' || (special && ch == '\\')
                || (!has_override && (ch == '?' || ch == '#'))) {
              break;
            }
            ++q;
          }
          append_encoded(buffer, input.substr(p, q - p), EncodeSet::path);
          // Leaves p on the last byte taken, so the increment lands on the delimiter or on end of
          // input, where the branch above stores the segment.
          p = q - 1;
        }
        break;
      }

      case State::opaque_path:
        if (c == '?') {
          url.query_.emplace();
          state = State::query;
        } else if (c == '#') {
          url.fragment_.emplace();
          state = State::fragment;
        } else if (c != kEof) {
          const std::size_t end = input.find_first_of("?#", p);
          const std::size_t q = end == std::string_view::npos ? input.size() : end;
          // Only C0 controls and bytes above 0x7e are encoded here, so spaces stay as they are.
          append_encoded(url.path_, input.substr(p, q - p), EncodeSet::c0_control);
          p = static_cast<std::ptrdiff_t>(q) - 1;
        }
        break;

      case State::query:
        if (c == kEof) break;
        if (!has_override && c == '#') {
          url.fragment_.emplace();
          state = State::fragment;
        } else {
          // In the search setter "#" does not end the query; it is part of the value and gets
          // encoded as "%23".
          const std::size_t end = has_override ? std::string_view::npos : input.find('#', p);
          const std::size_t q = end == std::string_view::npos ? input.size() : end;
          append_encoded(*url.query_, input.substr(p, q - p),
                         url.is_special() ? EncodeSet::special_query : EncodeSet::query);
          p = static_cast<std::ptrdiff_t>(q) - 1;
        }
        break;

      case State::fragment:
        if (c != kEof) {
          append_encoded(*url.fragment_, rest(), EncodeSet::fragment);
          p = n - 1;
        }
        break;
    }
    // End of input is handled once as kEof before the loop ends. A state that stepped back there
    // has p at n - 1, so the next state also gets to see kEof.
    if (p >= n) break;
    ++p;
  }
  return Outcome::ok;
}

bool Parser::apply_setter(Url& url, std::string_view value, State state) {
  const std::string input(value);  // the value may point into this URL
  const std::string before = url.href_;
  const Outcome outcome = run(input, nullptr, url, state);
  url.serialize();
  // A value can be taken in part. Setting host "b.com:99999" stores the host and then fails on the
  // port; the changed href_ shows that something was taken, so the result is true.
  return outcome == Outcome::ok || url.href_ != before;
}

std::optional<Url> Url::parse(std::string_view input, const Url* base) {
  Url url;
  if (Parser::run(input, base, url, std::nullopt) != Outcome::ok) return std::nullopt;
  url.serialize();
  return url;
}

std::optional<Url> Url::parse(std::string_view input, std::string_view base) {
  const auto base_url = parse(base);
  if (!base_url) return std::nullopt;
  return parse(input, &*base_url);
}

void Url::set_scheme(std::string scheme) {
  // is_special() looks only at default_port_, so the two fields must change together. The lookup
  // comes first because the move below empties `scheme` of its value.
  default_port_ = special_default_port(scheme);
  scheme_ = std::move(scheme);
}

bool Url::cannot_have_credentials_or_port() const {
  return host_kind_ == HostKind::none || host_kind_ == HostKind::empty || scheme_ == "file";
}

void Url::strip_trailing_spaces_from_opaque_path() {
  // With neither query nor fragment, the path ends the href, and Parser::run trims trailing spaces
  // from whole URLs. Leaving them would make the href parse back to a different URL.
  if (!opaque_path_ || fragment_ || query_) return;
  while (!path_.empty() && path_.back() == ' ') path_.pop_back();
}

void Url::serialize() {
  href_.clear();
  // The 16 covers the delimiters and the port: ":", "//", ":", "@", ":", five digits, "?" and "#"
  // come to 13 bytes.
  href_.reserve(scheme_.size() + username_.size() + password_.size() + host_.size() + path_.size()
                + (query_ ? query_->size() : 0) + (fragment_ ? fragment_->size() : 0) + 16);
  href_ += scheme_;
  href_ += ':';
  if (host_kind_ != HostKind::none) {
    href_ += "//";
    if (!username_.empty() || !password_.empty()) {
      href_ += username_;
      if (!password_.empty()) {
        href_ += ':';
        href_ += password_;
      }
      href_ += '@';
    }
    href_ += host_;
    if (port_ != kNoPort) {
      href_ += ':';
      href_ += std::to_string(port_);
    }
  } else if (!opaque_path_ && path_.size() > 1 && path_[0] == '/' && path_[1] == '/') {
    // Without a host, a path starting with an empty segment would read as an authority.
    href_ += "/.";
  }
  href_ += path_;
  if (query_) {
    href_ += '?';
    href_ += *query_;
  }
  if (fragment_) {
    href_ += '#';
    href_ += *fragment_;
  }
}

std::string Url::protocol() const {
  return scheme_ + ':';
}

std::string Url::host() const {
  if (host_kind_ == HostKind::none) return {};
  if (port_ == kNoPort) return host_;
  return host_ + ':' + std::to_string(port_);
}

std::string Url::hostname() const {
  return host_kind_ == HostKind::none ? std::string{} : host_;
}

std::string Url::port() const {
  return port_ == kNoPort ? std::string{} : std::to_string(port_);
}

std::optional<std::uint16_t> Url::port_number() const {
  if (port_ == kNoPort) return std::nullopt;
  return static_cast<std::uint16_t>(port_);
}

std::uint16_t Url::port_or_default() const {
  if (port_ != kNoPort) return static_cast<std::uint16_t>(port_);
  // The test for a positive value rules out both markers, -1 for "file" and -2 for non-special
  // schemes.
  return default_port_ > 0 ? static_cast<std::uint16_t>(default_port_) : 0;
}

std::string Url::search() const {
  if (!query_ || query_->empty()) return {};
  return '?' + *query_;
}

std::string Url::hash() const {
  if (!fragment_ || fragment_->empty()) return {};
  return '#' + *fragment_;
}

std::string Url::origin() const {
  if (scheme_ == "blob") {
    // A blob URL carries the origin of the http(s) URL in its path.
    const auto inner = parse(path_);
    if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https")) return inner->origin();
    return "null";
  }
  if (!is_special() || scheme_ == "file") return "null";
  std::string out = scheme_ + "://" + host_;
  if (port_ != kNoPort) {
    out += ':';
    out += std::to_string(port_);
  }
  return out;
}

bool Url::set_href(std::string_view value) {
  // Parses into a separate Url without a base, so a refused value leaves this one untouched.
  auto parsed = parse(value);
  if (!parsed) return false;
  *this = std::move(*parsed);
  return true;
}

bool Url::set_protocol(std::string_view value) {
  std::string input(value);
  // The scheme state accepts a scheme only at a colon, so one is added. If the value has its own,
  // parsing stops at the first: "https:x" sets "https".
  input += ':';
  return Parser::apply_setter(*this, input, State::scheme_start);
}

bool Url::set_username(std::string_view value) {
  if (cannot_have_credentials_or_port()) return false;
  // Colons and "@" are encoded, so they cannot be read as delimiters in the href. "%" is not, so a
  // value already encoded keeps its escapes.
  username_ = percent_encode(value, EncodeSet::userinfo);
  serialize();
  return true;
}

bool Url::set_password(std::string_view value) {
  if (cannot_have_credentials_or_port()) return false;
  password_ = percent_encode(value, EncodeSet::userinfo);
  serialize();
  return true;
}

bool Url::set_host(std::string_view value) {
  if (opaque_path_) return false;
  return Parser::apply_setter(*this, value, State::host);
}

bool Url::set_hostname(std::string_view value) {
  if (opaque_path_) return false;
  return Parser::apply_setter(*this, value, State::hostname);
}

bool Url::set_port(std::string_view value) {
  if (cannot_have_credentials_or_port()) return false;
  // An empty value removes the port; the port state would refuse it as unchanged.
  if (value.empty()) {
    port_ = kNoPort;
    serialize();
    return true;
  }
  return Parser::apply_setter(*this, value, State::port);
}

bool Url::set_pathname(std::string_view value) {
  if (opaque_path_) return false;
  // Copied before path_ is cleared, because the value may be a view from pathname_view(). The
  // parser appends to path_, so it has to start empty.
  const std::string input(value);
  path_.clear();
  Parser::apply_setter(*this, input, State::path_start);
  return true;
}

bool Url::set_search(std::string_view value) {
  if (value.empty()) {
    query_.reset();
    strip_trailing_spaces_from_opaque_path();
    serialize();
    return true;
  }
  // One leading "?" is optional. A lone "?" leaves a query that is present but empty, whereas an
  // empty value removes it.
  if (value.front() == '?') value.remove_prefix(1);
  const std::string input(value);
  query_.emplace();
  Parser::apply_setter(*this, input, State::query);
  return true;
}

bool Url::set_hash(std::string_view value) {
  if (value.empty()) {
    fragment_.reset();
    strip_trailing_spaces_from_opaque_path();
    serialize();
    return true;
  }
  if (value.front() == '#') value.remove_prefix(1);
  // The copy has to come before emplace(), which destroys the old fragment that the value may
  // point into.
  const std::string input(value);
  fragment_.emplace();
  Parser::apply_setter(*this, input, State::fragment);
  return true;
}

}  // namespace tavro_mox::web::url
