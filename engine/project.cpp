#include "engine/project.h"

#include "engine/errors.h"
#include "engine/fcpxml_time.h"
#include "engine/refusals.h"
#include "engine/resource_index.h"
#include "platform/files/regular_file.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <bit>
#include <cstring>
#include <exception>
#include <string_view>
#include <unordered_set>

namespace morvex {

namespace {

CutError tooLarge() { return CutError(refusal::documentTooLarge); }

const QString kProjectXPath = QStringLiteral("/fcpxml/project | /fcpxml/event/project | /fcpxml/library/event/project");

// UTF-8 validity of bytes that arrive in pieces: a sequence may be split between two.
class Utf8Validator {
 public:
  void feed(const char* data, std::size_t size) {
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    const auto* end = p + size;
    while (valid_ && p < end) {
      if (pending_ == 0) {
        // Mostly ASCII: eight bytes at a time while no high bit is set.
        while (end - p >= 8) {
          std::uint64_t word;
          std::memcpy(&word, p, 8);
          if (word & 0x8080808080808080ull) break;
          p += 8;
        }
        if (p == end) break;
        const unsigned char c = *p++;
        if (c < 0x80) continue;
        if ((c & 0xE0) == 0xC0) { pending_ = 1; cp_ = c & 0x1F; least_ = 0x80; }
        else if ((c & 0xF0) == 0xE0) { pending_ = 2; cp_ = c & 0x0F; least_ = 0x800; }
        else if ((c & 0xF8) == 0xF0) { pending_ = 3; cp_ = c & 0x07; least_ = 0x10000; }
        else valid_ = false;
        continue;
      }
      const unsigned char c = *p++;
      if ((c & 0xC0) != 0x80) {
        valid_ = false;
        break;
      }
      cp_ = (cp_ << 6) | (c & 0x3F);
      // Overlong forms, surrogates and values beyond U+10FFFF are not UTF-8.
      if (--pending_ == 0 && (cp_ < least_ || (cp_ >= 0xD800 && cp_ <= 0xDFFF) || cp_ > 0x10FFFF)) valid_ = false;
    }
  }
  // False once any byte was not UTF-8; a sequence cut off at the end is not either.
  bool stillValid() const { return valid_; }
  bool valid() const { return valid_ && pending_ == 0; }

 private:
  bool valid_ = true;
  int pending_ = 0;
  std::uint32_t cp_ = 0;
  std::uint32_t least_ = 0;
};

bool isValidUtf8(const QByteArray& bytes) {
  Utf8Validator validator;
  validator.feed(bytes.constData(), static_cast<std::size_t>(bytes.size()));
  return validator.valid();
}

// The document-level entity test, on the bytes as they are read: UTF-8 text that holds "<!ENTITY"
// anywhere (a comment, an attribute, a document that is not even well-formed) is refused.
class EntityTextScan {
 public:
  void feed(const char* data, std::size_t size) {
    if (!validator_.stillValid() || size == 0) return;
    validator_.feed(data, size);
    if (!found_) found_ = findAcrossPieces(data, size) || findWithin(data, size);
    // The last bytes seen, which may begin the text that the next piece ends.
    constexpr std::size_t keep = kText.size() - 1;
    if (size >= keep) {
      std::memcpy(tail_, data + size - keep, keep);
      tailSize_ = keep;
    } else {
      const std::size_t drop = tailSize_ + size > keep ? tailSize_ + size - keep : 0;
      std::memmove(tail_, tail_ + drop, tailSize_ - drop);
      std::memcpy(tail_ + tailSize_ - drop, data, size);
      tailSize_ = tailSize_ - drop + size;
    }
  }
  bool refuses() const { return found_ && validator_.valid(); }

 private:
  static constexpr std::string_view kText = "<!ENTITY";
  // '!' is rare in FCPXML where '<' is everywhere: the scan looks for the second character.
  bool findWithin(const char* data, std::size_t size) const {
    const char* end = data + size;
    for (const char* p = data + 1; p < end; ++p) {
      p = static_cast<const char*>(std::memchr(p, '!', static_cast<size_t>(end - p)));
      if (!p) return false;
      if (p[-1] == '<' && static_cast<std::size_t>(end - p) >= kText.size() - 1 &&
          std::memcmp(p + 1, kText.data() + 2, kText.size() - 2) == 0)
        return true;
    }
    return false;
  }
  bool findAcrossPieces(const char* data, std::size_t size) const {
    if (tailSize_ == 0) return false;
    char joined[2 * kText.size()];
    const std::size_t head = std::min(size, kText.size() - 1);
    std::memcpy(joined, tail_, tailSize_);
    std::memcpy(joined + tailSize_, data, head);
    return std::string_view(joined, tailSize_ + head).find(kText) != std::string_view::npos;
  }
  Utf8Validator validator_;
  bool found_ = false;
  char tail_[kText.size()] = {};
  std::size_t tailSize_ = 0;
};

// The base folder as RFC 3986 text. QUrl leaves "[" and "]" raw in a path, which the grammar does not
// allow there, so a file URL's path is encoded here: everything but the characters a path may hold.
QString baseText(const std::optional<QUrl>& base) {
  if (!base) return QString();
  if (!base->isLocalFile()) return base->toString(QUrl::FullyEncoded);
  const QByteArray path = QUrl::toPercentEncoding(base->path(QUrl::FullyDecoded), "/!$&'()*+,;=:@");
  const QByteArray host = QUrl::toPercentEncoding(base->host(QUrl::FullyDecoded), "!$&'()*+,;=:");
  return QStringLiteral("file://") + QString::fromLatin1(host) + QString::fromLatin1(path);
}

}  // namespace

Project::Project(XmlDocument document, std::int64_t documentBytes, XmlElement project, XmlElement sequence,
                 QString name, double duration, std::optional<XmlElement> resources, std::optional<QUrl> baseURL)
    : document_(std::move(document)),
      documentBytes_(documentBytes),
      project_(std::move(project)),
      sequence_(std::move(sequence)),
      name_(std::move(name)),
      duration_(duration),
      resources_(std::move(resources)),
      baseURL_(std::move(baseURL)) {}

std::shared_ptr<const Project> Project::load(const QUrl& fileURL) {
  QString path = fileURL.toLocalFile();
  while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
  const bool bundle = QFileInfo(path).suffix().toLower() == QLatin1String("fcpxmld");
  const QString file = bundle ? path + QStringLiteral("/Info.fcpxml") : path;
  files::RegularFileReader reader(file);
  // The size is refused before anything is read, so no file can take the memory or the time of a big read.
  if (reader.recordedSize() > kMaximumDocumentBytes) throw tooLarge();
  QString folder = QFileInfo(file).absolutePath();
  if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
  // The parser reads the file itself, piece by piece: the document is never held whole beside its tree,
  // but for the rare one that the parser can read only whole.
  return fromSource(
      [&reader](char* buffer, std::int64_t size) { return reader.read(buffer, size); },
      // From the file already open, as a path may name another file by now (an editor saves by rename).
      [&reader] {
        std::optional<QByteArray> bytes = reader.readWhole(kMaximumDocumentBytes);
        if (!bytes) throw tooLarge();
        return *std::move(bytes);
      },
      [&reader] { throw reader.changedWhileRead(); }, QUrl::fromLocalFile(folder));
}

void Project::countWrittenBytes(std::size_t& total, const XmlElement& copy) {
  countWrittenBytes(total, copy.writtenBytesLowerBound());
}

void Project::countWrittenBytes(std::size_t& total, std::size_t bytes) {
  total += bytes;
  if (total > static_cast<std::size_t>(kMaximumDocumentBytes)) throw tooLarge();
}

std::shared_ptr<const Project> Project::fromData(const QByteArray& data, const std::optional<QUrl>& baseURL) {
  if (data.size() > kMaximumDocumentBytes) throw tooLarge();
  // Given whole again, the bytes are the very ones already streamed and checked.
  return fromSource(XmlDocument::sourceOf(data), [&data] { return data; }, {}, baseURL);
}

namespace {

std::function<void()>& rereadHook() {
  static std::function<void()> hook;
  return hook;
}

// A digest of bytes that arrive in pieces, the same however they are split: enough to tell the bytes a
// file gives when read again from those it gave before, eight bytes a step.
class StreamDigest {
 public:
  void feed(const char* data, std::size_t size) {
    if (carried_ > 0) {
      const std::size_t n = std::min(size, sizeof carry_ - carried_);
      std::memcpy(carry_ + carried_, data, n);
      carried_ += n;
      data += n;
      size -= n;
      if (carried_ < sizeof carry_) return;
      mix(carry_);
      carried_ = 0;
    }
    for (; size >= 8; data += 8, size -= 8) mix(data);
    std::memcpy(carry_, data, size);
    carried_ = size;
  }
  std::uint64_t value() const {
    char last[8] = {};
    std::memcpy(last, carry_, carried_);
    std::uint64_t word;
    std::memcpy(&word, last, 8);
    return (state_ ^ word ^ (carried_ << 56)) * kMultiplier;
  }
  static std::uint64_t of(const QByteArray& bytes) {
    StreamDigest digest;
    digest.feed(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    return digest.value();
  }

 private:
  static constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;
  void mix(const char* p) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    state_ = std::rotl((state_ ^ word) * kMultiplier, 31);
  }
  std::uint64_t state_ = 0;
  char carry_[8] = {};
  std::size_t carried_ = 0;
};

// The bytes on their way to the parser, each looked at once as it passes: counted against the size
// limit and scanned for entity declarations. A failure of the source is kept, never thrown through
// the parser.
class DocumentStream {
 public:
  explicit DocumentStream(const XmlDocument::Source& source) : source_(source) {}

  std::int64_t read(char* buffer, std::int64_t size) {
    if (failure_ || tooLarge_) return -1;
    try {
      const std::int64_t n = source_(buffer, size);
      total_ += n;
      if (total_ > Project::kMaximumDocumentBytes) {
        tooLarge_ = true;
        return -1;
      }
      scan_.feed(buffer, static_cast<std::size_t>(n));
      digest_.feed(buffer, static_cast<std::size_t>(n));
      return n;
    } catch (...) {
      failure_ = std::current_exception();
      return -1;
    }
  }
  // What the parser left unread, when it stopped early at a fault: every byte counts for the size and
  // the entity test, which come before any parse error.
  void drain() {
    char buffer[65536];
    while (read(buffer, sizeof buffer) > 0) {
    }
  }
  std::int64_t bytes() const { return total_; }
  std::uint64_t digest() const { return digest_.value(); }
  // The refusals of the bytes themselves, in their order: the source's failure, the size, an entity.
  void check() const {
    if (failure_) std::rethrow_exception(failure_);
    if (tooLarge_) throw tooLarge();
    if (scan_.refuses()) throw CutError(refusal::externalEntities);
  }

 private:
  const XmlDocument::Source& source_;
  std::int64_t total_ = 0;
  bool tooLarge_ = false;
  std::exception_ptr failure_;
  EntityTextScan scan_;
  StreamDigest digest_;
};

}  // namespace

std::shared_ptr<const Project> Project::fromSource(const XmlDocument::Source& source,
                                                   const XmlDocument::WholeDocument& whole,
                                                   const std::function<void()>& changed,
                                                   const std::optional<QUrl>& baseURL) {
  DocumentStream stream(source);
  // The document the parser must read whole: the bytes streamed so far are refused first, as they would
  // be at the end. Read again, they must be the same bytes, which were checked as they streamed.
  const auto again = [&]() -> QByteArray {
    stream.drain();
    stream.check();
    if (changed && rereadHook()) rereadHook()();
    QByteArray bytes = whole();
    if (changed && (bytes.size() != stream.bytes() || StreamDigest::of(bytes) != stream.digest())) changed();
    return bytes;
  };
  std::optional<XmlDocument> parsed;
  std::exception_ptr parseError;
  try {
    parsed = XmlDocument::parse([&stream](char* buffer, std::int64_t size) { return stream.read(buffer, size); },
                                again);
  } catch (const PlatformError&) {
    parseError = std::current_exception();
  }
  stream.drain();
  stream.check();
  if (parseError) std::rethrow_exception(parseError);
  XmlDocument& document = *parsed;
  // In any other encoding than UTF-8 the declarations are found in the parsed subset. A document that
  // declares an entity could only be written back with references our output cannot declare.
  if (document.declaresEntities()) throw CutError(refusal::externalEntities);
  XmlElement root = document.root();
  if (root.isNull() || root.name() != QLatin1String("fcpxml"))
    throw CutError(refusal::notFinalCutXml);

  std::vector<XmlElement> found;
  for (const XmlNode& node : document.xpath(kProjectXPath))
    if (node.isElement()) found.push_back(node);
  const CutError oneProject(refusal::oneProjectOnly);
  if (found.size() != 1) throw oneProject;
  XmlElement project = found.front();
  XmlElement sequence = project.firstChild(QStringLiteral("sequence"));
  if (sequence.isNull()) throw oneProject;

  QString name = project.attribute(QStringLiteral("name")).value_or(QStringLiteral("Project"));
  const double duration = time(sequence.attribute(QStringLiteral("duration"))).seconds();
  if (!(duration > 0)) throw CutError(refusal::emptyProject);

  std::optional<XmlElement> resources;
  if (XmlElement r = root.firstChild(QStringLiteral("resources")); !r.isNull()) resources = r;

  return std::shared_ptr<const Project>(new Project(std::move(document), stream.bytes(), std::move(project),
                                                    std::move(sequence), std::move(name), duration,
                                                    std::move(resources), baseURL));
}

namespace document_reread {
void setForTesting(std::function<void()> hook) { rereadHook() = std::move(hook); }
}  // namespace document_reread

QString Project::outputName() const { return name_ + QStringLiteral("_Trovane"); }

QByteArray Project::serialize(const std::optional<XmlElement>& projectElement,
                              const XmlReplacedChildren* replaced) const {
  const XmlElement inputRoot = document_.root();
  if (inputRoot.isNull()) throw CutError(refusal::missingRoot);
  const QString version = inputRoot.attribute(QStringLiteral("version")).value_or(QStringLiteral("1.10"));

  // Every media reference made absolute, in document order; the first that fails ends the save.
  XmlCopyEdits resourceEdits;
  if (resources_) {
    const QString base = baseText(baseURL_);
    for (const XmlNode& src : resources_->attributesBelow(QStringLiteral("src"))) {
      const QString text = src.stringValue();
      if (text.isEmpty() || !url_reference::isValid(text))
        throw CutError(refusal::mediaReferenceUnreadable);
      if (url_reference::hasScheme(text)) continue;
      if (!baseURL_)
        throw CutError(refusal::relativeMediaInPasteboard);
      const auto absolute = url_reference::resolve(text, base);
      if (!absolute) throw CutError(refusal::relativeMediaUnresolvable);
      resourceEdits.values.emplace_back(src, *absolute);
    }
  }
  // The project under its new name (set: it moves to the end), without "uid" and "modDate".
  const XmlCopyEdits projectEdits{.values = {},
                                  .removed = {QStringLiteral("name"), QStringLiteral("uid"), QStringLiteral("modDate")},
                                  .appended = {{QStringLiteral("name"), outputName()}},
                                  .replaced = replaced};
  const XmlElement& project = projectElement ? *projectElement : project_;

  // Written straight from the trees: the document is shared with other threads and never changes.
  // Room is claimed at once: a buffer that grows holds its old and its new bytes at each step.
  const auto write = [&](XmlPrettyWriter& writer) {
    writer.startElement(QStringLiteral("fcpxml"), {{QStringLiteral("version"), version}});
    const bool written = !resources_ || writer.writeCopy(*resources_, resourceEdits);
    writer.startElement(QStringLiteral("event"), {{QStringLiteral("name"), QStringLiteral("Morvex")}});
    return written && writer.writeCopy(project, projectEdits);
  };
  if (!replaced) {
    // A save writes about what was read; what is never written is never touched, and is given back.
    const qsizetype most = kMaximumDocumentBytes + 1;
    XmlPrettyWriter writer(QStringLiteral("fcpxml"), std::min<qsizetype>(documentBytes_ + documentBytes_ / 4 + 4096, most));
    if (write(writer)) {
      QByteArray bytes = writer.finish();
      bytes.squeeze();
      return bytes;
    }
  } else {
    // An edited document, where the cut's memory peaks, may be far from what was read: a first pass
    // counts its bytes and keeps none, then just that room is claimed. One past the limit could not be
    // loaded again: refused as it is counted, before anything is written.
    XmlPrettyWriter counter(QStringLiteral("fcpxml"), XmlPrettyWriter::Counting{});
    if (write(counter)) {
      counter.finish();
      if (counter.size() > kMaximumDocumentBytes) throw tooLarge();
      XmlPrettyWriter writer(QStringLiteral("fcpxml"), counter.size());
      write(writer);
      return writer.finish();
    }
  }

  // What that writer does not reproduce (namespaces above all) goes through edited copies that libxml2 writes.
  XmlDocument output = XmlDocument::create(QStringLiteral("fcpxml"), XmlDocument::newElement(QStringLiteral("fcpxml")));
  XmlElement root = output.root();
  set(root, QStringLiteral("version"), version);
  if (resources_) appendEditedCopy(root, *resources_, resourceEdits);
  XmlElement event = root.appendCopy(XmlDocument::newElement(QStringLiteral("event")));
  set(event, QStringLiteral("name"), QStringLiteral("Morvex"));
  appendEditedCopy(event, project, projectEdits);
  root.dropIndentation();
  return output.serializePretty();
}

QUrl Project::assetURL(const XmlElement& asset) const {
  std::optional<QString> source;
  for (const XmlElement& rep : elements(asset)) {
    if (rep.name() == QLatin1String("media-rep") && attr(rep, QStringLiteral("kind")) == QStringLiteral("original-media")) {
      source = attr(rep, QStringLiteral("src"));
      break;
    }
  }
  if (!source) source = attr(asset, QStringLiteral("src"));
  const CutError missing(refusal::originalMediaMissing);
  // An empty text is no URL (it would resolve to the base folder itself).
  if (!source || source->isEmpty()) throw missing;
  std::optional<QString> base;
  if (baseURL_) base = baseText(baseURL_);
  const auto absolute = url_reference::resolve(*source, base);
  if (!absolute) throw missing;
  QUrl url = QUrl::fromEncoded(absolute->toLatin1(), QUrl::StrictMode);
  if (!url.isValid() || url.scheme().compare(QLatin1String("file"), Qt::CaseSensitive) != 0) throw missing;
  // Only this machine's files: another host would be read as a local path by name alone.
  const QString host = url.host(QUrl::FullyDecoded);
  if (!host.isEmpty() && host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0) throw missing;
  url.setHost(QString());
  // The path's own bytes, not QUrl's decoded text, which has already replaced bytes that are not
  // UTF-8 and would so name another file. A path without its root would be read from the process's
  // working folder, and a decoded NUL would end the path early in every C interface.
  const QByteArray path = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
  if (!path.startsWith('/') || path.contains('\0') || !isValidUtf8(path)) throw missing;
  // The scheme's text as a literal, which every URL made here shares, where a project of many assets
  // would otherwise hold one copy of it per asset.
  url.setScheme(QStringLiteral("file"));
  return url;
}

std::vector<QUrl> Project::sourceMediaURLs() const {
  // The compound-clip media by id, so that every reference is one look-up.
  const ResourceIndex index(resources_);

  // Depth first over the spine's elements and everything below them, with a stack of our own so
  // that deep nesting cannot exhaust the thread's stack. A media element is entered at most once
  // (the first time its id is recorded), so references that form a cycle end.
  std::unordered_set<QString> recorded;
  std::vector<XmlElement> pending;
  auto pushChildren = [&pending](const XmlElement& parent) {
    const std::vector<XmlElement> children = elements(parent);
    pending.insert(pending.end(), children.rbegin(), children.rend());
  };
  if (auto spine = first(sequence_, QStringLiteral("spine"))) pushChildren(*spine);
  while (!pending.empty()) {
    const XmlElement element = std::move(pending.back());
    pending.pop_back();
    pushChildren(element);
    auto ref = attr(element, QStringLiteral("ref"));
    if (!ref || !recorded.insert(*ref).second) continue;
    const auto media = index.media(*ref);
    if (!media) continue;
    if (auto seq = first(*media, QStringLiteral("sequence")))
      if (auto spine = first(*seq, QStringLiteral("spine"))) pushChildren(*spine);
  }

  std::vector<QUrl> urls;
  if (resources_) {
    for (const XmlElement& asset : elements(*resources_)) {
      if (asset.name() != QLatin1String("asset")) continue;
      if (!recorded.count(attr(asset, QStringLiteral("id")).value_or(QString()))) continue;
      urls.push_back(assetURL(asset));
    }
  }
  std::unordered_set<QString> texts;
  std::vector<QUrl> unique;
  for (QUrl& url : urls)
    if (texts.insert(url.toString(QUrl::FullyEncoded)).second) unique.push_back(std::move(url));
  std::stable_sort(unique.begin(), unique.end(), [](const QUrl& a, const QUrl& b) {
    // UTF-8 byte order is code point order.
    return a.path(QUrl::FullyDecoded).toUtf8() < b.path(QUrl::FullyDecoded).toUtf8();
  });
  return unique;
}

}  // namespace morvex
