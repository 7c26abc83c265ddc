#pragma once

#include <QIcon>
#include <QPixmap>
#include <QSize>
#include <QString>

namespace zrp {

// The player's own bundle: its images and its string table ship inside the player library.
namespace ZRPPlayerResources {

// The path of an image of the bundle by its name ("play", "ad_spot_lines").
QString imagePath(const QString& name);
// The image drawn at `size` points for the device pixel ratio; a null pixmap when unknown.
QPixmap pixmap(const QString& name, const QSize& size, qreal devicePixelRatio = 1.0);
// An icon that stays sharp at any size.
QIcon icon(const QString& name);
// The text of the string table "ZRPPlayerLocalizable" behind a key; the key itself when absent.
QString localizedString(const QString& key);

} // namespace ZRPPlayerResources
} // namespace zrp
