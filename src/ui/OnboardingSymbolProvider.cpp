/*
 * Serves tinted symbol images to QML under the id "symbol". installOn adds one provider per
 * engine. Each request splits its id into a colour and a symbol name, and SymbolIcons draws the
 * symbol at the requested size.
 */
#include "ui/OnboardingSymbolProvider.h"

#include "ui/SymbolIcons.h"

#include <QQmlEngine>

OnboardingSymbolProvider::OnboardingSymbolProvider()
    : QQuickImageProvider(QQuickImageProvider::Image)
{
}

void OnboardingSymbolProvider::installOn(QQmlEngine& engine)
{
    // The check stops a second call on the same engine from adding a second provider under the
    // same id.
    if (engine.imageProvider(QString::fromLatin1(providerId)) == nullptr) {
        engine.addImageProvider(QString::fromLatin1(providerId), new OnboardingSymbolProvider);
    }
}

QImage OnboardingSymbolProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize)
{
    // id: "<hex colour>/<symbol>", the colour's digits without their "#"
    const qsizetype slash = id.indexOf(QLatin1Char('/'));
    // For "ff0000/folder.fill" the slash is at 6, so the tint is #ff0000 and the symbol is
    // folder.fill. With no slash, or with a slash at index 0, the tint stays white.
    const QColor tint = slash > 0 ? QColor(QLatin1Char('#') + id.left(slash)) : QColor(Qt::white);
    const QString symbol = slash >= 0 ? id.mid(slash + 1) : id;
    // Each side falls back to 24 on its own when that side was not asked for, meaning zero or
    // less.
    const QSize target(requestedSize.width() > 0 ? requestedSize.width() : 24,
        requestedSize.height() > 0 ? requestedSize.height() : 24);

    const QImage image = SymbolIcons::image(symbol, target, tint);
    // The caller is told the size of the image SymbolIcons returned, not the size it asked for.
    if (size != nullptr) {
        *size = image.size();
    }
    return image;
}
