// Hostile and malformed input: every document or media reference below once crashed, hung, read another
// file than it named or wrote back a document that could not be read. Each must now be refused clearly.

#include "engine/audio_analysis.h"
#include "engine/cut_analysis.h"
#include "engine/errors.h"
#include "engine/fcpxml_time.h"
#include "engine/last_path_component.h"
#include "engine/project.h"
#include "engine/refusals.h"
#include "engine/xml.h"
#include "platform/files/regular_file.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/paths.h"
#include "tests/support/reference_expansion.h"
#include "tests/support/test_cases.h"
#include "tests/support/text_encoding.h"
#include "tests/support/xml_support.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

namespace morvex {
namespace {

const QString kTooLarge = QStringLiteral("XMLが大きすぎます（上限100MB）。");
const QString kEntity = QStringLiteral("外部実体を含むXMLは読み込めません。");
const QString kNotFcpxml = QStringLiteral("Final Cut ProのFCPXMLを渡してください。");
const QString kMissingSource = QStringLiteral("元の素材ファイルの場所を取得できません。");
const QString kUnreadableTime = QStringLiteral("XMLの時間情報を読み取れません。");
const QString kChannelMismatch = QStringLiteral("実際の音声チャンネル数とXMLの指定が一致しません。");
const QString kShapeRefusal = QStringLiteral(
    "自動カットの初版は、通常の動画・音声クリップを順番に並べた構成に対応しています。"
    "複合・マルチカム・ギャップ・分離音声は未対応です。XMLの別名保存は利用できます。");
const QString kLoaded = QStringLiteral("<loaded>");

QString refClipRefusal(const QString& name) {
  return QStringLiteral("「") + name +
         QStringLiteral("」の複合クリップは、同じフレームレートで通常クリップを隙間なく並べた構成に対応しています。"
                        "接続素材・外側のエフェクト・速度変更などを含む構成は停止しました。");
}

void writeFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
  ASSERT_EQ(file.write(bytes), bytes.size());
}

// A file of `size` bytes that takes no room on disk: every byte reads as 0.
void makeSparseFile(const QString& path, std::int64_t size) {
  const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  const int result = ::ftruncate(fd, static_cast<off_t>(size));
  ::close(fd);
  ASSERT_EQ(result, 0) << std::strerror(errno);
}

// A FIFO nobody writes to. Reading code that opens it without care waits for a writer for ever.
struct Fifo {
  QString path;
  explicit Fifo(const QString& p) : path(p) { EXPECT_EQ(::mkfifo(QFile::encodeName(p).constData(), 0600), 0); }
};

// Runs `work` on a thread. Should it still be blocked after a generous time (a regression: it waits on
// the FIFO), the FIFO's other end is opened and closed, so that the thread ends and the test fails
// instead of hanging.
template <typename Work>
auto runGuarded(const Fifo& fifo, Work work, bool& blocked) {
  auto future = std::async(std::launch::async, std::move(work));
  blocked = future.wait_for(std::chrono::seconds(20)) != std::future_status::ready;
  if (blocked) {
    const int fd = ::open(QFile::encodeName(fifo.path).constData(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  }
  return future.get();
}

// The outcome of a load or a construction: the CutError's message, "POSIX <errno>" for a POSIX
// error, the domain for any other platform error, or kLoaded.
template <typename F>
QString outcome(F&& make) {
  try {
    make();
    return kLoaded;
  } catch (const CutError& e) {
    return e.message;
  } catch (const PlatformError& e) {
    if (e.domain() == QStringLiteral("POSIX")) return QStringLiteral("POSIX %1").arg(e.code());
    return QStringLiteral("platform:") + e.domain();
  } catch (const Error& e) {
    return e.description();
  }
}

QString loadOutcome(const QString& path) {
  return outcome([&] { Project::load(QUrl::fromLocalFile(path)); });
}

QString dataOutcome(const QByteArray& bytes) {
  return outcome([&] { Project::fromData(bytes, QUrl::fromLocalFile(QStringLiteral("/tmp/"))); });
}

// Each document gives the same outcome dropped as data and loaded from `file`.
template <typename Case, std::size_t N>
void expectOutcomesFromDataAndFile(const Case (&cases)[N], const QString& file) {
  for (const Case& c : cases) {
    EXPECT_EQ(dataOutcome(c.bytes), c.expected) << c.label;
    writeFile(file, c.bytes);
    EXPECT_EQ(loadOutcome(file), c.expected) << c.label << " (file)";
  }
}

const char kMinimalProject[] =
    "<fcpxml version=\"1.10\"><event><project name=\"P\"><sequence duration=\"10s\"><spine/></sequence>"
    "</project></event></fcpxml>";

// ---------------------------------------------------------------------------------------------------
// Project files: size before reading, regular files only.

TEST(HostileProjectFile, TheSizeIsRefusedBeforeAnythingIsRead) {
  QTemporaryDir dir;
  const QString huge = dir.filePath(QStringLiteral("huge.fcpxml"));
  makeSparseFile(huge, std::int64_t{64} << 30);  // far beyond memory: a whole read would abort
  EXPECT_EQ(loadOutcome(huge), kTooLarge);

  const QString justOver = dir.filePath(QStringLiteral("over.fcpxml"));
  makeSparseFile(justOver, 100'000'000);
  EXPECT_EQ(loadOutcome(justOver), kTooLarge);

  const QString bundle = dir.filePath(QStringLiteral("Big.fcpxmld"));
  ASSERT_TRUE(QDir().mkpath(bundle));
  makeSparseFile(bundle + QStringLiteral("/Info.fcpxml"), std::int64_t{3} << 30);
  EXPECT_EQ(loadOutcome(bundle), kTooLarge);

  const QString small = dir.filePath(QStringLiteral("small.fcpxml"));
  writeFile(small, kMinimalProject);
  EXPECT_EQ(loadOutcome(small), kLoaded);
}

TEST(HostileProjectFile, TheReadStopsAtTheLimitWhateverTheRecordedSizeSays) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("ten"));
  writeFile(path, "0123456789");
  EXPECT_EQ(files::readRegularFile(path, 10), QByteArray("0123456789"));
  EXPECT_FALSE(files::readRegularFile(path, 9));
  EXPECT_EQ(files::readRegularFile(dir.filePath(QStringLiteral("ten")), 0), std::nullopt);

  // A file whose recorded size is 0 while it holds more: the read itself must stop at limit + 1.
  const QString status = QStringLiteral("/proc/self/status");
  if (!QFile::exists(status)) GTEST_SKIP() << "no /proc";
  struct stat info {};
  ASSERT_EQ(::stat("/proc/self/status", &info), 0);
  ASSERT_EQ(info.st_size, 0);
  EXPECT_FALSE(files::readRegularFile(status, 16));
  const auto whole = files::readRegularFile(status, 1 << 20);
  ASSERT_TRUE(whole);
  EXPECT_GT(whole->size(), 16);
}

TEST(HostileProjectFile, OnlyARegularFileIsRead) {
  QTemporaryDir dir;
  const Fifo fifo(dir.filePath(QStringLiteral("pipe.fcpxml")));
  const QString link = dir.filePath(QStringLiteral("link.fcpxml"));
  ASSERT_TRUE(QFile::link(fifo.path, link));
  const QString bundle = dir.filePath(QStringLiteral("Piped.fcpxmld"));
  ASSERT_TRUE(QDir().mkpath(bundle));
  const Fifo bundleFifo(bundle + QStringLiteral("/Info.fcpxml"));

  const QString einval = QStringLiteral("POSIX %1").arg(EINVAL);
  for (const auto& [path, target] : {std::pair{fifo.path, &fifo}, std::pair{link, &fifo},
                                     std::pair{bundle, &bundleFifo}}) {
    bool blocked = false;
    const QString result = runGuarded(*target, [path = path] { return loadOutcome(path); }, blocked);
    EXPECT_FALSE(blocked) << path.toStdString() << ": the load waited on the FIFO";
    EXPECT_EQ(result, einval) << path.toStdString();
  }

  // A symbolic link to a regular file is followed, a folder stays a folder.
  const QString file = dir.filePath(QStringLiteral("real.fcpxml"));
  writeFile(file, kMinimalProject);
  const QString fileLink = dir.filePath(QStringLiteral("to-real.fcpxml"));
  ASSERT_TRUE(QFile::link(file, fileLink));
  EXPECT_EQ(loadOutcome(fileLink), kLoaded);
  EXPECT_EQ(loadOutcome(dir.path()), QStringLiteral("POSIX %1").arg(EISDIR));
  const QString device = QStringLiteral("/dev/null");
  if (QFile::exists(device)) {
    EXPECT_EQ(loadOutcome(device), einval);
  }
}

// ---------------------------------------------------------------------------------------------------
// Documents the parser accepts but the writer could not reproduce, or whose limits were unnamed.

QString entityDocument(const QString& encodingName, const QString& subset) {
  return QStringLiteral("<?xml version=\"1.0\" encoding=\"%1\"?>\n<!DOCTYPE fcpxml [%2]>\n"
                        "<fcpxml version=\"1.10\"><event><project name=\"P\"><sequence duration=\"10s\"><spine/>"
                        "</sequence></project></event></fcpxml>")
      .arg(encodingName, subset);
}

QByteArray latin1(QString text) {
  // One byte that is no UTF-8 (é as Latin-1) keeps the text search of UTF-8 documents out of play.
  return text.replace(QStringLiteral("<fcpxml"), QStringLiteral("<!-- \u00e9 --><fcpxml")).toLatin1();
}

TEST(HostileDocument, EntityDeclarationsAreRefusedInEveryEncoding) {
  struct Case {
    const char* label;
    QByteArray bytes;
    QString expected;
  };
  const QString general = QStringLiteral("<!ENTITY c \"x\">");
  const QString parameter = QStringLiteral("<!ENTITY % p \"x\">");
  const QString reference = QStringLiteral("<!ENTITY c \"x\">");
  const Case cases[] = {
      {"UTF-16 general entity", test::utf16WithBom(entityDocument("UTF-16", general)), kEntity},
      {"UTF-16 parameter entity", test::utf16WithBom(entityDocument("UTF-16", parameter)), kEntity},
      {"UTF-16 entity that is used",
       test::utf16WithBom(entityDocument("UTF-16", reference).replace("name=\"P\"", "name=\"&c;\"")), kEntity},
      {"Latin-1 general entity", latin1(entityDocument("ISO-8859-1", general)), kEntity},
      {"UTF-16 subset without entities",
       test::utf16WithBom(entityDocument("UTF-16", QStringLiteral("<!ELEMENT fcpxml ANY>"))), kLoaded},
      {"UTF-16 entity text in a comment only",
       test::utf16WithBom(entityDocument("UTF-16", QString()).replace("<fcpxml", "<!-- <!ENTITY --><fcpxml")),
       kLoaded},
  };
  for (const Case& c : cases) EXPECT_EQ(dataOutcome(c.bytes), c.expected) << c.label;
}

// The text test once ran over the whole document before the parse; now it runs on the bytes as the
// parser reads them, and on what the parser leaves unread when it stops at a fault.
TEST(HostileDocument, EntityTextIsRefusedWhereverItStandsAndHoweverTheReadsSplitIt) {
  const QByteArray body =
      "<fcpxml version=\"1.10\"><event><project name=\"P\"><sequence duration=\"10s\"><spine/></sequence>"
      "</project></event></fcpxml>";
  const QByteArray head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  const QByteArray pad(100'000, ' ');
  struct Case {
    const char* label;
    QByteArray bytes;
    QString expected;
  };
  const Case cases[] = {
      {"declared in the subset but never used", head + "<!DOCTYPE fcpxml [<!ENTITY u \"x\">]>" + body, kEntity},
      {"a parameter entity never used", head + "<!DOCTYPE fcpxml [<!ENTITY % u \"x\">]>" + body, kEntity},
      {"inside CDATA", QByteArray(body).replace("<spine/>", "<spine><![CDATA[<!ENTITY]]></spine>"), kEntity},
      {"inside an instruction", head + "<?note <!ENTITY?>" + body, kEntity},
      {"in a comment after the root", body + "<!-- <!ENTITY -->", kEntity},
      {"after a fault that stops the parse", "<fcpxml><event></fcpxml><!-- <!ENTITY -->", kEntity},
      {"far after that fault", "<fcpxml><event></fcpxml>" + pad + "<!-- <!ENTITY -->", kEntity},
      {"that fault without it", "<fcpxml><event></fcpxml>" + pad, QStringLiteral("platform:libxml2")},
      {"a byte that is no UTF-8 far after it",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><!-- <!ENTITY -->" + body + pad + "<!-- \xE9 -->", kLoaded},
  };
  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("p.fcpxml"));
  expectOutcomesFromDataAndFile(cases, file);

  // The text, and a character of three bytes, at every position around where reads of the usual
  // sizes end: neither may be missed or broken where two reads meet.
  for (const int end : {4000, 4096, 8192, 65536}) {
    for (int at = end - 12; at <= end + 4; ++at) {
      const QByteArray lead = "<!--" + QByteArray(at - 4, ' ');
      const QByteArray entity = lead + "<!ENTITY -->" + body;
      const QByteArray character = lead + "\xE6\x97\xA5 <!ENTITY -->" + body;
      const QByteArray innocent = lead + "\xE6\x97\xA5 <!ENTITX -->" + body;
      EXPECT_EQ(dataOutcome(entity), kEntity) << at;
      EXPECT_EQ(dataOutcome(character), kEntity) << at;
      EXPECT_EQ(dataOutcome(innocent), kLoaded) << at;
      writeFile(file, entity);
      EXPECT_EQ(loadOutcome(file), kEntity) << at << " (file)";
    }
  }
}

// Everything libxml2 writes to the standard error stream while `work` runs.
template <typename F>
QByteArray standardErrorOf(F&& work) {
  QTemporaryDir dir;
  const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("stderr")));
  std::fflush(stderr);
  const int saved = ::dup(2);
  const int capture = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(capture, 2);
  ::close(capture);
  work();
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  QFile file(QString::fromLocal8Bit(path));
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

TEST(HostileDocument, AValueBeyondTheParsersLimitNamesTheLimitAndPrintsNothing) {
  const QByteArray big(XmlDocument::kMaximumTextLength + 1, 'x');
  struct Case {
    const char* label;
    QByteArray bytes;
  };
  const Case cases[] = {
      {"attribute of the root", "<fcpxml version=\"" + big + "\"/>"},
      {"attribute of a resource", "<fcpxml version=\"1.10\"><resources><asset id=\"" + big + "\"/></resources></fcpxml>"},
      {"element name", "<fcpxml><" + QByteArray(60'000, 'n') + "/></fcpxml>"},
  };
  for (const Case& c : cases) {
    QString message;
    const QByteArray printed = standardErrorOf([&] {
      try {
        XmlDocument::parse(c.bytes);
        message = kLoaded;
      } catch (const PlatformError& e) {
        message = e.description();
      }
    });
    EXPECT_TRUE(printed.isEmpty()) << c.label << ": " << printed.left(300).toStdString();
    EXPECT_FALSE(message.contains(QStringLiteral("Extra content"))) << c.label << ": " << message.toStdString();
    const bool namesLimit = message.contains(QStringLiteral("10000000")) || message.contains(QStringLiteral("50000"));
    EXPECT_TRUE(namesLimit) << c.label << ": " << message.toStdString();
  }
}

// A project whose three assets, one after the other, each carry a value under the bound on one value
// and on one start tag; together they pass what the parser holds of a streamed input at once.
QByteArray wideAssetProject(const QByteArray& after = {}) {
  QByteArray assets;
  for (const char c : {'a', 'b', 'c'})
    assets += "<asset id=\"r" + QByteArray(1, c) + "\" name=\"A\" " + QByteArray(1, c) + "=\"" +
              QByteArray(3'400'000, c) + "\"/>\n";
  // The document goes on after it, as a real one does.
  QByteArray formats;
  for (int i = 0; i < 100; ++i) formats += "<format id=\"f" + QByteArray::number(i) + "\"/>\n";
  return "<fcpxml version=\"1.10\"><resources>" + assets + formats + "</resources>\n" + after +
         "<event><project name=\"P\"><sequence duration=\"10s\"><spine/></sequence></project></event></fcpxml>";
}

TEST(HostileDocument, ValuesPastWhatTheParserHoldsAreReadLoadedAndSavedWhole) {
  struct Case {
    const char* label;
    QByteArray bytes;
    QString expected;
  };
  const Case cases[] = {
      {"three values of 3.4 MB one after the other", wideAssetProject(), kLoaded},
      {"the same with an entity declared after it", wideAssetProject("<!-- <!ENTITY -->"), kEntity},
      {"the same with a fault after it", wideAssetProject("</resources>"), QStringLiteral("platform:libxml2")},
  };
  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("wide.fcpxml"));
  expectOutcomesFromDataAndFile(cases, file);

  writeFile(file, wideAssetProject());
  const auto project = Project::load(QUrl::fromLocalFile(file));
  const QByteArray saved = project->serialize();
  for (const char c : {'a', 'b', 'c'})
    EXPECT_TRUE(saved.contains(" " + QByteArray(1, c) + "=\"" + QByteArray(3'400'000, c) + "\"")) << c;
}

// A file read in pieces and then again whole is read from the file opened: another file put in its
// place (a save by rename) is never what loads, and bytes changed in place are refused.
TEST(HostileProjectFile, AFileReadAgainWholeIsTheFileThatWasStreamed) {
  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("wide.fcpxml"));
  const QString fresh = dir.filePath(QStringLiteral("fresh.fcpxml"));
  const QByteArray original = wideAssetProject();
  QByteArray other = original;  // of the same size, but for another project name
  other.replace("<project name=\"P\">", "<project name=\"Q\">");
  ASSERT_NE(other, original);
  ASSERT_EQ(other.size(), original.size());
  const QString stale = QStringLiteral("POSIX %1").arg(ESTALE);
  struct Case {
    const char* label;
    std::function<void()> change;
    QString expected;  // the name of the project loaded, or the outcome
  };
  const Case cases[] = {
      {"nothing changed", [] {}, QStringLiteral("P")},
      {"another file renamed into its place",
       [&] {
         writeFile(fresh, other);
         ASSERT_EQ(::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(file).constData()), 0);
       },
       QStringLiteral("P")},
      {"rewritten in place with as many bytes", [&] { writeFile(file, other); }, stale},
      {"rewritten in place, longer", [&] { writeFile(file, other + "\n"); }, stale},
      {"rewritten in place, shorter", [&] { writeFile(file, original.left(original.size() - 1)); }, stale},
      {"emptied in place", [&] { writeFile(file, {}); }, stale},
  };
  for (const Case& c : cases) {
    writeFile(file, original);
    int calls = 0;
    document_reread::setForTesting([&] {
      ++calls;
      c.change();
    });
    QString name;
    const QString result = outcome([&] { name = Project::load(QUrl::fromLocalFile(file))->name(); });
    document_reread::setForTesting({});
    EXPECT_EQ(calls, 1) << c.label;
    EXPECT_EQ(result == kLoaded ? name : result, c.expected) << c.label;
  }
}

// ---------------------------------------------------------------------------------------------------
// Qualified names: a prefix is part of the name wherever names are compared.

TEST(HostileDocument, PrefixedNamesAreNotTheirUnprefixedNames) {
  const XmlDocument document = XmlDocument::parse(
      "<f:fcpxml xmlns:f=\"urn:f\" xmlns:x=\"urn:x\"><x:note/><note/><clip x:duration=\"1s\" offset=\"0s\"/>"
      "<y:undeclared/></f:fcpxml>");
  const XmlElement root = document.root();
  EXPECT_EQ(root.name(), QStringLiteral("f:fcpxml"));
  const std::vector<XmlElement> children = elements(root);
  ASSERT_EQ(children.size(), 4u);
  EXPECT_EQ(children[0].name(), QStringLiteral("x:note"));
  EXPECT_TRUE(root.firstChild(QStringLiteral("note")).isSame(children[1]));
  EXPECT_TRUE(root.firstChild(QStringLiteral("x:note")).isSame(children[0]));
  EXPECT_EQ(children[3].name(), QStringLiteral("y:undeclared"));

  XmlElement clip = children[2];
  EXPECT_FALSE(attr(clip, QStringLiteral("duration")));
  EXPECT_FALSE(clip.hasAttribute(QStringLiteral("duration")));
  EXPECT_EQ(attr(clip, QStringLiteral("x:duration")), QStringLiteral("1s"));
  EXPECT_EQ(clip.attributeNames(), (std::vector<QString>{QStringLiteral("x:duration"), QStringLiteral("offset")}));
  clip.removeAttribute(QStringLiteral("duration"));
  EXPECT_TRUE(clip.hasAttribute(QStringLiteral("x:duration")));
}

QByteArray projectWith(const QString& sequence, const QString& spine, const QString& resources = QString(),
                       const QString& rootName = QStringLiteral("fcpxml")) {
  return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE fcpxml>\n"
                        "<%1 version=\"1.10\" xmlns:x=\"urn:x\" xmlns:f=\"urn:f\"><resources>"
                        "<format id=\"r1\" frameDuration=\"1/25s\"/>%2</resources><event><project name=\"P\">"
                        "<sequence format=\"r1\" %3><spine>%4</spine></sequence></project></event></%1>")
      .arg(rootName, resources, sequence, spine)
      .toUtf8();
}

TEST(HostileDocument, PrefixedElementsAndAttributesAreJudgedAsWritten) {
  const QString asset = QStringLiteral(
      "<asset id=\"a1\" start=\"0s\" duration=\"10s\" hasAudio=\"1\" audioChannels=\"1\" "
      "src=\"file:///nowhere/a.wav\"/>");
  EXPECT_EQ(dataOutcome(projectWith("duration=\"10s\"", QString(), QString(), "f:fcpxml")), kNotFcpxml);
  EXPECT_EQ(dataOutcome(projectWith("x:duration=\"10s\"", QString())), kUnreadableTime);

  const auto cutOutcome = [](const QByteArray& bytes) {
    return outcome([&] {
      const auto project = Project::fromData(bytes, QUrl::fromLocalFile(QStringLiteral("/tmp/")));
      project->cut(CutSettings{}, nullptr, nullptr);
    });
  };
  EXPECT_EQ(cutOutcome(projectWith("duration=\"10s\"",
                                   "<x:asset-clip ref=\"a1\" offset=\"0s\" duration=\"10s\"/>", asset)),
            kShapeRefusal);
  // A compound clip is flattened only when every child is one it knows; x:note is not note.
  const QString clip = QStringLiteral(
      "<clip name=\"C\" offset=\"0s\" duration=\"10s\"><video ref=\"a1\" duration=\"10s\">"
      "<audio ref=\"a1\" duration=\"10s\"/></video>%1</clip>");
  const QString refused = QStringLiteral("「C」の映像・音声構成は未対応です。原因：単一素材以外の映像または接続項目。設定を削除せず停止しました。");
  EXPECT_EQ(cutOutcome(projectWith("duration=\"10s\"", clip.arg("<x:note/>"), asset)), refused);
  EXPECT_NE(cutOutcome(projectWith("duration=\"10s\"", clip.arg("<note/>"), asset)), refused);
}

// ---------------------------------------------------------------------------------------------------
// Media references: only this machine's files, and only the file named.

TEST(HostileMediaReference, OnlyALocalPathWithoutNulIsAFileReference) {
  struct Case {
    const char* label;
    const char* src;
    const char* expectedPath;  // nullptr: refused
  };
  const Case cases[] = {
      {"decoded NUL, absolute", "file:///tmp/tone.wav%00.mp3", nullptr},
      {"decoded NUL, relative", "media/tone.wav%00.mp3", nullptr},
      {"host read as first folder", "file://tmp/x.wav", nullptr},
      {"server share", "file://server/share/a.wav", nullptr},
      {"localhost", "file://localhost/tmp/x.wav", "/tmp/x.wav"},
      {"localhost in capitals", "file://LOCALHOST/tmp/x.wav", "/tmp/x.wav"},
      {"empty host", "file:///tmp/x.wav", "/tmp/x.wav"},
      {"relative", "media/x.wav", "/base/media/x.wav"},
      {"encoded name", "file:///tmp/a%20b.wav", "/tmp/a b.wav"},
      {"encoded UTF-8 name", "file:///tmp/%C3%A9.wav", "/tmp/\xC3\xA9.wav"},
      {"decoded byte not UTF-8, relative", "media/a%FF.wav", nullptr},
      {"decoded byte not UTF-8, absolute", "file:///tmp/a%FF.wav", nullptr},
      {"decoded bytes an overlong form", "file:///tmp/%C0%AF.wav", nullptr},
      {"file URL without a root", "file:media/s.wav", nullptr},
      {"file URL with an empty path", "file:", nullptr},
      {"file URL with one slash", "file:/tmp/x.wav", "/tmp/x.wav"},
  };
  for (const Case& c : cases) {
    const QString asset = QStringLiteral("<asset id=\"a1\" src=\"%1\"/>").arg(QString::fromLatin1(c.src));
    const auto project = Project::fromData(
        projectWith("duration=\"10s\"", "<asset-clip ref=\"a1\" offset=\"0s\" duration=\"10s\"/>", asset),
        QUrl::fromLocalFile(QStringLiteral("/base/")));
    const XmlElement assetElement = project->resources()->firstChild(QStringLiteral("asset"));
    if (!c.expectedPath) {
      EXPECT_EQ(test::refusal([&] { project->assetURL(assetElement); }), kMissingSource.toStdString()) << c.label;
      EXPECT_EQ(test::refusal([&] { project->sourceMediaURLs(); }), kMissingSource.toStdString()) << c.label;
      continue;
    }
    const QUrl url = project->assetURL(assetElement);
    EXPECT_EQ(url.toLocalFile(), QString::fromUtf8(c.expectedPath)) << c.label;
    EXPECT_TRUE(url.host().isEmpty()) << c.label;
  }
}

TEST(HostileMediaReference, AFolderIsNamedByItsLastComponent) {
  const struct {
    const char* url;
    const char* name;
  } cases[] = {{"file:///a/media/", "media"}, {"file:///a/media//", "media"}, {"file:///a/tone.wav", "tone.wav"},
               {"file:///a/b%20c/", "b c"}, {"file:///", "/"}};
  for (const auto& c : cases)
    EXPECT_EQ(lastPathComponent(QUrl(QString::fromLatin1(c.url))), QString::fromUtf8(c.name)) << c.url;
}

// The media side: a small project over generated files, cut for real.
class HostileMedia : public testing::Test {
 protected:
  QTemporaryDir dir;

  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("media")));
    test::AudioContent stereo;
    stereo.channels = 2;
    stereo.frames = 48000 * 2;
    stereo.generator = test::sine(440, 0.5, 48000);
    test::writeSoundFile(dir.filePath(QStringLiteral("media/tone.wav")), test::SoundContainer::Wav,
                         test::SampleEncoding::Int16, stereo);
  }

  // The cut's outcome for one asset-clip of 2 s over the asset with these `src` and `audioChannels`.
  QString cutOutcome(const QString& src, const QString& channels) const {
    const QString asset = QStringLiteral(
                              "<asset id=\"a1\" name=\"A\" start=\"0s\" duration=\"2s\" hasAudio=\"1\" "
                              "audioSources=\"1\" audioChannels=\"%1\" audioRate=\"48000\" src=\"%2\"/>")
                              .arg(channels, src);
    const QByteArray bytes =
        projectWith("duration=\"2s\"", "<asset-clip ref=\"a1\" offset=\"0s\" duration=\"2s\"/>", asset);
    try {
      Project::fromData(bytes, QUrl::fromLocalFile(dir.path() + QStringLiteral("/")))
          ->cut(CutSettings{}, nullptr, nullptr);
      return kLoaded;
    } catch (const Error& e) {
      return e.description();
    }
  }
};

TEST_F(HostileMedia, AChannelCountBeyond32BitsIsADeclaredCountThatDoesNotMatch) {
  const QString mismatch = QStringLiteral("「tone.wav」の音声を処理できません。\n") + kChannelMismatch;
  EXPECT_EQ(cutOutcome(QStringLiteral("media/tone.wav"), QStringLiteral("2")), kLoaded);
  EXPECT_EQ(cutOutcome(QStringLiteral("media/tone.wav"), QStringLiteral("4294967298")), mismatch);
  EXPECT_EQ(cutOutcome(QStringLiteral("media/tone.wav"), QStringLiteral("-4294967294")), mismatch);
  EXPECT_EQ(cutOutcome(QStringLiteral("media/tone.wav"), QStringLiteral("3")), mismatch);
}

TEST_F(HostileMedia, ANulInTheReferenceNeverReadsTheFileBeforeIt) {
  EXPECT_EQ(cutOutcome(QStringLiteral("media/tone.wav%00.mp3"), QStringLiteral("2")), kMissingSource);
}

TEST_F(HostileMedia, AFolderOrAFifoIsNoMedia) {
  const QString unreadable = QStringLiteral("「media」の音声を処理できません。\n素材を読めません：media。"
                                            "「素材フォルダへのアクセス」で素材の入ったフォルダを選んでください。");
  EXPECT_EQ(cutOutcome(QStringLiteral("media/"), QStringLiteral("2")), unreadable);

  const Fifo fifo(dir.filePath(QStringLiteral("media/pipe.wav")));
  const QString link = dir.filePath(QStringLiteral("media/link.m4a"));
  ASSERT_TRUE(QFile::link(fifo.path, link));
  for (const QString& path : {fifo.path, link}) {
    bool blocked = false;
    const QString result = runGuarded(
        fifo,
        [path] {
          try {
            AudioAnalysis::silences(QUrl::fromLocalFile(path), MediaTime::zero(), time(QStringLiteral("1s")), -40,
                                    std::nullopt, std::nullopt, nullptr, nullptr);
            return kLoaded;
          } catch (const Error& e) {
            return e.description();
          }
        },
        blocked);
    EXPECT_FALSE(blocked) << path.toStdString() << ": the analysis waited on the FIFO";
    EXPECT_EQ(result, QStringLiteral("素材を読めません：") + QFileInfo(path).fileName() +
                          QStringLiteral("。「素材フォルダへのアクセス」で素材の入ったフォルダを選んでください。"));
  }
}

// ---------------------------------------------------------------------------------------------------
// Compound clips that fan out.

// `width` ref-clips per media, `depth` media deep, over one asset-clip of a millisecond. Every ref-clip is
// named "fan". Each window shows all of its media, so that every level multiplies the pieces by `width`,
// or, with `oneEach`, only its first millisecond: then the windows drop all but one clip per level.
QByteArray fanOut(int width, int depth, bool oneEach = false) {
  // Times in thousandths of a second, so that 30^8 of them stay within the times FCPXML may hold.
  const auto ms = [](qint64 n) { return QStringLiteral("%1/1000s").arg(n); };
  QString resources = QStringLiteral(
      "<asset id=\"a1\" start=\"0s\" duration=\"100s\" hasAudio=\"1\" audioChannels=\"1\" src=\"media/a.wav\"/>"
      "<media id=\"m0\"><sequence format=\"r1\" duration=\"1/1000s\"><spine>"
      "<asset-clip ref=\"a1\" offset=\"0s\" duration=\"1/1000s\"/></spine></sequence></media>");
  qint64 span = 1;
  for (int level = 1; level < depth; ++level) {
    QString spine;
    // The length of media `level - 1` is `span`; a ref-clip to it shows all of it, or its first tick.
    const qint64 shown = oneEach ? 1 : span;
    for (int i = 0; i < width; ++i)
      spine += QStringLiteral("<ref-clip name=\"fan\" ref=\"m%1\" offset=\"%2\" duration=\"%3\"/>")
                   .arg(level - 1)
                   .arg(ms(i * shown), ms(shown));
    span = width * shown;
    resources += QStringLiteral("<media id=\"m%1\"><sequence format=\"r1\" duration=\"%2\"><spine>%3</spine>"
                                "</sequence></media>")
                     .arg(level)
                     .arg(ms(span), spine);
  }
  QString top;
  const qint64 shown = oneEach ? 1 : span;
  for (int i = 0; i < width; ++i)
    top += QStringLiteral("<ref-clip name=\"fan\" ref=\"m%1\" offset=\"%2\" duration=\"%3\"/>")
               .arg(depth - 1)
               .arg(ms(i * shown), ms(shown));
  return projectWith(QStringLiteral("duration=\"%1\"").arg(ms(width * shown)), top, resources);
}

std::vector<XmlElement> expandTop(const Project& project, Project::Expansion& expansion) {
  const XmlElement spine = project.sequence().firstChild(QStringLiteral("spine"));
  return project.expandedClips(elements(spine), time(QStringLiteral("1/25s")), {}, expansion);
}

TEST(HostileCompoundClips, FanningOutIsBoundedByTheNumberOfPieces) {
  // Thirty per level, eight deep: 30^8 pieces, were they all made. The media flattened on the way there
  // pass the bound on flattened clips long before the top level's windows take a piece.
  const auto wide = Project::fromData(fanOut(30, 8), std::nullopt);
  Project::Expansion expansion;
  EXPECT_EQ(test::refusal([&] { expandTop(*wide, expansion); }), refusal::expansionTooLarge.toStdString());
  EXPECT_EQ(expansion.entries, Project::kMaximumFlattenedEntries + 1);
  EXPECT_EQ(expansion.pieces, 0u);
  EXPECT_EQ(test::refusal([&] { wide->cut(CutSettings{}, nullptr, nullptr); }),
            refusal::expansionTooLarge.toStdString());

  // The ref-clip named is the one being expanded when the count passes the bound: here the second of
  // two at the top, each showing all 60,000 pieces of a media (each inner ref-clip takes one piece, and
  // only the top level's windows count).
  QString inner;
  for (int i = 0; i < 60'000; ++i)
    inner += QStringLiteral("<ref-clip name=\"inner\" ref=\"m0\" offset=\"%1s\" duration=\"1s\"/>").arg(i);
  const QString resources = QStringLiteral(
      "<asset id=\"a1\" start=\"0s\" duration=\"100s\" hasAudio=\"1\" src=\"media/a.wav\"/>"
      "<media id=\"m0\"><sequence format=\"r1\" duration=\"1s\"><spine>"
      "<asset-clip ref=\"a1\" offset=\"0s\" duration=\"1s\"/></spine></sequence></media>"
      "<media id=\"m1\"><sequence format=\"r1\" duration=\"60000s\"><spine>%1</spine></sequence></media>")
      .arg(inner);
  const auto outer = Project::fromData(
      projectWith("duration=\"120000s\"",
                  "<ref-clip name=\"outer\" ref=\"m1\" duration=\"60000s\"/>"
                  "<ref-clip name=\"again\" ref=\"m1\" offset=\"60000s\" duration=\"60000s\"/>",
                  resources),
      std::nullopt);
  Project::Expansion second;
  EXPECT_EQ(test::refusal([&] { expandTop(*outer, second); }), refClipRefusal("again").toStdString());
  EXPECT_EQ(second.pieces, Project::kMaximumExpandedPieces + 1);

  // Below the bound everything expands: three per level, eight deep, each window showing one clip.
  const auto narrow = Project::fromData(fanOut(3, 8, true), std::nullopt);
  Project::Expansion third;
  EXPECT_EQ(expandTop(*narrow, third).size(), 3u);
  EXPECT_LT(third.pieces, Project::kMaximumExpandedPieces);

  // Only what the windows show counts: thirty per level, eight deep, each window showing one clip of
  // thirty, is thirty pieces, whatever the inner ref-clips outside the windows would have made; and
  // three per level, eight deep, each window showing everything, is 3^8 pieces.
  const auto oneEach = Project::fromData(fanOut(30, 8, true), std::nullopt);
  Project::Expansion fourth;
  EXPECT_EQ(expandTop(*oneEach, fourth).size(), 30u);
  EXPECT_LT(fourth.pieces, 1000u);
  const auto all = Project::fromData(fanOut(3, 8), std::nullopt);
  Project::Expansion fifth;
  EXPECT_EQ(expandTop(*all, fifth).size(), 6561u);
}

// Media n holds `frames` one-frame clips; media m holds `refClips` ref-clips, each showing all of n, then
// `extra` one-frame clips; the top level holds `top` ref-clips to m laid one after another, each showing
// `shown` frames of it from its start, named "T0", "T1" and so on.
QByteArray showingPartOfAFanOut(int frames, int refClips, int extra, int top, int shown) {
  const auto frame = [](qint64 n) { return QStringLiteral("%1/25s").arg(n); };
  QString n, m, spine;
  for (int i = 0; i < frames; ++i)
    n += QStringLiteral("<asset-clip ref=\"a1\" offset=\"%1\" duration=\"1/25s\"/>").arg(frame(i));
  for (int i = 0; i < refClips; ++i)
    m += QStringLiteral("<ref-clip name=\"R%1\" ref=\"n\" offset=\"%2\" duration=\"%3\"/>")
             .arg(i)
             .arg(frame(qint64(i) * frames), frame(frames));
  for (int i = 0; i < extra; ++i)
    m += QStringLiteral("<asset-clip ref=\"a1\" offset=\"%1\" duration=\"1/25s\"/>")
             .arg(frame(qint64(refClips) * frames + i));
  for (int i = 0; i < top; ++i)
    spine += QStringLiteral("<ref-clip name=\"T%1\" ref=\"m\" offset=\"%2\" duration=\"%3\"/>")
                 .arg(i)
                 .arg(frame(qint64(i) * shown), frame(shown));
  const QString resources =
      QStringLiteral("<asset id=\"a1\" start=\"0s\" duration=\"100000s\" hasAudio=\"1\" audioChannels=\"1\" "
                     "src=\"media/a.wav\"/>"
                     "<media id=\"n\"><sequence format=\"r1\"><spine>%1</spine></sequence></media>"
                     "<media id=\"m\"><sequence format=\"r1\"><spine>%2</spine></sequence></media>")
          .arg(n, m);
  return projectWith(QStringLiteral("duration=\"%1\"").arg(frame(qint64(top) * shown)), spine, resources);
}

struct BoundCase {
  const char* label;
  int refClips, extra, top, shown;
  std::size_t pieces;    // the top level's, when it expands
  std::size_t entries;   // flattened clips, when it expands
  std::string refusal;   // empty: expands
};

void PrintTo(const BoundCase& c, std::ostream* os) { *os << c.label; }

class ExpansionBounds : public testing::TestWithParam<BoundCase> {};

// The pieces the top level's windows take count against one bound, the clips flattened in every media
// against the other; what lies in a media but is never shown counts only against the second.
TEST_P(ExpansionBounds, CountWhatTheyBound) {
  const BoundCase& c = GetParam();
  const auto project =
      Project::fromData(showingPartOfAFanOut(1000, c.refClips, c.extra, c.top, c.shown), std::nullopt);
  Project::Expansion expansion;
  std::size_t pieces = 0;
  const std::string outcome = test::refusal([&] { pieces = expandTop(*project, expansion).size(); });
  EXPECT_EQ(outcome, c.refusal) << c.label;
  if (!c.refusal.empty()) return;
  EXPECT_EQ(pieces, c.pieces);
  EXPECT_EQ(expansion.pieces, c.pieces);
  EXPECT_EQ(expansion.entries, c.entries);
}

const BoundCase kExpansionBounds[] = {
    // 101 ref-clips of a thousand clips each, of which the top shows one frame.
    {"one frame of a wide media", 101, 0, 1, 1, 1, 1000 + 101'000, ""},
    {"pieces at the bound", 100, 0, 100, 1000, 100'000, 1000 + 100'000, ""},
    {"pieces past the bound", 100, 0, 101, 1000, 0, 0, refClipRefusal("T100").toStdString()},
    {"flattened clips at the bound", 999, 0, 1, 1, 1, 1'000'000, ""},
    {"flattened clips past the bound", 999, 1, 1, 1, 0, 0, refusal::expansionTooLarge.toStdString()},
};

INSTANTIATE_TEST_SUITE_P(Cases, ExpansionBounds, testing::ValuesIn(kExpansionBounds), test::caseName<BoundCase>);

TEST(HostileCompoundClips, TheExpansionCanBeCancelled) {
  const auto project = Project::fromData(fanOut(30, 8), std::nullopt);
  int checks = 0;
  Project::Expansion expansion{0, [&checks] {
                                 if (++checks == 1000) throw AnalysisCancelled();
                               }};
  EXPECT_THROW(expandTop(*project, expansion), AnalysisCancelled);
  EXPECT_EQ(checks, 1000);
  EXPECT_LT(expansion.pieces, Project::kMaximumExpandedPieces);

  // A control cancelled while the expansion runs ends it at the next element.
  auto control = std::make_shared<AnalysisControl>();
  int calls = 0;
  Project::Expansion viaControl{0, [&] {
                                  if (++calls == 10) control->cancel();
                                  control->check();
                                }};
  EXPECT_THROW(expandTop(*project, viaControl), AnalysisCancelled);
  EXPECT_EQ(calls, 10);
}

TEST(HostileCompoundClips, RealProjectsStayFarBelowTheBound) {
  MORVEX_REQUIRE_SHARED();
  std::size_t largest = 0;
  int expanded = 0;
  QDirIterator it(test::sharedDir() + QStringLiteral("/fcpxml"), {QStringLiteral("*.fcpxml")}, QDir::Files,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    std::shared_ptr<const Project> project;
    try {
      project = Project::load(QUrl::fromLocalFile(path));
    } catch (const Error&) {
      continue;  // not one project: nothing to expand
    }
    const XmlElement spine = project->sequence().firstChild(QStringLiteral("spine"));
    if (spine.isNull() || !project->resources()) continue;
    const auto formatID = attr(project->sequence(), QStringLiteral("format"));
    std::optional<MediaTime> frame;
    for (const XmlElement& format : elements(*project->resources()))
      if (format.name() == QStringLiteral("format") && attr(format, QStringLiteral("id")) == formatID)
        if (const auto text = attr(format, QStringLiteral("frameDuration"))) frame = time(text);
    if (!frame) continue;
    Project::Expansion expansion;
    try {
      project->expandedClips(elements(spine), *frame, {}, expansion);
      ++expanded;
    } catch (const Error&) {
      // A refusal ends the count early; what was counted still stands.
    }
    largest = std::max(largest, expansion.pieces);
  }
  EXPECT_GT(expanded, 0);
  EXPECT_LT(largest * 100, Project::kMaximumExpandedPieces) << "largest expansion: " << largest;
  RecordProperty("largestExpansion", static_cast<int>(largest));
}

}  // namespace
}  // namespace morvex

namespace morvex {
namespace {

// ---------------------------------------------------------------------------------------------------
// The cut at scale, with an analysis that finds a second of silence in every second of two.

std::vector<Span> everyOtherSecondSilent(const QUrl&, MediaTime, MediaTime duration) {
  std::vector<Span> silences;
  for (double s = 1; s + 1 <= duration.seconds(); s += 2) silences.push_back(Span{s, s + 1});
  return silences;
}

std::vector<Span> noSilence(const QUrl&, MediaTime, MediaTime) { return {}; }

class CutAtScale : public testing::Test {
 protected:
  void TearDown() override { cut_analysis::setForTesting(nullptr); }

  static QString outcomeOf(const QByteArray& bytes, std::size_t* pieces = nullptr) {
    return outcome([&] {
      const CutOutput out =
          Project::fromData(bytes, QUrl::fromLocalFile(QStringLiteral("/tmp/")))->cut(CutSettings{}, nullptr, nullptr);
      // What the cut writes, the load takes in again.
      Project::fromData(out.xml, std::nullopt);
      if (pieces) *pieces = out.pieces.size();
    });
  }
};

const QString kAsset = QStringLiteral(
    "<asset id=\"a1\" start=\"0s\" duration=\"100000s\" hasAudio=\"1\" audioChannels=\"1\" src=\"media/a.wav\"/>");

TEST_F(CutAtScale, OneFrameOfAWideCompoundClipIsCut) {
  // A thousand clips a hundred and one times over inside, of which the storyline shows one frame.
  cut_analysis::setForTesting(&noSilence);
  std::size_t pieces = 0;
  EXPECT_EQ(outcomeOf(showingPartOfAFanOut(1000, 101, 0, 1, 1), &pieces), kLoaded);
  EXPECT_EQ(pieces, 1u);
}

TEST_F(CutAtScale, ABladedCompoundClipIsCut) {
  // 1,500 ref-clips of 2 s over one compound clip of 100 clips, as blading a compound clip leaves it.
  cut_analysis::setForTesting(&noSilence);
  QString inner;
  for (int i = 0; i < 100; ++i)
    inner += QStringLiteral("<asset-clip ref=\"a1\" offset=\"%1s\" start=\"%1s\" duration=\"2s\"/>").arg(2 * i);
  QString spine;
  for (int i = 0; i < 1500; ++i)
    spine += QStringLiteral("<ref-clip name=\"Blade\" ref=\"m1\" offset=\"%1s\" start=\"%2s\" duration=\"2s\"/>")
                 .arg(2 * i)
                 .arg(2 * ((i * 7) % 100));
  const QString resources =
      kAsset + QStringLiteral("<media id=\"m1\"><sequence format=\"r1\" duration=\"200s\"><spine>%1</spine></sequence></media>")
                   .arg(inner);
  std::size_t pieces = 0;
  EXPECT_EQ(outcomeOf(projectWith("duration=\"3000s\"", spine, resources), &pieces), kLoaded);
  EXPECT_EQ(pieces, 1500u);
}

TEST_F(CutAtScale, OneHundredThousandCompoundsOfTheirOwnAreCut) {
  // Each ref-clip's window takes one piece, which the bound counts once.
  cut_analysis::setForTesting(&noSilence);
  QString resources = kAsset, spine;
  for (int i = 0; i < 100'000; ++i) {
    resources += QStringLiteral("<media id=\"m%1\"><sequence format=\"r1\" duration=\"1s\"><spine>"
                                "<asset-clip ref=\"a1\" start=\"%1s\" duration=\"1s\"/></spine></sequence></media>")
                     .arg(i);
    spine += QStringLiteral("<ref-clip name=\"Ref %1\" ref=\"m%1\" offset=\"%1s\" duration=\"1s\"/>").arg(i);
  }
  std::size_t pieces = 0;
  EXPECT_EQ(outcomeOf(projectWith("duration=\"100000s\"", spine, resources), &pieces), kLoaded);
  EXPECT_EQ(pieces, 100'000u);
}

// Compound m1 holds `clips` clips of one frame; compound m2 holds `width` ref-clips that each show m1's
// first frame; the spine holds `refClips` ref-clips that each show all of m2. The asset has no audio.
QByteArray nestedWindows(int clips, int width, int refClips) {
  QString m1, m2, spine;
  for (int i = 0; i < clips; ++i)
    m1 += QStringLiteral("<asset-clip ref=\"v1\" offset=\"%1/25s\" start=\"%1/25s\" duration=\"1/25s\"/>").arg(i);
  for (int i = 0; i < width; ++i)
    m2 += QStringLiteral("<ref-clip ref=\"m1\" offset=\"%1/25s\" duration=\"1/25s\"/>").arg(i);
  for (int i = 0; i < refClips; ++i)
    spine += QStringLiteral("<ref-clip ref=\"m2\" offset=\"%1/25s\" duration=\"%2/25s\"/>").arg(i * width).arg(width);
  const QString resources =
      QStringLiteral("<asset id=\"v1\" start=\"0s\" duration=\"100000s\" hasVideo=\"1\" src=\"media/v.mov\"/>"
                     "<media id=\"m1\"><sequence format=\"r1\" duration=\"%1/25s\"><spine>%2</spine></sequence></media>"
                     "<media id=\"m2\"><sequence format=\"r1\" duration=\"%3/25s\"><spine>%4</spine></sequence></media>")
          .arg(clips)
          .arg(m1)
          .arg(width)
          .arg(m2);
  return projectWith(QStringLiteral("duration=\"%1/25s\"").arg(width * refClips), spine, resources);
}

TEST_F(CutAtScale, EveryMediaIsFlattenedOnceWhateverShowsIt) {
  // Small enough for the expansion that walks all of m1 for every ref-clip of m2 again.
  const auto small = Project::fromData(nestedWindows(1000, 30, 10), std::nullopt);
  const XmlElement spine = small->sequence().firstChild(QStringLiteral("spine"));
  const std::string expected = test::expansionOutcome(
      [&] { return test::referenceExpandedClips(*small, elements(spine), time(QStringLiteral("1/25s"))); });
  EXPECT_EQ(test::expansionOutcome([&] { return small->expandedClips(elements(spine), time(QStringLiteral("1/25s"))); }),
            expected);
  EXPECT_EQ(expected.rfind("refused", 0), std::string::npos);

  // 30,000 pieces over a media of 100,000 clips: the cut reaches its first clip, which has no audio.
  EXPECT_EQ(outcomeOf(nestedWindows(100'000, 300, 100)),
            QStringLiteral("音声のないクリップがあります。自動カットには音声付き素材が必要です。"));
}

TEST_F(CutAtScale, LargeClipsNestedEightDeepAreCopiedOnlyAtTheTop) {
  // Two clips with notes of 7 MB in m1, shown through eight nested ref-clips: a document of 14 MB whose
  // edit holds them twice (the resources and the spine).
  cut_analysis::setForTesting(&noSilence);
  const QString note(7'000'000, QLatin1Char('n'));
  QString resources = kAsset + QStringLiteral(
                                   "<media id=\"m1\"><sequence format=\"r1\" duration=\"2s\"><spine>"
                                   "<asset-clip ref=\"a1\" duration=\"1s\"><note>%1</note></asset-clip>"
                                   "<asset-clip ref=\"a1\" offset=\"1s\" duration=\"1s\"><note>%1</note></asset-clip>"
                                   "</spine></sequence></media>")
                                   .arg(note);
  for (int level = 2; level <= 8; ++level)
    resources += QStringLiteral("<media id=\"m%1\"><sequence format=\"r1\" duration=\"2s\"><spine>"
                                "<ref-clip ref=\"m%2\" duration=\"2s\"/></spine></sequence></media>")
                     .arg(level)
                     .arg(level - 1);
  const QByteArray project =
      projectWith("duration=\"2s\"", QStringLiteral("<ref-clip ref=\"m8\" duration=\"2s\"/>"), resources);
  std::size_t pieces = 0;
  EXPECT_EQ(outcomeOf(project, &pieces), kLoaded);
  EXPECT_EQ(pieces, 2u);
}

// A clip of `seconds` whose note holds `note`, as the only clip of compound m1, shown `shown` times by
// ref-clips one after another.
QByteArray noteShown(const QString& note, int seconds, int shown) {
  QString spine;
  for (int i = 0; i < shown; ++i)
    spine += QStringLiteral("<ref-clip ref=\"m1\" offset=\"%1s\" duration=\"%2s\"/>").arg(i * seconds).arg(seconds);
  const QString resources = kAsset + QStringLiteral(
                                         "<media id=\"m1\"><sequence format=\"r1\" duration=\"%1s\"><spine>"
                                         "<asset-clip ref=\"a1\" duration=\"%1s\"><note>%2</note></asset-clip>"
                                         "</spine></sequence></media>")
                                         .arg(seconds)
                                         .arg(note);
  return projectWith(QStringLiteral("duration=\"%1s\"").arg(shown * seconds), spine, resources);
}

TEST_F(CutAtScale, TheEditedDocumentIsNeverLargerThanTheLoadTakes) {
  struct Case {
    const char* label;
    QByteArray project;
    std::vector<Span> (*analysis)(const QUrl&, MediaTime, MediaTime);
    QString expected;
  };
  const QString megabyte(1'000'000, QLatin1Char('n'));
  const QString sevenMegabytes(7'000'000, QLatin1Char('n'));
  // Two megabytes that are written as ten: every "&" becomes "&amp;".
  QString escaped;
  for (int i = 0; i < 2'000'000; ++i) escaped += QStringLiteral("&amp;");
  const Case cases[] = {
      // The copies of the expansion alone pass the limit: refused before any clip is analysed.
      {"a large note shown 200 times", noteShown(megabyte, 1, 200), &noSilence, kTooLarge},
      {"a large note shown 40 times", noteShown(megabyte, 1, 40), &noSilence, kLoaded},
      // The kept pieces of one clip pass it.
      // (A clip of 2n seconds keeps n + 1 pieces.)
      {"a larger note in 16 pieces", noteShown(sevenMegabytes, 30, 1), &everyOtherSecondSilent, kTooLarge},
      {"a larger note in 13 pieces", noteShown(sevenMegabytes, 24, 1), &everyOtherSecondSilent, kLoaded},
      // Only the written document passes it.
      {"a note written five times its length, 11 pieces", noteShown(escaped, 20, 1), &everyOtherSecondSilent, kTooLarge},
      {"a note written five times its length, 8 pieces", noteShown(escaped, 14, 1), &everyOtherSecondSilent, kLoaded},
  };
  for (const Case& c : cases) {
    cut_analysis::setForTesting(c.analysis);
    EXPECT_EQ(outcomeOf(c.project), c.expected) << c.label;
  }
}

// The room the saved and the edited document claim is counted before they are written: each holds just
// its bytes, with no room claimed beyond them and none left over from a buffer that grew.
TEST_F(CutAtScale, TheSavedAndEditedDocumentsHoldNoRoomBeyondTheirBytes) {
  struct Case {
    const char* label;
    QString clipAttributes;  // beside ref, offset and duration
    int clips;
    int seconds;  // of each clip
  };
  const QString longName(100'000, QLatin1Char('n'));
  const Case cases[] = {
      {"many tiny clips", QStringLiteral("name=\"c\""), 5000, 0},
      {"clips cut in pieces", QStringLiteral("name=\"c\" start=\"2s\""), 300, 6},
      {"a long name", QStringLiteral("name=\"%1\"").arg(longName), 3, 6},
      {"names that grow when escaped", QStringLiteral("name=\"&amp;&lt;&gt;&quot;&#10;&#9;&#13; A &amp; B\""), 200, 4},
      {"a namespaced attribute, which libxml2 writes", QStringLiteral("name=\"c\" x:take=\"1\""), 50, 4},
  };
  cut_analysis::setForTesting(&everyOtherSecondSilent);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    QString spine;
    // Zero seconds: one frame each.
    const QString length = c.seconds ? QStringLiteral("%1s").arg(c.seconds) : QStringLiteral("1/25s");
    for (int i = 0; i < c.clips; ++i) {
      const QString offset = c.seconds ? QStringLiteral("%1s").arg(i * c.seconds) : QStringLiteral("%1/25s").arg(i);
      spine += QStringLiteral("<asset-clip ref=\"a1\" offset=\"%1\" duration=\"%2\" %3/>\n")
                   .arg(offset, length, c.clipAttributes);
    }
    const QString total =
        c.seconds ? QStringLiteral("%1s").arg(c.clips * c.seconds) : QStringLiteral("%1/25s").arg(c.clips);
    const auto project = Project::fromData(projectWith(QStringLiteral("duration=\"%1\"").arg(total), spine, kAsset),
                                           QUrl::fromLocalFile(QStringLiteral("/tmp/")));
    const QByteArray saved = project->serialize();
    EXPECT_EQ(saved.capacity(), saved.size());
    const CutOutput out = project->cut(CutSettings{}, nullptr, nullptr);
    EXPECT_GE(out.pieces.size(), static_cast<std::size_t>(c.clips));
    EXPECT_EQ(out.xml.capacity(), out.xml.size());
    EXPECT_EQ(outcome([&] { Project::fromData(out.xml, std::nullopt); }), kLoaded);
  }
}

}  // namespace
}  // namespace morvex
