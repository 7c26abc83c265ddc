/*
 * Command-line tool that dispatches on its first argument to signing, VAST parsing, API fetching
 * or media inspection. Each command writes its result as one line on stdout through printLine and
 * returns the process exit code. Bad arguments print a reason and the usage text to stderr and
 * exit with 2. The asynchronous commands run the application event loop until their callback calls
 * quit, then return the exit code that the callback set.
 */
#include "MediaProbe.h"
#include "ZRPAPIWrapper.h"
#include "ZRPAdItem.h"
#include "ZRPLiveRailWrapper.h"
#include "ZRPRequestSigner.h"
#include "core/Error.h"
#include "core/RunLoop.h"
#include "media/CaptionFetcher.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QMap>
#include <QStringList>
#include <cmath>
#include <cstdio>

using namespace zrp;

namespace {

const char* kUsage =
    "usage:\n"
    "  zrpctl sign vexo URL --consumer-key K --secret-key S [--method M] [--nonce N --timestamp T]\n"
    "  zrpctl sign oauth URL --consumer-key K --consumer-secret CS --token-key TK --token-secret TS\n"
    "                        [--method M] [--form-body TEXT] [--nonce N --timestamp T]\n"
    "  zrpctl sign apikey URL --consumer-key K\n"
    "  zrpctl vast FILE\n"
    "  zrpctl get TYPE URL [--signing-info JSON]\n"
    "  zrpctl media captions URL\n"
    "  zrpctl media probe URL [--seconds N]\n"
    "TYPE: vexo tarvo kyr dtv liverail search push, or 0-6\n";

// Returns 2 so that callers can simply write `return usage(...)` for any argument error.
int usage(const QString& why = QString())
{
    if (!why.isEmpty())
        std::fprintf(stderr, "zrpctl: %s\n", qPrintable(why));
    std::fputs(kUsage, stderr);
    return 2;
}

void printLine(const QByteArray& text)
{
    // The explicit flush makes each line appear at once even when stdout is a pipe.
    std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// "--name value" pairs after the positional arguments; false on a dangling or unknown option.
bool parseOptions(const QStringList& args, int from, const QStringList& known, QMap<QString, QString>* out,
                  QString* why)
{
    // Each option consumes the following argument, so `--seconds 5` stores "seconds" -> "5". A
    // stray positional argument after `from` is reported as an unknown option. A repeated option
    // keeps its last value.
    for (int i = from; i < args.size(); ++i) {
        const QString& a = args[i];
        if (!a.startsWith(QStringLiteral("--")) || !known.contains(a.mid(2))) {
            *why = QStringLiteral("unknown option %1").arg(a);
            return false;
        }
        if (i + 1 >= args.size()) {
            *why = QStringLiteral("%1 needs a value").arg(a);
            return false;
        }
        // The pre-increment skips the value, which may itself begin with "--".
        out->insert(a.mid(2), args[++i]);
    }
    return true;
}

int sign(const QStringList& args)
{
    // args[0] is the program, [1] is "sign", [2] the scheme and [3] the URL, and options follow
    // from index 4.
    if (args.size() < 4)
        return usage();
    const QString scheme = args[2];
    const QString url = args[3];
    QMap<QString, QString> o;
    QString why;
    const QStringList common{"consumer-key", "method", "nonce", "timestamp"};
    QStringList known = common;
    QStringList required{"consumer-key"};
    if (scheme == QLatin1String("vexo")) {
        known << "secret-key";
        required << "secret-key";
    } else if (scheme == QLatin1String("oauth")) {
        known << "consumer-secret"
              << "token-key"
              << "token-secret"
              << "form-body";
        required << "consumer-secret"
                 << "token-key"
                 << "token-secret";
    } else if (scheme == QLatin1String("apikey")) {
        // apikey replaces the common list entirely, so --method, --nonce and --timestamp are
        // rejected for it.
        known = QStringList{"consumer-key"};
    } else {
        return usage(QStringLiteral("unknown signing scheme %1").arg(scheme));
    }
    if (!parseOptions(args, 4, known, &o, &why))
        return usage(why);
    for (const QString& r : required) {
        if (!o.contains(r))
            return usage(QStringLiteral("--%1 is required").arg(r));
    }
    // Both or neither must be given; --nonce alone is a usage error.
    if (o.contains("nonce") != o.contains("timestamp"))
        return usage(QStringLiteral("--nonce and --timestamp go together"));

    ZRPSigningInfo info{{"consumerKey", o.value("consumer-key")}};
    const std::pair<const char*, const char*> keys[] = {
        {"secret-key", "secretKey"}, {"consumer-secret", "consumerSecret"},
        {"token-key", "tokenKey"},   {"token-secret", "tokenSecret"},
        {"nonce", "nonce"},          {"timestamp", "timestamp"}};
    // Only the options actually given are copied, each under its signing-info key name.
    for (const auto& [option, key] : keys) {
        if (o.contains(option))
            info.insert(key, o.value(option));
    }
    ZRPURLRequest request(ZRPAPIWrapper::urlWithEncodedParams(url));
    // The method defaults to GET and is uppercased, so "post" is sent as "POST".
    request.httpMethod = o.value("method", QStringLiteral("GET")).toUpper().toLatin1();
    if (o.contains("form-body")) {
        request.httpBody = o.value("form-body").toUtf8();
        // Only the oauth scheme accepts --form-body, so only oauth requests get a body and this
        // Content-Type.
        request.setValueForHTTPHeaderField("application/x-www-form-urlencoded", "Content-Type");
    }
    if (scheme == QLatin1String("vexo"))
        ZRPRequestSigner::signRequest(request, info);
    else if (scheme == QLatin1String("oauth"))
        ZRPRequestSigner::oAuthSignRequest(request, info);
    else
        ZRPRequestSigner::signApiRequest(request, info);
    // The request's URL string is read after signing, so whatever the signer wrote into it is
    // printed.
    printLine(request.urlString.toUtf8());
    return 0;
}

int vast(const QStringList& args)
{
    // Exactly one FILE is accepted, and a file that cannot be opened exits with 1 rather than 2.
    if (args.size() != 3)
        return usage();
    QFile f(args[2]);
    if (!f.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "zrpctl: cannot read %s: %s\n", qPrintable(args[2]),
                     qPrintable(f.errorString()));
        return 1;
    }
    QJsonArray out;
    for (const QVariant& ad : ZRPLiveRailWrapper::adsFromVAST(f.readAll())) {
        // Ads whose map does not yield an item are skipped, not reported.
        if (auto item = ZRPAdItem::adItemWithDictionary(ad.toMap()))
            out.append(QJsonObject::fromVariantMap(item->toVariantMap()));
    }
    printLine(QJsonDocument(out).toJson(QJsonDocument::Compact));
    return 0;
}

int typeFromText(const QString& t)
{
    // A name is matched case-insensitively to its index, so "LiveRail" gives 4. Any other integer
    // text is returned as is ("9" gives 9), and anything else gives -1. wrapperOfType is left to
    // decide what a type number means.
    static const QStringList names{"vexo", "tarvo", "kyr", "dtv", "liverail", "search", "push"};
    const int i = int(names.indexOf(t.toLower()));
    if (i >= 0)
        return i;
    bool ok = false;
    const int n = t.toInt(&ok);
    return ok ? n : -1;
}

QByteArray jsonText(const QVariant& v)
{
    // Wrapped in an array so that any value, a bare text or null included, is written.
    const QByteArray doc =
        QJsonDocument(QJsonArray{QJsonValue::fromVariant(v)}).toJson(QJsonDocument::Compact);
    // Compact output of a one-element array always starts with '[' and ends with ']', so trimming
    // one byte from each end leaves the value; "abc" becomes "abc" with its quotes.
    return doc.mid(1, doc.size() - 2);
}

int get(const QStringList& args, QCoreApplication& app)
{
    if (args.size() < 4)
        return usage();
    const int type = typeFromText(args[2]);
    QMap<QString, QString> o;
    QString why;
    if (!parseOptions(args, 4, {"signing-info"}, &o, &why))
        return usage(why);
    ZRPSigningInfo info;
    if (o.contains("signing-info")) {
        QJsonParseError err{};
        const QJsonDocument doc = QJsonDocument::fromJson(o.value("signing-info").toUtf8(), &err);
        if (!doc.isObject())
            return usage(QStringLiteral("--signing-info is not a JSON object"));
        const QJsonObject obj = doc.object();
        for (auto it = obj.begin(); it != obj.end(); ++it)
            info.insert(it.key(), it.value().isString() ? it.value().toString() : QString());
    }
    auto wrapper = ZRPAPIWrapper::wrapperOfType(type, info);
    // A missing wrapper is treated like an argument error and exits with 2.
    if (!wrapper) {
        std::fprintf(stderr, "zrpctl: no wrapper for type %s with that signing information\n",
                     qPrintable(args[2]));
        return 2;
    }
    int exitCode = 0;
    // Outcomes arrive on the background queue; printing and quitting happen on the main thread.
    wrapper->getDataFromUrl(
        args[3],
        [&app, &exitCode](const QVariant& results) {
            // The text is built on the background thread and captured by value, so the posted task
            // does not depend on `results` outliving this callback.
            const QByteArray text = jsonText(results);
            RunLoop::post([&app, &exitCode, text]() {
                printLine(text);
                // The captured references stay valid because get() blocks in app.exec() until this
                // quit runs.
                exitCode = 0;
                app.quit();
            });
        },
        [&app, &exitCode](const Error& error) {
            const QJsonObject e{{"domain", error.domain}, {"code", error.code}, {"message", error.message()}};
            const QByteArray text = QJsonDocument(e).toJson(QJsonDocument::Compact);
            RunLoop::post([&app, &exitCode, text]() {
                printLine(text);
                exitCode = 1;
                app.quit();
            });
        },
        QStringLiteral("zrpctl"));
    app.exec();
    return exitCode;
}

// media probe URL [--seconds N]: one JSON object on stdout; exit 0 when the stream got ready.
int mediaProbe(const QStringList& args)
{
    if (args.size() < 4 || args[2] != QLatin1String("probe"))
        return usage();
    QMap<QString, QString> o;
    QString why;
    if (!parseOptions(args, 4, {"seconds"}, &o, &why))
        return usage(why);
    bool ok = true;
    // Without --seconds the probe plays for 3 s, and text such as "abc" fails the conversion. The
    // upper bound is applied by probeMedia.
    const double seconds =
        o.contains(QStringLiteral("seconds")) ? o.value(QStringLiteral("seconds")).toDouble(&ok) : 3.0;
    if (!ok || seconds < 0)
        return usage(QStringLiteral("--seconds takes a number of seconds"));
    // fromUserInput accepts loose input such as a local path or a host without a scheme, unlike
    // the strict check in captions.
    const QUrl url = QUrl::fromUserInput(args[3]);
    const QJsonObject result = probeMedia(url, seconds);
    printLine(QJsonDocument(result).toJson(QJsonDocument::Compact));
    // The exit code is 0 only for a stream that got ready, whatever happened after that.
    return result.value(QStringLiteral("status")).toString() == QLatin1String("ready") ? 0 : 1;
}

// Seconds to the millisecond, as cue times are written.
double milliseconds(double seconds)
{
    // For example, 1.23456 s becomes 1.235.
    return std::round(seconds * 1000.0) / 1000.0;
}

// The cues of the stream's WebVTT rendition as the player adds them: on the content's timeline,
// as shown. An empty array when the stream has none.
int captions(const QStringList& args, QCoreApplication& app)
{
    if (args.size() != 4)
        return usage();
    // Strict parsing plus the scheme and host checks rejects bare paths and malformed text before
    // any fetch starts.
    const QUrl url(args[3], QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        return usage(QStringLiteral("%1 is not an address").arg(args[3]));
    media::CaptionFetcher fetcher;
    int exitCode = 0;
    fetcher.fetch(url, [&](const media::CaptionResult& r) {
        if (r.error) {
            std::fprintf(stderr, "zrpctl: %s\n", qPrintable(r.error.message()));
            exitCode = 1;
        } else {
            // A partial track is still printed and exits with 0; only the count of missing
            // segments goes to stderr.
            if (r.failedSegments > 0)
                std::fprintf(stderr, "zrpctl: %d caption segment(s) could not be read and are left out\n",
                             r.failedSegments);
            QJsonArray out;
            for (const media::Cue& c : r.track.cues())
                out.append(QJsonObject{
                    {"start", milliseconds(c.start)}, {"end", milliseconds(c.end)}, {"text", c.text}});
            printLine(QJsonDocument(out).toJson(QJsonDocument::Compact));
        }
        // Quitting in both branches is what lets app.exec() below return.
        app.quit();
    });
    app.exec();
    return exitCode;
}

int mediaCommand(const QStringList& args, QCoreApplication& app)
{
    if (args.size() < 3)
        return usage();
    if (args[2] == QLatin1String("captions"))
        return captions(args, app);
    if (args[2] == QLatin1String("probe"))
        return mediaProbe(args);
    return usage(QStringLiteral("unknown media command %1").arg(args[2]));
}

} // namespace

int main(int argc, char** argv)
{
    // The application object must exist before any command runs an event loop. arguments() keeps
    // the program name at index 0, which is why commands index from 1.
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2)
        return usage();
    const QString command = args[1];
    if (command == QLatin1String("sign"))
        return sign(args);
    if (command == QLatin1String("vast"))
        return vast(args);
    if (command == QLatin1String("get"))
        return get(args, app);
    if (command == QLatin1String("media"))
        return mediaCommand(args, app);
    if (command == QLatin1String("--help") || command == QLatin1String("help")) {
        // Requested help goes to stdout and exits with 0, unlike the usage errors.
        std::fputs(kUsage, stdout);
        return 0;
    }
    return usage(QStringLiteral("unknown command %1").arg(command));
}
