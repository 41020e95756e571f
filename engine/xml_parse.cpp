#include "engine/xml.h"

#include "engine/xml_bounds.h"
#include "engine/xml_detail.h"
#include "platform/core/error.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <climits>
#include <cstring>
#include <mutex>
#include <vector>

static_assert(morvex::XmlDocument::kMaximumTextLength == XML_MAX_TEXT_LENGTH);
static_assert(morvex::XmlDocument::kMaximumLookahead == XML_MAX_LOOKUP_LIMIT);
static_assert(morvex::XmlDocument::kMaximumNameLength == XML_MAX_NAME_LENGTH);

namespace morvex {

namespace {

// Nothing external is ever fetched: not a DTD, not an entity, not over the network.
xmlParserInputPtr refuseExternal(const char*, const char*, xmlParserCtxtPtr) { return nullptr; }

// The limits libxml2 sets without XML_PARSE_HUGE, named in the message of a document that passes one
// (libxml2's own text names no number): each message gets the note of its own limit, and a message of
// any other fault none. The depth message names its bound itself.
QString limitNote(const QString& message) {
  const auto note = [](const QString& what, int bytes) {
    return QStringLiteral(" (the XML parser's limit for %1 is %2 bytes)").arg(what).arg(bytes);
  };
  if (message.contains(QLatin1String("Name too long")))
    return note(QStringLiteral("one name"), XmlDocument::kMaximumNameLength);
  if (message.contains(QLatin1String("AttValue length too long")) || message.contains(QLatin1String("too big found")) ||
      message.contains(QLatin1String("entity value too long")) || message.contains(QLatin1String("huge text node")))
    return note(QStringLiteral("one text or attribute value"), XmlDocument::kMaximumTextLength);
  if (message.contains(QLatin1String("Huge input lookup")))
    return note(QStringLiteral("what it holds of the input at once, such as one start tag with all its attributes,"),
                XmlDocument::kMaximumLookahead);
  return QString();
}

// An entity reference left in the tree must name an entity the document declares.
const xmlNode* findUndeclaredReference(xmlDocPtr doc, const xmlNode* node) {
  for (const xmlNode* child = node->children; child; child = child->next) {
    if (child->type == XML_ENTITY_REF_NODE) {
      if (!xmlGetDocEntity(doc, child->name)) return child;
    } else if (child->type == XML_ELEMENT_NODE) {
      if (const xmlNode* found = findUndeclaredReference(doc, child)) return found;
      for (const xmlAttr* a = child->properties; a; a = a->next) {
        for (const xmlNode* v = a->children; v; v = v->next)
          if (v->type == XML_ENTITY_REF_NODE && !xmlGetDocEntity(doc, v->name)) return v;
      }
    }
  }
  return nullptr;
}

// A text joined from the pieces the parser delivers it in passed the bound on one text. The error is
// not fatal, yet it stops the parse.
bool isJoinedTextBound(const xmlError* error) {
  return error->code == XML_ERR_NO_MEMORY && error->message && std::strstr(error->message, "huge text node");
}

// A bound libxml2 meets sooner in a streamed input than in one held whole: what it holds at once (a
// start tag is never given up before its end), and a text that arrives in pieces rather than at once.
bool isStreamBound(const xmlError* error) {
  return isJoinedTextBound(error) || (error->code == XML_ERR_INTERNAL_ERROR && error->message &&
                                      std::strstr(error->message, "Huge input lookup"));
}

// The first error that stops a parse: the cause. libxml2 goes on after a fatal error, so its last error is
// often a consequence ("Extra content at the end of the document") rather than what went wrong.
struct ParseErrors {
  xmlError first{};
  bool any = false;
  ~ParseErrors() { xmlResetError(&first); }
};

void collectParseError(void* context, xmlErrorPtr error) {
  auto* errors = static_cast<ParseErrors*>(context);
  // Only a fatal error makes a document not well-formed; a namespace error before it is no cause.
  if (!error || errors->any || (error->level != XML_ERR_FATAL && !isJoinedTextBound(error))) return;
  if (xmlCopyError(error, &errors->first) == 0) errors->any = true;
}

void ignoreGenericError(void*, const char*, ...) {}

// libxml2's handlers for the calling thread, silenced for one parse and restored afterwards: nothing
// reaches the standard error stream, whatever the path inside libxml2 reports through.
class SilencedHandlers {
 public:
  explicit SilencedHandlers(ParseErrors* errors)
      : structured_(xmlStructuredError), structuredContext_(xmlStructuredErrorContext),
        generic_(xmlGenericError), genericContext_(xmlGenericErrorContext) {
    xmlSetStructuredErrorFunc(errors, collectParseError);
    xmlSetGenericErrorFunc(nullptr, ignoreGenericError);
  }
  ~SilencedHandlers() {
    xmlSetStructuredErrorFunc(structuredContext_, structured_);
    xmlSetGenericErrorFunc(genericContext_, generic_);
  }
  SilencedHandlers(const SilencedHandlers&) = delete;
  SilencedHandlers& operator=(const SilencedHandlers&) = delete;

 private:
  xmlStructuredErrorFunc structured_;
  void* structuredContext_;
  xmlGenericErrorFunc generic_;
  void* genericContext_;
};

}  // namespace

namespace detail {

void initialiseLibxml() {
  static std::once_flag once;
  std::call_once(once, [] {
    xmlInitParser();
    xmlSetExternalEntityLoader(refuseExternal);
  });
}

PlatformError errorFrom(const xmlError* error, const char* fallback) {
  if (!error) return PlatformError(QStringLiteral("libxml2"), 0, QString::fromUtf8(fallback));
  QString message = QString::fromUtf8(error->message ? error->message : fallback).trimmed();
  message += limitNote(message);
  if (error->line > 0) {
    message = QStringLiteral("line %1, column %2: %3").arg(error->line).arg(error->int2).arg(message);
  }
  return PlatformError(QStringLiteral("libxml2"), error->code, message);
}

}  // namespace detail

using namespace detail;

XmlDocument XmlDocument::parse(const QByteArray& bytes) {
  return parse(sourceOf(bytes), [&bytes] { return bytes; });
}

XmlDocument::Source XmlDocument::sourceOf(const QByteArray& bytes) {
  return [&bytes, offset = qsizetype{0}](char* buffer, std::int64_t size) mutable -> std::int64_t {
    const qsizetype n = std::min<qsizetype>(static_cast<qsizetype>(size), bytes.size() - offset);
    std::memcpy(buffer, bytes.constData() + offset, static_cast<size_t>(n));
    offset += n;
    return n;
  };
}

namespace {

// The tree libxml2 reads with `read`, given a new context and the options. A document that is not
// well-formed throws its cause, but for one that stopped at a bound of a streamed input when
// `streamed`: that gives null.
std::shared_ptr<detail::XmlDocHolder> parseWith(const std::function<xmlDocPtr(xmlParserCtxtPtr, int)>& read,
                                                bool streamed) {
  initialiseLibxml();
  xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
  if (!ctxt) throw PlatformError(QStringLiteral("libxml2"), XML_ERR_NO_MEMORY, QStringLiteral("out of memory"));
  // No NOENT (entities stay references), no DTDLOAD or DTDVALID (nothing is fetched), NONET; blanks,
  // comments and CDATA are kept. Errors are collected in the context instead of being printed.
  // COMPACT stores short texts inside their nodes (less memory for a large document, as xmllint does);
  // BIG_LINES keeps line numbers beyond 65535 right in the positions we report.
  const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_COMPACT | XML_PARSE_BIG_LINES;
  ParseErrors errors;
  xmlDocPtr doc;
  {
    const SilencedHandlers silenced(&errors);
    doc = read(ctxt, options);
  }
  if (!doc || !ctxt->wellFormed) {
    const xmlError* cause = errors.any ? &errors.first : xmlCtxtGetLastError(ctxt);
    if (doc) xmlFreeDoc(doc);
    if (streamed && cause && isStreamBound(cause)) {
      xmlFreeParserCtxt(ctxt);
      return nullptr;
    }
    PlatformError error = errorFrom(cause, "the document is not well-formed");
    xmlFreeParserCtxt(ctxt);
    throw error;
  }
  xmlFreeParserCtxt(ctxt);
  auto holder = holderFor(doc);
  if (const xmlNode* ref = findUndeclaredReference(doc, reinterpret_cast<xmlNodePtr>(doc))) {
    throw PlatformError(QStringLiteral("libxml2"), XML_ERR_UNDECLARED_ENTITY,
                        QStringLiteral("line %1: Entity '%2' not defined")
                            .arg(xmlGetLineNo(ref))
                            .arg(fromXml(ref->name)));
  }
  return holder;
}

}  // namespace

XmlDocument XmlDocument::parse(const Source& source) { return parse(source, {}); }

namespace {

// What is written after a document parsed whole, and taken out of its tree again. Held in memory,
// libxml2 gives up what it has read only near the end of the input, and then refuses to go on when
// more than what it holds at once lies behind it: with a comment after the document, that end is
// the comment's and not the document's, so the document's last tags read as its others do.
constexpr char kTrailerOpen[] = "<!--";
constexpr int kTrailerSpaces = 1024;
constexpr char kTrailerClose[] = "-->";

// Whether bytes can be appended to the document as ASCII: not when it is in UTF-16 or UTF-32.
bool takesAsciiTrailer(const QByteArray& bytes) {
  if (bytes.size() < 2) return true;
  const auto b0 = static_cast<unsigned char>(bytes[0]);
  const auto b1 = static_cast<unsigned char>(bytes[1]);
  return b0 != 0 && b1 != 0 && !(b0 == 0xFE && b1 == 0xFF) && !(b0 == 0xFF && b1 == 0xFE);
}

void removeTrailer(xmlDocPtr doc) {
  xmlNodePtr last = doc ? doc->last : nullptr;
  if (!last || last->type != XML_COMMENT_NODE || !last->content) return;
  const xmlChar* c = last->content;
  int spaces = 0;
  for (; *c == ' '; ++c) ++spaces;
  if (*c != 0 || spaces != kTrailerSpaces) return;
  xmlUnlinkNode(last);
  xmlFreeNode(last);
}

// The parse of a document held whole, after a streamed parse of its first `scanned` bytes stopped at a
// bound of a streamed input. Held whole, the input is bounded only near its end, as a document held in
// memory always was: only the rare document that needs it costs its bytes twice over (ours and
// libxml2's copy). What the streamed parse did not reach is held to the bounds first.
std::shared_ptr<detail::XmlDocHolder> parseHeldWhole(QByteArray bytes, detail::MarkupBounds& bounds,
                                                    std::int64_t scanned) {
  if (scanned < bytes.size()) bounds.feed(bytes.constData() + scanned, static_cast<std::size_t>(bytes.size() - scanned));
  bounds.finish();
  if (bounds.passed()) throw bounds.refusal();
  // Only after a document that ends outside markup: one cut off inside a tag keeps its own fault.
  const bool trailer = bounds.endsOutsideMarkup() && takesAsciiTrailer(bytes);
  if (trailer) bytes.append(kTrailerOpen).append(QByteArray(kTrailerSpaces, ' ')).append(kTrailerClose);
  if (bytes.size() > INT_MAX)
    throw PlatformError(QStringLiteral("libxml2"), XML_ERR_NO_MEMORY, QStringLiteral("the document is too large"));
  auto holder = parseWith(
      [&bytes](xmlParserCtxtPtr ctxt, int options) {
        return xmlCtxtReadMemory(ctxt, bytes.constData(), static_cast<int>(bytes.size()), nullptr, nullptr, options);
      },
      false);
  if (trailer) removeTrailer(holder->doc);
  return holder;
}

}  // namespace

XmlDocument XmlDocument::parse(const Source& source, const WholeDocument& whole) {
  // Every byte is held to the bounds before the parser reads it. Past one, the rest of what passed it
  // is read to learn its size, and the parse ends with its refusal.
  detail::MarkupBounds bounds;
  std::int64_t scanned = 0;
  const auto bounded = [&](char* buffer, std::int64_t size) -> std::int64_t {
    if (bounds.passed()) return -1;
    const std::int64_t n = source(buffer, size);
    if (n <= 0) {
      if (n == 0) bounds.finish();
      return n;
    }
    bounds.feed(buffer, static_cast<std::size_t>(n));
    scanned += n;
    if (!bounds.passed()) return n;
    std::vector<char> rest(1 << 16);
    while (!bounds.measured()) {
      const std::int64_t more = source(rest.data(), static_cast<std::int64_t>(rest.size()));
      if (more <= 0) {
        bounds.finish();
        break;
      }
      bounds.feed(rest.data(), static_cast<std::size_t>(more));
      scanned += more;
    }
    return -1;
  };
  // The parser pulls the bytes as it goes; no copy of the whole document is made. Each request is
  // filled whole but at the end: libxml2 misreads the start of a document given in smaller pieces.
  const auto read = [](void* context, char* buffer, int size) -> int {
    auto& source = *static_cast<decltype(bounded)*>(context);
    int filled = 0;
    while (filled < size) {
      const std::int64_t n = source(buffer + filled, size - filled);
      if (n < 0) return -1;
      if (n == 0) break;
      filled += static_cast<int>(n);
    }
    return filled;
  };
  std::shared_ptr<detail::XmlDocHolder> holder;
  try {
    holder = parseWith(
        [&](xmlParserCtxtPtr ctxt, int options) {
          return xmlCtxtReadIO(ctxt, read, nullptr, const_cast<void*>(static_cast<const void*>(&bounded)), nullptr,
                               nullptr, options);
        },
        static_cast<bool>(whole));
  } catch (const PlatformError&) {
    if (bounds.passed()) throw bounds.refusal();
    throw;
  }
  if (bounds.passed()) throw bounds.refusal();
  if (holder) return XmlDocument(holder);

  return XmlDocument(parseHeldWhole(whole(), bounds, scanned));
}

}  // namespace morvex
