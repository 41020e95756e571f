#include "engine/project.h"

#include "engine/errors.h"
#include "engine/fcpxml_time.h"
#include "engine/refusals.h"
#include "engine/resource_index.h"
#include "platform/files/regular_file.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <unordered_set>

namespace morvex {

namespace {

CutError tooLarge() { return CutError(refusal::documentTooLarge); }

const QString kProjectXPath = QStringLiteral("/fcpxml/project | /fcpxml/event/project | /fcpxml/library/event/project");

bool isValidUtf8(const QByteArray& bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
  const auto* end = p + bytes.size();
  while (p < end) {
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    int extra;
    uint32_t cp;
    if ((c & 0xE0) == 0xC0) { extra = 1; cp = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { extra = 2; cp = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { extra = 3; cp = c & 0x07; }
    else return false;
    if (end - p <= extra) return false;
    for (int i = 1; i <= extra; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i] & 0x3F);
    }
    // Overlong forms, surrogates and values beyond U+10FFFF are not UTF-8.
    if ((extra == 1 && cp < 0x80) || (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) ||
        (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
      return false;
    p += extra + 1;
  }
  return true;
}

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

Project::Project(XmlDocument document, XmlElement project, XmlElement sequence, QString name, double duration,
                 std::optional<XmlElement> resources, std::optional<QUrl> baseURL)
    : document_(std::move(document)),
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
  // The size is refused before anything is read, so no file can take the memory or the time of a big read.
  const std::optional<QByteArray> bytes = files::readRegularFile(file, kMaximumDocumentBytes);
  if (!bytes) throw tooLarge();
  QString folder = QFileInfo(file).absolutePath();
  if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
  return fromData(*bytes, QUrl::fromLocalFile(folder));
}

void Project::countWrittenBytes(std::size_t& total, const XmlElement& copy) {
  total += copy.writtenBytesLowerBound();
  if (total > static_cast<std::size_t>(kMaximumDocumentBytes)) throw tooLarge();
}

std::shared_ptr<const Project> Project::fromData(const QByteArray& data, const std::optional<QUrl>& baseURL) {
  if (data.size() > kMaximumDocumentBytes) throw tooLarge();
  // Only UTF-8 text is searched; the parser never substitutes or loads an entity in any case.
  const CutError entities(refusal::externalEntities);
  if (data.contains("<!ENTITY") && isValidUtf8(data)) throw entities;

  XmlDocument document = XmlDocument::parse(data);
  // In any other encoding the declarations are found in the parsed subset. A document that declares
  // an entity could only be written back with references our output cannot declare.
  if (document.declaresEntities()) throw entities;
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

  return std::shared_ptr<const Project>(new Project(std::move(document), std::move(project), std::move(sequence),
                                                    std::move(name), duration, std::move(resources), baseURL));
}

QString Project::outputName() const { return name_ + QStringLiteral("_Trovane"); }

QByteArray Project::serialize(const std::optional<XmlElement>& projectElement) const {
  const XmlElement inputRoot = document_.root();
  if (inputRoot.isNull()) throw CutError(refusal::missingRoot);

  XmlDocument output = XmlDocument::create(QStringLiteral("fcpxml"), XmlDocument::newElement(QStringLiteral("fcpxml")));
  XmlElement root = output.root();
  set(root, QStringLiteral("version"), inputRoot.attribute(QStringLiteral("version")).value_or(QStringLiteral("1.10")));

  if (resources_) {
    XmlElement copy = root.appendCopy(*resources_);
    const QString base = baseText(baseURL_);
    for (XmlNode src : copy.xpath(QStringLiteral("descendant-or-self::*/@src"))) {
      const QString text = src.stringValue();
      if (text.isEmpty() || !url_reference::isValid(text))
        throw CutError(refusal::mediaReferenceUnreadable);
      if (url_reference::hasScheme(text)) continue;
      if (!baseURL_)
        throw CutError(refusal::relativeMediaInPasteboard);
      const auto absolute = url_reference::resolve(text, base);
      if (!absolute) throw CutError(refusal::relativeMediaUnresolvable);
      src.setStringValue(*absolute);
    }
  }

  XmlElement event = root.appendCopy(XmlDocument::newElement(QStringLiteral("event")));
  set(event, QStringLiteral("name"), QStringLiteral("Morvex"));

  XmlElement projectCopy = event.appendCopy(projectElement ? *projectElement : project_);
  set(projectCopy, QStringLiteral("name"), outputName());
  projectCopy.removeAttribute(QStringLiteral("uid"));
  projectCopy.removeAttribute(QStringLiteral("modDate"));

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
