/*
 * Tests how Project reads documents from bytes and from files: the order in which unusable
 * documents are refused, how the output frame is written, how asset sources are made absolute
 * against a base URL, how one asset's media URL is chosen, and how source media is collected
 * through compound clips. The outcome helper turns each fromData call into a single string, which
 * is the refusal message, "platform:" followed by the error domain, or the kLoaded marker, so
 * whole tables of cases compare with one EXPECT_EQ. The message constants are compared exactly, so
 * they must match the engine's text character for character.
 */
#include "engine/errors.h"
#include "engine/project.h"
#include "tests/support/text_encoding.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace morvex {
namespace {

const QString kTooLarge = QStringLiteral("XMLが大きすぎます（上限100MB）。");
const QString kEntity = QStringLiteral("外部実体を含むXMLは読み込めません。");
const QString kNotFcpxml = QStringLiteral("Final Cut ProのFCPXMLを渡してください。");
const QString kOneProject =
    QStringLiteral("プロジェクトを1つだけ選んでドラッグしてください。クリップ単体や複数プロジェクトには未対応です。");
const QString kEmpty = QStringLiteral("空のプロジェクトです。");
const QString kUnreadableTime = QStringLiteral("XMLの時間情報を読み取れません。");
const QString kTimeOutOfRange = QStringLiteral("XMLの時間情報が範囲外です。");
// kBadSrc and kRelativeWithoutBase are raised while a loaded project is serialized; kMissingSource
// comes from assetURL and sourceMediaURLs.
const QString kBadSrc = QStringLiteral("素材の参照先を読み取れません。");
const QString kRelativeWithoutBase =
    QStringLiteral("相対パスの素材があります。XMLファイルとして保存してから読み込んでください。");
const QString kMissingSource = QStringLiteral("元の素材ファイルの場所を取得できません。");
// A marker rather than a message: its angle brackets keep it from equalling any refusal text.
const QString kLoaded = QStringLiteral("<loaded>");

// The trailing slash makes this a folder URL, so a relative src such as "media/clip.mov" resolves
// to a path inside the folder instead of replacing the folder's last segment.
const QUrl kEditFolder = QUrl::fromLocalFile(QStringLiteral("/Users/a/Edit/"));

// A project in an event, with the given sequence attributes and spine.
QByteArray document(const QString& body) {
  // Every generated document gets an XML declaration and a DOCTYPE that names no DTD, ahead of the
  // given body.
  return (QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE fcpxml>\n") + body).toUtf8();
}

// By default this is a valid project named "P" with a 10 s sequence and an empty spine; the two
// arguments fill the project and sequence attribute slots in that order.
QByteArray simpleProject(const QString& projectAttributes = QStringLiteral("name=\"P\""),
                         const QString& sequenceAttributes = QStringLiteral("duration=\"10s\"")) {
  return document(QStringLiteral("<fcpxml version=\"1.11\"><event><project %1><sequence %2><spine/></sequence>"
                                 "</project></event></fcpxml>")
                      .arg(projectAttributes, sequenceAttributes));
}

// The refusal message, the platform's domain for a platform error, or kLoaded.
QString outcome(const QByteArray& bytes, const std::optional<QUrl>& base = std::nullopt) {
  try {
    // The returned project is discarded; only whether the call throws, and with what, matters
    // here.
    Project::fromData(bytes, base);
    return kLoaded;
  } catch (const CutError& e) {
    return e.message;
  } catch (const PlatformError& e) {
    return QStringLiteral("platform:") + e.domain();
  }
}

TEST(Project, RefusesEveryDocumentItCannotHandleInOrder) {
  struct Case {
    const char* what;
    QByteArray bytes;
    QString expected;
  };
  const QByteArray valid = simpleProject();
  // The expected value is the first check each document fails. An entity declaration is refused
  // even inside a comment, inside an attribute, or ahead of a body that is not well-formed, so the
  // entity scan runs before parsing; lower-case "<!entity" is not matched. Empty input and two
  // roots fail in the parser. The root name is compared with case, and a project counts only
  // directly under the root, under a top-level event, or under library then event; any other
  // placement, or a project with no direct sequence child, gives the single-project message.
  const Case cases[] = {
      {"a project in an event", valid, kLoaded},
      {"a project under the root",
       document(QStringLiteral("<fcpxml version=\"1.9\"><project name=\"P\"><sequence duration=\"1s\"/></project></fcpxml>")),
       kLoaded},
      {"a project under library/event",
       document(QStringLiteral("<fcpxml version=\"1.9\"><library><event><project><sequence duration=\"1s\"/>"
                               "</project></event></library></fcpxml>")),
       kLoaded},
      {"entity declaration inside a comment", document(QStringLiteral("<!-- <!ENTITY x \"y\"> --><fcpxml/>")), kEntity},
      {"entity text inside an attribute",
       document(QStringLiteral("<fcpxml version=\"&lt;!ENTITY\"/>")).replace("&lt;", "<"), kEntity},
      {"entity declaration before a malformed body", "<!ENTITY <<<", kEntity},
      {"lower-case entity text is no declaration",
       document(QStringLiteral("<!-- <!entity --><fcpxml version=\"1.9\"><project><sequence duration=\"1s\"/>"
                               "</project></fcpxml>")),
       kLoaded},
      {"empty document", QByteArray(), QStringLiteral("platform:libxml2")},
      {"two roots", "<fcpxml/><fcpxml/>", QStringLiteral("platform:libxml2")},
      {"root FCPXML", document(QStringLiteral("<FCPXML version=\"1.9\"><project><sequence duration=\"1s\"/></project></FCPXML>")), kNotFcpxml},
      {"another root", document(QStringLiteral("<xmeml/>")), kNotFcpxml},
      {"two projects in two events",
       document(QStringLiteral("<fcpxml><event><project><sequence duration=\"1s\"/></project></event>"
                               "<event><project><sequence duration=\"1s\"/></project></event></fcpxml>")),
       kOneProject},
      {"two projects in one event",
       document(QStringLiteral("<fcpxml><event><project><sequence duration=\"1s\"/></project>"
                               "<project><sequence duration=\"1s\"/></project></event></fcpxml>")),
       kOneProject},
      {"a project two events deep",
       document(QStringLiteral("<fcpxml><event><event><project><sequence duration=\"1s\"/></project></event></event></fcpxml>")),
       kOneProject},
      {"a project directly under the library",
       document(QStringLiteral("<fcpxml><library><project><sequence duration=\"1s\"/></project></library></fcpxml>")),
       kOneProject},
      {"only clips", document(QStringLiteral("<fcpxml><asset-clip ref=\"r1\"/></fcpxml>")), kOneProject},
      {"only events", document(QStringLiteral("<fcpxml><event><asset-clip ref=\"r1\"/></event></fcpxml>")), kOneProject},
      {"a project without a sequence",
       document(QStringLiteral("<fcpxml><event><project name=\"P\"><!-- none --></project></event></fcpxml>")), kOneProject},
      {"a sequence below another child only",
       document(QStringLiteral("<fcpxml><event><project><x><sequence duration=\"1s\"/></x></project></event></fcpxml>")),
       kOneProject},
      {"no duration", simpleProject(QStringLiteral("name=\"P\""), QStringLiteral("format=\"r1\"")), kUnreadableTime},
      {"malformed duration", simpleProject(QStringLiteral("name=\"P\""), QStringLiteral("duration=\"1/0s\"")), kTimeOutOfRange},
      {"zero duration", simpleProject(QStringLiteral("name=\"P\""), QStringLiteral("duration=\"0s\"")), kEmpty},
      {"zero over a timescale", simpleProject(QStringLiteral("name=\"P\""), QStringLiteral("duration=\"0/2400s\"")), kEmpty},
      {"negative duration", simpleProject(QStringLiteral("name=\"P\""), QStringLiteral("duration=\"-5s\"")), kEmpty},
  };
  // Duration cases: a missing duration is unreadable, "1/0s" is out of range, and zero, zero over
  // a timescale or a negative value gives the empty-project message.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(outcome(c.bytes), c.expected);
  }
}

TEST(Project, TheSizeLimitIsExactly99999999Bytes) {
  // The head is a complete valid project, and the padding is comments after its root, so the
  // padded document is still well-formed and can load.
  const QByteArray head = simpleProject();
  const QByteArray open = "<!--";
  const QByteArray close = "-->";
  // Many short comments: the parser's own limit on one text node is not what is tested here.
  auto padded = [&](qsizetype total) {
    QByteArray bytes;
    bytes.reserve(total);
    bytes.append(head);
    // Each chunk is a 1000-byte comment plus its delimiters and a newline, 1008 bytes.
    const QByteArray chunk = open + QByteArray(1000, 'x') + close + '\n';
    while (total - bytes.size() >= chunk.size() + open.size() + close.size()) bytes.append(chunk);
    bytes.append(open);
    // The loop stops while at least 7 bytes remain, so after the final open delimiter there are at
    // least 3 bytes left for the close and the filler count is never negative; the last comment
    // lands the size exactly on total.
    bytes.append(QByteArray(total - bytes.size() - close.size(), 'x'));
    bytes.append(close);
    return bytes;
  };
  // One byte under 100 MB must load and exactly 100,000,000 bytes must be refused, pinning the
  // limit to the byte.
  const QByteArray limit = padded(99'999'999);
  ASSERT_EQ(limit.size(), 99'999'999);
  EXPECT_EQ(outcome(limit), kLoaded);
  QByteArray over = padded(100'000'000);
  ASSERT_EQ(over.size(), 100'000'000);
  EXPECT_EQ(outcome(over), kTooLarge);
  // Refused before anything else is looked at: neither entities nor well-formedness count.
  over.replace(0, 8, "<!ENTITY");
  EXPECT_EQ(outcome(over), kTooLarge);
}

TEST(Project, EntityTestOnlyAppliesToUtf8Text) {
  const QString text = QStringLiteral(
      "<?xml version=\"1.0\" encoding=\"UTF-16\"?><!-- <!ENTITY x SYSTEM \"file:///etc/passwd\"> -->"
      "<fcpxml version=\"1.11\"><event><project name=\"ユーティー\"><sequence duration=\"2s\"/></project></event></fcpxml>");
  // A UTF-16 document with a byte order mark is not valid UTF-8, so the byte-level entity scan
  // skips it; the entity text sits only in a comment, which declares nothing, so the parse
  // succeeds.
  const QByteArray utf16 = test::utf16WithBom(text);
  EXPECT_EQ(outcome(utf16), kLoaded);
  // The name must be decoded from UTF-16 correctly, not just accepted.
  EXPECT_EQ(Project::fromData(utf16, std::nullopt)->name(), QStringLiteral("ユーティー"));
  // The same text in UTF-8 is refused.
  QString utf8Text = text;
  utf8Text.replace(QStringLiteral("UTF-16"), QStringLiteral("UTF-8"));
  EXPECT_EQ(outcome(utf8Text.toUtf8()), kEntity);
  // Bytes that are not valid UTF-8 (Latin-1 é) skip the test and go to the parser.
  const QByteArray latin1 =
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><!-- <!ENTITY \xE9 --><fcpxml><project name=\"caf\xE9\">"
      "<sequence duration=\"1s\"/></project></fcpxml>";
  // Byte 0xE9 alone is not valid UTF-8, so the scan is skipped; the parser honours the ISO-8859-1
  // declaration and decodes the name as "café".
  EXPECT_EQ(outcome(latin1), kLoaded);
  EXPECT_EQ(Project::fromData(latin1, std::nullopt)->name(), QStringLiteral("café"));
}

TEST(Project, AUtf16DocumentWithEntitiesLoadsNothing) {
  // A real file holding a known marker gives the external entity an existing, readable target.
  QTemporaryDir dir;
  const QString secret = dir.filePath(QStringLiteral("secret.txt"));
  QFile f(secret);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("TOPSECRET");
  f.close();
  const QString text = QStringLiteral(
      "<?xml version=\"1.0\" encoding=\"UTF-16\"?><!DOCTYPE fcpxml [<!ENTITY s SYSTEM \"%1\">"
      "<!ENTITY p SYSTEM \"file:///etc/passwd\"><!ENTITY i \"inner\">]>"
      "<fcpxml version=\"1.11\"><event><project name=\"N&i;\"><sequence duration=\"2s\"><spine>&s;&p;</spine>"
      "</sequence></project></event></fcpxml>").arg(QUrl::fromLocalFile(secret).toString());
  // The declarations are found after the parse, whatever the encoding, before anything is read from them.
  EXPECT_EQ(outcome(test::utf16WithBom(text)), kEntity);
}

TEST(Project, NameDurationAndFields) {
  auto project = Project::fromData(simpleProject(QStringLiteral("name=\"Edit 1\""), QStringLiteral("duration=\"1001/30000s\"")),
                                   kEditFolder);
  EXPECT_EQ(project->name(), QStringLiteral("Edit 1"));
  // The output name is the project name with a fixed suffix appended.
  EXPECT_EQ(project->outputName(), QStringLiteral("Edit 1_Trovane"));
  // The duration is the rational 1001/30000 seconds, evaluated as a double.
  EXPECT_DOUBLE_EQ(project->duration(), 1001.0 / 30000.0);
  EXPECT_EQ(project->project().name(), QStringLiteral("project"));
  EXPECT_EQ(project->sequence().name(), QStringLiteral("sequence"));
  // The document has no resources element, so resources() is empty rather than an empty element.
  EXPECT_FALSE(project->resources().has_value());
  EXPECT_EQ(project->baseURL(), kEditFolder);

  auto unnamed = Project::fromData(simpleProject(QStringLiteral("id=\"x\"")), std::nullopt);
  // Without a name attribute the name falls back to "Project", and the output name follows from
  // it.
  EXPECT_EQ(unnamed->name(), QStringLiteral("Project"));
  EXPECT_EQ(unnamed->outputName(), QStringLiteral("Project_Trovane"));
  // A null base is kept as given; no folder is invented.
  EXPECT_FALSE(unnamed->baseURL().has_value());
}

// The input carries parts the output must not: an extra root attribute, a DOCTYPE with a system
// identifier, a library with a location, a browser clip, a smart collection, and uid and modDate
// on the project.
const QString kFrameInput = QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE fcpxml SYSTEM "fcpxml.dtd">
<fcpxml version="1.11" extra="dropped">
    <resources>
        <format id="r1" frameDuration="100/2500s" name="FFVideoFormat1080p25"/>
        <asset id="r2" name="clip" src="media/clip.mov" start="0s" hasAudio="1">
            <media-rep kind="original-media" src="file:///Volumes/Media/My%20Clip%E3%81%82.mov"/>
        </asset>
        <!-- kept -->
    </resources>
    <library location="file:///Users/a/Library.fcpbundle/">
        <event name="Original" uid="E">
            <asset-clip ref="r2" name="browser clip"/>
            <project name="Edit &amp; &quot;cut&quot;" uid="U-1" id="p1" modDate="2024-01-01 10:00:00 +0000">
                <sequence format="r1" duration="10s" tcStart="0s">
                    <spine>
                        <asset-clip ref="r2" offset="0s" name="clip" duration="10s"/>
                    </spine>
                </sequence>
            </project>
        </event>
        <smart-collection name="All"/>
    </library>
</fcpxml>
)");

// In the expected output, the resources, including their comment, are kept; the relative asset src
// is resolved against the edit folder while the file URL of the media-rep stays byte for byte; the
// library becomes a single event with a fixed name holding only the project; the project keeps
// just id and the suffixed name; indentation is two spaces.
const char kFrameOutput[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE fcpxml>
<fcpxml version="1.11">
  <resources>
    <format id="r1" frameDuration="100/2500s" name="FFVideoFormat1080p25"/>
    <asset id="r2" name="clip" src="file:///Users/a/Edit/media/clip.mov" start="0s" hasAudio="1">
      <media-rep kind="original-media" src="file:///Volumes/Media/My%20Clip%E3%81%82.mov"/>
    </asset>
    <!-- kept -->
  </resources>
  <event name="Morvex">
    <project id="p1" name="Edit &amp; &quot;cut&quot;_Trovane">
      <sequence format="r1" duration="10s" tcStart="0s">
        <spine>
          <asset-clip ref="r2" offset="0s" name="clip" duration="10s"/>
        </spine>
      </sequence>
    </project>
  </event>
</fcpxml>
)";

TEST(Project, WritesTheOutputFrame) {
  auto project = Project::fromData(kFrameInput.toUtf8(), kEditFolder);
  EXPECT_EQ(project->name(), QStringLiteral("Edit & \"cut\""));
  // The loaded document is captured before serializing, to show afterwards that serializing leaves
  // it unchanged.
  const QByteArray before = project->document().serializePretty();
  const QByteArray out = project->serialize();
  EXPECT_EQ(out.toStdString(), std::string(kFrameOutput));
  // Saving again gives the same bytes, and the input never changes.
  EXPECT_EQ(project->serialize(), out);
  EXPECT_EQ(project->document().serializePretty(), before);
  // The source project element still holds its uid and its unsuffixed name; only the output drops
  // or changes them.
  EXPECT_EQ(attr(project->project(), QStringLiteral("uid")), QStringLiteral("U-1"));
  EXPECT_EQ(attr(project->project(), QStringLiteral("name")), QStringLiteral("Edit & \"cut\""));
  // The output loads again as a project of its own.
  auto again = Project::fromData(out, std::nullopt);
  // The output's project name already carries the suffix, so it is read back as the name of a new
  // project.
  EXPECT_EQ(again->name(), QStringLiteral("Edit & \"cut\"_Trovane"));
}

TEST(Project, SerializesAGivenElementUnderTheProjectsName) {
  auto project = Project::fromData(kFrameInput.toUtf8(), kEditFolder);
  // A deep copy is edited, so the loaded project is untouched and the edits show only through the
  // element passed to serialize.
  XmlElement edited = project->project().copy();
  set(edited, QStringLiteral("name"), QStringLiteral("something else"));
  first(edited, QStringLiteral("sequence"))->removeAllChildren();
  const QByteArray out = project->serialize(edited);
  // The id and name come from the loaded project, not from the given element, so the edited name
  // is ignored while the emptied sequence is written.
  EXPECT_TRUE(out.contains("<project id=\"p1\" name=\"Edit &amp; &quot;cut&quot;_Trovane\">\n      <sequence"));
  // The emptied sequence is written self-closing.
  EXPECT_TRUE(out.contains("tcStart=\"0s\"/>"));
  EXPECT_FALSE(out.contains("something else"));
}

TEST(Project, FrameWithoutVersionOrResources) {
  auto project = Project::fromData(
      document(QStringLiteral("<fcpxml><project uid=\"u\" name=\"N\" modDate=\"d\" id=\"i\"><sequence duration=\"1s\"/></project></fcpxml>")),
      std::nullopt);
  // With no version on the root, version 1.10 is written; with no resources, none are written; uid
  // and modDate are dropped, and id precedes name.
  EXPECT_EQ(project->serialize().toStdString(),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE fcpxml>\n<fcpxml version=\"1.10\">\n"
            "  <event name=\"Morvex\">\n    <project id=\"i\" name=\"N_Trovane\">\n      <sequence duration=\"1s\"/>\n"
            "    </project>\n  </event>\n</fcpxml>\n");
}

// A document whose resources hold one asset with the given src attribute text (written raw).
QByteArray withSrc(const QString& src) {
  // The asset is used by the spine, so its src is both rewritten on output and reachable as source
  // media.
  return document(QStringLiteral("<fcpxml version=\"1.11\"><resources><asset id=\"r1\" src=\"%1\" name=\"a\"/>"
                                 "</resources><project><sequence duration=\"1s\"><spine><asset-clip ref=\"r1\"/></spine>"
                                 "</sequence></project></fcpxml>")
                      .arg(src));
}

TEST(Project, MakesEverySourceAbsolute) {
  struct Case {
    const char* what;
    QString src;
    std::optional<QUrl> base;
    QString expected;  // the src written, or the error message
  };
  // Relative sources resolve against the base, dot segments included; a source with a scheme is
  // copied byte for byte, odd escapes and dot segments included. Empty text, a broken percent
  // escape, a raw space or raw non-ASCII is a bad source. A raw non-ASCII relative path with no
  // base gives the bad-source message rather than the no-base one, so the text is checked before
  // the base.
  const Case cases[] = {
      {"relative against the base folder", QStringLiteral("media/clip.mov"), kEditFolder,
       QStringLiteral("file:///Users/a/Edit/media/clip.mov")},
      {"dot segments", QStringLiteral("../Other/./b.wav"), kEditFolder, QStringLiteral("file:///Users/a/Other/b.wav")},
      {"percent-encoded relative", QStringLiteral("My%20Clip.mov"), kEditFolder,
       QStringLiteral("file:///Users/a/Edit/My%20Clip.mov")},
      {"a file URL stays byte for byte", QStringLiteral("file:///Volumes/A/My%20Clip%E3%81%82.mov"), std::nullopt,
       QStringLiteral("file:///Volumes/A/My%20Clip%E3%81%82.mov")},
      {"unusual encodings stay too", QStringLiteral("file://localhost/Volumes/A/%7e/../x%2fy.mov"), kEditFolder,
       QStringLiteral("file://localhost/Volumes/A/%7e/../x%2fy.mov")},
      {"another scheme stays", QStringLiteral("https://example.com/a.mov"), std::nullopt,
       QStringLiteral("https://example.com/a.mov")},
      {"relative without a base", QStringLiteral("media/clip.mov"), std::nullopt, kRelativeWithoutBase},
      {"empty", QString(), kEditFolder, kBadSrc},
      {"a bad escape", QStringLiteral("media/clip%2.mov"), kEditFolder, kBadSrc},
      {"a bad escape in a file URL", QStringLiteral("file:///a/%zz.mov"), kEditFolder, kBadSrc},
      {"a raw space", QStringLiteral("file:///a/my clip.mov"), kEditFolder, kBadSrc},
      {"a raw non-ASCII character", QStringLiteral("file:///a/クリップ.mov"), kEditFolder, kBadSrc},
      {"a raw non-ASCII relative path", QStringLiteral("クリップ.mov"), std::nullopt, kBadSrc},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QString written;
    try {
      // Loading and serializing share one try, so an error from either step becomes the recorded
      // result.
      const QByteArray out = Project::fromData(withSrc(c.src), c.base)->serialize();
      // The output is parsed again to read the written attribute, so escaping in the output does
      // not affect the comparison.
      auto again = XmlDocument::parse(out);
      written = attr(*first(*first(again.root(), QStringLiteral("resources")), QStringLiteral("asset")),
                     QStringLiteral("src"))
                    .value_or(QStringLiteral("<none>"));
      // The attribute keeps its place among the asset's attributes.
      EXPECT_TRUE(out.contains("<asset id=\"r1\" src=\"")) << out.toStdString();
    } catch (const CutError& e) {
      written = e.message;
    }
    EXPECT_EQ(written, c.expected);
  }
}

// Both the media-rep's empty src and the second asset's broken escape are bad; the call must throw
// the bad-source message instead of returning bytes.
TEST(Project, TheFirstBadSourceAnywhereInTheResourcesEndsTheSerialisation) {
  auto project = Project::fromData(
      document(QStringLiteral("<fcpxml><resources><asset id=\"a\" src=\"ok.mov\"><media-rep kind=\"x\" src=\"\"/></asset>"
                              "<asset id=\"b\" src=\"bad%.mov\"/></resources><project><sequence duration=\"1s\"/></project></fcpxml>")),
      kEditFolder);
  try {
    project->serialize();
    // Reached only when serialize returns, which is itself the failure.
    ADD_FAILURE() << "serialized";
  } catch (const CutError& e) {
    EXPECT_EQ(e.message, kBadSrc);
  }
}

TEST(Project, AssetURL) {
  struct Case {
    const char* what;
    QString assetXml;
    std::optional<QUrl> base;
    QString expected;  // the URL's encoded text, or the error message
  };
  // The src of the first original-media rep wins over a proxy rep and over the asset's own src;
  // when that first rep has no src, the asset's src is used even though a later original-media rep
  // has one. Every failure here, whether missing or empty text, another scheme, a relative path
  // with no base, or text that is not a valid URL, gives the same missing-source message.
  const Case cases[] = {
      {"the original media rep", QStringLiteral("<asset src=\"own.mov\"><media-rep kind=\"proxy-media\" src=\"proxy.mov\"/>"
                                                "<media-rep kind=\"original-media\" src=\"orig.mov\"/></asset>"),
       kEditFolder, QStringLiteral("file:///Users/a/Edit/orig.mov")},
      {"original media rep without src falls back", QStringLiteral("<asset src=\"own.mov\"><media-rep kind=\"original-media\"/>"
                                                                   "<media-rep kind=\"original-media\" src=\"second.mov\"/></asset>"),
       kEditFolder, QStringLiteral("file:///Users/a/Edit/own.mov")},
      {"only a proxy falls back", QStringLiteral("<asset src=\"file:///a/own.mov\"><media-rep kind=\"proxy-media\" src=\"p.mov\"/></asset>"),
       std::nullopt, QStringLiteral("file:///a/own.mov")},
      {"encoded file URL", QStringLiteral("<asset src=\"file:///a/My%20Clip%E3%81%82.mov\"/>"), kEditFolder,
       QStringLiteral("file:///a/My%20Clip%E3%81%82.mov")},
      {"no source text", QStringLiteral("<asset><media-rep kind=\"original-media\"/></asset>"), kEditFolder, kMissingSource},
      {"empty source text", QStringLiteral("<asset src=\"\"/>"), kEditFolder, kMissingSource},
      {"another scheme", QStringLiteral("<asset src=\"https://example.com/a.mov\"/>"), kEditFolder, kMissingSource},
      {"relative without a base", QStringLiteral("<asset src=\"a.mov\"/>"), std::nullopt, kMissingSource},
      {"not a URL", QStringLiteral("<asset src=\"a b.mov\"/>"), kEditFolder, kMissingSource},
      {"bad escape", QStringLiteral("<asset src=\"a%g0.mov\"/>"), kEditFolder, kMissingSource},
  };
  // Two projects that differ only in their base; a case picks one by whether it has a base, and
  // the base value itself is not used.
  auto project = Project::fromData(simpleProject(), kEditFolder);
  auto unbased = Project::fromData(simpleProject(), std::nullopt);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The asset is parsed as a document of its own, so assetURL is applied to an element that
    // belongs to no project.
    XmlDocument doc = XmlDocument::parse(c.assetXml.toUtf8());
    QString got;
    try {
      const QUrl url = (c.base ? project : unbased)->assetURL(doc.root());
      // Fully encoded text compares the percent escapes exactly as written.
      got = url.toString(QUrl::FullyEncoded);
    } catch (const CutError& e) {
      got = e.message;
    }
    EXPECT_EQ(got, c.expected);
  }
  XmlDocument doc = XmlDocument::parse("<asset src=\"file:///a/My%20Clip%E3%81%82.mov\"/>");
  // The local file path decodes the escapes, including the UTF-8 bytes of a non-ASCII character.
  EXPECT_EQ(project->assetURL(doc.root()).toLocalFile(), QStringLiteral("/a/My Clipあ.mov"));
}

TEST(Project, SourceMediaURLs) {
  const QByteArray bytes = document(QStringLiteral(R"(<fcpxml version="1.11">
  <resources>
    <asset id="z" src="file:///m/Z.mov"/>
    <asset id="unused" src="file:///m/unused.mov"/>
    <asset id="e" src="file:///m/%C3%89t%C3%A9.mov"/>
    <asset id="a" src="file:///m/a.mov"/>
    <asset id="a-again" src="file:///m/a.mov"/>
    <asset id="deep" src="file:///m/deep.wav"/>
    <asset id="inner" src="file:///m/inner.mov"/>
    <media id="compound">
      <sequence duration="5s"><spine>
        <asset-clip ref="a"/>
        <ref-clip ref="compound"/>
        <ref-clip ref="nested"/>
      </spine></sequence>
    </media>
    <media id="nested">
      <sequence duration="5s"><spine><asset-clip ref="inner"/><ref-clip ref="compound"/></spine></sequence>
    </media>
    <media id="no-spine"><sequence duration="1s"/></media>
  </resources>
  <event><project name="P"><sequence duration="10s"><spine>
    <asset-clip ref="a"/>
    <asset-clip ref="a"/>
    <asset-clip ref="a-again"/>
    <gap><asset-clip lane="1" ref="z"><audio ref="deep"/></asset-clip></gap>
    <ref-clip ref="compound"/>
    <ref-clip ref="compound"/>
    <ref-clip ref="no-spine"/>
    <ref-clip ref="missing"/>
    <asset-clip ref="e"/>
  </spine></sequence></project></event>
</fcpxml>)"));
  auto project = Project::fromData(bytes, std::nullopt);
  QStringList texts;
  // Only assets reached from the project's spine are listed: clips nested in a gap and audio
  // children count, ref-clips are followed into media sequences, and the cycle between "compound"
  // and "nested" is visited once. The unused asset is left out, a reference to a missing or
  // spineless media adds nothing, and "a" and "a-again" share one URL, which appears once.
  for (const QUrl& url : project->sourceMediaURLs()) texts << url.toString(QUrl::FullyEncoded);
  // Code point order: "Z" < "a" < "deep" < "inner" < "É".
  EXPECT_EQ(texts, (QStringList{"file:///m/Z.mov", "file:///m/a.mov", "file:///m/deep.wav", "file:///m/inner.mov",
                                "file:///m/%C3%89t%C3%A9.mov"}));
}

TEST(Project, SourceMediaURLsEdgeCases) {
  struct Case {
    const char* what;
    QString body;
    QString expected;  // joined URLs, or the error message
  };
  // A missing spine or missing resources gives an empty list, and a reference to an absent asset
  // is not an error. Only a used asset without a file URL throws; an unused one is ignored. An
  // empty ref matches an asset that has no id.
  const Case cases[] = {
      {"no spine", QStringLiteral("<resources><asset id=\"a\" src=\"file:///a.mov\"/></resources>"
                                  "<project><sequence duration=\"1s\"/></project>"),
       QString()},
      {"no resources", QStringLiteral("<project><sequence duration=\"1s\"><spine><asset-clip ref=\"a\"/></spine></sequence></project>"),
       QString()},
      {"a used asset without a file URL",
       QStringLiteral("<resources><asset id=\"a\" src=\"https://x/a.mov\"/></resources>"
                      "<project><sequence duration=\"1s\"><spine><asset-clip ref=\"a\"/></spine></sequence></project>"),
       kMissingSource},
      {"an unused asset without a file URL",
       QStringLiteral("<resources><asset id=\"a\" src=\"https://x/a.mov\"/><asset id=\"b\" src=\"file:///b.mov\"/></resources>"
                      "<project><sequence duration=\"1s\"><spine><asset-clip ref=\"b\"/></spine></sequence></project>"),
       QStringLiteral("file:///b.mov")},
      {"an asset without an id is used by an empty ref",
       QStringLiteral("<resources><asset src=\"file:///n.mov\"/></resources>"
                      "<project><sequence duration=\"1s\"><spine><asset-clip ref=\"\"/></spine></sequence></project>"),
       QStringLiteral("file:///n.mov")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QString got;
    try {
      QStringList texts;
      auto project = Project::fromData(document(QStringLiteral("<fcpxml>") + c.body + QStringLiteral("</fcpxml>")), std::nullopt);
      for (const QUrl& url : project->sourceMediaURLs()) texts << url.toString(QUrl::FullyEncoded);
      // An empty list joins to an empty string, which compares equal to the default QString
      // expected for the first two cases.
      got = texts.join(QLatin1Char(' '));
    } catch (const CutError& e) {
      got = e.message;
    }
    EXPECT_EQ(got, c.expected);
  }
}

TEST(Project, DeeplyChainedCompoundClipsDoNotExhaustTheStack) {
  // 20,000 compound clips, each using the next: an explicit walk, not one call per level.
  constexpr int kDepth = 20000;
  QString resources = QStringLiteral("<asset id=\"a\" src=\"file:///end.mov\"/>");
  for (int i = 0; i < kDepth; ++i) {
    // The chain runs m0 to m1 and so on to the last media, which points to asset "a", so the one
    // file is found only at the far end.
    const QString next = i + 1 < kDepth ? QStringLiteral("m%1").arg(i + 1) : QStringLiteral("a");
    resources += QStringLiteral("<media id=\"m%1\"><sequence><spine><ref-clip ref=\"%2\"/></spine></sequence></media>").arg(i).arg(next);
  }
  auto project = Project::fromData(
      document(QStringLiteral("<fcpxml><resources>%1</resources><project><sequence duration=\"1s\"><spine>"
                              "<ref-clip ref=\"m0\"/></spine></sequence></project></fcpxml>").arg(resources)),
      std::nullopt);
  const auto urls = project->sourceMediaURLs();
  ASSERT_EQ(urls.size(), 1u);
  EXPECT_EQ(urls[0].toString(), QStringLiteral("file:///end.mov"));
}

// The fatal assertions return only from this helper, so a failed write lets the calling test go on
// to the later checks.
void writeFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  ASSERT_EQ(f.write(bytes), bytes.size());
}

TEST(Project, LoadsFilesAndBundles) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // A folder name that needs percent-encoding in a URL.
  const QString folder = dir.filePath(QStringLiteral("My Edit [v2] #1 %é"));
  // The bundle's extension is in capitals, so the bundle must be recognised without regard to
  // case.
  ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/Cut.FCPXMLD")));
  const QByteArray bytes = withSrc(QStringLiteral("media/clip.mov"));
  // The plain file and the bundle hold the same bytes with one relative asset source.
  writeFile(folder + QStringLiteral("/plain.fcpxml"), bytes);
  writeFile(folder + QStringLiteral("/Cut.FCPXMLD/Info.fcpxml"), bytes);

  struct Case {
    const char* what;
    QString path;
    QString mediaPath;
  };
  const Case cases[] = {
      {"a file", folder + QStringLiteral("/plain.fcpxml"), folder + QStringLiteral("/media/clip.mov")},
      {"a bundle in capitals", folder + QStringLiteral("/Cut.FCPXMLD"), folder + QStringLiteral("/Cut.FCPXMLD/media/clip.mov")},
      {"a bundle named with a trailing slash", folder + QStringLiteral("/Cut.FCPXMLD/"),
       folder + QStringLiteral("/Cut.FCPXMLD/media/clip.mov")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto project = Project::load(QUrl::fromLocalFile(c.path));
    const auto urls = project->sourceMediaURLs();
    ASSERT_EQ(urls.size(), 1u);
    EXPECT_EQ(urls[0].toLocalFile(), c.mediaPath);
    ASSERT_TRUE(project->baseURL().has_value());
    // A base ending in a slash keeps its last segment when relative sources are resolved against
    // it.
    EXPECT_TRUE(project->baseURL()->toString().endsWith(QLatin1Char('/')));
    // The written src is a URL that names the same file.
    auto out = XmlDocument::parse(project->serialize());
    const QString src = *attr(*first(*first(out.root(), QStringLiteral("resources")), QStringLiteral("asset")),
                              QStringLiteral("src"));
    // Strict mode rejects malformed encoding, so the written src must be a valid encoded URL that
    // still names the same file.
    EXPECT_EQ(QUrl::fromEncoded(src.toLatin1(), QUrl::StrictMode).toLocalFile(), c.mediaPath);
  }

  struct Failure {
    const char* what;
    QString path;
    int errnoValue;
  };
  // A folder with the bundle extension but no Info.fcpxml inside.
  QDir().mkpath(folder + QStringLiteral("/Empty.fcpxmld"));
  // File errors surface as platform errors in the POSIX domain with the errno value; a plain
  // folder without the bundle extension is treated as a file and fails with EISDIR.
  const Failure failures[] = {
      {"missing file", folder + QStringLiteral("/missing.fcpxml"), ENOENT},
      {"bundle without Info.fcpxml", folder + QStringLiteral("/Empty.fcpxmld"), ENOENT},
      {"a folder that is no bundle", folder, EISDIR},
  };
  for (const auto& c : failures) {
    SCOPED_TRACE(c.what);
    try {
      Project::load(QUrl::fromLocalFile(c.path));
      ADD_FAILURE() << "loaded";
    } catch (const PlatformError& e) {
      EXPECT_EQ(e.domain(), QStringLiteral("POSIX"));
      EXPECT_EQ(e.code(), c.errnoValue);
    }
  }
}

}  // namespace
}  // namespace morvex
