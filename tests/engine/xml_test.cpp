/*
 * Exercises the XML layer built on libxml2: parsing from bytes or from a pull source, attribute
 * and child helpers, XPath, pretty serialization, and XmlPrettyWriter, which writes an edited copy
 * of a subtree straight to bytes. The writer's output is compared byte for byte with two reference
 * paths: copies edited with plain tree operations (writtenThroughCopies) and appendEditedCopy.
 * Later tests feed detail::MarkupBounds and parse inputs near the size limits. They check which
 * limit a document passes, the message naming that limit, and when the parser asks for the whole
 * document instead of streaming it.
 */
#include "engine/xml.h"
#include "engine/xml_bounds.h"

#include "platform/core/error.h"
#include "tests/support/text_encoding.h"

#include <QTemporaryDir>
#include <QFile>
#include <QUrl>

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <algorithm>
#include <cstring>

namespace morvex {
namespace {

// Lists names in the order the element holds them, so tests can see where set or setStringValue
// leaves an attribute.
QStringList attributeOrder(const XmlElement& e) {
  QStringList names;
  for (const QString& n : e.attributeNames()) names << n;
  return names;
}

TEST(Xml, SetMovesTheAttributeToTheEnd) {
  XmlDocument doc = XmlDocument::parse(R"(<a name="n" uid="u" id="i"/>)");
  XmlElement a = doc.root();
  set(a, QStringLiteral("name"), QStringLiteral("new"));
  // Setting an existing name removed it and added it again, so name now follows uid and id.
  EXPECT_EQ(attributeOrder(a), (QStringList{"uid", "id", "name"}));
  EXPECT_EQ(attr(a, QStringLiteral("name")), QStringLiteral("new"));
  set(a, QStringLiteral("extra"), QStringLiteral("e & <x>"));
  // A new name is appended, and the &, < and > of its value come back from attr unescaped.
  EXPECT_EQ(attributeOrder(a), (QStringList{"uid", "id", "name", "extra"}));
  EXPECT_EQ(attr(a, QStringLiteral("extra")), QStringLiteral("e & <x>"));
  EXPECT_EQ(attr(a, QStringLiteral("missing")), std::nullopt);
  EXPECT_EQ(attr(a, QStringLiteral("uid")), QStringLiteral("u"));
}

TEST(Xml, ElementsAndFirstSkipEverythingButElements) {
  // The text, comment, instruction, CDATA section and trailing newline are all skipped, leaving x,
  // y and x. first returns the earliest x, and its name match is case sensitive, so X finds
  // nothing.
  XmlDocument doc = XmlDocument::parse(
      "<r>text<!-- c --><x id=\"1\"/><?pi data?>more<![CDATA[cdata]]><y/><x id=\"2\"/>\n</r>");
  const auto children = elements(doc.root());
  ASSERT_EQ(children.size(), 3u);
  EXPECT_EQ(children[0].name(), QStringLiteral("x"));
  EXPECT_EQ(children[1].name(), QStringLiteral("y"));
  EXPECT_EQ(attr(*first(doc.root(), QStringLiteral("x")), QStringLiteral("id")), QStringLiteral("1"));
  EXPECT_FALSE(first(doc.root(), QStringLiteral("X")).has_value());
  EXPECT_TRUE(elements(children[1]).empty());
}

struct ParseFailure {
  const char* what;
  QByteArray bytes;
  const char* position;  // the text must name it
};

TEST(Xml, StrictParseErrorsArePlatformErrorsNamingThePosition) {
  const ParseFailure cases[] = {
      {"two roots", "<a/>\n<b/>", "line 2"},
      {"duplicate attribute", "<a x=\"1\"\n x=\"2\"/>", "line 2"},
      {"undeclared entity", "<a>\n\n&nope;</a>", "line 3"},
      {"undeclared entity in an attribute", "<a x=\"&nope;\"/>", "line 1"},
      {"undeclared entity with an external subset",
       "<!DOCTYPE a SYSTEM \"a.dtd\">\n<a>\n&nope;</a>", "line 3"},
      {"text after the root", "<a/>\ntrailing", "line 2"},
      {"empty document", "", "line 1"},
      {"unclosed element", "<a>\n<b></a>", "line 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      XmlDocument::parse(c.bytes);
      ADD_FAILURE() << "parsed";
    } catch (const PlatformError& e) {
      // Every refusal carries libxml2 as its domain and a nonzero code, and its position is part
      // of the description text.
      EXPECT_EQ(e.domain(), QStringLiteral("libxml2"));
      EXPECT_NE(e.code(), 0);
      EXPECT_TRUE(e.description().contains(QLatin1String(c.position))) << e.description().toStdString();
    }
  }
}

TEST(Xml, KeepsCommentsCdataAndWhitespace) {
  const QByteArray text = "<r>\n  <!-- note -->\n  <a><![CDATA[x < y]]></a>\n  <b> </b>\n</r>";
  XmlDocument doc = XmlDocument::parse(text);
  // Pretty output must write the comment and the CDATA section back as they were and keep the
  // single space inside b.
  EXPECT_EQ(doc.root().childNodeCount(), 7);  // ws, comment, ws, a, ws, b, ws
  const QByteArray out = doc.serializePretty();
  EXPECT_TRUE(out.contains("<!-- note -->"));
  EXPECT_TRUE(out.contains("<![CDATA[x < y]]>"));
  EXPECT_TRUE(out.contains("<b> </b>"));
}

TEST(Xml, Utf16WithByteOrderMarkParses) {
  // utf16WithBom gives UTF-16 bytes led by a byte order mark; the Japanese value must come back
  // unchanged through attr.
  XmlDocument doc = XmlDocument::parse(
      test::utf16WithBom(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-16\"?><r name=\"日本語\"/>")));
  EXPECT_EQ(attr(doc.root(), QStringLiteral("name")), QStringLiteral("日本語"));
}

TEST(Xml, EntityDeclarationsInUtf16AreHarmless) {
  // The file is written so that any read of it through an entity or an external subset would put
  // TOPSECRETCONTENT into the tree or into the output.
  QTemporaryDir dir;
  const QString secretPath = dir.filePath(QStringLiteral("secret.txt"));
  {
    QFile secret(secretPath);
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    secret.write("TOPSECRETCONTENT");
  }
  // A file URL is the form a SYSTEM identifier takes.
  const QString secretURL = QUrl::fromLocalFile(secretPath).toString();
  struct Case {
    const char* what;
    QString text;
  };
  // The cases cover internal, external, parameter-entity, external-subset and nested declarations,
  // and none of them may be expanded or resolved. The last case nests ten levels of ten
  // references, so a full expansion of l9 would hold 10^9 copies of l0's 30 characters.
  const Case cases[] = {
      {"internal entity",
       QStringLiteral("<!DOCTYPE r [<!ENTITY e \"EXPANDED\">]><r a=\"&e;\">&e;</r>")},
      {"external system entity",
       QStringLiteral("<!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/passwd\"><!ENTITY s SYSTEM \"%1\">]>"
                      "<r a=\"1\">&x;&s;</r>")
           .arg(secretURL)},
      {"parameter entities",
       QStringLiteral("<!DOCTYPE r [<!ENTITY % p SYSTEM \"%1\"> %p; <!ENTITY % q \"<!ENTITY i 'INNER'>\"> %q;]>"
                      "<r>&i;</r>")
           .arg(secretURL)},
      {"external subset", QStringLiteral("<!DOCTYPE r SYSTEM \"%1\"><r/>").arg(secretURL)},
      {"billion laughs",
       QStringLiteral("<!DOCTYPE r [<!ENTITY l0 \"lollollollollollollollollollol\">"
                      "<!ENTITY l1 \"&l0;&l0;&l0;&l0;&l0;&l0;&l0;&l0;&l0;&l0;\">"
                      "<!ENTITY l2 \"&l1;&l1;&l1;&l1;&l1;&l1;&l1;&l1;&l1;&l1;\">"
                      "<!ENTITY l3 \"&l2;&l2;&l2;&l2;&l2;&l2;&l2;&l2;&l2;&l2;\">"
                      "<!ENTITY l4 \"&l3;&l3;&l3;&l3;&l3;&l3;&l3;&l3;&l3;&l3;\">"
                      "<!ENTITY l5 \"&l4;&l4;&l4;&l4;&l4;&l4;&l4;&l4;&l4;&l4;\">"
                      "<!ENTITY l6 \"&l5;&l5;&l5;&l5;&l5;&l5;&l5;&l5;&l5;&l5;\">"
                      "<!ENTITY l7 \"&l6;&l6;&l6;&l6;&l6;&l6;&l6;&l6;&l6;&l6;\">"
                      "<!ENTITY l8 \"&l7;&l7;&l7;&l7;&l7;&l7;&l7;&l7;&l7;&l7;\">"
                      "<!ENTITY l9 \"&l8;&l8;&l8;&l8;&l8;&l8;&l8;&l8;&l8;&l8;\">]>"
                      "<r a=\"&l9;\"><c>&l9;</c></r>")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The declaration asks for UTF-16 to match the byte order mark the helper adds.
    const QByteArray bytes = test::utf16WithBom(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-16\"?>") + c.text);
    try {
      XmlDocument doc = XmlDocument::parse(bytes);
      const XmlElement root = doc.root();
      // Whatever the tree keeps, nothing was substituted or read from outside.
      QString seen = root.stringValue() + attr(root, QStringLiteral("a")).value_or(QString());
      // Child element text is gathered too, so the entity used inside c is checked as well.
      for (const XmlElement& child : elements(root)) seen += child.stringValue();
      // The size bounds catch any expansion, even one whose text differs from the markers checked
      // below.
      EXPECT_LT(seen.size(), 1000);
      EXPECT_FALSE(seen.contains(QStringLiteral("EXPANDED")));
      EXPECT_FALSE(seen.contains(QStringLiteral("lollol")));
      EXPECT_FALSE(seen.contains(QStringLiteral("INNER")));
      // The root is copied into a new document and serialized, so the written form must be free of
      // expanded or read text as well as the tree.
      const QByteArray out = XmlDocument::create(QStringLiteral("r"), root).serializePretty();
      EXPECT_LT(out.size(), 2000);
      EXPECT_FALSE(out.contains("TOPSECRET"));
      EXPECT_FALSE(out.contains("root:"));
      EXPECT_FALSE(out.contains("EXPANDED"));
      EXPECT_FALSE(out.contains("lollol"));
    } catch (const PlatformError& e) {
      // A refusal is also accepted, as long as it comes from libxml2 and quotes nothing from the
      // file.
      EXPECT_EQ(e.domain(), QStringLiteral("libxml2"));
      EXPECT_FALSE(e.description().contains(QStringLiteral("TOPSECRET")));
    }
  }
}

TEST(Xml, XPathFindsNodesAndReportsBadExpressions) {
  XmlDocument doc = XmlDocument::parse("<r><a src=\"1\"><b src=\"2\"/></a><a/></r>");
  // From the root, descendant-or-self covers r, both a elements and b. That gives the src values 1
  // and 2 in document order; the second a has none.
  const auto srcs = doc.root().xpath(QStringLiteral("descendant-or-self::*/@src"));
  ASSERT_EQ(srcs.size(), 2u);
  EXPECT_TRUE(srcs[0].isAttribute());
  EXPECT_EQ(srcs[1].stringValue(), QStringLiteral("2"));
  EXPECT_EQ(doc.xpath(QStringLiteral("/r/a")).size(), 2u);
  try {
    // An unterminated predicate must throw a libxml2 PlatformError instead of returning an empty
    // list.
    doc.xpath(QStringLiteral("/r/["));
    ADD_FAILURE() << "evaluated";
  } catch (const PlatformError& e) {
    EXPECT_EQ(e.domain(), QStringLiteral("libxml2"));
  }
}

TEST(Xml, SettingAnAttributeNodeKeepsItsPosition) {
  XmlDocument doc = XmlDocument::parse("<r a=\"1\" src=\"old\" z=\"2\"/>");
  auto nodes = doc.root().xpath(QStringLiteral("@src"));
  ASSERT_EQ(nodes.size(), 1u);
  // Unlike set, writing through the attribute node that XPath found changes the value in place, so
  // src stays between a and z, and its % and & are stored as given.
  nodes[0].setStringValue(QStringLiteral("file:///a%20b&c"));
  EXPECT_EQ(attributeOrder(doc.root()), (QStringList{"a", "src", "z"}));
  EXPECT_EQ(attr(doc.root(), QStringLiteral("src")), QStringLiteral("file:///a%20b&c"));
}

TEST(Xml, PrettyOutputIndentsButKeepsSpacesBetweenInlineElements) {
  XmlDocument doc = XmlDocument::parse(
      "<r>\n      <a>\n <b/>\n</a>\n<text><s>Hello</s> <s>World</s></text></r>");
  // dropIndentation is applied to a copy, so the parsed tree keeps its whitespace; create then
  // adds the XML declaration and a DOCTYPE named r.
  XmlElement copy = doc.root().copy();
  copy.dropIndentation();
  const QByteArray out = XmlDocument::create(QStringLiteral("r"), copy).serializePretty();
  // The input's irregular indentation of six spaces, one space and none becomes two spaces per
  // level, while the space between the two s elements is content and stays.
  EXPECT_EQ(out,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE r>\n<r>\n  <a>\n    <b/>\n  </a>\n"
            "  <text><s>Hello</s> <s>World</s></text>\n</r>\n");
}

// What serializePretty writes for a root element holding edited copies of `nodes` with their
// indentation dropped: the writer must give the same bytes without copying.
QByteArray writtenThroughCopies(const std::vector<std::pair<XmlNode, XmlCopyEdits>>& nodes) {
  // The fresh document holds an empty r root, the same root the writer tests start with.
  XmlDocument out = XmlDocument::create(QStringLiteral("r"), XmlDocument::newElement(QStringLiteral("r")));
  XmlElement root = out.root();
  // Each node becomes one copy appended under r, and its edits are then applied to that copy.
  for (const auto& [node, edits] : nodes) {
    XmlElement copy = root.appendCopy(node);
    // Both lists hold the src attributes in the same order, because the copy is whole. So the
    // index of the original that isSame as an edited attribute finds that attribute's copy.
    const std::vector<XmlNode> originals = node.attributesBelow(QStringLiteral("src"));
    std::vector<XmlNode> copies = copy.attributesBelow(QStringLiteral("src"));
    for (const auto& [attribute, value] : edits.values)
      for (std::size_t i = 0; i < originals.size(); ++i)
        if (originals[i].isSame(attribute)) copies[i].setStringValue(value);
    // Removals follow the value edits and appends follow the removals, on the copied element only.
    // An edited attribute that is then removed loses its edit, and an appended name lands at the
    // end.
    for (const QString& name : edits.removed) copy.removeAttribute(name);
    for (const auto& [name, value] : edits.appended) set(copy, name, value);
  }
  // Indentation is dropped only after every copy is in, so serializePretty re-indents all of r at
  // once.
  root.dropIndentation();
  return out.serializePretty();
}

// The same document made by appendEditedCopy, which stands in where the writer declines.
QByteArray writtenThroughEditedCopies(const std::vector<std::pair<XmlNode, XmlCopyEdits>>& nodes) {
  XmlDocument out = XmlDocument::create(QStringLiteral("r"), XmlDocument::newElement(QStringLiteral("r")));
  XmlElement root = out.root();
  // The tests expect these bytes to equal writtenThroughCopies for the same nodes and edits.
  for (const auto& [node, edits] : nodes) appendEditedCopy(root, node, edits);
  root.dropIndentation();
  return out.serializePretty();
}

TEST(XmlPrettyWriter, WritesWhatTheCopiesWouldGiveByteForByte) {
  struct Case {
    const char* what;
    QByteArray document;
  };
  // Nests forty elements, e0 to e39, around a leaf; each start tag follows a newline and one
  // space, and each end tag is followed by a newline.
  QByteArray deep = "<d>";
  for (int i = 0; i < 40; ++i) deep += "\n <e" + QByteArray::number(i) + ">";
  deep += "<leaf/>";
  for (int i = 39; i >= 0; --i) deep += "</e" + QByteArray::number(i) + ">\n";
  deep += "</d>";
  // The cases cover line endings, other nodes among elements, mixed content, CDATA split to hold
  // its own end mark, escapes in text and in values, non-ASCII bytes, deep nesting and empty
  // values. In each, whitespace handling or escaping could make the writer differ from a copy.
  const Case cases[] = {
      {"indented elements", "<a x=\"1\">\n    <b/>\n    <c y=\"2\">\n        <d/>\n    </c>\n</a>"},
      {"CRLF and CR indentation", "<a>\r\n  <b/>\r  <c/>\r\n</a>"},
      {"comments and instructions among elements", "<a>\n  <!-- note -->\n  <?pi data?>\n  <?bare?>\n  <b/>\n  <!---->\n</a>"},
      {"text among elements", "<a>\n  hello\n  <b/>\n  <c>\n    <d/>\n  </c>\n</a>"},
      {"spaces between inline elements", "<text>\n<s>Hello</s> <s>World</s>\n</text>"},
      {"whitespace-only content", "<a>\n   </a>"},
      {"tabs only between elements", "<a>\t<b/>\t</a>"},
      {"CDATA with its end inside", "<a>\n  <b><![CDATA[x ]]]]><![CDATA[> y]]></b>\n  <c><![CDATA[]]></c>\n  <d><![CDATA[a]]>b</d>\n</a>"},
      {"CDATA among elements", "<a>\n  <![CDATA[<raw>]]>\n  <b/>\n</a>"},
      {"escapes in text", "<a>&lt;&gt;&amp;&#13;\" ' &#9;\n&#10;</a>"},
      {"escapes in values", "<a v=\"&lt;&gt;&amp;&quot;'&#9;&#10;&#13; \t\n\"/>"},
      {"non-ASCII text and values", "<a name=\"日本語 é\" other='\xF0\x9F\x8E\xAC'>\n  <b>ユーティー</b>\n</a>"},
      {"deeper than the indentation goes", deep},
      {"empty value and empty element", "<a v=\"\"><b></b></a>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The parsed root is copied whole as the only child of r, with no edits.
    const XmlDocument doc = XmlDocument::parse(c.document);
    const XmlElement node = doc.root();
    // The writer starts the same r root that both reference paths create, and writeCopy must write
    // the node rather than decline.
    XmlPrettyWriter writer(QStringLiteral("r"));
    writer.startElement(QStringLiteral("r"), {});
    ASSERT_TRUE(writer.writeCopy(node, {}));
    const QByteArray written = writer.finish();
    // The writer's bytes must match both references exactly.
    EXPECT_EQ(written, writtenThroughCopies({{node, {}}}));
    EXPECT_EQ(written, writtenThroughEditedCopies({{node, {}}}));
  }
}

TEST(XmlPrettyWriter, AppliesTheEditsAndLeavesTheTreeAsItWas) {
  const QByteArray text =
      "<res>\n  <asset id=\"a\" src=\"one.mov\" name=\"A\">\n    <rep src=\"two.mov\" kind=\"k\"/>\n  </asset>\n"
      "  <asset src=\"three.mov\"/>\n</res>";
  const XmlDocument doc = XmlDocument::parse(text);
  const XmlElement node = doc.root();
  // The three src attributes come in document order: one.mov, two.mov and three.mov.
  const std::vector<XmlNode> sources = node.attributesBelow(QStringLiteral("src"));
  ASSERT_EQ(sources.size(), 3u);
  EXPECT_EQ(sources[1].stringValue(), QStringLiteral("two.mov"));
  // The second reference keeps its text; the others change in place.
  const XmlCopyEdits edits{.values = {{sources[0], QStringLiteral("file:///x/one.mov")}, {sources[2], QStringLiteral("a\"&b")}},
                           .removed = {QStringLiteral("id"), QStringLiteral("missing")},
                           .appended = {{QStringLiteral("name"), QStringLiteral("R_Trovane")}}};
  XmlPrettyWriter writer(QStringLiteral("r"));
  writer.startElement(QStringLiteral("r"), {});
  ASSERT_TRUE(writer.writeCopy(node, edits));
  const QByteArray written = writer.finish();
  EXPECT_EQ(written, writtenThroughCopies({{node, edits}}));
  EXPECT_EQ(written, writtenThroughEditedCopies({{node, edits}}));
  // The edited value is written, and the unedited two.mov is kept.
  EXPECT_TRUE(written.contains("src=\"file:///x/one.mov\""));
  EXPECT_TRUE(written.contains("src=\"two.mov\""));
  // Writing an edited copy leaves the parsed asset holding one.mov.
  EXPECT_EQ(attr(node.childElements()[0], QStringLiteral("src")), QStringLiteral("one.mov"));

  // A whole copy made after the writing still has every child node of the parsed root.
  XmlDocument copy = XmlDocument::create(QStringLiteral("r"), node);
  EXPECT_EQ(copy.root().childNodeCount(), node.childNodeCount());
}

TEST(XmlPrettyWriter, AnEditedCopyDropsTheEditOfAnAttributeItRemoves) {
  const XmlDocument doc = XmlDocument::parse("<a src=\"x\" k=\"1\">\n  <b src=\"y\"/>\n</a>");
  const std::vector<XmlNode> sources = doc.root().attributesBelow(QStringLiteral("src"));
  ASSERT_EQ(sources.size(), 2u);
  // The root's src is first given the value dropped, then removed, then appended as new, so that
  // edit is lost and src ends up after k. b is untouched by the removal, which acts on the root
  // only, so its src becomes z.
  const XmlCopyEdits edits{.values = {{sources[0], QStringLiteral("dropped")}, {sources[1], QStringLiteral("z")}},
                           .removed = {QStringLiteral("src")},
                           .appended = {{QStringLiteral("src"), QStringLiteral("new")}}};
  XmlPrettyWriter writer(QStringLiteral("r"));
  writer.startElement(QStringLiteral("r"), {});
  ASSERT_TRUE(writer.writeCopy(doc.root(), edits));
  const QByteArray written = writer.finish();
  EXPECT_EQ(written, writtenThroughCopies({{doc.root(), edits}}));
  EXPECT_EQ(written, writtenThroughEditedCopies({{doc.root(), edits}}));
  EXPECT_TRUE(written.contains("<a k=\"1\" src=\"new\">")) << written.toStdString();
  EXPECT_TRUE(written.contains("<b src=\"z\"/>")) << written.toStdString();
}

// Children that stand in place of an element's own: the reference empties that element in a whole copy
// and appends copies of the children, each edited with the plain tree operations.
TEST(XmlPrettyWriter, WritesReplacedChildrenAsCopiesPutThereWouldBe) {
  struct Case {
    const char* what;
    QByteArray document;
    std::vector<int> path;  // child element positions from the root to the replaced element
    std::size_t count;
    bool writes;  // false: the writer declines
  };
  // path picks the replaced element by the positions of its child elements, and count is how many
  // replacement children child is asked for. The deep case needs 31 steps from p: a to z make 24,
  // a1 to a6 make 6, and spine is the last. In the namespace case, writeCopy declines and only
  // appendEditedCopy is compared.
  const Case cases[] = {
      {"a spine among indentation", "<p name=\"P\" uid=\"u\">\n  <s d=\"2\">\n    <x/>\n    <spine>\n      <old/>\n    </spine>\n  </s>\n</p>",
       {0, 1}, 3, true},
      {"below text, written as it stands", "<p>text<s><spine>\n<old/>\n</spine></s></p>", {0, 0}, 2, true},
      {"no children in place of some", "<p>\n  <spine>\n    <old/>\n  </spine>\n</p>", {0}, 0, true},
      {"the copied element itself", "<spine a=\"1\">\n  <old/>\n</spine>", {}, 2, true},
      {"deeper than the indentation goes", "<p><a><b><c><d><e><f><g><h><i><j><k><l><m><n><o><q><r><s><t><u><v><w><y><z>"
                                           "<a1><a2><a3><a4><a5><a6><spine/></a6></a5></a4></a3></a2></a1></z></y></w></v></u>"
                                           "</t></s></r></q></o></n></m></l></k></j></i></h></g></f></e></d></c></b></a></p>",
       std::vector<int>(31, 0), 2, true},
      {"in a tree with a namespace", "<p xmlns:q=\"urn:q\">\n  <spine>\n    <old/>\n  </spine>\n</p>", {0}, 2, false},
  };
  // There are two replacement children, cycled by i % 2: the first has timing attributes and
  // nested content, the second has only ref.
  const XmlDocument kids = XmlDocument::parse(
      "<k>\n  <c ref=\"r\" offset=\"1s\" name=\"C &amp; D\" start=\"2s\" duration=\"3s\">\n    <v x=\"1\"/>\n"
      "    <note>keep  me</note>\n  </c>\n  <c ref=\"q\"/>\n</k>");
  const std::vector<XmlNode> children = kids.root().childElements();
  // Each child's three timing attributes are removed and appended again with values from its
  // index. For example, i = 2 gives offset 2s, start "2" with its quotes, and duration 1/25s, all
  // after ref and name.
  const auto childEdits = [](std::size_t i) {
    return XmlCopyEdits{.values = {},
                        .removed = {QStringLiteral("offset"), QStringLiteral("start"), QStringLiteral("duration")},
                        .appended = {{QStringLiteral("offset"), QStringLiteral("%1s").arg(i)},
                                     {QStringLiteral("start"), QStringLiteral("\"%1\"").arg(i)},
                                     {QStringLiteral("duration"), QStringLiteral("1/25s")}}};
  };
  // Walks child elements by position; at throws if a path leaves the tree.
  const auto at = [](XmlNode node, const std::vector<int>& path) {
    for (int position : path) node = node.childElements().at(static_cast<std::size_t>(position));
    return node;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const XmlDocument doc = XmlDocument::parse(c.document);
    const XmlElement top = doc.root();
    // Saved so the test can check afterwards that writing did not change the parsed tree.
    const int ownChildren = at(top, c.path).childNodeCount();
    // The element named by replaced has its own children left out, and count children supplied
    // through child stand in their place.
    XmlReplacedChildren replaced{.parent = at(top, c.path), .count = c.count, .child = {}};
    int asked = 0;
    // The writer calls child to learn each replacement element and its edits, and asked counts
    // those calls so each index is seen once.
    replaced.child = [&](std::size_t i, XmlNode& element, XmlCopyEdits& edits) {
      ++asked;
      element = children[i % children.size()];
      edits = childEdits(i);
    };
    // The root edits remove name and uid, append name, and carry the replaced children; the
    // replaced element may be the root itself.
    const XmlCopyEdits edits{.values = {},
                             .removed = {QStringLiteral("name"), QStringLiteral("uid")},
                             .appended = {{QStringLiteral("name"), QStringLiteral("P_Trovane")}},
                             .replaced = &replaced};

    // The reference uses plain tree operations: a whole copy, the replaced element emptied, edited
    // copies of the children appended, then the root edits.
    XmlElement reference = top.copy();
    XmlElement emptied = at(reference, c.path);
    emptied.removeAllChildren();
    // The children are cycled here exactly as the callback cycles them, so both sides use the same
    // element for each index.
    for (std::size_t i = 0; i < c.count; ++i) {
      XmlElement piece = emptied.appendCopy(children[i % children.size()]);
      const XmlCopyEdits e = childEdits(i);
      for (const QString& name : e.removed) piece.removeAttribute(name);
      for (const auto& [name, value] : e.appended) set(piece, name, value);
    }
    for (const QString& name : edits.removed) reference.removeAttribute(name);
    for (const auto& [name, value] : edits.appended) set(reference, name, value);
    // With no edits left, writtenThroughCopies only re-indents and serializes the edited
    // reference.
    const QByteArray expected = writtenThroughCopies({{reference, {}}});

    XmlPrettyWriter writer(QStringLiteral("r"));
    writer.startElement(QStringLiteral("r"), {});
    // A declining writer is neither finished nor counted, but appendEditedCopy must still give the
    // reference.
    EXPECT_EQ(writer.writeCopy(top, edits), c.writes);
    if (c.writes) {
      EXPECT_EQ(writer.finish(), expected);
      EXPECT_EQ(asked, static_cast<int>(c.count));
    }
    EXPECT_EQ(writtenThroughEditedCopies({{top, edits}}), expected);
    // The tree itself keeps its own children.
    EXPECT_EQ(at(top, c.path).childNodeCount(), ownChildren);
  }
}

// A counting writer given the same calls counts exactly the bytes the writer writes, whatever room the
// writer claimed: none, less than it needs (its buffer grows), just enough or more.
TEST(XmlPrettyWriter, ACountingWriterCountsTheBytesTheWriterWrites) {
  struct Case {
    const char* what;
    QByteArray document;
    std::size_t replacedCount;  // children in place of the root's own, when any
    bool writes;
  };
  // Two thousand small elements inside spine make the buffer grow many times when the writer
  // claimed no room.
  QByteArray tiny = "<spine>";
  for (int i = 0; i < 2000; ++i) tiny += "<c o=\"" + QByteArray::number(i) + "\"/>";
  tiny += "</spine>";
  // A 20,000-byte name serves as the element name, an attribute name and an attribute value.
  const QByteArray longName(20000, 'n');
  // Forty nested e elements with no whitespace between them.
  QByteArray deep = "<d>";
  for (int i = 0; i < 40; ++i) deep += "<e>";
  for (int i = 0; i < 40; ++i) deep += "</e>";
  deep += "</d>";
  const Case cases[] = {
      {"many tiny elements", tiny, 0, true},
      {"long names and values", "<" + longName + " " + longName + "=\"" + longName + "\">\n  <b/>\n</" + longName + ">", 0,
       true},
      {"escapes that grow text and values",
       "<a n=\"&amp;&lt;&gt;&quot;&#9;&#10;&#13;\">&amp;&lt;&gt;\"&#13;<b>&amp;&amp;&amp;</b></a>", 0, true},
      {"CDATA, comments and instructions", "<a>\n  <![CDATA[x]]]]><![CDATA[>]]>\n  <!-- c -->\n  <?p d?>\n</a>", 0, true},
      {"deeper than the indentation goes", deep, 0, true},
      {"non-ASCII", "<a name=\"日本語\">ユーティー</a>", 0, true},
      {"children in place of its own", "<spine x=\"&amp;\">\n  <old/>\n</spine>", 3, true},
      {"a namespace", "<a xmlns:p=\"urn:p\"><p:b/></a>", 0, false},
  };
  // The replacement child's name is full of escapes, and the callback gives start a value with &
  // and quotes for each index, so escaped lengths differ from raw ones.
  const XmlDocument kids = XmlDocument::parse("<k><c name=\"A &amp; &lt;B&gt; &quot;C&quot;\" start=\"1s\"><v/></c></k>");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const XmlDocument doc = XmlDocument::parse(c.document);
    XmlReplacedChildren replaced{.parent = doc.root(), .count = c.replacedCount, .child = {}};
    replaced.child = [&](std::size_t i, XmlNode& element, XmlCopyEdits& edits) {
      element = kids.root().childElements().front();
      edits.removed = {QStringLiteral("start")};
      edits.appended = {{QStringLiteral("start"), QStringLiteral("%1 & \"%1\"").arg(i)}};
    };
    // Only the escapes case has an attribute named n, and its first one is given a value that
    // needs a tab, <, &, > and quote written escaped.
    const std::vector<XmlNode> values = doc.root().attributesBelow(QStringLiteral("n"));
    // x exists only in the replaced-children case. The appended name brings <, &, quotes and a
    // newline to every root.
    XmlCopyEdits edits{.values = {},
                       .removed = {QStringLiteral("x")},
                       .appended = {{QStringLiteral("name"), QStringLiteral("<P> & \"Q\"\n")}},
                       .replaced = c.replacedCount ? &replaced : nullptr};
    if (!values.empty()) edits.values.emplace_back(values.front(), QStringLiteral("\t<&>\""));
    // Both writers get identical calls: a root r with an escaped value v, then the copy with its
    // edits.
    const auto write = [&](XmlPrettyWriter& writer) {
      writer.startElement(QStringLiteral("r"), {{QStringLiteral("v"), QStringLiteral("&\"")}});
      return writer.writeCopy(doc.root(), edits);
    };
    // The Counting writer keeps no bytes, so finish returns nothing, while size holds the total
    // the real writer must produce.
    XmlPrettyWriter counter(QStringLiteral("r"), XmlPrettyWriter::Counting{});
    EXPECT_EQ(write(counter), c.writes);
    EXPECT_TRUE(counter.finish().isEmpty());
    const qsizetype counted = counter.size();
    QByteArray first;
    // The claimed room runs from none to more than needed. For a count of 1,000 that is 0, 500,
    // 999, 1,000 and 1,100, and each run must give exactly counted bytes.
    for (const qsizetype claimed : {qsizetype(0), counted / 2, counted - 1, counted, counted + 100}) {
      SCOPED_TRACE(claimed);
      XmlPrettyWriter writer(QStringLiteral("r"), claimed);
      EXPECT_EQ(write(writer), c.writes);
      const QByteArray written = writer.finish();
      EXPECT_EQ(written.size(), counted);
      // first starts null, so the first run sets the bytes that every later run must repeat.
      if (first.isNull()) first = written;
      EXPECT_EQ(written, first);
    }
  }
}

TEST(XmlPrettyWriter, DeclinesNamespacesAndEntityReferencesAndWritesNothing) {
  // A prefixed namespace on the root or on a child, a default namespace and the xml:lang attribute
  // each make writeCopy return false.
  const QByteArray documents[] = {
      "<a xmlns:p=\"urn:p\"><b/></a>",
      "<a><p:b xmlns:p=\"urn:p\"/></a>",
      "<a xmlns=\"urn:d\"><b/></a>",
      "<a><b xml:lang=\"ja\"/></a>",
  };
  for (const QByteArray& document : documents) {
    SCOPED_TRACE(document.toStdString());
    const XmlDocument doc = XmlDocument::parse(document);
    XmlPrettyWriter writer(QStringLiteral("r"));
    writer.startElement(QStringLiteral("r"), {{QStringLiteral("v"), QStringLiteral("1")}});
    EXPECT_FALSE(writer.writeCopy(doc.root(), {}));
    // After a refusal, only the started root remains, closed as empty with its v attribute, after
    // the declaration and the DOCTYPE.
    EXPECT_EQ(writer.finish(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE r>\n<r v=\"1\"/>\n");
  }
}

TEST(Xml, ACopyEmptyingANodeIsTheCopyWithThatNodeCleared) {
  const QByteArray documents[] = {
      "<p a=\"1\">\n  <s d=\"2\">\n    <x/>\n    <spine>\n      <c/>text<c/>\n    </spine>\n    <spine><c/></spine>\n  </s>\n"
      "  <!-- after -->\n</p>",
      // Namespaces used inside the emptied node are still declared on the copy, as a whole copy does.
      "<r xmlns:q=\"urn:q\"><p><s><spine><q:c q:v=\"1\"/></spine></s></p></r>",
  };
  for (const QByteArray& document : documents) {
    SCOPED_TRACE(document.toStdString());
    const XmlDocument doc = XmlDocument::parse(document);
    XmlElement top = doc.root();
    // In the second document p sits under r, and r's xmlns:q declaration must then appear on the
    // copy of p.
    if (top.name() == QLatin1String("r")) top = top.firstChild(QStringLiteral("p"));
    const XmlElement spine = top.firstChild(QStringLiteral("s")).firstChild(QStringLiteral("spine"));
    const int before = spine.childNodeCount();

    XmlElement whole = top.copy();
    // firstChild picks the first spine; in the first document the second spine keeps its c in both
    // copies.
    whole.firstChild(QStringLiteral("s")).firstChild(QStringLiteral("spine")).removeAllChildren();
    // copyEmptying copies top with spine's children left out, and the parsed spine must keep all
    // its nodes.
    const XmlElement emptied = top.copyEmptying(spine);
    EXPECT_EQ(XmlDocument::create(QStringLiteral("r"), emptied).serializePretty(),
              XmlDocument::create(QStringLiteral("r"), whole).serializePretty());
    EXPECT_EQ(emptied.firstChild(QStringLiteral("s")).firstChild(QStringLiteral("spine")).childNodeCount(), 0);
    EXPECT_EQ(spine.childNodeCount(), before);
  }
}

TEST(Xml, AParseReadsItsSourceInWhateverPiecesItGives) {
  const QByteArray text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r a=\"日本語\">\n  <b>text</b>\n</r>\n";
  // Pieces of one and three bytes split the multi-byte UTF-8 characters of the value across reads,
  // while 1 << 20 takes the whole text in one read.
  for (const std::int64_t piece : {std::int64_t{1}, std::int64_t{3}, std::int64_t{1 << 20}}) {
    SCOPED_TRACE(piece);
    qsizetype offset = 0;
    // The source fills at most size bytes and returns how many it wrote; it returns 0 once offset
    // reaches the end, which ends the input.
    const XmlDocument doc = XmlDocument::parse([&](char* buffer, std::int64_t size) -> std::int64_t {
      const qsizetype n = std::min<qsizetype>({static_cast<qsizetype>(size), static_cast<qsizetype>(piece), text.size() - offset});
      std::memcpy(buffer, text.constData() + offset, static_cast<size_t>(n));
      offset += n;
      return n;
    });
    EXPECT_EQ(attr(doc.root(), QStringLiteral("a")), QStringLiteral("日本語"));
    EXPECT_EQ(doc.root().firstChild(QStringLiteral("b")).stringValue(), QStringLiteral("text"));
  }
  // A source that fails ends the parse with the parser's error, whatever it read before.
  int calls = 0;
  EXPECT_THROW(XmlDocument::parse([&](char* buffer, std::int64_t) -> std::int64_t {
                 // The second call returns -1 after an unclosed <r><b>, and parse must throw
                 // instead of keeping what it read.
                 if (calls++ > 0) return -1;
                 std::memcpy(buffer, "<r><b>", 6);
                 return 6;
               }),
               PlatformError);
}

// A start tag of `count` attributes of `each` bytes (a0 of 'a's, a1 of 'b's, ...); when `more`, the
// document goes on after it.
QByteArray wideStartTag(int count, int each, bool more) {
  // For count 3 and each 4, this gives <asset a0="aaaa" a1="bbbb" a2="cccc"/> inside r, with 100
  // clip elements after it when more is set.
  QByteArray bytes = "<r>\n<asset";
  for (int i = 0; i < count; ++i)
    bytes += " a" + QByteArray::number(i) + "=\"" + QByteArray(each, static_cast<char>('a' + i)) + "\"";
  bytes += "/>\n";
  if (more)
    for (int i = 0; i < 100; ++i) bytes += "<clip n=\"" + QByteArray::number(i) + "\"/>\n";
  return bytes + "</r>\n";
}

// `count` elements one after the other, each with one attribute of `each` bytes (of 'a's, 'b's, ...);
// when `more`, the document goes on after them.
QByteArray wideElements(int count, int each, bool more) {
  // Here each attribute is in its own asset element, so no start tag holds more than one large
  // value.
  QByteArray bytes = "<r>\n";
  for (int i = 0; i < count; ++i)
    bytes += "<asset a" + QByteArray::number(i) + "=\"" + QByteArray(each, static_cast<char>('a' + i)) + "\"/>\n";
  if (more)
    for (int i = 0; i < 100; ++i) bytes += "<clip n=\"" + QByteArray::number(i) + "\"/>\n";
  return bytes + "</r>\n";
}

// A source that gives `bytes` in pieces of 4,000 bytes at most, as a file read by the parser does.
XmlDocument::Source piecesOf(const QByteArray& bytes) {
  // bytes is captured by reference, so the array must outlive the source; offset lives in the
  // lambda, so each new source starts at 0.
  return [&bytes, offset = qsizetype{0}](char* buffer, std::int64_t size) mutable -> std::int64_t {
    const qsizetype n = std::min<qsizetype>({static_cast<qsizetype>(size), 4000, bytes.size() - offset});
    std::memcpy(buffer, bytes.constData() + offset, static_cast<size_t>(n));
    offset += n;
    return n;
  };
}

// Several values, each under the bound on one value and on one start tag, may together pass what the
// parser holds of a streamed input at once; the parse in memory reads them all the same, wherever they
// stand, and so does every parse.
TEST(Xml, WhatTheParserCannotHoldOfAStreamReadsWholeAndOnlyThen) {
  constexpr int each = 3'400'000;  // three of them pass 10,000,000 bytes
  struct Case {
    const char* label;
    QByteArray bytes;
    bool askedWhole;
    qsizetype valueBytes;  // of the assets' attributes
  };
  // In the first two cases, three adjacent elements hold 10,200,000 bytes of values, and the whole
  // document must be asked for once. 3,000 values of 4,000 bytes make 12,000,000 bytes, yet spread
  // over small elements they stream without it.
  const Case cases[] = {
      {"three large values one after the other", wideElements(3, each, true), true, 3 * each},
      {"the same at the end of the document", wideElements(3, each, false), true, 3 * each},
      {"as many bytes in many elements", "<r>" + ("<asset a0=\"" + QByteArray(4000, 'v') + "\"/>\n").repeated(3000) + "</r>",
       false, 3000 * 4000},
      {"a small document", "<r><asset a0=\"v\"/></r>", false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    int asked = 0;
    std::optional<XmlDocument> doc;
    try {
      // The second argument hands the parser the whole document, and asked counts how often that
      // happens.
      doc = XmlDocument::parse(piecesOf(c.bytes), [&] {
        ++asked;
        return c.bytes;
      });
    } catch (const PlatformError& e) {
      ADD_FAILURE() << e.description().toStdString();
      continue;
    }
    EXPECT_EQ(asked, c.askedWhole ? 1 : 0);
    qsizetype values = 0;
    for (const XmlNode& asset : doc->xpath(QStringLiteral("//asset")))
      for (const QString& name : asset.attributeNames()) {
        const QString value = *asset.attribute(name);
        values += value.size();
        // Each value is one character repeated, so a value cut short, joined to another or mixed
        // up fails here.
        EXPECT_EQ(value.count(value.front()), value.size()) << name.toStdString();
      }
    EXPECT_EQ(values, c.valueBytes);
    // What follows is read too.
    EXPECT_EQ(doc->xpath(QStringLiteral("//clip")).size(), c.bytes.count("<clip"));
  }
}

// The message of a document past one of the parser's limits, without its position.
QString messageOf(const XmlDocument::Source& source, const XmlDocument::WholeDocument& whole) {
  try {
    XmlDocument::parse(source, whole);
  } catch (const PlatformError& e) {
    // The position prefix is stripped so the cases compare only the message; <parsed> marks a
    // parse that succeeded.
    return e.description().remove(QRegularExpression(QStringLiteral("^line \\d+, column \\d+: ")));
  }
  return QStringLiteral("<parsed>");
}

TEST(Xml, AParseErrorNamesOnlyTheLimitItPassed) {
  // Every message names its limit in bytes, and these helpers rebuild the exact text for a given
  // size.
  const QString name = QStringLiteral(" (the XML parser's limit for one name is 50000 bytes)");
  const auto value = [](qsizetype bytes) {
    return QStringLiteral("Attribute value too long: %1 bytes (the XML parser's limit for one attribute value is "
                          "10000000 bytes)")
        .arg(bytes);
  };
  const auto text = [](qsizetype bytes) {
    return QStringLiteral("Text too long: %1 bytes (the XML parser's limit for one text is 10000000 bytes)").arg(bytes);
  };
  const auto tag = [](qsizetype bytes) {
    return QStringLiteral("Start tag too long: %1 bytes (the XML parser's limit for one start tag with all its "
                          "attributes is 10000000 bytes)")
        .arg(bytes);
  };
  QByteArray deep;
  for (int i = 0; i < 258; ++i) deep += "<a>";  // one more than the parser allows
  for (int i = 0; i < 258; ++i) deep += "</a>";
  QByteArray accents;
  // Each repeat adds two bytes, so the text holds about half as many characters as bytes and is
  // past the limit only in bytes; the message reports accents.size().
  for (int i = 0; i < XmlDocument::kMaximumTextLength / 2 + 1; ++i) accents += "\xC3\xA9";
  // "<asset", three times ` aN="…"`, "/>".
  const qsizetype wideTag = 6 + 3 * (5 + 3'400'000 + 1) + 2;
  struct Case {
    const char* label;
    QByteArray bytes;
    bool whole;  // the parse may read the document whole
    QString expected;
  };
  // Each case passes exactly one limit, and the message must name that limit alone. The start tag
  // passes its bound with no single value over its own, and its streamed twin, given no whole
  // document, must report the same.
  const Case cases[] = {
      {"one value over its limit", "<r a=\"" + QByteArray(XmlDocument::kMaximumTextLength + 1, 'x') + "\"/>", true,
       value(XmlDocument::kMaximumTextLength + 1)},
      {"one text over its limit", "<r>" + accents + "</r>", true, text(accents.size())},
      {"one ASCII text over its limit", "<r>" + QByteArray(XmlDocument::kMaximumTextLength + 1, 't') + "</r>", true,
       text(XmlDocument::kMaximumTextLength + 1)},
      {"one name over its limit", "<r><" + QByteArray(XmlDocument::kMaximumNameLength + 1, 'n') + "/></r>", true,
       QStringLiteral("Name too long: NCName") + name},
      {"values under their limit whose start tag passes its own", wideStartTag(3, 3'400'000, false), true,
       tag(wideTag)},
      {"the same where the parse may only stream", wideStartTag(3, 3'400'000, true), false, tag(wideTag)},
      {"too deep", deep, true, QStringLiteral("Excessive depth in document: 256 use XML_PARSE_HUGE option")},
      {"a plain syntax error", "<r><a></r>", true, QStringLiteral("Opening and ending tag mismatch: a line 1 and r")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A null WholeDocument leaves the parser only the pieces.
    const XmlDocument::WholeDocument whole = c.whole ? XmlDocument::WholeDocument([&] { return c.bytes; }) : nullptr;
    EXPECT_EQ(messageOf(piecesOf(c.bytes), whole).toStdString(), c.expected.toStdString());
  }
}

// A tag, a value or a text is loaded or refused wherever it stands in a project: at its start, in its
// middle, at its end.
TEST(Xml, ABoundGivesOneOutcomeWhereverItsTagOrTextStands) {
  const auto repeated = [](char c, qsizetype n) { return QByteArray(n, c); };
  QByteArray accents;
  for (int i = 0; i < 5'500'000; ++i) accents += "\xC3\xA9";
  struct Row {
    const char* label;
    QByteArray element;  // what is put into the project
    QString expected;    // the message without its position, or "<parsed>"
  };
  const QString tooManyAttributes = QStringLiteral(
      "Too many attributes in one start tag: 1001 (the XML parser's limit for the attributes of one element is 1000)");
  QByteArray thousand = "<asset";
  for (int i = 0; i < 1000; ++i) thousand += " a" + QByteArray::number(i) + "=\"v\"";
  // Three 3.4 MB values in one tag make 6 + 3 × (4 + 3,400,000 + 1) + 2 = 10,200,023 bytes. One
  // 9,999,999-byte id makes 6 + 5 + 9,999,999 + 1 + 2 = 10,000,013, which is over; 9,999,980 makes
  // 9,999,994, which is within. The 4 MB values in separate tags pass no bound, and a thousand
  // attributes are allowed where a thousand and one are not.
  const Row rows[] = {
      {"three values of 3.4 MB in one start tag", "<asset a=\"" + repeated('a', 3'400'000) + "\" b=\"" +
                                                       repeated('b', 3'400'000) + "\" c=\"" + repeated('c', 3'400'000) + "\"/>",
       QStringLiteral("Start tag too long: 10200023 bytes (the XML parser's limit for one start tag with all its "
                      "attributes is 10000000 bytes)")},
      {"a value of 9,999,999 bytes in a tag past its bound", "<asset id=\"" + repeated('i', 9'999'999) + "\"/>",
       QStringLiteral("Start tag too long: 10000013 bytes (the XML parser's limit for one start tag with all its "
                      "attributes is 10000000 bytes)")},
      {"a value of 9,999,980 bytes in a tag within its bound", "<asset id=\"" + repeated('i', 9'999'980) + "\"/>",
       QStringLiteral("<parsed>")},
      {"three separate values of 4 MB",
       "<asset a=\"" + repeated('a', 4'000'000) + "\"/><asset b=\"" + repeated('b', 4'000'000) + "\"/><asset c=\"" +
           repeated('c', 4'000'000) + "\"/>",
       QStringLiteral("<parsed>")},
      {"an ASCII text of 11 MB", "<t>" + repeated('t', 11'000'000) + "</t>",
       QStringLiteral("Text too long: 11000000 bytes (the XML parser's limit for one text is 10000000 bytes)")},
      {"a UTF-8 text of 11 MB", "<t>" + accents + "</t>",
       QStringLiteral("Text too long: 11000000 bytes (the XML parser's limit for one text is 10000000 bytes)")},
      {"a thousand attributes", thousand + "/>", QStringLiteral("<parsed>")},
      {"a thousand and one", thousand + " z=\"v\"/>", tooManyAttributes},
  };
  // Fifty clip lines, used to put the element at the start, in the middle or at the end of each
  // document.
  const QByteArray clips = QByteArray("<clip/>\n").repeated(50);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const QByteArray documents[] = {
        "<r>" + row.element + "\n" + clips + clips + "</r>",
        "<r>" + clips + row.element + "\n" + clips + "</r>",
        "<r>" + clips + clips + row.element + "</r>",
    };
    for (const QByteArray& document : documents) {
      // Each placement is parsed from 4,000-byte pieces with the whole document on offer, and all
      // three must give the same message.
      EXPECT_EQ(messageOf(piecesOf(document), [&] { return document; }).toStdString(), row.expected.toStdString());
    }
  }
}

// A start tag of many attributes is refused once the bound on their number is passed: the parser reads
// no more than a piece beyond it (it compares each attribute with every other of its element), while the
// refusal still counts them all.
TEST(Xml, ATagOfManyAttributesIsRefusedAfterTheFirstThousand) {
  constexpr int count = 200'000;
  // 200,000 attributes, a0 to a199999, each written as ' aN="v"'.
  QByteArray tag = "<r>\n<asset";
  for (int i = 0; i < count; ++i) tag += " a" + QByteArray::number(i) + "=\"v\"";
  const QByteArray document = tag + "/>\n</r>\n";
  // Where the bound is passed, fed in the pieces the parser reads.
  detail::MarkupBounds bounds;
  qsizetype fed = 0;
  // Feeding stops as soon as the bound is passed, so fed shows how far past it the scan had to
  // read.
  while (!bounds.passed() && fed < document.size()) {
    const qsizetype n = std::min<qsizetype>(4000, document.size() - fed);
    bounds.feed(document.constData() + fed, static_cast<std::size_t>(n));
    fed += n;
  }
  ASSERT_TRUE(bounds.passed());
  // boundAt is where the attribute with index kMaximumAttributes starts; because names count from
  // a0, it is the first attribute past the bound. fed may overrun it by at most one 4,000-byte
  // piece plus a few bytes.
  const qsizetype boundAt = document.indexOf(" a" + QByteArray::number(detail::MarkupBounds::kMaximumAttributes) + "=");
  EXPECT_LE(fed, boundAt + 4000 + 16) << "the bound is passed late";
  EXPECT_FALSE(bounds.measured());

  // The parse: the same refusal, with every attribute counted, read from a stream or held whole.
  const QString expected = QStringLiteral(
      "Too many attributes in one start tag: 200000 (the XML parser's limit for the attributes of one element is 1000)");
  qsizetype given = 0;
  // Wraps piecesOf to count every byte the parser pulls, so the test can confirm that the whole
  // tag was read.
  const XmlDocument::Source source = [&, inner = piecesOf(document)](char* buffer, std::int64_t size) mutable {
    const std::int64_t n = inner(buffer, size);
    given += n;
    return n;
  };
  try {
    XmlDocument::parse(source, [&] { return document; });
    ADD_FAILURE() << "parsed";
  } catch (const PlatformError& e) {
    EXPECT_EQ(e.description().toStdString(), ("line 2, column 1: " + expected).toStdString());
  }
  EXPECT_EQ(given, document.size()) << "the tag is read to its end to count its attributes";
}

// Markup the bounds must see through: what looks like a tag inside a comment, a CDATA section, an
// instruction or the document type, and quotes of either kind, across pieces of any size.
TEST(Xml, TheBoundsReadMarkupAsTheParserDoes) {
  // big is 100 bytes under the text limit, so the passing cases add 101 bytes to reach the limit
  // plus one.
  const QByteArray big(XmlDocument::kMaximumTextLength - 100, 'x');
  struct Case {
    const char* label;
    QByteArray bytes;
    bool passes;
  };
  // The first four cases stay under every bound only if quotes of both kinds, and the contents of
  // comments, CDATA sections and the document type, are not taken for tag ends or new tags. The
  // last two pass their bound by one byte, after markup of each kind.
  const Case cases[] = {
      {"a long value with '>' and the other quote in it", "<r a=\"" + big + ">'\" b='\"" + QByteArray(50, 'y') + "'/>", false},
      {"a long comment holding a tag", "<r><!-- <t a=\"" + big + "\"> --></r>", false},
      {"a long CDATA section holding a tag", "<r><![CDATA[<t a=\"" + big + "\">]]></r>", false},
      {"a document type whose subset holds quotes and a comment",
       "<!DOCTYPE r [<!ELEMENT r ANY><!-- it's > here --><!ATTLIST r a CDATA \"x>\">]><r>" + big + "</r>", false},
      {"a text after markup of every kind, past its bound",
       "<?xml version=\"1.0\"?><!DOCTYPE r><r><!--c--><![CDATA[d]]><?p i?>" + big + QByteArray(101, 'z') + "</r>", true},
      {"a value past its bound after a long comment", "<r><!--" + big + "--><t a=\"" + big + QByteArray(101, 'v') + "\"/></r>",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Pieces of 1 and 7 bytes split every opening and closing mark across feeds, and 4,000 bytes
    // is the piece size of a streamed file.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4000}, std::size_t(c.bytes.size())}) {
      SCOPED_TRACE(piece);
      detail::MarkupBounds bounds;
      for (qsizetype at = 0; at < c.bytes.size(); at += static_cast<qsizetype>(piece))
        bounds.feed(c.bytes.constData() + at, std::min<std::size_t>(piece, static_cast<std::size_t>(c.bytes.size() - at)));
      bounds.finish();
      EXPECT_EQ(bounds.passed(), c.passes);
      if (piece > 7) break;  // byte by byte and in small pieces is where a split mark is missed
    }
  }
}

}  // namespace
}  // namespace morvex
