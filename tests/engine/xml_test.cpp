#include "engine/xml.h"

#include "platform/core/error.h"
#include "tests/support/text_encoding.h"

#include <QTemporaryDir>
#include <QFile>
#include <QUrl>

#include <gtest/gtest.h>

namespace morvex {
namespace {

QStringList attributeOrder(const XmlElement& e) {
  QStringList names;
  for (const QString& n : e.attributeNames()) names << n;
  return names;
}

TEST(Xml, SetMovesTheAttributeToTheEnd) {
  XmlDocument doc = XmlDocument::parse(R"(<a name="n" uid="u" id="i"/>)");
  XmlElement a = doc.root();
  set(a, QStringLiteral("name"), QStringLiteral("new"));
  EXPECT_EQ(attributeOrder(a), (QStringList{"uid", "id", "name"}));
  EXPECT_EQ(attr(a, QStringLiteral("name")), QStringLiteral("new"));
  set(a, QStringLiteral("extra"), QStringLiteral("e & <x>"));
  EXPECT_EQ(attributeOrder(a), (QStringList{"uid", "id", "name", "extra"}));
  EXPECT_EQ(attr(a, QStringLiteral("extra")), QStringLiteral("e & <x>"));
  EXPECT_EQ(attr(a, QStringLiteral("missing")), std::nullopt);
  EXPECT_EQ(attr(a, QStringLiteral("uid")), QStringLiteral("u"));
}

TEST(Xml, ElementsAndFirstSkipEverythingButElements) {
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
      EXPECT_EQ(e.domain(), QStringLiteral("libxml2"));
      EXPECT_NE(e.code(), 0);
      EXPECT_TRUE(e.description().contains(QLatin1String(c.position))) << e.description().toStdString();
    }
  }
}

TEST(Xml, KeepsCommentsCdataAndWhitespace) {
  const QByteArray text = "<r>\n  <!-- note -->\n  <a><![CDATA[x < y]]></a>\n  <b> </b>\n</r>";
  XmlDocument doc = XmlDocument::parse(text);
  EXPECT_EQ(doc.root().childNodeCount(), 7);  // ws, comment, ws, a, ws, b, ws
  const QByteArray out = doc.serializePretty();
  EXPECT_TRUE(out.contains("<!-- note -->"));
  EXPECT_TRUE(out.contains("<![CDATA[x < y]]>"));
  EXPECT_TRUE(out.contains("<b> </b>"));
}

TEST(Xml, Utf16WithByteOrderMarkParses) {
  XmlDocument doc = XmlDocument::parse(
      test::utf16WithBom(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-16\"?><r name=\"日本語\"/>")));
  EXPECT_EQ(attr(doc.root(), QStringLiteral("name")), QStringLiteral("日本語"));
}

TEST(Xml, EntityDeclarationsInUtf16AreHarmless) {
  QTemporaryDir dir;
  const QString secretPath = dir.filePath(QStringLiteral("secret.txt"));
  {
    QFile secret(secretPath);
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    secret.write("TOPSECRETCONTENT");
  }
  const QString secretURL = QUrl::fromLocalFile(secretPath).toString();
  struct Case {
    const char* what;
    QString text;
  };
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
    const QByteArray bytes = test::utf16WithBom(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-16\"?>") + c.text);
    try {
      XmlDocument doc = XmlDocument::parse(bytes);
      const XmlElement root = doc.root();
      // Whatever the tree keeps, nothing was substituted or read from outside.
      QString seen = root.stringValue() + attr(root, QStringLiteral("a")).value_or(QString());
      for (const XmlElement& child : elements(root)) seen += child.stringValue();
      EXPECT_LT(seen.size(), 1000);
      EXPECT_FALSE(seen.contains(QStringLiteral("EXPANDED")));
      EXPECT_FALSE(seen.contains(QStringLiteral("lollol")));
      EXPECT_FALSE(seen.contains(QStringLiteral("INNER")));
      const QByteArray out = XmlDocument::create(QStringLiteral("r"), root).serializePretty();
      EXPECT_LT(out.size(), 2000);
      EXPECT_FALSE(out.contains("TOPSECRET"));
      EXPECT_FALSE(out.contains("root:"));
      EXPECT_FALSE(out.contains("EXPANDED"));
      EXPECT_FALSE(out.contains("lollol"));
    } catch (const PlatformError& e) {
      EXPECT_EQ(e.domain(), QStringLiteral("libxml2"));
      EXPECT_FALSE(e.description().contains(QStringLiteral("TOPSECRET")));
    }
  }
}

TEST(Xml, XPathFindsNodesAndReportsBadExpressions) {
  XmlDocument doc = XmlDocument::parse("<r><a src=\"1\"><b src=\"2\"/></a><a/></r>");
  const auto srcs = doc.root().xpath(QStringLiteral("descendant-or-self::*/@src"));
  ASSERT_EQ(srcs.size(), 2u);
  EXPECT_TRUE(srcs[0].isAttribute());
  EXPECT_EQ(srcs[1].stringValue(), QStringLiteral("2"));
  EXPECT_EQ(doc.xpath(QStringLiteral("/r/a")).size(), 2u);
  try {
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
  nodes[0].setStringValue(QStringLiteral("file:///a%20b&c"));
  EXPECT_EQ(attributeOrder(doc.root()), (QStringList{"a", "src", "z"}));
  EXPECT_EQ(attr(doc.root(), QStringLiteral("src")), QStringLiteral("file:///a%20b&c"));
}

TEST(Xml, PrettyOutputIndentsButKeepsSpacesBetweenInlineElements) {
  XmlDocument doc = XmlDocument::parse(
      "<r>\n      <a>\n <b/>\n</a>\n<text><s>Hello</s> <s>World</s></text></r>");
  XmlElement copy = doc.root().copy();
  copy.dropIndentation();
  const QByteArray out = XmlDocument::create(QStringLiteral("r"), copy).serializePretty();
  EXPECT_EQ(out,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE r>\n<r>\n  <a>\n    <b/>\n  </a>\n"
            "  <text><s>Hello</s> <s>World</s></text>\n</r>\n");
}

}  // namespace
}  // namespace morvex
