#include "engine/project.h"

#include <uriparser/Uri.h>

#include <cstring>

namespace morvex::url_reference {

namespace {

// Parses the whole text strictly; a parse that stops early is a failure.
class ParsedUri {
 public:
  explicit ParsedUri(const QByteArray& text) : text_(text) {
    const char* first = text_.constData();
    const char* afterLast = first + text_.size();
    const char* errorPos = nullptr;
    ok_ = uriParseSingleUriExA(&uri_, first, afterLast, &errorPos) == URI_SUCCESS;
  }
  ~ParsedUri() { uriFreeUriMembersA(&uri_); }
  ParsedUri(const ParsedUri&) = delete;
  ParsedUri& operator=(const ParsedUri&) = delete;

  bool ok() const { return ok_; }
  bool hasScheme() const { return ok_ && uri_.scheme.first != nullptr; }
  UriUriA* get() { return &uri_; }

 private:
  QByteArray text_;
  UriUriA uri_{};
  bool ok_ = false;
};

std::optional<QString> toText(const UriUriA* uri) {
  int chars = 0;
  if (uriToStringCharsRequiredA(uri, &chars) != URI_SUCCESS) return std::nullopt;
  QByteArray out(chars + 1, '\0');
  if (uriToStringA(out.data(), uri, chars + 1, nullptr) != URI_SUCCESS) return std::nullopt;
  out.truncate(static_cast<qsizetype>(std::strlen(out.constData())));
  return QString::fromLatin1(out);
}

// The grammar is ASCII; anything else is not a URL as written.
bool isAscii(const QString& text) {
  for (QChar c : text)
    if (c.unicode() > 0x7E || c.unicode() < 0x21) return false;
  return true;
}

}  // namespace

bool isValid(const QString& text) {
  if (!isAscii(text)) return false;
  ParsedUri uri(text.toLatin1());
  return uri.ok();
}

bool hasScheme(const QString& text) {
  if (!isAscii(text)) return false;
  ParsedUri uri(text.toLatin1());
  return uri.hasScheme();
}

namespace {

// The reference resolved against a base that is an absolute URL, dot segments removed.
std::optional<QString> resolvedAgainst(ParsedUri& ref, const QString& base) {
  ParsedUri baseUri(base.toLatin1());
  if (!baseUri.ok() || !baseUri.hasScheme()) return std::nullopt;
  UriUriA resolved{};
  std::optional<QString> text;
  if (uriAddBaseUriA(&resolved, ref.get(), baseUri.get()) == URI_SUCCESS) text = toText(&resolved);
  uriFreeUriMembersA(&resolved);
  return text;
}

}  // namespace

std::optional<QString> resolve(const QString& reference, const std::optional<QString>& base) {
  if (!isAscii(reference)) return std::nullopt;
  ParsedUri ref(reference.toLatin1());
  if (!ref.ok()) return std::nullopt;
  if (ref.hasScheme()) {
    // An absolute reference resolves to itself (with dot segments removed, as resolution does).
    if (!base) return toText(ref.get());
    return resolvedAgainst(ref, *base);
  }
  if (!base || !isAscii(*base)) return std::nullopt;
  return resolvedAgainst(ref, *base);
}

}  // namespace morvex::url_reference
