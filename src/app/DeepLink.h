#pragma once

#include <QMap>
#include <QString>

// A link from outside, scheme://KIND/ID?QUERY, read from its text as given (a parsed URL would
// normalise what the analytics record). Needs no window: the application delegate acts on it.
struct DeepLink
{
    QString kind;  // the text up to the first "/" (or "?") after the scheme
    QString path;  // from that "/" up to the first "?", as given; empty without a "/"
    QString id;    // linkId(path)
    QString query; // the text after the first "?" after the scheme, as given
    bool hasQuery = false;

    static DeepLink read(const QString& link);

    // The split of a link's query: later keys win; a piece without "=" is a key with an empty
    // value; text that does not unescape to UTF-8 becomes empty.
    static QMap<QString, QString> parseQuery(const QString& query);
    // A link's id: its path unescaped once as UTF-8 with every "/" removed; empty when the
    // unescaped path is not UTF-8.
    static QString linkId(const QString& path);
    // Whether an id may be looked up: not empty, at most kMaxLinkIdLength characters, and
    // nothing that would end its query value ("&", "=", "#", "?").
    static bool isAcceptableLinkId(const QString& id);
    static constexpr int kMaxLinkIdLength = 256;
};
