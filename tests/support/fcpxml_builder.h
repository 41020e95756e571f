#pragma once

// Small FCPXML documents made at test time: one project in one event, its resources and its primary
// storyline written by the caller, in the layout Final Cut Pro exports.

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace morvex::test {

struct FcpxmlDocument {
  QString version = QStringLiteral("1.10");
  // The children of <resources>, one line each (a line may hold several elements or span several lines).
  // None: the document has no <resources> at all.
  QStringList resources = {};
  QString event = QStringLiteral("Event");
  QString projectAttributes = QStringLiteral(R"(name="Project")");
  QString sequenceAttributes = {};
  // The children of <spine>, laid out like the resources.
  QStringList spine = {};

  QByteArray xml() const;
};

// <format> of a 1920x1080 video format; `name` is left out when empty.
QString formatXml(const QString& id, const QString& frameDuration, const QString& name = {});

// <asset> with the given attributes and one original media representation at `src` (written as given).
QString customAssetXml(const QString& attributes, const QString& src);

// An audio-only asset of the file at `path`; `extra` holds further attributes, each after a space.
QString assetXml(const QString& id, const QString& path, int channels = 1,
                 const QString& duration = QStringLiteral("3600s"), const QString& start = QStringLiteral("0s"),
                 const QString& extra = {});

}  // namespace morvex::test
