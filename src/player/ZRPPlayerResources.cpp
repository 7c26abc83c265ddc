/*
 * Serves the player's bundled images and strings from the Qt resource system, and registers the
 * library's resources once before any path into them is used. imagePath builds the resource path
 * of an SVG. pixmap renders that SVG once into a pixmap of fixed size, scaled for the pixel ratio,
 * while icon wraps the path in an engine that renders the SVG again at each requested size.
 * localizedString reads the JSON string table on its first call and keeps it for the rest of the
 * process.
 */
#include "ZRPPlayerResources.h"

#include <QFile>
#include <QHash>
#include <QIconEngine>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QSvgRenderer>

// A static library's resources must be registered by name, outside any namespace.
static void initPlayerBundle()
{
    // The function-local static runs the registration exactly once, even when first calls happen
    // at the same time, because C++ initializes statics once.
    static const bool done = [] {
        Q_INIT_RESOURCE(ZRPPlayer);
        return true;
    }();
    Q_UNUSED(done);
}

namespace zrp::ZRPPlayerResources {

namespace {

// Renders the SVG at whatever size the button asks for.
class SvgIconEngine final : public QIconEngine
{
public:
    explicit SvgIconEngine(QString path) : m_path(std::move(path)) {}
    // A renderer is built from the path on every paint, so each size is drawn from the vector
    // source; disabled icons are drawn at 40% opacity.
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override
    {
        QSvgRenderer renderer(m_path);
        if (mode == QIcon::Disabled)
            painter->setOpacity(0.4);
        renderer.render(painter, rect);
    }
    // Backs QIcon::pixmap: paint fills a transparent pixmap of the requested size, so the same
    // opacity rule applies.
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        QPixmap pm(size);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        paint(&p, QRect(QPoint(0, 0), size), mode, state);
        return pm;
    }
    // QIcon copies its engine through clone, and each copy carries only the path.
    QIconEngine* clone() const override { return new SvgIconEngine(m_path); }

private:
    QString m_path;
};

} // namespace

QString imagePath(const QString& name)
{
    initPlayerBundle();
    return QStringLiteral(":/ZRPPlayerBundle.bundle/Images/%1.svg").arg(name);
}

QPixmap pixmap(const QString& name, const QSize& size, qreal devicePixelRatio)
{
    // An unknown name gives an invalid renderer; that, or an empty size, returns a null pixmap.
    QSvgRenderer renderer(imagePath(name));
    if (!renderer.isValid() || size.isEmpty())
        return QPixmap();
    // The backing store is in device pixels while rendering uses the logical size: 24x24 at ratio
    // 2 makes a 48x48 pixmap, drawn into a 24x24 logical rectangle.
    QPixmap pm(size * devicePixelRatio);
    pm.setDevicePixelRatio(devicePixelRatio);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    renderer.render(&p, QRectF(QPointF(0, 0), QSizeF(size)));
    return pm;
}

QIcon icon(const QString& name)
{
    const QString path = imagePath(name);
    // The file is checked first, so an unknown name gives a null icon rather than an engine that
    // draws nothing.
    if (!QFile::exists(path))
        return QIcon();
    return QIcon(new SvgIconEngine(path));
}

QString localizedString(const QString& key)
{
    // Built once. A missing file or malformed JSON leaves the table empty, and a value that is not
    // a string is stored as an empty string.
    static const QHash<QString, QString> table = [] {
        initPlayerBundle();
        QHash<QString, QString> out;
        QFile f(QStringLiteral(":/ZRPPlayerBundle.bundle/ZRPPlayerLocalizable.json"));
        if (f.open(QIODevice::ReadOnly)) {
            const QJsonObject o = QJsonDocument::fromJson(f.readAll()).object();
            for (auto it = o.begin(); it != o.end(); ++it)
                out.insert(it.key(), it.value().toString());
        }
        return out;
    }();
    // An absent key returns the key itself.
    return table.value(key, key);
}

} // namespace zrp::ZRPPlayerResources
