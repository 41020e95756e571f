#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

struct _xmlDoc;
struct _xmlNode;

namespace morvex {

struct XmlCopyEdits;

namespace detail {
// Owns one libxml2 document; every node handle into it keeps it alive.
struct XmlDocHolder {
  explicit XmlDocHolder(_xmlDoc* doc) : doc(doc) {}
  ~XmlDocHolder();
  XmlDocHolder(const XmlDocHolder&) = delete;
  XmlDocHolder& operator=(const XmlDocHolder&) = delete;
  _xmlDoc* doc;
};
}  // namespace detail

// A handle on one node of a parsed or built document: usually an element, but XPath results may be
// attributes. Handles are cheap to copy and share ownership of their document.
class XmlNode {
 public:
  XmlNode() = default;
  XmlNode(std::shared_ptr<detail::XmlDocHolder> owner, _xmlNode* node)
      : owner_(std::move(owner)), node_(node) {}

  bool isNull() const { return node_ == nullptr; }
  explicit operator bool() const { return node_ != nullptr; }
  bool isElement() const;
  bool isAttribute() const;
  bool isSame(const XmlNode& other) const { return node_ == other.node_; }
  // Equal for the handles on one node, and for no two nodes alive at once: a key for what is known of a node.
  const void* identity() const { return node_; }

  QString name() const;
  // Text value: an attribute's value, or the concatenated text of an element.
  QString stringValue() const;
  // Replaces an attribute node's value in place, keeping its position.
  void setStringValue(const QString& value);

  std::optional<QString> attribute(const QString& name) const;
  bool hasAttribute(const QString& name) const;
  // Removes the attribute when present, then appends it: it always ends up last.
  void setAttribute(const QString& name, const QString& value);
  void removeAttribute(const QString& name);
  std::vector<QString> attributeNames() const;

  std::vector<XmlNode> childElements() const;
  XmlNode firstChild(const QString& name) const;
  XmlNode parent() const;
  int childNodeCount() const;

  // A deep copy that belongs to no document tree of the caller's (it is the root of a private one).
  XmlNode copy() const;
  // The same copy in which `emptied`, this node or one below it, comes out without children: what
  // copy() and then removeAllChildren() on the emptied node's copy give, without copying what goes.
  XmlNode copyEmptying(const XmlNode& emptied) const;
  // Appends a deep copy of `child` (which may come from any document) and returns the new node.
  XmlNode appendCopy(const XmlNode& child);
  // Inserts a deep copy of `child` before `reference`, one of this element's children.
  XmlNode insertCopyBefore(const XmlNode& child, const XmlNode& reference);
  // Detaches every child node: elements, text, comments alike.
  void removeAllChildren();
  // Detaches and frees one child node of this element; `child` becomes a null handle. Other handles
  // on that child or below it must not be used afterwards.
  void removeChild(XmlNode& child);
  // Renames an element in place, keeping its attributes and children.
  void setName(const QString& name);
  // Removes text children made of whitespace only that stand beside an element child (indentation),
  // in this element and everything below it, so that the pretty printer really indents.
  void dropIndentation();

  // A lower bound of the bytes this node takes when written: the names, attribute values and texts in
  // it and below it, as stored (writing only adds markup and escapes).
  std::size_t writtenBytesLowerBound() const;

  // The attributes of that name outside any namespace on this element and every element below it,
  // in document order (what the XPath "descendant-or-self::*/@name" selects), found without XPath.
  std::vector<XmlNode> attributesBelow(const QString& name) const;

  // Evaluates an XPath 1.0 expression with this node as the context; throws PlatformError.
  std::vector<XmlNode> xpath(const QString& expression) const;

  const std::shared_ptr<detail::XmlDocHolder>& owner() const { return owner_; }

 private:
  friend class XmlDocument;
  friend class XmlPrettyWriter;
  friend XmlNode appendEditedCopy(XmlNode& parent, const XmlNode& node, const XmlCopyEdits& edits);
  std::shared_ptr<detail::XmlDocHolder> owner_;
  _xmlNode* node_ = nullptr;
};

using XmlElement = XmlNode;

// A parsed or newly built document.
class XmlDocument {
 public:
  // libxml2's own bounds on one text or attribute value and on one name, in bytes; a document past
  // either is refused with the bound in the message.
  static constexpr int kMaximumTextLength = 10000000;
  static constexpr int kMaximumNameLength = 50000;
  // libxml2's bound on the input it holds at once without a full view of the document, in bytes.
  static constexpr int kMaximumLookahead = 10000000;

  // Strict parse that keeps the document as written: comments, CDATA, whitespace text, the doctype.
  // No entity is substituted and nothing external (DTD, entity, network) is ever loaded. A document
  // that is not well-formed, or refers to an entity nobody declared, throws a PlatformError whose text
  // names the line and column of the fault.
  static XmlDocument parse(const QByteArray& bytes);
  // What a streaming parse reads from: fills `buffer` with up to `size` bytes and returns how many,
  // 0 at the end, -1 for a failure it keeps the reason of. It must not throw.
  using Source = std::function<std::int64_t(char* buffer, std::int64_t size)>;
  // The same parse, reading the bytes piece by piece as the parser needs them, so that nothing holds
  // the whole document besides the tree. A failing source ends it with a PlatformError.
  static XmlDocument parse(const Source& source);
  // The bytes of the whole document, asked for once when a streamed parse cannot go on; may throw.
  using WholeDocument = std::function<QByteArray()>;
  // The streamed parse, which reads what the parse of `bytes` reads. libxml2 bounds the input it holds
  // at once (one start tag with all its attributes, one text being joined) for a streamed input only:
  // a document that passes that bound is parsed again from `whole`, held whole.
  static XmlDocument parse(const Source& source, const WholeDocument& whole);
  // A source that reads `bytes`, which must outlive it.
  static Source sourceOf(const QByteArray& bytes);
  // A new document with version 1.0 and a document type declaration named `doctypeName`; the given
  // element (a copy of it) becomes its root.
  static XmlDocument create(const QString& doctypeName, const XmlNode& root);
  // A new, empty element that belongs to no tree of the caller's.
  static XmlNode newElement(const QString& name);

  XmlNode root() const;
  // True when the internal subset declares an entity (general or parameter), whatever the encoding.
  bool declaresEntities() const;
  std::vector<XmlNode> xpath(const QString& expression) const;
  // UTF-8 bytes with the XML declaration, pretty-printed.
  QByteArray serializePretty() const;

  const std::shared_ptr<detail::XmlDocHolder>& owner() const { return owner_; }

 private:
  explicit XmlDocument(std::shared_ptr<detail::XmlDocHolder> owner) : owner_(std::move(owner)) {}
  std::shared_ptr<detail::XmlDocHolder> owner_;
};

// The children an edited copy holds in place of one element's own: edited copies of elements of any
// tree, given one by one as they are written, so that nothing holds them all.
struct XmlReplacedChildren {
  // The element of the copied tree whose own children are left out.
  XmlNode parent;
  std::size_t count = 0;
  // Sets `element` and `edits` to the i-th child and what its copy differs in. Of the edits, only
  // `removed` and `appended` are read. Called in order, once for each child of each copy written.
  std::function<void(std::size_t i, XmlNode& element, XmlCopyEdits& edits)> child;
};

// What the copy of a node written by XmlPrettyWriter differs in from the node.
struct XmlCopyEdits {
  // New values of attribute nodes of the tree, in document order; each keeps its place. None stands
  // among children that are replaced.
  std::vector<std::pair<XmlNode, QString>> values;
  // On the copied node itself: these attributes are removed, then these are appended.
  std::vector<QString> removed;
  std::vector<std::pair<QString, QString>> appended;
  // Children of one element below it, or of the node itself, that stand in place of its own.
  const XmlReplacedChildren* replaced = nullptr;
};

// The edited copy of `node` appended to `parent` as libxml2 copies it: what XmlPrettyWriter writes when it
// declines. Returns the copy.
XmlNode appendEditedCopy(XmlNode& parent, const XmlNode& node, const XmlCopyEdits& edits);

// Writes a pretty-printed document straight from the nodes of other trees, byte for byte as
// serializePretty() writes a document of their edited copies whose indentation was dropped. Nothing
// is copied or changed, so the trees may be read by other threads meanwhile. What this writer does
// not reproduce (namespaces, entity references, nodes of rarer kinds) it declines to write.
class XmlPrettyWriter {
 public:
  // The XML declaration and a document type declaration named `doctypeName`; room for `expectedBytes`
  // is claimed up front.
  explicit XmlPrettyWriter(const QString& doctypeName, qsizetype expectedBytes = 0);
  // A writer that only counts: it keeps none of the bytes, but size() says how many the same calls
  // write, so that a writer can claim exactly that room before it writes.
  struct Counting {};
  XmlPrettyWriter(const QString& doctypeName, Counting);
  // Opens a new element inside the open one; its children are elements.
  void startElement(const QString& name, const std::vector<std::pair<QString, QString>>& attributes);
  void endElement();
  // The edited copy of `node` inside the open element. False, with nothing written, when the tree holds
  // something this writer does not reproduce.
  bool writeCopy(const XmlNode& node, const XmlCopyEdits& edits);
  // The bytes written, or counted, so far.
  qsizetype size() const { return out_.size(); }
  // The document's bytes once every element is closed (none from a counting writer). The room claimed
  // up front is kept: claimed as counted, it is just what they take.
  QByteArray finish();

 private:
  // Where the bytes go: into the buffer, or, when only counted, nowhere.
  class Output {
   public:
    explicit Output(bool counting) : counting_(counting) {}
    Output& append(const char* data, qsizetype size) {
      if (counting_) count_ += size;
      else bytes_.append(data, size);
      return *this;
    }
    Output& append(const char* text) { return append(text, static_cast<qsizetype>(std::strlen(text))); }
    Output& append(const QByteArray& bytes) { return append(bytes.constData(), bytes.size()); }
    Output& append(char c) {
      if (counting_) ++count_;
      else bytes_.append(c);
      return *this;
    }
    Output& append(qsizetype count, char c) {
      if (counting_) count_ += count;
      else bytes_.append(count, c);
      return *this;
    }
    qsizetype size() const { return counting_ ? count_ : bytes_.size(); }
    void truncate(qsizetype size) {
      if (counting_) count_ = size;
      else bytes_.truncate(size);
    }
    void reserve(qsizetype size) {
      if (!counting_) bytes_.reserve(size);
    }
    QByteArray take() { return std::move(bytes_); }

   private:
    QByteArray bytes_;
    bool counting_;
    qsizetype count_ = 0;
  };
  struct Open {
    QByteArray name;
    bool hasChildren = false;
  };
  void beginChild();
  bool writeNode(const _xmlNode* node, int level, bool formatted, const XmlCopyEdits& edits, std::size_t& nextValue,
                 bool top);
  bool writeReplacedChildren(const XmlReplacedChildren& replaced, const char* name, int level, bool formatted);
  void indent(int level);
  Output out_;
  std::vector<Open> open_;
};

// The element helpers every reader and writer of FCPXML uses.
std::optional<QString> attr(const XmlElement& element, const QString& name);
void set(XmlElement element, const QString& name, const QString& value);
std::vector<XmlElement> elements(const XmlElement& element);
std::optional<XmlElement> first(const XmlElement& element, const QString& name);

}  // namespace morvex
